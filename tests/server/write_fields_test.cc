// CMD_WRITE_FIELD, CMD_STORE, CMD_APPEND and CMD_INSERT end to end: the
// field text each host value becomes, and what the file holds after close,
// read byte by byte and by python3-dbfread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

// The field indexes the tests pass to Write and StoredField are positions in this list, from 0 for
// NAME to 5 for NOTE. The two length constants below spell the field count and widths out by hand,
// so adding, dropping or resizing a field means changing them and the rows of SetUp as well.
const std::vector<Field> kFields = {
    {"NAME", 'C', 5}, {"PRICE", 'N', 5, 2}, {"COUNT", 'N', 4}, {"OK", 'L', 1}, {"DAY", 'D', 8}, {"NOTE", 'M', 10},
};
// The 32-byte table header, a 32-byte descriptor for each of the six fields and the 0x0D that ends
// them: 225 bytes, so record 1 starts at offset 225.
constexpr size_t kHeaderLength = 32 + 32 * 6 + 1;
// The deletion byte and the six field widths, 34 bytes.
constexpr size_t kRecordLength = 1 + 5 + 5 + 4 + 1 + 8 + 10;

// Counted from the start of the record. The sum begins at 1 to step over the deletion byte, so
// NAME is at 1, COUNT at 1 + 5 + 5 = 11 and NOTE at 24.
size_t FieldOffset(size_t index) {
  size_t offset = 1;
  for (size_t i = 0; i < index; ++i) offset += kFields[i].width;
  return offset;
}

// The stored bytes of one field of one record in a table file.
std::string StoredField(const std::string& file, uint32_t record, size_t index) {
  // Records count from 1, hence the minus one. COUNT of record 2 starts at 225 + 34 + 11 = 270. A
  // record that lies beyond the end of the file makes substr throw.
  return file.substr(kHeaderLength + (record - 1) * kRecordLength + FieldOffset(index), kFields[index].width);
}

// Googletest builds a new fixture object for each test, so every test starts from its own
// directory, server connection and seven-record table open in slot 0. Write, Send and Goto talk to
// that slot. Field writes change the slot's record buffer, and the table file sees them only after
// a store, append or insert, which is why the tests finish with CloseAndRead and compare the bytes
// on disk.
class ServerWrite : public ::testing::Test {
 protected:
  // The memo file comes first because MemoBytes fills in the block text that record 1 must carry
  // in its NOTE field. Both files have to exist before the open.
  void SetUp() override {
    std::vector<std::string> blocks;
    WriteBytes(dir_.File("stock.dbt"), MemoBytes({"old note"}, &blocks));
    // Record 1 alone has a memo, and record 7 alone is marked deleted; the tests on memos,
    // deletion marks and the last record depend on both.
    rows_ = {
        {{"Apple", " 1.50", "  12", "T", "19990101", blocks[0]}},
        {{"Bean", " 0.25", " 300", "F", "20000101", "          "}},
        {{"Corn", " 2.00", "   7", "T", "20010101", "          "}},
        {{"Date", " 9.99", "   1", "F", "20020101", "          "}},
        {{"Eggs", " 3.10", "  24", "T", "20030101", "          "}},
        {{"Fig", " 4.40", "   5", "F", "20040101", "          "}},
        {{"Grape", " 6.00", "  60", "T", "20050101", "          "}, true},
    };
    path_ = dir_.File("stock.dbf");
    WriteBytes(path_, TableBytes(kFields, rows_));
    ASSERT_TRUE(tablink_.ok());
    // The helpers below send slot 0 without looking, so another slot number must stop the test
    // here.
    ASSERT_EQ(tablink_.Open(path_), 0);
  }
  Reply Write(uint16_t index, const WriteValue& value) {
    return tablink_.Call(server::CMD_WRITE_FIELD, WriteFieldPayload(0, index, value));
  }
  // For the commands whose payload is nothing but the slot number.
  Reply Send(uint16_t code) { return tablink_.Call(code, SlotPayload(0)); }
  // The record number goes out as four bytes, low byte first. Just the low byte is filled in, so
  // this works for records up to 255.
  Reply Goto(uint32_t record) {
    return tablink_.Call(server::CMD_GOTO, Concat({SlotPayload(0), {static_cast<uint8_t>(record), 0, 0, 0}}));
  }
  // Closing leaves slot 0 without a table, so a test that goes on must open path_ again. The check
  // is an EXPECT because googletest's ASSERT macros cannot be used in a function that returns a
  // value.
  std::string CloseAndRead() {
    EXPECT_EQ(Send(server::CMD_CLOSE).status, server::STATUS_OK);
    return ReadBytes(path_);
  }

