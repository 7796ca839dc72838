// The journal of the record moves as TableOpen finds it after a crash: the
// journal a crash left is played back and the table is as before the move;
// a journal beside a table the move did not leave so (changed since,
// another table, a hand-made or cut journal) is refused with its reason and
// nothing is written to either file.
#include "tablefile/table_journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/error_context.h"
#include "platform/fault.h"
#include "tablefile/journal_format.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

const std::vector<tabletest::FieldLayout> kFields = {{"A", 'C', 4}, {"B", 'C', 5}};  // record length 10
constexpr size_t kHeader = 97;


// A table of four move chunks, a move on it cut off after its n-th write
// (every write from then on fails, the undo's too, as if the process had
// died), and what a fresh engine's open then does with the files.
class TableJournalTest : public ::testing::Test {
 protected:
  static constexpr int kRecords = 80000;

  void SetUp() override {
    table_ = dir_.File("t.dbf");
    journal_ = table_ + JOURNAL_SUFFIX;
    std::vector<std::string> records;
    for (int i = 1; i <= kRecords; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%c%09d", i % 3 == 0 ? '*' : ' ', i);
      records.push_back(text);
    }
    original_ = tabletest::BuildTable(kFields, records);
  }

  enum Op { kInsert, kRemove, kPack };

  // Runs `op` on the original table with the n-th write and every one after
  // it failing; true when the fault fired (the move was cut off).
  bool CrashAt(Op op, int64_t n) {
    tabletest::WriteBytes(table_, original_);
    std::filesystem::remove(journal_);
    platform::FaultInjector faults(platform::RealFileSystem(), *heap_);
    TableEngine engine(faults.files(), faults.memory());
    TableId id = NO_TABLE;
    EXPECT_EQ(engine.TableOpen(table_.c_str(), &id), RESULT_OK);
    faults.FailNth(platform::FaultCall::kWrite, n, true);
    const std::string added = "inserted!";
    uint32_t count = 0;
    switch (op) {
      case kInsert:
        if (engine.TableAddRecord(id, 1, reinterpret_cast<const uint8_t*>(added.data())) == RESULT_OK) {
          (void)engine.TableFlush(id);  // fails: the point of the run
        }
        break;
      case kRemove: (void)engine.TableRemoveRecord(id, 2); break;
      case kPack: (void)engine.TablePack(id, &count); break;
    }
    (void)engine.TableClose(id);  // cannot settle the undo it owes
    return faults.faultsFired() > 0;
  }

  // A crash in the middle of `op`, its journal holding a few steps.
  void CrashInTheMiddle(Op op) {
    ASSERT_TRUE(CrashAt(op, op == kPack ? 11 : 10));
    ASSERT_TRUE(std::filesystem::exists(journal_));
    ASSERT_NE(tabletest::ReadBytes(table_), original_) << "the move had begun";
  }

  struct Opened {
    EngineResult result;
    uint16_t error;
    std::string reason;
  };
  Opened Open() {
    TableEngine engine;
    TableId id = NO_TABLE;
    Opened opened{engine.TableOpen(table_.c_str(), &id), 0, {}};
    opened.error = engine.engineError();
    opened.reason = opened.result == RESULT_OK ? std::string() : engine.failure().cause.Describe();
    if (opened.result == RESULT_OK) {
      EXPECT_EQ(engine.TableClose(id), RESULT_OK);
    }
    return opened;
  }

  // The open refuses with `why` and writes nothing.
  void ExpectRefused(const char* why) {
    const std::string table = tabletest::ReadBytes(table_);
    const std::string journal = tabletest::ReadBytes(journal_);
    Opened opened = Open();
    EXPECT_EQ(opened.result, RESULT_FAILED);
    EXPECT_EQ(opened.error, ERR_OPEN_JOURNAL);
    EXPECT_NE(opened.reason.find(journal_), std::string::npos) << opened.reason;
    EXPECT_NE(opened.reason.find(why), std::string::npos) << opened.reason;
    EXPECT_TRUE(tabletest::ReadBytes(table_) == table) << "the table byte for byte as it was";
    EXPECT_TRUE(tabletest::ReadBytes(journal_) == journal) << "the journal kept as it was";
  }

