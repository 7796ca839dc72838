// The subcommands of qhost. Each takes the arguments after the subcommand's
// name (argv[0] is the subcommand) and returns the process exit code.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/program_host.h"
#include "host/qhost_options.h"

namespace host {

int RunRawCommand(int argc, char** argv);
int RunTableCommand(int argc, char** argv);
int RunCallCommand(int argc, char** argv);
int RunChartCommand(int argc, char** argv);
int RunExportCommand(int argc, char** argv);

// A program name as given (with a slash: as it stands) or beside qhost
// (ProgramDirectory, "." when the system does not say).
std::string ResolveProgram(const std::string& name);

// Starts the program; null after "qhost: <why>" on standard error.
std::unique_ptr<ProgramHost> StartProgram(const ProgramHost::Options& options);

}  // namespace host
