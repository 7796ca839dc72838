// Moves of records under process crashes and failed writes. A child
// process runs an insertion at the front, a removal near the front or a
// pack on a table of several move chunks with a memo field, and is killed
// with SIGKILL at random instants; a fresh engine then opens the table and
// must find every record exactly once, in order, as before the operation or
// as after it (after it when the child had reported it done), with a header
// count and an end marker that agree and the memo texts unchanged. The
// same again with the n-th write failing, for every n: a failure leaves the
// records as before, a success as after. The seed is printed; set
// CRASH_HARNESS_SEED to repeat a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_journal.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

// NAME C 40, NOTE M 10, AMOUNT N 10: record length 61, header length 129.
const std::vector<tabletest::FieldLayout> kFields = {{"NAME", 'C', 40}, {"NOTE", 'M', 10}, {"AMOUNT", 'N', 10}};
constexpr size_t kRecord = 61;
constexpr size_t kHeader = 32 + 3 * 32 + 1;
constexpr int kMemos = 20;  // records 1..20 have a memo each

enum Op { kInsert, kRemove, kPack, kOpenOnly };

struct OpRow {
  const char* name;
  Op op;
};
const OpRow kOps[] = {{"insertion at record 1", kInsert}, {"removal of record 2", kRemove}, {"pack", kPack}};

// Marked for the pack: a run across the first chunk border, every 7th, the last.
bool Marked(int i, int records) {
  const int perChunk = static_cast<int>(MOVE_CHUNK_SIZE / kRecord);
  return (i >= perChunk - 3 && i <= perChunk + 3) || i % 7 == 0 || i == records;
}

std::string MemoText(int i) { return "memo of record " + std::to_string(i) + std::string(static_cast<size_t>(i * 13), 'm'); }

// The whole file in one read (the fixture's reader goes byte by byte, which
// the sanitizer build makes slow for tables of megabytes).
std::string WholeFile(const std::string& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

std::string NewRecord() {
  return tabletest::Record(kFields, {"a new record at the front", "", "        -1"});
}

// A process that dies in the middle of its n-th write: that write puts down
// only its first half, and every call after it does nothing and fails (the
// files are still closed, so that the test leaks no descriptors).
class DyingFiles : public platform::ForwardingFileSystem {
 public:
  static platform::OffsetResult Dead() { return {platform::FILE_IO_ERROR, 0, {}}; }
  explicit DyingFiles(int64_t dieAtWrite) : ForwardingFileSystem(platform::RealFileSystem()), dieAt_(dieAtWrite) {}
  bool died() const { return dead_; }

  platform::StatusResult OpenReadWrite(const char* path, platform::FileHandle* handle) override {
    if (dead_) return platform::FILE_IO_ERROR;
    return target().OpenReadWrite(path, handle);
  }
  platform::StatusResult OpenReadOnly(const char* path, platform::FileHandle* handle) override {
    if (dead_) return platform::FILE_IO_ERROR;
    return target().OpenReadOnly(path, handle);
  }
  platform::ReadResult Read(platform::FileHandle handle, void* buffer, size_t size) override {
    if (dead_) return {platform::FILE_IO_ERROR, 0, {}};
    return target().Read(handle, buffer, size);
  }
  platform::WriteResult Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    if (dead_) return {platform::FILE_IO_ERROR, 0, {}};
    if (++writes_ < dieAt_) return target().Write(handle, buffer, size);
    dead_ = true;
    static_cast<void>(target().Write(handle, buffer, size / 2));  // the torn write is the point
    return {platform::FILE_IO_ERROR, 0, {}};
  }
  platform::OffsetResult Seek(platform::FileHandle handle, int64_t offset, platform::SeekFrom from) override {
    return dead_ ? Dead() : target().Seek(handle, offset, from);
  }
  platform::StatusResult Close(platform::FileHandle handle) override {
    (void)target().Close(handle);  // the dying system answers for itself
    return dead_ ? platform::FILE_IO_ERROR : platform::FILE_OK;
  }
  platform::OffsetResult Size(platform::FileHandle handle) override { return dead_ ? Dead() : target().Size(handle); }
  platform::StatusResult Extend(platform::FileHandle handle, int64_t length) override {
    return dead_ ? platform::StatusResult(platform::FILE_IO_ERROR) : target().Extend(handle, length);
  }
  platform::StatusResult CreateEmpty(const char* path, platform::FileHandle* handle) override {
    return dead_ ? platform::StatusResult(platform::FILE_IO_ERROR) : target().CreateEmpty(path, handle);
  }
  platform::StatusResult Delete(const char* path) override {
    return dead_ ? platform::StatusResult(platform::FILE_IO_ERROR) : target().Delete(path);
  }
  platform::StatusResult Truncate(platform::FileHandle handle, int64_t length) override {
    return dead_ ? platform::StatusResult(platform::FILE_IO_ERROR) : target().Truncate(handle, length);
  }
  platform::StatusResult Sync(platform::FileHandle handle) override {
    return dead_ ? platform::StatusResult(platform::FILE_IO_ERROR) : target().Sync(handle);
  }
  platform::StatusResult SyncDirectoryOf(const char* path) override {
    return dead_ ? platform::StatusResult(platform::FILE_IO_ERROR) : target().SyncDirectoryOf(path);
  }
  platform::StatusResult Lock(platform::FileHandle handle, bool exclusive) override {
    return dead_ ? platform::StatusResult(platform::FILE_IO_ERROR) : target().Lock(handle, exclusive);
  }
  platform::StatusResult Identify(platform::FileHandle handle, platform::FileIdentity* identity) override {
    return dead_ ? platform::StatusResult(platform::FILE_IO_ERROR) : target().Identify(handle, identity);
  }

 private:
  int64_t dieAt_;
  int64_t writes_ = 0;
  bool dead_ = false;
};

