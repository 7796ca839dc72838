// The record buffer's write-back: the exact bytes that move for insertions,
// removals and appends, the chunk order of long shifts, the header update at
// close, and every failure number of the write-back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

using tabletest::FileCall;

// Two fields of 4 and 5 bytes: record length 10, header length 97.
const std::vector<tabletest::FieldLayout> kFields = {{"A", 'C', 4}, {"B", 'C', 5}};
constexpr uint32_t kHeader = 97;
constexpr uint32_t kRecord = 10;

std::string Data(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%c%04d", i % 10000, 'a' + i % 26, (i * 7) % 10000);
  return std::string(text, 9);
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

class TableBufferTest : public ::testing::Test {
 protected:
  // A table of records 1..count whose data is Data(i).
  std::string MakeTable(int count) {
    std::vector<std::string> records;
    for (int i = 1; i <= count; ++i) records.push_back(" " + Data(i));
    path_ = dir_.File("t.dbf");
    tabletest::WriteBytes(path_, tabletest::BuildTable(kFields, records));
    return path_;
  }
  std::string FileBytes() const { return tabletest::ReadBytes(path_); }

  // Reads every record through the engine and compares with `expected`.
  static void ExpectRecords(TableEngine& engine, TableId id, const std::vector<std::string>& expected) {
    uint32_t count = 0;
    ASSERT_EQ(engine.TableCount(id, &count), RESULT_OK);
    ASSERT_EQ(count, expected.size());
    for (uint32_t n = 1; n <= count; ++n) {
      uint8_t data[9];
      uint8_t deleted = 9;
      ASSERT_EQ(engine.TableReadRecord(id, n, data, &deleted), RESULT_OK) << "record " << n;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 9), expected[n - 1]) << "record " << n;
      EXPECT_EQ(deleted, 0) << "record " << n;
    }
  }

  static std::vector<std::string> Expected(int count) {
    std::vector<std::string> expected;
    for (int i = 1; i <= count; ++i) expected.push_back(Data(i));
    return expected;
  }

  tabletest::TempDir dir_;
  std::string path_;
};

TEST_F(TableBufferTest, InsertionBeforeTheFirstRecordMovesTheRestUp) {
  MakeTable(3);
  std::string before = FileBytes();
  tabletest::RecordingFiles files;
  TableEngine engine(files);
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  std::string added = "NEW1xNEW1";
  ASSERT_EQ(engine.TableAddRecord(id, 1, Bytes(added)), RESULT_OK);
  EXPECT_EQ(engine.table(id)->mode, MODE_INSERT);
  files.calls.clear();
  ASSERT_EQ(engine.TableFlush(id), RESULT_OK);

  // On the table: the 3 records and the marker go up by one record, the new
  // record goes into the gap, then the header takes the new count.
  std::vector<FileCall> writes = files.Only(FileCall::kWrite, engine.table(id)->file);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].position, 107);
  EXPECT_EQ(writes[0].size, 31);
  EXPECT_EQ(writes[1].position, 97);
  EXPECT_EQ(writes[1].size, 10);
  EXPECT_EQ(writes[2].position, 1);
  EXPECT_EQ(writes[2].size, 7);
  EXPECT_EQ(engine.table(id)->shared->recordCount, 4u);

  std::string after = FileBytes();
  ASSERT_EQ(after.size(), before.size() + 10);
  EXPECT_EQ(tabletest::Get32(after, 4), 4u) << "the count is written with the move";
  EXPECT_EQ(after.substr(8, 97 - 8), before.substr(8, 97 - 8));
  EXPECT_EQ(after.substr(97, 10), " " + added);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".jnl")) << "the journal is gone";
  EXPECT_EQ(after.substr(107), before.substr(97));
  ASSERT_EQ(engine.TableClose(id), RESULT_OK);
  EXPECT_EQ(tabletest::Get32(FileBytes(), 4), 4u);
}

