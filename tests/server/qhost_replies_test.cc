// What `qhost table` says of each reply: a FAILED line carries no value,
// only the user's own commands have their reasons shown, a changed value is
// warned of, and the conveniences of a shell (a table opened in one step,
// the last table as the default slot, `blank`, each command's own help).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/qhost_script.h"

namespace servertest {
namespace {

// Runs scripts of `qhost table` commands in fresh temporary directories and looks for exact
// fragments of the printed text. Tests that need a table lay one out as raw bytes with MakeTable,
// then name it in the script or on the command line. A fragment often spans the echoed command,
// its status and the line after it, so their order is checked along with the words. Where the
// stored bytes matter, the file is read again with dbfread, independently of the program under
// test.
const std::vector<Field> kFields = {{"NAME", 'C', 5}, {"QTY", 'N', 8, 2}, {"DAY", 'D', 8}, {"OK", 'L', 1}};

// Record 1 is active and record 2 is marked deleted, which is what the pack and the deletion
// counts below rely on. Changing the rows or their flags changes the expected numbers in several
// tests.
void MakeTable(const TempDir& dir, const std::string& name = "shop.dbf") {
  WriteBytes(dir.File(name), TableBytes(kFields, {{{"Ann", "    1.50", "19990101", "T"}},
                                                  {{"Bob", "    2.25", "20000229", "F"}, true}}));
}

TEST(QhostReplies, AFailedReplyCarriesNoValue) {
  // Slot 0 is reserved but holds no table: every slot command fails.
  struct Case {
    const char* name;
    std::string command;
  } cases[] = {{"next", "next 0"},       {"goto", "goto 0 1"},       {"position", "position 0"},
               {"count", "count 0"},     {"at-end", "at-end 0"},     {"delete", "delete 0"},
               {"recall", "recall 0"},   {"pack", "pack 0"},         {"store", "store 0"},
               {"append", "append 0"},   {"insert", "insert 0"}};
  TempDir dir;
  std::string script = "reserve\n";
  // The leading `!` says that a failure is expected. That is why eleven failing commands still end
  // in exit code 0.
  for (const Case& row : cases) script += "! " + row.command + "\n";
  CommandRun run = RunTableScript(dir, script);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The status alone, then tablink's reason for it.
    EXPECT_TRUE(Has(run.output, "> ! " + row.command + "\n  FAILED\n  tablink: ")) << run.output;
  }
  // The search covers the whole output. A fragment such as "new record", which a successful append
  // prints, therefore may not turn up under any of the failed replies.
  for (const char* word : {"marked deleted", "new record", "records left", "no record", "records now", "stored"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(Has(run.output, word)) << run.output;
  }
}

TEST(QhostReplies, OnlyTheUsersCommandsHaveTheirReasonsShown) {
  // After a goto past the end and a pack, browse and export ask tablink for
  // the position and the count themselves; their replies are not the user's.
  TempDir dir;
  MakeTable(dir);
  // Without slot numbers the commands go to the table opened last, slot 0. The pack removes Bob,
  // the one record marked deleted, so the second browse ends with 1 records and 0 marked.
  CommandRun run = RunTableScript(dir, "open shop.dbf\n! goto 9\nbrowse\npack\nbrowse\nexport out.csv\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  size_t reasons = 0;
  // The `++at` steps past the start of each match so that the next search moves on. One more
  // reason, shown for a question that browse or export asked by itself, would make the total 2.
  for (size_t at = 0; (at = run.output.find("tablink: ", at)) != std::string::npos; ++at) ++reasons;
  EXPECT_EQ(reasons, 1u) << run.output;
  EXPECT_TRUE(Has(run.output, "> ! goto 9\n  FAILED\n  tablink: goto slot 0: record 9 is past the end")) << run.output;
  EXPECT_TRUE(Has(run.output, "  1 records, 0 marked deleted (*)\n")) << run.output;
}

TEST(QhostReplies, TablesNamedOnTheCommandLineOpenInOneStep) {
  struct Case {
    const char* name;
    std::string files;  // created, then named on the command line in order
    std::string script;
    std::vector<std::string> lines;
  } cases[] = {
      {"one table", "shop.dbf", "count\nread NAME\n",
       {"  slot 0: shop.dbf\n  OK     record 1 of 2, active\n", "> count\n  OK     2 records\n",
        "    NAME       = \"Ann  \""}},
      {"a name in capitals", "SHOP.DBF", "count 0\n", {"  slot 0: SHOP.DBF\n", "  OK     2 records\n"}},
      {"a table by its version byte", "shop.tab", "fields\n", {"  slot 0: shop.tab\n", "      0  NAME"}},
      {"two tables, the last is the default", "a.dbf b.dbf", "count 0\ngoto 1\nposition\nposition 0\n",
       {"  slot 0: a.dbf\n", "  slot 1: b.dbf\n", "> goto 1\n  OK     active\n", "> position\n  OK     record 1\n"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string args;
    // Splits the names at single spaces. For "a.dbf b.dbf", `at` goes 0, 6, 12, and 12 is beyond
    // the length of 11, so the loop ends after two files.
    for (size_t at = 0; at < row.files.size();) {
      size_t end = row.files.find(' ', at);
      // The last name has no space after it. Left at npos, `end + 1` would wrap round to 0 and the
      // loop would start over without end.
      if (end == std::string::npos) end = row.files.size();
      std::string file = row.files.substr(at, end - at);
      MakeTable(dir, file);
      args += " " + file;
      at = end + 1;
    }
    WriteBytes(dir.File("script.qhs"), row.script);
    // The script comes last, after the tables. In the case of two tables `goto 1` means record 1
    // of the default slot, not slot 1, as the position after it confirms.
    CommandRun run = RunQhostIn(dir, "table" + args + " script.qhs");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const std::string& line : row.lines) {
      SCOPED_TRACE(line);
      EXPECT_TRUE(Has(run.output, line)) << run.output;
    }
    // The table was not run as a script.
    EXPECT_FALSE(Has(run.output, "unknown command")) << run.output;
  }
}

TEST(QhostReplies, ATableThatDoesNotOpenHasItsReasonUnderItsReply) {
  TempDir dir;
  WriteBytes(dir.File("script.qhs"), "count 0\n");
  CommandRun run = RunQhostIn(dir, "table nothere.dbf script.qhs");
  // The failed open does not keep the script from running. Its `count 0` has no `!`, so that
  // failure alone is enough for exit code 1.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "  slot 0: nothere.dbf\n  FAILED\n  tablink: open slot 0: nothere.dbf: "))
      << run.output;
  EXPECT_TRUE(Has(run.output, "> count 0\n  FAILED\n  tablink: count slot 0: ")) << run.output;
}

// With no table opened there is no default slot to fall back on. The reply is then an `error:`
// line in place of a FAILED status with tablink's reason, and it still fails the run.
TEST(QhostReplies, ACommandWithoutASlotBeforeAnyTableIsAUsageError) {
  TempDir dir;
  CommandRun run = RunTableScript(dir, "count\n");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "  error: 'count' needs a slot number (no table has been opened here)\n"))
      << run.output;
}

TEST(QhostReplies, BlankStartsTheNewRecordWithoutTheCurrentOnesValues) {
  TempDir dir;
  MakeTable(dir);
  // The first append stores the blanked buffer with NAME set, and the second appends again with no
  // write between. With --fail-fast a failure at any step shows up as a nonzero exit code.
  CommandRun run = RunTableScript(dir, "open shop.dbf\nblank\nwrite NAME Cy\nappend\nappend\nclose\n", "--fail-fast");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "> blank\n  OK     4 fields without a value\n")) << run.output;
  DbfView view = ReadWithDbfread(dir.File("shop.dbf"));
  ASSERT_TRUE(view.ok) << view.error;
  // Two original records and two appended ones make 4, since Bob is counted although marked
  // deleted. The assertion also guards the indexes 2 and 3 used below.
  ASSERT_EQ(view.records.size(), 4u);
  // Record 3: NAME alone (a number's no-value form is zero); record 4
  // copies the buffer of record 3.
  EXPECT_EQ(view.records[2].values, (std::vector<std::string>{Hex("Cy"), "0.0", "None", "None"}));
  EXPECT_EQ(view.records[3].values, view.records[2].values);
}

