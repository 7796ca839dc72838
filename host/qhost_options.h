// The command-line options of the qhost subcommands: one getopt loop for
// all of them, and the checked conversions of option values.
#pragma once

#include <getopt.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Longest wait an option accepts, in milliseconds (one day).
constexpr long kLongestTimeoutMs = 86400000;

// One long option; `letter` is its short form too when not 0 (only -h is).
struct OptionRule {
  const char* name;
  bool takesValue;
  char letter = 0;
};

// What an option's handler tells the loop.
enum class OptionStep {
  kNext,  // go on with the next option
  kStop,  // stop here (e.g. after --help), successfully
  kFail,  // stop: the handler has said what is wrong on standard error
};

// Parses the options of `argv` (argv[0] is the subcommand's name) with
// getopt_long, calling `take(name, value)` for each (value null for an
// option without one). With `optionsFirst` the options end at the first
// operand, which is how a program's own arguments or a chart title that
// starts with '-' pass through. An unknown option or one without its value
// is reported here ("qhost table: unknown option '--x' (see qhost table
// --help)") and gives kFail. kNext when every option was taken; optind is
// then at the first operand.
[[nodiscard]] OptionStep ParseOptions(const char* command, int argc, char** argv,
                                      const std::vector<OptionRule>& rules, bool optionsFirst,
                                      const std::function<OptionStep(const std::string& name, const char* value)>& take);

// Option values, converted with their whole text checked: "12x", "" and a
// value outside [min, max] are refused with a message on standard error
// that names the subcommand and the option ("qhost table: --timeout 'abc'
// is not a whole number from 1 to 86400000").
[[nodiscard]] bool ParseWholeOption(const char* command, const char* option, const char* text, long min, long max,
                                    long* value);
[[nodiscard]] bool ParseDecimalOption(const char* command, const char* option, const char* text, double min,
                                      double max, double* value);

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

}  // namespace host
