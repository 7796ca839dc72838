// What a failed engine call leaves in failure(): made at the failing step,
// from the failed call's own result where it has one.
#include "tablefile/engine_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error_context.h"
#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

using platform::FaultCall;

const std::vector<tabletest::FieldLayout> kFields = {{"NAME", 'C', 4}};
// A record of the table's one field.
const uint8_t kRecord[4] = {'w', 'x', 'y', 'z'};

// A failed call's context as a test's file system gives it in a result.
platform::FileError Refusal(const char* operation, const char* path, int error, const std::string& detail) {
  return platform::FileError(platform::ErrorContext{operation, path, error, detail});
}

class EngineFailureTest : public ::testing::Test {
 protected:
  std::string MakeTable(const char* name) {
    std::string path = dir_.File(name);
    tabletest::WriteBytes(path, tabletest::BuildTable(kFields, {" abcd"}));
    return path;
  }
  // An empty memo file: its header's next-free counter at block 2.
  std::string MakeMemo(const char* name) {
    std::string path = dir_.File(name);
    std::string bytes(1024, '\0');
    tabletest::Put32(bytes, 0, 2);
    tabletest::WriteBytes(path, bytes);
    return path;
  }

  tabletest::TempDir dir_;
};

TEST_F(EngineFailureTest, ARefusedOpenSaysWhichFileWhichStepAndWhy) {
  tabletest::WriteBytes(dir_.File("tiny.dbf"), "\x03 too short");
  struct Case {
    const char* name;
    std::string path;
    FaultCall failing;  // kAny: nothing injected
    uint16_t step;
    int error;               // the cause's errno; 0: no file call explains it
    std::string found;       // what the engine found, or "" for none
    std::string meaning;
  } cases[] = {
      {"no such file", dir_.File("missing.dbf"), FaultCall::kAny, ERR_OPEN_FILE, ENOENT, "",
       "cannot be opened for reading and writing"},
      {"a file too short to be a table", dir_.File("tiny.dbf"), FaultCall::kAny, ERR_OPEN_FIRST_READ, 0,
       "not a dBASE III table: 11 bytes, shorter than the smallest table (66 bytes)",
       "the first bytes of the file could not be read"},
      {"a first read that fails is not a short file", MakeTable("whole.dbf"), FaultCall::kRead, ERR_OPEN_FIRST_READ,
       0, "", "the first bytes of the file could not be read"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    if (row.failing != FaultCall::kAny) faults.FailNth(row.failing, 1);
    TableId table = NO_TABLE;
    EXPECT_NE(engine.TableOpen(row.path.c_str(), &table), RESULT_OK);
    const EngineFailure& failure = engine.failure();
    EXPECT_EQ(failure.step, row.step);
    EXPECT_EQ(failure.step, engine.engineError());
    EXPECT_EQ(failure.path, row.path);
    EXPECT_EQ(failure.cause.error, row.error);
    EXPECT_EQ(failure.cause.empty(), row.error == 0);
    EXPECT_EQ(failure.found, row.found);
    EXPECT_EQ(std::string(failure.meaning), row.meaning);
  }
}

// A memo step is about the memo file, named as it was opened: no rule turns
// the table's name into it.
TEST_F(EngineFailureTest, AMemoStepNamesTheMemoFileAsItWasOpened) {
  const std::string memoPath = MakeMemo("notes.memo");
  const std::string tablePath = MakeTable("t.dbf");
  platform::FaultInjector faults;
  TableEngine engine(faults.files(), faults.memory());
  TableId table = NO_TABLE;
  MemoId memoId = NO_MEMO;
  ASSERT_EQ(engine.TableOpen(tablePath.c_str(), &table), RESULT_OK);
  ASSERT_EQ(engine.MemoOpen(memoPath.c_str(), &memoId), RESULT_OK);
  faults.FailNth(FaultCall::kSeek, 1);
  char text[MemoTextLimit];
  EXPECT_NE(engine.MemoRead(memoId, "         1", text), RESULT_OK);
  EXPECT_EQ(engine.failure().step, ERR_MEMO_READ_SEEK);
  EXPECT_EQ(engine.failure().path, memoPath);
  EXPECT_EQ(std::string(engine.failure().meaning), "the memo's first block cannot be reached");

  // The next failure is about the table again.
  EXPECT_NE(engine.TableReadRecord(table, 9, nullptr, nullptr), RESULT_OK);
  EXPECT_EQ(engine.failure().step, ERR_READ_RANGE);
  EXPECT_EQ(engine.failure().path, tablePath);
}

// Files whose failed writes are told by their results: what the engine
// keeps can only have come from the result of the failed call.
class ResultOnlyFiles : public platform::ForwardingFileSystem {
 public:
  ResultOnlyFiles() : ForwardingFileSystem(platform::RealFileSystem()) {}
  bool failWrites = false;
  std::string removeWhenFailing;  // a file another program removes as the write fails
  platform::WriteResult Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    if (!failWrites) return ForwardingFileSystem::Write(handle, buffer, size);
    if (!removeWhenFailing.empty()) std::remove(removeWhenFailing.c_str());
    return {platform::FILE_NO_SPACE, 0, Refusal("write", "/the/table", ENOSPC, "the quota is used up")};
  }
};

