// tablink against the DBF readers and writers that users open tables with,
// in both directions: tables written by Debian's python3-dbf and Perl XBase
// read in tablink value for value; tables changed through tablink (store,
// append, insert, delete, pack, and append to a table opened empty) read in
// python3-dbfread and python3-dbf at their default settings and in Perl
// XBase with exactly the expected values, and in tablink again with exactly
// what it wrote. Memos are stored as written, lines of any length whole, so
// that every reader gets them back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"
#include "tests/support/command_run.h"

namespace servertest {
namespace {

using namespace host::tablink;

const std::string kPeers = std::string(PROJECT_SOURCE_ROOT) + "/tests/interop/peers.py";
const std::string kXBasePeer = std::string(PROJECT_SOURCE_ROOT) + "/tests/interop/xbase_peer.pl";

// NAME C(12), QTY N(5,0), PRICE N(8,2), BORN D, OK L, NOTE M, as the peers
// create them.
const char kTypes[] = {'C', 'N', 'N', 'D', 'L', 'M'};
const int kDecimals[] = {0, 0, 2, 0, 0, 0};
constexpr size_t kFieldCount = 6;

// One record as the peers print it: values are None (blank), True, False,
// n:NUMBER with the field's decimals, d:yyyy-mm-dd, or s: and the code page
// 1252 bytes in hex.
struct Row {
  bool deleted = false;
  std::vector<std::string> values;
};

std::string S(const std::string& ansi) { return Hex(ansi); }

std::string Unhex(const std::string& token) {
  std::string bytes;
  for (size_t i = 2; i + 1 < token.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// How one reader shows a value that tablink stored.
struct ReaderView {
  bool tablink = false;  // tablink reads a blank number as 0, a blank date as 1 January 1900
};

std::string Line(const Row& row, const ReaderView& view) {
  std::string line = row.deleted ? "1" : "0";
  for (size_t i = 0; i < row.values.size(); ++i) {
    std::string value = row.values[i];
    if (view.tablink && value == "None" && kTypes[i] == 'N') value = kDecimals[i] == 0 ? "n:0" : "n:0.00";
    if (view.tablink && value == "None" && kTypes[i] == 'D') value = "d:1900-01-01";
    line += " " + value;
  }
  return line;
}

std::vector<std::string> Lines(const std::vector<Row>& rows, const ReaderView& view) {
  std::vector<std::string> lines;
  for (const Row& row : rows) lines.push_back(Line(row, view));
  return lines;
}

const ReaderView kViewAsStored{false};
const ReaderView kViewTablink{true};

// Runs a peer command with `input` on its standard input; its lines, and
// whether it succeeded (its output in `error` when not).
bool RunPeer(const std::string& command, const std::string& input, std::vector<std::string>* lines,
             std::string* error, const TempDir& dir) {
  const std::string inputPath = dir.File("peer-input.txt");
  WriteBytes(inputPath, input);
  testsupport::CommandRun run = testsupport::RunShell(command + " < '" + inputPath + "' 2>&1");
  if (!run.started) return false;
  *error = run.output;
  if (run.exitCode != 0) return false;
  std::istringstream stream(run.output);
  std::string line;
  while (std::getline(stream, line)) lines->push_back(line);
  return true;
}

enum class Reader { kDbfread, kDbf, kXBase };

std::string ReaderCommand(Reader reader, const std::string& path) {
  switch (reader) {
    case Reader::kDbfread: return "/usr/bin/python3 '" + kPeers + "' dbfread '" + path + "'";
    case Reader::kDbf: return "/usr/bin/python3 '" + kPeers + "' dbf '" + path + "'";
    case Reader::kXBase: return "/usr/bin/perl '" + kXBasePeer + "' read '" + path + "'";
  }
  return "";
}

class Interop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tablink_.ok()); }

  // Writes the table with python3-dbf (or Perl XBase).
  void WriteWithPeer(const std::string& path, const std::vector<Row>& rows, bool xbase = false) {
    std::string input;
    for (const Row& row : rows) input += Line(row, kViewAsStored) + "\n";
    std::string command = xbase ? "/usr/bin/perl '" + kXBasePeer + "' write '" + path + "'"
                                : "/usr/bin/python3 '" + kPeers + "' write '" + path + "'";
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(RunPeer(command, input, &lines, &error, dir_)) << error;
  }

  std::vector<std::string> ReadWith(Reader reader, const std::string& path) {
    std::vector<std::string> lines;
    std::string error;
    EXPECT_TRUE(RunPeer(ReaderCommand(reader, path), "", &lines, &error, dir_)) << error;
    return lines;
  }

