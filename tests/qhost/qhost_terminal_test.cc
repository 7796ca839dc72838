// qhost table at a terminal as a person uses it: the banner, Ctrl-C that
// drops the line or stops a long export without ending the session, Tab
// completion of commands and field names, the question before writes that
// were not stored are dropped, and colour that NO_COLOR turns off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/qhost/qhost_run.h"
#include "tests/support/table_bytes.h"
#include "tests/support/temp_dir.h"

namespace qhosttest {
namespace {

using testsupport::TempDir;
using testsupport::WriteBytes;

const std::vector<testsupport::FieldLayout> kFields = {{"NAME", 'C', 8}, {"QTY", 'N', 6, 2}};

// A table of `count` records in `dir`/plants.dbf.
void MakeTable(const TempDir& dir, size_t count) {
  std::vector<std::string> records;
  records.reserve(count);
  for (size_t n = 1; n <= count; ++n) records.push_back(testsupport::Record(kFields, {"R" + std::to_string(n), "  1.00"}));
  WriteBytes(dir.File("plants.dbf"), testsupport::BuildTable(kFields, records));
}

// `text` without carriage returns.
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

TEST(QhostTerminal, ABannerAndCtrlCDropsTheLineBeingTyped) {
  TempDir home;
  TempDir runtime;
  MakeTable(home, 3);
  // "count" typed, then Ctrl-C instead of Enter: nothing runs; the session
  // goes on with the same tablink and its table.
  CommandRun run = TerminalSession(home.path(), runtime.path(), 24,
                                   "[[\"tablink> \", \"count\"], [\"count\", \"\\u0003\"],"
                                   " [\"tablink> \", \"echo still here\\r\"], [\"tablink> \", \"position\\r\"],"
                                   " [\"tablink> \", \"quit\\r\"]]",
                                   "table plants.dbf");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string output = Plain(run.output);
  // The banner first, before the table named is opened.
  EXPECT_LT(output.find("qhost table 1."), output.find("slot 0: plants.dbf")) << output;
  EXPECT_TRUE(Has(output, ": type help, or help COMMAND\n")) << output;
  EXPECT_TRUE(Has(output, "still here\n")) << output;
  EXPECT_FALSE(Has(output, "3 records")) << output;
  EXPECT_TRUE(Has(output, "OK     record 1\n")) << output;
  EXPECT_TRUE(Has(output, "tablink ended")) << output;
}

TEST(QhostTerminal, CtrlCStopsALongExportAndTheSessionGoesOn) {
  TempDir home;
  TempDir runtime;
  MakeTable(home, 500000);
  // The progress line shows the export under way; Ctrl-C stops it at the
  // next record, nothing is written, and the table is still open.
  CommandRun run = TerminalSession(home.path(), runtime.path(), 24,
                                   "[[\"tablink> \", \"export out.csv\\r\"], [\"record 1000 of 500000\", \"\\u0003\"],"
                                   " [\"tablink> \", \"count\\r\"], [\"tablink> \", \"quit\\r\"]]",
                                   "table plants.dbf");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string output = Plain(run.output);
  EXPECT_TRUE(Has(output, "  stopped (Ctrl-C) at record ")) << output;
  EXPECT_TRUE(Has(output, " of 500000; nothing written\n")) << output;
  EXPECT_TRUE(Has(output, "OK     500000 records\n")) << output;
  EXPECT_FALSE(Has(output, "written to out.csv")) << output;
  EXPECT_NE(access(home.File("out.csv").c_str(), F_OK), 0);
  // No partial file is left either.
  CommandRun left = RunCommand("ls -A " + Quoted(home.path()));
  EXPECT_FALSE(Has(left.output, ".part-")) << left.output;
}

TEST(QhostTerminal, CtrlCStopsALongImportAndSaysWhatWasAdded) {
  TempDir home;
  TempDir runtime;
  WriteBytes(home.File("plants.dbf"), testsupport::BuildTable(kFields, {}));
  std::string csv = "NAME,QTY\n";
  for (int n = 1; n <= 300000; ++n) csv += "R" + std::to_string(n) + ",1.5\n";
  WriteBytes(home.File("in.csv"), csv);
  CommandRun run = TerminalSession(home.path(), runtime.path(), 24,
                                   "[[\"tablink> \", \"import in.csv\\r\"], [\"record 1000 of 300000\", \"\\u0003\"],"
                                   " [\"tablink> \", \"count\\r\"], [\"tablink> \", \"quit\\r\"]]",
                                   "table plants.dbf");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string output = Plain(run.output);
  EXPECT_TRUE(Has(output, "  stopped (Ctrl-C) at line ")) << output;
  // What was added is said, and is what the table holds.
  size_t at = output.find("  done   ");
  ASSERT_NE(at, std::string::npos) << output;
  long added = std::atol(output.c_str() + at + 9);
  EXPECT_GE(added, 1000);
  EXPECT_LT(added, 300000);
  EXPECT_TRUE(Has(output, "OK     " + std::to_string(added) + " records\n")) << output;
}

TEST(QhostTerminal, TabCompletesCommandsAndFieldNames) {
  TempDir home;
  TempDir runtime;
  MakeTable(home, 2);
  CommandRun run = TerminalSession(home.path(), runtime.path(), 24,
                                   "[[\"tablink> \", \"coun\\t\\r\"], [\"tablink> \", \"read 0 qt\\t\\r\"],"
                                   " [\"tablink> \", \"quit\\r\"]]",
                                   "table plants.dbf");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string output = Plain(run.output);
  EXPECT_TRUE(Has(output, "OK     2 records\n")) << output;
  EXPECT_TRUE(Has(output, "    QTY        = 1.00\n")) << output;
  EXPECT_FALSE(Has(output, "unknown command")) << output;
}

TEST(QhostTerminal, AskedBeforeWritesThatWereNotStoredAreDropped) {
  TempDir home;
  TempDir runtime;
  MakeTable(home, 2);
  // "n" keeps the record and its write; "y" goes on.
  CommandRun run = TerminalSession(home.path(), runtime.path(), 24,
                                   "[[\"tablink> \", \"write NAME Cy\\r\"], [\"tablink> \", \"next\\r\"],"
                                   " [\"next anyway? [y/N] \", \"n\\r\"], [\"tablink> \", \"read NAME\\r\"],"
                                   " [\"tablink> \", \"next\\r\"], [\"next anyway? [y/N] \", \"y\\r\"],"
                                   " [\"tablink> \", \"quit\\r\"]]",
                                   "table plants.dbf");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string output = Plain(run.output);
  EXPECT_TRUE(Has(output, "  slot 0: writes not stored; next anyway? [y/N] "))
      << output;
  EXPECT_TRUE(Has(output, "    NAME       = \"Cy      \"\n")) << output;
  EXPECT_TRUE(Has(output, "OK     record 2, active\n")) << output;
}

TEST(QhostTerminal, TheHistoryKeepsItsLastThousandLinesForTheUserAlone) {
  TempDir home;
  TempDir runtime;
  ASSERT_EQ(mkdir(home.File("state").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(home.File("state/qhost").c_str(), 0700), 0);
  std::string lines;
  for (int n = 1; n <= 1005; ++n) lines += "echo line " + std::to_string(n) + "\n";
  WriteBytes(home.File("state/qhost/history"), lines);
  ASSERT_EQ(chmod(home.File("state/qhost/history").c_str(), 0600), 0);
  CommandRun run = TerminalSession(home.path(), runtime.path(), 24,
                                   "[[\"tablink> \", \"echo new\\r\"], [\"tablink> \", \"quit\\r\"]]", "table");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::string history = testsupport::ReadBytes(home.File("state/qhost/history"));
  // 1005 + 2 lines, of which the last 1000: from "echo line 8" on.
  EXPECT_EQ(history.substr(0, 12), "echo line 8\n");
  EXPECT_EQ(history.substr(history.size() - 14), "echo new\nquit\n");
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1000);
  struct stat status;
  ASSERT_EQ(stat(home.File("state/qhost/history").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A link planted where a careless trim would put its temporary file (the
// history's name with ".new") is neither written through nor renamed over
// the history: the trim writes a file of its own making.
TEST(QhostTerminal, TheHistoryTrimWritesNoFileALinkWasPlantedFor) {
  TempDir home;
  TempDir runtime;
  TempDir elsewhere;
  ASSERT_EQ(mkdir(home.File("state").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(home.File("state/qhost").c_str(), 0700), 0);
  const std::string history = home.File("state/qhost/history");
  std::string lines;
  for (int n = 1; n <= 1005; ++n) lines += "echo line " + std::to_string(n) + "\n";
  WriteBytes(history, lines);
  ASSERT_EQ(chmod(history.c_str(), 0600), 0);
  const std::string victim = elsewhere.File("victim");
  WriteBytes(victim, "not the history's\n");
  ASSERT_EQ(symlink(victim.c_str(), (history + ".new").c_str()), 0);

  CommandRun run = TerminalSession(home.path(), runtime.path(), 24,
                                   "[[\"tablink> \", \"echo new\\r\"], [\"tablink> \", \"quit\\r\"]]", "table");
  EXPECT_EQ(run.exitCode, 0) << run.output;

  EXPECT_TRUE(testsupport::ReadBytes(victim) == "not the history's\n") << "the trim wrote through the planted link";
  struct stat status;
  ASSERT_EQ(lstat(history.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode)) << "the history became a link";
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::string kept = testsupport::ReadBytes(history);
  EXPECT_EQ(kept.substr(0, 12), "echo line 8\n");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1000);
  // The planted link is left as it was, and no temporary file stays behind.
  ASSERT_EQ(lstat((history + ".new").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home.File("state/qhost")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"history", "history.new"}));
}

TEST(QhostTerminal, FailedIsInColourUnlessNoColorIsSet) {
  struct Case {
    const char* name;
    std::string environment;
    bool colour;
  } cases[] = {{"at a terminal", "", true}, {"with NO_COLOR", "NO_COLOR=1", false}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir home;
    TempDir runtime;
    MakeTable(home, 1);
    CommandRun run = TerminalSession(home.path(), runtime.path(), 24,
                                     "[[\"tablink> \", \"goto 9\\r\"], [\"tablink> \", \"quit\\r\"]]",
                                     "table plants.dbf", row.environment);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Has(run.output, "\x1b[31mFAILED\x1b[0m"), row.colour) << run.output;
    EXPECT_TRUE(Has(run.output, "FAILED")) << run.output;
  }
}

}  // namespace
}  // namespace qhosttest
