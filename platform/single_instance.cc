// The single-copy lock. Another copy's lock, or a lock file that cannot be
// made, is handed back in the claim with the lock file's path.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

#include "platform/qlink_wire.h"

namespace platform {

namespace {

std::string LockDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = QLinkLockDirectory(runtime, getuid());
  if (runtime != nullptr && *runtime != '\0') return dir;
  mkdir(dir.c_str(), 0700);
  // Only a private directory of our own: another user's could hold our lock.
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0)
    return "";
  return dir;
}

}  // namespace

std::string SingleInstanceLockPath(const std::string& channelName) {
  return QLinkLockPath(LockDirectory(), channelName);
}

SingleInstanceClaim ClaimSingleInstance(const std::string& channelName) {
  if (LockDirectory().empty()) {
    return {true, ErrorContext{"lock", QLinkLockDirectory(nullptr, getuid()), EACCES,
                               "no private lock directory: running without the single-copy check"}};
  }
  std::string path = SingleInstanceLockPath(channelName);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {true, ErrorContext{"lock", path, errno, "running without the single-copy check"}};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {};  // fd stays open: the lock lives with us
  int error = errno;
  bool held = error == EWOULDBLOCK;
  close(fd);
  return {!held, ErrorContext{"lock", path, error,
                              held ? "another copy holds the single-copy lock" : "running without the single-copy check"}};
}

}  // namespace platform