TEST_F(EngineFailureTest, TheFailedCallsContextComesFromItsResult) {
  const std::string path = MakeTable("t.dbf");
  ResultOnlyFiles files;
  TableEngine engine(files);
  TableId table = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
  ASSERT_EQ(engine.TableAddRecord(table, 2, kRecord), RESULT_OK);
  files.failWrites = true;
  EXPECT_NE(engine.TableFlush(table), RESULT_OK);
  files.failWrites = false;
  const EngineFailure& failure = engine.failure();
  EXPECT_EQ(failure.step, ERR_FLUSH_WRITE);
  EXPECT_EQ(failure.cause.operation, "write");
  EXPECT_EQ(failure.cause.path, "/the/table");
  EXPECT_EQ(failure.cause.error, ENOSPC);
  EXPECT_EQ(failure.cause.detail, "the quota is used up");
  EXPECT_EQ(failure.path, path);
#ifndef NDEBUG
  // Builds with assertions also keep where in the engine it failed.
  ASSERT_NE(failure.sourceFile, nullptr);
  EXPECT_NE(std::string(failure.sourceFile).find("tablefile/"), std::string::npos);
  EXPECT_GT(failure.sourceLine, 0u);
#else
  EXPECT_EQ(failure.sourceFile, nullptr);
#endif
  EXPECT_EQ(engine.TableClose(table), RESULT_OK);
}

// Files whose calls that give only a status fail with a context in their
// result.
class BareResultFiles : public platform::ForwardingFileSystem {
 public:
  BareResultFiles() : ForwardingFileSystem(platform::RealFileSystem()) {}
  std::string failing;  // the operation that fails: "lock", "identify", "close", "facts", "create", "extend"

  platform::StatusResult Lock(platform::FileHandle handle, bool exclusive) override {
    return failing == "lock" ? Refused("lock", EWOULDBLOCK) : ForwardingFileSystem::Lock(handle, exclusive);
  }
  platform::StatusResult Identify(platform::FileHandle handle, platform::FileIdentity* identity) override {
    return failing == "identify" ? Refused("identify", EIO) : ForwardingFileSystem::Identify(handle, identity);
  }
  platform::StatusResult Close(platform::FileHandle handle) override {
    const platform::StatusResult closed = ForwardingFileSystem::Close(handle);
    return failing == "close" ? Refused("close", EIO) : closed;
  }
  platform::StatusResult Extend(platform::FileHandle handle, int64_t length) override {
    return failing == "extend" ? Refused("extend", ENOSPC) : ForwardingFileSystem::Extend(handle, length);
  }
  platform::StatusResult CreateNew(const char* path, platform::FileHandle* handle) override {
    return failing == "create" ? Refused("create", EACCES) : ForwardingFileSystem::CreateNew(path, handle);
  }
  platform::StatusResult SizeAndLinks(platform::FileHandle handle, int64_t* size, uint64_t* links) override {
    return failing == "facts" ? Refused("size", EIO) : ForwardingFileSystem::SizeAndLinks(handle, size, links);
  }

 private:
  static platform::StatusResult Refused(const char* operation, int error) {
    return {platform::StatusFromErrno(error), Refusal(operation, "/the/file", error, std::string(operation) + " refused")};
  }
};

