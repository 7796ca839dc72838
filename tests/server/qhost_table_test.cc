// `qhost table` as a person or a script uses it: typed values in, decoded
// values out, statuses spelled out, --fail-fast.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/server/qhost_script.h"
#include "tests/server/server_fixture.h"
#include "tests/support/command_run.h"

namespace servertest {
namespace {

// Drives `qhost table` with scripts over small tables that have a memo file beside them, and
// checks the printed replies and the files left behind. MakeTable or MakeNumberedTable lays out
// the bytes, and the scripts then reserve a slot, name its file and open it, in that order, before
// they use slot 0. Printed rows are turned back into record numbers by BrowsedRecords, while
// written tables and exported files are read by dbfread and by Python's csv module, so the program
// is not its own judge. Tests of the help and of unreadable scripts start the program directly
// through the shell.
const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"PRICE", 'N', 6, 2}, {"DAY", 'D', 8},
                                    {"OK", 'L', 1},   {"NOTE", 'M', 10}};

void MakeTable(const TempDir& dir) {
  std::vector<std::string> blocks;
  // The memo file is built first because this call fills `blocks`, and the table row needs
  // `blocks[0]` as its NOTE value. Bob's ten spaces mean that he has no memo.
  WriteBytes(dir.File("shop.dbt"), MemoBytes({"two\r\nlines"}, &blocks));
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann", "  1.50", "19990101", "T", blocks[0]}},
                                                        {{"Bob", "  2.25", "20000229", "F", "          "}, true}}));
}


TEST(QhostTable, ReadsShowEachValueDecodedByItsFieldType) {
  TempDir dir;
  MakeTable(dir);
  // The script says SHOP.DBF while the file on disk is shop.dbf, so opening it also shows that the
  // case of the name does not matter. The second read names two fields, in another order than the
  // table's.
  CommandRun run = RunTableScript(dir, "reserve\nname 0 SHOP.DBF\nopen 0\nread 0\nnext 0\nread 0 OK NAME\nbrowse 0\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* line : {"  OK     slot 0", "  OK     record 1 of 2, active", "    NAME       = \"Ann     \"",
                           "    PRICE      = 1.50", "    DAY        = 1999-01-01", "    OK         = true",
                           "    NOTE       = \"two\n      | lines\"", "  OK     record 2, deleted",
                           "    OK         = false", "   * 2  Bob    2.25  2000-02-29  false", "  2 records, 1 marked deleted (*)",
                           "  tablink ended"}) {
    // The memo's CR LF is shown as a line break followed by an indented bar, so a long text stays
    // distinct from the next field. In the browse row the star before the 2 is the deletion mark.
    SCOPED_TRACE(line);
    EXPECT_TRUE(Has(run.output, line)) << run.output;
  }
}

TEST(QhostTable, WritesTakeTypedValuesIntoTheFile) {
  TempDir dir;
  MakeTable(dir);
  // The writes change the slot's buffer, and append turns it into record 3. All five fields are
  // written, so none of record 1's values remain in it. The lines between `<<END` and END become
  // one memo, joined by CR LF with none at the end.
  CommandRun run = RunTableScript(dir,
                      "reserve\nname 0 shop.dbf\nopen 0\n"
                      "write 0 NAME \"Cy \\\"Q\\\"\"\nwrite 0 PRICE 12.344\nwrite 0 DAY 2024-02-29\n"
                      "write 0 OK none\nwrite 0 NOTE <<END\nfirst\nsecond\nEND\nappend 0\nclose 0\n",
                      "--fail-fast");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "  OK     new record 3")) << run.output;
  DbfView view = ReadWithDbfread(dir.File("shop.dbf"));
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.records.size(), 3u);
  // 12.344 is cut to the two decimals of PRICE, `none` gives a logical field without a value, and
  // the escaped quotes arrive as plain ones. NAME and NOTE are compared as hex, byte for byte.
  EXPECT_EQ(view.records[2].values,
            (std::vector<std::string>{Hex("Cy \"Q\""), "12.34", "2024-02-29", "None", Hex("first\r\nsecond")}));
}

