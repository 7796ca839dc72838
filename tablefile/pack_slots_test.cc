// The pack against what other slots and the read path see: a record whose
// deletion flag is neither blank nor '*' goes as the read path reports it
// (deleted), and a slot that read the file before another slot packed it
// reads the packed file afterwards, never its own stale run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

const std::vector<tabletest::FieldLayout> kFields = {{"A", 'C', 4}, {"B", 'C', 5}};  // record length 10

std::string Read(TableEngine& engine, TableId id, uint32_t n, bool* deleted) {
  uint8_t data[9];
  uint8_t flag = 0;
  EXPECT_EQ(engine.TableReadRecord(id, n, data, &flag), RESULT_OK);
  *deleted = flag != 0;
  return std::string(reinterpret_cast<const char*>(data), sizeof data);
}

TEST(PackSlotsTest, ARecordWithAnUnknownFlagIsPackedAwayAsTheReadPathReportsIt) {
  tabletest::TempDir dir;
  const std::string path = dir.File("flags.dbf");
  // Flags: blank, '*', 'X' (neither), blank.
  tabletest::WriteBytes(path, tabletest::BuildTable(kFields, {" keep00001", "*gone00002", "Xodd000003", " keep00004"}));
  TableEngine engine;
  TableId id = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &id), RESULT_OK);
  std::vector<std::string> reportedLive;
  for (uint32_t n = 1; n <= 4; ++n) {
    bool deleted = false;
    std::string data = Read(engine, id, n, &deleted);
    if (!deleted) reportedLive.push_back(data);
  }
  uint32_t count = 0;
  ASSERT_EQ(engine.TablePack(id, &count), RESULT_OK);
  ASSERT_EQ(count, reportedLive.size());
  for (uint32_t n = 1; n <= count; ++n) {
    bool deleted = true;
    EXPECT_EQ(Read(engine, id, n, &deleted), reportedLive[n - 1]);
    EXPECT_FALSE(deleted);
  }
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  // The file holds exactly the two kept records behind its header.
  const std::string bytes = tabletest::ReadBytes(path);
  const std::string expected = tabletest::BuildTable(kFields, {" keep00001", " keep00004"});
  EXPECT_EQ(bytes.substr(32), expected.substr(32)) << "records and end marker";
  EXPECT_EQ(bytes[4], 2);
}

TEST(PackSlotsTest, ASlotReadsThePackedFileAfterAnotherSlotPacksIt) {
  tabletest::TempDir dir;
  const std::string path = dir.File("slots.dbf");
  std::vector<std::string> records;
  for (int i = 1; i <= 500; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%09d", i % 2 == 0 ? '*' : ' ', i);
    records.push_back(text);
  }
  tabletest::WriteBytes(path, tabletest::BuildTable(kFields, records));
  TableEngine engine;
  TableId packer = NO_TABLE;
  TableId reader = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &packer), RESULT_OK);
  ASSERT_EQ(engine.TableOpen(path.c_str(), &reader), RESULT_OK);
  bool deleted = false;
  ASSERT_EQ(Read(engine, reader, 5, &deleted), "000000005");  // the reader's run holds records 5 on
  uint32_t count = 0;
  ASSERT_EQ(engine.TablePack(packer, &count), RESULT_OK);
  ASSERT_EQ(count, 250u);
  uint32_t seen = 0;
  EXPECT_EQ(engine.TableCount(reader, &seen), RESULT_OK);
  EXPECT_EQ(seen, 250u);
  // Record 5 of the packed file is the old record 9; record 6 the old 11.
  EXPECT_EQ(Read(engine, reader, 5, &deleted), "000000009");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(Read(engine, reader, 6, &deleted), "000000011");
  EXPECT_EQ(engine.TableClose(reader), RESULT_OK);
  EXPECT_EQ(engine.TableClose(packer), RESULT_OK);
}

// Counts the bytes read and written through it, the journal's apart, and
// of those the writes of zeros only (the room made ahead of the records:
// no record is all zeros) apart again.
class ByteCounts : public platform::ForwardingFileSystem {
 public:
  explicit ByteCounts(std::string journal) : ForwardingFileSystem(platform::RealFileSystem()), journal_(std::move(journal)) {}
  int64_t tableRead = 0;
  int64_t tableWritten = 0;
  int64_t journalWritten = 0;
  int64_t journalZeroed = 0;

  platform::StatusResult CreateNew(const char* path, platform::FileHandle* handle) override {
    platform::FileStatus status = target().CreateNew(path, handle);
    if (status == platform::FILE_OK && journal_ == path) journalHandle_ = *handle;
    return status;
  }
  platform::ReadResult Read(platform::FileHandle handle, void* buffer, size_t size) override {
    const platform::ReadResult got = target().Read(handle, buffer, size);
    if (handle != journalHandle_ && got.ok()) tableRead += static_cast<int64_t>(got.count);
    return got;
  }
  platform::WriteResult Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    platform::WriteResult put = target().Write(handle, buffer, size);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const bool zeros = std::all_of(bytes, bytes + size, [](uint8_t byte) { return byte == 0; });
    if (handle != journalHandle_) {
      tableWritten += static_cast<int64_t>(put.count);
    } else {
      (zeros ? journalZeroed : journalWritten) += static_cast<int64_t>(put.count);
    }
    return put;
  }

 private:
  std::string journal_;
  platform::FileHandle journalHandle_ = platform::FILE_NO_HANDLE;
};

