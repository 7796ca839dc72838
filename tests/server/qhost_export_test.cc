// Export to any target: standard output, a FIFO, a symbolic link, a file of
// its own mode; a missing folder said as such; and `qhost export` in one step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/server/qhost_script.h"

namespace servertest {
namespace {

// The table stores QTY as text padded on the left to 6 characters, as in "  1.50"; the CSV texts
// below expect it without the padding.
const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"QTY", 'N', 6, 2}};

// Two active records and one marked deleted.
void MakeTable(const TempDir& dir) {
  // The marked record stands between the two active ones, so an export that leaves it out must
  // skip it and go on to Cy.
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann", "  1.50"}},
                                                        {{"Bob", "  2.25"}, true},
                                                        {{"Cy", " 10.00"}}}));
}

// The rows end in \r\n, unlike those of browse --csv, which end in a bare newline.
const char kAll[] = "NAME,QTY,DELETED\r\nAnn,1.50,false\r\nBob,2.25,true\r\nCy,10.00,false\r\n";
// The DELETED column stays even when marked records are left out, so both kinds of export have the
// same header.
const char kActive[] = "NAME,QTY,DELETED\r\nAnn,1.50,false\r\nCy,10.00,false\r\n";

// The CSV and the closing message both reach run.output here, so the test looks for each within
// it. Finding kAll as one piece shows that nothing is printed between the rows.
TEST(QhostExport, ADashIsStandardOutputAndNoFileNamedDashIsMade) {
  TempDir dir;
  MakeTable(dir);
  CommandRun run = RunTableScript(dir, "open shop.dbf\nexport -\n", "--no-echo");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, kAll)) << run.output;
  EXPECT_TRUE(Has(run.output, "  OK     3 records (1 marked deleted) written to standard output")) << run.output;
  EXPECT_NE(access(dir.File("-").c_str(), F_OK), 0);
}

