// browse, find and where as columns, CSV rows or JSON objects that
// Python's readers take, with whole memos on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/server/qhost_script.h"

namespace servertest {
namespace {

// The order of these fields is the column order of the CSV rows expected below. The 10 characters
// of NOTE hold only a block number; the memo's text lies in shop.dbt.
const std::vector<Field> kFields = {{"NAME", 'C', 8}, {"QTY", 'N', 6, 2}, {"DAY", 'D', 8}, {"OK", 'L', 1},
                                    {"NOTE", 'M', 10}};

// The records hold the values the tests must tell apart: a memo with a line break, a logical that
// is neither true nor false ("?"), a blank memo field, and a deletion mark (the `true` after Bob's
// values).
void MakeTable(const TempDir& dir) {
  std::vector<std::string> blocks;
  // The memo file is built first because MemoBytes fills `blocks`, and the NOTE fields of Ann and
  // Cyril are made from those entries.
  WriteBytes(dir.File("shop.dbt"), MemoBytes({"two\r\nlines", "tea"}, &blocks));
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann", "  1.50", "19990101", "T", blocks[0]}},
                                                        {{"Bob", "  2.25", "20000229", "?", "          "}, true},
                                                        {{"Cyril", " 10.00", "20240229", "F", blocks[1]}}}));
}

