// Test fixtures for the table engine: a temporary directory, dBASE III
// table and memo files built byte by byte (the tables by
// tests/support/table_bytes.h), and a file system wrapper that records what
// was read and written where.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/memory.h"
#include "tests/support/little_endian.h"
#include "tests/support/table_bytes.h"
#include "tests/support/temp_dir.h"

namespace tabletest {

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

using testsupport::Get16;
using testsupport::Get32;
using testsupport::Put16;
using testsupport::Put32;

using testsupport::BuildTable;
using testsupport::FieldLayout;
using testsupport::Record;
using testsupport::RecordLength;
using testsupport::TableOptions;

// One call that reached a file, in order.
struct FileCall {
  enum Kind { kOpen, kRead, kWrite, kSeek, kClose, kSize, kExtend, kJournal, kLock, kIdentify } kind;
  int64_t position;  // the position before the call (for reads and writes)
  int64_t size;      // bytes asked (read), bytes written (write), new position (seek)
  platform::FileHandle handle = platform::FILE_NO_HANDLE;  // for reads and writes
};

// Forwards to another file system and records every read and write with
// the position it happened at.
class RecordingFiles : public platform::ForwardingFileSystem {
 public:
  explicit RecordingFiles(platform::FileSystem& inner = platform::RealFileSystem()) : ForwardingFileSystem(inner) {}

  std::vector<FileCall> calls;

  std::vector<FileCall> Only(FileCall::Kind kind) const {
    std::vector<FileCall> selected;
    for (const FileCall& call : calls) {
      if (call.kind == kind) selected.push_back(call);
    }
    return selected;
  }
  // Reads or writes of one file only (a table, not its journal).
  std::vector<FileCall> Only(FileCall::Kind kind, platform::FileHandle handle) const {
    std::vector<FileCall> selected;
    for (const FileCall& call : calls) {
      if (call.kind == kind && call.handle == handle) selected.push_back(call);
    }
    return selected;
  }

  platform::StatusResult OpenReadWrite(const char* path, platform::FileHandle* handle) override {
    calls.push_back({FileCall::kOpen, 0, 0});
    return target().OpenReadWrite(path, handle);
  }
  platform::StatusResult OpenReadOnly(const char* path, platform::FileHandle* handle) override {
    calls.push_back({FileCall::kOpen, 0, 0});
    return target().OpenReadOnly(path, handle);
  }
  platform::ReadResult Read(platform::FileHandle handle, void* buffer, size_t size) override {
    int64_t at = target().Seek(handle, 0, platform::SeekFrom::kCurrent).offset;
    calls.push_back({FileCall::kRead, at, static_cast<int64_t>(size), handle});
    return target().Read(handle, buffer, size);
  }
  platform::WriteResult Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    int64_t at = target().Seek(handle, 0, platform::SeekFrom::kCurrent).offset;
    platform::WriteResult written = target().Write(handle, buffer, size);
    // The bytes written, or the failure's status when there were none.
    const int64_t value = written.count > 0 || written.ok() ? static_cast<int64_t>(written.count) : int64_t{written.status};
    calls.push_back({FileCall::kWrite, at, value, handle});
    return written;
  }
  platform::OffsetResult Seek(platform::FileHandle handle, int64_t offset, platform::SeekFrom from) override {
    platform::OffsetResult result = target().Seek(handle, offset, from);
    calls.push_back({FileCall::kSeek, 0, result.ok() ? result.offset : int64_t{result.status}});
    return result;
  }
  platform::StatusResult Close(platform::FileHandle handle) override {
    calls.push_back({FileCall::kClose, 0, 0});
    return target().Close(handle);
  }
  platform::OffsetResult Size(platform::FileHandle handle) override {
    calls.push_back({FileCall::kSize, 0, 0});
    return target().Size(handle);
  }
  platform::StatusResult Extend(platform::FileHandle handle, int64_t length) override {
    calls.push_back({FileCall::kExtend, 0, length});
    return target().Extend(handle, length);
  }
  platform::StatusResult Lock(platform::FileHandle handle, bool exclusive) override {
    calls.push_back({FileCall::kLock, 0, exclusive ? 1 : 0});
    return target().Lock(handle, exclusive);
  }
  platform::StatusResult Identify(platform::FileHandle handle, platform::FileIdentity* identity) override {
    calls.push_back({FileCall::kIdentify, 0, 0});
    return target().Identify(handle, identity);
  }
  // The journal's own calls, recorded together.
  platform::StatusResult CreateEmpty(const char* path, platform::FileHandle* handle) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return target().CreateEmpty(path, handle);
  }
  platform::StatusResult CreateNew(const char* path, platform::FileHandle* handle) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return target().CreateNew(path, handle);
  }
  platform::StatusResult OpenPrivate(const char* path, platform::FileHandle* handle) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return target().OpenPrivate(path, handle);
  }
  platform::StatusResult Delete(const char* path) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return target().Delete(path);
  }
  platform::StatusResult Truncate(platform::FileHandle handle, int64_t length) override {
    calls.push_back({FileCall::kJournal, 0, length});
    return target().Truncate(handle, length);
  }
  platform::StatusResult Sync(platform::FileHandle handle) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return target().Sync(handle);
  }
  platform::StatusResult SyncDirectoryOf(const char* path) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return target().SyncDirectoryOf(path);
  }
};

