// One file, one state: two slots of one engine on the same table and memo
// file see each other's changes and leave the file as a model of the table
// says after every step; another engine (another program) is locked out;
// the header count and the memo counter reach the file with every change;
// a table that cannot be opened for writing is read and never changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

// NAME C 9 and NOTE M 10: record length 20, header length 97.
const std::vector<tabletest::FieldLayout> kFields = {{"NAME", 'C', 9}, {"NOTE", 'M', 10}};
constexpr uint32_t kHeader = 97;
constexpr uint32_t kRecord = 20;
const std::string kNoMemo(10, ' ');

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "name%05d", i);
  return text;
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The table as it should be: each record's deletion byte and data.
using Model = std::vector<std::string>;

class SharedFileTest : public ::testing::Test {
 protected:
  void MakeFiles(int records) {
    table_ = dir_.File("t.dbf");
    memo_ = dir_.File("t.dbt");
    model_.clear();
    for (int i = 1; i <= records; ++i) model_.push_back(" " + Name(i) + kNoMemo);
    tabletest::TableOptions options;
    options.version = 0x83;
    tabletest::WriteBytes(table_, tabletest::BuildTable(kFields, model_, options));
    std::string memo(512, '\0');
    tabletest::Put32(memo, 0, 1);
    tabletest::WriteBytes(memo_, memo);
  }

  // The file holds the model: the header count, every record, the marker.
  ::testing::AssertionResult FileIsModel() const {
    std::string bytes = tabletest::ReadBytes(table_);
    if (bytes.size() < kHeader + model_.size() * kRecord + 1) return ::testing::AssertionFailure() << "file too short";
    if (tabletest::Get32(bytes, 4) != model_.size()) {
      return ::testing::AssertionFailure() << "header count " << tabletest::Get32(bytes, 4) << ", model "
                                           << model_.size();
    }
    for (size_t i = 0; i < model_.size(); ++i) {
      std::string record = bytes.substr(kHeader + i * kRecord, kRecord);
      if (record != model_[i]) {
        return ::testing::AssertionFailure() << "record " << i + 1 << " is \"" << record << "\", model \""
                                             << model_[i] << "\"";
      }
    }
    if (bytes[kHeader + model_.size() * kRecord] != '\x1A') return ::testing::AssertionFailure() << "no end marker";
    return ::testing::AssertionSuccess();
  }

  // Every record read through `id` is the model's.
  ::testing::AssertionResult ReadsModel(TableEngine& engine, TableId id) const {
    uint32_t count = 0;
    if (engine.TableCount(id, &count) != RESULT_OK || count != model_.size()) {
      return ::testing::AssertionFailure() << "count " << count << ", model " << model_.size();
    }
    for (uint32_t n = 1; n <= count; ++n) {
      uint8_t data[kRecord - 1];
      uint8_t deleted = 9;
      if (engine.TableReadRecord(id, n, data, &deleted) != RESULT_OK) {
        return ::testing::AssertionFailure() << "record " << n << " does not read";
      }
      std::string seen = std::string(1, deleted ? '*' : ' ') + std::string(reinterpret_cast<char*>(data), kRecord - 1);
      const std::string& expected = model_[n - 1];
      if (seen.substr(1) != expected.substr(1) || (expected[0] != ' ') != (deleted != 0)) {
        return ::testing::AssertionFailure() << "record " << n << " reads \"" << seen << "\", model \"" << expected
                                             << "\"";
      }
    }
    return ::testing::AssertionSuccess();
  }

  tabletest::TempDir dir_;
  std::string table_;
  std::string memo_;
  Model model_;
};