// The table has two records, so after `goto 0 2` a `next 0` must fail. `! goto 0 1` succeeds and
// is therefore the unexpected outcome, and 2023-02-29 is refused because 2023 has no such day.
TEST(QhostTable, FailFastStopsAtTheFirstUnexpectedFailure) {
  struct Case {
    const char* name;
    std::string script;
    std::string options;
    int exitCode;
    // Each script ends in `count 0`, so whether its reply is printed tells if the run got to the
    // end or stopped earlier.
    bool reachesCount;
  } cases[] = {
      {"an expected failure goes on", "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\n! next 0\ncount 0\n",
       "--fail-fast", 0, true},
      {"an unexpected failure stops", "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\nnext 0\ncount 0\n",
       "--fail-fast", 1, false},
      {"a success where failure was expected stops", "reserve\nname 0 shop.dbf\nopen 0\n! goto 0 1\ncount 0\n",
       "--fail-fast", 1, false},
      {"a mistyped value stops", "reserve\nname 0 shop.dbf\nopen 0\nwrite 0 DAY 2023-02-29\ncount 0\n",
       "--fail-fast", 1, false},
      {"without the option the run goes on to the end and fails",
       "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\nnext 0\ncount 0\n", "", 1, true},
      {"without the option a script without failures succeeds",
       "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\n! next 0\ncount 0\n", "", 0, true},
      {"without the option a mistyped command fails the script at its end",
       "reserve\nname 0 shop.dbf\nopen 0\nfrobnicate 0\ncount 0\n", "", 1, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    CommandRun run = RunTableScript(dir, row.script, row.options);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    EXPECT_EQ(Has(run.output, "  OK     2 records"), row.reachesCount) << run.output;
  }
}

TEST(QhostTable, HelpNamesEveryCommand) {
  TempDir dir;
  std::string command = std::string("'") + PROJECT_BIN_DIR + "/qhost' table --help";
  testsupport::CommandRun run = testsupport::RunShell(command);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0);
  const std::string& output = run.output;
  // The list is written out by hand, so a new command is checked here only once its word has been
  // added.
  for (const char* word : {"reserve", "name SLOT FILE", "open", "next", "goto", "position", "count", "at-end",
                           "delete", "recall", "pack", "read SLOT", "write SLOT", "store", "append", "insert",
                           "close", "quit", "browse", "fields", "--fail-fast"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(Has(output, word));
  }
}

TEST(QhostTable, AScriptWithUnexpectedFailuresNamesTheirLines) {
  TempDir dir;
  MakeTable(dir);
  CommandRun run = RunTableScript(dir, "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\nnext 0\n# fine\ngoto 0 9\ncount 0\n");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "qhost table: 2 commands in script.qhs did not go as expected (lines 5, 7)"))
      << run.output;
  EXPECT_TRUE(Has(run.output, "  tablink ended")) << run.output;
}

TEST(QhostTable, AScriptThatCannotBeReadIsRefused) {
  struct Case {
    const char* name;
    std::string script;  // relative to the test's directory
    std::string message;
  } cases[] = {
      {"a directory", "sub", "qhost table: the script 'sub' is a directory"},
      {"a missing file", "missing.qhs", "qhost table: cannot read the script 'missing.qhs': No such file or directory"},
      {"a path through a file", "plain.txt/x.qhs",
       "qhost table: cannot read the script 'plain.txt/x.qhs': Not a directory"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
    // With plain.txt an ordinary file, a path that goes through it fails with "Not a directory"
    // and not with "No such file or directory". The two cases need different messages.
    WriteBytes(dir.File("plain.txt"), "reserve\n");
    TempDir runtime;
    std::string command = "cd '" + dir.path() + "' && XDG_RUNTIME_DIR='" + runtime.path() + "' '" + PROJECT_BIN_DIR +
                          "/qhost' table '" + row.script + "' 2>&1";
    testsupport::CommandRun run = testsupport::RunShell(command);
    ASSERT_TRUE(run.started);
    // Code 2 sets a script that was never run apart from code 1, a script that ran and had
    // failures. The whole output is compared next, so nothing but the message may be printed.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, row.message + "\n");
  }
}

// A table of `count` records: NAME "R<n>", every third one marked deleted.
void MakeNumberedTable(const TempDir& dir, int count) {
  std::vector<Row> rows;
  for (int n = 1; n <= count; ++n) {
    std::string name = "R" + std::to_string(n);
    // NAME is 8 wide, so "R1" gets six spaces. The flag on the row below marks every third record:
    // with 12 records these are 3, 6, 9 and 12.
    name.resize(8, ' ');
    rows.push_back({{name, "  1.00", "20000101", "T", "          "}, n % 3 == 0});
  }
  // NOTE is a memo field, so a memo file is laid beside the table even though no record has a
  // memo. With no texts there are no block values to collect, hence the null pointer.
  WriteBytes(dir.File("shop.dbt"), MemoBytes({}, nullptr));
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, rows));
}

