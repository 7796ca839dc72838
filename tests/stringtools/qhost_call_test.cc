// `qhost call` end to end: typed arguments on the command line, results
// printed with their tags, and the program's exit code.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/stringtools/tool_session.h"
#include "tests/support/command_run.h"

namespace {

using testsupport::CommandRun;
using testsupport::RunShell;
using testsupport::ShellQuoted;

// Runs `qhost call` through the shell with the given arguments. Each argument is quoted
// separately, so blanks, line feeds and backslashes inside it reach qhost as one argument. The
// runtime directory is new for each call and is removed only after RunShell has returned, so it
// lasts as long as the command. Standard error is dropped unless withStderr merges it into the
// output, which lets callers compare standard output exactly.
CommandRun Qhost(const std::vector<std::string>& args, bool withStderr = false) {
  ScratchDir runtime;
  std::string command = "XDG_RUNTIME_DIR=" + ShellQuoted(runtime.path()) +
                        " PLATFORM_BACKEND=headless " + ShellQuoted(ToolPath("qhost")) + " call";
  for (const std::string& arg : args) command += " " + ShellQuoted(arg);
  return RunShell(command + (withStderr ? " 2>&1" : " 2>/dev/null"));
}

// Two exit codes are at play: the tool's own, which qhost prints as the last line of its output,
// and qhost's, which stays 0 whether the tool ended with 1 or with 0.
TEST(QhostCall, PrintsEachResultWithItsTagAndTheExitCode) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string output;
  };
  // The tags differ within a row to show which argument a result takes its tag from: txtput
  // answers with the position's 3 and not the text's 5, txtcut with the count's 9. All three
  // txttally results repeat the subject's 4, and "one\ntwo" gives 7 characters because the line
  // feed counts. With start 2.5, three characters of "hello" are passed over, so the "l" found is
  // the one at 4, not the one at 3.
  const Row rows[] = {
      {"txtseek finds world at 7",
       {"txtseek", "text:hello world", "text:world", "num:0", "byte:100", "byte:0", "byte:0"},
       "match       num@0:7\nexit code 1\n"},
      {"txtput keeps the position's tag",
       {"txtput", "text:hello world", "text@5:big", "num@3:1", "byte:true"},
       "result      text@3:hello big world\nexit code 1\n"},
      {"txtcut", {"txtcut", "text:one two three four", "num:2", "num@9:1", "byte:100"},
       "result      text@9:one  three four\nexit code 1\n"},
      {"txttake", {"txttake", "text:one two three four", "num:5", "num:3", "byte:0"},
       "result      text@0:two\nexit code 1\n"},
      {"txttally sends three numbers", {"txttally", "text@4:one\ntwo"},
       "characters  num@4:7\nwords       num@4:2\nlines       num@4:2\nexit code 1\n"},
      {"line feeds and backslashes are escaped in printed texts",
       {"txttake", "text:a\nb\\c", "num:1", "num:-1", "byte:0"}, "result      text@0:a\\nb\\\\c\nexit code 1\n"},
      {"UTF-8 arguments travel as ANSI, one byte per character",
       {"txttally", "text:caf\xC3\xA9s"}, "characters  num@0:5\nwords       num@0:1\nlines       num@0:1\nexit code 1\n"},
      {"ANSI results print as UTF-8", {"txttake", "text:un caf\xC3\xA9", "num:4", "num:-1", "byte:0"},
       "result      text@0:caf\xC3\xA9\nexit code 1\n"},
      {"the end code mid-arguments ends the program with nothing sent",
       {"txtput", "text:a", "end", "num:1", "byte:0"}, "exit code 0\n"},
      {"number forms", {"txtseek", "text:hello", "text:l", "num:2.5", "byte:1", "byte:0", "byte:0"},
       "match       num@0:4\nexit code 1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CommandRun run = Qhost(row.args);
    // The whole output is compared, so an extra result, a changed column width or a missing final
    // line feed fails the row.
    EXPECT_EQ(run.output, row.output);
    EXPECT_EQ(run.exitCode, 0);
  }
}

