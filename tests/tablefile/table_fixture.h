// Test fixtures for the table engine: a temporary directory, dBASE III
// table and memo files built byte by byte, and a file system wrapper that
// records what was read and written where.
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
#include "tests/support/temp_dir.h"

namespace tabletest {

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

struct FieldSpec {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals = 0;
};

struct TableOptions {
  uint8_t version = 0x03;
  uint8_t year = 124;  // 2024
  uint8_t month = 5;
  uint8_t day = 17;
  int64_t countOverride = -1;      // header record count, when not the number of records
  std::string headerEnd = "\x0D";  // bytes after the descriptors
  bool endMarker = true;           // 0x1A after the records
  std::string trailing;            // bytes after the marker
  int recordLengthDelta = 0;       // header record length minus the true one
  int headerLengthDelta = 0;       // header length minus the true one
};

using testsupport::Get16;
using testsupport::Get32;
using testsupport::Put16;
using testsupport::Put32;

inline size_t RecordLength(const std::vector<FieldSpec>& fields) {
  size_t length = 1;
  for (const FieldSpec& field : fields) length += field.length;
  return length;
}

// A table file: each record is its deletion byte followed by its data.
inline std::string BuildTable(const std::vector<FieldSpec>& fields, const std::vector<std::string>& records,
                              const TableOptions& options = {}) {
  const size_t recordLength = RecordLength(fields);
  const size_t headerLength = 32 + 32 * fields.size() + options.headerEnd.size();
  std::string bytes(32, '\0');
  bytes[0] = static_cast<char>(options.version);
  bytes[1] = static_cast<char>(options.year);
  bytes[2] = static_cast<char>(options.month);
  bytes[3] = static_cast<char>(options.day);
  Put32(bytes, 4, options.countOverride >= 0 ? static_cast<uint32_t>(options.countOverride)
                                             : static_cast<uint32_t>(records.size()));
  Put16(bytes, 8, static_cast<uint32_t>(static_cast<int>(headerLength) + options.headerLengthDelta));
  Put16(bytes, 10, static_cast<uint32_t>(static_cast<int>(recordLength) + options.recordLengthDelta));
  for (const FieldSpec& field : fields) {
    std::string descriptor(32, '\0');
    std::memcpy(descriptor.data(), field.name.data(), field.name.size() < 10 ? field.name.size() : 10);
    descriptor[11] = field.type;
    descriptor[16] = static_cast<char>(field.length);
    descriptor[17] = static_cast<char>(field.decimals);
    bytes += descriptor;
  }
  bytes += options.headerEnd;
  for (const std::string& record : records) {
    std::string padded = record;
    padded.resize(recordLength, ' ');
    bytes += padded;
  }
  if (options.endMarker) bytes += '\x1A';
  bytes += options.trailing;
  return bytes;
}

// A record of the given fields: active unless `deleted`, each value padded
// or cut to its field's width.
inline std::string Record(const std::vector<FieldSpec>& fields, const std::vector<std::string>& values,
                          bool deleted = false) {
  std::string record(1, deleted ? '*' : ' ');
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string value = i < values.size() ? values[i] : "";
    value.resize(fields[i].length, ' ');
    record += value;
  }
  return record;
}

// One call that reached a file, in order.
struct FileCall {
  enum Kind { kOpen, kRead, kWrite, kSeek, kClose, kSize, kExtend, kJournal } kind;
  int64_t position;  // the position before the call (for reads and writes)
  int64_t size;      // bytes asked (read), bytes written (write), new position (seek)
  platform::FileHandle handle = platform::FILE_NO_HANDLE;  // for reads and writes
};

// Forwards to another file system and records every read and write with
// the position it happened at.
class RecordingFiles : public platform::FileSystem {
 public:
  explicit RecordingFiles(platform::FileSystem& inner = platform::RealFileSystem()) : inner_(inner) {}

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

