// The operating system's files through POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    size_t done = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < size) {
      ssize_t got = ::read(handle, bytes + done, size - done);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (done > 0) break;
        return StatusFromErrno(errno);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
  }

  int64_t Write(FileHandle handle, const void* buffer, size_t size) override {
    size_t done = 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (done < size) {
      ssize_t put = ::write(handle, bytes + done, size - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        if (done > 0) break;  // a short write: report what made it
        return StatusFromErrno(errno);
      }
      if (put == 0) break;
      done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
  }

  int64_t Seek(FileHandle handle, int64_t offset, SeekFrom from) override {
    int whence = from == SeekFrom::kStart ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
    off_t position = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (position < 0) return StatusFromErrno(errno);
    return static_cast<int64_t>(position);
  }

  FileStatus Close(FileHandle handle) override {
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

 private:
  static FileStatus Open(const char* path, int flags, FileHandle* handle) {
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
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem* files = new PosixFileSystem;
  return *files;
}

}  // namespace platform
