// Fail-the-n-th-call sweeps: every changing operation is run with its 1st
// call failing, then its 2nd, and so on until no fault fires, once and
// persistently. Each run must end in a clean result, release everything,
// and leave a table that opens with every record exactly once, in order,
// and a header count and an end marker that agree: the records before the
// operation when it failed (a move that failed is undone), the records
// after it when it succeeded. Faults the code marks benign (removing a void
// journal, cutting stale bytes) must leave a success.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <filesystem>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

const std::vector<tabletest::FieldLayout> kFields = {{"NAME", 'C', 9}, {"NOTE", 'M', 10}};  // record length 20
constexpr uint32_t kRecord = 20;
constexpr uint32_t kHeader = 32 + 2 * 32 + 1;
// The most calls a swept operation may make.
constexpr int64_t kMaxCalls = 200;

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "name%05d", i);
  return text;
}

enum Op { kAppend, kInsert, kStore, kMark, kRemove, kMemoWrite, kClose, kPack, kSharedAppend, kSharedMark, kJoin };

struct OpRow {
  const char* name;
  Op op;
};

const OpRow kOps[] = {{"append", kAppend}, {"insert", kInsert}, {"store", kStore}, {"mark deleted", kMark},
                      {"remove", kRemove}, {"memo write", kMemoWrite}, {"close", kClose},
                      {"pack", kPack},
                      // With the table open in a second slot: changes go to the file at once.
                      {"append, table open in two slots", kSharedAppend},
                      {"mark deleted, table open in two slots", kSharedMark},
                      // A second slot's open writes back what the first holds pending.
                      {"second slot opens over a pending mark", kJoin}};

// Operations that move records: a failure leaves exactly the records before.
bool Moves(Op op) { return op == kInsert || op == kRemove || op == kPack; }

// Records marked deleted before a pack: the first, every third, the last.
bool MarkedForPack(int i, int records) { return i == 1 || i % 3 == 0 || i == records; }

// The steps of a write-back that writes records in place or behind the
// last one: a failure there keeps the records pending.
bool FailedInWriteBack(uint16_t error) {
  return (error >= ERR_FLUSH_APPEND_SEEK && error <= ERR_FLUSH_WRITE) || error == ERR_APPEND_HEADER ||
         error == ERR_APPEND_MARKS || error == ERR_TABLE_SYNC ||
         error == ERR_MARKER_OWED || error == ERR_TABLE_CUT || error == ERR_TABLE_REPLACED || error == ERR_TABLE_FACTS;
}

struct Outcome {
  EngineResult result = RESULT_OK;
  uint16_t error = 0;
  int64_t fired = 0;   // outside benign regions
  int64_t benign = 0;  // inside them
  std::string memoField;  // what a memo write put into its record
};

class FaultSweepTest : public ::testing::TestWithParam<int> {
 protected:
  int Records() const { return GetParam(); }

  void MakeFiles() {
    table_ = dir_.File("sweep.dbf");
    memo_ = dir_.File("sweep.dbt");
    std::vector<std::string> records;
    for (int i = 1; i <= Records(); ++i) {
      records.push_back(" " + Name(i) + (i == 1 ? std::string(tabletest::kFirstMemoField) : std::string(10, ' ')));
    }
    tabletest::TableOptions options;
    options.version = 0x83;
    tabletest::WriteBytes(table_, tabletest::BuildTable(kFields, records, options));
    tabletest::WriteOneMemoFile(memo_);
  }