  // Declared before tablink_, so it is destroyed after it: the connection ends before the
  // directory object goes away.
  TempDir dir_;
  std::string path_;
  // Kept after SetUp as the source of expected bytes, and for writing the original table back
  // between cases.
  std::vector<Row> rows_;
  Tablink tablink_;
};

// The rows share one file that is not reset between them, so their order matters: a refused write
// is expected to leave what the row before it stored.
TEST_F(ServerWrite, EachHostValueBecomesItsFieldText) {
  DateValue date;
  ASSERT_TRUE(ParseIsoDate("1995-03-15", &date));
  // Numbers are formatted to the field's decimals and right-aligned: 3.14159 becomes " 3.14" in
  // N(5,2), and 41.6 becomes "  42" in N(4). 123456.00 would take nine characters in a field of
  // five.
  struct Case {
    const char* name;
    uint16_t index;
    WriteValue value;
    std::string stored;
    // Cases that leave the status out expect STATUS_OK.
    uint16_t status = server::STATUS_OK;
  } cases[] = {
      {"text cut at the width", 0, WriteText("Hello world"), "Hello"},
      {"short text blank-filled", 0, WriteText("Hi"), "Hi   "},
      {"empty text", 0, WriteText(""), "     "},
      {"text without a value", 0, WriteNoValue(), "     "},
      {"number cut to its decimals", 1, WriteNumber(3.14159), " 3.14"},
      {"negative number", 1, WriteNumber(-1.5), "-1.50"},
      // Refused: the field keeps what the row before stored.
      {"number too wide is refused, the field kept", 1, WriteNumber(123456.0), "-1.50", server::STATUS_FAILED},
      {"number without a value", 1, WriteNoValue(), " 0.00"},
      {"whole number", 2, WriteNumber(42), "  42"},
      {"whole number rounded by the format", 2, WriteNumber(41.6), "  42"},
      {"logical 100", 3, WriteLogical(server::LOGICAL_TRUE), "T"},
      {"logical 0", 3, WriteLogical(server::LOGICAL_FALSE), "F"},
      {"logical 254", 3, WriteLogical(server::LOGICAL_NONE), " "},
      {"date", 4, WriteDate(date), "19950315"},
      {"date without a value", 4, WriteNoValue(), "        "},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Loads record 2 as the previous case left it. After the reopen the current record is 1, so
    // without this step the store would land on the wrong record.
    ASSERT_EQ(Goto(2).status, server::STATUS_OK);
    Reply written = Write(row.index, row.value);
    EXPECT_EQ(written.status, row.status);
    EXPECT_TRUE(written.data.empty());
    ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
    std::string file = CloseAndRead();
    EXPECT_EQ(StoredField(file, 2, row.index), row.stored);
    // The same field of the neighbouring record must still match the original rows, which catches
    // a store at a wrong offset.
    EXPECT_EQ(StoredField(file, 1, row.index), StoredField(TableBytes(kFields, rows_), 1, row.index));
    // The close freed slot 0, and the open has to get it back because Goto, Write and Send address
    // slot 0.
    ASSERT_EQ(tablink_.Open(path_), 0);
  }
}