  // Every record as tablink reads it, in the peers' form.
  std::vector<std::string> ReadWithTablink(uint16_t slot) {
    std::vector<std::string> lines;
    Reply count = tablink_.Call(server::CMD_COUNT, SlotPayload(slot));
    const auto records = static_cast<uint32_t>(DoubleIn(count.data, 0));
    for (uint32_t n = 1; n <= records; ++n) {
      Reply moved = Goto(slot, n);
      EXPECT_EQ(moved.status, server::STATUS_OK) << n;
      std::string line = !moved.data.empty() && moved.data[0] == server::LOGICAL_FALSE ? "1" : "0";
      // One field at a time: a memo may fill most of a reply.
      for (uint16_t index = 0; index < kFieldCount; ++index) {
        Reply read = tablink_.Call(
            server::CMD_READ_FIELDS, Concat({SlotPayload(slot), {static_cast<uint8_t>(index), 0, 0xFF, 0xFF}}));
        EXPECT_EQ(read.status, server::STATUS_OK) << "record " << n << " field " << index;
        std::vector<FieldValue> values = DecodeFieldValues(read.data, {kTypes[index]});
        line += " " + (values.empty() ? std::string("?") : Canonical(values[0], index));
      }
      lines.push_back(line);
    }
    return lines;
  }

  static std::string Canonical(const FieldValue& value, size_t index) {
    char number[64];
    switch (value.kind) {
      case FieldValue::Kind::kText: {
        std::string text = value.text;
        if (kTypes[index] == 'C') {
          while (!text.empty() && text.back() == ' ') text.pop_back();
        }
        return text.find_first_not_of(' ') == std::string::npos ? "None" : S(text);
      }
      case FieldValue::Kind::kNumber:
        std::snprintf(number, sizeof number, "n:%.*f", kDecimals[index], value.number);
        return number;
      case FieldValue::Kind::kDate: {
        std::string date = FormatDateValue(value.date);
        return "d:" + date.substr(0, 10);
      }
      case FieldValue::Kind::kLogical:
        return value.logical == server::LOGICAL_TRUE ? "True" : value.logical == server::LOGICAL_FALSE ? "False" : "None";
      default:
        return "?";
    }
  }

  Reply Goto(uint16_t slot, uint32_t record) {
    return tablink_.Call(server::CMD_GOTO, Concat({SlotPayload(slot),
                                           {static_cast<uint8_t>(record), static_cast<uint8_t>(record >> 8), 0, 0}}));
  }
  Reply Send(uint16_t code, uint16_t slot = 0) { return tablink_.Call(code, SlotPayload(slot)); }

  // Writes the row's values into the slot's record buffer; values left
  // empty in `row` are not written.
  void WriteFields(const std::vector<std::string>& values, uint16_t slot = 0) {
    for (uint16_t index = 0; index < values.size(); ++index) {
      const std::string& value = values[index];
      if (value.empty()) continue;
      WriteValue written = WriteNoValue();
      if (value == "True") written = WriteLogical(server::LOGICAL_TRUE);
      else if (value == "False") written = WriteLogical(server::LOGICAL_FALSE);
      else if (value == "None" && kTypes[index] == 'L') written = WriteLogical(server::LOGICAL_NONE);
      else if (value.rfind("s:", 0) == 0) written = WriteText(Unhex(value));
      else if (value.rfind("n:", 0) == 0) written = WriteNumber(std::stod(value.substr(2)));
      else if (value.rfind("d:", 0) == 0) {
        DateValue date;
        ASSERT_TRUE(ParseIsoDate(value.substr(2), &date)) << value;
        written = WriteDate(date);
      }
      ASSERT_EQ(tablink_.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(slot, index, written)).status, server::STATUS_OK)
          << "field " << index << " value " << value;
    }
  }

  // `base` with the non-empty values of `changes` put over it.
  static Row Changed(const Row& base, const std::vector<std::string>& changes) {
    Row row = base;
    row.deleted = false;
    for (size_t i = 0; i < changes.size(); ++i) {
      if (!changes[i].empty()) row.values[i] = changes[i];
    }
    return row;
  }

  // Every reader, and tablink opened afresh, sees `expected`.
  void ExpectEveryReaderSees(const std::string& path, const std::vector<Row>& expected,
                             const std::vector<Reader>& readers) {
    for (Reader reader : readers) {
      SCOPED_TRACE(ReaderCommand(reader, path));
      EXPECT_EQ(ReadWith(reader, path), Lines(expected, kViewAsStored));
    }
    SCOPED_TRACE("tablink");
    ASSERT_EQ(tablink_.Open(path), 0);
    EXPECT_EQ(ReadWithTablink(0), Lines(expected, kViewTablink));
    ASSERT_EQ(Send(server::CMD_CLOSE).status, server::STATUS_OK);
  }