class CrashHarnessTest : public ::testing::Test {
 protected:
  // The table and its memo file; `before` gets the records as the file holds them.
  void MakeFiles(int records, bool marks) {
    table_ = dir_.File("crash.dbf");
    memo_ = dir_.File("crash.dbt");
    std::string memo(512, '\0');
    tabletest::Put32(memo, 0, 1 + kMemos);
    for (int i = 1; i <= kMemos; ++i) {
      std::string block = MemoText(i) + "\x1A\x1A";
      block.resize(512, '\0');
      memo += block;
    }
    before_.clear();
    for (int i = 1; i <= records; ++i) {
      char amount[16];
      std::snprintf(amount, sizeof amount, "%10d", i * 3);
      char note[16];
      std::snprintf(note, sizeof note, "%10d", i);
      before_.push_back(tabletest::Record(kFields, {"record " + std::to_string(i), i <= kMemos ? note : "", amount},
                                          marks && Marked(i, records)));
    }
    tabletest::TableOptions options;
    options.version = 0x83;
    tableBytes_ = tabletest::BuildTable(kFields, before_, options);
    memoBytes_ = memo;
    Restore();
  }

  void Restore() {
    tabletest::WriteBytes(table_, tableBytes_);
    tabletest::WriteBytes(memo_, memoBytes_);
    std::filesystem::remove(table_ + JOURNAL_SUFFIX);
  }

  static std::string Joined(const std::vector<std::string>& records) {
    std::string joined;
    for (const std::string& record : records) joined += record;
    return joined;
  }

  std::string After(Op op) const {
    std::vector<std::string> after = before_;
    switch (op) {
      case kInsert: after.insert(after.begin(), NewRecord()); break;
      case kRemove: after.erase(after.begin() + 1); break;
      case kPack: {
        after.clear();
        for (const std::string& record : before_) {
          if (record[0] == ' ') after.push_back(record);
        }
        break;
      }
      case kOpenOnly: break;
    }
    return Joined(after);
  }

