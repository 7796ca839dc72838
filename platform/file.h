// Files: the stand-in for the file services the programs call (open an
// existing file, read, write, seek, close), plus the size query and the
// extend call the table engine uses before it grows a file, the advisory
// lock and file identity through which the engine keeps one state per file,
// and the few calls its journal needs (create, remove, truncate, sync).
// Every outcome is a small status number; errno is turned into one in
// StatusFromErrno only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_context.h"

namespace platform {

// Outcome of a file call. FILE_OK is 0; every failure is negative. The calls
// that also give a count or a position give it apart from the status, in a
// result type below.
enum [[nodiscard]] FileStatus : int {
  FILE_OK = 0,
  FILE_NOT_FOUND = -1,      // no such file or directory
  FILE_ACCESS_DENIED = -2,  // permissions, a read-only file system, a directory
  FILE_NO_SPACE = -3,       // the disk (or the quota) is full
  FILE_TOO_MANY_OPEN = -4,  // no file handles left
  FILE_BAD_HANDLE = -5,     // the handle names no open file
  FILE_INVALID = -6,        // a bad argument, e.g. a position before the start
  FILE_IO_ERROR = -7,       // any other failure of the device or the system
  FILE_AMBIGUOUS = -8,      // a host file name matches more than one entry
  FILE_LOCKED = -9,         // another open of the file holds a conflicting lock
  FILE_EXISTS = -10,        // CreateNew: something of that name is there already
};

// Maps an errno value to the status above; the one place that does so.
FileStatus StatusFromErrno(int error);

// A short constant name for a status ("FILE_NO_SPACE"), for messages in tests.
const char* FileStatusName(int status);

// The directory that holds `path`, as SyncDirectoryOf syncs it: "." for a
// bare name, "/" for a name at the root.
std::string DirectoryOf(const std::string& path);

using FileHandle = int32_t;
constexpr FileHandle FILE_NO_HANDLE = -1;

enum class SeekFrom { kStart, kCurrent, kEnd };

// Which file an open handle names: two handles with the same identity are
// the same file, whatever names they were opened by.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// What went wrong in a failed file call (the operation, the path, errno and
// what the file system adds), made where the call failed and handed back in
// its result. A call that succeeded holds none, and then costs no memory:
// the context is shared, so copying a result never copies its strings.
class FileError {
 public:
  FileError() = default;
  explicit FileError(ErrorContext context) : context_(std::make_shared<const ErrorContext>(std::move(context))) {}

  [[nodiscard]] bool empty() const { return context_ == nullptr; }
  // The failure's context; an empty one when there was none.
  [[nodiscard]] const ErrorContext& context() const { return context_ != nullptr ? *context_ : None(); }

 private:
  static const ErrorContext& None() {
    static const ErrorContext none;
    return none;
  }

  std::shared_ptr<const ErrorContext> context_;
};

// What the calls that give only a status give: the status and, on a
// failure, why. It converts from and to a bare FileStatus, so that
// `return FILE_OK;` and `if (files.Close(handle) != FILE_OK)` read as they
// would with the bare number; a caller that tells why keeps the result.
struct [[nodiscard]] StatusResult {
  FileStatus status = FILE_OK;
  FileError error;  // on a failure, why

  StatusResult() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a bare status is a result without context
  StatusResult(FileStatus bare) : status(bare) {}
  StatusResult(FileStatus bare, FileError why) : status(bare), error(std::move(why)) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator FileStatus() const { return status; }

  [[nodiscard]] bool ok() const { return status == FILE_OK; }
  // FILE_OK is 0, so a test of the result as a truth value would read a
  // success as false: ask ok() instead.
  explicit operator bool() const = delete;
};

// What a Read gives: its status and, held apart from it, how many bytes came
// in. A failed read brings nothing (count 0); a read that succeeds may bring
// fewer bytes than asked near the end of the file, and 0 at the end.
struct [[nodiscard]] ReadResult {
  FileStatus status = FILE_OK;
  size_t count = 0;
  FileError error;  // on a failure, why

  [[nodiscard]] bool ok() const { return status == FILE_OK; }
  // The read succeeded and brought exactly `size` bytes.
  [[nodiscard]] bool Filled(size_t size) const { return status == FILE_OK && count == size; }
};

// What a Write gives: its status and, apart from it, how many bytes were
// written. A write that stopped part-way ("a short write", the disk filled
// up) has the failure's status and the count of the bytes that made it; a
// write that wrote nothing has a count of 0.
struct [[nodiscard]] WriteResult {
  FileStatus status = FILE_OK;
  size_t count = 0;
  FileError error;  // on a failure, why

