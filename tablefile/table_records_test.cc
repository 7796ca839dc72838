// Record operations through the buffer: visible counts, pending records,
// runs, ranges, deletion marks, packing, and files shorter than their count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

using tabletest::FileCall;

// The mark byte plus the 4 and 5 field bytes make up the 10 bytes of kRecord, so a change here
// needs kRecord, kHeader, Data and the 9-byte buffers below changed with it.
const std::vector<tabletest::FieldLayout> kFields = {{"A", 'C', 4}, {"B", 'C', 5}};  // record length 10
// Where record 1 starts in the file. The position checks below put record n at kHeader + (n - 1) *
// kRecord, so record 5 starts at 97 + 40 = 137.
constexpr uint32_t kHeader = 97;
constexpr uint32_t kRecord = 10;

// The nine field bytes of a record, different for each number used here: 7 gives "0007x0007". From
// 10000 on the text is longer and is cut to nine, so 20000 gives "20000x200", whose first five
// digits still tell the records apart.
std::string Data(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%04dx%04d", i, i);
  return std::string(text, 9);
}

// The pointer is good only as long as the string. Passing Bytes(Data(i)) straight into a call
// works because the temporary lives until the call returns, and the engine copies the bytes into
// its buffer before that.
const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

class TableRecordsTest : public ::testing::Test {
 protected:
  // Writes the file directly, without the engine, so that the tests start from bytes the engine
  // did not produce. The numbers in `deleted` are record numbers counted from 1, and those records
  // get '*' as their first byte.
  void MakeTable(int count, const tabletest::TableOptions& options = {}, std::vector<int> deleted = {}) {
    std::vector<std::string> records;
    for (int i = 1; i <= count; ++i) {
      bool isDeleted = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
      records.push_back((isDeleted ? "*" : " ") + Data(i));
    }
    path_ = dir_.File("t.dbf");
    tabletest::WriteBytes(path_, tabletest::BuildTable(kFields, records, options));
  }
  uint32_t Count(TableEngine& engine, TableId id) {
    uint32_t count = 0;
    EXPECT_EQ(engine.TableCount(id, &count), RESULT_OK);
    return count;
  }
  // Returns the field bytes, or a text with the engine's error number, so a failed read shows up
  // as a mismatch in the caller's comparison instead of ending the test. After a failure the
  // deleted flag comes back as 0.
  std::string Read(TableEngine& engine, TableId id, uint32_t n, uint8_t* deleted = nullptr) {
    uint8_t data[9];
    uint8_t flag = 0;
    EngineResult result = engine.TableReadRecord(id, n, data, &flag);
    if (deleted) *deleted = flag;
    if (result != RESULT_OK) return "<failed " + std::to_string(engine.engineError()) + ">";
    return std::string(reinterpret_cast<char*>(data), 9);
  }

  tabletest::TempDir dir_;
  // Empty until MakeTable has run, so a test calls that before it opens the table.
  std::string path_;
};

