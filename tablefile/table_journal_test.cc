// The journal of the record moves as TableOpen finds it after a crash: a
// journal left in every state a crash can leave (empty, its first record
// only, whole records, a torn last record, a damaged record in the middle)
// is played back up to its last whole record, the table cut to its old
// length and the journal removed before the open; a journal that does not
// belong to the table is refused and nothing is touched.
#include "tablefile/table_journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

const std::vector<tabletest::FieldLayout> kFields = {{"A", 'C', 4}, {"B", 'C', 5}};  // record length 10
constexpr size_t kHeader = 97;

std::string Records(int count, char fill) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) records.push_back(" " + std::string(9, static_cast<char>(fill + i)));
  return tabletest::BuildTable(kFields, records);
}

class TableJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.File("t.dbf");
    journal_ = table_ + JOURNAL_SUFFIX;
    original_ = Records(4, 'a');
    tabletest::WriteBytes(table_, original_);
  }

  // Runs a move that is cut off by a "crash": the journal is left as the
  // writes below leave it, and the table holds those writes.
  void CrashedMove() {
    platform::FileSystem& files = platform::RealFileSystem();
    platform::FileHandle table;
    ASSERT_EQ(files.OpenReadWrite(table_.c_str(), &table), platform::FILE_OK);
    {
      TableJournal journal(files, platform::RealMemory(), journal_, table, false);
      ASSERT_EQ(journal.Begin(static_cast<int64_t>(original_.size()), reinterpret_cast<const uint8_t*>(original_.data())),
                platform::FILE_OK);
      ASSERT_EQ(files.Extend(table, static_cast<int64_t>(original_.size()) + 20), platform::FILE_OK);
      const std::string first(10, 'X');
      const std::string second(25, 'Y');  // runs past the old end
      ASSERT_EQ(journal.Write(kHeader, reinterpret_cast<const uint8_t*>(first.data()), first.size(), nullptr),
                JournalStep::kOk);
      ASSERT_EQ(journal.Write(kHeader + 30, reinterpret_cast<const uint8_t*>(second.data()), second.size(), nullptr),
                JournalStep::kOk);
      const std::string count = "\x09";
      ASSERT_EQ(journal.Write(4, reinterpret_cast<const uint8_t*>(count.data()), 1, nullptr), JournalStep::kOk);
    }  // no commit: the journal stays
    EXPECT_EQ(files.Close(table), platform::FILE_OK);
  }

  EngineResult Open() {
    TableEngine engine;
    TableId id;
    EngineResult result = engine.TableOpen(table_.c_str(), &id);
    error_ = engine.engineError();
    if (result == RESULT_OK) {
      EXPECT_EQ(engine.TableClose(id), RESULT_OK);
    }
    return result;
  }

  tabletest::TempDir dir_;
  std::string table_;
  std::string journal_;
  std::string original_;
  uint16_t error_ = 0;
};

