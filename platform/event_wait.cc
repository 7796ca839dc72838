// The plain wait, and the switch to the window services' wait.
#include "platform/event_wait.h"

#include <poll.h>

#include <cerrno>

namespace {
PlatformWaiter currentWaiter = nullptr;
}

void SetPlatformWaiter(PlatformWaiter waiter) { currentWaiter = waiter; }

WaitResult PlatformWaitReadable(int fd) {
  if (currentWaiter != nullptr) return currentWaiter(fd);
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, -1);
    if (ready > 0) return WaitResult::Readable;
    if (ready < 0 && errno != EINTR) return WaitResult::Failed;
  }
}
