// The subcommands of qhost. Each takes the arguments after the subcommand's
// name (argv[0] is the subcommand) and returns the process exit code.
#pragma once

#include <getopt.h>

#include <memory>
#include <optional>
#include <string>

#include "host/program_host.h"

namespace host {

int RunRawCommand(int argc, char** argv);
int RunTableCommand(int argc, char** argv);
int RunCallCommand(int argc, char** argv);
int RunChartCommand(int argc, char** argv);

// The directory that holds qhost itself: the programs are found beside it
// unless a path is given.
std::string ProgramDirectory();
// A program name as given (with a slash: as it stands) or beside qhost.
std::string ResolveProgram(const std::string& name);

// Option values, converted with their whole text checked: "12x", "" and a
// value outside [min, max] are refused with a message on standard error
// that names the subcommand and the option ("qhost table: --timeout 'abc'
// is not a whole number from 1 to 86400000").
[[nodiscard]] bool ParseWholeOption(const char* command, const char* option, const char* text, long min, long max,
                                    long* value);
[[nodiscard]] bool ParseDecimalOption(const char* command, const char* option, const char* text, double min,
                                      double max, double* value);
// The message for getopt_long's '?' (an unknown option) or ':' (an option
// without its value), on standard error.
void ReportOptionProblem(const char* command, int result, char** argv, const option* options);

// The options of the subcommands that run a program named on the command
// line (call, raw): --help, --name NAME and --timeout MS, up to the
// program's name; what follows it is the program's.
struct ProgramCommandOptions {
  bool help = false;
  std::optional<std::string> name;  // accept the attach only under this name
  long timeoutMs = 0;               // holds the default until --timeout gives one
};
// Parses them from argv[1] on and leaves optind at the program's name.
// With `helpEndsOptions`, --help stops the parse there; otherwise it is noted
// and the parse goes on. False after a message on standard error (a bad
// option, or a timeout outside [minTimeoutMs, kLongestTimeoutMs]).
[[nodiscard]] bool ParseProgramCommandOptions(const char* command, int argc, char** argv, long minTimeoutMs,
                                              bool helpEndsOptions, ProgramCommandOptions* options);

// Starts the program; null after "qhost: <why>" on standard error.
std::unique_ptr<ProgramHost> StartProgram(const ProgramHost::Options& options);

// Longest wait an option accepts, in milliseconds (one day).
constexpr long kLongestTimeoutMs = 86400000;

}  // namespace host