// A change made through slot A, then reads and a further change through
// slot B, closing in either order; the file equals the model after every
// step, and each slot reads the model.
TEST_F(SharedFileTest, TwoSlotsOnOneTableSeeEachOthersChanges) {
  enum Op { kStore, kAppend, kInsert, kDeleteAndPack, kMemoWrite };
  struct Row {
    const char* name;
    Op op;
  } rows[] = {{"store", kStore},
              {"append", kAppend},
              {"insert", kInsert},
              {"delete and pack", kDeleteAndPack},
              {"memo write", kMemoWrite}};
  for (const Row& row : rows) {
    for (bool closeAFirst : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (closeAFirst ? ", A closes first" : ", B closes first"));
      MakeFiles(40);  // more than one read-ahead run (25 records)
      TableEngine engine;
      TableId a = NO_TABLE, b = NO_TABLE;
      MemoId memoA = NO_MEMO, memoB = NO_MEMO;
      ASSERT_EQ(engine.TableOpen(table_.c_str(), &a), RESULT_OK);
      ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memoA), RESULT_OK);
      ASSERT_EQ(engine.TableOpen(table_.c_str(), &b), RESULT_OK) << "a second slot of one engine is not locked out";
      ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memoB), RESULT_OK);
      // Both slots hold read-ahead runs from before the change.
      ASSERT_TRUE(ReadsModel(engine, b));
      ASSERT_TRUE(ReadsModel(engine, a));

      std::string memoText;
      char field[MEMO_FIELD_WIDTH];
      switch (row.op) {
        case kStore:
          ASSERT_EQ(engine.TableWriteRecord(a, 5, Bytes("changed5" + std::string(11, ' '))), RESULT_OK);
          ASSERT_EQ(engine.TableFlush(a), RESULT_OK);
          model_[4] = " changed5" + std::string(11, ' ');
          break;
        case kAppend:
          ASSERT_EQ(engine.TableAddRecord(a, 41, Bytes(Name(41) + kNoMemo)), RESULT_OK);
          ASSERT_EQ(engine.TableFlush(a), RESULT_OK);
          model_.push_back(" " + Name(41) + kNoMemo);
          break;
        case kInsert:
          ASSERT_EQ(engine.TableAddRecord(a, 3, Bytes(Name(99) + kNoMemo)), RESULT_OK);
          ASSERT_EQ(engine.TableFlush(a), RESULT_OK);
          model_.insert(model_.begin() + 2, " " + Name(99) + kNoMemo);
          break;
        case kDeleteAndPack: {
          ASSERT_EQ(engine.TableMarkDeleted(a, 3), RESULT_OK);
          ASSERT_EQ(engine.TableMarkDeleted(a, 30), RESULT_OK);
          model_[2][0] = '*';
          model_[29][0] = '*';
          EXPECT_TRUE(FileIsModel()) << "a mark on a shared file is written at once";
          EXPECT_TRUE(ReadsModel(engine, b));
          uint32_t count = 0;
          ASSERT_EQ(engine.TableCount(a, &count), RESULT_OK);
          for (uint32_t n = count; n >= 1; --n) {
            uint8_t data[kRecord - 1];
            uint8_t deleted = 0;
            ASSERT_EQ(engine.TableReadRecord(a, n, data, &deleted), RESULT_OK);
            if (deleted) {
              ASSERT_EQ(engine.TableRemoveRecord(a, n), RESULT_OK);
            }
          }
          model_.erase(model_.begin() + 29);
          model_.erase(model_.begin() + 2);
          break;
        }
        case kMemoWrite:
          memoText = "written through slot A";
          ASSERT_EQ(engine.MemoWrite(memoA, memoText.c_str(), field), RESULT_OK);
          ASSERT_EQ(engine.TableWriteRecord(a, 1, Bytes(Name(1) + std::string(field, MEMO_FIELD_WIDTH))), RESULT_OK);
          ASSERT_EQ(engine.TableFlush(a), RESULT_OK);
          model_[0] = " " + Name(1) + std::string(field, MEMO_FIELD_WIDTH);
          break;
      }
      EXPECT_TRUE(FileIsModel()) << "after the change through A";
      EXPECT_TRUE(ReadsModel(engine, b)) << "B reads what A changed";

      // A further change through B, which A then reads.
      std::string memoField = kNoMemo;
      if (row.op == kMemoWrite) {
        ASSERT_EQ(engine.MemoWrite(memoB, "written through slot B", field), RESULT_OK);
        memoField.assign(field, MEMO_FIELD_WIDTH);
        char text[MemoTextLimit];
        ASSERT_EQ(engine.MemoRead(memoB, model_[0].c_str() + 10, text), RESULT_OK);
        EXPECT_EQ(std::string(text), memoText) << "B's memo did not overwrite A's";
        ASSERT_EQ(engine.MemoRead(memoA, memoField.c_str(), text), RESULT_OK);
        EXPECT_STREQ(text, "written through slot B");
      }
      ASSERT_EQ(engine.TableWriteRecord(b, 2, Bytes("fromB" + std::string(4, ' ') + memoField)), RESULT_OK);
      ASSERT_EQ(engine.TableFlush(b), RESULT_OK);
      model_[1] = " fromB" + std::string(4, ' ') + memoField;
      EXPECT_TRUE(FileIsModel()) << "after the change through B";
      EXPECT_TRUE(ReadsModel(engine, a)) << "A reads what B changed";

      TableId first = closeAFirst ? a : b;
      TableId second = closeAFirst ? b : a;
      ASSERT_EQ(engine.TableClose(first), RESULT_OK);
      EXPECT_TRUE(FileIsModel()) << "after the first close";
      EXPECT_TRUE(ReadsModel(engine, second));
      ASSERT_EQ(engine.TableClose(second), RESULT_OK);
      EXPECT_TRUE(FileIsModel()) << "after the second close";
      ASSERT_EQ(engine.MemoClose(closeAFirst ? memoA : memoB), RESULT_OK);
      ASSERT_EQ(engine.MemoClose(closeAFirst ? memoB : memoA), RESULT_OK);
      if (row.op == kMemoWrite) {
        std::string memo = tabletest::ReadBytes(memo_);
        EXPECT_EQ(tabletest::Get32(memo, 0), 3u) << "both memos are counted";
      }
    }
  }
}