// A usage error shows as exit code 2 with nothing on standard output, not even the "exit code"
// line that follows a finished exchange. The rows cover three stages: the form of a single
// argument, the number of arguments the tool takes, and qhost's own options.
TEST(QhostCall, MalformedArgumentsAreUsageErrors) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  // The numeric rows sit outside what one byte holds: tag 256 is one above the largest, and byte
  // 300 is well past it. "50ms" and "12abc" start with valid digits, so they fail only if the
  // parser insists on reading the value to its end.
  const Row rows[] = {
      {"unknown kind", {"txttally", "word:x"}},
      {"no colon", {"txttally", "text"}},
      {"tag out of range", {"txttally", "text@256:x"}},
      {"byte out of range", {"txtput", "byte:300"}},
      {"byte with a tag", {"txtput", "byte@1:2"}},
      {"not a number", {"txtput", "num:12abc"}},
      {"character outside the code page", {"txttally", "text:\xE2\x88\x9E"}},
      {"no program", {}},
      {"too few arguments for the tool", {"txtseek", "text:hello", "text:l"}},
      {"too many arguments for the tool", {"txttally", "text:a", "text:b"}},
      {"half a chart request", {"wedgix", "text:chart.txt"}},
      {"a timeout that is not a number", {"--timeout", "abc", "txttally", "text:a"}},
      {"a timeout with a tail", {"--timeout", "50ms", "txttally", "text:a"}},
      {"a timeout of 0", {"--timeout", "0", "txttally", "text:a"}},
      {"a timeout without its value", {"--timeout"}},
      {"an unknown option", {"--fast", "txttally", "text:a"}},
      {"help for a program not described", {"--help", "notepad"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CommandRun run = Qhost(row.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "");
  }
}

TEST(QhostCall, TooFewArgumentsSayWhichOneTheToolWouldWaitFor) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  // Messages ending in ": " are prefixes: the argument's description follows in the real output
  // and is left free to change. The row with too many arguments ends in a line feed, so there the
  // whole first line is fixed.
  const Row rows[] = {
      {"txtseek without its start", {"txtseek", "text:hello", "text:l"},
       "qhost call: txtseek takes 6 arguments and 2 were given: it would wait for argument 3, start (num): "},
      {"txtput without its mode", {"txtput", "text:a", "text:b", "num:0"},
       "qhost call: txtput takes 4 arguments and 3 were given: it would wait for argument 4, mode (byte): "},
      {"txttally without anything", {"txttally"},
       "qhost call: txttally takes 1 argument and 0 were given: it would wait for argument 1, subject (text): "},
      {"too many for txttally", {"txttally", "text:a", "num:1"},
       "qhost call: txttally takes 1 argument and 2 were given: it would end before reading argument 2\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CommandRun run = Qhost(row.args, /*withStderr=*/true);
    EXPECT_EQ(run.exitCode, 2);
    // With a start position of 0, rfind can match only at the front, which makes this a "starts
    // with" test. It also requires the message to come before anything else on either stream.
    EXPECT_EQ(run.output.rfind(row.message, 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("exit code"), std::string::npos) << run.output;
  }
  // An end code among the arguments ends the exchange: nothing to wait for.
  EXPECT_EQ(Qhost({"txtseek", "text:a", "end"}).output, "exit code 0\n");
}

// The lines of `text` between the line `from` and the next empty line.
std::vector<std::string> SectionLines(const std::string& text, const std::string& from) {
  std::vector<std::string> lines;
  // The line feeds on both sides make the heading match as a whole line, not as part of a longer
  // one. A heading on the very first line of the text is not found, since no line feed precedes
  // it.
  size_t at = text.find("\n" + from + "\n");
  // A missing heading gives the same empty list as an empty section, so callers that need the
  // section have to check for lines themselves.
  if (at == std::string::npos) return lines;
  // Steps over the heading and its two line feeds: with `from` of 8 characters found at 20, the
  // next line starts at 30.
  at += from.size() + 2;
  while (at < text.size() && text[at] != '\n') {
    size_t end = text.find('\n', at);
    // A last line without a line feed still counts. `at` then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(QhostCall, HelpForEachToolListsItsArgumentsInOrder) {
  struct Row {
    const char* tool;
    std::vector<std::string> arguments;  // "name form" in order
    std::vector<std::string> results;
  };
  // These lists repeat the order in which the tools take their arguments, so a change to a tool's
  // arguments has to be made here as well as in the help.
  const Row rows[] = {
      {"txtput", {"subject text", "insertion text", "position num", "mode byte"}, {"result text"}},
      {"txtseek", {"subject text", "pattern text", "start num", "case byte", "whole byte", "unit byte"}, {"match num"}},
      {"txtcut", {"subject text", "position num", "count num", "unit byte"}, {"result text"}},
      {"txttake", {"subject text", "position num", "count num", "unit byte"}, {"result text"}},
      {"txttally", {"subject text"}, {"characters num", "words num", "lines num"}},
      {"wedgix", {"file text", "title text"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    CommandRun run = Qhost({"--help", row.tool});
    ASSERT_EQ(run.exitCode, 0);
    // Numbered argument lines: "  1. subject    text  tag not used".
    std::vector<std::string> arguments;
    std::vector<std::string> tags;
    for (const std::string& line : SectionLines(run.output, "Arguments, in the order they are sent:")) {
      char name[32], form[8];
      int number = 0;
      // Only lines with a number, a name and a form are taken; wrapped description lines fail the
      // scan and are passed over. The widths 31 and 7 leave room for the terminating zero in the
      // two buffers.
      if (std::sscanf(line.c_str(), " %d. %31s %7s", &number, name, form) == 3) {
        EXPECT_EQ(number, static_cast<int>(arguments.size()) + 1) << line;
        arguments.push_back(std::string(name) + " " + form);
        // Keeps what follows the form: for "  1. subject    text  tag not used" that is "  tag not
        // used", checked further down for the word "tag".
        tags.push_back(line.substr(line.find(form) + std::strlen(form)));
      }
    }
    // wedgix repeats arguments until the end code, and its help has a separate heading for those.
    // They are appended after the ones from the first heading, so both sections together must give
    // the expected list.
    if (std::string(row.tool) == "wedgix")
      for (const std::string& line : SectionLines(run.output, "Arguments, in the order they are sent (again and "
                                                               "again, until the end code):")) {
        char name[32], form[8];
        int number = 0;
        if (std::sscanf(line.c_str(), " %d. %31s %7s", &number, name, form) == 3)
          arguments.push_back(std::string(name) + " " + form);
      }
    EXPECT_EQ(arguments, row.arguments) << run.output;
    // Every argument says what its tag does, and goes on with its meaning.
    for (const std::string& tag : tags) EXPECT_NE(tag.find("tag"), std::string::npos) << tag;
    std::vector<std::string> results;
    for (const std::string& line : SectionLines(run.output, "Results, in the order they come back:")) {
      char label[32], form[8];
      // Result lines are indented by exactly five blanks. Without the test of the sixth character,
      // a more deeply indented description line could pass the scan as a result, because its first
      // two words would fit.
      if (line.rfind("     ", 0) == 0 && line[5] != ' ' && std::sscanf(line.c_str(), " %31s %7s", label, form) == 2)
        results.push_back(std::string(label) + " " + form);
    }
    EXPECT_EQ(results, row.results) << run.output;
  }
}

// Runs a `qhost call ...` example line through bash with qhost on the
// path; what it printed on standard output.
std::string RunExample(const std::string& line) {
  ScratchDir runtime;
  // The line is quoted once as a whole for the outer shell, so the inner bash sees it as a user
  // would type it and does the unquoting itself. Putting the build directory first in PATH makes
  // the bare name `qhost` find the built program.
  std::string command = "PATH=" + ShellQuoted(std::string(PROJECT_BIN_DIR)) + ":\"$PATH\" XDG_RUNTIME_DIR=" +
                        ShellQuoted(runtime.path()) + " PLATFORM_BACKEND=headless /bin/bash -c " + ShellQuoted(line) +
                        " 2>/dev/null";
  return RunShell(command).output;
}

TEST(QhostCall, EachToolsHelpExamplePrintsWhatTheHelpShows) {
  for (const char* tool : {"txtput", "txtseek", "txtcut", "txttake", "txttally"}) {
    SCOPED_TRACE(tool);
    CommandRun help = Qhost({"--help", tool});
    std::vector<std::string> lines = SectionLines(help.output, "Example:");
    // Requires the command and at least one line of output; an example that shows no output would
    // prove nothing.
    ASSERT_GE(lines.size(), 2u) << help.output;
    ASSERT_EQ(lines[0].rfind("  $ qhost call ", 0), 0u) << lines[0];
    std::string expected;
    // Removes the help's indent of two blanks and restores the line feed that SectionLines took
    // off.
    for (size_t n = 1; n < lines.size(); ++n) expected += lines[n].substr(2) + "\n";
    // Dropping the first four characters, "  $ ", leaves the command from "qhost" on.
    EXPECT_EQ(RunExample(lines[0].substr(4)), expected);
  }
}

// The README's `$ qhost call ...` lines, each with the lines it shows under
// it, run as they stand.
TEST(QhostCall, TheReadmesExamplesPrintWhatTheReadmeShows) {
  std::ifstream readme(std::string(PROJECT_SOURCE_ROOT) + "/README.md");
  ASSERT_TRUE(readme.good());
  struct Example {
    std::string command;
    std::string output;
  };
  std::vector<Example> examples;
  std::string line;
  // True while the lines being read belong to the latest example. A line with a smaller indent, an
  // empty line or another "$" prompt ends it, so later indented text is not added to its output.
  bool inExample = false;
  while (std::getline(readme, line)) {
    if (line.rfind("    $ qhost call ", 0) == 0) {
      // Skips the four-blank indent and "$ ". An example with no lines under it keeps an empty
      // output and must then print nothing.
      examples.push_back({line.substr(6), ""});
      inExample = true;
    } else if (inExample && line.rfind("    ", 0) == 0 && line.rfind("    $", 0) != 0) {
      examples.back().output += line.substr(4) + "\n";
    } else {
      inExample = false;
    }
  }
  // Without a minimum, a change in the README's indent or prompt would leave the list empty and
  // the test would pass without running anything.
  ASSERT_GE(examples.size(), 5u);
  for (const Example& example : examples) {
    SCOPED_TRACE(example.command);
    EXPECT_EQ(RunExample(example.command), example.output);
  }
}

TEST(QhostCall, ProgramThatCannotStartIsAFailure) {
  // The arguments are well formed, so the failure comes from starting the program. It is reported
  // as 1, apart from the 2 of a usage error.
  CommandRun run = Qhost({"/nonexistent/txtput", "text:x", "text:y", "num:0", "byte:0"});
  EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
