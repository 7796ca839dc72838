// Files held in memory: the whole FileSystem interface over a map from path
// to bytes, for fuzz targets and tests that must write no real files and
// want to look at the bytes and calls afterwards.
//
//   platform::MemoryFileSystem files;
//   files.Create("t.dbf", bytes);          // makes (or replaces) a file
//   TableEngine engine(files, platform::RealMemory());
//   ... run the code under test ...
//   files.Contents("t.dbf");               // the bytes now, or null
//   files.written();                       // paths written to, in order of first write
//
// Behaves as the operating system's files do for everything the interface
// describes (positions, reads near the end, writes past it filling the gap
// with zero bytes, Extend, read-only handles refusing writes), with two
// limits of its own: a file may grow to at most maxFileSize() bytes (a
// write or Extend beyond that fails as a full disk would), and directories
// are only implied by the names: "d/t.dbf" makes "d" a directory that
// Exists and List see (holding "t.dbf"), and "." lists the names without a
// slash. A path is never made shorter ("./t.dbf" is not "t.dbf"). A file
// replaced or removed while open stays readable and writable through the
// handles open on it. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {

class MemoryFileSystem : public FileSystem {
 public:
  static constexpr int64_t DEFAULT_MAX_FILE_SIZE = 64 << 20;

  explicit MemoryFileSystem(int64_t maxFileSize = DEFAULT_MAX_FILE_SIZE) : maxFileSize_(maxFileSize) {}
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // Makes the file `path` hold `bytes`, replacing any file of that name.
  void Create(const std::string& path, std::string bytes);
  // Removes the file; false when there is none.
  bool Remove(const std::string& path);
  // The file's bytes, or null when there is no such file.
  [[nodiscard]] const std::string* Contents(const std::string& path) const;
  // Every path a Write or an Extend changed, each once, in order.
  [[nodiscard]] const std::vector<std::string>& written() const { return written_; }
  // Handles open now.
  [[nodiscard]] size_t openCount() const;
  [[nodiscard]] int64_t maxFileSize() const { return maxFileSize_; }

  StatusResult OpenReadWrite(const char* path, FileHandle* handle) override;
  StatusResult OpenReadOnly(const char* path, FileHandle* handle) override;
  ReadResult Read(FileHandle handle, void* buffer, size_t size) override;
  WriteResult Write(FileHandle handle, const void* buffer, size_t size) override;
  OffsetResult Seek(FileHandle handle, int64_t offset, SeekFrom from) override;
  StatusResult Close(FileHandle handle) override;
  OffsetResult Size(FileHandle handle) override;
  StatusResult Extend(FileHandle handle, int64_t length) override;
  // The table engine's journal calls; syncing has nothing to wait for.
  StatusResult CreateEmpty(const char* path, FileHandle* handle) override;
  StatusResult CreateNew(const char* path, FileHandle* handle) override;
  // Every file here is a regular one of the user's own.
  StatusResult OpenPrivate(const char* path, FileHandle* handle) override;
  StatusResult Delete(const char* path) override;
  StatusResult Truncate(FileHandle handle, int64_t length) override;
  StatusResult Sync(FileHandle handle) override;
  StatusResult SyncDirectoryOf(const char* path) override;
  // Locks always succeed here (one program); the identity is the file's.
  StatusResult Lock(FileHandle handle, bool exclusive) override;
  StatusResult Identify(FileHandle handle, FileIdentity* identity) override;
  // Host names resolve here without the disk: see the directories above.
  bool Exists(const char* path) override;
  DirectoryListing List(const char* directory) override;

 private:
  struct File {
    std::string path;
    std::string bytes;
  };
  struct Open {
    std::shared_ptr<File> file;  // null: the handle is free
    int64_t position = 0;
    bool writable = false;
  };

  StatusResult OpenFile(const char* path, bool writable, FileHandle* handle);
  // The open file of a handle, or null.
  Open* Find(FileHandle handle);
  void NoteWritten(const File& file);

  int64_t maxFileSize_;
  std::map<std::string, std::shared_ptr<File>> files_;
  std::vector<Open> handles_;  // by handle number
  std::vector<std::string> written_;
};

}  // namespace platform
