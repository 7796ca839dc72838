// Export targets.
#include "host/qhost_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace host {

namespace {

// Bytes gathered before they are written.
constexpr size_t kBufferSize = 64 * 1024;
// Links followed before the name counts as a loop (as the kernel's limit).
constexpr int kLongestLinkChain = 40;

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that `path` stands for once its symbolic links are followed
// (each relative link read against the link's own folder). False with
// `error` on a loop or an unreadable link.
bool FollowLinks(const std::string& path, std::string* target, std::string* error) {
  std::string at = path;
  for (int n = 0; n < kLongestLinkChain; ++n) {
    struct stat status;
    if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *target = at;
      return true;
    }
    std::vector<char> text(PATH_MAX + 1);
    ssize_t length = readlink(at.c_str(), text.data(), PATH_MAX);
    if (length < 0) {
      *error = std::strerror(errno);
      return false;
    }
    std::string next(text.data(), static_cast<size_t>(length));
    at = next[0] == '/' || at.find('/') == std::string::npos ? next : FolderOf(at) + "/" + next;
  }
  *error = "too many levels of symbolic links";
  return false;
}

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t wrote = write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// The mode a new file of the user's gets.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A new file of the owner's alone beside `target`, in its folder, named
// after it (mkstemp): its descriptor, with its name in `temporary`; -1 with
// the reason in `error`.
int MakeTemporaryBeside(const std::string& target, std::string* temporary, std::string* error) {
  std::string folder = FolderOf(target);
  struct stat folderStatus;
  if (stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) {
    *error = "the folder '" + folder + "' does not exist";
    return -1;
  }
  std::string name = folder + "/." + BaseOf(target) + ".part-XXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  *temporary = pattern.data();
  return fd;
}

// mkstemp makes the file for its owner alone: the file replaced (`replaced`,
// its status) keeps its own mode and owner; a new one (null) gets the user's
// usual mode. The owner can only be given by a user who may (root);
// otherwise it is the user's, as it was. False with the reason in `error`.
bool TakeOverModeAndOwner(int fd, const struct stat* replaced, std::string* error) {
  if (replaced == nullptr) {
    fchmod(fd, NewFileMode());
    return true;
  }
  if (fchown(fd, replaced->st_uid, replaced->st_gid) != 0 && errno != EPERM) {
    *error = std::strerror(errno);
    return false;
  }
  fchmod(fd, replaced->st_mode & 07777);
  return true;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, int standardOutput, std::string* error) {
  std::unique_ptr<OutputFile> out(new OutputFile());
  if (path == "-") {
    std::fflush(stdout);
    out->fd_ = standardOutput;
    out->target_ = "standard output";
    return out;
  }
  // What the name stands for, as the system resolves it: a device or a
  // pipe reached through links (/dev/stdout, /proc/self/fd/N) is opened by
  // its name as it is, so the system's own links are never replaced.
  struct stat status;
  bool exists = stat(path.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    *error = "it is a directory";
    return nullptr;
  }
  if (exists && !S_ISREG(status.st_mode)) {
    out->target_ = path;
    out->fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out->fd_ < 0) {
      *error = std::strerror(errno);
      return nullptr;
    }
    out->ownsFd_ = true;
    return out;
  }
  // A regular file, or a name not there yet: the file a chain of links ends at.
  if (!FollowLinks(path, &out->target_, error)) return nullptr;
  out->fd_ = MakeTemporaryBeside(out->target_, &out->temporary_, error);
  if (out->fd_ < 0) return nullptr;
  out->ownsFd_ = true;
  if (!TakeOverModeAndOwner(out->fd_, exists ? &status : nullptr, error)) return nullptr;
  return out;
}

OutputFile::~OutputFile() {
  if (!done_) Abandon();
}

bool OutputFile::Flush(std::string* error) {
  if (buffer_.empty()) return true;
  bool wrote = WriteAll(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  if (!wrote) *error = std::strerror(errno);
  return wrote;
}

bool OutputFile::Write(const std::string& bytes, std::string* error) {
  buffer_ += bytes;
  return buffer_.size() < kBufferSize || Flush(error);
}

bool OutputFile::Commit(std::string* error) {
  done_ = true;
  bool ok = Flush(error);
  if (ok && !temporary_.empty() && fsync(fd_) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (ownsFd_ && close(fd_) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  fd_ = -1;
  if (!temporary_.empty()) {
    if (ok && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      *error = std::strerror(errno);
      ok = false;
    }
    if (!ok) unlink(temporary_.c_str());
  }
  return ok;
}

void OutputFile::Abandon() {
  done_ = true;
  buffer_.clear();
  if (ownsFd_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

}  // namespace host