// The record numbers of the rows a browse printed, in order.
std::vector<int> BrowsedRecords(const std::string& output) {
  std::vector<int> records;
  size_t at = 0;
  // The search for a space and a capital R finds the names that MakeNumberedTable gives, and
  // passes over "records" and "reserve" because of their small r. From "R10" atoi reads 10 and
  // stops at the padding. Other output with a word in capital R would add a false number, so keep
  // such words out of scripts and field names used with this.
  while ((at = output.find(" R", at)) != std::string::npos) {
    at += 2;
    records.push_back(std::atoi(output.c_str() + at));
  }
  return records;
}

TEST(QhostTable, BrowseShowsTheRangeAsked) {
  struct Case {
    const char* name;
    std::string arguments;
    // Both ends are included. FROM 4 with COUNT 3 gives 4 to 6, of which only 6 is marked deleted,
    // and FROM 11 with COUNT 100 ends at record 12.
    int first, last;
    std::string summary;
  } cases[] = {
      {"the whole table", "", 1, 12, "  12 records, 4 marked deleted (*)"},
      {"from a record to the end", " 10", 10, 12, "  records 10-12 of 12 shown, 1 of them marked deleted (*)"},
      {"a count from a record", " 4 3", 4, 6, "  records 4-6 of 12 shown, 1 of them marked deleted (*)"},
      {"a count beyond the end is cut there", " 11 100", 11, 12,
       "  records 11-12 of 12 shown, 1 of them marked deleted (*)"},
      {"the last record alone", " 12 1", 12, 12, "  records 12-12 of 12 shown, 1 of them marked deleted (*)"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeNumberedTable(dir, 12);
    // The slot is put on record 5 before the browse, and the position asked for afterwards must
    // still be 5, although browse itself has to move through the records. The arguments bring
    // their own leading space.
    CommandRun run = RunTableScript(dir, "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 5\nbrowse 0" + row.arguments +
                                       "\nposition 0\n", "--fail-fast");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<int> expected;
    for (int n = row.first; n <= row.last; ++n) expected.push_back(n);
    // Comparing the whole list catches missing, repeated and misordered rows, which the summary
    // line alone would not show.
    EXPECT_EQ(BrowsedRecords(run.output), expected) << run.output;
    EXPECT_TRUE(Has(run.output, row.summary + "\n")) << run.output;
    // The slot is back where it stood.
    EXPECT_TRUE(Has(run.output, "  OK     record 5\n")) << run.output;
  }
}

TEST(QhostTable, BrowseRefusesARangeItCannotShow) {
  struct Case {
    const char* name;
    std::string arguments;
    std::string message;
  } cases[] = {
      {"from beyond the end", " 13", "  error: the table holds records 1 to 12"},
      {"from 0", " 0", "  error: '0' is not a record number (from 1)"},
      {"a word for a record", " two", "  error: 'two' is not a record number (from 1)"},
      {"a count of 0", " 1 0", "  error: '0' is not a count of records (1 or more)"},
      {"a negative count", " 1 -2", "  error: '-2' is not a count of records (1 or more)"},
      {"too many words", " 1 2 3", "  error: browse takes SLOT [FROM [COUNT]]"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeNumberedTable(dir, 12);
    CommandRun run = RunTableScript(dir, "reserve\nname 0 shop.dbf\nopen 0\n! browse 0" + row.arguments + "\n");
    // The `!` does not excuse these lines: it expects a command to fail, while a range that is
    // refused counts as a mistake in the script, so the run ends with 1.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Has(run.output, row.message + "\n")) << run.output;
    // Not a single row may be printed, so the range has to be checked before the first record is
    // shown.
    EXPECT_TRUE(BrowsedRecords(run.output).empty()) << run.output;
  }
}

TEST(QhostTable, ExportWritesACsvFileThatPythonReadsBack) {
  TempDir dir;
  // NAME is wider here than in kFields, leaving room for names with commas and quotes, which a CSV
  // file must quote or double.
  const std::vector<Field> fields = {{"NAME", 'C', 12}, {"PRICE", 'N', 6, 2}, {"DAY", 'D', 8},
                                     {"OK", 'L', 1},    {"NOTE", 'M', 10}};
  std::vector<std::string> blocks;
  WriteBytes(dir.File("shop.dbt"), MemoBytes({"two\r\nlines, \"quoted\"", "tea, no milk, caf\xE9"}, &blocks));
  WriteBytes(dir.File("shop.dbf"),
             TableBytes(fields, {{{"Ann, Jr.    ", "  1.50", "19990101", "T", blocks[0]}},
                                 {{"Bob \"B\"     ", "  2.25", "20000229", "?", "          "}, true},
                                 {{"Zo\xEB        ", "-10.00", "20240229", "F", blocks[1]}}}));
  // The export starts while the slot is on record 2, yet it has to write all three records and
  // leave the slot on 2 again. The file name is quoted because it contains a space.
  CommandRun run = RunTableScript(dir, "reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\nexport 0 \"out file.csv\"\nposition 0\n",
                            "--fail-fast");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "  OK     3 records (1 marked deleted) written to out file.csv\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "  OK     record 2\n")) << run.output;
  // Python's csv module as the reader: one list of cells per row, as JSON.
  std::string command = "/usr/bin/python3 -c 'import csv, json, sys\n"
                        "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
                        "    print(json.dumps(list(csv.reader(f, strict=True)), ensure_ascii=True))' '" +
                        dir.File("out file.csv") + "'";
  testsupport::CommandRun reader = testsupport::RunShell(command);
  ASSERT_TRUE(reader.started);
  ASSERT_EQ(reader.exitCode, 0);
  // Padding is gone from the names and numbers, while the unknown logical value `?` and the
  // missing memo become empty cells. The added DELETED column keeps the mark that would otherwise
  // be lost, here true for Bob.
  EXPECT_EQ(reader.output,
            "[[\"NAME\", \"PRICE\", \"DAY\", \"OK\", \"NOTE\", \"DELETED\"], "
            "[\"Ann, Jr.\", \"1.50\", \"1999-01-01\", \"true\", \"two\\r\\nlines, \\\"quoted\\\"\", \"false\"], "
            "[\"Bob \\\"B\\\"\", \"2.25\", \"2000-02-29\", \"\", \"\", \"true\"], "
            "[\"Zo\\u00eb\", \"-10.00\", \"2024-02-29\", \"false\", \"tea, no milk, caf\\u00e9\", \"false\"]]\n");
  // Every line ends CR LF, as RFC 4180 has it, and no partial file is left.
  std::string bytes = ReadBytes(dir.File("out file.csv"));
  // The header has 30 characters, its CR LF makes 32, and the opening quote with "Ann, " makes 38.
  // The comparison from byte 0 also rules out a byte order mark.
  EXPECT_EQ(bytes.substr(0, 38), "NAME,PRICE,DAY,OK,NOTE,DELETED\r\n\"Ann, ");
  size_t files = 0;
  // Each entry whose extension is not .dbf adds 1, so the table itself is left out and a leftover
  // under another extension would raise the total.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.path().extension() != ".dbf";
  EXPECT_EQ(files, 3u);  // shop.dbt, script.qhs and out file.csv: no partial file
}

TEST(QhostTable, ExportToAPlaceThatCannotBeWrittenFailsAndLeavesNothing) {
  TempDir dir;
  MakeTable(dir);
  // Unlike a refused browse range, an export that cannot write its file is a failure that `!`
  // covers, so the exit code is 0. The plain `count 0` after it must succeed, which shows that the
  // slot is still usable.
  CommandRun run = RunTableScript(dir, "reserve\nname 0 shop.dbf\nopen 0\n! export 0 nowhere/out.csv\ncount 0\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "  FAILED cannot write 'nowhere/out.csv': the folder 'nowhere' does not exist; nothing written\n")) << run.output;
}

}  // namespace
}  // namespace servertest
