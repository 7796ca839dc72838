// The one getopt loop of the qhost subcommands and the checked option values.
#include "host/qhost_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

// Codes getopt_long returns for the long options: past every char value,
// so they never meet a short option's letter.
constexpr int kFirstLongCode = 0x100;

// The message for getopt_long's '?' (an unknown option) or ':' (an option
// without its value), on standard error.
void ReportOptionProblem(const char* command, int result, char** argv, const std::vector<option>& options) {
  std::string name;
  // getopt leaves the option's code in optopt, and the table turns it back into the long name. The
  // closing entry has no name and is passed over.
  for (const option& o : options)
    if (o.name != nullptr && optopt != 0 && o.val == optopt) name = std::string("--") + o.name;
  // Codes from 0x80 on are no printable letter, and 0 means an unknown long option; both fall back
  // to the argument as typed.
  if (name.empty()) name = optopt != 0 && optopt < 0x80 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
  if (result == ':') {
    std::fprintf(stderr, "qhost %s: %s needs a value (see qhost %s --help)\n", command, name.c_str(), command);
  } else {
    std::fprintf(stderr, "qhost %s: unknown option '%s' (see qhost %s --help)\n", command, argv[optind - 1],
                 command);
  }
}

}  // namespace

OptionStep ParseOptions(const char* command, int argc, char** argv, const std::vector<OptionRule>& rules,
                        bool optionsFirst,
                        const std::function<OptionStep(const std::string& name, const char* value)>& take) {
  std::vector<option> options;
  // ':' first: a missing value is told apart from an unknown option.
  std::string shortOptions = optionsFirst ? "+:" : ":";
  for (size_t i = 0; i < rules.size(); ++i) {
    // A rule without a letter gets a code from its index, so the second rule has 0x101 and no two
    // such rules share one.
    int code = rules[i].letter != 0 ? rules[i].letter : kFirstLongCode + static_cast<int>(i);
    options.push_back({rules[i].name, rules[i].takesValue ? required_argument : no_argument, nullptr, code});
    if (rules[i].letter != 0) shortOptions += std::string(1, rules[i].letter) + (rules[i].takesValue ? ":" : "");
  }
  options.push_back({nullptr, 0, nullptr, 0});
  // In glibc, 0 rather than 1 makes getopt start afresh and read the leading '+' again, which a
  // second parse in the same process needs.
  optind = 0;
  // Silences getopt's own messages, since ReportOptionProblem writes them.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, shortOptions.c_str(), options.data(), nullptr)) != -1;) {
    const OptionRule* rule = nullptr;
    // `options` was filled in the order of `rules`, so one index serves both. The results '?' and
    // ':' match no rule and leave `rule` null.
    for (size_t i = 0; i < rules.size(); ++i)
      if (options[i].val == c) rule = &rules[i];
    if (rule == nullptr) {
      ReportOptionProblem(command, c, argv, options);
      return OptionStep::kFail;
    }
    // Passes the rule's full name, not the typed text: getopt_long also takes a clear
    // abbreviation, so "--time" arrives as "timeout".
    OptionStep step = take(rule->name, rule->takesValue ? optarg : nullptr);
    if (step != OptionStep::kNext) return step;
  }
  return OptionStep::kNext;
}

bool ParseWholeOption(const char* command, const char* option, const char* text, long min, long max,
                      long* value) {
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text, &end, 10);
  // strtol stops at the first character it cannot use, so `end` has to be at the closing zero.
  // ERANGE catches numbers too large for a long, which strtol would otherwise return as its limit.
  // `value` is written only on success.
  if (*text == '\0' || end == text || *end != '\0' || errno == ERANGE || parsed < min || parsed > max) {
    std::fprintf(stderr, "qhost %s: %s '%s' is not a whole number from %ld to %ld\n", command, option, text, min,
                 max);
    return false;
  }
  *value = parsed;
  return true;
}

bool ParseDecimalOption(const char* command, const char* option, const char* text, double min, double max,
                        double* value) {
  char* end = nullptr;
  errno = 0;
  double parsed = std::strtod(text, &end);
  // strtod also reads "inf" and "nan". A nan is neither below `min` nor above `max`, so without
  // isfinite it would pass the range test.
  if (*text == '\0' || end == text || *end != '\0' || errno == ERANGE || !std::isfinite(parsed) ||
      parsed < min || parsed > max) {
    std::fprintf(stderr, "qhost %s: %s '%s' is not a number from %g to %g\n", command, option, text, min, max);
    return false;
  }
  *value = parsed;
  return true;
}

bool ParseProgramCommandOptions(const char* command, int argc, char** argv, long minTimeoutMs,
                                bool helpEndsOptions, ProgramCommandOptions* options) {
  // Options end at the first operand: in `raw --name A PROG --name B` the second --name is left
  // for the program.
  OptionStep step = ParseOptions(
      command, argc, argv, {{"help", false, 'h'}, {"name", true}, {"timeout", true}}, true,
      [&](const std::string& name, const char* value) {
        if (name == "help") {
          options->help = true;
          // After kStop the arguments behind --help are not looked at, so `call --help TOOL`
          // leaves optind at TOOL.
          return helpEndsOptions ? OptionStep::kStop : OptionStep::kNext;
        }
        if (name == "name") {
          options->name = value;
          return OptionStep::kNext;
        }
        return ParseWholeOption(command, "--timeout", value, minTimeoutMs, kLongestTimeoutMs, &options->timeoutMs)
                   ? OptionStep::kNext
                   : OptionStep::kFail;
      });
  // A stop for --help counts as success, so the caller has to look at `help` before it runs
  // anything.
  return step != OptionStep::kFail;
}

}  // namespace host
