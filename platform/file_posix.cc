// The operating system's files through POSIX calls. Each open file's
// position is kept here and reads and writes are positioned (pread,
// pwrite), so a seek costs no system call: the table engine seeks before
// nearly every read and write. Small writes into the first page of a file
// open for writing (a table's header count, a memo file's counter, written
// after every change) go through a shared mapping of that page: a store
// into the page cache instead of a system call, as durable as a pwrite
// against a crash of the process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/file.h"

namespace platform {
namespace {

class PosixFileSystem : public FileSystem {
 public:
  FileStatus OpenReadWrite(const char* path, FileHandle* handle) override {
    return Open(path, O_RDWR, handle);
  }

  FileStatus OpenReadOnly(const char* path, FileHandle* handle) override {
    return Open(path, O_RDONLY, handle);
  }

  int64_t Read(FileHandle handle, void* buffer, size_t size) override {
    int64_t* position = PositionOf(handle);
    if (position == nullptr) return StatusFromErrno(EBADF);
    size_t done = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < size) {
      ssize_t got = ::pread(handle, bytes + done, size - done, static_cast<off_t>(*position + static_cast<int64_t>(done)));
      if (got < 0) {
        if (errno == EINTR) continue;
        if (done > 0) break;
        return StatusFromErrno(errno);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    *position += static_cast<int64_t>(done);
    return static_cast<int64_t>(done);
  }

  int64_t Write(FileHandle handle, const void* buffer, size_t size) override {
    int64_t* position = PositionOf(handle);
    if (position == nullptr) return StatusFromErrno(EBADF);
    OpenFile& open = files_[static_cast<size_t>(handle)];
    const int64_t end = *position + static_cast<int64_t>(size);
    if (open.writable && end <= kHeadPage) {
      if (!open.headTried) MapHead(handle, open);
      if (open.head != nullptr && end <= open.headLength) {
        std::memcpy(open.head + *position, buffer, size);
        *position = end;
        return static_cast<int64_t>(size);
      }
    }
    size_t done = 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (done < size) {
      ssize_t put = ::pwrite(handle, bytes + done, size - done, static_cast<off_t>(*position + static_cast<int64_t>(done)));
      if (put < 0) {
        if (errno == EINTR) continue;
        if (done > 0) break;  // a short write: report what made it
        return StatusFromErrno(errno);
      }
      if (put == 0) break;
      done += static_cast<size_t>(put);
    }
    *position += static_cast<int64_t>(done);
    // The file now holds at least this much of the mapped page.
    if (open.head != nullptr && *position > open.headLength) {
      open.headLength = *position < kHeadPage ? *position : kHeadPage;
    }
    return static_cast<int64_t>(done);
  }

  int64_t Seek(FileHandle handle, int64_t offset, SeekFrom from) override {
    int64_t* position = PositionOf(handle);
    if (position == nullptr) return StatusFromErrno(EBADF);
    int64_t base = 0;
    if (from == SeekFrom::kCurrent) {
      base = *position;
    } else if (from == SeekFrom::kEnd) {
      base = Size(handle);
      if (base < 0) return base;
    }
    // As lseek: a position before the start, or one that does not fit, is
    // refused and the position stays.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
      return StatusFromErrno(EINVAL);
    *position = base + offset;
    return *position;
  }

  FileStatus Close(FileHandle handle) override {
    int64_t* position = PositionOf(handle);
    if (position == nullptr) return StatusFromErrno(EBADF);
    OpenFile& open = files_[static_cast<size_t>(handle)];
    if (open.head != nullptr) ::munmap(open.head, static_cast<size_t>(kHeadPage));
    open = OpenFile{};
    if (::close(handle) != 0) return StatusFromErrno(errno);
    return FILE_OK;
  }

  int64_t Size(FileHandle handle) override {
    struct stat info {};
    if (::fstat(handle, &info) != 0) return StatusFromErrno(errno);
    return static_cast<int64_t>(info.st_size);
  }

  FileStatus Extend(FileHandle handle, int64_t length) override {
    if (length < 0) return FILE_INVALID;
    int64_t size = Size(handle);
    if (size < 0) return static_cast<FileStatus>(size);
    if (length <= size) return FILE_OK;
    int error = ::posix_fallocate(handle, static_cast<off_t>(size), static_cast<off_t>(length - size));
    if (error == 0) return FILE_OK;
    if (error != EOPNOTSUPP && error != EINVAL) return StatusFromErrno(error);
    return ExtendByWriting(handle, size, length);
  }

  FileStatus Lock(FileHandle handle, bool exclusive) override {
    if (PositionOf(handle) == nullptr) return StatusFromErrno(EBADF);
    int result;
    do {
      result = ::flock(handle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? FILE_OK : StatusFromErrno(errno);
  }

  FileStatus Identify(FileHandle handle, FileIdentity* identity) override {
    if (PositionOf(handle) == nullptr) return StatusFromErrno(EBADF);
    struct stat info {};
    if (::fstat(handle, &info) != 0) return StatusFromErrno(errno);
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->inode = static_cast<uint64_t>(info.st_ino);
    return FILE_OK;
  }

 private:
  static constexpr int64_t kNotOpen = -1;
  static constexpr int64_t kHeadPage = 4096;

  struct OpenFile {
    int64_t position = kNotOpen;
    bool writable = false;
    bool headTried = false;     // a mapping of the first page was attempted
    uint8_t* head = nullptr;    // the first page, mapped shared; or null
    int64_t headLength = 0;     // bytes of it that the file is known to hold
  };

  // The position of an open file of ours; null for any other descriptor.
  int64_t* PositionOf(FileHandle handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= files_.size()) return nullptr;
    int64_t& position = files_[static_cast<size_t>(handle)].position;
    return position == kNotOpen ? nullptr : &position;
  }

  // Maps the first page once per open; without a mapping (an empty file,
  // a file system that cannot map) writes simply go through pwrite.
  void MapHead(FileHandle handle, OpenFile& open) {
    open.headTried = true;
    struct stat info {};
    if (::fstat(handle, &info) != 0 || info.st_size <= 0) return;
    void* page = ::mmap(nullptr, static_cast<size_t>(kHeadPage), PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
    if (page == MAP_FAILED) return;
    open.head = static_cast<uint8_t*>(page);
    open.headLength = info.st_size < kHeadPage ? static_cast<int64_t>(info.st_size) : kHeadPage;
  }

  FileStatus Open(const char* path, int flags, FileHandle* handle) {
    *handle = FILE_NO_HANDLE;
    if (path == nullptr || *path == '\0') return FILE_INVALID;
    int fd;
    do {
      fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return StatusFromErrno(errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      return FILE_ACCESS_DENIED;
    }
    if (files_.size() <= static_cast<size_t>(fd)) files_.resize(static_cast<size_t>(fd) + 1);
    files_[static_cast<size_t>(fd)] = OpenFile{};
    files_[static_cast<size_t>(fd)].position = 0;
    files_[static_cast<size_t>(fd)].writable = (flags & O_ACCMODE) == O_RDWR;
    *handle = fd;
    return FILE_OK;
  }

  // For file systems without fallocate: write zero bytes behind the end; on
  // failure cut the file back to its old length.
  FileStatus ExtendByWriting(FileHandle handle, int64_t size, int64_t length) {
    static const uint8_t zeros[8192] = {};
    int64_t at = size;
    while (at < length) {
      size_t piece = static_cast<size_t>(length - at < 8192 ? length - at : 8192);
      ssize_t put = ::pwrite(handle, zeros, piece, static_cast<off_t>(at));
      if (put <= 0) {
        if (put < 0 && errno == EINTR) continue;
        FileStatus status = put < 0 ? StatusFromErrno(errno) : FILE_NO_SPACE;
        if (::ftruncate(handle, static_cast<off_t>(size)) != 0) { /* the length stays as it got */ }
        return status;
      }
      at += put;
    }
    return FILE_OK;
  }

  std::vector<OpenFile> files_;  // by descriptor
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem* files = new PosixFileSystem;
  return *files;
}

}  // namespace platform