  // One run: set up without faults, run the operation with the n-th call
  // failing, then close what is open with faults off.
  Outcome Run(Op op, int64_t n, bool persist) {
    platform::FaultInjector faults(platform::RealFileSystem(), memory_);
    Outcome outcome;
    {
      TableEngine engine(faults.files(), faults.memory());
      TableId table = NO_TABLE;
      MemoId memo = NO_MEMO;
      EXPECT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
      EXPECT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
      std::string data = Name(0) + std::string(10, ' ');
      auto bytes = reinterpret_cast<const uint8_t*>(data.data());
      uint32_t count = 0;
      EXPECT_EQ(engine.TableCount(table, &count), RESULT_OK);
      if (op == kClose) {
        EXPECT_EQ(engine.TableAddRecord(table, count + 1, bytes), RESULT_OK);
        EXPECT_EQ(engine.TableFlush(table), RESULT_OK);
        EXPECT_EQ(engine.TableMarkDeleted(table, 1), RESULT_OK);
      }
      if (op == kPack) {
        for (int i = 1; i <= Records(); ++i) {
          if (MarkedForPack(i, Records())) {
            EXPECT_EQ(engine.TableMarkDeleted(table, static_cast<uint32_t>(i)), RESULT_OK);
          }
        }
        EXPECT_EQ(engine.TableFlush(table), RESULT_OK);
      }
      TableId second = NO_TABLE;
      if (op == kSharedAppend || op == kSharedMark) {
        EXPECT_EQ(engine.TableOpen(table_.c_str(), &second), RESULT_OK);
        uint8_t record[kRecord - 1];
        uint8_t deleted;
        EXPECT_EQ(engine.TableReadRecord(second, 1, record, &deleted), RESULT_OK);  // a run read ahead
      }
      if (op == kJoin) {
        EXPECT_EQ(engine.TableMarkDeleted(table, 2), RESULT_OK);
      }
      const std::string fileBefore = tabletest::ReadBytes(table_);
      faults.FailNth(platform::FaultCall::kAny, n, persist);
      EngineResult result = RESULT_OK;
      uint16_t firstError = 0;  // the number of the first step that failed
      auto then = [&](EngineResult next) {
        if (result == RESULT_OK && next != RESULT_OK) {
          result = next;
          firstError = engine.engineError();
        }
      };
      switch (op) {
        case kAppend:
          then(engine.TableAddRecord(table, count + 1, bytes));
          then(engine.TableFlush(table));
          break;
        case kInsert:
          then(engine.TableAddRecord(table, 2, bytes));
          then(engine.TableFlush(table));
          break;
        case kStore:
          then(engine.TableWriteRecord(table, count, bytes));
          then(engine.TableFlush(table));
          break;
        case kMark:
        case kSharedMark: then(engine.TableMarkDeleted(table, 2)); break;
        case kSharedAppend:
          then(engine.TableAddRecord(table, count + 1, bytes));
          then(engine.TableFlush(table));
          break;
        case kJoin: then(engine.TableOpen(table_.c_str(), &second)); break;
        case kRemove: then(engine.TableRemoveRecord(table, 1)); break;
        case kMemoWrite: {
          char field[MEMO_FIELD_WIDTH];
          then(engine.MemoWrite(memo, std::string(700, 'w').c_str(), field));
          if (result == RESULT_OK) {
            outcome.memoField.assign(field, MEMO_FIELD_WIDTH);
            std::string record = Name(static_cast<int>(count)) + std::string(field, MEMO_FIELD_WIDTH);
            then(engine.TableWriteRecord(table, count, reinterpret_cast<const uint8_t*>(record.data())));
            then(engine.TableFlush(table));
          }
          break;
        }
        case kClose:
          then(engine.TableClose(table));
          then(engine.MemoClose(memo));
          break;
        case kPack: {
          uint32_t packed = 0;
          then(engine.TablePack(table, &packed));
          EXPECT_EQ(packed, result == RESULT_OK ? Kept() : count) << "the count after, or as it was";
          break;
        }
      }
      outcome.result = result;
      outcome.error = firstError;
      outcome.fired = faults.faultsFired();
      outcome.benign = faults.benignFaultsFired();
      faults.Clear();
      if (second != NO_TABLE) {
        // The second slot counts what the first does.
        uint32_t seen = 0, first = 0;
        EXPECT_EQ(engine.TableCount(second, &seen), RESULT_OK);
        EXPECT_EQ(engine.TableCount(table, &first), RESULT_OK);
        EXPECT_EQ(seen, first);
        EXPECT_EQ(engine.TableClose(second), RESULT_OK);
      }
      if (Moves(op) && result != RESULT_OK) {
        if (!persist) {
          // The one fault has fired; the undo ran without one.
          EXPECT_TRUE(tabletest::ReadBytes(table_) == fileBefore) << "undone in place, byte for byte";
          EXPECT_FALSE(std::filesystem::exists(table_ + ".jnl"));
        }
        // Persistent faults may have failed the undo too: the engine owes it
        // and makes it before it reads again.
        uint32_t visible = 0;
        EXPECT_EQ(engine.TableCount(table, &visible), RESULT_OK);
        uint8_t record[kRecord - 1];
        uint8_t deleted;
        for (uint32_t i = 1; i <= visible; ++i) {
          EXPECT_EQ(engine.TableReadRecord(table, i, record, &deleted), RESULT_OK);
        }
        EXPECT_TRUE(tabletest::ReadBytes(table_) == fileBefore) << "the owed undo was made";
      }
      if (op != kClose) {
        // A close may still report what the failed step left unwritten; the
        // files are checked below.
        (void)engine.TableClose(table);
        (void)engine.MemoClose(memo);
      }
      EXPECT_EQ(engine.table(table), nullptr);
      EXPECT_EQ(memory_.live(), 0) << "blocks left allocated after the close";
    }
    return outcome;
  }

