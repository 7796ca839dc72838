// What reaches the files when a table is closed, when the host quits
// without closing, and when tablink is told to close from outside.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

// A field's position here is the number the payloads use: 0 is NAME, 1 is the memo NOTE. The
// widths 6 and 10 are repeated in kRecordLength, so change them together.
const std::vector<Field> kFields = {{"NAME", 'C', 6}, {"NOTE", 'M', 10}};
// A dBase header: 32 fixed bytes, 32 for each of the two fields and one closing byte, 97 in all.
constexpr size_t kHeaderLength = 32 + 32 * 2 + 1;
// One byte for the deletion mark, then the two fields: 17 bytes. Record n, counted from 1, starts
// at 97 + (n - 1) * 17.
constexpr size_t kRecordLength = 1 + 6 + 10;

std::vector<Row> ThreeRows() { return {{{"one", ""}}, {{"two", ""}}, {{"three", ""}}}; }

// `dir` must stay the first member: members are initialised in the order they are declared, and
// both paths are built from it.
struct Files {
  TempDir dir;
  std::string table = dir.File("t.dbf");
  std::string memo = dir.File("t.dbt");
  Files() {
    std::vector<std::string> blocks;
    WriteBytes(memo, MemoBytes({}, &blocks));
    WriteBytes(table, TableBytes(kFields, ThreeRows()));
  }
};

// Bytes 1 to 3 hold the date of the last change and bytes 4 to 7 the record count. The casts keep
// a byte above 127 from comparing as a negative number where char is signed.
void ExpectHeaderIsToday(const std::string& file, uint32_t count) {
  int year, month, day;
  Today(&year, &month, &day);
  EXPECT_EQ(static_cast<uint8_t>(file[1]), year);
  EXPECT_EQ(static_cast<uint8_t>(file[2]), month);
  EXPECT_EQ(static_cast<uint8_t>(file[3]), day);
  EXPECT_EQ(Get32(file, 4), count);
}

// Moving and reading must not count as a change: even the header's date has to stay, so whole
// files are compared rather than single fields.
TEST(ServerClose, ATableOnlyReadIsLeftByteForByteAsItWas) {
  Files files;
  const std::string before = ReadBytes(files.table);
  const std::string memoBefore = ReadBytes(files.memo);
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(files.table), 0);
  ASSERT_EQ(tablink.Call(server::CMD_NEXT, SlotPayload(0)).status, server::STATUS_OK);
  // Field numbers 0 and 1 as words, low byte first, then 0xFFFF: the memo field is read too, so
  // the memo file is in use as well.
  ASSERT_EQ(tablink.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {0, 0, 1, 0, 0xFF, 0xFF}})).status, server::STATUS_OK);
  Reply closed = tablink.Call(server::CMD_CLOSE, SlotPayload(0));
  EXPECT_EQ(closed.status, server::STATUS_OK);
  EXPECT_TRUE(closed.data.empty());
  EXPECT_EQ(ReadBytes(files.table), before);
  EXPECT_EQ(ReadBytes(files.memo), memoBefore);
}

