// The engine against independent peers: tables written by Debian's
// python3-dbf open and read field for field; tables the engine changed read
// back in python3-dbfread with exactly the expected records, deletion
// flags, memo texts, count and date, damaged peer files included.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <sstream>

#include "tablefile/field_text.h"
#include "tablefile/table_engine.h"
#include "tests/support/command_run.h"
#include "tests/tablefile/peer_run.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

using tabletest::PeerView;
using tabletest::ReadWithPeer;
using tabletest::RunPeer;
using tabletest::TodayHeader;

// The peer table's fields: NAME C 10, AGE N 3, PRICE N 8.2, BORN D, OK L, NOTE M.
constexpr size_t kDataLength = 10 + 3 + 8 + 8 + 1 + 10;

// Record data laid out by the engine's own field text routines.
std::string MakeRecord(const char* name, const char* age, const char* price, const char* born, char ok,
                       const char* memoField = "          ") {
  // The columns follow one another without separators, so the offsets below are running sums of
  // the widths in kDataLength: NAME at 0, AGE at 10, PRICE at 13, BORN at 21, OK at 29 and NOTE at
  // 30, ending at 40. The deletion flag is not part of this data.
  std::string data(kDataLength, ' ');
  char* at = data.data();
  FieldFill(at, 'l', 10, name);
  EXPECT_EQ(FieldFromNumber(age, 3, 0, at + 10), 0);
  EXPECT_EQ(FieldFromNumber(price, 8, 2, at + 13), 0);
  FieldFill(at + 21, 'l', 8, born);
  at[29] = ok;
  // Copies exactly ten bytes and no terminator, so memoField must point to at least ten
  // characters. The default of ten blanks names no memo.
  std::memcpy(at + 30, memoField, 10);
  return data;
}

// The pointer borrows the string's own buffer. A temporary such as MakeRecord's result lives until
// the end of the full expression, which covers the engine call it is passed to but nothing after
// it.
const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Gives each test its own directory with a freshly written people table and memo file, so a test
// may change or overwrite them without affecting the next.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunPeer("write " + dir_.path() + " people");
    table_ = dir_.File("people.dbf");
    memo_ = dir_.File("people.dbt");
    // A fatal failure in SetUp keeps the test body from running, so a peer that wrote no table
    // shows up here and not as a string of engine errors.
    ASSERT_TRUE(std::filesystem::exists(table_));
  }
  tabletest::TempDir dir_;
  std::string table_;
  std::string memo_;
};

