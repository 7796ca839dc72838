// The fault wrapper: each kind of fault fires when and as often as told,
// and is counted; everything else passes through unchanged.
#include "platform/fault.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// Runs planned faults against a ten-byte temporary file and checks which calls fail, with what
// status, and what the counters say. Call reduces one wrapped call of a given kind to success or
// failure, so one loop can test the kinds alike; the other tests also use the wrapped file system
// directly where they need counts, positions or lengths. Helper opens and allocations in Call go
// to RealFileSystem or RealMemory, past the injector's plan. gtest builds a new fixture for each
// test, so no plan or counter carries over between tests.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    path_ = dir_ + "/f.bin";
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a test opens it.
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }

  std::string Contents() {
    // Reads past the wrapper, so no planned fault can hit the check itself.
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs one call of `kind` through the wrapper; true when it succeeded.
  bool Call(FaultCall kind, FileHandle handle) {
    FileSystem& files = faults_.files();
    Memory& memory = faults_.memory();
    char byte = 'x';
    switch (kind) {
      case FaultCall::kOpen: {
        FileHandle other;
        if (files.OpenReadOnly(path_.c_str(), &other) != FILE_OK) return false;
        (void)files.Close(other);  // only the open is under test
        return true;
      }
      // Tests ok() and not Filled(1): the position moves on with each read, and a read at the end
      // of the file succeeds with a count of 0.
      case FaultCall::kRead: return files.Read(handle, &byte, 1).ok();
      case FaultCall::kWrite: return files.Write(handle, &byte, 1).Wrote(1);
      case FaultCall::kSeek: return files.Seek(handle, 0, SeekFrom::kStart).ok();
      case FaultCall::kClose: {
        FileHandle other;
        // A fresh handle for each close, since closing `handle` would leave the later kinds
        // nothing to work on.
        if (RealFileSystem().OpenReadOnly(path_.c_str(), &other) != FILE_OK) return false;
        return files.Close(other) == FILE_OK;
      }
      case FaultCall::kSize: return files.Size(handle).ok();
      case FaultCall::kFacts: {
        int64_t size = 0;
        uint64_t links = 0;
        return files.SizeAndLinks(handle, &size, &links) == FILE_OK;
      }
      // The file is never shorter than 10 bytes, so a call that gets through changes nothing; the
      // fault depends on the call, not on growth.
      case FaultCall::kExtend: return files.Extend(handle, 10) == FILE_OK;
      case FaultCall::kFileLock: return files.Lock(handle, true) == FILE_OK;
      case FaultCall::kIdentify: {
        FileIdentity identity;
        return files.Identify(handle, &identity) == FILE_OK;
      }
      case FaultCall::kCreate: {
        FileHandle made;
        if (files.CreateEmpty((path_ + ".made").c_str(), &made) != FILE_OK) return false;
        // ASSERT_EQ would not compile here: it returns without a value, and Call returns bool.
        EXPECT_EQ(RealFileSystem().Close(made), FILE_OK);
        return true;
      }
      case FaultCall::kDelete: {
        FileHandle made;
        // A successful delete removes the file, so each call makes its own; CreateEmpty also
        // accepts one left by a failed delete.
        if (RealFileSystem().CreateEmpty((path_ + ".gone").c_str(), &made) != FILE_OK) return false;
        EXPECT_EQ(RealFileSystem().Close(made), FILE_OK);
        return files.Delete((path_ + ".gone").c_str()) == FILE_OK;
      }
      case FaultCall::kTruncate: return files.Truncate(handle, 10) == FILE_OK;
      case FaultCall::kSync: return files.Sync(handle) == FILE_OK;
      case FaultCall::kAllocate: {
        MemoryHandle block = memory.Allocate(8, false);
        memory.Free(block);
        return block != MEMORY_NO_BLOCK;
      }
      case FaultCall::kReallocate: {
        MemoryHandle block = RealMemory().Allocate(8, false);
        // Success means that the same handle comes back. The block is allocated and freed past the
        // wrapper, whatever the outcome.
        bool ok = memory.Reallocate(block, 16) == block;
        RealMemory().Free(block);
        return ok;
      }
      case FaultCall::kLock: {
        MemoryHandle block = RealMemory().Allocate(8, false);
        bool ok = memory.Lock(block) != nullptr;
        memory.Unlock(block);
        RealMemory().Free(block);
        return ok;
      }
      // kAny stands for calls of every kind, so there is no single call to run for it.
      case FaultCall::kAny: break;
    }
    return false;
  }

  testsupport::TempDir temp_{"fault_test"};
  std::string dir_;
  std::string path_;
  FaultInjector faults_;
};