  // Store, append, insert, delete and pack through tablink on a table that
  // holds `rows` (at least three); returns the rows the table then holds.
  std::vector<Row> ChangeThroughTablink(const std::string& path, std::vector<Row> rows) {
    EXPECT_EQ(tablink_.Open(path), 0);
    // Store: every field of record 1.
    const std::vector<std::string> stored = {
        S("\xC9lise M\xFCller"), "n:-120", "n:-0.75", "d:2024-02-29", "False",
        S("R\xE9sum\xE9 \x80 5\r\nna\xEFve fa\xE7" "ade\r\n\r\n\xBFQu\xE9?")};
    EXPECT_EQ(Goto(0, 1).status, server::STATUS_OK);
    WriteFields(stored);
    EXPECT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
    rows[0] = Changed(rows[0], stored);
    // Append: the buffer (record 2 as loaded) with three fields changed.
    const std::vector<std::string> appended = {S("Ng\xF4 B\xE3o"), "", "n:12345.67", "", "True",
                                               S("Stra\xDF" "e\r\nK\xF6ln")};
    EXPECT_EQ(Goto(0, 2).status, server::STATUS_OK);
    WriteFields(appended);
    Reply added = Send(server::CMD_APPEND);
    EXPECT_EQ(added.status, server::STATUS_OK);
    EXPECT_EQ(DoubleIn(added.data, 0), static_cast<double>(rows.size() + 1));
    rows.push_back(Changed(rows[1], appended));
    // Insert before record 2: record 2 as loaded with a new name and date.
    const std::vector<std::string> inserted = {S("\xC5sa \xD8" "deg\xE5rd"), "", "", "d:0001-01-01", "", ""};
    EXPECT_EQ(Goto(0, 2).status, server::STATUS_OK);
    WriteFields(inserted);
    EXPECT_EQ(Send(server::CMD_INSERT).status, server::STATUS_OK);
    rows.insert(rows.begin() + 1, Changed(rows[1], inserted));
    // Delete record 4 and pack: every record marked deleted goes.
    EXPECT_EQ(Goto(0, 4).status, server::STATUS_OK);
    EXPECT_EQ(Send(server::CMD_DELETE).status, server::STATUS_OK);
    rows[3].deleted = true;
    EXPECT_EQ(Send(server::CMD_PACK).status, server::STATUS_OK);
    std::vector<Row> kept;
    for (const Row& row : rows) {
      if (!row.deleted) kept.push_back(row);
    }
    // A date cleared by a write without a value is blank again.
    EXPECT_EQ(Goto(0, 1).status, server::STATUS_OK);
    WriteFields({"", "", "", "None"});
    EXPECT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
    kept[0].values[3] = "None";
    EXPECT_EQ(Send(server::CMD_CLOSE).status, server::STATUS_OK);
    return kept;
  }

  TempDir dir_;
  Tablink tablink_;
};

const std::vector<Row> kPeerRows = {
    {false, {S("Caf\xE9 cr\xE8me"), "n:42", "n:-3.25", "d:1999-12-31", "True", S("Gr\xFC\xDF" "e\r\n5 \x80")}},
    {true, {S("Bob"), "n:7", "n:0.50", "None", "False", "None"}},
    {false, {S("Z\xFCrich"), "n:-7", "n:99999.99", "d:2000-02-29", "None", S("l\x92\xE9t\xE9\r\n\r\nfin")}},
    {false, {S("Dan"), "None", "None", "None", "False", "None"}},
};

TEST_F(Interop, TablesWrittenByThePeersReadInTablinkValueForValue) {
  for (bool xbase : {false, true}) {
    SCOPED_TRACE(xbase ? "Perl XBase" : "python3-dbf");
    const std::string path = dir_.File(xbase ? "xbase.dbf" : "pydbf.dbf");
    WriteWithPeer(path, kPeerRows, xbase);
    ASSERT_EQ(tablink_.Open(path), 0);
    EXPECT_EQ(ReadWithTablink(0), Lines(kPeerRows, kViewTablink));
    ASSERT_EQ(Send(server::CMD_CLOSE).status, server::STATUS_OK);
  }
}

TEST_F(Interop, ChangesThroughTablinkReadInEveryPeer) {
  const std::string path = dir_.File("shop.dbf");
  WriteWithPeer(path, kPeerRows);
  std::vector<Row> expected = ChangeThroughTablink(path, kPeerRows);
  ASSERT_EQ(expected.size(), 4u);
  ExpectEveryReaderSees(path, expected, {Reader::kDbfread, Reader::kDbf, Reader::kXBase});
}