  // The journal's first record and the records after it, as offsets.
  struct Layout {
    size_t firstEnd;
    std::vector<std::pair<size_t, size_t>> records;  // start and end of each step or image record
  };
  static Layout Parse(const std::string& journal) {
    using namespace journal;
    Layout layout{};
    auto get32 = [&](size_t at) { return Get32(reinterpret_cast<const uint8_t*>(journal.data()) + at); };
    layout.firstEnd = static_cast<size_t>(FIRST_AT) + RECORD_HEAD + get32(static_cast<size_t>(FIRST_AT) + 4);
    const bool slots = static_cast<uint8_t>(journal[static_cast<size_t>(FIRST_AT) + 8]) == JOURNAL_MOVE_BEGIN;
    for (size_t at = layout.firstEnd; at + RECORD_HEAD <= journal.size();) {
      const size_t end = at + RECORD_HEAD + get32(at + 4);
      if (end > journal.size() || get32(at + 4) == 0) break;
      layout.records.push_back({at, end});
      at = slots ? at + SLOT_SIZE : end;
    }
    return layout;
  }

  // Gives the record at `at` (a step or image) a checksum that fits its bytes again.
  static void Reseal(std::string& journal, size_t at, const uint8_t* nonce) {
    using namespace journal;
    auto* bytes = reinterpret_cast<uint8_t*>(journal.data());
    const uint8_t type = bytes[at + 8];
    const size_t payload = Get32(bytes + at + 4);
    const uint8_t* p = bytes + at + RECORD_HEAD;
    const bool step = type == JOURNAL_STEP;
    const int64_t offset = static_cast<int64_t>(Get64(p + (step ? 13 : 4)));
    const size_t written = Get32(p + (step ? 21 : 12));
    const size_t head = (step ? STEP_FIXED : IMAGE_FIXED) + 4 * PagesOf(offset, written);
    Put32(bytes + at, RecordChecksum(nonce, type, p, head, p + head, payload - head));
  }

  platform::Memory* heap_ = &platform::RealMemory();  // the moving engine's
  tabletest::TempDir dir_;
  std::string table_;
  std::string journal_;
  std::string original_;
};

TEST_F(TableJournalTest, TheRightJournalAfterACrashIsPlayedBack) {
  const struct {
    const char* name;
    Op op;
  } rows[] = {{"insertion", kInsert}, {"removal", kRemove}, {"pack", kPack}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int crashes = 0;
    for (int64_t n = 1; CrashAt(row.op, n); ++n) {
      // Cut off before its journal was begun or after its commit: no crash
      // state of the move.
      if (!std::filesystem::exists(journal_)) continue;
      SCOPED_TRACE("cut off at write " + std::to_string(n));
      ++crashes;
      Opened opened = Open();
      EXPECT_EQ(opened.result, RESULT_OK) << opened.reason;
      EXPECT_TRUE(tabletest::ReadBytes(table_) == original_) << "the table as before the move";
      EXPECT_FALSE(std::filesystem::exists(journal_));
      if (opened.result != RESULT_OK) break;
    }
    EXPECT_GT(crashes, 3);
  }
}

