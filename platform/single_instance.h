// "Another copy is already running": an flock on
// <dir>/<channel name>.lock, where <dir> is $XDG_RUNTIME_DIR, or
// /tmp/qlink-<uid> (made with mode 0700) when that is unset. The lock is held
// until the process ends.
#pragma once

#include <string>

namespace platform {

// True when this process now holds the program's lock (or the lock file
// cannot be made at all, so that a program is never kept from running by a
// missing directory); false when another copy holds it.
[[nodiscard]] bool ClaimSingleInstance(const std::string& channelName);

// The lock file's path for a channel name.
std::string SingleInstanceLockPath(const std::string& channelName);

}  // namespace platform
