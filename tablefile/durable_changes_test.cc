// Changes outside moves under power loss: an append, a store, a deletion
// mark, a recall and a memo write with the record that names it, each made
// as the server makes it (the change, then the write-back). With
// TABLINK_SYNC=1 the change is on the device once it returns OK, and a
// power cut at any instant before leaves a table whose count and end
// marker agree on the records before or after it; without the setting an
// OK says nothing about the device, as the README says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/power_loss.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

// NAME C(8), NOTE M(10): record length 19, header 97.
const std::vector<tabletest::FieldLayout> kFields = {{"NAME", 'C', 8}, {"NOTE", 'M', 10}};
constexpr size_t kHeader = 97;
constexpr size_t kRecord = 19;
constexpr int kRecords = 5;

enum class Change { kAppend, kStore, kMark, kRecall, kMemo };

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "name%04d", i);
  return text;
}

// The records (deletion byte and data) as readers that go by the header's
// count see them, and whether readers that go by the end marker see the
// same active records.
struct TableView {
  bool opens = false;
  std::vector<std::string> records;
  bool markerAgrees = false;
};

TableView View(const std::string& file) {
  TableView view;
  if (file.size() < kHeader) return view;
  view.opens = true;
  const uint32_t count = tabletest::Get32(file, 4);
  size_t byCount = 0, byMarker = 0;
  for (size_t at = kHeader, n = 0; at < file.size() && file[at] != '\x1A'; at += kRecord, ++n) {
    if (file[at] == ' ') ++byMarker;
    if (n < count) {
      view.records.push_back(file.substr(at, kRecord));
      if (file[at] == ' ') ++byCount;
    }
  }
  view.markerAgrees = byCount == byMarker && view.records.size() == count;
  return view;
}

class DurableChangesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    table_ = dir_.File("t.dbf");
    memo_ = dir_.File("t.dbt");
    if (GetParam()) {
      ASSERT_EQ(setenv("TABLINK_SYNC", "1", 1), 0);
    } else {
      unsetenv("TABLINK_SYNC");
    }
  }
  void TearDown() override { unsetenv("TABLINK_SYNC"); }

  void MakeFiles() {
    std::vector<std::string> records;
    for (int i = 1; i <= kRecords; ++i) {
      records.push_back(std::string(i == 3 ? "*" : " ") + Name(i) + (i == 1 ? tabletest::kFirstMemoField : std::string(10, ' ')));
    }
    tabletest::TableOptions options;
    options.version = 0x83;
    tabletest::WriteBytes(table_, tabletest::BuildTable(kFields, records, options));
    tabletest::WriteOneMemoFile(memo_);
  }

  // The records before the change and after it.
  static std::vector<std::string> Before() {
    std::vector<std::string> records;
    for (int i = 1; i <= kRecords; ++i) {
      records.push_back(std::string(i == 3 ? "*" : " ") + Name(i) + (i == 1 ? tabletest::kFirstMemoField : std::string(10, ' ')));
    }
    return records;
  }
  static std::vector<std::string> After(Change change) {
    std::vector<std::string> records = Before();
    switch (change) {
      case Change::kAppend: records.push_back(" " + Name(0) + std::string(10, ' ')); break;
      case Change::kStore: records[4] = " " + Name(0) + std::string(10, ' '); break;
      case Change::kMark: records[1][0] = '*'; break;
      case Change::kRecall: records[2][0] = ' '; break;
      case Change::kMemo: records[4] = " " + Name(5) + "         2"; break;
    }
    return records;
  }

  // Makes the change through an engine on `files`, as the server does.
  static EngineResult Make(TableEngine& engine, TableId table, MemoId memo, Change change) {
    const std::string data = Name(0) + std::string(10, ' ');
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    EngineResult result = RESULT_OK;
    switch (change) {
      case Change::kAppend: result = engine.TableAddRecord(table, kRecords + 1, bytes); break;
      case Change::kStore: result = engine.TableWriteRecord(table, kRecords, bytes); break;
      case Change::kMark: result = engine.TableMarkDeleted(table, 2); break;
      case Change::kRecall: result = engine.TableRecall(table, 3); break;
      case Change::kMemo: {
        char field[MEMO_FIELD_WIDTH];
        result = engine.MemoWrite(memo, std::string(700, 'm').c_str(), field);
        if (result != RESULT_OK) return result;
        const std::string record = Name(5) + std::string(field, MEMO_FIELD_WIDTH);
        result = engine.TableWriteRecord(table, kRecords, reinterpret_cast<const uint8_t*>(record.data()));
        break;
      }
    }
    if (result != RESULT_OK) return result;
    return engine.TableFlush(table);
  }

  // The memo that record 5 names reads back whole, and the first memo too.
  void ExpectMemos(const std::vector<std::string>& records) {
    TableEngine engine;
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
    std::vector<char> text(MemoTextLimit);
    ASSERT_EQ(engine.MemoRead(memo, tabletest::kFirstMemoField, text.data()), RESULT_OK);
    EXPECT_STREQ(text.data(), tabletest::kFirstMemo);
    if (records.size() >= 5 && records[4].substr(9) == "         2") {
      ASSERT_EQ(engine.MemoRead(memo, "         2", text.data()), RESULT_OK);
      EXPECT_EQ(std::string(text.data()), std::string(700, 'm')) << "a record names a memo the device lost";
    }
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  }

  tabletest::TempDir dir_;
  std::string table_;
  std::string memo_;
};