TEST_F(EngineFailureTest, ABareStatusCallsContextComesFromItsResult) {
  struct Case {
    const char* name;
    const char* failing;
    bool atOpen;  // fails the open; otherwise the close of a changed table
    uint16_t step;
    int error;
  } cases[] = {
      {"the lock at the open", "lock", true, ERR_OPEN_FILE, EWOULDBLOCK},
      {"the identity at the open", "identify", true, ERR_OPEN_IDENTIFY, EIO},
      {"the file check at the close", "facts", false, ERR_TABLE_FACTS, EIO},
      {"the close itself", "close", false, ERR_CLOSE_FILE, EIO},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string path = MakeTable("t.dbf");
    BareResultFiles files;
    TableEngine engine(files);
    TableId table = NO_TABLE;
    if (row.atOpen) {
      files.failing = row.failing;
      EXPECT_NE(engine.TableOpen(path.c_str(), &table), RESULT_OK);
    } else {
      ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
      ASSERT_EQ(engine.TableAddRecord(table, 2, kRecord), RESULT_OK);
      files.failing = row.failing;
      EXPECT_NE(engine.TableClose(table), RESULT_OK);
    }
    files.failing.clear();
    const EngineFailure& failure = engine.failure();
    EXPECT_EQ(failure.step, row.step);
    EXPECT_EQ(failure.cause.path, "/the/file");
    EXPECT_EQ(failure.cause.error, row.error);
    EXPECT_EQ(failure.cause.detail, failure.cause.operation + " refused");
    EXPECT_EQ(failure.path, path);
  }
}

TEST_F(EngineFailureTest, AMemoLockRefusedTellsItsResultsContext) {
  const std::string memoPath = MakeMemo("notes.memo");
  BareResultFiles files;
  TableEngine engine(files);
  files.failing = "lock";
  MemoId memo = NO_MEMO;
  EXPECT_NE(engine.MemoOpen(memoPath.c_str(), &memo), RESULT_OK);
  EXPECT_EQ(engine.failure().step, ERR_MEMO_OPEN_FILE);
  EXPECT_EQ(engine.failure().cause.operation, "lock");
  EXPECT_EQ(engine.failure().cause.detail, "lock refused");
  EXPECT_EQ(engine.failure().path, memoPath);
}

TEST_F(EngineFailureTest, AMoveThatCannotBeginTellsItsResultsContext) {
  struct Case {
    const char* name;
    const char* failing;
    uint16_t step;
    int error;
  } cases[] = {
      {"the journal cannot be made", "create", ERR_JOURNAL_BEGIN, EACCES},
      {"the table cannot be extended", "extend", ERR_INSERT_ROOM, ENOSPC},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string path = MakeTable("t.dbf");
    BareResultFiles files;
    TableEngine engine(files);
    TableId table = NO_TABLE;
    ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
    files.failing = row.failing;
    // An insertion before the first record moves records, under a journal.
    EngineResult result = engine.TableAddRecord(table, 1, kRecord);
    if (result == RESULT_OK) result = engine.TableFlush(table);
    files.failing.clear();
    EXPECT_NE(result, RESULT_OK);
    EXPECT_EQ(engine.failure().step, row.step);
    EXPECT_EQ(engine.failure().cause.operation, row.failing);
    EXPECT_EQ(engine.failure().cause.error, row.error);
    EXPECT_EQ(engine.failure().cause.detail, std::string(row.failing) + " refused");
    EXPECT_EQ(engine.TableClose(table), RESULT_OK);
  }
}

// Files whose writes fail with a context in their result only: the
// journal's `failJournalWrite`th write (0: none), or every write to the
// table while `failTableWrites` is set; the table's truncations while
// `failTableCuts` is set.
class HelperWriteFiles : public platform::ForwardingFileSystem {
 public:
  HelperWriteFiles() : ForwardingFileSystem(platform::RealFileSystem()) {}
  int failJournalWrite = 0;
  bool failTableWrites = false;
  bool failTableCuts = false;

  platform::StatusResult OpenReadWrite(const char* path, platform::FileHandle* handle) override {
    const platform::StatusResult opened = ForwardingFileSystem::OpenReadWrite(path, handle);
    if (opened.ok()) table_ = *handle;
    return opened;
  }
  platform::StatusResult CreateNew(const char* path, platform::FileHandle* handle) override {
    const platform::StatusResult created = ForwardingFileSystem::CreateNew(path, handle);
    if (created.ok()) journal_ = *handle;
    return created;
  }
  platform::StatusResult Truncate(platform::FileHandle handle, int64_t length) override {
    if (handle == table_ && failTableCuts) {
      return {platform::FILE_IO_ERROR, Refusal("truncate", "/the/table", EIO, "refused here")};
    }
    return ForwardingFileSystem::Truncate(handle, length);
  }
  platform::WriteResult Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    if (handle == journal_ && ++journalWrites_ == failJournalWrite) return Failed("/the/journal", ENOSPC);
    if (handle == table_ && failTableWrites) return Failed("/the/table", EIO);
    return ForwardingFileSystem::Write(handle, buffer, size);
  }

 private:
  static platform::WriteResult Failed(const char* path, int error) {
    return {platform::StatusFromErrno(error), 0, Refusal("write", path, error, "refused here")};
  }

  platform::FileHandle table_ = platform::FILE_NO_HANDLE;
  platform::FileHandle journal_ = platform::FILE_NO_HANDLE;
  int journalWrites_ = 0;
};

