// Files held in memory, as the operating system's files behave.
#include "platform/memory_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>

namespace platform {

namespace {

// A failed call's result, with what the failure was about.
template <typename Result>
Result Failure(FileStatus status, const char* operation, const std::string& path, int error,
               std::string detail = {}) {
  Result result;
  result.status = status;
  // Fields other than status and error keep their defaults, so a caller with more to report, such
  // as Write with its partial count, sets them afterwards.
  result.error = FileError(ErrorContext{operation, path, error, std::move(detail)});
  return result;
}

}  // namespace

// Puts a new File under the name instead of changing the old one. Handles already open on the old
// File share its ownership, so they go on reading and writing the old bytes. The size limit is not
// applied here, and the path is not noted as written.
void MemoryFileSystem::Create(const std::string& path, std::string bytes) {
  auto file = std::make_shared<File>();
  file->path = path;
  file->bytes = std::move(bytes);
  files_[path] = std::move(file);
}

// Takes away only the name: open handles keep the File alive until they are closed, as with an
// unlinked file.
bool MemoryFileSystem::Remove(const std::string& path) { return files_.erase(path) != 0; }

// Points into the File itself, so the caller sees later writes and must not keep the pointer after
// the file is removed or replaced.
const std::string* MemoryFileSystem::Contents(const std::string& path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second->bytes;
}

// Closing empties a slot but leaves it in handles_, so the length of handles_ would count too
// many.
size_t MemoryFileSystem::openCount() const {
  return static_cast<size_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const Open& open) { return open.file != nullptr; }));
}

StatusResult MemoryFileSystem::OpenReadWrite(const char* path, FileHandle* handle) {
  return OpenFile(path, true, handle);
}

StatusResult MemoryFileSystem::OpenReadOnly(const char* path, FileHandle* handle) {
  return OpenFile(path, false, handle);
}

StatusResult MemoryFileSystem::OpenFile(const char* path, bool writable, FileHandle* handle) {
  *handle = FILE_NO_HANDLE;
  // Tested before the lookup, because making a std::string key from a null pointer is undefined.
  if (path == nullptr || *path == '\0') {
    return Failure<StatusResult>(FILE_INVALID, "open", "", EINVAL, "an empty file name");
  }
  auto found = files_.find(path);
  if (found == files_.end()) return Failure<StatusResult>(FILE_NOT_FOUND, "open", path, ENOENT);
  // Takes the lowest free slot, as POSIX does with descriptors: with 0, 1 and 2 open, closing 1
  // makes the next open return 1. A stale handle can therefore name a newer file.
  size_t slot = 0;
  while (slot < handles_.size() && handles_[slot].file != nullptr) ++slot;
  if (slot == handles_.size()) handles_.emplace_back();
  // Each open has its own position and write permission, while the bytes are shared between all
  // handles on the same File.
  handles_[slot] = Open{found->second, 0, writable};
  *handle = static_cast<FileHandle>(slot);
  return FILE_OK;
}

MemoryFileSystem::Open* MemoryFileSystem::Find(FileHandle handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= handles_.size()) return nullptr;
  Open& open = handles_[static_cast<size_t>(handle)];
  // A null file marks a closed slot, so a closed handle fails like one never given out until its
  // slot is used again.
  return open.file != nullptr ? &open : nullptr;
}

// Keeps each path once, in the order of first change. The path comes from the File, so a change
// made through a handle is noted even after the name was removed.
void MemoryFileSystem::NoteWritten(const File& file) {
  if (std::find(written_.begin(), written_.end(), file.path) == written_.end()) written_.push_back(file.path);
}