// Fenwick has 7 characters and NAME holds 5, so Fenwi is stored. In the last case the euro sign
// has a place in code page 1252, byte 0x80, while the character after it has none and becomes `?`,
// so only 1 character is warned of.
TEST(QhostReplies, AValueTheFieldChangesIsWarnedOf) {
  struct Case {
    const char* name;
    std::string write;
    std::string warning;
    std::string stored;  // as dbfread reads record 1's field
    size_t field;
  } cases[] = {
      {"a text longer than its field", "write NAME Fenwick", "  warning: NAME: the text is cut to its 5 characters; stored \"Fenwi\"\n",
       Hex("Fenwi"), 0},
      {"a number with more decimals", "write QTY 12.345",
       "  warning: QTY: 12.345 is stored as 12.3", "", 1},
      {"a character outside code page 1252", "write NAME \"a\xE2\x82\xAC\xE6\x97\xA5\"",
       "  warning: NAME: 1 character not in code page 1252, stored as ?\n", Hex("a\x80?"), 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    CommandRun run = RunTableScript(dir, "open shop.dbf\n" + row.write + "\nstore\nclose\n", "--fail-fast");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, row.write + "\n  OK\n" + row.warning)) << run.output;
    DbfView view = ReadWithDbfread(dir.File("shop.dbf"));
    ASSERT_TRUE(view.ok) << view.error;
    // An empty `stored` means that only the warning is checked. The number case uses this, and its
    // warning text stops at 12.3, leaving the last decimal open.
    if (!row.stored.empty()) {
      EXPECT_EQ(view.records[0].values[row.field], row.stored);
    }
  }
  // A value the field keeps as typed gets no warning.
  TempDir dir;
  MakeTable(dir);
  // Cy is shorter than NAME's 5 characters and 12.5 has fewer decimals than QTY's two, so nothing
  // is lost and neither may be warned of.
  CommandRun quiet = RunTableScript(dir, "open shop.dbf\nwrite NAME Cy\nwrite QTY 12.5\nwrite OK yes\nstore\n");
  EXPECT_FALSE(Has(quiet.output, "warning")) << quiet.output;
}