// A pack reads the table once and writes each byte at most once more: the
// kept records that move to the table, and to the journal only what its
// undo cannot find in the table: the removed records that a run overwrites
// (never those behind the packed end) and the bytes of a chunk's own
// records its run overwrites, which only the first chunks have. With a heap
// too small to hold the removed records until a run overwrites them, the
// pack reads those again instead and journals no more.
TEST(PackIoTest, APackReadsTheTableOnceAndJournalsOnlyTheRemovedRecordsItOverwrites) {
  tabletest::TempDir dir;
  const std::string path = dir.File("io.dbf");
  constexpr int kRecords = 200000;  // 2 MB: eight move chunks
  constexpr int64_t kHeader = 97;
  constexpr size_t kSmallHeap = 300 * 1024;  // a move chunk's blocks, little more
  const struct Row {
    const char* name;
    std::function<bool(int)> marked;
    size_t largestBlock;  // 0: any
  } rows[] = {
      {"10 % marked", [](int i) { return i % 10 == 0; }, 0},
      {"50 % marked", [](int i) { return i % 2 == 0; }, 0},
      {"the last 30 % marked: all behind the packed end", [](int i) { return i > kRecords * 7 / 10; }, 0},
      {"the first 30 % marked", [](int i) { return i <= kRecords * 3 / 10; }, 0},
      {"the first 30 % marked, a small heap", [](int i) { return i <= kRecords * 3 / 10; }, kSmallHeap},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> records;
    std::vector<std::string> left;
    for (int i = 1; i <= kRecords; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%c%09d", row.marked(i) ? '*' : ' ', i);
      records.push_back(text);
      if (!row.marked(i)) left.push_back(text);
    }
    const std::string before = tabletest::BuildTable(kFields, records);
    tabletest::WriteBytes(path, before);
    ByteCounts files(path + JOURNAL_SUFFIX);
    tabletest::SmallBlocksMemory heap(row.largestBlock > 0 ? row.largestBlock : SIZE_MAX);
    TableEngine engine(files, heap);
    TableId id = NO_TABLE;
    ASSERT_EQ(engine.TableOpen(path.c_str(), &id), RESULT_OK);
    files.tableRead = 0;
    uint32_t count = 0;
    ASSERT_EQ(engine.TablePack(id, &count), RESULT_OK);
    ASSERT_EQ(count, left.size());
    EXPECT_EQ(engine.TableClose(id), RESULT_OK);
    const std::string after = tabletest::ReadBytes(path);
    EXPECT_TRUE(after.substr(32) == tabletest::BuildTable(kFields, left).substr(32)) << "the kept records in order";

    // The model: the packed end, the removed records below it, and where a
    // chunk's run ends past the chunk's start the bytes of its own records
    // it overwrites.
    const int64_t tableBytes = static_cast<int64_t>(before.size());
    const int64_t packedEnd = kHeader + static_cast<int64_t>(left.size()) * 10;
    int64_t removedBelowEnd = 0;
    for (int i = 1; i <= kRecords; ++i) {
      if (row.marked(i) && kHeader + static_cast<int64_t>(i - 1) * 10 < packedEnd) removedBelowEnd += 10;
    }
    const int perChunk = static_cast<int>(MOVE_CHUNK_SIZE / 10);
    const int64_t chunks = (kRecords + perChunk - 1) / perChunk;
    int64_t overlaps = 0;
    int64_t runEnd = kHeader;
    for (int first = 1; first <= kRecords; first += perChunk) {
      const int64_t at = kHeader + static_cast<int64_t>(first - 1) * 10;
      for (int i = first; i < first + perChunk && i <= kRecords; ++i) runEnd += row.marked(i) ? 0 : 10;
      if (runEnd > at && runEnd < at + static_cast<int64_t>(perChunk) * 10) overlaps += runEnd - at;
    }

    if (row.largestBlock == 0) {
      EXPECT_LE(files.tableRead, tableBytes + 4096) << "read once, beside the journal's look at the header";
    } else {
      EXPECT_GT(heap.refused(), 0u);
      // The removed records not held are read again: at most the run's
      // places once more.
      EXPECT_GT(files.tableRead, tableBytes + 4096) << "records read again";
      EXPECT_LE(files.tableRead, 2 * tableBytes + 4096);
    }
    EXPECT_LE(files.tableWritten, packedEnd - kHeader + 4096) << "the kept records that move, end marker, header";
    EXPECT_GE(files.journalWritten, removedBelowEnd) << "the removed records a run overwrites are kept";
    // Beside them only those overwritten bytes and a few kilobytes a chunk.
    EXPECT_LE(files.journalWritten, removedBelowEnd + overlaps + chunks * 8192);
    // The room is made at most a block ahead of the records.
    EXPECT_GE(files.journalZeroed, files.journalWritten - 4096) << "the records overwrite zeros";
    EXPECT_LE(files.journalZeroed, files.journalWritten + static_cast<int64_t>(JOURNAL_ROOM_BLOCK));
  }
}

}  // namespace
}  // namespace tablefile