// The table stays open through all the cases and the file is read once at the end. No two cases
// share both record and field, so no result is overwritten. Records 1, 2 and 3 are visited twice,
// which also shows that a later goto and store keep what an earlier store put in the record.
TEST_F(ServerWrite, EveryCaseStoredAloneLeavesItsTextInTheFile) {
  DateValue date;
  ASSERT_TRUE(ParseIsoDate("1995-03-15", &date));
  struct Case {
    const char* name;
    uint32_t record;
    uint16_t index;
    WriteValue value;
    std::string stored;
    uint16_t status = server::STATUS_OK;
  } cases[] = {
      {"text cut at the width", 1, 0, WriteText("Hello world"), "Hello"},
      {"number cut to its decimals", 2, 1, WriteNumber(3.14159), " 3.14"},
      {"number too wide is refused, the field kept", 3, 1, WriteNumber(123456.0), " 2.00", server::STATUS_FAILED},
      {"number without a value", 4, 1, WriteNoValue(), " 0.00"},
      {"logical 100", 2, 3, WriteLogical(server::LOGICAL_TRUE), "T"},
      {"logical 0", 1, 3, WriteLogical(server::LOGICAL_FALSE), "F"},
      {"logical 254", 3, 3, WriteLogical(server::LOGICAL_NONE), " "},
      {"date", 5, 4, WriteDate(date), "19950315"},
      {"text without a value", 6, 0, WriteNoValue(), "     "},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Goto(row.record).status, server::STATUS_OK);
    ASSERT_EQ(Write(row.index, row.value).status, row.status);
    ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
  }
  std::string file = CloseAndRead();
  // A second pass, since the file is only complete after the last store and the close.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(StoredField(file, row.record, row.index), row.stored);
  }
  // Fields not written keep what they held.
  EXPECT_EQ(StoredField(file, 1, 1), " 1.50");
  EXPECT_EQ(StoredField(file, 5, 0), "Eggs ");
}