TEST_F(FaultTest, EachKindFailsExactlyTheNthCallOnceOrFromThenOn) {
  // Holds each kind that Call can run; one added there goes untested until it is listed here.
  const FaultCall kinds[] = {FaultCall::kOpen,   FaultCall::kRead,     FaultCall::kWrite,
                             FaultCall::kSeek,   FaultCall::kClose,    FaultCall::kSize,
                             FaultCall::kExtend, FaultCall::kCreate,   FaultCall::kDelete,
                             FaultCall::kTruncate, FaultCall::kSync,   FaultCall::kAllocate,
                             FaultCall::kReallocate, FaultCall::kLock, FaultCall::kFileLock,
                             FaultCall::kIdentify, FaultCall::kFacts};
  FileHandle handle;
  ASSERT_EQ(RealFileSystem().OpenReadWrite(path_.c_str(), &handle), FILE_OK);
  for (FaultCall kind : kinds) {
    for (bool persist : {false, true}) {
      SCOPED_TRACE(std::string(FaultCallName(kind)) + (persist ? ", persistent" : ", once"));
      // One injector serves all 34 rounds (17 kinds, twice each), so the last plan and counts must
      // go before this round's totals are compared.
      faults_.Clear();
      faults_.ResetCounts();
      faults_.FailNth(kind, 3, persist);
      std::vector<bool> outcomes;
      for (int i = 0; i < 6; ++i) outcomes.push_back(Call(kind, handle));
      // Calls 1 and 2 pass and call 3 fails; calls 4 to 6 fail only with a persistent fault. That
      // makes 4 faults or 1, while callCount is 6 either way because failed calls count too.
      std::vector<bool> expected = {true, true, false, !persist, !persist, !persist};
      EXPECT_EQ(outcomes, expected);
      EXPECT_EQ(faults_.faultsFired(), persist ? 4 : 1);
      EXPECT_EQ(faults_.callCount(kind), 6);
    }
  }
  EXPECT_EQ(RealFileSystem().Close(handle), FILE_OK);
}

TEST_F(FaultTest, FaultsInsideABenignRegionAreCountedApart) {
  FileHandle handle;
  ASSERT_EQ(RealFileSystem().OpenReadWrite(path_.c_str(), &handle), FILE_OK);
  faults_.FailNth(FaultCall::kSync, 1, true);
  {
    BenignRegion benign;
    {
      BenignRegion nested;
      EXPECT_FALSE(Call(FaultCall::kSync, handle));
    }
    // The inner region has ended but the outer has not; a plain flag cleared by the inner one
    // would already read false.
    EXPECT_TRUE(BenignRegion::Active());
    EXPECT_FALSE(Call(FaultCall::kSync, handle)) << "a benign fault still fails the call";
  }
  EXPECT_FALSE(BenignRegion::Active());
  // One fault came from the nested region and one from the outer. The same plan stays armed, so
  // the next sync, outside both, goes to faultsFired instead.
  EXPECT_EQ(faults_.benignFaultsFired(), 2);
  EXPECT_EQ(faults_.faultsFired(), 0);
  EXPECT_FALSE(Call(FaultCall::kSync, handle));
  EXPECT_EQ(faults_.faultsFired(), 1);
  EXPECT_EQ(RealFileSystem().Close(handle), FILE_OK);
}

TEST_F(FaultTest, AFailedCallDoesNothingAndReturnsTheChosenStatus) {
  FileSystem& files = faults_.files();
  FileHandle handle;
  ASSERT_EQ(files.OpenReadWrite(path_.c_str(), &handle), FILE_OK);
  faults_.FailNth(FaultCall::kWrite, 1, false, FILE_NO_SPACE);
  EXPECT_EQ(files.Write(handle, "ab", 2).status, FILE_NO_SPACE);
  // Seeking by 0 from the current position reports the position without moving it.
  EXPECT_EQ(files.Seek(handle, 0, SeekFrom::kCurrent).offset, 0) << "the failed write moved the position";
  // The count starts at FailNth: a seek has already gone through, yet 1 means the next one. With
  // no status named, the failure is FILE_IO_ERROR.
  faults_.FailNth(FaultCall::kSeek, 1);
  EXPECT_EQ(files.Seek(handle, 5, SeekFrom::kStart).status, FILE_IO_ERROR);
  EXPECT_EQ(files.Seek(handle, 0, SeekFrom::kCurrent).offset, 0);
  EXPECT_EQ(files.Close(handle), FILE_OK);
  EXPECT_EQ(Contents(), "0123456789");
}

