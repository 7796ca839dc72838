// The doorbell and the futex sleep of the program end's fast path.
#include "extlink/ring_send.h"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace extlink {

// Callers must deal with Full first, as SendOverRing does; here it would come out as QLINK_OK.
int16_t SendDone(int fd, ProgramRings::Sent sent) {
  if (sent == ProgramRings::Sent::Broken) return QLINK_BROKEN;
  if (sent == ProgramRings::Sent::Doorbell) {
    uint8_t bell = 0;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, hence QLINK_BROKEN, instead of a
    // SIGPIPE.
    if (send(fd, &bell, sizeof bell, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return QLINK_BROKEN;
  }
  return QLINK_OK;
}

int FutexWait(uint32_t* word, uint32_t expected, int timeoutMs) {
  // The nanoseconds must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
  timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  // The kernel compares the word with `expected` before sleeping, so a change made since the
  // caller's load returns EAGAIN at once. No FUTEX_PRIVATE_FLAG, as the waker is another process.
  long result = syscall(SYS_futex, word, FUTEX_WAIT, expected, &limit, nullptr, 0);
  return result == 0 ? 0 : errno;
}

}  // namespace extlink