// A header that promises more records than the file holds: an insertion
// moves the records and the marker that the file does hold, and the file
// grows by the inserted record only, not to the length the count implies.
TEST_F(TableBufferTest, InsertionIntoAFileShorterThanItsCountGrowsItByTheNewRecordOnly) {
  struct Row {
    const char* name;
    int64_t count;  // in the header; the file holds 3 records and the marker
  } rows[] = {{"three records short", 6}, {"a count far beyond the file", 100000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tabletest::TableOptions options;
    options.countOverride = row.count;
    path_ = dir_.File("short.dbf");
    tabletest::WriteBytes(path_, tabletest::BuildTable(kFields, {" " + Data(1), " " + Data(2), " " + Data(3)}, options));
    std::string before = FileBytes();
    TableEngine engine;
    TableId id;
    ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
    std::string added = "NEW1xNEW1";
    ASSERT_EQ(engine.TableAddRecord(id, 1, Bytes(added)), RESULT_OK);
    ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
    EXPECT_EQ(engine.table(id)->shared->recordCount, static_cast<uint32_t>(row.count + 1));

    std::string after = FileBytes();
    ASSERT_EQ(after.size(), before.size() + kRecord);
    EXPECT_EQ(after.substr(kHeader, kRecord), " " + added);
    EXPECT_EQ(after.substr(kHeader + kRecord), before.substr(kHeader)) << "3 records and the marker moved up";
    const std::string expected[] = {added, Data(1), Data(2), Data(3)};
    for (uint32_t n = 1; n <= 4; ++n) {
      uint8_t data[9];
      uint8_t deleted = 9;
      ASSERT_EQ(engine.TableReadRecord(id, n, data, &deleted), RESULT_OK) << "record " << n;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 9), expected[n - 1]) << "record " << n;
    }
    ASSERT_EQ(engine.TableClose(id), RESULT_OK);
  }
}

TEST_F(TableBufferTest, RemovingTheLastRecordMovesOnlyTheEndMarker) {
  MakeTable(3);
  std::string before = FileBytes();
  tabletest::RecordingFiles files;
  TableEngine engine(files);
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  files.calls.clear();
  ASSERT_EQ(engine.TableRemoveRecord(id, 3), RESULT_OK);
  std::vector<FileCall> writes = files.Only(FileCall::kWrite, engine.table(id)->file);
  ASSERT_EQ(writes.size(), 2u) << "the marker, then the header";
  EXPECT_EQ(writes[0].position, kHeader + 2 * kRecord);
  EXPECT_EQ(writes[0].size, 1);
  EXPECT_EQ(writes[1].position, 1);
  std::string after = FileBytes();
  ASSERT_EQ(after.size(), before.size()) << "a removal never shortens the file";
  EXPECT_EQ(after[kHeader + 2 * kRecord], '\x1A');
  EXPECT_EQ(after.substr(kHeader + 2 * kRecord + 1), before.substr(kHeader + 2 * kRecord + 1));
  EXPECT_EQ(engine.table(id)->shared->recordCount, 2u);
  EXPECT_EQ(engine.table(id)->mode, MODE_READ);
  ExpectRecords(engine, id, Expected(2));
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

// Appended records go out marked deleted with the end marker behind them,
// then the header's count, then the records again with their own deletion
// bytes.
TEST_F(TableBufferTest, AppendingTwoRecordsWritesThemMarkedThenTheCountThenTheirMarks) {
  MakeTable(5);
  tabletest::RecordingFiles files;
  TableEngine engine(files);
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  ASSERT_EQ(engine.TableAddRecord(id, 6, Bytes(Data(6))), RESULT_OK);
  ASSERT_EQ(engine.TableAddRecord(id, 7, Bytes(Data(7))), RESULT_OK);
  files.calls.clear();
  ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
  std::vector<FileCall> writes = files.Only(FileCall::kWrite);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].position, kHeader + 5 * kRecord);
  EXPECT_EQ(writes[0].size, 2 * kRecord + 1);
  EXPECT_EQ(writes[1].position, 1) << "then the header's date and count";
  EXPECT_EQ(writes[1].size, 7);
  EXPECT_EQ(writes[2].position, kHeader + 5 * kRecord) << "then the records with their own marks";
  EXPECT_EQ(writes[2].size, 2 * kRecord);
  std::string after = FileBytes();
  EXPECT_EQ(after.size(), kHeader + 7 * kRecord + 1);
  EXPECT_EQ(after.back(), '\x1A');
  EXPECT_EQ(after.substr(kHeader + 5 * kRecord, 20), " " + Data(6) + " " + Data(7));
  ExpectRecords(engine, id, Expected(7));
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
}