// Changes one slot holds back (a deletion mark, pending appends) reach the
// file when a second slot opens the same table.
TEST_F(SharedFileTest, ASecondSlotFindsPendingChangesWritten) {
  MakeFiles(5);
  TableEngine engine;
  TableId a, b;
  ASSERT_EQ(engine.TableOpen(table_.c_str(), &a), RESULT_OK);
  ASSERT_EQ(engine.TableMarkDeleted(a, 2), RESULT_OK);
  ASSERT_EQ(engine.table(a)->mode, MODE_UPDATE);
  model_[1][0] = '*';
  ASSERT_EQ(engine.TableOpen(table_.c_str(), &b), RESULT_OK);
  EXPECT_TRUE(FileIsModel());
  EXPECT_TRUE(ReadsModel(engine, b));
  // Adds through either slot now go to the file one by one, in order.
  ASSERT_EQ(engine.TableAddRecord(a, 6, Bytes(Name(6) + kNoMemo)), RESULT_OK);
  ASSERT_EQ(engine.TableAddRecord(b, 7, Bytes(Name(7) + kNoMemo)), RESULT_OK);
  model_.push_back(" " + Name(6) + kNoMemo);
  model_.push_back(" " + Name(7) + kNoMemo);
  EXPECT_TRUE(FileIsModel());
  EXPECT_TRUE(ReadsModel(engine, a));
  ASSERT_EQ(engine.TableClose(b), RESULT_OK);
  ASSERT_EQ(engine.TableClose(a), RESULT_OK);
  EXPECT_TRUE(FileIsModel());
}

// A write-back of an update writes the changed records only, not the run
// read ahead with them.
TEST_F(SharedFileTest, AnUpdateWritesOnlyTheChangedRecords) {
  MakeFiles(20);
  tabletest::RecordingFiles files;
  TableEngine engine(files);
  TableId id;
  ASSERT_EQ(engine.TableOpen(table_.c_str(), &id), RESULT_OK);
  ASSERT_TRUE(ReadsModel(engine, id));  // one run of 20 records in the buffer
  ASSERT_EQ(engine.TableMarkDeleted(id, 7), RESULT_OK);
  ASSERT_EQ(engine.TableMarkDeleted(id, 5), RESULT_OK);
  files.calls.clear();
  ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
  std::vector<tabletest::FileCall> writes = files.Only(tabletest::FileCall::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].position, kHeader + 4 * kRecord);
  EXPECT_EQ(writes[0].size, 3 * kRecord) << "records 5 to 7";
  model_[4][0] = '*';
  model_[6][0] = '*';
  ASSERT_EQ(engine.TableClose(id), RESULT_OK);
  EXPECT_TRUE(FileIsModel());
}