TEST_F(PeerTest, PeerWrittenTableReadsFieldForField) {
  TableEngine engine;
  TableId table;
  MemoId memo;
  ASSERT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
  ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
  uint16_t dataLength;
  uint8_t month, day, year, fieldCount;
  FieldInfo fields[128];
  ASSERT_EQ(engine.TableDescribe(table, &dataLength, &month, &day, &year, &fieldCount, fields), RESULT_OK);
  EXPECT_EQ(dataLength, kDataLength);
  // Fatal because the loop below indexes arrays of six entries.
  ASSERT_EQ(fieldCount, 6);
  const char* names[] = {"NAME", "AGE", "PRICE", "BORN", "OK", "NOTE"};
  const char types[] = {'C', 'N', 'N', 'D', 'L', 'M'};
  const uint8_t lengths[] = {10, 3, 8, 8, 1, 10};
  const uint8_t decimals[] = {0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(fields[i].name, names[i]);
    EXPECT_EQ(fields[i].type, types[i]);
    EXPECT_EQ(fields[i].length, lengths[i]);
    EXPECT_EQ(fields[i].decimals, decimals[i]);
  }
  struct Row {
    const char* name;
    // The first 30 bytes of the record as stored: text left-aligned, numbers right-aligned. Ann's
    // splits into "Ann" and seven blanks, " 31", "   12.50", "19900102" and "T". Dan's price fills
    // all eight columns, so it follows the 0 of his age directly.
    std::string fieldText;  // NAME .. OK
    uint8_t deleted;
    const char* memo;
  } rows[] = {
      {"Ann", "Ann        31   12.5019900102T", 0, "hello\r\nworld"},
      {"Bob", "Bob         5   -3.25        F", 1, ""},
      {"Cleo", "Cleo      117    0.0020000229?", 0,
       "a memo that is longer than one line of sixty-six characters, so it wraps"},
      {"Dan", "Dan         099999.9919690720T", 0, ""},
  };
  uint32_t count = 0;
  ASSERT_EQ(engine.TableCount(table, &count), RESULT_OK);
  // Bob is counted although he is marked deleted; a deletion mark leaves the record in the table.
  ASSERT_EQ(count, 4u);
  // Record numbers start at 1, the rows at 0.
  for (uint32_t n = 1; n <= 4; ++n) {
    const Row& row = rows[n - 1];
    SCOPED_TRACE(row.name);
    uint8_t data[kDataLength];
    uint8_t deleted;
    ASSERT_EQ(engine.TableReadRecord(table, n, data, &deleted), RESULT_OK);
    std::string text(reinterpret_cast<char*>(data), kDataLength);
    // The peer writes an unknown logical as "?" or a blank; both mean "neither".
    std::string fieldText = text.substr(0, 30);
    if (fieldText[29] == ' ') fieldText[29] = '?';
    EXPECT_EQ(fieldText, row.fieldText);
    EXPECT_EQ(deleted, row.deleted);
    std::string memoField = text.substr(30, 10);
    // An all-blank field names no memo, so there is nothing to read and the row must expect an
    // empty text. Bob and Dan pass either way, whether the peer left the field blank or pointed it
    // at an empty memo.
    if (memoField.find_first_not_of(' ') != std::string::npos) {
      char memoText[MemoTextLimit];
      ASSERT_EQ(engine.MemoRead(memo, memoField.c_str(), memoText), RESULT_OK);
      EXPECT_STREQ(memoText, row.memo);
    } else {
      EXPECT_STREQ("", row.memo);
    }
    char trimmed[11];
    // Trims the AGE column alone. atoi skips leading blanks, so the trimmed text and the raw " 31"
    // must both give 31.
    ASSERT_EQ(FieldTrim(text.data() + 10, 3, trimmed), 0);
    EXPECT_EQ(std::atoi(trimmed), std::atoi(text.substr(10, 3).c_str()));
  }
  EXPECT_EQ(engine.TableClose(table), RESULT_OK);
  EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
}