TEST_F(FaultTest, AnyKindCountsEveryCall) {
  FileSystem& files = faults_.files();
  FileHandle handle;
  // Planned before the open, so the open is call 1. File and memory calls share this count, and
  // the fault fires once by default, which lets call 4 pass.
  faults_.FailNth(FaultCall::kAny, 3);
  ASSERT_EQ(files.OpenReadWrite(path_.c_str(), &handle), FILE_OK);  // 1
  char buffer[4];
  EXPECT_TRUE(files.Read(handle, buffer, 4).Filled(4));              // 2
  EXPECT_EQ(faults_.memory().Allocate(4, false), MEMORY_NO_BLOCK);  // 3 fails
  EXPECT_TRUE(files.Read(handle, buffer, 4).Filled(4));              // 4
  EXPECT_EQ(faults_.faultsFired(), 1);
  EXPECT_EQ(faults_.callCount(FaultCall::kAny), 4);
  EXPECT_EQ(faults_.callCount(FaultCall::kRead), 2);
  EXPECT_EQ(files.Close(handle), FILE_OK);
}

TEST_F(FaultTest, ShortWriteWritesOnlyTheFirstBytes) {
  FileSystem& files = faults_.files();
  FileHandle handle;
  ASSERT_EQ(files.OpenReadWrite(path_.c_str(), &handle), FILE_OK);
  faults_.ShortWrite(2, 3);
  EXPECT_TRUE(files.Write(handle, "ab", 2).Wrote(2));
  const WriteResult cut = files.Write(handle, "CDEFG", 5);
  EXPECT_EQ(cut.count, 3u);
  EXPECT_EQ(cut.status, FILE_NO_SPACE) << "a short write is a failure with a count";
  EXPECT_TRUE(cut.error.empty()) << "a planned failure has no system context";
  EXPECT_TRUE(files.Write(handle, "hi", 2).Wrote(2));
  EXPECT_EQ(faults_.faultsFired(), 1);
  EXPECT_EQ(files.Close(handle), FILE_OK);
  // "ab" fills offsets 0 and 1, the cut write leaves "CDE" at 2 to 4, and "hi" follows at 5, so
  // the position moved by the 3 bytes written, not the 5 asked.
  EXPECT_EQ(Contents(), "abCDEhi789");
}

TEST_F(FaultTest, DiskFullCountsOnlyGrowth) {
  FileSystem& files = faults_.files();
  FileHandle handle;
  ASSERT_EQ(files.OpenReadWrite(path_.c_str(), &handle), FILE_OK);
  faults_.DiskFullAfter(4);
  // Rewriting inside the file takes no space.
  EXPECT_EQ(files.Write(handle, "abcdefgh", 8).count, 8u);
  // Crossing the end: 2 bytes rewrite, 2 grow (4 left, 2 used).
  EXPECT_EQ(files.Write(handle, "IJKL", 4).count, 4u);
  EXPECT_EQ(faults_.faultsFired(), 0);
  // 2 bytes of growth left: a 5-byte write at the end is short.
  const WriteResult cut = files.Write(handle, "mnopq", 5);
  EXPECT_EQ(cut.count, 2u);
  EXPECT_EQ(cut.status, FILE_NO_SPACE);
  EXPECT_EQ(faults_.faultsFired(), 1);
  EXPECT_EQ(files.Write(handle, "r", 1).status, FILE_NO_SPACE);
  EXPECT_EQ(files.Extend(handle, 100), FILE_NO_SPACE);
  // 10 original bytes plus the 4 allowed; the refused Extend added none.
  EXPECT_EQ(files.Size(handle).offset, 14);
  EXPECT_EQ(faults_.faultsFired(), 3);
  // Inside the file, writes still work.
  EXPECT_EQ(files.Seek(handle, 0, SeekFrom::kStart).offset, 0);
  EXPECT_EQ(files.Write(handle, "Z", 1).count, 1u);
  EXPECT_EQ(files.Close(handle), FILE_OK);
  EXPECT_EQ(Contents(), "ZbcdefghIJKLmn");
}

TEST_F(FaultTest, ExtendWithinTheLimitUsesItUp) {
  FileSystem& files = faults_.files();
  FileHandle handle;
  ASSERT_EQ(files.OpenReadWrite(path_.c_str(), &handle), FILE_OK);
  faults_.DiskFullAfter(100);
  EXPECT_EQ(files.Extend(handle, 60), FILE_OK);
  // Growing from 10 to 60 used 50 of the 100. Length 111 needs 51 more and is refused, while 110
  // needs exactly the 50 left, so a refusal must use up nothing.
  EXPECT_EQ(files.Extend(handle, 111), FILE_NO_SPACE);
  EXPECT_EQ(files.Size(handle).offset, 60);
  EXPECT_EQ(files.Extend(handle, 110), FILE_OK);
  faults_.Clear();
  EXPECT_EQ(files.Extend(handle, 1000), FILE_OK);
  EXPECT_EQ(files.Size(handle).offset, 1000);
  EXPECT_EQ(files.Close(handle), FILE_OK);
}

}  // namespace
}  // namespace platform
