// The operating system's files through POSIX calls. Each open file's
// position is kept here and reads and writes are positioned (pread,
// pwrite), so a seek costs no system call: the table engine seeks before
// nearly every read and write. Every failure's context (its operation, the
// file's path and errno) is in the call's result. Every
// write is a pwrite, none a store into a mapping: a file that another
// program cuts while it is open then gives a failed or short write, never
// a signal that would end the process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/error_context.h"
#include "platform/file.h"
#include "platform/owned_descriptor.h"

namespace platform {
namespace {

// What a directory entry is, for a refusal's reason: "a symbolic link".
std::string KindOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISREG(info.st_mode)) return "a regular file";
  return "a special file";
}

// A failed call's result: `status` with its context.
StatusResult FailedAt(FileStatus status, const char* operation, std::string path, int error,
                      std::string detail = {}) {
  return {status, FileError(ErrorContext{operation, std::move(path), error, std::move(detail)})};
}

// As FailedAt, with the status errno maps to.
StatusResult FailedAt(const char* operation, std::string path, int error, std::string detail = {}) {
  return FailedAt(StatusFromErrno(error), operation, std::move(path), error, std::move(detail));
}

// FILE_OK for a regular file of the user's own with one name; otherwise the
// refusal, with what was found.
StatusResult RefusePrivate(const char* path, const struct stat& info) {
  std::string why;
  if (!S_ISREG(info.st_mode)) {
    why = "it is " + KindOf(info) + ", not a regular file";
  } else if (info.st_nlink != 1) {
    why = "it is a regular file with " + std::to_string(info.st_nlink) + " names (a hard link)";
  } else if (info.st_uid != ::geteuid()) {
    why = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  } else {
    return FILE_OK;
  }
  return FailedAt(FILE_ACCESS_DENIED, "open", path, 0, why);
}

class PosixFileSystem : public FileSystem {
 public:
  StatusResult OpenReadWrite(const char* path, FileHandle* handle) override {
    return Open(path, O_RDWR, handle);
  }

  StatusResult OpenReadOnly(const char* path, FileHandle* handle) override {
    return Open(path, O_RDONLY, handle);
  }