// The records of a file as two kinds of reader see them: those that go by
// the header's count, and those that read up to the end marker; each gives
// the records that are not marked deleted.
struct ReaderViews {
  size_t byCount = 0;
  size_t byMarker = 0;
};
ReaderViews ActiveRecords(const std::string& file) {
  ReaderViews views;
  const uint32_t count = tabletest::Get32(file, 4);
  for (size_t at = kHeader, n = 0; at < file.size(); at += kRecord, ++n) {
    const char flag = file[at];
    if (flag == '\x1A') break;
    if (flag == ' ') {
      ++views.byMarker;
      if (n < count) ++views.byCount;
    }
  }
  return views;
}

// A crash before any one of an append's writes (every write from the n-th
// on fails, and the process goes without a close) leaves both kinds of
// reader the records acknowledged before; after the last write both see
// the new ones.
TEST_F(TableBufferTest, ACrashDuringAnAppendShowsEveryReaderTheSameRecords) {
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("writes from the " + std::to_string(n) + "th fail");
    MakeTable(5);
    {
      platform::FaultInjector faults;
      TableEngine engine(faults.files(), faults.memory());
      TableId id;
      ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
      ASSERT_EQ(engine.TableAddRecord(id, 6, Bytes(Data(6))), RESULT_OK);
      faults.FailNth(platform::FaultCall::kWrite, n, true);
      EngineResult flushed = engine.TableFlush(id);
      EXPECT_EQ(flushed == RESULT_OK, n == 4);
      // The engine goes without a close, as a killed process would.
    }
    ReaderViews views = ActiveRecords(FileBytes());
    EXPECT_EQ(views.byCount, n == 4 ? 6u : 5u);
    EXPECT_EQ(views.byMarker, views.byCount) << "the count and the end marker disagree";
  }
}