TEST_P(DurableChangesTest, AnOkChangeIsOnTheDeviceOnlyWithTheSetting) {
  const bool sync = GetParam();
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"append", Change::kAppend},  {"store", Change::kStore},       {"deletion mark", Change::kMark},
      {"recall", Change::kRecall},  {"memo write and store", Change::kMemo},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    MakeFiles();
    platform::PowerLossFileSystem power(platform::RealFileSystem());
    std::vector<platform::PowerLossFileSystem::CrashState> states;
    platform::PowerLossFileSystem::CrashState synced;
    {
      TableEngine engine(power);
      TableId table;
      MemoId memo;
      ASSERT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
      ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
      ASSERT_EQ(Make(engine, table, memo, row.change), RESULT_OK);
      // The power goes right after the OK: only what was synced is kept.
      synced = power.SyncedOnly(power.events());
      std::mt19937_64 random(7);
      for (size_t instant = 0; instant <= power.events(); ++instant) {
        for (int draw = 0; draw < 4; ++draw) states.push_back(power.Crash(instant, &random));
      }
      // The engine goes without a close, as a process would with the power.
    }
    ASSERT_EQ(power.Restore(synced), platform::FILE_OK);
    TableView kept = View(tabletest::ReadBytes(table_));
    ASSERT_TRUE(kept.opens);
    if (sync) {
      EXPECT_TRUE(kept.records == After(row.change)) << "an acknowledged change was lost with the power";
      EXPECT_TRUE(kept.markerAgrees);
      ExpectMemos(kept.records);
    } else {
      EXPECT_TRUE(kept.records == Before()) << "without the setting nothing is synced";
    }
    if (!sync) continue;
    for (size_t i = 0; i < states.size(); ++i) {
      SCOPED_TRACE("crash state " + std::to_string(i));
      ASSERT_EQ(power.Restore(states[i]), platform::FILE_OK);
      TableView view = View(tabletest::ReadBytes(table_));
      ASSERT_TRUE(view.opens);
      // An append cut off after its count and before its records' own
      // marks leaves the new record marked deleted: never acknowledged,
      // and no reader takes it for a record.
      std::vector<std::string> appendedMarked = After(row.change);
      appendedMarked.back()[0] = '*';
      EXPECT_TRUE(view.records == Before() || view.records == After(row.change) ||
                  (row.change == Change::kAppend && view.records == appendedMarked))
          << "neither before nor after";
      EXPECT_TRUE(view.markerAgrees) << "the count and the end marker disagree";
      ExpectMemos(view.records);
      TableEngine engine;
      TableId table;
      ASSERT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
      EXPECT_EQ(engine.TableClose(table), RESULT_OK);
    }
  }
}