ReadResult MemoryFileSystem::Read(FileHandle handle, void* buffer, size_t size) {
  Open* open = Find(handle);
  if (open == nullptr) return Failure<ReadResult>(FILE_BAD_HANDLE, "read", "", EBADF);
  const std::string& bytes = open->file->bytes;
  const int64_t length = static_cast<int64_t>(bytes.size());
  // Seek may leave the position past the end, which reads as end of file: success with 0 bytes.
  // The test must precede the subtraction below, where a negative difference would become a huge
  // count.
  if (open->position >= length || size == 0) return {FILE_OK, 0, {}};
  // With 10 bytes, position 7 and a size of 8, 3 bytes are read.
  const size_t count = std::min(size, static_cast<size_t>(length - open->position));
  std::memcpy(buffer, bytes.data() + open->position, count);
  open->position += static_cast<int64_t>(count);
  return {FILE_OK, count, {}};
}

WriteResult MemoryFileSystem::Write(FileHandle handle, const void* buffer, size_t size) {
  Open* open = Find(handle);
  if (open == nullptr) return Failure<WriteResult>(FILE_BAD_HANDLE, "write", "", EBADF);
  // Comes before the permission check, so an empty write succeeds on a read-only handle too.
  if (size == 0) return {FILE_OK, 0, {}};
  // As write(2) on a read-only descriptor.
  if (!open->writable) return Failure<WriteResult>(FILE_BAD_HANDLE, "write", open->file->path, EBADF, "open for reading only");
  std::string& bytes = open->file->bytes;
  // What fits below the size limit is written; nothing fits: a full disk.
  int64_t room = maxFileSize_ - open->position;
  if (room <= 0) return Failure<WriteResult>(FILE_NO_SPACE, "write", open->file->path, ENOSPC);
  // With a limit of 100 and position 90, a write of 25 bytes has room for 10, so count is 10 and
  // end is 100.
  const size_t count = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(size)));
  const size_t end = static_cast<size_t>(open->position) + count;
  // Only ever grows, so overwriting the middle keeps the tail. A gap left by Seek is filled with
  // zeros: 5 bytes, position 8 and 2 bytes written give 10 bytes, with 5 to 7 zero.
  if (bytes.size() < end) bytes.resize(end, '\0');
  std::memcpy(bytes.data() + open->position, buffer, count);
  open->position += static_cast<int64_t>(count);
  NoteWritten(*open->file);
  // The bytes that fitted stay in the file and the position has moved past them; the caller gets
  // the failure together with their count.
  if (count < size) {
    WriteResult result = Failure<WriteResult>(
        FILE_NO_SPACE, "write", open->file->path, ENOSPC,
        "only " + std::to_string(count) + " of " + std::to_string(size) + " bytes written");
    result.count = count;
    return result;
  }
  return {FILE_OK, count, {}};
}

OffsetResult MemoryFileSystem::Seek(FileHandle handle, int64_t offset, SeekFrom from) {
  Open* open = Find(handle);
  if (open == nullptr) return Failure<OffsetResult>(FILE_BAD_HANDLE, "seek", "", EBADF);
  int64_t base = 0;
  if (from == SeekFrom::kCurrent) base = open->position;
  if (from == SeekFrom::kEnd) base = static_cast<int64_t>(open->file->bytes.size());
  // The first test keeps the sum from overflowing. A negative offset cannot overflow, as base is
  // never negative. From the end of a 10-byte file, -4 gives 6, while -11 gives -1 and is refused
  // with the position unchanged.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) {
    return Failure<OffsetResult>(FILE_INVALID, "seek", open->file->path, EINVAL,
                                 "a position before the start or past the largest offset");
  }
  // May lie past the end; the file itself does not grow until something is written there.
  open->position = base + offset;
  return {FILE_OK, open->position, {}};
}

StatusResult MemoryFileSystem::Close(FileHandle handle) {
  Open* open = Find(handle);
  if (open == nullptr) return Failure<StatusResult>(FILE_BAD_HANDLE, "close", "", EBADF);
  *open = Open{};
  return FILE_OK;
}

OffsetResult MemoryFileSystem::Size(FileHandle handle) {
  Open* open = Find(handle);
  if (open == nullptr) return Failure<OffsetResult>(FILE_BAD_HANDLE, "size", "", EBADF);
  return {FILE_OK, static_cast<int64_t>(open->file->bytes.size()), {}};
}

