// Opening and describing tables: what is accepted, what is refused with
// which number, buffer sizes, and that a failed open leaves nothing behind.
#include <gtest/gtest.h>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

using tabletest::BuildTable;
using tabletest::FieldLayout;
using tabletest::Record;
using tabletest::TableOptions;

// The lengths add up to 22 bytes of field data, so a record takes 23 bytes with its deletion mark.
// The header is 32 + 4 x 32 = 160 bytes before whatever ends the descriptor list. The length cases
// below are worked out from these numbers.
const std::vector<FieldLayout> kPeople = {{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}};

// GoogleTest builds a new fixture for each test, so a test starts with its own directory. The
// tests make their own engines, which is why slot numbers can be expected to start at 0.
class TableOpenTest : public ::testing::Test {
 protected:
  // Gives back the full path, ready for TableOpen. Calls that leave the name out all write to the
  // same path, so a loop over rows must close its table before it makes the next one.
  std::string Make(const std::string& bytes, const std::string& name = "t.dbf") {
    std::string path = dir_.File(name);
    tabletest::WriteBytes(path, bytes);
    return path;
  }
  tabletest::TempDir dir_;
};

// One field of one byte is the least a table can describe: a 32-byte header, one 32-byte
// descriptor and what the builder puts behind them. The size check ties the builder to the limit
// that ReadProbe applies.
TEST_F(TableOpenTest, SmallestFileOpensWithNoRecords) {
  std::string bytes = BuildTable({{"A", 'C', 1}}, {});
  ASSERT_EQ(bytes.size(), TABLE_SMALLEST_FILE);
  TableEngine engine;
  TableId id = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(Make(bytes).c_str(), &id), RESULT_OK);
  // Starts at a value the table cannot give, so that a count left unwritten is not taken for zero.
  uint32_t count = 99;
  EXPECT_EQ(engine.TableCount(id, &count), RESULT_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(engine.table(id)->mode, MODE_READ);
  EXPECT_EQ(engine.table(id)->bufferedCount, 0u);
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

// Each row changes one thing in a table that would otherwise open, so the expected step shows
// which check of TableOpen stopped it. The order of those checks matters: the descriptors are
// counted first, then the record length is compared, then its maximum, and the header length comes
// last.
TEST_F(TableOpenTest, RefusedFilesGiveTheirNumbers) {
  std::vector<FieldLayout> atLimit;  // 64 x 255 + 62: record length 16383, one record per buffer
  for (int i = 0; i < 64; ++i) atLimit.push_back({"F" + std::to_string(i), 'C', 255});
  atLimit.push_back({"LAST", 'C', 62});
  // One byte more in the last field gives 16320 + 63 + 1 = 16384. The largest buffer has 16384
  // bytes with one kept for the end marker, so not even one such record fits.
  std::vector<FieldLayout> overLimit = atLimit;  // record length 16384
  overLimit.back().length = 63;
  std::vector<FieldLayout> wide = atLimit;  // record length 16576
  wide.back().length = 255;
  // 161 - 1 = 160, exactly where the fourth descriptor ends. The count stops there because the
  // header is used up, and all four fields are kept.
  TableOptions shortHeader;
  shortHeader.headerLengthDelta = -1;
  // 161 - 20 = 141. The fourth descriptor starts at byte 128, still inside the header, so four
  // fields are counted and the record length agrees. The descriptors end at 160, past 141, and the
  // header length check refuses the file.
  TableOptions headerInsideDescriptor;
  headerInsideDescriptor.headerLengthDelta = -20;
  // 161 - 40 = 121, before the fourth descriptor starts at 128. Three fields are counted, adding
  // up to 21 + 1 = 22 against the 23 in the header, so the record length check refuses the file
  // before the header length is looked at.
  TableOptions shortHeaderByMore;
  shortHeaderByMore.headerLengthDelta = -40;
  TableOptions lineFeedEnd;
  lineFeedEnd.headerEnd = "\x0A";
  // The descriptor after the 128th starts at 32 + 128 x 32 = 4128 and fits whole in the header,
  // which makes it a real 129th field and not leftover bytes.
  std::vector<FieldLayout> tooMany;  // 129 fields
  for (int i = 0; i < 129; ++i) tooMany.push_back({"F" + std::to_string(i), 'C', 1});
  // The header gives four descriptors; the file ends 4 bytes into the third.
  std::string cutInDescriptors = BuildTable(kPeople, {}).substr(0, 32 + 2 * 32 + 4);
  // The header then says 24 where the fields give 23; the row after it says 22. The two must agree
  // exactly, so a difference either way is refused.
  TableOptions longRecord;
  longRecord.recordLengthDelta = 1;
  TableOptions shortRecord;
  shortRecord.recordLengthDelta = -1;
  TableOptions badVersionA;
  badVersionA.version = 0x8B;
  TableOptions badVersionB;
  badVersionB.version = 0x30;
  TableOptions memoVersion;
  memoVersion.version = 0x83;

  // The error is compared only for rows that are refused; the 0 in the rows that open is a filler.
  struct Row {
    const char* name;
    std::string bytes;
    EngineResult result;
    uint16_t error;
  } rows[] = {
      {"65 bytes", BuildTable({{"A", 'C', 1}}, {}).substr(0, 65), RESULT_FAILED, ERR_OPEN_FIRST_READ},
      {"empty file", "", RESULT_FAILED, ERR_OPEN_FIRST_READ},
      {"version 0x8B", BuildTable(kPeople, {}, badVersionA), RESULT_NOT_A_TABLE, ERR_OPEN_VERSION},
      {"version 0x30", BuildTable(kPeople, {}, badVersionB), RESULT_NOT_A_TABLE, ERR_OPEN_VERSION},
      {"version 0x83", BuildTable(kPeople, {}, memoVersion), RESULT_OK, 0},
      {"record length one more", BuildTable(kPeople, {}, longRecord), RESULT_NOT_A_TABLE, ERR_OPEN_RECORD_LENGTH},
      {"record length one less", BuildTable(kPeople, {}, shortRecord), RESULT_NOT_A_TABLE, ERR_OPEN_RECORD_LENGTH},
      {"record length 16383", BuildTable(atLimit, {}), RESULT_OK, 0},
      {"record length 16384", BuildTable(overLimit, {}), RESULT_NOT_A_TABLE, ERR_OPEN_RECORD_TOO_LONG},
      {"record length 16576", BuildTable(wide, {}), RESULT_NOT_A_TABLE, ERR_OPEN_RECORD_TOO_LONG},
      // The descriptors end where the header ends, terminator or not.
      {"header ending right behind its descriptors", BuildTable(kPeople, {}, shortHeader), RESULT_OK, 0},
      {"header ending inside its last descriptor", BuildTable(kPeople, {}, headerInsideDescriptor), RESULT_NOT_A_TABLE, ERR_OPEN_HEADER_TOO_SHORT},
      {"header ending before its last descriptor", BuildTable(kPeople, {}, shortHeaderByMore), RESULT_NOT_A_TABLE, ERR_OPEN_RECORD_LENGTH},
      {"descriptors ended by a line feed", BuildTable(kPeople, {Record(kPeople, {"Ann"})}, lineFeedEnd), RESULT_OK, 0},
      {"129 fields", BuildTable(tooMany, {}), RESULT_NOT_A_TABLE, ERR_OPEN_TOO_MANY_FIELDS},
      {"file ending inside its descriptors", cutInDescriptors, RESULT_NOT_A_TABLE, ERR_OPEN_DESCRIPTORS_CUT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new engine for each row puts the open in slot 0, which the check after a refusal relies
    // on.
    TableEngine engine;
    TableId id = NO_TABLE;
    EXPECT_EQ(engine.TableOpen(Make(row.bytes).c_str(), &id), row.result);
    if (row.result == RESULT_OK) {
      EXPECT_EQ(engine.TableClose(id), RESULT_OK);
    } else {
      EXPECT_EQ(engine.engineError(), row.error);
      // TableOpen marks the slot as taken before it touches the file, so a refusal has to give it
      // back through the scope guard.
      EXPECT_EQ(engine.table(0), nullptr) << "the slot stayed taken";
    }
  }
}

TEST_F(TableOpenTest, MissingFileFailsWith202) {
  TableEngine engine;
  TableId id = NO_TABLE;
  EXPECT_EQ(engine.TableOpen(dir_.File("none.dbf").c_str(), &id), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_OPEN_FILE);
  // The open tries for writing first, and that must not create a file that was not there.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.dbf")));
}

TEST_F(TableOpenTest, HostNamesFindTheFileWhateverItsCase) {
  Make(BuildTable(kPeople, {Record(kPeople, {"Ann"})}), "people.dbf");
  TableEngine engine;
  TableId id = NO_TABLE;
  // The name differs from the one on disk in its case and uses a backslash as separator. TableOpen
  // passes it on as it is, so finding the file is up to the platform's open.
  std::string hostName = dir_.path() + "\\PEOPLE.DBF";
  ASSERT_EQ(engine.TableOpen(hostName.c_str(), &id), RESULT_OK);
  uint32_t count = 0;
  EXPECT_EQ(engine.TableCount(id, &count), RESULT_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

// Capacity is (bufferSize - 1) / (data length + 1), rounded down. For 64 bytes that is 511 / 65 =
// 7; one byte more moves to the next buffer size, and 1023 / 66 = 15. The rows sit on both sides
// of several limits in BufferSizeFor. The 1-byte row is the one that shows the byte kept for the
// end marker: 511 / 2 = 255, where 512 / 2 would be 256.
TEST_F(TableOpenTest, BufferSizeAndCapacityFollowTheDataLength) {
  struct Row {
    const char* name;
    // A descriptor stores a field's length in one byte, so data longer than 255 bytes has to be
    // spread over several fields.
    std::vector<uint8_t> lengths;
    uint16_t bufferSize;
    uint16_t capacity;
  } rows[] = {
      {"1 byte", {1}, 512, 255},
      {"64 bytes", {64}, 512, 7},
      {"65 bytes", {65}, 1024, 15},
      {"128 bytes", {128}, 1024, 7},
      {"129 bytes", {129}, 2048, 15},
      {"256 bytes", {255, 1}, 2048, 7},
      {"512 bytes", {255, 255, 2}, 4096, 7},
      {"1024 bytes", {255, 255, 255, 255, 4}, 8192, 7},
      {"1025 bytes", {255, 255, 255, 255, 5}, 16384, 15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FieldLayout> fields;
    for (size_t i = 0; i < row.lengths.size(); ++i) fields.push_back({"F" + std::to_string(i), 'C', row.lengths[i]});
    TableEngine engine;
    TableId id = NO_TABLE;
    ASSERT_EQ(engine.TableOpen(Make(BuildTable(fields, {})).c_str(), &id), RESULT_OK);
    EXPECT_EQ(engine.table(id)->bufferSize, row.bufferSize);
    EXPECT_EQ(engine.table(id)->capacity, row.capacity);
    EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  }
}

TEST_F(TableOpenTest, DescribeCopiesTheHeaderAndFields) {
  TableOptions options;
  options.year = 99;
  options.month = 12;
  options.day = 31;
  // The lengths add up to 10 + 12 + 10 = 32, the data length expected below, which leaves out the
  // deletion mark. The last name has ten characters, the longest that TakeFieldList copies before
  // it adds the closing zero.
  std::vector<FieldLayout> fields = {{"NAME", 'C', 10}, {"PRICE", 'N', 12, 2}, {"LONGNAME10", 'M', 10}};
  TableEngine engine;
  TableId id = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(Make(BuildTable(fields, {}, options)).c_str(), &id), RESULT_OK);
  uint16_t dataLength = 0;
  uint8_t month = 0, day = 0, year = 0, count = 0;
  // TableDescribe writes one entry per field and is not told the size of the array, so the caller
  // must have room for 128, the most a table can have.
  FieldInfo list[128] = {};
  ASSERT_EQ(engine.TableDescribe(id, &dataLength, &month, &day, &year, &count, list), RESULT_OK);
  EXPECT_EQ(dataLength, 32);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 31);
  EXPECT_EQ(year, 99);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(list[1].name, "PRICE");
  EXPECT_EQ(list[1].type, 'N');
  EXPECT_EQ(list[1].length, 12);
  EXPECT_EQ(list[1].decimals, 2);
  EXPECT_STREQ(list[2].name, "LONGNAME10");
  EXPECT_EQ(list[2].type, 'M');
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  // A closed slot and a number past the last slot are both turned down by Valid, before any output
  // is written.
  EXPECT_EQ(engine.TableDescribe(id, &dataLength, &month, &day, &year, &count, list), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_BAD_TABLE);
  EXPECT_EQ(engine.TableDescribe(10, &dataLength, &month, &day, &year, &count, list), RESULT_FAILED);
}

// However the descriptor list ends (0x0D, 0x0A, or the header's length with
// no terminator at all), the records are read from the header length on.
TEST_F(TableOpenTest, EveryEndOfTheDescriptorListReadsTheSameRecords) {
  struct Row {
    const char* name;
    // The last row gives its length explicitly, since a string built from the literal alone would
    // stop at the first zero byte. The header lengths come to 161, 161, 160 and 163.
    std::string headerEnd;
  } rows[] = {{"0x0D", "\x0D"}, {"0x0A", "\x0A"}, {"no terminator", ""}, {"0x0D and two bytes more", std::string("\x0D\0\0", 3)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TableOptions options;
    options.headerEnd = row.headerEnd;
    TableEngine engine;
    TableId id = NO_TABLE;
    ASSERT_EQ(engine.TableOpen(Make(BuildTable(kPeople, {Record(kPeople, {"Ann", " 42"}), Record(kPeople, {"Bob", "  7"}, true)},
                                               options)).c_str(),
                               &id),
              RESULT_OK);
    EXPECT_EQ(engine.table(id)->fieldCount, kPeople.size());
    EXPECT_EQ(engine.table(id)->headerLength, 32 + 32 * kPeople.size() + row.headerEnd.size());
    uint8_t data[32] = {};
    // Neither 0 nor 1, so both answers below have to come from the record's deletion mark.
    uint8_t deleted = 9;
    // Record numbers start at 1. Reading the second record first checks the header length and the
    // record length together, as an error in either would shift the text. The 13 bytes compared
    // are NAME (10) and AGE (3).
    ASSERT_EQ(engine.TableReadRecord(id, 2, data, &deleted), RESULT_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 13), "Bob         7");
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(engine.TableReadRecord(id, 1, data, &deleted), RESULT_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 13), "Ann        42");
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  }
}

TEST_F(TableOpenTest, OneHundredTwentyEightFieldsWithoutTerminator) {
  std::vector<FieldLayout> fields;
  for (int i = 0; i < 128; ++i) fields.push_back({"F" + std::to_string(i), 'C', 2});
  TableOptions options;
  options.headerEnd = "";  // no 0x0D; the header ends right after the descriptors
  // The header length becomes 4129, one byte past the last descriptor's end at 4128. At the full
  // count, CountDescriptors sees that 4128 + 32 is more than 4129 and ends the list at 128 without
  // reporting a 129th field.
  options.headerLengthDelta = 1;
  TableEngine engine;
  TableId id = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(Make(BuildTable(fields, {}, options) + std::string(64, ' ')).c_str(), &id), RESULT_OK);
  uint16_t dataLength = 0;
  uint8_t month, day, year, count = 0;
  FieldInfo list[128];
  EXPECT_EQ(engine.TableDescribe(id, &dataLength, &month, &day, &year, &count, list), RESULT_OK);
  EXPECT_EQ(count, 128);
  EXPECT_EQ(dataLength, 256);
  EXPECT_STREQ(list[127].name, "F127");
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

// All ten slots share one open file and its record count. The eleventh open finds no free slot and
// fails before it opens anything. Closing the slots one after another while the later ones still
// answer shows that the shared state lasts until its last user is gone.
TEST_F(TableOpenTest, EleventhOpenFailsAndLeavesTheTenAlone) {
  std::string path = Make(BuildTable(kPeople, {Record(kPeople, {"Ann"})}));
  TableEngine engine;
  TableId ids[10];
  for (TableId& id : ids) ASSERT_EQ(engine.TableOpen(path.c_str(), &id), RESULT_OK);
  TableId extra = NO_TABLE;
  EXPECT_EQ(engine.TableOpen(path.c_str(), &extra), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_OPEN_NO_FREE_SLOT);
  for (TableId id : ids) {
    uint32_t count = 0;
    EXPECT_EQ(engine.TableCount(id, &count), RESULT_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  }
}

// Each row makes one call inside TableOpen fail, counted per kind of call: the first allocation is
// the probe buffer, the second the field list, the third the record buffer. Adding a call of one
// of these kinds to the open shifts the numbers. The lock here is the memory block's, hence the
// buffer's error and not the one for opening the file.
TEST_F(TableOpenTest, FailedAllocationsAndReadsLeaveNothingBehind) {
  std::string path = Make(BuildTable(kPeople, {Record(kPeople, {"Ann"})}));
  struct Row {
    const char* name;
    platform::FaultCall call;
    int n;
    uint16_t error;
  } rows[] = {
      {"open", platform::FaultCall::kOpen, 1, ERR_OPEN_FILE},
      {"looking for a journal (under the table's lock)", platform::FaultCall::kOpen, 2, ERR_OPEN_JOURNAL},
      {"probe buffer", platform::FaultCall::kAllocate, 1, ERR_NO_BUFFER},
      {"probe lock", platform::FaultCall::kLock, 1, ERR_NO_BUFFER},
      {"first read", platform::FaultCall::kRead, 1, ERR_OPEN_FIRST_READ},
      {"field list", platform::FaultCall::kAllocate, 2, ERR_NO_FIELD_LIST},
      {"record buffer", platform::FaultCall::kAllocate, 3, ERR_NO_BUFFER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared before the engine so that it is destroyed after it: the engine's destructor may
    // still close files through it.
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    faults.FailNth(row.call, row.n);
    TableId id = NO_TABLE;
    EXPECT_EQ(engine.TableOpen(path.c_str(), &id), RESULT_FAILED);
    EXPECT_EQ(engine.engineError(), row.error);
    // Shows that the planned failure really happened, and that nothing else caused the error.
    EXPECT_EQ(faults.faultsFired(), 1);
    EXPECT_EQ(engine.table(0), nullptr);
    // Every file the engine opened was closed again; the look for a journal
    // (or a failed open) opened nothing.
    EXPECT_EQ(faults.callCount(platform::FaultCall::kClose) + 1, faults.callCount(platform::FaultCall::kOpen));
    // The same engine opens the same file once the fault is spent. Getting slot 0 again shows that
    // the failed open gave back its slot.
    ASSERT_EQ(engine.TableOpen(path.c_str(), &id), RESULT_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  }
}

// A second slot on a file already open learns that it is the same file
// (identifying it) and lets go of its own descriptor: each failure has its
// own step, frees the new slot and leaves the first one working.
TEST_F(TableOpenTest, ASecondSlotOnTheSameFileFailsCleanly) {
  std::string path = Make(BuildTable(kPeople, {Record(kPeople, {"Ann"})}));
  struct Row {
    const char* name;
    platform::FaultCall call;
    uint16_t error;
  } rows[] = {
      {"identifying the file", platform::FaultCall::kIdentify, ERR_OPEN_IDENTIFY},
      {"closing the second descriptor", platform::FaultCall::kClose, ERR_OPEN_CLOSE_SECOND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    TableId first = NO_TABLE;
    ASSERT_EQ(engine.TableOpen(path.c_str(), &first), RESULT_OK);
    // Set after the first open, which has already identified its file once, so the count of 1 is
    // meant for the second open's call.
    faults.FailNth(row.call, 1);
    TableId second = NO_TABLE;
    EXPECT_EQ(engine.TableOpen(path.c_str(), &second), RESULT_FAILED);
    EXPECT_EQ(engine.engineError(), row.error);
    EXPECT_EQ(faults.faultsFired(), 1);
    // The second open had taken slot 1. It fails before the shared state counts it as a user, so
    // freeing the slot must leave that count alone; otherwise the first table would lose its file.
    EXPECT_EQ(engine.table(1), nullptr);
    uint32_t count = 0;
    EXPECT_EQ(engine.TableCount(first, &count), RESULT_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(engine.TableClose(first), RESULT_OK);
  }
}

}  // namespace
}  // namespace tablefile