// Walks one table through the buffer modes. In append and insert mode the pending run is added to
// the stored count; in update mode it is not, because the buffered records are already counted.
TEST_F(TableRecordsTest, VisibleCountIncludesPendingRecordsInEachMode) {
  MakeTable(10);
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  // Each step works on the state the one before it left, so the order matters. The insertion at 3
  // does not continue the run of 11 and 12, which would go on at 13, so that run is written first
  // and the stored count goes from 10 to 12. The insertion at 4 does continue the run at 3 and
  // stays pending: 12 + 2 = 14 visible.
  struct Step {
    const char* name;
    std::function<EngineResult()> op;
    BufferMode mode;
    uint32_t visible;
    uint32_t recordCount;
  } steps[] = {
      {"open", [&] { return RESULT_OK; }, MODE_READ, 10, 10},
      {"append one", [&] { return engine.TableAddRecord(id, 11, Bytes(Data(11))); }, MODE_APPEND, 11, 10},
      {"append a second in the run", [&] { return engine.TableAddRecord(id, 12, Bytes(Data(12))); }, MODE_APPEND, 12, 10},
      {"insert elsewhere writes the run back", [&] { return engine.TableAddRecord(id, 3, Bytes(Data(0))); }, MODE_INSERT, 13, 12},
      {"insert continues the run", [&] { return engine.TableAddRecord(id, 4, Bytes(Data(0))); }, MODE_INSERT, 14, 12},
      {"flush", [&] { return engine.TableFlush(id); }, MODE_INSERT, 14, 14},
      {"change a record", [&] { return engine.TableWriteRecord(id, 7, Bytes(Data(70))); }, MODE_UPDATE, 14, 14},
      {"remove one", [&] { return engine.TableRemoveRecord(id, 1); }, MODE_READ, 13, 13},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(step.op(), RESULT_OK);
    EXPECT_EQ(engine.table(id)->mode, step.mode);
    EXPECT_EQ(Count(engine, id), step.visible);
    EXPECT_EQ(engine.table(id)->shared->recordCount, step.recordCount);
  }
  ASSERT_EQ(engine.TableClose(id), RESULT_OK);
  // A second engine has no buffered records of the first, so what it reads comes from the file.
  TableEngine reader;
  ASSERT_EQ(reader.TableOpen(path_.c_str(), &id), RESULT_OK);
  // Record 7 held Data(5) after the two insertions, so that is the one replaced by Data(70).
  // Removing record 1 then moves the rest down by one, which puts Data(70) sixth.
  std::vector<std::string> expected = {Data(2), Data(0), Data(0), Data(3), Data(4), Data(70), Data(6),
                                       Data(7), Data(8), Data(9), Data(10), Data(11), Data(12)};
  ASSERT_EQ(Count(reader, id), expected.size());
  for (uint32_t n = 1; n <= expected.size(); ++n) EXPECT_EQ(Read(reader, id, n), expected[n - 1]) << n;
  EXPECT_EQ(reader.TableClose(id), RESULT_OK);
}