  [[nodiscard]] bool ok() const { return status == FILE_OK; }
  // The write succeeded and wrote all of `size` bytes.
  [[nodiscard]] bool Wrote(size_t size) const { return status == FILE_OK && count == size; }
};

// What Seek and Size give: the status and, apart from it, the position (for
// Seek, from the start of the file) or the length, 0 on a failure.
struct [[nodiscard]] OffsetResult {
  FileStatus status = FILE_OK;
  int64_t offset = 0;
  FileError error;  // on a failure, why

  [[nodiscard]] bool ok() const { return status == FILE_OK; }
};

// What a directory listing gives: the names of the directory's entries (not
// "." and "..", in no particular order), or the status and the system's
// error number of the failure, held apart from the names.
struct [[nodiscard]] DirectoryListing {
  FileStatus status = FILE_OK;
  int error = 0;  // errno of a failure; 0 on FILE_OK
  std::vector<std::string> names;

  [[nodiscard]] bool ok() const { return status == FILE_OK; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file for reading and writing, in binary, with no
  // sharing restrictions. Never creates a file. On FILE_OK `*handle` is the
  // open file; otherwise it is FILE_NO_HANDLE.
  virtual StatusResult OpenReadWrite(const char* path, FileHandle* handle) = 0;

  // Opens an existing file for reading only; as OpenReadWrite otherwise.
  virtual StatusResult OpenReadOnly(const char* path, FileHandle* handle) = 0;

  // Reads up to `size` bytes at the current position and moves past them.
  // On FILE_OK the count is the number read (0 at the end of the file, fewer
  // than asked near it); on a failure it is 0 and the position is unmoved.
  virtual ReadResult Read(FileHandle handle, void* buffer, size_t size) = 0;

  // Writes `size` bytes at the current position and moves past the bytes
  // written. The count is the number written: all of `size` on FILE_OK,
  // fewer when the disk filled up part-way (a short write, with the
  // failure's status), 0 when nothing could be written.
  virtual WriteResult Write(FileHandle handle, const void* buffer, size_t size) = 0;

  // Moves the position to `offset` from the start, the current position or
  // the end. The result's offset is the new position from the start; on a
  // failure (FILE_INVALID for a position before the start) the position
  // stays. A position past the end is allowed; nothing is written there
  // until a Write.
  virtual OffsetResult Seek(FileHandle handle, int64_t offset, SeekFrom from) = 0;

  // Closes the file. The handle is no longer valid afterwards, even when the
  // close reports a failure.
  virtual StatusResult Close(FileHandle handle) = 0;

  // The file's length in bytes, as the result's offset. The position is
  // left alone.
  virtual OffsetResult Size(FileHandle handle) = 0;

  // Makes the file at least `length` bytes long with the disk space for the
  // new bytes taken now (they read as zero bytes), so that writes inside
  // that length cannot fail for lack of space. A file already that long is
  // left as it is; a file is never shortened. The position is left alone.
  // FILE_NO_SPACE when the space is not there, and the file keeps its length.
  virtual StatusResult Extend(FileHandle handle, int64_t length) = 0;

  // Takes an advisory lock on the whole file, exclusive or shared, without
  // waiting. The lock belongs to this open of the file (another open of the
  // same file, even in this process, conflicts with it) and is held until
  // the handle is closed. FILE_LOCKED when a conflicting lock is held.
  virtual StatusResult Lock(FileHandle handle, bool exclusive) = 0;

  // The device and inode of the open file.
  virtual StatusResult Identify(FileHandle handle, FileIdentity* identity) = 0;
  // Journal support. Creates `path` for reading and writing, or empties it
  // when it exists (a plain path, not a host file name).
  virtual StatusResult CreateEmpty(const char* path, FileHandle* handle) = 0;
  // Creates `path` for reading and writing (mode 0600), only when nothing
  // of any kind stands under that name: never through a link. FILE_EXISTS
  // when something does (the failure's context names what it is).
  virtual StatusResult CreateNew(const char* path, FileHandle* handle) = 0;
  // Opens an existing `path` for reading and writing only when it is a
  // regular file of this user's own with one name (no symbolic or hard
  // link), without ever blocking on it or opening a device. Anything else
  // is FILE_ACCESS_DENIED, its context telling what was found; FILE_NOT_FOUND
  // when nothing is there.
  virtual StatusResult OpenPrivate(const char* path, FileHandle* handle) = 0;
  // Removes the file `path`.
  virtual StatusResult Delete(const char* path) = 0;
  // Sets the file's length to `length`, shortening or zero-extending it.
  // The position is left alone.
  virtual StatusResult Truncate(FileHandle handle, int64_t length) = 0;
  // Waits until the file's bytes and length are on the device.
  virtual StatusResult Sync(FileHandle handle) = 0;
  // The file's length and how many directory entries name it (0 once it
  // was removed, or another file was moved over its name), in one call. A
  // file system that cannot tell says 1 link.
  virtual StatusResult SizeAndLinks(FileHandle handle, int64_t* size, uint64_t* links) {
    OffsetResult length = Size(handle);
    if (!length.ok()) return length.status;
    *size = length.offset;
    *links = 1;
    return FILE_OK;
  }
  // Waits until the directory entries of the directory holding `path` are
  // on the device (a file just created or removed there).
  virtual StatusResult SyncDirectoryOf(const char* path) = 0;

  // Host file names are resolved through these two (platform/host_path.h),
  // so that files that are not on the disk answer for themselves.
  // Whether anything of any kind stands under `path`; a symbolic link is
  // there even when what it names is not.
  virtual bool Exists(const char* path) = 0;
  // The entries of the directory `path` ("." for the current one). On a
  // failure the status is FILE_NOT_FOUND for no such directory (errno ENOENT,
  // or ENOTDIR when a file stands on the way) and the errno's own status
  // otherwise.
  virtual DirectoryListing List(const char* directory) = 0;
};

// A file system that passes every call on to another one, its target. A
// wrapper that changes some calls (fails them, records them, stops them)
// derives from it and overrides only those.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  FileSystem& target() const { return target_; }