// Every step of a change that can fail has its number, with the setting
// (each sync) and without it (the append's last write): the change then
// answers a failure, and what it could not write stays pending.
TEST_P(DurableChangesTest, EachFailingStepHasItsNumber) {
  using platform::FaultCall;
  enum Op { kAppend, kStore, kMemo, kClose };
  const struct {
    const char* name;
    bool sync;
    Op op;
    FaultCall call;
    int n;
    EngineResult result;
    uint16_t error;
  } rows[] = {
      {"append: the records' last write", false, kAppend, FaultCall::kWrite, 3, RESULT_WRITE_FAILED, ERR_APPEND_MARKS},
      {"append: syncing the marked records", true, kAppend, FaultCall::kSync, 1, RESULT_WRITE_FAILED, ERR_TABLE_SYNC},
      {"append: syncing the count", true, kAppend, FaultCall::kSync, 2, RESULT_WRITE_FAILED, ERR_APPEND_HEADER},
      {"append: syncing the records' own marks", true, kAppend, FaultCall::kSync, 3, RESULT_WRITE_FAILED, ERR_APPEND_MARKS},
      {"store: syncing the record", true, kStore, FaultCall::kSync, 1, RESULT_WRITE_FAILED, ERR_TABLE_SYNC},
      {"memo: syncing text and counter", true, kMemo, FaultCall::kSync, 1, RESULT_WRITE_FAILED, ERR_MEMO_COUNTER},
      {"close: syncing the header", true, kClose, FaultCall::kSync, 1, RESULT_WRITE_FAILED, ERR_CLOSE_SYNC},
  };
  for (const auto& row : rows) {
    if (row.sync != GetParam()) continue;
    SCOPED_TRACE(row.name);
    MakeFiles();
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    TableId table;
    MemoId memo;
    ASSERT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK);
    ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
    const std::string data = Name(0) + std::string(10, ' ');
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (row.op == kClose) {
      ASSERT_EQ(engine.TableWriteRecord(table, kRecords, bytes), RESULT_OK);
      ASSERT_EQ(engine.TableFlush(table), RESULT_OK);
    }
    faults.FailNth(row.call, row.n);
    EngineResult result = RESULT_OK;
    char field[MEMO_FIELD_WIDTH];
    switch (row.op) {
      case kAppend:
        ASSERT_EQ(engine.TableAddRecord(table, kRecords + 1, bytes), RESULT_OK);
        result = engine.TableFlush(table);
        break;
      case kStore:
        ASSERT_EQ(engine.TableWriteRecord(table, kRecords, bytes), RESULT_OK);
        result = engine.TableFlush(table);
        break;
      case kMemo: result = engine.MemoWrite(memo, "text", field); break;
      case kClose: result = engine.TableClose(table); break;
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(engine.engineError(), row.error);
    EXPECT_EQ(faults.faultsFired(), 1);
    faults.Clear();
    if (row.op == kAppend || row.op == kStore) {
      // Kept pending: the next write-back writes it, and every reader agrees.
      uint32_t count = 0;
      ASSERT_EQ(engine.TableCount(table, &count), RESULT_OK);
      EXPECT_EQ(count, row.op == kAppend ? kRecords + 1u : static_cast<uint32_t>(kRecords));
      ASSERT_EQ(engine.TableFlush(table), RESULT_OK);
      TableView view = View(tabletest::ReadBytes(table_));
      EXPECT_TRUE(view.records == After(row.op == kAppend ? Change::kAppend : Change::kStore));
      EXPECT_TRUE(view.markerAgrees);
    }
    if (row.op != kClose) (void)engine.TableClose(table);
    (void)engine.MemoClose(memo);
  }
}

INSTANTIATE_TEST_SUITE_P(Setting, DurableChangesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("TablinkSync") : std::string("NoSync");
                         });

}  // namespace
}  // namespace tablefile
