// Runs qhost (or any command line) through the shell for a test: what it
// printed and how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qhosttest {

struct CommandRun {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string output;
};

// Single-quotes `text` for the shell.
inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Runs `command` with /bin/sh; `output` holds its standard output, and its
// standard error too when `withStderr`.
inline CommandRun RunCommand(const std::string& command, bool withStderr = true) {
  CommandRun run;
  FILE* pipe = popen((command + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
  int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// `qhost ARGS...` from the build, headless, with a runtime directory of
// its own in `runtime`, standard input from /dev/null.
inline CommandRun RunQhost(const std::string& runtime, const std::vector<std::string>& args) {
  std::string command = "XDG_RUNTIME_DIR=" + Quoted(runtime) + " PLATFORM_BACKEND=headless " +
                        Quoted(std::string(PROJECT_BIN_DIR) + "/qhost");
  for (const std::string& arg : args) command += " " + Quoted(arg);
  return RunCommand(command + " </dev/null");
}

}  // namespace qhosttest