// Forwards to another heap and counts the blocks that are still allocated.
class CountingMemory : public platform::ForwardingMemory {
 public:
  explicit CountingMemory(platform::Memory& inner = platform::RealMemory()) : ForwardingMemory(inner) {}
  int64_t live() const { return live_; }

  platform::MemoryHandle Allocate(size_t size, bool zeroFill) override {
    platform::MemoryHandle handle = ForwardingMemory::Allocate(size, zeroFill);
    if (handle != platform::MEMORY_NO_BLOCK) ++live_;
    return handle;
  }
  platform::MemoryHandle Free(platform::MemoryHandle handle) override {
    if (handle != platform::MEMORY_NO_BLOCK && Known(handle)) --live_;
    return ForwardingMemory::Free(handle);
  }

 private:
  // A handle names a live block when the heap can lock it.
  bool Known(platform::MemoryHandle handle) {
    void* address = target().Lock(handle);
    if (address == nullptr) return false;
    target().Unlock(handle);
    return true;
  }

  int64_t live_ = 0;
};

// Forwards to another heap but has no block larger than `largest` bytes: a
// heap short of memory.
class SmallBlocksMemory : public platform::ForwardingMemory {
 public:
  explicit SmallBlocksMemory(size_t largest, platform::Memory& inner = platform::RealMemory())
      : ForwardingMemory(inner), largest_(largest) {}
  size_t refused() const { return refused_; }

  platform::MemoryHandle Allocate(size_t size, bool zeroFill) override {
    if (size > largest_) {
      ++refused_;
      return platform::MEMORY_NO_BLOCK;
    }
    return ForwardingMemory::Allocate(size, zeroFill);
  }

 private:
  size_t largest_;
  size_t refused_ = 0;
};

// Descriptors this process has open.
inline size_t OpenFileCount() {
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

// The one memo of WriteOneMemoFile, in block 1, and the memo field of a
// record that names it.
constexpr char kFirstMemo[] = "first memo";
constexpr char kFirstMemoField[] = "         1";

// Writes a memo file that holds one memo, kFirstMemo in block 1 with its two
// end markers, and whose header gives block 2 as the next free one.
inline void WriteOneMemoFile(const std::string& path) {
  constexpr size_t kMemoBlock = 512;
  std::string memo(kMemoBlock, '\0');
  Put32(memo, 0, 2);
  memo += std::string(kFirstMemo) + "\x1A\x1A";
  WriteBytes(path, memo);
}

}  // namespace tabletest