  ReadResult Read(FileHandle handle, void* buffer, size_t size) override {
    int64_t* position = PositionOf(handle);
    if (position == nullptr) return Failure<ReadResult>("read", handle, EBADF);
    size_t done = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < size) {
      ssize_t got = ::pread(handle, bytes + done, size - done, static_cast<off_t>(*position + static_cast<int64_t>(done)));
      if (got < 0) {
        if (errno == EINTR) continue;
        if (done > 0) break;
        return Failure<ReadResult>("read", handle, errno);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    *position += static_cast<int64_t>(done);
    return {FILE_OK, done, {}};
  }

  WriteResult Write(FileHandle handle, const void* buffer, size_t size) override {
    int64_t* position = PositionOf(handle);
    if (position == nullptr) return Failure<WriteResult>("write", handle, EBADF);
    size_t done = 0;
    WriteResult result;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (done < size) {
      ssize_t put = ::pwrite(handle, bytes + done, size - done, static_cast<off_t>(*position + static_cast<int64_t>(done)));
      if (put < 0) {
        if (errno == EINTR) continue;
        if (done > 0) {
          // A short write: report what made it, and keep why the rest did not.
          result = Failure<WriteResult>("write", handle, errno, ShortWriteDetail(done, size));
          break;
        }
        return Failure<WriteResult>("write", handle, errno);
      }
      if (put == 0) {
        // Nothing more went out and the system named no reason: as a full
        // disk, the one way a regular file takes no more bytes.
        result = Failure<WriteResult>("write", handle, 0, ShortWriteDetail(done, size));
        result.status = FILE_NO_SPACE;
        break;
      }
      done += static_cast<size_t>(put);
    }
    *position += static_cast<int64_t>(done);
    result.count = done;
    return result;
  }

  OffsetResult Seek(FileHandle handle, int64_t offset, SeekFrom from) override {
    int64_t* position = PositionOf(handle);
    if (position == nullptr) return Failure<OffsetResult>("seek", handle, EBADF);
    int64_t base = 0;
    if (from == SeekFrom::kCurrent) {
      base = *position;
    } else if (from == SeekFrom::kEnd) {
      OffsetResult size = Size(handle);
      if (!size.ok()) return size;
      base = size.offset;
    }
    // As lseek: a position before the start, or one that does not fit, is
    // refused and the position stays.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
      return Failure<OffsetResult>("seek", handle, EINVAL, "a position before the start or past the largest offset");
    *position = base + offset;
    return {FILE_OK, *position, {}};
  }

  StatusResult Close(FileHandle handle) override {
    int64_t* position = PositionOf(handle);
    if (position == nullptr) return Failed("close", handle, EBADF);
    *position = kNotOpen;
    std::string path = std::move(paths_[static_cast<size_t>(handle)]);
    paths_[static_cast<size_t>(handle)].clear();
    if (::close(handle) != 0) {
      int error = errno;
      return FailedAt("close", path, error);
    }
    return FILE_OK;
  }

  OffsetResult Size(FileHandle handle) override {
    struct stat info {};
    if (::fstat(handle, &info) != 0) return Failure<OffsetResult>("size", handle, errno);
    return {FILE_OK, static_cast<int64_t>(info.st_size), {}};
  }

  StatusResult Extend(FileHandle handle, int64_t length) override {
    if (length < 0) return Failed("extend", handle, EINVAL, "a negative length");
    OffsetResult current = Size(handle);
    if (!current.ok()) return {current.status, current.error};
    const int64_t size = current.offset;
    if (length <= size) return FILE_OK;
    int error = ::posix_fallocate(handle, static_cast<off_t>(size), static_cast<off_t>(length - size));
    if (error == 0) return FILE_OK;
    if (error != EOPNOTSUPP && error != EINVAL) return Failed("extend", handle, error);
    return ExtendByWriting(handle, size, length);
  }

  StatusResult CreateEmpty(const char* path, FileHandle* handle) override {
    return Open(path, O_RDWR | O_CREAT | O_TRUNC, handle);
  }

  StatusResult CreateNew(const char* path, FileHandle* handle) override {
    *handle = FILE_NO_HANDLE;
    if (path == nullptr || *path == '\0') {
      return FailedAt(FILE_INVALID, "create", "", EINVAL, "an empty file name");
    }
    int fd;
    do {
      fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      int error = errno;
      if (error == EEXIST) {
        struct stat found {};
        const bool seen = ::lstat(path, &found) == 0;
        return FailedAt(FILE_EXISTS, "create", path, 0,
                        "the name is taken by " + (seen ? KindOf(found) : std::string("a file")));
      }
      // Recorded as the open that makes it, with why it could not be made
      // (the folder that cannot be written), as CreateEmpty's failures are.
      return FailedAt("open", path, error, AccessDetail(path, error, O_RDWR | O_CREAT));
    }
    Register(fd, path, O_RDWR);
    *handle = fd;
    return FILE_OK;
  }

  StatusResult OpenPrivate(const char* path, FileHandle* handle) override {
    *handle = FILE_NO_HANDLE;
    if (path == nullptr || *path == '\0') {
      return FailedAt(FILE_INVALID, "open", "", EINVAL, "an empty file name");
    }
    // What the name is, before anything is opened: a device or a FIFO is
    // never opened at all.
    struct stat named {};
    if (::lstat(path, &named) != 0) {
      int error = errno;
      return FailedAt("open", path, error);
    }
    if (StatusResult refused = RefusePrivate(path, named); !refused.ok()) return refused;
    int fd;
    do {
      fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      int error = errno;
      return FailedAt(error == ELOOP ? FILE_ACCESS_DENIED : StatusFromErrno(error), "open", path, error,
                      error == ELOOP ? "it is a symbolic link" : std::string());
    }
    // Closed on every way out but the last, which registers it as a handle.
    OwnedDescriptor owned(fd);
    // The same file as looked at, still of one name and the user's own.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      return FailedAt(FILE_ACCESS_DENIED, "open", path, 0, "the file was replaced while it was opened");
    }
    if (StatusResult refused = RefusePrivate(path, opened); !refused.ok()) return refused;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      int error = errno;
      return FailedAt("open", path, error);
    }
    Register(owned.Release(), path, O_RDWR);
    *handle = fd;
    return FILE_OK;
  }

  StatusResult Delete(const char* path) override {
    if (path == nullptr || *path == '\0') {
      return FailedAt(FILE_INVALID, "delete", "", EINVAL, "an empty file name");
    }
    if (::unlink(path) != 0) {
      int error = errno;
      return FailedAt("delete", path, error);
    }
    return FILE_OK;
  }

  StatusResult Truncate(FileHandle handle, int64_t length) override {
    if (PositionOf(handle) == nullptr) return Failed("truncate", handle, EBADF);
    if (length < 0) return Failed("truncate", handle, EINVAL, "a negative length");
    int result;
    do {
      result = ::ftruncate(handle, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? StatusResult(FILE_OK) : Failed("truncate", handle, errno);
  }

  StatusResult Lock(FileHandle handle, bool exclusive) override {
    if (PositionOf(handle) == nullptr) return Failed("lock", handle, EBADF);
    int result;
    do {
      result = ::flock(handle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? StatusResult(FILE_OK) : Failed("lock", handle, errno);
  }

  StatusResult Identify(FileHandle handle, FileIdentity* identity) override {
    if (PositionOf(handle) == nullptr) return Failed("identify", handle, EBADF);
    struct stat info {};
    if (::fstat(handle, &info) != 0) return Failed("identify", handle, errno);
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->inode = static_cast<uint64_t>(info.st_ino);
    return FILE_OK;
  }

  StatusResult SizeAndLinks(FileHandle handle, int64_t* size, uint64_t* links) override {
    struct stat info {};
    if (::fstat(handle, &info) != 0) return Failed("size", handle, errno);
    *size = static_cast<int64_t>(info.st_size);
    *links = static_cast<uint64_t>(info.st_nlink);
    return FILE_OK;
  }

  StatusResult Sync(FileHandle handle) override {
    if (PositionOf(handle) == nullptr) return Failed("sync", handle, EBADF);
    return ::fsync(handle) == 0 ? StatusResult(FILE_OK) : Failed("sync", handle, errno);
  }

  StatusResult SyncDirectoryOf(const char* path) override {
    if (path == nullptr || *path == '\0') {
      return FailedAt(FILE_INVALID, "sync", "", EINVAL, "an empty file name");
    }
    const std::string directory = DirectoryOf(path);
    OwnedDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
      int error = errno;
      return FailedAt("sync", directory, error);
    }
    if (::fsync(fd.get()) != 0) {
      int error = errno;
      return FailedAt("sync", directory, error);
    }
    return FILE_OK;
  }

  bool Exists(const char* path) override {
    struct stat info {};
    return path != nullptr && ::lstat(path, &info) == 0;
  }

  DirectoryListing List(const char* directory) override {
    DirectoryListing listing;
    DIR* opened = ::opendir(directory == nullptr || *directory == '\0' ? "." : directory);
    if (opened == nullptr) {
      listing.error = errno;
      listing.status = StatusFromErrno(listing.error);
      return listing;
    }
    while (const dirent* entry = ::readdir(opened)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        listing.names.emplace_back(entry->d_name);
    }
    ::closedir(opened);
    return listing;
  }

 private:
  static constexpr int64_t kNotOpen = -1;

  // The position of an open file of ours; null for any other descriptor.
  int64_t* PositionOf(FileHandle handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= positions_.size()) return nullptr;
    int64_t& position = positions_[static_cast<size_t>(handle)];
    return position == kNotOpen ? nullptr : &position;
  }

  // The failure of a call on an open file, with the file's path.
  ErrorContext ContextOf(const char* operation, FileHandle handle, int error, const std::string& detail) const {
    std::string path;
    if (handle >= 0 && static_cast<size_t>(handle) < paths_.size()) path = paths_[static_cast<size_t>(handle)];
    return ErrorContext{operation, std::move(path), error, detail};
  }

  // The failure of a call on an open file, with the file's path.
  StatusResult Failed(const char* operation, FileHandle handle, int error, const std::string& detail = {}) {
    return Failure<StatusResult>(operation, handle, error, detail);
  }

  // As Failed, for a call whose result carries the failure's context.
  template <typename Result>
  Result Failure(const char* operation, FileHandle handle, int error, const std::string& detail = {}) {
    Result result;
    result.status = StatusFromErrno(error);
    result.error = FileError(ContextOf(operation, handle, error, detail));
    return result;
  }

  static std::string ShortWriteDetail(size_t done, size_t size) {
    return "only " + std::to_string(done) + " of " + std::to_string(size) + " bytes written";
  }

  StatusResult Open(const char* path, int flags, FileHandle* handle) {
    *handle = FILE_NO_HANDLE;
    if (path == nullptr || *path == '\0') {
      return FailedAt(FILE_INVALID, "open", "", EINVAL, "an empty file name");
    }
    int fd;
    do {
      fd = ::open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      int error = errno;
      return FailedAt("open", path, error, AccessDetail(path, error, flags));
    }
    OwnedDescriptor owned(fd);  // closed unless it becomes a handle
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      return FailedAt(FILE_ACCESS_DENIED, "open", path, EISDIR);
    }
    Register(owned.Release(), path, flags);
    *handle = fd;
    return FILE_OK;
  }

  // Takes `fd`, open on `path` with `flags`, as a handle.
  void Register(int fd, const char* path, int flags) {
    if (positions_.size() <= static_cast<size_t>(fd)) {
      positions_.resize(static_cast<size_t>(fd) + 1, kNotOpen);
      paths_.resize(static_cast<size_t>(fd) + 1);
    }
    positions_[static_cast<size_t>(fd)] = 0;
    paths_[static_cast<size_t>(fd)] = path;
  }

  // For file systems without fallocate: write zero bytes behind the end; on
  // failure cut the file back to its old length.
  StatusResult ExtendByWriting(FileHandle handle, int64_t size, int64_t length) {
    static const uint8_t zeros[8192] = {};
    int64_t at = size;
    while (at < length) {
      size_t piece = static_cast<size_t>(length - at < 8192 ? length - at : 8192);
      ssize_t put = ::pwrite(handle, zeros, piece, static_cast<off_t>(at));
      if (put <= 0) {
        if (put < 0 && errno == EINTR) continue;
        int error = put < 0 ? errno : ENOSPC;
        StatusResult status = Failed("extend", handle, error);
        if (::ftruncate(handle, static_cast<off_t>(size)) != 0) { /* the length stays as it got */ }
        return status;
      }
      at += put;
    }
    return FILE_OK;
  }

  // Why an open was refused permission: which of the access it asked for
  // this user lacks, or that the directory cannot be searched.
  // Why a file cannot be made at `path`: its folder, and the folder's mode
  // and owner when it is there but not writable for this user.
  static std::string FolderDetail(const char* path) {
    const std::string folder = DirectoryOf(path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || ::access(folder.c_str(), W_OK) == 0) {
      return "a directory on the way cannot be searched by this user";
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "the folder " + folder + " cannot be written by this user (mode " + mode + ", owner uid " +
           std::to_string(info.st_uid) + ")";
  }

  static std::string AccessDetail(const char* path, int error, int flags) {
    if (error != EACCES && error != EPERM) return {};
    struct stat info {};
    if (::stat(path, &info) != 0) {
      // A file to be made in a folder that can be searched but not written.
      if (errno == ENOENT && (flags & O_CREAT) != 0) return FolderDetail(path);
      return "a directory on the way cannot be searched by this user";
    }
    bool readable = ::access(path, R_OK) == 0;
    bool writable = ::access(path, W_OK) == 0;
    bool wantsWrite = (flags & O_ACCMODE) != O_RDONLY;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string owner = "mode " + std::string(mode) + ", owner uid " + std::to_string(info.st_uid);
    if (!readable && !writable) return "neither readable nor writable by this user (" + owner + ")";
    if (!readable) return "not readable by this user (" + owner + ")";
    if (wantsWrite && !writable) return "read-only for this user (" + owner + ")";
    return owner;
  }

  std::vector<int64_t> positions_;  // by descriptor
  std::vector<std::string> paths_;  // by descriptor: the path each was opened by
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem* files = new PosixFileSystem;
  return *files;
}

}  // namespace platform