TEST_F(TableRecordsTest, EmptyTableCollectsAppendsIntoOneRun) {
  MakeTable(0);
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  // With a capacity of 2 the second append would fill the run and be written back at once, and the
  // pending counts checked below would not hold.
  ASSERT_GE(engine.table(id)->capacity, 3);
  ASSERT_EQ(engine.TableAddRecord(id, 1, Bytes(Data(1))), RESULT_OK);
  EXPECT_EQ(engine.table(id)->mode, MODE_APPEND);
  ASSERT_EQ(engine.TableAddRecord(id, 2, Bytes(Data(2))), RESULT_OK);
  EXPECT_EQ(engine.table(id)->firstBuffered, 1u);
  EXPECT_EQ(engine.table(id)->bufferedCount, 2u);
  EXPECT_EQ(Count(engine, id), 2u);
  // The stored count moves only when the run is written back; the two visible records are 0 stored
  // plus 2 pending.
  EXPECT_EQ(engine.table(id)->shared->recordCount, 0u);
  uint8_t deleted = 9;
  EXPECT_EQ(Read(engine, id, 2, &deleted), Data(2)) << "a pending record reads from the buffer";
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

TEST_F(TableRecordsTest, RecordNumbersOutsideTheTableAreRefused) {
  MakeTable(4);
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  std::string before = tabletest::ReadBytes(path_);
  // Left unset on purpose of the checks: the range is tested before any record bytes are copied in
  // or out.
  uint8_t data[9], deleted;
  // Adding also accepts the position just after the last record, so with 4 records the first
  // refused number is 6 for an addition and 5 for the other operations.
  struct Row {
    const char* name;
    std::function<EngineResult()> op;
    uint16_t error;
  } rows[] = {
      {"read 0", [&] { return engine.TableReadRecord(id, 0, data, &deleted); }, ERR_READ_RANGE},
      {"read count + 1", [&] { return engine.TableReadRecord(id, 5, data, &deleted); }, ERR_READ_RANGE},
      {"add 0", [&] { return engine.TableAddRecord(id, 0, data); }, ERR_ADD_RANGE},
      {"add count + 2", [&] { return engine.TableAddRecord(id, 6, data); }, ERR_ADD_RANGE},
      {"remove 0", [&] { return engine.TableRemoveRecord(id, 0); }, ERR_REMOVE_RANGE},
      {"remove count + 1", [&] { return engine.TableRemoveRecord(id, 5); }, ERR_REMOVE_RANGE},
      {"write count + 1", [&] { return engine.TableWriteRecord(id, 5, data); }, ERR_MODIFY_RANGE},
      {"mark 0", [&] { return engine.TableMarkDeleted(id, 0); }, ERR_MODIFY_RANGE},
      {"recall count + 1", [&] { return engine.TableRecall(id, 5); }, ERR_MODIFY_RANGE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.op(), RESULT_OUT_OF_RANGE);
    EXPECT_EQ(engine.engineError(), row.error);
    EXPECT_EQ(Count(engine, id), 4u);
    // A refused call returns before it touches the buffer or the mode, so nothing is pending and
    // closing leaves the file's bytes as they were.
    EXPECT_EQ(engine.table(id)->mode, MODE_READ);
  }
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  EXPECT_TRUE(tabletest::ReadBytes(path_) == before);
  uint32_t count = 0;
  EXPECT_EQ(engine.TableCount(id, &count), RESULT_FAILED) << "a closed table";
  EXPECT_EQ(engine.engineError(), ERR_BAD_TABLE);
}

// A change to a record of a pending append or insert run is made in place and keeps the mode.
// Switching to update mode would drop the record from the visible count, since it is not yet in
// the stored one.
TEST_F(TableRecordsTest, MarkingAPendingAppendKeepsItPendingAndReachesTheFile) {
  MakeTable(2);
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  ASSERT_EQ(engine.TableAddRecord(id, 3, Bytes(Data(3))), RESULT_OK);
  ASSERT_EQ(engine.TableMarkDeleted(id, 3), RESULT_OK);
  EXPECT_EQ(engine.table(id)->mode, MODE_APPEND);
  uint8_t deleted = 0;
  EXPECT_EQ(Read(engine, id, 3, &deleted), Data(3));
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(engine.TableClose(id), RESULT_OK);
  std::string after = tabletest::ReadBytes(path_);
  EXPECT_EQ(after[kHeader + 2 * kRecord], '*');
  // The end marker sits right behind the third record, at 97 + 30 = 127, which shows that the
  // record was appended once.
  EXPECT_EQ(after[kHeader + 3 * kRecord], '\x1A');
}

// The read of record 2 buffers records 2 to 5, so the three changes fall in one run. Their indexes
// 0, 2 and 3 widen the changed range from 0..1 to 0..3 and then 0..4, end excluded, and closing
// writes them out.
TEST_F(TableRecordsTest, WritingADeletedRecordMakesItActiveAndRecallClearsTheMark) {
  MakeTable(5, {}, {2, 4});
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  uint8_t deleted = 0;
  Read(engine, id, 2, &deleted);
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(engine.TableWriteRecord(id, 2, Bytes(Data(20))), RESULT_OK);
  EXPECT_EQ(engine.table(id)->mode, MODE_UPDATE);
  ASSERT_EQ(engine.TableRecall(id, 4), RESULT_OK);
  ASSERT_EQ(engine.TableMarkDeleted(id, 5), RESULT_OK);
  ASSERT_EQ(engine.TableClose(id), RESULT_OK) << "the marks were still pending";
  std::string after = tabletest::ReadBytes(path_);
  EXPECT_EQ(after.substr(kHeader + kRecord, 10), " " + Data(20));
  EXPECT_EQ(after[kHeader + 3 * kRecord], ' ');
  EXPECT_EQ(after[kHeader + 4 * kRecord], '*');
  // Marking replaces only the first byte of the record; its fields stay as they were.
  EXPECT_EQ(after.substr(kHeader + 4 * kRecord + 1, 9), Data(5));
}

// The read at record 5 asks for 512 bytes but gets the 161 left in the file: 16 whole records, 5
// to 20, and the end marker, which the division by the record length drops.
TEST_F(TableRecordsTest, ReadAheadServesTheFollowingRecordsWithoutFileAccess) {
  MakeTable(20);
  tabletest::RecordingFiles files;
  TableEngine engine(files);
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  files.calls.clear();
  EXPECT_EQ(Read(engine, id, 5), Data(5));
  size_t afterFirst = files.calls.size();
  EXPECT_EQ(files.Only(FileCall::kRead).size(), 1u);
  EXPECT_EQ(files.Only(FileCall::kRead)[0].position, kHeader + 4 * kRecord);
  EXPECT_EQ(files.Only(FileCall::kRead)[0].size, 512);
  for (uint32_t n = 6; n <= 20; ++n) EXPECT_EQ(Read(engine, id, n), Data(static_cast<int>(n)));
  EXPECT_EQ(files.calls.size(), afterFirst) << "records 6 to 20 came from the buffer";
  EXPECT_EQ(Read(engine, id, 4), Data(4));
  EXPECT_EQ(files.Only(FileCall::kRead).size(), 2u) << "reading backwards loads the buffer again";
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

// Positions 2 and 3 form one run because the second is where the first ends. The visible count is
// 6 + 2 before the flush and 8 + 0 after it, so a caller sees no change.
TEST_F(TableRecordsTest, InsertRunOfTwoCountsBeforeAndAfterFlush) {
  MakeTable(6);
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  ASSERT_EQ(engine.TableAddRecord(id, 2, Bytes(Data(100))), RESULT_OK);
  ASSERT_EQ(engine.TableAddRecord(id, 3, Bytes(Data(101))), RESULT_OK);
  EXPECT_EQ(engine.table(id)->mode, MODE_INSERT);
  EXPECT_EQ(Count(engine, id), 8u);
  EXPECT_EQ(Read(engine, id, 3), Data(101)) << "pending insertion read from the buffer";
  ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
  EXPECT_EQ(Count(engine, id), 8u);
  EXPECT_EQ(engine.table(id)->shared->recordCount, 8u);
  std::vector<std::string> expected = {Data(1), Data(100), Data(101), Data(2), Data(3), Data(4), Data(5), Data(6)};
  for (uint32_t n = 1; n <= 8; ++n) EXPECT_EQ(Read(engine, id, n), expected[n - 1]) << n;
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

TEST_F(TableRecordsTest, FullRunIsWrittenBackAtCapacity) {
  MakeTable(0);
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  // Taken from the table, so the test holds for whatever buffer size the engine picks.
  const uint16_t capacity = engine.table(id)->capacity;
  for (uint32_t n = 1; n < capacity; ++n) ASSERT_EQ(engine.TableAddRecord(id, n, Bytes(Data(static_cast<int>(n)))), RESULT_OK);
  EXPECT_EQ(engine.table(id)->bufferedCount, capacity - 1);
  ASSERT_EQ(engine.TableAddRecord(id, capacity, Bytes(Data(capacity))), RESULT_OK);
  EXPECT_EQ(engine.table(id)->bufferedCount, 0u);
  EXPECT_EQ(engine.table(id)->shared->recordCount, capacity);
  // The mode outlives the write-back. With no records buffered it adds nothing to the count, and
  // the next append can go on from there.
  EXPECT_EQ(engine.table(id)->mode, MODE_APPEND);
  EXPECT_EQ(tabletest::ReadBytes(path_).size(), kHeader + capacity * kRecord + 1);
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

TEST_F(TableRecordsTest, PackingRemovesMarkedRecordsFromTheLastDown) {
  MakeTable(5, {}, {2, 4});
  tabletest::RecordingFiles files;
  TableEngine engine(files);
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  std::vector<uint32_t> removed;
  // Going down, a removal shifts only records already looked at. Going up, removing record 2 would
  // turn the old 3 into 2, and the next step would skip it. The count is taken once, before the
  // removals.
  for (uint32_t n = Count(engine, id); n >= 1; --n) {
    uint8_t deleted = 0;
    Read(engine, id, n, &deleted);
    if (deleted) {
      const platform::FileHandle file = engine.table(id)->file;
      // Counts writes to the table's own handle only, so writes to other files do not shift the
      // index used below.
      size_t writesBefore = files.Only(FileCall::kWrite, file).size();
      ASSERT_EQ(engine.TableRemoveRecord(id, n), RESULT_OK);
      removed.push_back(n);
      // The first write of a removal to the table lands on the removed record.
      EXPECT_EQ(files.Only(FileCall::kWrite, file)[writesBefore].position, kHeader + (n - 1) * kRecord);
    }
  }
  EXPECT_EQ(removed, (std::vector<uint32_t>{4, 2}));
  ASSERT_EQ(engine.TableClose(id), RESULT_OK);
  TableEngine reader(files);
  ASSERT_EQ(reader.TableOpen(path_.c_str(), &id), RESULT_OK);
  ASSERT_EQ(Count(reader, id), 3u);
  EXPECT_EQ(Read(reader, id, 1), Data(1));
  EXPECT_EQ(Read(reader, id, 2), Data(3));
  EXPECT_EQ(Read(reader, id, 3), Data(5));
  EXPECT_EQ(reader.TableClose(id), RESULT_OK);
}

// A file whose header promises more records than it holds.
TEST_F(TableRecordsTest, RecordsPastTheEndOfAShortFileFailInsteadOfReadingStaleBytes) {
  tabletest::TableOptions options;
  // The file ends up with 97 + 40 + 5 = 142 bytes, so record 5 starts at 137 with only five of its
  // ten bytes there, and record 6 would start at 147, past the end.
  options.countOverride = 6;  // the file holds 4 records and no marker
  options.endMarker = false;
  MakeTable(4, options);
  std::string bytes = tabletest::ReadBytes(path_);
  tabletest::WriteBytes(path_, bytes + "12345");  // half a fifth record
  TableEngine engine;
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  // The count comes from the header, not from the file's size, so records 5 and 6 pass the range
  // check and fail only when they are read.
  EXPECT_EQ(Count(engine, id), 6u);
  EXPECT_EQ(Read(engine, id, 1), Data(1));
  EXPECT_EQ(Read(engine, id, 4), Data(4));
  struct Row {
    const char* name;
    uint32_t n;
  } rows[] = {{"partly past the end", 5}, {"wholly past the end", 6}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t data[9];
    uint8_t deleted;
    EXPECT_EQ(engine.TableReadRecord(id, row.n, data, &deleted), RESULT_FAILED);
    EXPECT_EQ(engine.engineError(), ERR_READ_READ);
    EXPECT_EQ(engine.TableMarkDeleted(id, row.n), RESULT_FAILED);
    // The failed read before this released the buffer, so the change goes through the branch that
    // allocates and fills a new one, and reports that branch's error.
    EXPECT_EQ(engine.engineError(), ERR_MODIFY_READ);
  }
  EXPECT_EQ(Read(engine, id, 2), Data(2)) << "the table still reads after the failures";
  // Removing record 1 moves the rest down and stops at the end of the file.
  ASSERT_EQ(engine.TableRemoveRecord(id, 1), RESULT_OK);
  EXPECT_EQ(Read(engine, id, 1), Data(2));
  EXPECT_EQ(Read(engine, id, 3), Data(4));
  EXPECT_EQ(Count(engine, id), 5u);
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

// Makes single calls fail and checks that a failed read leaves no buffer behind: without one, no
// later read can be served from bytes that were never properly loaded.
TEST_F(TableRecordsTest, ReadFailuresReleaseTheBufferAndTheNextReadWorks) {
  MakeTable(8);
  platform::FaultInjector faults;
  TableEngine engine(faults.files(), faults.memory());
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  // Record numbers depend on the row order. After the first row's good read the buffer holds
  // records 3 to 8, so the second row takes record 1; record 4 would come from the buffer and the
  // read fault would not be met.
  struct Row {
    const char* name;
    platform::FaultCall call;
    uint16_t error;
    uint32_t n;  // a record not in the buffer
  } rows[] = {
      {"positioning", platform::FaultCall::kSeek, ERR_READ_SEEK, 3},
      {"reading", platform::FaultCall::kRead, ERR_READ_READ, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    faults.FailNth(row.call, 1);
    uint8_t data[9], deleted;
    EXPECT_EQ(engine.TableReadRecord(id, row.n, data, &deleted), RESULT_FAILED);
    EXPECT_EQ(engine.engineError(), row.error);
    EXPECT_FALSE(engine.table(id)->buffer.ok());
    EXPECT_EQ(Read(engine, id, row.n), Data(static_cast<int>(row.n)));
  }
  faults.FailNth(platform::FaultCall::kAllocate, 1);
  ASSERT_EQ(engine.TableRemoveRecord(id, 1), RESULT_WRITE_FAILED);  // move buffer
  // The failed removal gave up the record buffer as well, so the next read has to allocate one,
  // and this second fault hits that allocation.
  faults.FailNth(platform::FaultCall::kAllocate, 1);
  uint8_t data[9], deleted;
  EXPECT_EQ(engine.TableReadRecord(id, 2, data, &deleted), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_NO_BUFFER) << "the record buffer could not be allocated again";
  // Record 2 still holds its old data: the removal failed before it moved anything.
  EXPECT_EQ(Read(engine, id, 2), Data(2));
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}


// Reading forward, each read-ahead takes twice the last, up to 64 KiB; a
// jump starts again at the buffer size. Every record reads as the file
// holds it, and none past the count, whatever the run holds behind it.
TEST_F(TableRecordsTest, AForwardScanReadsInGrowingRuns) {
  tabletest::TableOptions options;
  options.countOverride = 19000;  // the file holds 20000 records
  MakeTable(20000, options);
  tabletest::RecordingFiles files;
  TableEngine engine(files);
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  files.calls.clear();
  for (uint32_t n = 1; n <= 19000; ++n) ASSERT_EQ(Read(engine, id, n), Data(static_cast<int>(n))) << n;
  // The last run starts at record 13053 and holds 6553 records, so 19001 is in the buffer. It is
  // refused because the count is checked before the buffer is used.
  EXPECT_EQ(Read(engine, id, 19001), "<failed 401>");
  std::vector<FileCall> reads = files.Only(FileCall::kRead);
  ASSERT_GE(reads.size(), 8u);
  // Read sizes in order; the last one stands for any further reads too.
  const int64_t sizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 65536};
  int64_t position = kHeader;
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i + 1));
    EXPECT_EQ(reads[i].position, position) << "each run starts where the last one's whole records end";
    EXPECT_EQ(reads[i].size, sizes[std::min(i, sizeof sizes / sizeof sizes[0] - 1)]);
    // Only whole records count: of 512 bytes 510 are used, and the next run starts at 97 + 510 =
    // 607, reading the two left-over bytes again.
    position += reads[i].size / kRecord * kRecord;
  }
  EXPECT_LE(reads.size(), 8u + 190000 / 65536 + 1) << "no more reads than the runs need";
  // A jump back reads the buffer size again.
  files.calls.clear();
  ASSERT_EQ(Read(engine, id, 3), Data(3));
  reads = files.Only(FileCall::kRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].size, 512);
  // A change to a record read in a long run writes that record only.
  ASSERT_EQ(Read(engine, id, 4000), Data(4000));
  // Record 4001 is index 1 of the run that starts at 4000, so the changed range is 1..2, end
  // excluded. The record was active already, but a recall counts as a change without comparing, so
  // the flush has one record to write.
  ASSERT_EQ(engine.TableRecall(id, 4001), RESULT_OK);
  files.calls.clear();
  ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
  std::vector<FileCall> writes = files.Only(FileCall::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].size, kRecord);
  ASSERT_EQ(engine.TableClose(id), RESULT_OK);
}

}  // namespace
}  // namespace tablefile
