// `qhost call` end to end: typed arguments on the command line, results
// printed with their tags, and the program's exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/stringtools/tool_session.h"

namespace {

struct QhostRun {
  std::string output;
  int status = -1;
};

// Single-quotes `text` for the shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

QhostRun Qhost(const std::vector<std::string>& args) {
  ScratchDir runtime;
  std::string command = "XDG_RUNTIME_DIR=" + Quoted(runtime.path()) +
                        " PLATFORM_BACKEND=headless " + Quoted(ToolPath("qhost")) + " call";
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " 2>/dev/null";
  QhostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk;
  size_t got = 0;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.output.append(chunk.data(), got);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(QhostCall, PrintsEachResultWithItsTagAndTheExitCode) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string output;
  };
  const Row rows[] = {
      {"txtseek finds world at 7",
       {"txtseek", "text:hello world", "text:world", "num:0", "byte:100", "byte:0", "byte:0"},
       "num@0:7\nexit code 1\n"},
      {"txtput keeps the position's tag",
       {"txtput", "text:hello world", "text@5:big", "num@3:1", "byte:true"},
       "text@3:hello big world\nexit code 1\n"},
      {"txtcut", {"txtcut", "text:one two three four", "num:2", "num@9:1", "byte:100"},
       "text@9:one  three four\nexit code 1\n"},
      {"txttake", {"txttake", "text:one two three four", "num:5", "num:3", "byte:0"},
       "text@0:two\nexit code 1\n"},
      {"txttally sends three numbers", {"txttally", "text@4:one\ntwo"},
       "num@4:7\nnum@4:2\nnum@4:2\nexit code 1\n"},
      {"line feeds and backslashes are escaped in printed texts",
       {"txttake", "text:a\nb\\c", "num:1", "num:-1", "byte:0"}, "text@0:a\\nb\\\\c\nexit code 1\n"},
      {"UTF-8 arguments travel as ANSI, one byte per character",
       {"txttally", "text:caf\xC3\xA9s"}, "num@0:5\nnum@0:1\nnum@0:1\nexit code 1\n"},
      {"ANSI results print as UTF-8", {"txttake", "text:un caf\xC3\xA9", "num:4", "num:-1", "byte:0"},
       "text@0:caf\xC3\xA9\nexit code 1\n"},
      {"the end code mid-arguments ends the program with nothing sent",
       {"txtput", "text:a", "end", "num:1", "byte:0"}, "exit code 0\n"},
      {"number forms", {"txtseek", "text:hello", "text:l", "num:2.5", "byte:1", "byte:0", "byte:0"},
       "num@0:4\nexit code 1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QhostRun run = Qhost(row.args);
    EXPECT_EQ(run.output, row.output);
    EXPECT_EQ(run.status, 0);
  }
}

TEST(QhostCall, MalformedArgumentsAreUsageErrors) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"unknown kind", {"txttally", "word:x"}},
      {"no colon", {"txttally", "text"}},
      {"tag out of range", {"txttally", "text@256:x"}},
      {"byte out of range", {"txtput", "byte:300"}},
      {"byte with a tag", {"txtput", "byte@1:2"}},
      {"not a number", {"txtput", "num:12abc"}},
      {"character outside the code page", {"txttally", "text:\xE2\x88\x9E"}},
      {"no program", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QhostRun run = Qhost(row.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
  }
}

TEST(QhostCall, ProgramThatCannotStartIsAFailure) {
  QhostRun run = Qhost({"/nonexistent/txtput", "text:x"});
  EXPECT_EQ(run.status, 1);
}

}  // namespace