  StatusResult OpenReadWrite(const char* path, FileHandle* handle) override {
    return target_.OpenReadWrite(path, handle);
  }
  StatusResult OpenReadOnly(const char* path, FileHandle* handle) override {
    return target_.OpenReadOnly(path, handle);
  }
  ReadResult Read(FileHandle handle, void* buffer, size_t size) override { return target_.Read(handle, buffer, size); }
  WriteResult Write(FileHandle handle, const void* buffer, size_t size) override {
    return target_.Write(handle, buffer, size);
  }
  OffsetResult Seek(FileHandle handle, int64_t offset, SeekFrom from) override {
    return target_.Seek(handle, offset, from);
  }
  StatusResult Close(FileHandle handle) override { return target_.Close(handle); }
  OffsetResult Size(FileHandle handle) override { return target_.Size(handle); }
  StatusResult Extend(FileHandle handle, int64_t length) override { return target_.Extend(handle, length); }
  StatusResult Lock(FileHandle handle, bool exclusive) override { return target_.Lock(handle, exclusive); }
  StatusResult Identify(FileHandle handle, FileIdentity* identity) override {
    return target_.Identify(handle, identity);
  }
  StatusResult CreateEmpty(const char* path, FileHandle* handle) override {
    return target_.CreateEmpty(path, handle);
  }
  StatusResult CreateNew(const char* path, FileHandle* handle) override { return target_.CreateNew(path, handle); }
  StatusResult OpenPrivate(const char* path, FileHandle* handle) override {
    return target_.OpenPrivate(path, handle);
  }
  StatusResult Delete(const char* path) override { return target_.Delete(path); }
  StatusResult Truncate(FileHandle handle, int64_t length) override { return target_.Truncate(handle, length); }
  StatusResult Sync(FileHandle handle) override { return target_.Sync(handle); }
  StatusResult SizeAndLinks(FileHandle handle, int64_t* size, uint64_t* links) override {
    return target_.SizeAndLinks(handle, size, links);
  }
  StatusResult SyncDirectoryOf(const char* path) override { return target_.SyncDirectoryOf(path); }
  bool Exists(const char* path) override { return target_.Exists(path); }
  DirectoryListing List(const char* directory) override { return target_.List(directory); }

 private:
  FileSystem& target_;
};

// An open file that is closed when the owner goes out of scope, unless it
// was released first (its handle then belongs to whoever took it) or closed
// already (Close gives the close's status).
class OwnedFile {
 public:
  OwnedFile() = default;
  OwnedFile(FileSystem& files, FileHandle handle) : files_(&files), handle_(handle) {}
  ~OwnedFile() { Reset(); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  OwnedFile(OwnedFile&& other) noexcept : files_(other.files_), handle_(other.Release()) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
      Reset();
      files_ = other.files_;
      handle_ = other.Release();
    }
    return *this;
  }

  [[nodiscard]] bool ok() const { return handle_ != FILE_NO_HANDLE; }
  [[nodiscard]] FileHandle get() const { return handle_; }

  // Gives up ownership: the handle is returned and no longer closed here.
  [[nodiscard]] FileHandle Release() {
    FileHandle handle = handle_;
    handle_ = FILE_NO_HANDLE;
    return handle;
  }

  // Closes the file now and gives the close's status (FILE_OK when none
  // was open).
  [[nodiscard]] StatusResult Close() {
    if (handle_ == FILE_NO_HANDLE || files_ == nullptr) return FILE_OK;
    return files_->Close(Release());
  }

 private:
  // A close on a path that already failed has nothing more to report.
  void Reset() { static_cast<void>(Close()); }

  FileSystem* files_ = nullptr;
  FileHandle handle_ = FILE_NO_HANDLE;
};

// The operating system's files.
FileSystem& RealFileSystem();

}  // namespace platform