// A write that fails inside one of the engine's own helpers (the
// journal's record of a step, the header's count at the close) still
// hands that write's context to the failing step.
TEST_F(EngineFailureTest, AWriteFailedInsideAHelperTellsItsResultsContext) {
  struct Case {
    const char* name;
    bool journal;  // the journal's second write fails; otherwise the table's writes at the close
    uint16_t step;
    const char* path;
    int error;
  } cases[] = {
      {"the journal's record of the first step", true, ERR_JOURNAL_WRITE, "/the/journal", ENOSPC},
      {"the header's count at the close", false, ERR_CLOSE_HEADER_WRITE, "/the/table", EIO},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string path = MakeTable("t.dbf");
    HelperWriteFiles files;
    TableEngine engine(files);
    TableId table = NO_TABLE;
    ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
    EngineResult result = RESULT_OK;
    if (row.journal) {
      // An insertion before the first record moves records, under a journal.
      files.failJournalWrite = 2;
      ASSERT_EQ(engine.TableAddRecord(table, 1, kRecord), RESULT_OK);
      result = engine.TableFlush(table);
    } else {
      ASSERT_EQ(engine.TableAddRecord(table, 2, kRecord), RESULT_OK);
      ASSERT_EQ(engine.TableFlush(table), RESULT_OK);  // the count is written again at the close
      files.failTableWrites = true;
      result = engine.TableClose(table);
      table = NO_TABLE;
    }
    EXPECT_NE(result, RESULT_OK);
    EXPECT_EQ(engine.failure().step, row.step);
    EXPECT_EQ(engine.failure().cause.operation, "write");
    EXPECT_EQ(engine.failure().cause.path, row.path);
    EXPECT_EQ(engine.failure().cause.error, row.error);
    EXPECT_EQ(engine.failure().cause.detail, "refused here");
    if (table != NO_TABLE) {
      EXPECT_EQ(engine.TableClose(table), RESULT_OK);
    }
  }
}

// An undo that fails, and fails again when the close makes it, tells the
// failed call inside the journal's playback.
TEST_F(EngineFailureTest, AnUndoThatFailsAgainTellsThePlaybacksFailedCall) {
  const std::string path = MakeTable("t.dbf");
  HelperWriteFiles files;
  TableEngine engine(files);
  TableId table = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
  files.failJournalWrite = 2;
  files.failTableCuts = true;
  ASSERT_EQ(engine.TableAddRecord(table, 1, kRecord), RESULT_OK);
  EXPECT_NE(engine.TableFlush(table), RESULT_OK);
  EXPECT_EQ(engine.failure().step, ERR_JOURNAL_WRITE);
  EXPECT_NE(engine.TableClose(table), RESULT_OK);
  EXPECT_EQ(engine.failure().step, ERR_JOURNAL_UNDO_AGAIN);
  EXPECT_EQ(engine.failure().cause.operation, "truncate");
  EXPECT_EQ(engine.failure().cause.path, "/the/table");
  EXPECT_EQ(engine.failure().cause.error, EIO);
  // With the file system well again, the next open makes the undo.
  files.failTableCuts = false;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
  uint32_t count = 0;
  EXPECT_EQ(engine.TableCount(table, &count), RESULT_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(engine.TableClose(table), RESULT_OK);
}

// A close that fails twice, a write-back and then the check of the file,
// tells the first failure, its step and its cause together.
TEST_F(EngineFailureTest, ACloseThatFailsTwiceTellsTheFirstFailure) {
  const std::string path = MakeTable("t.dbf");
  ResultOnlyFiles files;
  TableEngine engine(files);
  TableId table = NO_TABLE;
  ASSERT_EQ(engine.TableOpen(path.c_str(), &table), RESULT_OK);
  ASSERT_EQ(engine.TableAddRecord(table, 2, kRecord), RESULT_OK);
  ASSERT_EQ(engine.TableFlush(table), RESULT_OK);  // the header is now to be written at the close
  ASSERT_EQ(engine.TableAddRecord(table, 3, kRecord), RESULT_OK);
  // The write-back fails, and meanwhile the file loses its name: the
  // close's own check of the file fails after it.
  files.failWrites = true;
  files.removeWhenFailing = path;
  EXPECT_NE(engine.TableClose(table), RESULT_OK);
  EXPECT_EQ(engine.failure().step, engine.engineError());
  EXPECT_EQ(engine.failure().step, ERR_FLUSH_WRITE);
  EXPECT_EQ(engine.failure().cause.detail, "the quota is used up");
}

}  // namespace
}  // namespace tablefile
