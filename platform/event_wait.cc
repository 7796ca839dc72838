// The plain wait, the switch to the window services' wait, and the blocking
// receive that a signal can cut short.
#include "platform/event_wait.h"

#include <poll.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {
PlatformWaiter currentWaiter = nullptr;
PlatformPendingCheck currentCheck = nullptr;

// Shared with signal handlers: lock-free atomics only.
std::atomic<bool> wakeNoted{false};
std::atomic<int> blockedReceiveFd{-1};   // the socket a receive blocks on, or -1
std::atomic<bool> receiveTimeoutSet{false};  // a handler gave that socket a timeout
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
}  // namespace

void SetPlatformWaiter(PlatformWaiter waiter) { currentWaiter = waiter; }

void SetPlatformPendingCheck(PlatformPendingCheck check) { currentCheck = check; }

WaitResult PlatformWaitReadable(int fd) {
  if (currentWaiter != nullptr) return currentWaiter(fd);
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, -1);
    if (ready > 0) return WaitResult::Readable;
    if (ready < 0 && errno != EINTR) return WaitResult::Failed;
  }
}

bool PlatformWorkPending() {
  if (wakeNoted.load(std::memory_order_relaxed)) return true;
  return currentCheck != nullptr && currentCheck();
}

void PlatformNoteWake() {
  int saved = errno;
  wakeNoted.store(true);
  // A receive that has not yet read the socket's timeout reads this one and
  // ends after a tick; one already asleep is woken by the signal itself and,
  // restarted, reads it too.
  int fd = blockedReceiveFd.load();
  if (fd >= 0) {
    timeval shortWait{0, 1};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait) == 0)
      receiveTimeoutSet.store(true);
  }
  errno = saved;
}

bool PlatformTakeWake() { return wakeNoted.exchange(false); }

ssize_t PlatformReceiveOrWake(int fd, msghdr* message) {
  blockedReceiveFd.store(fd);
  ssize_t got = -1;
  int error = EINTR;
  if (!wakeNoted.load()) {
    got = recvmsg(fd, message, 0);
    error = errno;
  }
  blockedReceiveFd.store(-1);
  if (receiveTimeoutSet.exchange(false)) {
    timeval none{0, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  }
  errno = error;
  return got;
}

}  // namespace platform
