// qhost's own command line: bad options and numbers are refused with a
// message, and --version and help answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qhost/qhost_run.h"
#include "tests/support/temp_dir.h"

namespace qhosttest {
namespace {

using testsupport::TempDir;

// Runs qhost with one command line after another and compares its exit code and the start of its
// output. Refused lines must give exit code 2 and name the subcommand, the option and the value at
// fault; lines that ask for the version or help must give 0. Both tables work the same way: a row
// holds the arguments and the expected text, and each run gets a fresh runtime directory, so no
// row depends on another.
TEST(QhostOptions, BadOptionsAreRefusedWithAMessage) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  // The ranges differ: the timeout of table and call starts at 1 and that of raw at 0, while
  // chart's wait need not be whole. A value may follow as the next argument or after an equals
  // sign, and both forms are covered. The longest timeout exceeds 2^63 - 1, so it tests overflow,
  // and inf tests text that number parsers accept.
  const Row rows[] = {
      {"table: a timeout that is no number", {"table", "--timeout", "abc"},
       "qhost table: --timeout 'abc' is not a whole number from 1 to 86400000\n"},
      {"table: a timeout with a tail", {"table", "--timeout=10s"},
       "qhost table: --timeout '10s' is not a whole number from 1 to 86400000\n"},
      {"table: a timeout beyond a long", {"table", "--timeout", "99999999999999999999"},
       "qhost table: --timeout '99999999999999999999' is not a whole number from 1 to 86400000\n"},
      {"table: a timeout of 0", {"table", "--timeout", "0"},
       "qhost table: --timeout '0' is not a whole number from 1 to 86400000\n"},
      {"table: a timeout without its value", {"table", "--timeout"},
       "qhost table: --timeout needs a value (see qhost table --help)\n"},
      {"table: an unknown option", {"table", "--quick"}, "qhost table: unknown option '--quick' (see qhost table --help)\n"},
      {"table: two scripts", {"table", "a.qhs", "b.qhs"}, "qhost table: one script at most ('a.qhs' and 'b.qhs' given)\n"},
      {"raw: a negative timeout", {"raw", "--timeout", "-5", "tablink"},
       "qhost raw: --timeout '-5' is not a whole number from 0 to 86400000\n"},
      {"raw: a name without its value", {"raw", "--name"}, "qhost raw: --name needs a value (see qhost raw --help)\n"},
      {"call: a timeout that is no number", {"call", "--timeout", "abc", "txttally", "text:a"},
       "qhost call: --timeout 'abc' is not a whole number from 1 to 86400000\n"},
      {"chart: a wait without its value", {"chart", "--wait"},
       "qhost chart: --wait needs a value (see qhost chart --help)\n"},
      {"chart: a wait that is no number", {"chart", "--wait", "soon", "f.txt", "T"},
       "qhost chart: --wait 'soon' is not a number from 0 to 86400\n"},
      {"chart: a negative wait", {"chart", "--wait", "-1", "f.txt", "T"},
       "qhost chart: --wait '-1' is not a number from 0 to 86400\n"},
      {"chart: a wait that is not finite", {"chart", "--wait", "inf", "f.txt", "T"},
       "qhost chart: --wait 'inf' is not a number from 0 to 86400\n"},
      {"chart: a png without its file", {"chart", "--png"}, "qhost chart: --png needs a value (see qhost chart --help)\n"},
      {"chart: an option that takes no value", {"chart", "--key=yes", "f.txt", "T"},
       "qhost chart: unknown option '--key=yes' (see qhost chart --help)\n"},
      {"an unknown command", {"tabel"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir runtime;
    CommandRun run = RunQhost(runtime.path(), row.args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    // An empty message means that only the exit code is checked, as for the unknown command.
    if (!row.message.empty()) {
      // Compares the first line with its line feed and ignores what follows. If the output has no
      // line feed, npos + 1 wraps to 0, the substring is empty and the check fails.
      EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1), row.message);
    }
  }
}

TEST(QhostOptions, VersionAndHelpAnswer) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string start;  // what the output starts with
  };
  // The expected texts are beginnings only, so the rest of a help text or version number can
  // change without touching this table.
  const Row rows[] = {
      {"--version", {"--version"}, "qhost 1."},
      {"help", {"help"}, "usage: qhost COMMAND [ARGS...]\n"},
      {"--help", {"--help"}, "usage: qhost COMMAND [ARGS...]\n"},
      {"help for a command", {"help", "table"}, "usage: qhost table "},
      {"help for a tool", {"help", "call", "txttally"}, "txttally (channel name TXTTALLY.EXE): "},
      {"a command's --help", {"chart", "--help"}, "usage: qhost chart "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir runtime;
    CommandRun run = RunQhost(runtime.path(), row.args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(run.output.rfind(row.start, 0), 0u) << run.output;
  }
  TempDir runtime;
  CommandRun version = RunQhost(runtime.path(), {"--version"});
  // The first line feed must also be the last character, so a second line would fail the check.
  EXPECT_EQ(version.output.find('\n'), version.output.size() - 1) << "one line";
  // Help for a name that does not exist is refused with the same code as a bad option.
  EXPECT_EQ(RunQhost(runtime.path(), {"help", "nothing"}).exitCode, 2);
}

}  // namespace
}  // namespace qhosttest
