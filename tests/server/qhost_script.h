// Runs `qhost table` or `qhost export` in a test's directory, headless, with
// a runtime directory of its own: what it printed and how it ended.
#pragma once

#include <string>

#include "tests/server/server_fixture.h"
#include "tests/support/command_run.h"

namespace servertest {

using testsupport::CommandRun;
using testsupport::ShellQuoted;

// `qhost ARGS` (already quoted as the shell needs) in `dir`; standard error
// joins standard output unless `stderrTo` names a file for it.
inline CommandRun RunQhostIn(const TempDir& dir, const std::string& args, const std::string& stderrTo = "") {
  TempDir runtime;
  return testsupport::RunShell("cd " + ShellQuoted(dir.path()) + " && XDG_RUNTIME_DIR=" + ShellQuoted(runtime.path()) +
                               " PLATFORM_BACKEND=headless " + ShellQuoted(std::string(PROJECT_BIN_DIR) + "/qhost") +
                               " " + args + (stderrTo.empty() ? " 2>&1" : " 2>" + ShellQuoted(stderrTo)) +
                               " </dev/null");
}

// `qhost table OPTIONS script.qhs` on `script`, written into `dir`.
inline CommandRun RunTableScript(const TempDir& dir, const std::string& script, const std::string& options = "") {
  WriteBytes(dir.File("script.qhs"), script);
  return RunQhostIn(dir, "table " + options + " script.qhs");
}

inline bool Has(const std::string& output, const std::string& part) { return output.find(part) != std::string::npos; }

}  // namespace servertest
