// Runs qhost (or any command line) through the shell for a test: what it
// printed and how it ended.
#pragma once

#include <string>
#include <vector>

#include "tests/support/command_run.h"

namespace qhosttest {

using testsupport::CommandRun;

inline std::string Quoted(const std::string& text) { return testsupport::ShellQuoted(text); }

// Whether `text` holds `part` anywhere.
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

// `qhost ARGS` at a pseudo-terminal of `rows` rows (tests/qhost/
// prompt_session.py types the keys of STEPS_JSON), in `home` with HOME and
// XDG_STATE_HOME there, a runtime directory `runtime`, and a clean
// environment: no colour settings, no user line-editor settings, only
// `environment` (NAME=VALUE ...) added.
inline CommandRun TerminalSession(const std::string& home, const std::string& runtime, int rows,
                                  const std::string& steps, const std::string& args,
                                  const std::string& environment = "") {
  std::string command = "cd " + Quoted(home) + " && env -i PATH=/usr/bin:/bin TERM=xterm INPUTRC=/dev/null HOME=" +
                        Quoted(home) + " XDG_STATE_HOME=" + Quoted(home + "/state") +
                        " XDG_RUNTIME_DIR=" + Quoted(runtime) + " " + environment +
                        " PLATFORM_BACKEND=headless LSAN_OPTIONS=" +
                        Quoted(std::string("suppressions=") + PROJECT_SOURCE_ROOT + "/scripts/lsan.supp") +
                        " /usr/bin/python3 " + Quoted(std::string(PROJECT_SOURCE_ROOT) + "/tests/qhost/prompt_session.py") +
                        " " + std::to_string(rows) + " " + Quoted(steps) + " " +
                        Quoted(std::string(PROJECT_BIN_DIR) + "/qhost") + " " + args;
  return RunCommand(command);
}

}  // namespace qhosttest