TEST_F(ServerWrite, MemoWritesGoToTheMemoFileAtOnce) {
  ASSERT_EQ(Goto(2).status, server::STATUS_OK);
  ASSERT_EQ(Write(5, WriteText("line one\r\nline two")).status, server::STATUS_OK);
  // Read before any store: the buffer already names the new memo, and its text is already in the
  // memo file.
  Reply read = tablink_.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {5, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(read.data, TextBytes("line one\r\nline two"));
  ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
  ASSERT_EQ(Goto(3).status, server::STATUS_OK);
  ASSERT_EQ(Write(5, WriteNoValue()).status, server::STATUS_OK);  // a memo of one blank
  ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
  ASSERT_EQ(Goto(4).status, server::STATUS_OK);
  ASSERT_EQ(Write(5, WriteText("")).status, server::STATUS_OK);  // no memo, a blank field
  ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
  std::string file = CloseAndRead();
  // The field holds a block number, right-aligned in ten characters. The old note has block 1, so
  // the two new memos get 2 and 3.
  EXPECT_EQ(StoredField(file, 2, 5), "         2");
  EXPECT_EQ(StoredField(file, 3, 5), "         3");
  EXPECT_EQ(StoredField(file, 4, 5), "          ");
  std::string memo = ReadBytes(dir_.File("stock.dbt"));
  // Block 0 is the header, 1 the old note, 2 and 3 the new memos. The empty text used no block,
  // otherwise this would be 5.
  EXPECT_EQ(Get32(memo, 0), 4u);  // the header's next free block
  // Blocks are 512 bytes, so block 2 starts at 1024. The text is 18 characters, followed by two
  // 0x1A bytes.
  EXPECT_EQ(memo.substr(1024, 20), "line one\r\nline two\x1A\x1A");
  // Taken to the end of the file: the last memo is not padded to a full block.
  EXPECT_EQ(memo.substr(1536), " \x1A\x1A");
  DbfView view = ReadWithDbfread(path_);
  ASSERT_TRUE(view.ok) << view.error;
  // The reader lists the deleted record too, in its place, so record n is records[n - 1].
  ASSERT_EQ(view.records.size(), 7u);
  EXPECT_EQ(view.records[0].values[5], Hex("old note"));
  EXPECT_EQ(view.records[1].values[5], Hex("line one\r\nline two"));
  EXPECT_EQ(view.records[2].values[5], Hex(" "));
  // A blank memo field reads as no value, unlike the memo of one blank in the record before it.
  EXPECT_EQ(view.records[3].values[5], "None");
}

// Values that a field cannot hold, or that could not be read back, are
// refused: STATUS_FAILED, and the field (and the memo file) keep what they
// held; the values at the edges of what fits are stored.
TEST_F(ServerWrite, ValuesAFieldCannotHoldAreRefusedAndTheFieldKept) {
  DateValue first, last, late;
  ASSERT_TRUE(ParseIsoDate("0001-01-01", &first));
  ASSERT_TRUE(ParseIsoDate("9999-12-31", &last));
  ASSERT_TRUE(ParseIsoDate("9999-12-31", &late));
  // Two full days, 172800000 ms. Carried into the date they would give 10000-01-02, which does not
  // fit the field's four-digit year.
  late.milliseconds = 86400000 * 2;  // a time past midnight: only the day is stored
  // Builds a date straight from a day number, for days that have no valid ISO text to parse, such
  // as 0 or -400.
  auto day = [](int32_t number) {
    DateValue date;
    date.day = number;
    return WriteDate(date);
  };
  // The block number of the old note; a refused memo write must leave the field naming it.
  const std::string record1Memo = rows_[0].values[5];
  // Sign and decimal point count towards the width. In N(5,2), -9.99 takes five characters and
  // fits, while -99.99 takes six; 99.999 rounds to 100.00, also six, so the check has to look at
  // the formatted text and not at the value. Each case starts from the original table, so a
  // refused write is expected to show record 1's original text.
  struct Case {
    const char* name;
    uint16_t index;
    WriteValue value;
    uint16_t status;
    std::string stored;  // record 1's field bytes after the write and a store
  } cases[] = {
      {"N(5,2) widest number", 1, WriteNumber(99.99), server::STATUS_OK, "99.99"},
      {"N(5,2) a digit too many", 1, WriteNumber(123456.0), server::STATUS_FAILED, " 1.50"},
      {"N(5,2) 100.00 rounded up from 99.999", 1, WriteNumber(99.999), server::STATUS_FAILED, " 1.50"},
      {"N(5,2) widest negative", 1, WriteNumber(-9.99), server::STATUS_OK, "-9.99"},
      {"N(5,2) negative too wide", 1, WriteNumber(-99.99), server::STATUS_FAILED, " 1.50"},
      {"N(4) 9999", 2, WriteNumber(9999), server::STATUS_OK, "9999"},
      {"N(4) 10000", 2, WriteNumber(10000), server::STATUS_FAILED, "  12"},
      {"N(4) -999", 2, WriteNumber(-999), server::STATUS_OK, "-999"},
      {"N(4) -1000", 2, WriteNumber(-1000), server::STATUS_FAILED, "  12"},
      {"N(4) no value", 2, WriteNoValue(), server::STATUS_OK, "   0"},
      {"date 0001-01-01", 4, WriteDate(first), server::STATUS_OK, "00010101"},
      {"date 9999-12-31", 4, WriteDate(last), server::STATUS_OK, "99991231"},
      {"date 10000-01-01", 4, day(3652060), server::STATUS_FAILED, "19990101"},
      {"9999-12-31 with a time past midnight", 4, WriteDate(late), server::STATUS_OK, "99991231"},
      {"day number 0", 4, day(0), server::STATUS_FAILED, "19990101"},
      {"negative year", 4, day(-400), server::STATUS_FAILED, "19990101"},
      {"date without a value", 4, WriteNoValue(), server::STATUS_OK, "        "},
      // A request of 5000 bytes carries a text of 4983 characters and its
      // terminator; a longer one is cut by the channel, and refused.
      {"memo of 4983 characters", 5, WriteText(std::string(4983, 'm')), server::STATUS_OK, "         2"},
      {"memo of 4984 characters, cut", 5, WriteText(std::string(4984, 'm')), server::STATUS_FAILED, record1Memo},
      {"memo of 4983 accented letters", 5, WriteText(std::string(4983, '\xE9')), server::STATUS_OK, "         2"},
      {"memo of 5000 accented letters, cut", 5, WriteText(std::string(5000, '\xE9')), server::STATUS_FAILED, record1Memo},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Taken before the write for two uses: to show that a refused write left the memo file alone,
    // and to restore it afterwards with the header's next free block still at 2.
    const std::string memoBefore = ReadBytes(dir_.File("stock.dbt"));
    ASSERT_EQ(Goto(1).status, server::STATUS_OK);
    Reply written = Write(row.index, row.value);
    EXPECT_EQ(written.status, row.status);
    if (row.status == server::STATUS_FAILED) {
      EXPECT_EQ(ReadBytes(dir_.File("stock.dbt")), memoBefore) << "a refused write changed the memo file";
    }
    // Stored even after a refusal, so that a buffer changed by a refused write would show up in
    // the file.
    ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
    std::string file = CloseAndRead();
    EXPECT_EQ(StoredField(file, 1, row.index), row.stored);
    // The whole table reads in an independent reader.
    DbfView view = ReadWithDbfread(path_);
    EXPECT_TRUE(view.ok) << view.error;
    // Start each case from the original table.
    WriteBytes(path_, TableBytes(kFields, rows_));
    // Keeps the header block and the old note's block. Without this the second accepted memo would
    // get block 3 and not the expected 2. Both files are put back while the slot is closed, and
    // the reopen follows.
    WriteBytes(dir_.File("stock.dbt"), memoBefore.substr(0, 1024));
    ASSERT_EQ(tablink_.Open(path_), 0);
  }
}

// The new record is made from the whole buffer, so the fields not written before the append are
// copies of record 1.
TEST_F(ServerWrite, AppendAddsTheBufferAsTheLastRecordAndMakesItCurrent) {
  ASSERT_EQ(Goto(1).status, server::STATUS_OK);
  ASSERT_EQ(Write(0, WriteText("Kiwi")).status, server::STATUS_OK);
  Reply appended = Send(server::CMD_APPEND);
  EXPECT_EQ(appended.status, server::STATUS_OK);
  EXPECT_EQ(appended.data, DoubleBytes(8));
  EXPECT_EQ(Send(server::CMD_POSITION).data, DoubleBytes(8));
  EXPECT_EQ(Send(server::CMD_COUNT).data, DoubleBytes(8));
  // Further writes and a store change the new record.
  ASSERT_EQ(Write(2, WriteNumber(99)).status, server::STATUS_OK);
  ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
  std::string file = CloseAndRead();
  // The record count sits in four bytes at offset 4 of the header, low byte first.
  EXPECT_EQ(Get32(file, 4), 8u);
  EXPECT_EQ(StoredField(file, 8, 0), "Kiwi ");
  EXPECT_EQ(StoredField(file, 8, 1), " 1.50");  // from record 1, the buffer's last load
  EXPECT_EQ(StoredField(file, 8, 2), "  99");
  // Record 8 starts at 225 + 7 * 34 = 463 with a blank deletion byte: not deleted.
  EXPECT_EQ(file[kHeaderLength + 7 * kRecordLength], ' ');
  // The end-of-file byte follows the last record directly, at 225 + 8 * 34 = 497.
  EXPECT_EQ(file[kHeaderLength + 8 * kRecordLength], '\x1A');
  int year, month, day;
  Today(&year, &month, &day);
  // Header bytes 1 to 3 hold the date of the last update. The cast keeps a byte of 128 or more
  // from comparing as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(file[1]), year);
  EXPECT_EQ(static_cast<uint8_t>(file[2]), month);
  EXPECT_EQ(static_cast<uint8_t>(file[3]), day);
  DbfView view = ReadWithDbfread(path_);
  ASSERT_TRUE(view.ok) << view.error;
  EXPECT_EQ(view.count, 8u);
  ASSERT_EQ(view.records.size(), 8u);
  EXPECT_EQ(view.records[7].values[0], Hex("Kiwi"));
  EXPECT_EQ(view.records[7].values[2], "99");
  EXPECT_TRUE(view.records[6].deleted);
  EXPECT_FALSE(view.records[7].deleted);
}

// The new name is never stored, so Corn stays unchanged in the file and moves from record 3 to 4
// with the records behind it.
TEST_F(ServerWrite, InsertPutsTheBufferBeforeTheCurrentRecord) {
  ASSERT_EQ(Goto(3).status, server::STATUS_OK);
  ASSERT_EQ(Write(0, WriteText("New")).status, server::STATUS_OK);
  Reply inserted = Send(server::CMD_INSERT);
  EXPECT_EQ(inserted.status, server::STATUS_OK);
  // The reply carries the new record count. The position is 3, the place the new record took.
  EXPECT_EQ(inserted.data, DoubleBytes(8));
  EXPECT_EQ(Send(server::CMD_POSITION).data, DoubleBytes(3));
  ASSERT_EQ(Goto(4).status, server::STATUS_OK);
  Reply old = tablink_.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {0, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(old.data, TextBytes("Corn "));
  std::string file = CloseAndRead();
  DbfView view = ReadWithDbfread(path_);
  ASSERT_TRUE(view.ok) << view.error;
  EXPECT_EQ(view.count, 8u);
  std::vector<std::string> names;
  for (const auto& record : view.records) names.push_back(record.values[0]);
  EXPECT_EQ(names, (std::vector<std::string>{Hex("Apple"), Hex("Bean"), Hex("New"), Hex("Corn"), Hex("Date"),
                                             Hex("Eggs"), Hex("Fig"), Hex("Grape")}));
  EXPECT_EQ(view.records[2].values[1], "2.0");  // the rest of the buffer: record 3 as loaded
  // Grape moved from record 7 to 8 and took its deletion mark along.
  EXPECT_TRUE(view.records[7].deleted);
}

// A table opened empty: insert and store have no record to work on; append
// adds the buffer (all blanks, as no record was ever loaded) as record 1 and
// leaves atEnd set, so next fails until a goto loads a record.
TEST(ServerWriteEmpty, AppendToAnEmptyTableLeavesNoCurrentRecordUntilAGoto) {
  TempDir dir;
  const std::vector<Field> fields = {{"NAME", 'C', 4}, {"N", 'N', 3}};
  const std::string path = dir.File("empty.dbf");
  WriteBytes(path, TableBytes(fields, {}));
  Tablink tablink;
  ASSERT_TRUE(tablink.ok());
  ASSERT_EQ(tablink.Open(path), 0);
  Reply inserted = tablink.Call(server::CMD_INSERT, SlotPayload(0));
  EXPECT_EQ(inserted.status, server::STATUS_FAILED);
  // A refused insert still answers with its eight bytes.
  EXPECT_EQ(inserted.data.size(), 8u);
  EXPECT_EQ(tablink.Call(server::CMD_STORE, SlotPayload(0)).status, server::STATUS_FAILED);
  EXPECT_EQ(ReadBytes(path), TableBytes(fields, {})) << "a refused store wrote something";
  Reply appended = tablink.Call(server::CMD_APPEND, SlotPayload(0));
  EXPECT_EQ(appended.status, server::STATUS_OK);
  EXPECT_EQ(appended.data, DoubleBytes(1));
  EXPECT_EQ(tablink.Call(server::CMD_POSITION, SlotPayload(0)).data, DoubleBytes(1));
  // The position already says 1 while the end flag is still set; next goes by the flag and fails.
  EXPECT_EQ(tablink.Call(server::CMD_AT_END, SlotPayload(0)).data, std::vector<uint8_t>({server::LOGICAL_TRUE}));
  EXPECT_EQ(tablink.Call(server::CMD_NEXT, SlotPayload(0)).status, server::STATUS_FAILED);
  // Loading a record is what clears the end flag.
  EXPECT_EQ(tablink.Call(server::CMD_GOTO, Concat({SlotPayload(0), {1, 0, 0, 0}})).status, server::STATUS_OK);
  EXPECT_EQ(tablink.Call(server::CMD_AT_END, SlotPayload(0)).data, std::vector<uint8_t>({server::LOGICAL_FALSE}));
  ASSERT_EQ(tablink.Call(server::CMD_CLOSE, SlotPayload(0)).status, server::STATUS_OK);
  const std::string file = ReadBytes(path);
  const size_t headerLength = 32 + 32 * fields.size() + 1;
  EXPECT_EQ(Get32(file, 4), 1u);
  // One record of eight bytes, a blank deletion byte and 4 + 3 blank field characters, then the
  // end-of-file byte. Comparing to the end of the file also rules out anything behind it.
  EXPECT_EQ(file.substr(headerLength), std::string(" ") + std::string(7, ' ') + "\x1A");
  DbfView view = ReadWithDbfread(path);
  ASSERT_TRUE(view.ok) << view.error;
  ASSERT_EQ(view.records.size(), 1u);
  // A blank character field reads as empty text, a blank number as no value.
  EXPECT_EQ(view.records[0].values, (std::vector<std::string>{Hex(""), "None"}));
}

TEST_F(ServerWrite, StoreWithoutACurrentRecordFailsAndWritesNothing) {
  // Record 7 is the last one, so the next runs off the end and leaves no current record.
  ASSERT_EQ(Goto(7).status, server::STATUS_OK);
  ASSERT_EQ(Send(server::CMD_NEXT).status, server::STATUS_FAILED);
  // Accepted, because a field write needs only the open table and its buffer. The refusal comes
  // when the buffer should go to a record.
  ASSERT_EQ(Write(0, WriteText("Lost")).status, server::STATUS_OK);
  Reply stored = Send(server::CMD_STORE);
  EXPECT_EQ(stored.status, server::STATUS_FAILED);
  EXPECT_TRUE(stored.data.empty());
  EXPECT_EQ(Send(server::CMD_INSERT).status, server::STATUS_FAILED);  // no current record to insert before
  // The comparison covers the whole file, header included, so even a changed update date would
  // fail it.
  const std::string before = TableBytes(kFields, rows_);
  EXPECT_EQ(CloseAndRead(), before);
}

TEST_F(ServerWrite, StoringADeletedRecordClearsItsMark) {
  // The goto's one reply byte is the record's active flag, false for a deleted record.
  ASSERT_EQ(Goto(7).data, std::vector<uint8_t>({server::LOGICAL_FALSE}));
  // No field was written: the store alone turns the deletion byte to a blank.
  ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
  EXPECT_EQ(Goto(7).data, std::vector<uint8_t>({server::LOGICAL_TRUE}));
  std::string file = CloseAndRead();
  EXPECT_EQ(file[kHeaderLength + 6 * kRecordLength], ' ');
}

TEST_F(ServerWrite, AFieldIndexOutsideTheTableIsRefused) {
  ASSERT_EQ(Goto(2).status, server::STATUS_OK);
  // Six fields make 0 to 5 the valid indexes, so 6 is the first one past the end.
  for (uint16_t index : {uint16_t{6}, uint16_t{200}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(index);
    // Longer than any field of the table, so a write that went through at a wrong place would
    // spoil its neighbours.
    Reply reply = Write(index, WriteText("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"));
    EXPECT_EQ(reply.status, server::STATUS_FAILED);
    EXPECT_TRUE(reply.data.empty());
  }
  // The comparison after this store starts behind the header, whose bytes include the date of the
  // last update.
  ASSERT_EQ(Send(server::CMD_STORE).status, server::STATUS_OK);
  // The store rewrote record 2 as it was loaded.
  EXPECT_EQ(CloseAndRead().substr(kHeaderLength), TableBytes(kFields, rows_).substr(kHeaderLength));
}

TEST_F(ServerWrite, TheTextIsReadOnlyFromTheReceivedBytes) {
  ASSERT_EQ(Goto(2).status, server::STATUS_OK);
  // A message that fills the buffer with letters and never ends its text:
  // the field gets the first five.
  std::vector<uint8_t> flood = WriteFieldPayload(0, 0, WriteText(""));
  // Drops the terminator of the empty text, so the letters added next follow the slot, index and
  // the rest of the payload's head directly.
  flood.pop_back();
  flood.resize(server::MAX_MESSAGE, 'Q');
  // Accepted although the text has no end: a character field takes only its width. A memo, which
  // would need the whole text, is refused when it is cut.
  EXPECT_EQ(tablink_.Call(server::CMD_WRITE_FIELD, flood).status, server::STATUS_OK);
  EXPECT_EQ(tablink_.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {0, 0, 0xFF, 0xFF}})).data, TextBytes("QQQQQ"));
  // Then "ab" without its terminator: the letters still behind it in the
  // buffer are not part of the text, neither for a character field nor for
  // a memo.
  std::vector<uint8_t> refill(server::MAX_MESSAGE, 'Q');
  // Slot 0 in two bytes, low byte first.
  refill[0] = 0;
  refill[1] = 0;
  refill[2] = 0xFF;  // read fields of slot 0: the list ends at once, nothing is read
  refill[3] = 0xFF;
  for (uint16_t index : {uint16_t{0}, uint16_t{5}}) {
    SCOPED_TRACE(index);
    // Repeated for each index because the messages of the previous round have overwritten the
    // start of the server's buffer.
    ASSERT_EQ(tablink_.Call(server::CMD_READ_FIELDS, refill).status, server::STATUS_OK);
    std::vector<uint8_t> shortText = WriteFieldPayload(0, index, WriteText("ab"));
    // Without the terminator the end of the received bytes has to end the text. Reading on would
    // give "abQQQ" in NAME and a long run of letters in the memo.
    shortText.pop_back();
    EXPECT_EQ(tablink_.Call(server::CMD_WRITE_FIELD, shortText).status, server::STATUS_OK);
    EXPECT_EQ(tablink_.Call(server::CMD_READ_FIELDS, Concat({SlotPayload(0), {static_cast<uint8_t>(index), 0, 0xFF, 0xFF}})).data,
              TextBytes(index == 0 ? "ab   " : "ab"));
  }
}

}  // namespace
}  // namespace servertest