// What a crash leaves: the file as it stands after each change, with the
// engine never closed, already holds the count and the memo counter.
TEST_F(SharedFileTest, CountAndMemoCounterAreInTheFileAfterEveryChange) {
  MakeFiles(3);
  std::string memoBytes;
  {
    TableEngine engine;
    TableId id;
    MemoId memo;
    ASSERT_EQ(engine.TableOpen(table_.c_str(), &id), RESULT_OK);
    ASSERT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
    struct Step {
      const char* name;
      std::function<EngineResult()> change;
      std::function<void()> model;
    } steps[] = {
        {"append", [&] { return engine.TableAddRecord(id, 4, Bytes(Name(4) + kNoMemo)); },
         [&] { model_.push_back(" " + Name(4) + kNoMemo); }},
        {"insert", [&] { return engine.TableAddRecord(id, 1, Bytes(Name(0) + kNoMemo)); },
         [&] { model_.insert(model_.begin(), " " + Name(0) + kNoMemo); }},
        {"remove", [&] { return engine.TableRemoveRecord(id, 2); }, [&] { model_.erase(model_.begin() + 1); }},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      ASSERT_EQ(step.change(), RESULT_OK);
      ASSERT_EQ(engine.TableFlush(id), RESULT_OK);
      step.model();
      EXPECT_TRUE(FileIsModel());
      int year, month, day;
      std::string bytes = tabletest::ReadBytes(table_);
      platform::LocalDate today = platform::RealClock().Today();
      year = static_cast<uint8_t>(bytes[1]);
      month = bytes[2];
      day = bytes[3];
      EXPECT_EQ(year, today.year - 1900);
      EXPECT_EQ(month, today.month);
      EXPECT_EQ(day, today.day);
    }
    char field[MEMO_FIELD_WIDTH];
    ASSERT_EQ(engine.MemoWrite(memo, std::string(600, 'm').c_str(), field), RESULT_OK);
    memoBytes = tabletest::ReadBytes(memo_);
    EXPECT_EQ(tabletest::Get32(memoBytes, 0), 3u) << "the counter moved past the 2-block memo";
    // The engine is destroyed without closing: nothing more is written.
  }
  EXPECT_TRUE(FileIsModel());
  EXPECT_EQ(tabletest::ReadBytes(memo_), memoBytes);
}