  // Runs the operation in `engine` and closes the table; the operation's
  // result (a failed close after it changes nothing the move wrote).
  static EngineResult RunOp(TableEngine& engine, const std::string& path, Op op) {
    TableId table = NO_TABLE;
    EngineResult result = engine.TableOpen(path.c_str(), &table);
    if (result != RESULT_OK) return result;
    switch (op) {
      case kInsert: {
        std::string record = NewRecord();
        result = engine.TableAddRecord(table, 1, reinterpret_cast<const uint8_t*>(record.data() + 1));
        if (result == RESULT_OK) result = engine.TableFlush(table);
        break;
      }
      case kRemove: result = engine.TableRemoveRecord(table, 2); break;
      case kPack: {
        uint32_t count = 0;
        result = engine.TablePack(table, &count);
        break;
      }
      case kOpenOnly: break;  // the open undoes an interrupted move
    }
    (void)engine.TableClose(table);  // may die too: what is on disk is checked
    return result;
  }

  // What a fresh engine finds: the records, in order, as the file holds
  // them, one after the other (the first and the last read through the
  // engine as well).
  std::string Reopen() {
    std::string records;
    TableEngine engine;
    TableId table = NO_TABLE;
    EXPECT_EQ(engine.TableOpen(table_.c_str(), &table), RESULT_OK) << "error " << engine.engineError();
    if (table == NO_TABLE) return records;
    EXPECT_FALSE(std::filesystem::exists(table_ + JOURNAL_SUFFIX)) << "the open left the journal";
    uint32_t count = 0;
    EXPECT_EQ(engine.TableCount(table, &count), RESULT_OK);
    std::string bytes = WholeFile(table_);
    EXPECT_GT(bytes.size(), kHeader + count * kRecord) << "the file is shorter than its count";
    if (bytes.size() <= kHeader + count * kRecord) return records;
    EXPECT_EQ(bytes[kHeader + count * kRecord], '\x1A') << "the end marker stands behind the header's count";
    records = bytes.substr(kHeader, count * kRecord);
    for (uint32_t n : {1u, count}) {
      if (n == 0) continue;
      uint8_t data[kRecord - 1];
      uint8_t deleted = 0;
      EXPECT_EQ(engine.TableReadRecord(table, n, data, &deleted), RESULT_OK) << "record " << n;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), sizeof data), records.substr((n - 1) * kRecord + 1, kRecord - 1));
    }
    EXPECT_EQ(engine.TableClose(table), RESULT_OK);
  // The memo texts are where they were.
    MemoId memo = NO_MEMO;
    EXPECT_EQ(engine.MemoOpen(memo_.c_str(), &memo), RESULT_OK);
    for (int i = 1; i <= kMemos; i += 7) {
      char field[16];
      std::snprintf(field, sizeof field, "%10d", i);
      char text[MemoTextLimit];
      EXPECT_EQ(engine.MemoRead(memo, field, text), RESULT_OK);
      EXPECT_EQ(std::string(text), MemoText(i));
    }
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
    EXPECT_TRUE(WholeFile(memo_) == memoBytes_) << "the memo file is not touched";
    return records;
  }

  // What the n-th call of kind `call` failing leaves: the operation's
  // result, whether the fault fired, and what a fresh engine finds after.
  struct FaultRun {
    EngineResult result = RESULT_OK;
    bool fired = false;
    std::string found;
  };
  FaultRun RunWithNthFailing(Op op, platform::FaultCall call, int64_t n) {
    Restore();
    platform::FaultInjector faults;
    FaultRun run;
    {
      TableEngine engine(faults.files(), faults.memory());
      faults.FailNth(call, n);
      run.result = RunOp(engine, table_, op);
    }
    run.fired = faults.faultsFired() > 0;
    run.found = Reopen();
    return run;
  }

  // Runs the operation in a child, which says when it starts ('S') and
  // whether it is done ('D'). With `kill`, kills it `delay` after its start
  // unless it is done by then. True when the child reported the operation
  // done; `took` gets the time from its start to its report.
  bool RunChild(Op op, std::chrono::microseconds delay, bool kill, std::chrono::microseconds* took = nullptr) {
    int report[2];
    if (pipe(report) != 0) {
      ADD_FAILURE() << "pipe";
      return false;
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      TableEngine engine;
      char started = 'S';
      if (write(report[1], &started, 1) != 1) _exit(2);
      char done = RunOp(engine, table_, op) == RESULT_OK ? 'D' : 'F';
      if (write(report[1], &done, 1) != 1) _exit(2);
      _exit(0);
    }
    close(report[1]);
    char started = 0;
    bool began = read(report[0], &started, 1) == 1 && started == 'S';
    auto start = std::chrono::steady_clock::now();
    if (kill && began) {
      std::this_thread::sleep_for(delay);
      ::kill(child, SIGKILL);
    }
    char done = 0;
    bool reported = read(report[0], &done, 1) == 1 && done == 'D';
    if (took != nullptr) {
      *took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(report[0]);
    return reported;
  }

  tabletest::TempDir dir_;
  std::string table_;
  std::string memo_;
  std::string tableBytes_;
  std::string memoBytes_;
  std::vector<std::string> before_;
};