// A stretch of two whole chunks and 613 bytes: 52,490 records of 10 bytes
// and the marker. Each read takes the chunk and the record's length beside
// it (the bytes the chunk's new place holds, which the journal keeps).
TEST_F(TableBufferTest, LongShiftsMoveInChunksInTheirOrder) {
  constexpr int64_t kChunk = static_cast<int64_t>(MOVE_CHUNK_SIZE);
  constexpr int64_t kStretch = 2 * kChunk + 613;
  struct Row {
    const char* name;
    bool insert;
    std::vector<int64_t> writeOffsets;  // from the first record of the stretch
    std::vector<int64_t> sizes;
    int64_t moveBy;
  } rows[] = {
      {"insertion: last chunk first", true, {kStretch - kChunk + 10, kStretch - 2 * kChunk + 10, 10}, {kChunk, kChunk, 613}, +10},
      {"removal: first chunk first", false, {-10, kChunk - 10, 2 * kChunk - 10}, {kChunk, kChunk, 613}, -10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTable(row.insert ? 52490 : 52491);
    tabletest::RecordingFiles files;
    TableEngine engine(files);
    TableId id;
    ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
    const platform::FileHandle file = engine.table(id)->file;
    files.calls.clear();
    if (row.insert) {
      ASSERT_EQ(engine.TableAddRecord(id, 1, Bytes(Data(0))), RESULT_OK);
      ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
    } else {
      ASSERT_EQ(engine.TableRemoveRecord(id, 1), RESULT_OK);
    }
    const int64_t stretchStart = row.insert ? kHeader : kHeader + kRecord;
    std::vector<FileCall> reads = files.Only(FileCall::kRead, file);
    std::vector<FileCall> writes = files.Only(FileCall::kWrite, file);
    // Before the chunks: a removal reads the removed record (the journal
    // keeps it), both read the header bytes the journal names.
    const size_t firstChunkRead = row.insert ? 1 : 2;
    ASSERT_GE(reads.size(), firstChunkRead + 3);
    ASSERT_GE(writes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("chunk " + std::to_string(i + 1));
      const int64_t from = stretchStart + row.writeOffsets[i] - row.moveBy;
      EXPECT_EQ(reads[firstChunkRead + i].position, row.insert ? from : from - 10);
      EXPECT_EQ(reads[firstChunkRead + i].size, row.sizes[i] + 10);
      EXPECT_EQ(writes[i].position, stretchStart + row.writeOffsets[i]);
      EXPECT_EQ(writes[i].size, row.sizes[i]);
    }
    std::vector<std::string> expected = Expected(row.insert ? 52490 : 52491);
    if (row.insert) {
      expected.insert(expected.begin(), Data(0));
    } else {
      expected.erase(expected.begin());
    }
    ExpectRecords(engine, id, expected);
    ASSERT_EQ(engine.TableClose(id), RESULT_OK);
    std::string after = FileBytes();
    EXPECT_EQ(after[kHeader + expected.size() * kRecord], '\x1A');
  }
}

TEST_F(TableBufferTest, FlushWithNothingPendingTouchesNothing) {
  MakeTable(4);
  std::string before = FileBytes();
  tabletest::RecordingFiles files;
  TableEngine engine(files);
  TableId id;
  ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
  files.calls.clear();
  EXPECT_EQ(engine.TableFlush(id), RESULT_OK) << "right after open";
  uint8_t data[9], deleted;
  ASSERT_EQ(engine.TableReadRecord(id, 2, data, &deleted), RESULT_OK);
  ASSERT_GT(engine.table(id)->bufferedCount, 0u);
  size_t afterRead = files.calls.size();
  EXPECT_EQ(engine.TableFlush(id), RESULT_OK) << "in MODE_READ with records buffered";
  EXPECT_EQ(files.calls.size(), afterRead);
  EXPECT_EQ(engine.table(id)->shared->headerChanged, 0);
  ASSERT_EQ(engine.TableClose(id), RESULT_OK);
  EXPECT_EQ(FileBytes(), before) << "a table only read keeps every byte, its date included";
  EXPECT_EQ(engine.TableFlush(id), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_BAD_TABLE);
}

TEST_F(TableBufferTest, CloseAfterAChangeWritesTodayAndTheCount) {
  struct Row {
    const char* name;
    platform::LocalDate today;
    uint8_t year;
  } rows[] = {{"2024", {2024, 3, 9}, 124}, {"1999", {1999, 12, 31}, 99}, {"2000", {2000, 1, 1}, 100}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTable(2);
    std::string before = FileBytes();
    platform::FixedClock clock(row.today);
    TableEngine engine(platform::RealFileSystem(), platform::RealMemory(), clock);
    TableId id;
    ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
    ASSERT_EQ(engine.TableAddRecord(id, 3, Bytes(Data(3))), RESULT_OK);
    ASSERT_EQ(engine.TableClose(id), RESULT_OK) << "close writes back the pending append";
    std::string after = FileBytes();
    EXPECT_EQ(static_cast<uint8_t>(after[1]), row.year);
    EXPECT_EQ(static_cast<uint8_t>(after[2]), row.today.month);
    EXPECT_EQ(static_cast<uint8_t>(after[3]), row.today.day);
    EXPECT_EQ(tabletest::Get32(after, 4), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after.substr(8, kHeader - 8), before.substr(8, kHeader - 8));
  }
}

// Each step of a write-back that fails gives its own number; the pending
// records are dropped, the mode and the record count stay.
TEST_F(TableBufferTest, EveryWriteBackFailureHasItsNumber) {
  using platform::FaultCall;
  enum Op { kAppend, kInsert, kUpdate, kRemove };
  struct Row {
    const char* name;
    Op op;
    FaultCall call;
    int n;
    uint16_t error;
    EngineResult result;
    bool fileUnchanged;  // the file reads as before (a failed move is undone)
  } rows[] = {
      {"append: seek", kAppend, FaultCall::kSeek, 1, ERR_FLUSH_APPEND_SEEK, RESULT_FAILED, true},
      {"append: write", kAppend, FaultCall::kWrite, 1, ERR_FLUSH_WRITE, RESULT_WRITE_FAILED, true},
      {"insert: the file's length", kInsert, FaultCall::kSize, 1, ERR_INSERT_LENGTH, RESULT_FAILED, true},
      {"insert: move buffer", kInsert, FaultCall::kAllocate, 1, ERR_INSERT_BUFFER, RESULT_FAILED, true},
      {"insert: the header the journal names", kInsert, FaultCall::kRead, 1, ERR_JOURNAL_BEGIN, RESULT_WRITE_FAILED, true},
      {"insert: journal buffer", kInsert, FaultCall::kAllocate, 2, ERR_JOURNAL_BEGIN, RESULT_WRITE_FAILED, true},
      {"insert: creating the journal", kInsert, FaultCall::kCreate, 1, ERR_JOURNAL_BEGIN, RESULT_WRITE_FAILED, true},
      {"insert: the journal's first record", kInsert, FaultCall::kWrite, 1, ERR_JOURNAL_BEGIN, RESULT_WRITE_FAILED, true},
      {"insert: making room", kInsert, FaultCall::kExtend, 1, ERR_INSERT_ROOM, RESULT_WRITE_FAILED, true},
      {"insert: reading the chunk", kInsert, FaultCall::kRead, 2, ERR_INSERT_READ, RESULT_FAILED, true},
      {"insert: saving what the chunk overwrites", kInsert, FaultCall::kWrite, 3, ERR_JOURNAL_WRITE, RESULT_WRITE_FAILED, true},
      {"insert: moving the chunk", kInsert, FaultCall::kWrite, 5, ERR_INSERT_WRITE, RESULT_WRITE_FAILED, true},
      {"insert: records into the gap", kInsert, FaultCall::kWrite, 9, ERR_INSERT_WRITE, RESULT_WRITE_FAILED, true},
      {"insert: the header", kInsert, FaultCall::kWrite, 13, ERR_INSERT_HEADER, RESULT_WRITE_FAILED, true},
      {"insert: the commit", kInsert, FaultCall::kTruncate, 1, ERR_JOURNAL_COMMIT, RESULT_WRITE_FAILED, true},
      {"append: the file's length and links", kAppend, FaultCall::kFacts, 1, ERR_TABLE_FACTS, RESULT_FAILED, true},
      {"update: seek", kUpdate, FaultCall::kSeek, 1, ERR_FLUSH_UPDATE_SEEK, RESULT_FAILED, true},
      {"update: write", kUpdate, FaultCall::kWrite, 1, ERR_FLUSH_WRITE, RESULT_WRITE_FAILED, true},
      {"remove: the file's length", kRemove, FaultCall::kSize, 1, ERR_REMOVE_LENGTH, RESULT_WRITE_FAILED, true},
      {"remove: move buffer", kRemove, FaultCall::kAllocate, 1, ERR_REMOVE_BUFFER, RESULT_WRITE_FAILED, true},
      {"remove: creating the journal", kRemove, FaultCall::kCreate, 1, ERR_JOURNAL_BEGIN, RESULT_WRITE_FAILED, true},
      {"remove: reading the removed record", kRemove, FaultCall::kRead, 1, ERR_REMOVE_READ, RESULT_WRITE_FAILED, true},
      {"remove: reading the chunk", kRemove, FaultCall::kRead, 3, ERR_REMOVE_READ, RESULT_WRITE_FAILED, true},
      {"remove: saving what the chunk overwrites", kRemove, FaultCall::kWrite, 3, ERR_JOURNAL_WRITE, RESULT_WRITE_FAILED, true},
      {"remove: moving the chunk", kRemove, FaultCall::kWrite, 5, ERR_REMOVE_WRITE, RESULT_WRITE_FAILED, true},
      {"remove: the header", kRemove, FaultCall::kWrite, 9, ERR_REMOVE_HEADER, RESULT_WRITE_FAILED, true},
      {"remove: the commit", kRemove, FaultCall::kTruncate, 1, ERR_JOURNAL_COMMIT, RESULT_WRITE_FAILED, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTable(1000);  // 10001 bytes behind the first record: one chunk
    std::string before = FileBytes();
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    TableId id;
    ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
    EngineResult result;
    BufferMode mode;
    if (row.op == kRemove) {
      faults.FailNth(row.call, row.n);
      result = engine.TableRemoveRecord(id, 1);
      mode = MODE_DELETE;
      // The operation that triggered a failed write-back reports it as such.
      EXPECT_EQ(result, RESULT_WRITE_FAILED);
    } else {
      switch (row.op) {
        case kAppend: ASSERT_EQ(engine.TableAddRecord(id, 1001, Bytes(Data(0))), RESULT_OK); break;
        case kInsert: ASSERT_EQ(engine.TableAddRecord(id, 1, Bytes(Data(0))), RESULT_OK); break;
        default: ASSERT_EQ(engine.TableWriteRecord(id, 500, Bytes(Data(0))), RESULT_OK); break;
      }
      mode = engine.table(id)->mode;
      faults.FailNth(row.call, row.n);
      result = engine.TableFlush(id);
      EXPECT_EQ(result, row.result);
    }
    EXPECT_EQ(engine.engineError(), row.error);
    EXPECT_EQ(faults.faultsFired(), 1);
    const TableHandle* table = engine.table(id);
    // A failed move is undone and dropped; records that a plain write-back
    // could not write stay pending, for the next write-back to write.
    const bool moves = row.op == kInsert || row.op == kRemove;
    EXPECT_EQ(table->buffer.ok(), !moves) << (moves ? "the undone move is dropped" : "the records stay pending");
    EXPECT_EQ(table->bufferedCount == 0, moves);
    EXPECT_EQ(table->mode, mode);
    EXPECT_EQ(table->shared->recordCount, 1000u);
    EXPECT_EQ(table->shared->headerChanged, 0);
    uint32_t count = 0;
    EXPECT_EQ(engine.TableCount(id, &count), RESULT_OK);
    EXPECT_EQ(count, row.op == kAppend ? 1001u : 1000u);
    if (!moves) {
      EXPECT_TRUE(FileBytes() == before) << "byte for byte as before";
      ASSERT_EQ(engine.TableFlush(id), RESULT_OK) << "the pending records are written on the next try";
      std::vector<std::string> expected = Expected(1000);
      if (row.op == kAppend) expected.push_back(Data(0));
      else expected[499] = Data(0);
      ExpectRecords(engine, id, expected);
    }
    if (row.fileUnchanged && moves) {
      EXPECT_TRUE(FileBytes() == before) << "byte for byte as before";
      EXPECT_FALSE(std::filesystem::exists(path_ + ".jnl")) << "the undone move's journal is gone";
      ExpectRecords(engine, id, Expected(1000));
    }
    EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  }
}

TEST_F(TableBufferTest, CloseFailuresKeepTheFirstNumberAndFreeTheSlot) {
  using platform::FaultCall;
  struct Row {
    const char* name;
    bool flushedBefore;  // a write-back already changed the file
    bool pending;        // an append still waits in the buffer
    FaultCall call;
    bool persist;
    EngineResult result;
    uint16_t error;
  } rows[] = {
      {"header positioning", true, false, FaultCall::kSeek, false, RESULT_FAILED, ERR_CLOSE_HEADER_SEEK},
      {"header write", true, false, FaultCall::kWrite, false, RESULT_WRITE_FAILED, ERR_CLOSE_HEADER_WRITE},
      {"closing the file", true, false, FaultCall::kClose, false, RESULT_FAILED, ERR_CLOSE_FILE},
      {"pending write-back, nothing changed before", false, true, FaultCall::kWrite, true, RESULT_WRITE_FAILED, ERR_FLUSH_WRITE},
      {"pending write-back, then the header", true, true, FaultCall::kWrite, true, RESULT_WRITE_FAILED, ERR_FLUSH_WRITE},
      {"pending write-back, then the close", false, true, FaultCall::kSeek, false, RESULT_WRITE_FAILED, ERR_FLUSH_APPEND_SEEK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTable(3);
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    TableId id;
    ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
    if (row.flushedBefore) {
      ASSERT_EQ(engine.TableAddRecord(id, 4, Bytes(Data(4))), RESULT_OK);
      ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
    }
    if (row.pending) {
      ASSERT_EQ(engine.TableAddRecord(id, engine.table(id)->shared->recordCount + 1, Bytes(Data(9))), RESULT_OK);
    }
    faults.FailNth(row.call, 1, row.persist);
    if (row.error == ERR_FLUSH_APPEND_SEEK) faults.FailNth(FaultCall::kClose, 1);
    EXPECT_EQ(engine.TableClose(id), row.result);
    EXPECT_EQ(engine.engineError(), row.error);
    EXPECT_EQ(engine.table(id), nullptr) << "the slot is freed in every case";
    EXPECT_EQ(faults.callCount(FaultCall::kClose), 1);
  }
}

// A write-back that runs out of disk space leaves the file as it was.
TEST_F(TableBufferTest, FullDiskLeavesTheTableAsItWas) {
  struct Row {
    const char* name;
    bool insert;
    int records;  // in the table
    int adds;     // in one run
    int64_t room; // bytes of growth the disk still has
    bool shortWrite;
    uint16_t error;
  } rows[] = {
      {"insertion, no room for the journal", true, 3, 1, 5, false, ERR_JOURNAL_BEGIN},
      {"insertion, several chunks, no room for the journal", true, 30000, 2, 19, false, ERR_JOURNAL_BEGIN},
      {"insertion, no room at all", true, 50, 1, 0, false, ERR_JOURNAL_BEGIN},
      // The journal's start: two count blocks of 32 bytes and a first record
      // of 9 + 91 bytes.
      {"insertion, room for the journal's start only", true, 3, 1, 169, false, ERR_INSERT_ROOM},
      {"insertion, the journal fills the disk", true, 30000, 2, 1000, false, ERR_JOURNAL_WRITE},
      {"append, disk full", false, 3, 2, 7, false, ERR_FLUSH_WRITE},
      {"append, short write", false, 3, 2, 0, true, ERR_FLUSH_WRITE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeTable(row.records);
    std::string before = FileBytes();
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    TableId id;
    ASSERT_EQ(engine.TableOpen(path_.c_str(), &id), RESULT_OK);
    uint32_t at = row.insert ? 2 : static_cast<uint32_t>(row.records) + 1;
    for (int i = 0; i < row.adds; ++i) ASSERT_EQ(engine.TableAddRecord(id, at + static_cast<uint32_t>(i), Bytes(Data(0))), RESULT_OK);
    if (row.shortWrite) {
      faults.ShortWrite(1, 4);
    } else {
      faults.DiskFullAfter(row.room);
    }
    EXPECT_EQ(engine.TableFlush(id), RESULT_WRITE_FAILED);
    EXPECT_EQ(engine.engineError(), row.error);
    EXPECT_GE(faults.faultsFired(), 1);
    faults.Clear();
    // New bytes may stand behind the marker; everything up to it is as before.
    size_t marker = kHeader + static_cast<size_t>(row.records) * kRecord;
    std::string after = FileBytes();
    EXPECT_TRUE(after.substr(0, marker + 1) == before.substr(0, marker + 1));
    // The failed insertion was undone and dropped; the appended records
    // stay pending and are written once there is room again.
    std::vector<std::string> expected = Expected(row.records);
    if (!row.insert) expected.insert(expected.end(), static_cast<size_t>(row.adds), Data(0));
    ExpectRecords(engine, id, expected);
    ASSERT_EQ(engine.TableClose(id), RESULT_OK);
    if (row.insert) {
      EXPECT_TRUE(FileBytes() == before) << "nothing moved";
    }
    TableEngine reader;
    ASSERT_EQ(reader.TableOpen(path_.c_str(), &id), RESULT_OK);
    ExpectRecords(reader, id, expected);
    EXPECT_EQ(reader.TableClose(id), RESULT_OK);
  }
}

}  // namespace
}  // namespace tablefile
