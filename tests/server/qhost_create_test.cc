// create makes an empty dBASE III table (and memo file) that python3-dbfread
// reads; import fills it from CSV, typed by field; export gives the same
// CSV back, so a second round trip changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/server/qhost_script.h"

namespace servertest {
namespace {

// A field is NAME:TYPE, then a width and decimals where the type takes them. The fields stand in
// the order of the header of kCsv, because the export is compared with that text byte for byte.
const char kCreate[] = "create plants.dbf NAME:C:12 QTY:N:9:3 WHEN:D OK:L NOTE:M";

// Every field type, quotes, commas, line breaks in a memo, a code page
// character, a record marked deleted, empty cells.
const char kCsv[] =
    "NAME,QTY,WHEN,OK,NOTE,DELETED\r\n"
    "Fern,12.500,2024-02-29,true,\"two\r\nlines\",false\r\n"
    "\"Moss, green\",-3.250,1999-12-31,false,\"say \"\"hi\"\"\",true\r\n"
    "Zo\xC3\xAB,0.000,2000-01-01,,caf\xC3\xA9,false\r\n";

// The second case also gives its types in lower case (c, n), which create must take as C and N.
TEST(QhostCreate, AnEmptyTableThatDbfreadReads) {
  struct Case {
    const char* name;
    std::string command;
    int version;
    bool memo;
  } cases[] = {
      {"with a memo field", kCreate, 0x83, true},
      {"without one", "create plants.dbf NAME:c:4 N:n:3", 0x03, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    CommandRun run = RunTableScript(dir, row.command + "\ncount\nclose\n", "--fail-fast");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "  OK     0 records\n")) << run.output;
    DbfView view = ReadWithDbfread(dir.File("plants.dbf"));
    ASSERT_TRUE(view.ok) << view.error;
    EXPECT_EQ(view.version, row.version);
    EXPECT_EQ(view.count, 0u);
    EXPECT_TRUE(view.records.empty());
    // Comparing the two booleans checks both directions: the .dbt file must be there with a memo
    // field and must be absent without one.
    EXPECT_EQ(access(dir.File("plants.dbt").c_str(), F_OK) == 0, row.memo);
  }
}

// The CSV is UTF-8 and the table's texts are single bytes, so the import converts them and the
// export converts them back: the two bytes C3 AB in the CSV are the one byte EB in the table.
TEST(QhostCreate, ImportAndExportRoundTripEveryFieldType) {
  TempDir dir;
  WriteBytes(dir.File("in.csv"), kCsv);
  CommandRun run = RunTableScript(dir, std::string(kCreate) + "\nimport in.csv\nexport out.csv\nclose\n", "--fail-fast");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "  OK     3 records added from in.csv\n")) << run.output;
  DbfView view = ReadWithDbfread(dir.File("plants.dbf"));
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.records.size(), 3u);
  // Texts are compared as hex, so line breaks and bytes beyond ASCII must match exactly. Numbers
  // arrive as Python prints them, without the trailing zeros: 12.500 reads as 12.5.
  EXPECT_EQ(view.records[0].values,
            (std::vector<std::string>{Hex("Fern"), "12.5", "2024-02-29", "True", Hex("two\r\nlines")}));
  EXPECT_FALSE(view.records[0].deleted);
  EXPECT_EQ(view.records[1].values,
            (std::vector<std::string>{Hex("Moss, green"), "-3.25", "1999-12-31", "False", Hex("say \"hi\"")}));
  EXPECT_TRUE(view.records[1].deleted);
  // The empty OK cell is stored as a logical without a value, which reads as None and not as
  // False.
  EXPECT_EQ(view.records[2].values,
            (std::vector<std::string>{Hex("Zo\xEB"), "0.0", "2000-01-01", "None", Hex("caf\xE9")}));
  // This holds only because kCsv is already written the way export writes: \r\n line ends, three
  // decimals for QTY, and quotes only around cells that need them. A new row in kCsv must keep to
  // that form.
  EXPECT_EQ(ReadBytes(dir.File("out.csv")), kCsv);

  // The export imports into a new table as it was.
  CommandRun again = RunTableScript(
      dir, "create second.dbf NAME:C:12 QTY:N:9:3 WHEN:D OK:L NOTE:M\nimport out.csv\nexport again.csv\n", "--fail-fast");
  // The second table needs a name of its own, since create refuses a file that exists and
  // plants.dbf is still there from the first run.
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(ReadBytes(dir.File("again.csv")), kCsv);
}