TEST_F(CrashHarnessTest, AKillAtAnyInstantLeavesTheMoveWhollyDoneOrNotAtAll) {
  uint32_t seed = static_cast<uint32_t>(std::random_device{}());
  if (const char* given = std::getenv("CRASH_HARNESS_SEED")) seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
  std::printf("crash harness seed %u (CRASH_HARNESS_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 random(seed);
  constexpr int kRecords = 40000;  // 2.4 MB: ten move chunks
  constexpr int kKills = 30;
  constexpr int kMoreRounds = 5;
  for (const OpRow& row : kOps) {
    SCOPED_TRACE(row.name);
    MakeFiles(kRecords, row.op == kPack);
    const std::string after = After(row.op);
    const std::string before = Joined(before_);
    // How long the operation takes here, from the child's start.
    // The longest of three runs: a slow start of the parent can make one
    // look instantaneous.
    std::chrono::microseconds took{};
    for (int run = 0; run < 3; ++run) {
      Restore();
      std::chrono::microseconds once{};
      ASSERT_TRUE(RunChild(row.op, {}, false, &once)) << "the operation fails without a kill";
      ASSERT_TRUE(Reopen() == after);
      if (once > took) took = once;
    }
    int interrupted = 0;
    int undoKilled = 0;
    int done = 0;
    // A loaded machine can stretch or squeeze the run so that a whole round
    // of kills misses the move; then more kills follow, up to a bound.
    int kills = 0;
    for (int kill = 0; kill < kKills || (interrupted == 0 && kill < kKills * kMoreRounds); ++kill) {
      SCOPED_TRACE("kill " + std::to_string(kill + 1));
      ++kills;
      Restore();
      // After a round that missed, the instants spread evenly over the
      // logarithm of the time, so that a run far shorter than measured is
      // still hit.
      const int64_t longest = took.count() + took.count() / 5;
      std::uniform_int_distribution<int64_t> instant(0, longest);
      std::uniform_real_distribution<double> logInstant(0.0, std::log(static_cast<double>(longest) + 1.0));
      const int64_t at = kill < kKills ? instant(random) : static_cast<int64_t>(std::exp(logInstant(random)));
      bool reported = RunChild(row.op, std::chrono::microseconds(at), true);
      if (std::filesystem::exists(table_ + JOURNAL_SUFFIX)) {
        ++interrupted;
        // Every other time the open that undoes the move is killed too; the
        // next open must go on with the undo.
        if (kill % 2 == 0) {
          RunChild(kOpenOnly, std::chrono::microseconds(instant(random) / 2), true);
          ++undoKilled;
        }
      }
      std::string found = Reopen();
      if (reported) {
        ++done;
        EXPECT_TRUE(found == after) << "reported done, yet not found done";
      } else {
        EXPECT_TRUE(found == before || found == after)
            << "neither before nor after: " << found.size() / kRecord << " records";
      }
      if (HasFailure()) break;
    }
    std::printf("%s: %d kills, %d in the middle of the move (%d of them killed again while undoing), %d after it "
                "was done (%lld us a run)\n",
                row.name, kills, interrupted, undoKilled, done, static_cast<long long>(took.count()));
    EXPECT_GT(interrupted, 0) << "no kill landed inside the move: the harness tested nothing";
  }
}

TEST_F(CrashHarnessTest, TheNthWriteFailingForEveryNLeavesTheRecordsBeforeOrAfter) {
  constexpr int kRecords = 9000;  // 549 KB: three move chunks
  for (const OpRow& row : kOps) {
    SCOPED_TRACE(row.name);
    MakeFiles(kRecords, row.op == kPack);
    const std::string after = After(row.op);
    const std::string before = Joined(before_);
    int64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      const FaultRun run = RunWithNthFailing(row.op, platform::FaultCall::kWrite, n);
      const EngineResult result = run.result;
      const bool fired = run.fired;
      const std::string& found = run.found;
      if (result == RESULT_OK) {
        EXPECT_TRUE(found == after);
      } else {
        EXPECT_TRUE(fired) << "failed without a fault";
        EXPECT_TRUE(found == before) << "a failed move must leave the records as they were";
      }
      if (!fired || HasFailure() || n > 500) break;
    }
    EXPECT_GT(n, 3) << "the move made hardly any writes";
  }
}

