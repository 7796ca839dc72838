// "Another copy is already running": an flock on
// <dir>/<channel name>.lock, where <dir> is $XDG_RUNTIME_DIR, or
// /tmp/qlink-<uid> (made with mode 0700) when that is unset. The lock is held
// until the process ends.
#pragma once

#include <string>

#include "platform/error_context.h"

namespace platform {

// What a claim of the lock gives: whether the program may run and, when
// anything went wrong (another copy's lock, or a lock file that cannot be
// made), why, with the lock file's path.
struct [[nodiscard]] SingleInstanceClaim {
  bool claimed = true;
  ErrorContext why;  // empty when the lock was taken

  explicit operator bool() const { return claimed; }
};

// Claimed when this process now holds the program's lock (or the lock file
// cannot be made at all, so that a program is never kept from running by a
// missing directory); not claimed when another copy holds it.
SingleInstanceClaim ClaimSingleInstance(const std::string& channelName);

// The lock file's path for a channel name.
std::string SingleInstanceLockPath(const std::string& channelName);

}  // namespace platform