// A pack of a table with every other record marked, one with a whole
// chunk marked, and one whose removed records are journaled chunks after
// their own, by the run that overwrites them, some of them read again from
// the table (a heap too small to hold them all): its undo rebuilds the
// packed stretch from the packed records and what the runs journaled.
TEST_F(TableJournalTest, APackWithManyRecordsMarkedIsUndoneAfterEveryCut) {
  tabletest::SmallBlocksMemory smallHeap(300 * 1024);
  const struct {
    const char* name;
    std::function<bool(int)> marked;
    platform::Memory* heap;
  } rows[] = {
      {"every other record", [](int i) { return i % 2 == 0; }, &platform::RealMemory()},
      {"the second chunk whole", [](int i) { return i > 26214 && i <= 2 * 26214; }, &platform::RealMemory()},
      {"the first 45 %, a small heap", [](int i) { return i <= 36000; }, &smallHeap},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    heap_ = row.heap;
    std::vector<std::string> records;
    for (int i = 1; i <= kRecords; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%c%09d", row.marked(i) ? '*' : ' ', i);
      records.push_back(text);
    }
    original_ = tabletest::BuildTable(kFields, records);
    int crashes = 0;
    for (int64_t n = 1; CrashAt(kPack, n); ++n) {
      if (!std::filesystem::exists(journal_)) continue;
      SCOPED_TRACE("cut off at write " + std::to_string(n));
      ++crashes;
      Opened opened = Open();
      EXPECT_EQ(opened.result, RESULT_OK) << opened.reason;
      EXPECT_TRUE(tabletest::ReadBytes(table_) == original_) << "the table as before the pack";
      if (opened.result != RESULT_OK) break;
    }
    EXPECT_GT(crashes, 3);
  }
  EXPECT_GT(smallHeap.refused(), 0u) << "the small heap held fewer removed records than the pack found";
}