// The lines of `output` after the echo of `command`, up to the next echo or
// the end of the input.
std::string After(const std::string& output, const std::string& command) {
  // The "> " in front and the newline behind keep similar commands apart: "browse 1 1" does not
  // match the echo of "browse --memo 1 1". The 3 added below skips "> " and that newline, so the
  // result starts at the first line of output.
  size_t at = output.find("> " + command + "\n");
  if (at == std::string::npos) return "";
  at += command.size() + 3;
  // npos is the largest size_t, so std::min gives the nearer end, or the only one found. The match
  // begins at the newline that closes the last output line, and the + 1 keeps that newline in the
  // result.
  size_t end = std::min(output.find("\n> ", at), output.find("\n(end of input", at));
  return output.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// Two cases would fail if numbers were compared as text: "10.00" sorts before "2", so QTY > 2
// would lose record 3, and "2.25" sorts after "10", so QTY < 10 would lose record 2.
TEST(QhostBrowse, FindAndWhereTakeOnlyTheMatchingRecords) {
  struct Case {
    const char* name;
    std::string command;
    std::vector<int> records;
  } cases[] = {
      {"find any case", "find name O", {2}},
      {"find in a memo", "find NOTE LINES", {1}},
      {"where a number is greater", "where QTY > 2", {2, 3}},
      {"where numbers compare as numbers", "where QTY < 10", {1, 2}},
      {"where a text is equal", "where NAME = Cyril", {3}},
      {"where not equal", "where NAME <> Cyril", {1, 2}},
      {"where a date is before", "where DAY < 2000-01-01", {1}},
      {"where a logical", "where OK = yes", {1}},
      {"where a logical in capitals", "where OK = F", {3}},
      {"where contains", "where name contains nn", {1}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    CommandRun run = RunTableScript(dir, "open shop.dbf\n" + row.command + " --csv\n", "--fail-fast");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string rows = After(run.output, row.command + " --csv");
    // Rows end in a bare newline, while the break inside Ann's memo stays \r\n within its quotes.
    // Bob's "?" and his blank memo both become empty cells, and his deletion mark does not keep
    // him from matching.
    std::string expected = "NAME,QTY,DAY,OK,NOTE,DELETED\n";
    const char* lines[] = {"Ann,1.50,1999-01-01,true,\"two\r\nlines\",false\n", "Bob,2.25,2000-02-29,,,true\n",
                           "Cyril,10.00,2024-02-29,false,tea,false\n"};
    for (int record : row.records) expected += lines[record - 1];
    EXPECT_EQ(rows, expected) << run.output;
  }
}

// A value of the right shape can still be refused: 2001-02-29 is written as a date should be, but
// 2001 is not a leap year.
TEST(QhostBrowse, WhereRefusesWhatItCannotCompare) {
  struct Case {
    const char* name;
    std::string command;
    std::string message;
  } cases[] = {
      {"an unknown field", "where COLOUR = red", "  error: no field 'COLOUR'"},
      {"an unknown operator", "where QTY >= 2", "  error: '>=' is not one of =, <>, <, >, contains"},
      {"a word for a number", "where QTY > two", "  error: 'two' is not a number"},
      {"a bad date", "where DAY < 2001-02-29", "  error: '2001-02-29' is not a date yyyy-mm-dd"},
      {"too few words", "where QTY >", "  error: where takes SLOT FIELD OP VALUE"},
      {"a word for a logical", "where OK = maybe", "  error: 'maybe' is not a logical (true, false, none)"},
      {"find with too few words", "find NAME", "  error: find takes SLOT FIELD TEXT"},
      {"find with too many words", "find NAME xx yy", "  error: find takes SLOT FIELD TEXT"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    MakeTable(dir);
    CommandRun run = RunTableScript(dir, "open shop.dbf\n! " + row.command + "\n");
    EXPECT_TRUE(Has(run.output, row.message + "\n")) << run.output;
    // Ann is in the first record, so her name here would mean that rows were printed in spite of
    // the error.
    EXPECT_FALSE(Has(run.output, "Ann")) << run.output;
  }
}

TEST(QhostBrowse, JsonObjectsThatPythonReads) {
  TempDir dir;
  MakeTable(dir);
  WriteBytes(dir.File("script.qhs"), "open shop.dbf\nbrowse --json\n");
  // Only the lines that are objects, each read by Python's json module.
  CommandRun run = testsupport::RunShell(
      "cd " + ShellQuoted(dir.path()) + " && XDG_RUNTIME_DIR=" + ShellQuoted(dir.path()) +
      " PLATFORM_BACKEND=headless " + ShellQuoted(std::string(PROJECT_BIN_DIR) + "/qhost") +
      " table --no-echo script.qhs | grep '^{' | /usr/bin/python3 -c 'import json, sys\n"
      "for line in sys.stdin:\n    print(sorted(json.loads(line).items()))'");
  // A pipeline ends with the status of its last command, so this checks that Python could parse
  // the objects, not how qhost itself ended.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Sorting the items makes the result independent of the key order. The "?" logical is None while
  // the blank memo is an empty string, a difference the CSV form does not show.
  EXPECT_EQ(run.output,
            "[('DAY', '1999-01-01'), ('DELETED', False), ('NAME', 'Ann'), ('NOTE', 'two\\r\\nlines'), ('OK', True), "
            "('QTY', 1.5)]\n"
            "[('DAY', '2000-02-29'), ('DELETED', True), ('NAME', 'Bob'), ('NOTE', ''), ('OK', None), ('QTY', 2.25)]\n"
            "[('DAY', '2024-02-29'), ('DELETED', False), ('NAME', 'Cyril'), ('NOTE', 'tea'), ('OK', False), "
            "('QTY', 10.0)]\n");
}

// JSON keeps the two decimals of QTY (1.50) as a bare number. With fields named, the CSV has no
// DELETED column, so Bob's row ends in the two empty cells of OK and NOTE.
TEST(QhostBrowse, ReadGivesTheCurrentRecordAsJsonOrCsv) {
  TempDir dir;
  MakeTable(dir);
  CommandRun run = RunTableScript(dir, "open shop.dbf\nread --json NAME QTY OK\ngoto 2\nread --csv NAME DAY OK NOTE\n",
                                  "--fail-fast");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(After(run.output, "read --json NAME QTY OK"), "{\"NAME\": \"Ann\", \"QTY\": 1.50, \"OK\": true}\n");
  EXPECT_EQ(After(run.output, "read --csv NAME DAY OK NOTE"), "NAME,DAY,OK,NOTE\nBob,2000-02-29,,\n");
}

// In columns a record must stay on one line: the memo is cut after its first line ("two ...")
// unless --memo is given, which joins the lines with " | ".
TEST(QhostBrowse, MemosWholeOnRequest) {
  TempDir dir;
  MakeTable(dir);
  CommandRun run = RunTableScript(dir, "open shop.dbf\nbrowse 1 1\nbrowse --memo 1 1\n", "--fail-fast");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(After(run.output, "browse 1 1"), "  true  two ...\n")) << run.output;
  EXPECT_TRUE(Has(After(run.output, "browse --memo 1 1"), "  true  two | lines\n")) << run.output;
}

}  // namespace
}  // namespace servertest