// Within the shell, export keeps records marked deleted unless --active is given; the one-step
// `qhost export` does the opposite and needs --deleted to keep them.
TEST(QhostExport, TheShellsExportTakesTheRecordsAsked) {
  struct Case {
    const char* name;
    std::string command;
    std::string csv;
    std::string said;
  } cases[] = {
      {"every record", "export out.csv", kAll, "  OK     3 records (1 marked deleted) written to out.csv\n"},
      {"the active ones", "export --active out.csv", kActive, "  OK     2 records (0 marked deleted) written to out.csv\n"},
      {"those a filter takes", "export QTY > 2 out.csv",
       "NAME,QTY,DELETED\r\nBob,2.25,true\r\nCy,10.00,false\r\n",
       "  OK     2 of 3 records (1 marked deleted) written to out.csv\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    CommandRun run = RunTableScript(dir, "open shop.dbf\n" + row.command + "\n", "--fail-fast");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The number in brackets counts the marked records among those written: QTY > 2 takes Bob and
    // Cy out of 3, and Bob is the 1. With --active it is 0, although the table holds one.
    EXPECT_TRUE(Has(run.output, row.said)) << run.output;
    EXPECT_EQ(ReadBytes(dir.File("out.csv")), row.csv);
  }
}

TEST(QhostExport, AFifoIsWrittenInPlaceAndStaysAFifo) {
  TempDir dir;
  MakeTable(dir);
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  WriteBytes(dir.File("script.qhs"), "open shop.dbf\nexport pipe\n");
  // A reader on the FIFO in the background; the export must not replace it.
  TempDir runtime;
  // Opening a FIFO for writing waits until a reader opens it, so cat must be started first and in
  // the background. The sleep gives cat time to finish got.csv after qhost has closed its end.
  CommandRun run = testsupport::RunShell(
      "cd " + ShellQuoted(dir.path()) + " && (cat pipe > got.csv &) && XDG_RUNTIME_DIR=" + ShellQuoted(runtime.path()) +
      " PLATFORM_BACKEND=headless " + ShellQuoted(std::string(PROJECT_BIN_DIR) + "/qhost") +
      " table script.qhs 2>&1 && sleep 0.3");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  struct stat status;
  // An export that wrote a new file and renamed it over the target would leave a regular file
  // under this name, and cat would get nothing.
  ASSERT_EQ(lstat(dir.File("pipe").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(ReadBytes(dir.File("got.csv")), kAll);
}

// A relative link is resolved from the folder that holds it, so "sub/real.csv" means the file in
// the test's own sub folder.
TEST(QhostExport, ASymbolicLinkIsFollowedAndItsTargetReplaced) {
  struct Case {
    const char* name;
    std::string link;  // what the link holds
    std::string target;
  } cases[] = {
      {"a link beside its target", "real.csv", "real.csv"},
      {"a link into a folder", "sub/real.csv", "sub/real.csv"},
      {"a dangling link makes its target", "sub/new.csv", "sub/new.csv"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
    // The dangling case must start without its target; the others start with old content that has
    // to be gone afterwards.
    if (row.target != "sub/new.csv") WriteBytes(dir.File(row.target), "old\n");
    ASSERT_EQ(symlink(row.link.c_str(), dir.File("out.csv").c_str()), 0);
    CommandRun run = RunTableScript(dir, "open shop.dbf\nexport out.csv\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    struct stat status;
    // lstat looks at the link itself. stat would follow it and report a regular file whether or
    // not the link had survived.
    ASSERT_EQ(lstat(dir.File("out.csv").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(ReadBytes(dir.File(row.target)), kAll);
    // Reading through the link as well as by the target's own name shows that the link still leads
    // to the file that was written.
    EXPECT_EQ(ReadBytes(dir.File("out.csv")), kAll);
  }
}

// The modes 600 and 640 both differ from the 644 a new file gets, so a replacement made with the
// default mode would be noticed.
TEST(QhostExport, AnExistingFileKeepsItsModeAndANewOneGetsTheUsualMode) {
  struct Case {
    const char* name;
    bool exists;
    mode_t mode;      // of the file before, when it exists
    mode_t expected;  // after, with umask 022
  } cases[] = {
      {"a file of mode 600", true, 0600, 0600},
      {"a file of mode 640", true, 0640, 0640},
      {"a new file", false, 0, 0644},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    if (row.exists) {
      WriteBytes(dir.File("out.csv"), "old\n");
      // The mode is set explicitly because the one WriteBytes leaves depends on the umask of the
      // test process.
      ASSERT_EQ(chmod(dir.File("out.csv").c_str(), row.mode), 0);
    }
    WriteBytes(dir.File("script.qhs"), "open shop.dbf\nexport out.csv\n");
    TempDir runtime;
    // The umask is set in the shell that starts qhost, so the result does not depend on who runs
    // the test: 0666 without the bits of 022 is 0644.
    std::string command = "cd " + ShellQuoted(dir.path()) + " && umask 022 && XDG_RUNTIME_DIR=" +
                          ShellQuoted(runtime.path()) + " PLATFORM_BACKEND=headless " +
                          ShellQuoted(std::string(PROJECT_BIN_DIR) + "/qhost") + " table script.qhs 2>&1";
    CommandRun run = testsupport::RunShell(command);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    struct stat status;
    ASSERT_EQ(stat(dir.File("out.csv").c_str(), &status), 0);
    // st_mode also holds the file type; the mask 07777 leaves only the permission bits and the
    // setuid, setgid and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, row.expected);
    EXPECT_EQ(ReadBytes(dir.File("out.csv")), kAll);
  }
}

// Both reasons are the user's to mend, so the message must name the missing folder or the
// directory instead of giving a general failure, and must say that nothing was written.
TEST(QhostExport, ATargetThatCannotBeWrittenIsSaidAsSuch) {
  struct Case {
    const char* name;
    std::string target;
    std::string reason;
  } cases[] = {
      {"a missing folder", "nowhere/out.csv", "the folder 'nowhere' does not exist"},
      {"a directory", "sub", "it is a directory"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
    CommandRun run = RunTableScript(dir, "open shop.dbf\n! export " + row.target + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "  FAILED cannot write '" + row.target + "': " + row.reason + "; nothing written\n"))
        << run.output;
    EXPECT_FALSE(Has(run.output, "written to")) << run.output;
  }
}

// The CSV goes to standard output and the messages to standard error, so the output can be piped
// on. The file on disk is shop.dbf, so the case SHOP.DBF passes only if the name is found without
// regard to case.
TEST(QhostExport, OneStepLeavesDeletedRecordsOutUnlessAsked) {
  struct Case {
    const char* name;
    std::string args;
    std::string csv;
    std::string said;  // on standard error
  } cases[] = {
      {"to standard output", "export shop.dbf", kActive, "1 record marked deleted left out (--deleted keeps them)"},
      {"to a dash", "export shop.dbf -", kActive, "1 record marked deleted left out"},
      {"with --deleted", "export --deleted shop.dbf -", kAll, "3 records (1 marked deleted)"},
      {"the name in capitals", "export SHOP.DBF", kActive, "2 records (0 marked deleted)"},
      // Standard output is the pipe the test reads: /dev/stdout names it.
      {"to /dev/stdout", "export shop.dbf /dev/stdout", kActive, "1 record marked deleted left out"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    // The third argument sends standard error to said.txt; mixed into run.output, the messages
    // would break the exact comparison with the CSV below.
    CommandRun run = RunQhostIn(dir, row.args, dir.File("said.txt"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Standard output holds the CSV alone.
    EXPECT_EQ(run.output, row.csv);
    EXPECT_TRUE(Has(ReadBytes(dir.File("said.txt")), row.said)) << ReadBytes(dir.File("said.txt"));
  }
}

TEST(QhostExport, OneStepIntoAFileAndItsMistakes) {
  TempDir dir;
  MakeTable(dir);
  CommandRun run = RunQhostIn(dir, "export shop.dbf out.csv");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadBytes(dir.File("out.csv")), kActive);
  CommandRun missing = RunQhostIn(dir, "export none.dbf out.csv");
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_TRUE(Has(missing.output, "FAILED")) << missing.output;
  EXPECT_TRUE(Has(missing.output, "none.dbf")) << missing.output;
  // The order of the steps matters: the first export made out.csv, and the failed one, given the
  // same target, must leave it as it was.
  EXPECT_EQ(ReadBytes(dir.File("out.csv")), kActive);
  CommandRun usage = RunQhostIn(dir, "export");
  // The exit code tells the mistakes apart: 1 when the export itself fails, 2 when the command
  // line is wrong.
  EXPECT_EQ(usage.exitCode, 2) << usage.output;
  EXPECT_TRUE(Has(usage.output, "usage: qhost export")) << usage.output;
}

}  // namespace
}  // namespace servertest