  platform::FileStatus OpenReadWrite(const char* path, platform::FileHandle* handle) override {
    calls.push_back({FileCall::kOpen, 0, 0});
    return inner_.OpenReadWrite(path, handle);
  }
  platform::FileStatus OpenReadOnly(const char* path, platform::FileHandle* handle) override {
    calls.push_back({FileCall::kOpen, 0, 0});
    return inner_.OpenReadOnly(path, handle);
  }
  int64_t Read(platform::FileHandle handle, void* buffer, size_t size) override {
    int64_t at = inner_.Seek(handle, 0, platform::SeekFrom::kCurrent);
    calls.push_back({FileCall::kRead, at, static_cast<int64_t>(size), handle});
    return inner_.Read(handle, buffer, size);
  }
  int64_t Write(platform::FileHandle handle, const void* buffer, size_t size) override {
    int64_t at = inner_.Seek(handle, 0, platform::SeekFrom::kCurrent);
    int64_t written = inner_.Write(handle, buffer, size);
    calls.push_back({FileCall::kWrite, at, written, handle});
    return written;
  }
  int64_t Seek(platform::FileHandle handle, int64_t offset, platform::SeekFrom from) override {
    int64_t result = inner_.Seek(handle, offset, from);
    calls.push_back({FileCall::kSeek, 0, result});
    return result;
  }
  platform::FileStatus Close(platform::FileHandle handle) override {
    calls.push_back({FileCall::kClose, 0, 0});
    return inner_.Close(handle);
  }
  int64_t Size(platform::FileHandle handle) override {
    calls.push_back({FileCall::kSize, 0, 0});
    return inner_.Size(handle);
  }
  platform::FileStatus Extend(platform::FileHandle handle, int64_t length) override {
    calls.push_back({FileCall::kExtend, 0, length});
    return inner_.Extend(handle, length);
  }
  // The journal's own calls, recorded together.
  platform::FileStatus CreateEmpty(const char* path, platform::FileHandle* handle) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return inner_.CreateEmpty(path, handle);
  }
  platform::FileStatus Delete(const char* path) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return inner_.Delete(path);
  }
  platform::FileStatus Truncate(platform::FileHandle handle, int64_t length) override {
    calls.push_back({FileCall::kJournal, 0, length});
    return inner_.Truncate(handle, length);
  }
  platform::FileStatus Sync(platform::FileHandle handle) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return inner_.Sync(handle);
  }
  platform::FileStatus SyncDirectoryOf(const char* path) override {
    calls.push_back({FileCall::kJournal, 0, 0});
    return inner_.SyncDirectoryOf(path);
  }

 private:
  platform::FileSystem& inner_;
};

// Forwards to another heap and counts the blocks that are still allocated.
class CountingMemory : public platform::Memory {
 public:
  explicit CountingMemory(platform::Memory& inner = platform::RealMemory()) : inner_(inner) {}
  int64_t live() const { return live_; }

  platform::MemoryHandle Allocate(size_t size, bool zeroFill) override {
    platform::MemoryHandle handle = inner_.Allocate(size, zeroFill);
    if (handle != platform::MEMORY_NO_BLOCK) ++live_;
    return handle;
  }
  void* Lock(platform::MemoryHandle handle) override { return inner_.Lock(handle); }
  void Unlock(platform::MemoryHandle handle) override { inner_.Unlock(handle); }
  platform::MemoryHandle Reallocate(platform::MemoryHandle handle, size_t newSize) override {
    return inner_.Reallocate(handle, newSize);
  }
  platform::MemoryHandle Free(platform::MemoryHandle handle) override {
    if (handle != platform::MEMORY_NO_BLOCK && Known(handle)) --live_;
    return inner_.Free(handle);
  }
  size_t Size(platform::MemoryHandle handle) override { return inner_.Size(handle); }

 private:
  // A handle names a live block when the heap can lock it.
  bool Known(platform::MemoryHandle handle) {
    void* address = inner_.Lock(handle);
    if (address == nullptr) return false;
    inner_.Unlock(handle);
    return true;
  }

  platform::Memory& inner_;
  int64_t live_ = 0;
};

// Descriptors this process has open.
inline size_t OpenFileCount() {
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

}  // namespace tabletest