TEST_F(PeerTest, ChangedTableReadsBackInThePeer) {
  std::string before = tabletest::ReadBytes(table_);
  TableEngine engine;
  TableId table;
  MemoId memo;
  ASSERT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
  ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
  // One byte longer than the field and zeroed, so the text stays terminated. The memo is written
  // first because the record needs the field text that MemoWrite hands back.
  char memoField[MEMO_FIELD_WIDTH + 1] = {};
  std::string longLine(80, 'z');
  ASSERT_EQ(engine.MemoWrite(memo, ("new memo\r\nline two " + longLine).c_str(), memoField), RESULT_OK);
  // 1 Ann, 2 Bob*, 3 Cleo, 4 Dan
  ASSERT_EQ(engine.TableAddRecord(table, 5, Bytes(MakeRecord("Eve", "44", "1.5", "20240131", 'F', memoField))), RESULT_OK);
  ASSERT_EQ(engine.TableFlush(table), RESULT_OK);
  // Number 2 is taken, so Fay goes in before Bob and the later records move up by one. Eve's
  // number 5 was one past the last record, so she was appended.
  ASSERT_EQ(engine.TableAddRecord(table, 2, Bytes(MakeRecord("Fay", "22", "7", "", ' '))), RESULT_OK);
  ASSERT_EQ(engine.TableFlush(table), RESULT_OK);
  // 1 Ann, 2 Fay, 3 Bob*, 4 Cleo, 5 Dan, 6 Eve
  ASSERT_EQ(engine.TableRemoveRecord(table, 4), RESULT_OK);
  // The removal took Cleo out entirely and closed the gap: 1 Ann, 2 Fay, 3 Bob, 4 Dan, 5 Eve.
  // Marking and recalling change only the deletion flag and renumber nothing.
  ASSERT_EQ(engine.TableMarkDeleted(table, 1), RESULT_OK);
  ASSERT_EQ(engine.TableRecall(table, 3), RESULT_OK);
  uint8_t data[kDataLength];
  uint8_t deleted;
  ASSERT_EQ(engine.TableReadRecord(table, 4, data, &deleted), RESULT_OK);
  std::string dan(reinterpret_cast<char*>(data), kDataLength);
  // Confirms that Dan has moved down to number 4 before that record is overwritten.
  ASSERT_EQ(dan.substr(0, 3), "Dan");
  ASSERT_EQ(FieldFromNumber("-1", 3, 0, dan.data() + 10), 0);
  ASSERT_EQ(engine.TableWriteRecord(table, 4, Bytes(dan)), RESULT_OK);
  ASSERT_EQ(engine.TableFlush(table), RESULT_OK);
  ASSERT_EQ(engine.TableClose(table), RESULT_OK);
  ASSERT_EQ(engine.MemoClose(memo), RESULT_OK);

  PeerView view = ReadWithPeer(table_);
  // Five counts the four live records and Ann, who is marked deleted.
  EXPECT_EQ(view.header, TodayHeader(5));
  // Live records in table order, fields separated by tabs. Fay's blank date, logical and memo
  // fields come back as None.
  std::vector<std::string> records = {
      R"("Fay"	"22"	"7.0"	"None"	"None"	"None")",
      R"("Bob"	"5"	"-3.25"	"None"	"False"	"")",
      R"("Dan"	"-1"	"99999.99"	"1969-07-20"	"True"	"")",
      // The memo's long line is stored whole.
      "\"Eve\"\t\"44\"\t\"1.5\"\t\"2024-01-31\"\t\"False\"\t\"new memo\\r\\nline two " + std::string(80, 'z') + "\"",
  };
  EXPECT_EQ(view.records, records);
  std::vector<std::string> deletedRecords = {R"("Ann"	"31"	"12.5"	"1990-01-02"	"True"	"hello\r\nworld")"};
  EXPECT_EQ(view.deleted, deletedRecords);
  EXPECT_EQ(tabletest::ReadBytes(table_).substr(8, 2), before.substr(8, 2)) << "the header length stays";
}