  uint32_t Kept() const {
    uint32_t kept = 0;
    for (int i = 1; i <= Records(); ++i) kept += MarkedForPack(i, Records()) ? 0u : 1u;
    return kept;
  }

  // The records as the file holds them (deletion byte and data), before the
  // operation ran under faults and after it succeeded.
  std::vector<std::string> Before(Op op) const {
    std::vector<std::string> records;
    for (int i = 1; i <= Records(); ++i) {
      bool marked = op == kPack && MarkedForPack(i, Records());
      std::string note = i == 1 ? tabletest::kFirstMemoField : std::string(10, ' ');
      records.push_back(std::string(marked ? "*" : " ") + Name(i) + note);
    }
    if (op == kClose) records.push_back(" " + Name(0) + std::string(10, ' '));
    return records;
  }

  std::vector<std::string> After(Op op, const Outcome& outcome) const {
    std::vector<std::string> records = Before(op);
    const std::string added = " " + Name(0) + std::string(10, ' ');
    switch (op) {
      case kAppend:
      case kSharedAppend: records.push_back(added); break;
      case kInsert: records.insert(records.begin() + 1, added); break;
      case kStore: records.back() = added; break;
      case kMark:
      case kSharedMark:
      case kJoin: records[1][0] = '*'; break;
      case kRemove: records.erase(records.begin()); break;
      case kMemoWrite: records.back() = " " + Name(Records()) + outcome.memoField; break;
      case kClose: records[0][0] = '*'; break;
      case kPack: {
        std::vector<std::string> kept;
        for (const std::string& record : records) {
          if (record[0] == ' ') kept.push_back(record);
        }
        records = kept;
        break;
      }
    }
    return records;
  }