TEST(ServerClose, CloseWritesTheHeaderTheRecordsAndTheMemoCounter) {
  Files files;
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(files.table), 0);
  ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(0, 0, WriteText("four"))).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(0, 1, WriteText("a note"))).status, server::STATUS_OK);
  // The two writes before it fill the record that the append adds. The reply is the number 4 as a
  // double: three rows plus this one.
  ASSERT_EQ(tablink.Call(server::CMD_APPEND, SlotPayload(0)).data, DoubleBytes(4));
  ASSERT_EQ(tablink.Call(server::CMD_GOTO, Concat({SlotPayload(0), {2, 0, 0, 0}})).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_DELETE, SlotPayload(0)).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_CLOSE, SlotPayload(0)).status, server::STATUS_OK);
  std::string file = ReadBytes(files.table);
  ExpectHeaderIsToday(file, 4);
  // Record 2 starts at 97 + 17 = 114, and its first byte is the deletion mark.
  EXPECT_EQ(file[kHeaderLength + kRecordLength], '*');
  // The end-of-file byte follows the fourth record, at 97 + 4 * 17 = 165.
  EXPECT_EQ(file[kHeaderLength + 4 * kRecordLength], '\x1A');
  std::string memo = ReadBytes(files.memo);
  // The counter names the next free block: block 0 is the memo header and the note takes block 1,
  // which leaves 2.
  EXPECT_EQ(Get32(memo, 0), 2u);
  // Block 1 starts at byte 512. The file ends right after the two end marks, with no padding to a
  // full block.
  EXPECT_EQ(memo.substr(512), "a note\x1A\x1A");
  DbfView view = ReadWithDbfread(files.table);
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.records.size(), 4u);
  EXPECT_TRUE(view.records[1].deleted);
  EXPECT_EQ(view.records[3].values, (std::vector<std::string>{Hex("four"), Hex("a note")}));
}

// A host that ends tablink without closing its tables: the pending
// deletion mark and the new record count still reach the file.
TEST(ServerClose, QuitClosesEveryTableStillOpen) {
  Files files;
  TempDir second;
  std::string other = second.File("u.dbf");
  // A table without a memo field, so the quit has to close two differently built tables, in slots
  // 0 and 1.
  WriteBytes(other, TableBytes({{"N", 'N', 3}}, {{{"  1"}}, {{"  2"}}}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(files.table), 0);
  ASSERT_EQ(tablink.Open(other), 1);
  ASSERT_EQ(tablink.Call(server::CMD_APPEND, SlotPayload(0)).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_GOTO, Concat({SlotPayload(0), {1, 0, 0, 0}})).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_DELETE, SlotPayload(0)).status, server::STATUS_OK);  // pending in the buffer
  ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(1, 0, WriteNumber(7))).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_APPEND, SlotPayload(1)).status, server::STATUS_OK);
  EXPECT_EQ(tablink.Quit(), 0);
  std::string file = ReadBytes(files.table);
  ExpectHeaderIsToday(file, 4);
  EXPECT_EQ(file[kHeaderLength], '*');
  DbfView view = ReadWithDbfread(files.table);
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.records.size(), 4u);
  EXPECT_TRUE(view.records[0].deleted);
  DbfView otherView = ReadWithDbfread(other);
  ASSERT_TRUE(otherView.ok) << otherView.error;
  EXPECT_EQ(otherView.count, 3u);
  ASSERT_EQ(otherView.records.size(), 3u);
  // A numeric value is compared as plain text without its padding, unlike the character fields,
  // which are compared through Hex.
  EXPECT_EQ(otherView.records[2].values[0], "7");
}

TEST(ServerClose, ACloseFromOutsideClosesEveryTableStillOpen) {
  Files files;
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(files.table), 0);
  ASSERT_EQ(tablink.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(0, 1, WriteText("late note"))).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_APPEND, SlotPayload(0)).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_GOTO, Concat({SlotPayload(0), {3, 0, 0, 0}})).status, server::STATUS_OK);
  ASSERT_EQ(tablink.Call(server::CMD_DELETE, SlotPayload(0)).status, server::STATUS_OK);  // pending in the buffer
  // The platform turns a termination request into WM_CLOSE to the window.
  tablink->host().Signal(SIGTERM);
  // The files are read only after the process has ended, because the signal returns before the
  // tables are closed.
  auto code = tablink->host().WaitExit(10000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  std::string file = ReadBytes(files.table);
  ExpectHeaderIsToday(file, 4);
  // Record 3 starts at 97 + 2 * 17 = 131.
  EXPECT_EQ(file[kHeaderLength + 2 * kRecordLength], '*');
  EXPECT_EQ(Get32(ReadBytes(files.memo), 0), 2u);
}

}  // namespace
}  // namespace servertest