// With TABLINK_SYNC=1 the moves sync journal and table, and a sync that
// fails is a failure like any other: the move is undone.
TEST_F(CrashHarnessTest, WithSyncOnEveryFailedSyncUndoesTheMove) {
  ASSERT_EQ(setenv("TABLINK_SYNC", "1", 1), 0);
  constexpr int kRecords = 9000;
  for (const OpRow& row : kOps) {
    SCOPED_TRACE(row.name);
    MakeFiles(kRecords, row.op == kPack);
    const std::string after = After(row.op);
    const std::string before = Joined(before_);
    int64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("sync " + std::to_string(n));
      const FaultRun run = RunWithNthFailing(row.op, platform::FaultCall::kSync, n);
      const EngineResult result = run.result;
      const bool fired = run.fired;
      const std::string& found = run.found;
      EXPECT_TRUE(found == (result == RESULT_OK ? after : before)) << "result " << result;
      if (!fired) {
        EXPECT_EQ(result, RESULT_OK);
        break;
      }
      if (HasFailure() || n > 500) break;
    }
    EXPECT_GT(n, 4) << "hardly any syncs: the setting was not seen";
  }
  unsetenv("TABLINK_SYNC");
}

// The same deterministically: the process dies in the middle of its first
// write, then of its second, and so on, and also in the middle of the first,
// second, ... write of the undo that the next open makes.
TEST_F(CrashHarnessTest, ADeathInTheMiddleOfEveryWriteIsUndoneAtTheNextOpen) {
  constexpr int kRecords = 9000;  // three move chunks
  for (const OpRow& row : kOps) {
    SCOPED_TRACE(row.name);
    MakeFiles(kRecords, row.op == kPack);
    const std::string after = After(row.op);
    const std::string before = Joined(before_);
    int64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("dies at write " + std::to_string(n));
      Restore();
      DyingFiles dying(n);
      {
        TableEngine engine(dying, platform::RealMemory());
        (void)RunOp(engine, table_, row.op);  // dies part-way: what is on disk is checked
      }
      if (!dying.died()) {
        EXPECT_TRUE(Reopen() == after);
        break;
      }
      // The open that undoes the move dies too, a few times, each time a few
      // steps into its undo (a step is its record's two writes and its own).
      for (int64_t again : {8, 3, 13}) {
        if (!std::filesystem::exists(table_ + JOURNAL_SUFFIX)) break;
        DyingFiles dyingAgain(again);
        TableEngine engine(dyingAgain, platform::RealMemory());
        TableId table = NO_TABLE;
        if (engine.TableOpen(table_.c_str(), &table) == RESULT_OK) (void)engine.TableClose(table);  // may die
      }
      std::string found = Reopen();
      EXPECT_TRUE(found == before || found == after) << found.size() / kRecord << " records";
      if (HasFailure() || n > 500) break;
    }
    EXPECT_GT(n, 3) << "the move made hardly any writes";
  }
}

}  // namespace
}  // namespace tablefile
