// Runs qhost (or any command line) through the shell for a test: what it
// printed and how it ended.
#pragma once

#include <string>
#include <vector>

#include "tests/support/command_run.h"

namespace qhosttest {

using testsupport::CommandRun;

inline std::string Quoted(const std::string& text) { return testsupport::ShellQuoted(text); }

// Runs `command` with /bin/sh; `output` holds its standard output, and its
// standard error too when `withStderr`.
inline CommandRun RunCommand(const std::string& command, bool withStderr = true) {
  return testsupport::RunShell(command + (withStderr ? " 2>&1" : " 2>/dev/null"));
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
