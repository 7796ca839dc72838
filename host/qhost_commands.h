// The subcommands of qhost. Each takes the arguments after the subcommand's
// name (argv[0] is the subcommand) and returns the process exit code.
#pragma once

#include <string>

int RunRawCommand(int argc, char** argv);
int RunTableCommand(int argc, char** argv);
int RunCallCommand(int argc, char** argv);
int RunChartCommand(int argc, char** argv);

// The directory that holds qhost itself: the programs are found beside it
// unless a path is given.
std::string ProgramDirectory();
// A program name as given (with a slash: as it stands) or beside qhost.
std::string ResolveProgram(const std::string& name);