  // The table opens (playing back any journal); its header count, the end
  // marker and the records agree, and the records are one of the models.
  void CheckTable(Op op, const Outcome& outcome) {
    TableEngine engine;
    TableId table;
    ASSERT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
    EXPECT_FALSE(std::filesystem::exists(table_ + ".jnl")) << "the open removed the journal";
    std::string bytes = tabletest::ReadBytes(table_);
    uint32_t count = 0;
    ASSERT_EQ(engine.TableCount(table, &count), RESULT_OK);
    ASSERT_GE(bytes.size(), kHeader + count * kRecord + 1) << "the file is shorter than its count";
    std::vector<std::string> records;
    for (uint32_t n = 1; n <= count; ++n) {
      uint8_t data[kRecord - 1];
      uint8_t deleted;
      ASSERT_EQ(engine.TableReadRecord(table, n, data, &deleted), RESULT_OK) << "record " << n;
      records.push_back(std::string(deleted ? "*" : " ") + std::string(reinterpret_cast<char*>(data), sizeof data));
    }
    EXPECT_EQ(engine.TableClose(table), RESULT_OK);

    const std::vector<std::string> before = Before(op);
    const std::vector<std::string> after = After(op, outcome);
    bool markerAtCount = bytes[kHeader + count * kRecord] == '\x1A';
    if (outcome.result == RESULT_OK) {
      EXPECT_TRUE(records == after) << "a success leaves the records after the operation";
      EXPECT_TRUE(markerAtCount) << "no end marker behind record " << count;
    } else if (Moves(op) || op == kSharedAppend) {
      // A failed move is undone; the failed append of a file open in two
      // slots is dropped, so that both slots see the same records.
      EXPECT_TRUE(records == before) << "a failure leaves the records as they were (error " << outcome.error << ")";
      EXPECT_TRUE(markerAtCount) << "no end marker behind record " << count << " (error " << outcome.error << ")";
    } else if (op == kAppend || op == kStore) {
      // A failed write-back keeps the record pending, and the close (made
      // without faults) writes it; a failure before the record reached the
      // buffer (reading its run, memory) leaves the file as it was.
      if (FailedInWriteBack(outcome.error)) {
        EXPECT_TRUE(records == after) << "the close writes what the failure kept pending (error " << outcome.error << ")";
      } else {
        EXPECT_TRUE(records == before) << "a failure leaves the records as they were (error " << outcome.error << ")";
      }
      EXPECT_TRUE(markerAtCount) << "no end marker behind record " << count << " (error " << outcome.error << ")";
    } else if (op == kClose) {
      // A failed close may not have rewritten the header: the record
      // appended before it then stands behind the old count, with the marker
      // after it; and the pending mark may not have reached the file.
      std::vector<std::string> unmarked = after;
      unmarked[0][0] = ' ';
      bool matches = false;
      for (const std::vector<std::string>* model : {&after, static_cast<const std::vector<std::string>*>(&unmarked)}) {
        std::vector<std::string> shorter(model->begin(), model->end() - 1);
        matches = matches || records == *model || records == shorter;
      }
      EXPECT_TRUE(matches) << "count " << count << ", error " << outcome.error;
      bool headerNotWritten = count + 1 == after.size() && bytes.size() > kHeader + (count + 1) * kRecord &&
                              bytes[kHeader + (count + 1) * kRecord] == '\x1A';
      EXPECT_TRUE(markerAtCount || headerNotWritten) << "no end marker behind record " << count;
    } else {
      EXPECT_TRUE(records == before || records == after) << "error " << outcome.error;
      EXPECT_TRUE(markerAtCount) << "no end marker behind record " << count;
    }
    if (op == kPack && outcome.result == RESULT_OK && outcome.benign == 0) {
      EXPECT_EQ(bytes.size(), kHeader + count * kRecord + 1) << "the pack cuts the file behind the marker";
    }
    // The memo written before still reads.
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
    char text[MemoTextLimit];
    ASSERT_EQ(engine.MemoRead(memo, tabletest::kFirstMemoField, text), RESULT_OK);
    EXPECT_STREQ(text, tabletest::kFirstMemo);
    EXPECT_GE(engine.memo(memo)->shared->nextFree, 2u);
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  }

  tabletest::TempDir dir_;
  tabletest::CountingMemory memory_;
  std::string table_;
  std::string memo_;
};

TEST_P(FaultSweepTest, EveryCallOfEveryChangeCanFail) {
  const size_t filesBefore = tabletest::OpenFileCount();
  for (const OpRow& row : kOps) {
    for (bool persist : {false, true}) {
      int64_t n = 1;
      for (;; ++n) {
        SCOPED_TRACE(std::string(row.name) + (persist ? ", persistent" : ", once") + ", call " + std::to_string(n));
        MakeFiles();
        Outcome outcome = Run(row.op, n, persist);
        if (outcome.fired == 0) {
          // No fault, or only benign ones: a clean success.
          EXPECT_EQ(outcome.result, RESULT_OK) << "no harmful fault, yet error " << outcome.error;
          CheckTable(row.op, outcome);
          if (outcome.benign == 0 || n > 200) break;
          continue;
        }
        // A fault that fired is reported: no operation swallows one.
        EXPECT_TRUE(outcome.result == RESULT_FAILED || outcome.result == RESULT_WRITE_FAILED)
            << "result " << outcome.result << " after a fault";
        if (outcome.result != RESULT_OK) {
          EXPECT_NE(outcome.error, 0);
        }
        CheckTable(row.op, outcome);
        EXPECT_EQ(tabletest::OpenFileCount(), filesBefore) << "a file was left open";
        if (HasFatalFailure()) break;
        // A sweep that stops here would leave the later calls untried.
        if (n >= kMaxCalls) {
          ADD_FAILURE() << row.name << " still makes calls after " << kMaxCalls << ": raise the cap";
          break;
        }
      }
      EXPECT_GT(n, 1) << row.name << ": no call was ever made";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FaultSweepTest, ::testing::Values(5, 1000),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::to_string(row.param) + "records";
                         });

}  // namespace
}  // namespace tablefile