TEST(QhostReplies, WritesNotStoredAreNamedBeforeACommandDropsThem) {
  struct Case {
    const char* name;
    std::string script;
    bool warned;
  } cases[] = {
      {"next", "write NAME Cy\nnext\n", true},
      {"goto", "write NAME Cy\ngoto 2\n", true},
      {"close", "write NAME Cy\nclose\n", true},
      {"quit", "write NAME Cy\nquit\n", true},
      {"stored first", "write NAME Cy\nstore\nnext\n", false},
      {"appended first", "write NAME Cy\nappend\ngoto 1\n", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    CommandRun run = RunTableScript(dir, "open shop.dbf\n" + row.script);
    // Comparing with `warned` checks both directions: the warning must appear when a move, close
    // or quit drops the write, and must be absent once store or append has taken it.
    EXPECT_EQ(Has(run.output, "  warning: slot 0 has writes that were not stored (store 0 keeps them)"), row.warned)
        << run.output;
  }
}

TEST(QhostReplies, EachCommandHasItsOwnHelp) {
  TempDir dir;
  // The unknown name is marked `!` as an expected failure. The two known names must bring up their
  // own text without the full list of commands.
  CommandRun run = RunTableScript(dir, "help browse\nhelp append\n! help nosuch\n");
  EXPECT_TRUE(Has(run.output, "> help browse\nusage: browse SLOT")) << run.output;
  EXPECT_TRUE(Has(run.output, "`blank SLOT`")) << run.output;
  EXPECT_TRUE(Has(run.output, "  error: no command 'nosuch' (try help)")) << run.output;
  // Only the commands asked for.
  EXPECT_FALSE(Has(run.output, "reserve a free slot")) << run.output;
}

}  // namespace
}  // namespace servertest