TEST_F(PeerTest, DamagedPeerFilesStillWorkAndReadBackInThePeer) {
  const std::string original = tabletest::ReadBytes(table_);
  const size_t header = tabletest::Get16(original, 8);
  const size_t record = tabletest::Get16(original, 10);
  // The rows below rely on this: one drops the last byte as the marker, another adds bytes behind
  // it.
  ASSERT_EQ(original.back(), '\x1A');
  auto withCount = [&](uint32_t count) {
    std::string bytes = original;
    tabletest::Put32(bytes, 4, count);
    return bytes;
  };
  std::string headerEnd = original;
  // The extra byte goes right behind the 0x0D and pushes the records back by one. The header
  // length has to grow with it, or record 1 would be read from the 0x00.
  headerEnd.insert(header, 1, '\0');  // 0x0D 0x00 ends the descriptors
  tabletest::Put16(headerEnd, 8, static_cast<uint32_t>(header + 1));

  const std::string ann = R"("Ann"	"31"	"12.5"	"1990-01-02"	"True"	"hello\r\nworld")";
  const std::string bob = R"("Bob"	"5"	"-3.25"	"None"	"False"	"")";
  const std::string cleo =
      R"("Cleo"	"117"	"0.0"	"2000-02-29"	"None"	"a memo that is longer than one line of sixty-six characters, so it wraps")";
  const std::string dan = R"("Dan"	"0"	"99999.99"	"1969-07-20"	"True"	"")";
  const std::string eve = R"("Eve"	"44"	"1.5"	"2024-01-31"	"False"	"None")";
  enum Change { kAppend, kRemoveFirst };
  // With a count of 6 over four stored records, numbers 5 and 6 cannot be read, and removing Ann
  // leaves a count of 5. With a count of 3, Dan lies outside the table; Eve is added as record 4
  // in his place, so he is missing from the expected records.
  struct Row {
    const char* name;
    std::string bytes;
    uint32_t count;        // what the engine sees at open
    Change change;
    uint32_t unreadable;   // the first record number that lies past the end, 0 for none
    std::string header;    // dbfread's header line afterwards
    std::vector<std::string> records;
  } rows[] = {
      {"no 0x1A at the end", original.substr(0, original.size() - 1), 4, kAppend, 0, TodayHeader(5),
       {ann, cleo, dan, eve}},
      {"bytes after the marker", original + "LEFTOVER BYTES\x1A\x1A junk", 4, kAppend, 0, TodayHeader(5),
       {ann, cleo, dan, eve}},
      {"0x0D 0x00 header end", headerEnd, 4, kAppend, 0, TodayHeader(5), {ann, cleo, dan, eve}},
      {"count larger than the file holds", withCount(6), 6, kRemoveFirst, 5, TodayHeader(5), {cleo, dan}},
      {"count smaller than the file holds", withCount(3), 3, kAppend, 0, TodayHeader(4), {ann, cleo, eve}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from its own table image. The memo file from SetUp stays as it was, so the
    // peer can still find the memos of Ann and Cleo.
    tabletest::WriteBytes(table_, row.bytes);
    TableEngine engine;
    TableId table;
    ASSERT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
    uint32_t count = 0;
    ASSERT_EQ(engine.TableCount(table, &count), RESULT_OK);
    EXPECT_EQ(count, row.count);
    for (uint32_t n = 1; n <= count; ++n) {
      uint8_t data[kDataLength];
      uint8_t deleted;
      EngineResult result = engine.TableReadRecord(table, n, data, &deleted);
      if (row.unreadable != 0 && n >= row.unreadable) {
        EXPECT_EQ(result, RESULT_FAILED) << "record " << n;
        EXPECT_EQ(engine.engineError(), ERR_READ_READ);
      } else {
        EXPECT_EQ(result, RESULT_OK) << "record " << n;
      }
    }
    if (row.change == kAppend) {
      ASSERT_EQ(engine.TableAddRecord(table, count + 1, Bytes(MakeRecord("Eve", "44", "1.5", "20240131", 'F'))),
                RESULT_OK);
      ASSERT_EQ(engine.TableFlush(table), RESULT_OK);
    } else {
      ASSERT_EQ(engine.TableRemoveRecord(table, 1), RESULT_OK);
    }
    ASSERT_EQ(engine.TableClose(table), RESULT_OK);
    PeerView view = ReadWithPeer(table_);
    EXPECT_EQ(view.header, row.header);
    EXPECT_EQ(view.records, row.records);
    // Bob's flag must survive every row, since neither the append nor the removal touches his
    // mark.
    EXPECT_EQ(view.deleted, std::vector<std::string>{bob});
    std::string after = tabletest::ReadBytes(table_);
    if (row.change == kAppend) {
      // The header length is read again because one row's header is a byte longer. The record
      // length here includes the deletion flag, so it is 41, not kDataLength's 40; with a count of
      // 4 the marker belongs 5 * 41 bytes behind the header.
      size_t marker = tabletest::Get16(after, 8) + (row.count + 1) * record;
      // Guards the index below. What follows the marker is not checked.
      ASSERT_GT(after.size(), marker);
      EXPECT_EQ(after[marker], '\x1A');
    }
  }
}

}  // namespace
}  // namespace tablefile