TEST(QhostCreate, ImportNamesEachRefusedValueByItsLine) {
  TempDir dir;
  WriteBytes(dir.File("in.csv"),
             "name,qty,when,extra\nFern,1,2024-01-01,x\nBad,many,2024-01-01,x\nWorse,2,2023-02-29,x\nLast,3,,x\n");
  CommandRun run = RunTableScript(dir, std::string(kCreate) + "\n! import in.csv\ncount\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // A refused row does not stop the import: "Last", after both bad rows, is still added, which
  // with "Fern" makes 2. Its empty date is accepted as a blank, unlike 2023-02-29, which is no day
  // of that year.
  for (const char* line : {"  warning: the column 'extra' matches no field; left out\n",
                           "  line 3: QTY: 'many' is not a number; the row is left out\n",
                           "  line 4: WHEN: '2023-02-29' is not a date yyyy-mm-dd; the row is left out\n",
                           "  done   2 records added from in.csv; 2 rows left out (named above)\n",
                           "> count\n  OK     2 records\n"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Has(run.output, line)) << run.output;
  }
}

// In the first case the row "Fern,1" is sound and comes before the broken line, yet the count must
// be 0: one malformed cell refuses the whole file, whereas a bad value costs only its own row.
TEST(QhostCreate, ImportRefusesACsvFileItCannotReadAndAddsNothing) {
  struct Case {
    const char* name;
    std::string csv;
    std::string message;
  } cases[] = {
      {"a quoted cell not closed", "NAME,QTY\nFern,1\n\"Moss,2\n", "in.csv: line 3: a quoted cell is not closed where it should be"},
      {"text after a closing quote", "NAME\n\"Fern\"x\n", "in.csv: line 2: a quoted cell is not closed where it should be"},
      {"a quote inside a cell", "NAME\nFe\"rn\n", "in.csv: line 2: a quote inside a cell that is not quoted"},
      {"an empty file", "", "in.csv has no header row"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteBytes(dir.File("in.csv"), row.csv);
    CommandRun run = RunTableScript(dir, std::string(kCreate) + "\n! import in.csv\ncount\n");
    EXPECT_TRUE(Has(run.output, "  error: " + row.message + "\n")) << run.output;
    // The count runs in the same session after the refused import, so it also shows that the table
    // stays open and usable.
    EXPECT_TRUE(Has(run.output, "> count\n  OK     0 records\n")) << run.output;
  }
}

// The decimals rule at its edge: A:N:4:3 is refused because 3 is not less than 4 - 1, while
// QTY:N:9:3 in kCreate passes, as 3 is less than 8. Names are compared without regard to case, so
// "a" repeats "A", and 11 letters are one too many.
TEST(QhostCreate, RefusesWhatItCannotMakeAndOverwritesNothing) {
  struct Case {
    const char* name;
    std::string fields;
    std::string message;
  } cases[] = {
      {"an unknown type", "A:X", "A: type 'X' is not C, N, D, L or M"},
      {"a text without a width", "A:C", "A: a C field needs a width from 1 to 254"},
      {"a text too wide", "A:C:300", "A: a C field needs a width from 1 to 254"},
      {"too many decimals", "A:N:4:3", "A: decimals must be fewer than the width less one (N fields only)"},
      {"a name given twice", "A:C:1 a:L", "the field name A is given twice"},
      {"a name too long", "ABCDEFGHIJK:L", "'ABCDEFGHIJK' is not a field name"},
      {"a name from a digit", "1A:L", "'1A' is not a field name"},
      {"a date of another width", "A:D:10", "A: a D field is 8 wide"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    CommandRun run = RunTableScript(dir, "! create new.dbf " + row.fields + "\n");
    EXPECT_TRUE(Has(run.output, row.message)) << run.output;
    EXPECT_FALSE(Has(run.output, "created")) << run.output;
    // The fields must be refused before anything is written, or a useless new.dbf would stay
    // behind.
    EXPECT_NE(access(dir.File("new.dbf").c_str(), F_OK), 0);
  }
  TempDir dir;
  // The old file is not a table at all, so the refusal must rest on its existence alone and not on
  // what it holds.
  WriteBytes(dir.File("old.dbf"), "keep me");
  CommandRun run = RunTableScript(dir, "! create old.dbf A:L\n");
  EXPECT_TRUE(Has(run.output, "  FAILED cannot create 'old.dbf': 'old.dbf' exists already\n")) << run.output;
  EXPECT_EQ(ReadBytes(dir.File("old.dbf")), "keep me");
  EXPECT_NE(access(dir.File("old.dbt").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace servertest
