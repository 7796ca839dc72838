// File status numbers: the one place where errno becomes a FileStatus; and
// the directory part of a path that every file system here takes alike.
#include "platform/file.h"

#include <cerrno>

namespace platform {

// Puts errno values, status numbers and paths into the terms the file systems share, in three
// independent functions without state. Many errno values fold into one status, so a caller that
// needs the exact cause must keep errno as well. EEXIST is not listed and would become
// FILE_IO_ERROR; CreateNew sets FILE_EXISTS itself.
FileStatus StatusFromErrno(int error) {
  switch (error) {
    case 0:
      return FILE_OK;
    case ENOENT:
    case ENOTDIR:
      return FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return FILE_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FILE_NO_SPACE;
    case EMFILE:
    case ENFILE:
      return FILE_TOO_MANY_OPEN;
    case EBADF:
      return FILE_BAD_HANDLE;
    // What flock gives under LOCK_NB when a conflicting lock is held. On Linux EAGAIN is the same
    // number, so a second case for it would not compile.
    case EWOULDBLOCK:
      return FILE_LOCKED;
    case EINVAL:
    case ESPIPE:
    case EOVERFLOW:
    case ENAMETOOLONG:
    case ELOOP:
      return FILE_INVALID;
    default:
      return FILE_IO_ERROR;
  }
}

const char* FileStatusName(int status) {
  switch (status) {
    case FILE_OK: return "FILE_OK";
    case FILE_NOT_FOUND: return "FILE_NOT_FOUND";
    case FILE_ACCESS_DENIED: return "FILE_ACCESS_DENIED";
    case FILE_NO_SPACE: return "FILE_NO_SPACE";
    case FILE_TOO_MANY_OPEN: return "FILE_TOO_MANY_OPEN";
    case FILE_BAD_HANDLE: return "FILE_BAD_HANDLE";
    case FILE_INVALID: return "FILE_INVALID";
    case FILE_IO_ERROR: return "FILE_IO_ERROR";
    case FILE_AMBIGUOUS: return "FILE_AMBIGUOUS";
    case FILE_LOCKED: return "FILE_LOCKED";
    case FILE_EXISTS: return "FILE_EXISTS";
    default: return status > 0 ? "a count" : "an unknown status";
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Without this case "/f.bin" would give an empty string, which cannot be opened as a directory.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace platform