StatusResult MemoryFileSystem::Extend(FileHandle handle, int64_t length) {
  Open* open = Find(handle);
  if (open == nullptr) return Failure<StatusResult>(FILE_BAD_HANDLE, "extend", "", EBADF);
  const std::string& path = open->file->path;
  if (length < 0) return Failure<StatusResult>(FILE_INVALID, "extend", path, EINVAL, "a negative length");
  std::string& bytes = open->file->bytes;
  // Never shrinks a file. One that is long enough already succeeds even through a read-only
  // handle, since this comes before the permission check.
  if (length <= static_cast<int64_t>(bytes.size())) return FILE_OK;
  // As posix_fallocate on a read-only descriptor.
  if (!open->writable) return Failure<StatusResult>(FILE_BAD_HANDLE, "extend", path, EBADF, "open for reading only");
  if (length > maxFileSize_) return Failure<StatusResult>(FILE_NO_SPACE, "extend", path, ENOSPC);
  bytes.resize(static_cast<size_t>(length), '\0');
  NoteWritten(*open->file);
  return FILE_OK;
}

StatusResult MemoryFileSystem::CreateEmpty(const char* path, FileHandle* handle) {
  *handle = FILE_NO_HANDLE;
  if (path == nullptr || *path == '\0') {
    return Failure<StatusResult>(FILE_INVALID, "open", "", EINVAL, "an empty file name");
  }
  auto found = files_.find(path);
  if (found != files_.end()) {
    // Empties the existing File in place, unlike Create, so handles already open on it see it
    // become empty.
    found->second->bytes.clear();
    NoteWritten(*found->second);
  } else {
    Create(path, std::string());
  }
  return OpenFile(path, true, handle);
}

StatusResult MemoryFileSystem::CreateNew(const char* path, FileHandle* handle) {
  *handle = FILE_NO_HANDLE;
  if (path == nullptr || *path == '\0') {
    return Failure<StatusResult>(FILE_INVALID, "create", "", EINVAL, "an empty file name");
  }
  // An existing file is left as it is, and the failure carries error 0, with the reason in the
  // detail.
  if (files_.count(path) != 0) {
    return Failure<StatusResult>(FILE_EXISTS, "create", path, 0, "the name is taken by a file");
  }
  Create(path, std::string());
  return OpenFile(path, true, handle);
}

StatusResult MemoryFileSystem::OpenPrivate(const char* path, FileHandle* handle) {
  return OpenFile(path, true, handle);
}

StatusResult MemoryFileSystem::Delete(const char* path) {
  if (path == nullptr || *path == '\0') {
    return Failure<StatusResult>(FILE_INVALID, "delete", "", EINVAL, "an empty file name");
  }
  // As Remove, except that a missing name is reported as a failure.
  if (files_.erase(path) == 0) return Failure<StatusResult>(FILE_NOT_FOUND, "delete", path, ENOENT);
  return FILE_OK;
}

StatusResult MemoryFileSystem::Truncate(FileHandle handle, int64_t length) {
  Open* open = Find(handle);
  if (open == nullptr) return Failure<StatusResult>(FILE_BAD_HANDLE, "truncate", "", EBADF);
  const std::string& path = open->file->path;
  if (length < 0) return Failure<StatusResult>(FILE_INVALID, "truncate", path, EINVAL, "a negative length");
  // As ftruncate on a read-only descriptor.
  if (!open->writable) return Failure<StatusResult>(FILE_INVALID, "truncate", path, EINVAL, "open for reading only");
  // The same status as in Write and Extend, but with EFBIG in place of ENOSPC.
  if (length > maxFileSize_) return Failure<StatusResult>(FILE_NO_SPACE, "truncate", path, EFBIG);
  // Cuts the file or lengthens it with zeros, and moves no handle's position: one at 8 in a file
  // cut to 5 then reads 0 bytes.
  open->file->bytes.resize(static_cast<size_t>(length), '\0');
  NoteWritten(*open->file);
  return FILE_OK;
}