// Perl XBase writes no code page into its tables, so the Python readers
// take them for ASCII: XBase and tablink read its table after the changes.
TEST_F(Interop, ChangesToATableWrittenByXBaseReadInXBase) {
  const std::string path = dir_.File("perl.dbf");
  WriteWithPeer(path, kPeerRows, true);
  std::vector<Row> expected = ChangeThroughTablink(path, kPeerRows);
  ExpectEveryReaderSees(path, expected, {Reader::kXBase});
}

// A record appended to a table opened empty holds blanks in every field not
// written, which every reader takes for no value.
TEST_F(Interop, AppendToATableOpenedEmptyLeavesUnwrittenFieldsBlank) {
  const std::string path = dir_.File("empty.dbf");
  WriteWithPeer(path, {});
  ASSERT_EQ(tablink_.Open(path), 0);
  EXPECT_EQ(Send(server::CMD_STORE).status, server::STATUS_FAILED) << "no current record to store";
  Reply first = Send(server::CMD_APPEND);
  EXPECT_EQ(first.status, server::STATUS_OK);
  EXPECT_EQ(DoubleIn(first.data, 0), 1.0);
  WriteFields({S("Fran\xE7ois"), "", "n:-1.5"});
  EXPECT_EQ(Send(server::CMD_APPEND).status, server::STATUS_OK);
  WriteFields({"", "n:3", "", "d:2001-09-09", "True", S("\xE9t\xE9 \xE0 Orl\xE9" "ans")});
  EXPECT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
  ASSERT_EQ(Send(server::CMD_CLOSE).status, server::STATUS_OK);
  const std::vector<Row> expected = {
      {false, {"None", "None", "None", "None", "None", "None"}},
      {false, {S("Fran\xE7ois"), "n:3", "n:-1.50", "d:2001-09-09", "True", S("\xE9t\xE9 \xE0 Orl\xE9" "ans")}},
  };
  ExpectEveryReaderSees(path, expected, {Reader::kDbfread, Reader::kDbf, Reader::kXBase});
}

// Memos of lines up to the longest a write request carries (4983
// characters; a read delivers up to 4999), hard breaks and accented
// letters, written by tablink, read back byte for byte by every reader at
// its default settings and by tablink.
TEST_F(Interop, MemosReadBackAsWrittenInEveryReader) {
  auto line = [](size_t length, char first) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(first + static_cast<char>(i % 26));
    return text;
  };
  const std::string accented = "\xC0 la fran\xE7" "aise, un caf\xE9 cr\xE8me co\xFBte 5 \x80 et une cr\xEApe br\xFBl\xE9" "e \xE0 "
                               "l'\xE9t\xE9 \x96 tr\xE8s cher";
  const struct {
    const char* name;
    std::string memo;
  } cases[] = {
      {"one line of 65", line(65, 'a')},
      {"one line of 66", line(66, 'a')},
      {"one line of 67", line(67, 'a')},
      {"one line of 100", line(100, 'A')},
      {"one line of 4983, the longest a request carries", line(4983, 'a')},
      {"lines of 65, 66, 67 and 100, hard breaks", line(65, 'a') + "\r\n" + line(66, 'b') + "\r\n" + line(67, 'c') +
                                                        "\r\n\r\n" + line(100, 'd') + "\r\n"},
      {"exactly 66, then a hard break", std::string(66, 'y') + "\r\nz"},
      {"accented lines of 140 and hard breaks", accented + accented + "\r\n" + accented},
      {"4983 accented letters and a hard break", std::string(2000, '\xE9') + "\r\n" + std::string(2981, '\xFC')},
  };
  const std::string path = dir_.File("long.dbf");
  WriteWithPeer(path, kPeerRows);
  ASSERT_EQ(tablink_.Open(path), 0);
  std::vector<Row> expected = kPeerRows;
  uint32_t record = 1;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (record > expected.size()) {
      ASSERT_EQ(Goto(0, 1).status, server::STATUS_OK);
      ASSERT_EQ(Send(server::CMD_APPEND).status, server::STATUS_OK);
      expected.push_back(Changed(expected[0], {}));
    } else {
      ASSERT_EQ(Goto(0, record).status, server::STATUS_OK);
    }
    WriteFields({"", "", "", "", "", S(row.memo)});
    ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
    expected[record - 1].values[5] = S(row.memo);
    expected[record - 1].deleted = false;  // a store clears the deletion mark
    ++record;
  }
  ASSERT_EQ(Send(server::CMD_CLOSE).status, server::STATUS_OK);
  ExpectEveryReaderSees(path, expected, {Reader::kDbfread, Reader::kDbf, Reader::kXBase});
}

}  // namespace
}  // namespace servertest
