// Fault injection for files and memory: a wrapper that forwards every call
// to the real services and fails the ones a test chooses.
//
// How to use it:
//
//   platform::FaultInjector faults;            // wraps RealFileSystem()/RealMemory()
//   TableEngine engine(faults.files(), faults.memory());
//   faults.FailNth(platform::FaultCall::kWrite, 2);        // the 2nd write from now fails
//   faults.FailNth(platform::FaultCall::kAllocate, 1, true); // every allocation from now on fails
//   faults.ShortWrite(1, 3);                   // the next write writes only 3 bytes
//   faults.DiskFullAfter(100);                 // the file system fills up after 100 more bytes
//   ... run the code under test ...
//   faults.faultsFired();                      // how many calls were made to fail
//   faults.Clear();                            // all calls succeed again
//
// Counting starts at the call that sets a fault: FailNth(kind, 1) fails the
// very next call of that kind. FaultCall::kAny counts every call of every
// kind, which is what a sweep wants ("fail the n-th call, whatever it is";
// stop at the first n for which no fault fires). Calls are counted per kind
// (callCount) whether or not a fault is set.
//
// A failed file call returns the status given to FailNth (FILE_IO_ERROR by
// default) and does nothing; a failed allocation or reallocation returns
// MEMORY_NO_BLOCK; a failed lock returns null. Disk full counts only bytes
// that make a file longer (a write past the end, an Extend): a write that
// would cross the limit writes what still fits and returns the short count,
// and once nothing fits it returns FILE_NO_SPACE; an Extend beyond the limit
// fails with FILE_NO_SPACE and changes nothing. Rewriting bytes inside a
// file never runs out of space.
//
// Single-threaded, like the programs. One injector may serve several
// engines or servers at once; all share its counters.
//
// Benign regions: code that may fail without harm (removing a journal that
// is already void, cutting stale bytes off a file) marks itself with a
// BenignRegion. A fault fired while one is open is counted in
// benignFaultsFired() instead of faultsFired(), so a sweep can demand a
// clean success whenever only benign faults fired.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/memory.h"

namespace platform {

enum class FaultCall {
  kOpen,        // OpenReadWrite, OpenReadOnly and OpenPrivate
  kRead,
  kWrite,
  kSeek,
  kClose,
  kSize,
  kExtend,
  kFileLock,    // FileSystem::Lock
  kIdentify,
  kCreate,      // CreateEmpty and CreateNew
  kDelete,
  kTruncate,
  kSync,        // Sync and SyncDirectoryOf
  kAllocate,
  kReallocate,
  kLock,
  kFacts,       // FileSystem::SizeAndLinks
  kAny,         // every call above; for FailNth only
};
constexpr size_t FAULT_CALL_KINDS = static_cast<size_t>(FaultCall::kAny);

// A short name for a kind ("write"), for SCOPED_TRACE messages.
const char* FaultCallName(FaultCall call);

class FaultInjector {
 public:
  explicit FaultInjector(FileSystem& files = RealFileSystem(), Memory& memory = RealMemory());
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // The wrapped services, to hand to the code under test.
  FileSystem& files() { return files_; }
  Memory& memory() { return memory_; }

  // Fails the n-th call of `call` counting from now (n = 1: the next one);
  // with `persist`, that call and every later one of the kind fail. Replaces
  // any earlier FailNth for the same kind. n must be 1 or more.
  void FailNth(FaultCall call, int64_t n, bool persist = false, FileStatus status = FILE_IO_ERROR);

  // The n-th write from now writes only its first `keep` bytes (keep 0: it
  // writes nothing): a short write, FILE_NO_SPACE with that count.
  void ShortWrite(int64_t n, size_t keep);

  // The file system holds only `bytes` more bytes of growth, across all files.
  void DiskFullAfter(int64_t bytes);

  // Removes every fault; counters stay.
  void Clear();

  // Number of calls that were made to fail, be short or run out of space,
  // outside benign regions; and inside them.
  int64_t faultsFired() const { return fired_; }
  int64_t benignFaultsFired() const { return benignFired_; }
  // Number of calls of one kind that reached the wrapper (kAny: all kinds).
  int64_t callCount(FaultCall call) const;
  void ResetCounts();

 private:
  struct Plan {
    bool armed = false;
    int64_t countdown = 0;  // calls to let through before the one that fails
    bool persist = false;
    FileStatus status = FILE_IO_ERROR;
  };

  // Counts one call of `call`; true when it must fail (and counts the fault).
  bool Trip(FaultCall call, FileStatus* status);
  void CountFault();
  static bool Step(Plan& plan);

  // Every call can be made to fail, so each is overridden; the real call
  // goes to the target.
  class FaultFiles : public ForwardingFileSystem {
   public:
    FaultFiles(FaultInjector& owner, FileSystem& inner) : ForwardingFileSystem(inner), owner_(owner) {}
    StatusResult OpenReadWrite(const char* path, FileHandle* handle) override;
    StatusResult OpenReadOnly(const char* path, FileHandle* handle) override;
    ReadResult Read(FileHandle handle, void* buffer, size_t size) override;
    WriteResult Write(FileHandle handle, const void* buffer, size_t size) override;
    OffsetResult Seek(FileHandle handle, int64_t offset, SeekFrom from) override;
    StatusResult Close(FileHandle handle) override;
    OffsetResult Size(FileHandle handle) override;
    StatusResult SizeAndLinks(FileHandle handle, int64_t* size, uint64_t* links) override;
    StatusResult Extend(FileHandle handle, int64_t length) override;
    StatusResult Lock(FileHandle handle, bool exclusive) override;
    StatusResult Identify(FileHandle handle, FileIdentity* identity) override;
    StatusResult CreateEmpty(const char* path, FileHandle* handle) override;
    StatusResult CreateNew(const char* path, FileHandle* handle) override;
    StatusResult OpenPrivate(const char* path, FileHandle* handle) override;
    StatusResult Delete(const char* path) override;
    StatusResult Truncate(FileHandle handle, int64_t length) override;
    StatusResult Sync(FileHandle handle) override;
    StatusResult SyncDirectoryOf(const char* path) override;

   private:
    FaultInjector& owner_;
  };

  // Unlock, Free and Size never fail: they forward.
  class FaultMemory : public ForwardingMemory {
   public:
    FaultMemory(FaultInjector& owner, Memory& inner) : ForwardingMemory(inner), owner_(owner) {}
    MemoryHandle Allocate(size_t size, bool zeroFill) override;
    void* Lock(MemoryHandle handle) override;
    MemoryHandle Reallocate(MemoryHandle handle, size_t newSize) override;

   private:
    FaultInjector& owner_;
  };

  FaultFiles files_;
  FaultMemory memory_;
  std::array<Plan, FAULT_CALL_KINDS> plans_{};
  Plan anyPlan_{};
  std::array<int64_t, FAULT_CALL_KINDS> counts_{};
  int64_t fired_ = 0;
  int64_t benignFired_ = 0;
  bool shortArmed_ = false;
  int64_t shortCountdown_ = 0;
  size_t shortKeep_ = 0;
  bool diskLimited_ = false;
  int64_t diskLeft_ = 0;
};

// Marks the code in its scope as allowed to fail without harm; nests.
class BenignRegion {
 public:
  BenignRegion();
  ~BenignRegion();
  BenignRegion(const BenignRegion&) = delete;
  BenignRegion& operator=(const BenignRegion&) = delete;
  // True while a BenignRegion is open.
  static bool Active();
};

}  // namespace platform