// Another engine stands for another program: it cannot open a table or memo
// file that this one has open, touches nothing, and can once it is closed.
TEST_F(SharedFileTest, AnotherProgramIsLockedOutUntilTheClose) {
  MakeFiles(5);
  TableEngine first;
  TableId id;
  MemoId memo;
  ASSERT_EQ(first.TableOpen(table_.c_str(), &id), RESULT_OK);
  ASSERT_EQ(first.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
  ASSERT_EQ(first.TableAddRecord(id, 6, Bytes(Name(6) + kNoMemo)), RESULT_OK);
  ASSERT_EQ(first.TableFlush(id), RESULT_OK);
  model_.push_back(" " + Name(6) + kNoMemo);
  const std::string tableBefore = tabletest::ReadBytes(table_);
  const std::string memoBefore = tabletest::ReadBytes(memo_);

  TableEngine second;
  TableId other = NO_TABLE;
  MemoId otherMemo = NO_MEMO;
  EXPECT_EQ(second.TableOpen(table_.c_str(), &other), RESULT_FAILED);
  EXPECT_EQ(second.engineError(), ERR_OPEN_FILE);
  EXPECT_EQ(second.table(0), nullptr);
  EXPECT_EQ(second.MemoOpen(memo_.c_str(), &otherMemo), RESULT_FAILED);
  EXPECT_EQ(second.engineError(), ERR_MEMO_OPEN_FILE);
  EXPECT_EQ(tabletest::ReadBytes(table_), tableBefore);
  EXPECT_EQ(tabletest::ReadBytes(memo_), memoBefore);

  ASSERT_EQ(first.TableClose(id), RESULT_OK);
  ASSERT_EQ(first.MemoClose(memo), RESULT_OK);
  ASSERT_EQ(second.TableOpen(table_.c_str(), &other), RESULT_OK);
  ASSERT_EQ(second.MemoOpen(memo_.c_str(), &otherMemo), RESULT_OK);
  EXPECT_TRUE(ReadsModel(second, other));
  EXPECT_EQ(second.TableClose(other), RESULT_OK);
  EXPECT_EQ(second.MemoClose(otherMemo), RESULT_OK);
}

// A table and memo file that cannot be opened for writing: every read
// works, every change fails at once with its number, nothing is written.
void ExpectReadOnly(TableEngine& engine, const std::string& table, const std::string& memo,
                    const std::function<::testing::AssertionResult(TableEngine&, TableId)>& readsModel) {
  const std::string tableBefore = tabletest::ReadBytes(table);
  const std::string memoBefore = tabletest::ReadBytes(memo);
  TableId id;
  MemoId memoId;
  ASSERT_EQ(engine.TableOpen(table.c_str(), &id), RESULT_OK);
  ASSERT_EQ(engine.MemoOpen(memo.c_str(), &memoId), RESULT_OK);
  EXPECT_TRUE(readsModel(engine, id));
  char text[MemoTextLimit];
  EXPECT_EQ(engine.MemoRead(memoId, "         1", text), RESULT_OK);
  EXPECT_STREQ(text, "kept");
  const std::string data = Name(9) + kNoMemo;
  struct Change {
    const char* name;
    std::function<EngineResult()> run;
    uint16_t error;
  } changes[] = {
      {"append", [&] { return engine.TableAddRecord(id, 4, Bytes(data)); }, ERR_ADD_READ_ONLY},
      {"insert", [&] { return engine.TableAddRecord(id, 1, Bytes(data)); }, ERR_ADD_READ_ONLY},
      {"store", [&] { return engine.TableWriteRecord(id, 2, Bytes(data)); }, ERR_MODIFY_READ_ONLY},
      {"delete", [&] { return engine.TableMarkDeleted(id, 2); }, ERR_MODIFY_READ_ONLY},
      {"recall", [&] { return engine.TableRecall(id, 3); }, ERR_MODIFY_READ_ONLY},
      {"remove (pack)", [&] { return engine.TableRemoveRecord(id, 3); }, ERR_REMOVE_READ_ONLY},
      {"memo write",
       [&] {
         char field[MEMO_FIELD_WIDTH];
         return engine.MemoWrite(memoId, "new text", field);
       },
       ERR_MEMO_READ_ONLY},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_EQ(change.run(), RESULT_FAILED);
    EXPECT_EQ(engine.engineError(), change.error);
    EXPECT_EQ(engine.TableFlush(id), RESULT_OK);
    EXPECT_TRUE(readsModel(engine, id));
  }
  EXPECT_EQ(engine.TableClose(id), RESULT_OK);
  EXPECT_EQ(engine.MemoClose(memoId), RESULT_OK);
  EXPECT_EQ(tabletest::ReadBytes(table), tableBefore);
  EXPECT_EQ(tabletest::ReadBytes(memo), memoBefore);
}

void MakeKeptMemo(const std::string& memo) {
  std::string bytes(512, '\0');
  tabletest::Put32(bytes, 0, 2);
  bytes += "kept\x1A\x1A";
  tabletest::WriteBytes(memo, bytes);
}

// The file system refuses writing (as for a read-only file or file system):
// the open falls back to reading only.
TEST_F(SharedFileTest, ATableThatRefusesWritingIsOpenedForReading) {
  MakeFiles(3);
  MakeKeptMemo(memo_);
  {
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    // The open for reading and writing is refused; the one for reading is not.
    faults.FailNth(platform::FaultCall::kOpen, 1, false, platform::FILE_ACCESS_DENIED);
    TableId id;
    ASSERT_EQ(engine.TableOpen(table_.c_str(), &id), RESULT_OK);
    EXPECT_EQ(faults.faultsFired(), 1);
    EXPECT_TRUE(engine.table(id)->shared->readOnly);
    ASSERT_EQ(engine.TableClose(id), RESULT_OK);
  }
  // The whole round of reads and refused changes, both files refused.
  struct RefusingFiles : tabletest::RecordingFiles {
    platform::StatusResult OpenReadWrite(const char*, platform::FileHandle* handle) override {
      *handle = platform::FILE_NO_HANDLE;
      return platform::FILE_ACCESS_DENIED;
    }
  } refusing;
  TableEngine engine(refusing);
  ExpectReadOnly(engine, table_, memo_, [this](TableEngine& e, TableId id) { return ReadsModel(e, id); });
  EXPECT_TRUE(refusing.Only(tabletest::FileCall::kWrite).empty()) << "nothing was written";
  // Other failures of the open are not turned into reading only.
  platform::FaultInjector faults;
  TableEngine other(faults.files(), faults.memory());
  faults.FailNth(platform::FaultCall::kOpen, 1, false, platform::FILE_TOO_MANY_OPEN);
  TableId id;
  EXPECT_EQ(other.TableOpen(table_.c_str(), &id), RESULT_FAILED);
  EXPECT_EQ(other.engineError(), ERR_OPEN_FILE);
}

// The same with the files' write permission taken away (which does not
// stop root).
TEST_F(SharedFileTest, AReadOnlyFileIsBrowsedAndNeverChanged) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only files; the tablink test covers a read-only mount";
  MakeFiles(3);
  MakeKeptMemo(memo_);
  ASSERT_EQ(chmod(table_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(memo_.c_str(), 0444), 0);
  TableEngine engine;
  ExpectReadOnly(engine, table_, memo_, [this](TableEngine& e, TableId id) { return ReadsModel(e, id); });
}

}  // namespace
}  // namespace tablefile