StatusResult MemoryFileSystem::Sync(FileHandle handle) {
  if (Find(handle) == nullptr) return Failure<StatusResult>(FILE_BAD_HANDLE, "sync", "", EBADF);
  return FILE_OK;
}

// The path is not looked up, so a name that no file has succeeds as well.
StatusResult MemoryFileSystem::SyncDirectoryOf(const char* path) {
  if (path == nullptr || *path == '\0') {
    return Failure<StatusResult>(FILE_INVALID, "sync", "", EINVAL, "an empty file name");
  }
  return FILE_OK;
}

namespace {

// The start that the names of a directory's entries share: "" for the
// current directory, "d/" for "d" (and for "d/").
std::string EntryPrefix(const std::string& directory) {
  if (directory.empty() || directory == ".") return "";
  // The closing slash keeps "d" from taking in names such as "data/x".
  return directory.back() == '/' ? directory : directory + "/";
}

bool StartsWith(const std::string& name, const std::string& prefix) {
  return name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool MemoryFileSystem::Exists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const std::string name = path;
  if (name == "." || files_.count(name) != 0) return true;
  // A directory is there when a name stands beneath it.
  const std::string prefix = EntryPrefix(name);
  // The names are sorted, so if any begins with the prefix, the first one not below it does. For
  // "Data" the search starts at "Data/" and finds "Data/customer.dbf".
  auto next = files_.lower_bound(prefix);
  return next != files_.end() && StartsWith(next->first, prefix);
}

DirectoryListing MemoryFileSystem::List(const char* directory) {
  DirectoryListing listing;
  const std::string name = directory == nullptr ? "" : directory;
  if (files_.count(name) != 0) return {FILE_NOT_FOUND, ENOTDIR, {}};
  const std::string prefix = EntryPrefix(name);
  std::set<std::string> entries;  // "d/a" and "d/a/b" both give "a"
  // Names with a common prefix stand next to each other in the map, so the loop can stop at the
  // first one without it.
  for (auto at = files_.lower_bound(prefix); at != files_.end() && StartsWith(at->first, prefix); ++at) {
    const std::string rest = at->first.substr(prefix.size());
    if (prefix.empty() && !rest.empty() && rest[0] == '/') continue;  // not a relative name
    // "sub/Orders.DBF" gives "sub"; without a slash, find returns npos and the whole rest is
    // taken.
    const std::string entry = rest.substr(0, rest.find('/'));
    if (!entry.empty()) entries.insert(entry);
  }
  // Directories exist only through the names beneath them, so one without entries is not found.
  // The current directory is the exception and may be empty.
  if (entries.empty() && !prefix.empty()) return {FILE_NOT_FOUND, ENOENT, {}};
  // The set hands the names over sorted by byte value, upper case before lower: TWIN.dbf, then
  // twin.dbf.
  listing.names.assign(entries.begin(), entries.end());
  return listing;
}

// Keeps no record of locks, so several handles can lock the same file at once and none is refused.
StatusResult MemoryFileSystem::Lock(FileHandle handle, bool) {
  if (Find(handle) == nullptr) return Failure<StatusResult>(FILE_BAD_HANDLE, "lock", "", EBADF);
  return FILE_OK;
}

StatusResult MemoryFileSystem::Identify(FileHandle handle, FileIdentity* identity) {
  Open* open = Find(handle);
  if (open == nullptr) return Failure<StatusResult>(FILE_BAD_HANDLE, "identify", "", EBADF);
  identity->device = 0;
  // The File's address serves as its number: handles on one File agree, and two Files alive
  // together differ. After a File is gone, a new one may get the same address.
  identity->inode = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(open->file.get()));
  return FILE_OK;
}

}  // namespace platform