TEST_F(TableJournalTest, AJournalIsPlayedBackOnlyIntoTheTableStateItWasWrittenFor) {
  using namespace journal;
  // Another table of the same layout and length.
  std::vector<std::string> others;
  for (int i = 1; i <= kRecords; ++i) others.push_back(" other" + std::to_string(1000 + i % 1000));
  const std::string other = tabletest::BuildTable(kFields, others);
  ASSERT_EQ(other.size(), original_.size());

  const struct Row {
    const char* name;
    Op op;
    std::function<void(const std::string& table)> change;
    const char* why;
    bool tableChanged;  // the crash state comes back by putting the table back
  } rows[] = {
      {"a larger backup copied over the table after a crashed pack", kPack,
       [&](const std::string&) {
         std::string backup = original_.substr(0, original_.size() - 1);
         for (int i = 0; i < 50; ++i) backup += " backup!!!";
         backup += '\x1A';
         const uint32_t count = kRecords + 50;
         for (int i = 0; i < 4; ++i) backup[4 + static_cast<size_t>(i)] = static_cast<char>(count >> (8 * i));
         std::ofstream(table_, std::ios::binary | std::ios::in | std::ios::out).write(backup.data(), static_cast<std::streamsize>(backup.size()));
       },
       JOURNAL_REFUSED_CHANGED, true},
      {"another program appended 200 records after a crashed insertion", kInsert,
       [&](const std::string& crashed) {
         std::string bytes = crashed;
         const size_t end = kHeader + static_cast<size_t>(kRecords) * 10;
         std::string added;
         for (int i = 0; i < 200; ++i) added += " appended!";
         bytes.replace(end, added.size(), added);
         bytes[end + added.size()] = '\x1A';
         const uint32_t count = kRecords + 200;
         for (int i = 0; i < 4; ++i) bytes[4 + static_cast<size_t>(i)] = static_cast<char>(count >> (8 * i));
         tabletest::WriteBytes(table_, bytes);
       },
       JOURNAL_REFUSED_CHANGED, true},
      {"another table's journal copied beside a table of the same layout", kInsert,
       [&](const std::string&) {
         // Another file under the name, made while the first still exists.
         tabletest::WriteBytes(table_ + ".new", other);
         std::filesystem::rename(table_ + ".new", table_);
       },
       JOURNAL_REFUSED_OTHER, true},
      {"the same file rewritten with another table of the same length", kRemove,
       [&](const std::string&) { tabletest::WriteBytes(table_, other); },
       JOURNAL_REFUSED_CHANGED, true},
      {"the journal names a table of 300 bytes", kPack,
       [&](const std::string&) {
         std::string journal = tabletest::ReadBytes(journal_);
         auto* first = reinterpret_cast<uint8_t*>(journal.data()) + FIRST_AT + RECORD_HEAD;
         Put64(first + FIRST_TABLE_SIZE_AT, 300);
         const size_t payload = Get32(reinterpret_cast<const uint8_t*>(journal.data()) + FIRST_AT + 4);
         static const uint8_t noNonce[NONCE_SIZE] = {};
         Put32(reinterpret_cast<uint8_t*>(journal.data()) + FIRST_AT,
               RecordChecksum(noNonce, JOURNAL_BEGIN, nullptr, 0, first, payload));
         tabletest::WriteBytes(journal_, journal);
       },
       JOURNAL_REFUSED_CHANGED, false},
      {"hand-built steps with valid checksums that name the table but not its state", kInsert,
       [&](const std::string&) {
         std::string journal = tabletest::ReadBytes(journal_);
         const Layout layout = Parse(journal);
         uint8_t nonce[NONCE_SIZE];
         std::memcpy(nonce, journal.data() + 4, NONCE_SIZE);
         for (const auto& record : layout.records) {
           // The same bytes, said to go to the first records.
           Put64(reinterpret_cast<uint8_t*>(journal.data()) + record.first + RECORD_HEAD + 13, kHeader);
           Reseal(journal, record.first, nonce);
         }
         tabletest::WriteBytes(journal_, journal);
       },
       JOURNAL_REFUSED_CHANGED, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CrashInTheMiddle(row.op);
    row.change(tabletest::ReadBytes(table_));
    ExpectRefused(row.why);
    // Put back as the crash left it, the journal plays back.
    if (row.tableChanged) {
      CrashInTheMiddle(row.op);
      Opened opened = Open();
      EXPECT_EQ(opened.result, RESULT_OK) << opened.reason;
      EXPECT_TRUE(tabletest::ReadBytes(table_) == original_);
    }
  }
}

// Every cut of a real journal, at each record boundary and inside each
// record, and every record with one byte flipped: the open either refuses
// (nothing written) or plays the journal back into exactly the table before
// the move, and refuses whenever a record it needs is gone.
TEST_F(TableJournalTest, ACutOrDamagedJournalIsNeverPlayedBackIntoAHalfMovedTable) {
  for (Op op : {kInsert, kPack}) {
    SCOPED_TRACE(op == kInsert ? "insertion" : "pack");
    CrashInTheMiddle(op);
    const std::string crashed = tabletest::ReadBytes(table_);
    const std::string journal = tabletest::ReadBytes(journal_);
    const Layout layout = Parse(journal);
    ASSERT_GE(layout.records.size(), 2u);
    struct Damage {
      std::string name;
      std::string journal;
    };
    std::vector<Damage> damages;
    std::vector<size_t> boundaries = {journal::COUNT_SIZE, static_cast<size_t>(journal::FIRST_AT), layout.firstEnd};
    std::vector<std::pair<size_t, size_t>> records = {{0, journal::COUNT_SIZE},
                                                      {journal::COUNT_SIZE, static_cast<size_t>(journal::FIRST_AT)},
                                                      {static_cast<size_t>(journal::FIRST_AT), layout.firstEnd}};
    for (const auto& record : layout.records) {
      boundaries.push_back(record.first);
      records.push_back(record);
    }
    for (size_t cut : boundaries) damages.push_back({"cut at boundary " + std::to_string(cut), journal.substr(0, cut)});
    for (const auto& [start, end] : records) {
      damages.push_back({"cut inside the record at " + std::to_string(start), journal.substr(0, (start + end) / 2)});
      std::string flipped = journal;
      flipped[(start + end) / 2] = static_cast<char>(flipped[(start + end) / 2] ^ 0x10);
      damages.push_back({"a byte flipped in the record at " + std::to_string(start), flipped});
    }
    int refused = 0;
    for (const Damage& damage : damages) {
      SCOPED_TRACE(damage.name);
      tabletest::WriteBytes(table_, crashed);
      tabletest::WriteBytes(journal_, damage.journal);
      Opened opened = Open();
      if (opened.result == RESULT_OK) {
        EXPECT_TRUE(tabletest::ReadBytes(table_) == original_) << "played back into a half-moved table";
      } else {
        ++refused;
        EXPECT_EQ(opened.error, ERR_OPEN_JOURNAL);
        EXPECT_TRUE(tabletest::ReadBytes(table_) == crashed) << "nothing written";
        EXPECT_TRUE(tabletest::ReadBytes(journal_) == damage.journal);
      }
    }
    // The count blocks, the first record and the last record are needed
    // by every playback: losing any of them is always refused.
    EXPECT_GE(refused, 6);
  }
}

TEST_F(TableJournalTest, AJournalWithNothingToUndoIsRemovedAndAnUnreadableOneRefused) {
  using namespace journal;
  const struct Row {
    const char* name;
    std::string journal;
    const char* why;  // null: removed, the table untouched
  } rows[] = {
      {"empty (a committed move)", "", nullptr},
      {"the first write lost: zeros", std::string(200, '\0'), nullptr},
      {"garbage", std::string(400, 'g'), JOURNAL_REFUSED_INCOMPLETE},
      {"a journal of the older format", std::string("\x01\x02\x03\x04\x12\x00\x00\x00\x01TJNL\x01", 14) + std::string(30, '\0'),
       JOURNAL_REFUSED_OLD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tabletest::WriteBytes(table_, original_ + "stale");
    tabletest::WriteBytes(journal_, row.journal);
    if (row.why == nullptr) {
      EXPECT_EQ(Open().result, RESULT_OK);
      EXPECT_FALSE(std::filesystem::exists(journal_));
      EXPECT_TRUE(tabletest::ReadBytes(table_) == original_ + "stale") << "nothing is cut or written";
    } else {
      ExpectRefused(row.why);
    }
  }
}

// The last image of a pack, whole but its write not yet begun, is ignored
// when its checksum is bad; when the count says its write had begun, the
// same damage refuses the journal: the two are told apart.
TEST_F(TableJournalTest, ABadChecksumInTheLastRecordIsIgnoredOnlyWhenItsWriteHadNotBegun) {
  // Writes of a pack: the first record, then per image its frame, its
  // bytes, its count and the table write.
  int begunSeen = 0;
  int notBegunSeen = 0;
  for (int64_t n = 5; n < 40; ++n) {
    if (!CrashAt(kPack, n)) break;
    if (!std::filesystem::exists(journal_)) continue;
    std::string journal = tabletest::ReadBytes(journal_);
    const Layout layout = Parse(journal);
    if (layout.records.empty()) continue;
    SCOPED_TRACE("cut off at write " + std::to_string(n));
    uint32_t count = 0;
    for (size_t block = 0; block < journal::COUNT_BLOCKS; ++block) {
      const uint32_t value = tablefile::Get32(reinterpret_cast<const uint8_t*>(journal.data()) + block * journal::COUNT_SIZE + 20);
      if (value > count) count = value;
    }
    const bool begun = count == layout.records.size();
    const auto [start, end] = layout.records.back();
    if (end - start < 100) continue;
    const std::string crashed = tabletest::ReadBytes(table_);
    journal[end - 1] = static_cast<char>(journal[end - 1] ^ 0x01);
    tabletest::WriteBytes(journal_, journal);
    ++(begun ? begunSeen : notBegunSeen);
    if (begun) {
      ExpectRefused(JOURNAL_REFUSED_INCOMPLETE);
    } else {
      EXPECT_EQ(Open().result, RESULT_OK);
      EXPECT_TRUE(tabletest::ReadBytes(table_) == original_) << "the images before it played back";
    }
  }
  EXPECT_GT(begunSeen, 0);
  EXPECT_GT(notBegunSeen, 0);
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