TEST_F(TableJournalTest, AnInterruptedMoveIsUndoneUpToTheLastWholeRecord) {
  CrashedMove();
  const std::string crashed = tabletest::ReadBytes(table_);
  ASSERT_NE(crashed, original_);
  const std::string journal = tabletest::ReadBytes(journal_);
  // The records, from the end: the count (9 + 1 + 8 + 1 bytes), the second
  // image (17 + 8 + 22 bytes: only what lay inside the old length), the first.
  const size_t countRecord = 9 + 8 + 1;
  const size_t secondRecord = 9 + 8 + (original_.size() - (kHeader + 30));
  struct Row {
    const char* name;
    size_t keep;            // bytes of the journal left
    bool flipLastByte;      // damage the last kept byte
    bool countUndone;       // the table's byte 4 is as before
    bool secondUndone;
  } rows[] = {
      {"every record whole", journal.size(), false, true, true},
      {"the last record torn", journal.size() - 3, false, false, true},
      {"the last record without its payload", journal.size() - countRecord + 9, false, false, true},
      {"the last record damaged", journal.size(), true, false, true},
      {"two records lost", journal.size() - countRecord - secondRecord + 5, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tabletest::WriteBytes(table_, crashed);
    std::string left = journal.substr(0, row.keep);
    if (row.flipLastByte) left.back() = static_cast<char>(left.back() ^ 0x40);
    tabletest::WriteBytes(journal_, left);
    ASSERT_EQ(Open(), RESULT_OK);
    EXPECT_FALSE(std::filesystem::exists(journal_));
    std::string after = tabletest::ReadBytes(table_);
    ASSERT_EQ(after.size(), original_.size()) << "cut to the length before the move";
    EXPECT_EQ(after.substr(kHeader, 10), original_.substr(kHeader, 10)) << "the first image is always played back";
    EXPECT_EQ(after.substr(kHeader + 30) == original_.substr(kHeader + 30), row.secondUndone);
    EXPECT_EQ(after[4] == original_[4], row.countUndone);
  }
}

TEST_F(TableJournalTest, AJournalWithNothingToUndoIsRemoved) {
  struct Row {
    const char* name;
    std::string journal;
  } rows[] = {
      {"empty", ""},
      {"a torn first record", std::string("\x01\x02\x03\x04\x12\x00\x00\x00\x01TJ", 11)},
      {"garbage", std::string(40, 'g')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tabletest::WriteBytes(table_, original_ + "stale");
    tabletest::WriteBytes(journal_, row.journal);
    ASSERT_EQ(Open(), RESULT_OK);
    EXPECT_FALSE(std::filesystem::exists(journal_));
    EXPECT_EQ(tabletest::ReadBytes(table_), original_ + "stale") << "nothing is cut or written";
  }
}

TEST_F(TableJournalTest, AJournalOfAnotherTableIsRefusedAndNothingIsTouched) {
  CrashedMove();
  const std::string crashed = tabletest::ReadBytes(table_);
  const std::string journal = tabletest::ReadBytes(journal_);
  // The same name, now a table of another record length.
  const std::string other = tabletest::BuildTable({{"A", 'C', 4}, {"B", 'C', 6}}, {" aaaabbbbbb"});
  tabletest::WriteBytes(table_, other);
  EXPECT_EQ(Open(), RESULT_FAILED);
  EXPECT_EQ(error_, ERR_OPEN_JOURNAL);
  EXPECT_EQ(tabletest::ReadBytes(table_), other);
  EXPECT_EQ(tabletest::ReadBytes(journal_), journal) << "the journal is kept";
  // A table shorter than the length the journal names was not made by a move.
  tabletest::WriteBytes(table_, crashed.substr(0, original_.size() - 1));
  EXPECT_EQ(Open(), RESULT_FAILED);
  EXPECT_EQ(error_, ERR_OPEN_JOURNAL);
  // The table back as the crash left it: the open undoes the move.
  tabletest::WriteBytes(table_, crashed);
  EXPECT_EQ(Open(), RESULT_OK);
  EXPECT_EQ(tabletest::ReadBytes(table_), original_);
}

// An insertion into a table several move chunks long fails in the middle
// and is undone at once; in each run the n-th truncate from the start of
// the insertion fails as well. Among them is the emptying of the journal
// after the undo has cut the table back: the journal stays beside a table
// that is whole again. Whatever stays must be settled, by the same engine
// or by the next open: the table opens, the journal is gone and the file
// holds exactly its bytes from before the insertion.
TEST(JournalUndoFaultTest, AnUndoWhoseJournalWasNotEmptiedIsSettledLater) {
  tabletest::TempDir dir;
  const std::string path = dir.File("long.dbf");
  const std::string journalPath = path + JOURNAL_SUFFIX;
  constexpr int kRecords = 80000;  // 800 KB: four move chunks
  std::vector<std::string> records;
  for (int i = 1; i <= kRecords; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, " %09d", i);
    records.push_back(text);
  }
  const std::string original = tabletest::BuildTable(kFields, records);
  const std::string added = "inserted!";  // the 9 bytes of the new record

  // Inserts the new record as record 1 with the faults set just before;
  // gives the result and the calls of each kind the insertion made.
  struct Counts {
    EngineResult result = RESULT_OK;
    int64_t writes = 0;
    int64_t truncates = 0;
  };
  auto insert = [&](TableEngine& engine, platform::FaultInjector& faults, TableId table, int64_t failWrite,
                    int64_t failTruncate) {
    faults.ResetCounts();
    if (failWrite > 0) faults.FailNth(platform::FaultCall::kWrite, failWrite);
    if (failTruncate > 0) faults.FailNth(platform::FaultCall::kTruncate, failTruncate);
    Counts counts;
    counts.result = engine.TableAddRecord(table, 1, reinterpret_cast<const uint8_t*>(added.data()));
    if (counts.result == RESULT_OK) counts.result = engine.TableFlush(table);
    counts.writes = faults.callCount(platform::FaultCall::kWrite);
    counts.truncates = faults.callCount(platform::FaultCall::kTruncate);
    faults.Clear();
    return counts;
  };

  // Without faults: how many writes the insertion makes.
  int64_t writes = 0;
  {
    tabletest::WriteBytes(path, original);
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    TableId table = NO_TABLE;
    ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
    Counts counts = insert(engine, faults, table, 0, 0);
    ASSERT_EQ(counts.result, RESULT_OK);
    EXPECT_EQ(engine.TableClose(table), RESULT_OK);
    writes = counts.writes;
  }
  ASSERT_GT(writes, 8) << "a move of four chunks writes a step for each";
  const int64_t failWrite = writes / 2;  // some chunks moved, some not yet

  struct Row {
    const char* name;
    bool freshEngine;  // settled by the next open; else by the engine's close
  } rows[] = {
      {"the next open settles it", true},
      {"the same engine's close settles it", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int cutButNotEmptied = 0;  // runs that left the table cut back and the journal whole
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE("truncate " + std::to_string(n) + " fails");
      tabletest::WriteBytes(path, original);
      std::filesystem::remove(journalPath);  // one that a failed run before left
      bool fired = false;
      {
        platform::FaultInjector faults;
        TableEngine engine(faults.files(), faults.memory());
        TableId table = NO_TABLE;
        ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
        Counts counts = insert(engine, faults, table, failWrite, n);
        EXPECT_NE(counts.result, RESULT_OK) << "the failed write fails the insertion";
        fired = counts.truncates >= n;
        if (std::filesystem::exists(journalPath) && std::filesystem::file_size(path) == original.size()) {
          ++cutButNotEmptied;
        }
        if (!row.freshEngine) {
          EXPECT_EQ(engine.TableClose(table), RESULT_OK) << "error " << engine.engineError();
          EXPECT_FALSE(std::filesystem::exists(journalPath)) << "the close left the journal";
        }
        // Else the engine goes without closing: what its undo left stays.
      }
      TableEngine engine;
      TableId table = NO_TABLE;
      EXPECT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK) << "error " << engine.engineError();
      EXPECT_FALSE(std::filesystem::exists(journalPath)) << "the open left the journal";
      if (table != NO_TABLE) {
        uint32_t count = 0;
        EXPECT_EQ(engine.TableCount(table, &count), RESULT_OK);
        EXPECT_EQ(count, static_cast<uint32_t>(kRecords));
        EXPECT_EQ(engine.TableClose(table), RESULT_OK);
      }
      EXPECT_TRUE(tabletest::ReadBytes(path) == original) << "the file as before the insertion, byte for byte";
      if (!fired || HasFatalFailure()) break;
      if (n >= 100) {
        ADD_FAILURE() << "the insertion still truncates after 100 calls";
        break;
      }
    }
    EXPECT_GT(cutButNotEmptied, 0) << "no run left a cut table beside its journal: the case went untested";
  }
}

TEST(JournalChecksumTest, IsTheCrc32cOfTheStandardCheck) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32c(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xE3069283u);
  EXPECT_EQ(Crc32c(Crc32c(0, reinterpret_cast<const uint8_t*>(check.data()), 4),
                   reinterpret_cast<const uint8_t*>(check.data()) + 4, 5),
            0xE3069283u)
      << "in pieces as at once";
}

}  // namespace
}  // namespace tablefile
