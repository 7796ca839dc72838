// `cmake --install` under a prefix: the programs land in PREFIX/bin beside
// qhost, which finds and runs them from there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/qhost/qhost_run.h"
#include "tests/support/temp_dir.h"

namespace qhosttest {
namespace {

using testsupport::TempDir;

TEST(QhostInstall, InstallsEveryProgramBesideQhostWhichRunsThem) {
  TempDir prefix;
  CommandRun install = RunCommand(Quoted(PROJECT_CMAKE_COMMAND) + " --install " + Quoted(PROJECT_BUILD_DIR) +
                                  " --prefix " + Quoted(prefix.path()));
  ASSERT_EQ(install.exitCode, 0) << install.output;
  std::string bin = prefix.path() + "/bin/";
  for (const char* program : {"qhost", "tablink", "wedgix", "txtput", "txtseek", "txtcut", "txttake", "txttally"}) {
    SCOPED_TRACE(program);
    struct stat status;
    ASSERT_EQ(stat((bin + program).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_NE(status.st_mode & S_IXUSR, 0u);
  }
  // The manual pages, read by man itself, and the completion, which bash
  // loads and which offers the subcommands.
  for (const char* page : {"qhost.1", "tablink.1", "qlink-tools.1", "qclips.1"}) {
    SCOPED_TRACE(page);
    CommandRun shown = RunCommand("MANWIDTH=80 man -l " + Quoted(prefix.path() + "/share/man/man1/" + page) +
                                  " 2>&1 | head -5");
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find("NAME"), std::string::npos) << shown.output;
  }
  CommandRun completed = RunCommand(
      "bash -c 'source " + Quoted(prefix.path() + "/share/bash-completion/completions/qhost") +
      " && COMP_WORDS=(qhost ex) COMP_CWORD=1 && _qhost && echo \"${COMPREPLY[@]}\"'");
  EXPECT_EQ(completed.exitCode, 0) << completed.output;
  EXPECT_EQ(completed.output, "export\n");
  // Run from a directory of its own, with the build nowhere on the path:
  // the tool that answers is the one beside the installed qhost.
  TempDir runtime;
  TempDir elsewhere;
  CommandRun call = RunCommand("cd " + Quoted(elsewhere.path()) + " && env PATH=/usr/bin:/bin XDG_RUNTIME_DIR=" +
                               Quoted(runtime.path()) + " PLATFORM_BACKEND=headless " + Quoted(bin + "qhost") +
                               " call txttally text:'installed and working'");
  EXPECT_EQ(call.exitCode, 0) << call.output;
  EXPECT_EQ(call.output, "characters  num@0:21\nwords       num@0:3\nlines       num@0:1\nexit code 1\n");
  // With the installed txttally gone, the installed qhost does not fall
  // back on the build's.
  ASSERT_EQ(unlink((bin + "txttally").c_str()), 0);
  CommandRun missing = RunCommand("env XDG_RUNTIME_DIR=" + Quoted(runtime.path()) + " PLATFORM_BACKEND=headless " +
                                  Quoted(bin + "qhost") + " call txttally text:x");
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_NE(missing.output.find(bin + "txttally"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace qhosttest
