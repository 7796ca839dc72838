// `cmake --install` puts qclips beside the programs, and the installed
// qclips runs the installed programs.
#include <gtest/gtest.h>

#include "tests/clips/qclips_run.h"

namespace {

TEST(QclipsInstall, TheInstalledQclipsRunsTheProgramsBesideIt) {
  testsupport::TempDir prefix;
  testsupport::CommandRun install =
      testsupport::RunShell(testsupport::ShellQuoted(PROJECT_CMAKE_COMMAND) + " --install " +
                            testsupport::ShellQuoted(PROJECT_BUILD_DIR) + " --prefix " +
                            testsupport::ShellQuoted(prefix.path()) + " 2>&1");
  ASSERT_EQ(install.exitCode, 0) << install.output;
  std::string bin = prefix.path() + "/bin/";
  qclipstest::KbDirectory dir;
  testsupport::WriteBytes(dir.File("kb.clp"),
                          "(defrule go => (printout t (txt-tally \"installed and working\") \" \" "
                          "(table-count (table-open \"customer.dbf\")) crlf))\n");
  testsupport::CommandRun run = testsupport::RunShell(dir.Environment() + "PATH=/usr/bin:/bin " +
                                                      testsupport::ShellQuoted(bin + "qclips") + " kb.clp 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "(21 3 1) 30\n");
  // Without the installed txttally the installed qclips does not fall back
  // on the build's: the call is FALSE, with the path it tried.
  ASSERT_EQ(unlink((bin + "txttally").c_str()), 0);
  testsupport::CommandRun missing = testsupport::RunShell(dir.Environment() + testsupport::ShellQuoted(bin + "qclips") +
                                                          " kb.clp 2>&1");
  EXPECT_NE(missing.output.find("txt-tally: cannot start txttally"), std::string::npos) << missing.output;
  EXPECT_NE(missing.output.find(bin + "txttally"), std::string::npos) << missing.output;
}

}  // namespace
