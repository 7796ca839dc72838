// The doorbell and the sleep of a send over the host's ring.
#include "host/ring_send.h"

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace host {

bool RingDoorbell(int socket) {
  uint8_t bell = 0;
  return send(socket, &bell, sizeof bell, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN ||
         errno == EWOULDBLOCK;
}

bool SleepUntilRoom(HostRings& rings, uint32_t seen) {
  timespec limit{0, static_cast<long>(platform::kQLinkShmLivenessMs) * 1000000L};
  long woken = syscall(SYS_futex, rings.SendWord(), FUTEX_WAIT, seen, &limit, nullptr, 0);
  return woken == 0 || errno != ETIMEDOUT;
}

}  // namespace host
