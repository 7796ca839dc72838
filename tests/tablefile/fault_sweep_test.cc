// Fail-the-n-th-call sweeps: every changing operation is run with its 1st
// call failing, then its 2nd, and so on until no fault fires, once and
// persistently. Each run must end in a clean result, release everything,
// and leave a table that opens with a header, a record count and an end
// marker that agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

const std::vector<tabletest::FieldSpec> kFields = {{"NAME", 'C', 9}, {"NOTE", 'M', 10}};  // record length 20
constexpr uint32_t kRecord = 20;
constexpr uint32_t kHeader = 32 + 2 * 32 + 1;
// The most calls a swept operation may make.
constexpr int64_t kMaxCalls = 200;

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "name%05d", i);
  return text;
}

enum Op { kAppend, kInsert, kStore, kMark, kRemove, kMemoWrite, kClose };

struct OpRow {
  const char* name;
  Op op;
};

const OpRow kOps[] = {{"append", kAppend}, {"insert", kInsert}, {"store", kStore}, {"mark deleted", kMark},
                      {"remove", kRemove}, {"memo write", kMemoWrite}, {"close", kClose}};

// Numbers after which a shift may have stopped half-way (in a later chunk),
// leaving the file partly moved: nothing is retried or undone then. The
// failures before the first byte moves (1210, 1217, 1220) are not among them.
bool ShiftStoppedHalfWay(uint16_t error, Op op) {
  static const std::set<uint16_t> moved = {1211, 1212, 1213, 1214, 1215, 1216,
                                           1221, 1222, 1223, 1224, 1225, 1226};
  return moved.count(error) != 0 || (op == kInsert && error == 1206);
}

struct Outcome {
  EngineResult result = RESULT_OK;
  uint16_t error = 0;
  int64_t fired = 0;
};

class FaultSweepTest : public ::testing::TestWithParam<int> {
 protected:
  int Records() const { return GetParam(); }

  void MakeFiles() {
    table_ = dir_.File("sweep.dbf");
    memo_ = dir_.File("sweep.dbt");
    std::vector<std::string> records;
    for (int i = 1; i <= Records(); ++i) {
      char note[16];
      std::snprintf(note, sizeof note, "%10d", i == 1 ? 1 : 0);
      records.push_back(" " + Name(i) + (i == 1 ? std::string(note) : std::string(10, ' ')));
    }
    tabletest::TableOptions options;
    options.version = 0x83;
    tabletest::WriteBytes(table_, tabletest::BuildTable(kFields, records, options));
    std::string memo(512, '\0');
    tabletest::Put32(memo, 0, 2);
    memo += "first memo\x1A\x1A";
    tabletest::WriteBytes(memo_, memo);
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
      engine.TableCount(table, &count);
      if (op == kClose) {
        EXPECT_EQ(engine.TableAddRecord(table, count + 1, bytes), RESULT_OK);
        EXPECT_EQ(engine.TableFlush(table), RESULT_OK);
        EXPECT_EQ(engine.TableMarkDeleted(table, 1), RESULT_OK);
      }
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
        case kMark: then(engine.TableMarkDeleted(table, 2)); break;
        case kRemove: then(engine.TableRemoveRecord(table, 1)); break;
        case kMemoWrite: {
          char field[MEMO_FIELD_WIDTH];
          then(engine.MemoWrite(memo, std::string(700, 'w').c_str(), field));
          if (result == RESULT_OK) {
            std::string record = Name(count) + std::string(field, MEMO_FIELD_WIDTH);
            then(engine.TableWriteRecord(table, count, reinterpret_cast<const uint8_t*>(record.data())));
            then(engine.TableFlush(table));
          }
          break;
        }
        case kClose:
          then(engine.TableClose(table));
          then(engine.MemoClose(memo));
          break;
      }
      outcome.result = result;
      outcome.error = firstError;
      outcome.fired = faults.faultsFired();
      faults.Clear();
      if (op != kClose) {
        engine.TableClose(table);
        engine.MemoClose(memo);
      }
      EXPECT_EQ(engine.table(table), nullptr);
      EXPECT_EQ(memory_.live(), 0) << "blocks left allocated after the close";
    }
    return outcome;
  }

  // The table opens; its header count, the end marker and the records agree.
  void CheckTable(Op op, const Outcome& outcome) {
    std::string bytes = tabletest::ReadBytes(table_);
    TableEngine engine;
    TableId table;
    ASSERT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
    uint32_t count = 0;
    ASSERT_EQ(engine.TableCount(table, &count), RESULT_OK);
    const uint32_t before = static_cast<uint32_t>(Records()) + (op == kClose ? 1 : 0);
    const bool halfWay = outcome.result != RESULT_OK && ShiftStoppedHalfWay(outcome.error, op);
    std::vector<uint32_t> allowed = {before};
    if (op == kAppend || op == kInsert) allowed.push_back(before + 1);
    if (op == kRemove) allowed.push_back(before - 1);
    if (op == kClose) allowed.push_back(before - 1);  // the header of the original table was not rewritten
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), count), allowed.end()) << "count " << count;
    if (outcome.result == RESULT_OK) {
      uint32_t expected = op == kAppend || op == kInsert ? before + 1 : op == kRemove ? before - 1 : before;
      EXPECT_EQ(count, expected);
    }
    ASSERT_GE(bytes.size(), kHeader + count * kRecord + 1) << "the file is shorter than its count";
    if (!halfWay) {
      bool markerAtCount = bytes[kHeader + count * kRecord] == '\x1A';
      // A failed close may not have rewritten the header: the record appended
      // before it then stands behind the old count, with the marker after it.
      bool headerNotWritten = op == kClose && outcome.result != RESULT_OK &&
                              bytes.size() > kHeader + (count + 1) * kRecord &&
                              bytes[kHeader + (count + 1) * kRecord] == '\x1A';
      EXPECT_TRUE(markerAtCount || headerNotWritten) << "no end marker behind record " << count << " (result " << outcome.result << ", error " << outcome.error << ")";
    }
    // Every record the header names reads back; the untouched ones as they were.
    for (uint32_t n = 1; n <= count; ++n) {
      uint8_t data[19];
      uint8_t deleted;
      ASSERT_EQ(engine.TableReadRecord(table, n, data, &deleted), RESULT_OK) << "record " << n;
      std::string name(reinterpret_cast<char*>(data), 9);
      if (n == 1 && op != kRemove && op != kClose) {
        EXPECT_EQ(name, Name(1));
      }
      if (!halfWay && op == kRemove && n >= 1 && count == before - 1) {
        EXPECT_EQ(name, Name(static_cast<int>(n) + 1));
      }
    }
    engine.TableClose(table);
    // The memo written before still reads.
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
    char text[MemoTextLimit];
    ASSERT_EQ(engine.MemoRead(memo, "         1", text), RESULT_OK);
    EXPECT_STREQ(text, "first memo");
    EXPECT_GE(engine.memo(memo)->nextFree, 2u);
    engine.MemoClose(memo);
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
          EXPECT_EQ(outcome.result, RESULT_OK) << "no fault, yet error " << outcome.error;
          CheckTable(row.op, outcome);
          break;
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
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "records";
                         });

}  // namespace
}  // namespace tablefile
