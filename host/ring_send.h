// A send over the host's ring of the channel's fast path: it waits for room
// while the ring is full, and when the program sleeps on the channel's
// socket it rings the doorbell there, whichever try found the room.
#pragma once

#include <cstdint>

#include "host/host_rings.h"
#include "platform/qlink_wire.h"

namespace host {

// Puts the one doorbell byte on the channel's socket; false when the socket
// is broken. A socket buffer already full holds a doorbell unread, so that
// counts as rung.
[[nodiscard]] bool RingDoorbell(int socket);

// Sleeps on the ring's send word while it still reads `seen`, for at most
// the liveness slice; false when the slice ran out with nothing taken.
[[nodiscard]] bool SleepUntilRoom(HostRings& rings, uint32_t seen);

// Sends what `trySend` puts into the ring (a call that returns
// HostRings::Sent). While the ring is full it sleeps until the program takes
// some; once per liveness slice without room it asks `programGone` and gives
// up when it says yes. False when the ring or the socket is broken or the
// program is gone.
template <typename TrySend, typename ProgramGone>
[[nodiscard]] bool SendOverRing(HostRings& rings, int socket, TrySend trySend, ProgramGone programGone) {
  // What a send that found room comes to, on the first try or after a wait
  // for room: a program asleep in its window services' wait on the socket
  // is rung there.
  auto done = [socket](HostRings::Sent sent) {
    if (sent == HostRings::Sent::Broken) return false;
    return sent != HostRings::Sent::Doorbell || RingDoorbell(socket);
  };
  for (;;) {
    HostRings::Sent sent = trySend();
    if (sent != HostRings::Sent::Full) return done(sent);
    // The program has not taken what is there yet: sleep until it takes some.
    // The flag goes up before the second look, so a take after that look
    // sees it and wakes this end.
    rings.SetSenderWaits(platform::kQLinkShmFutexSleep);
    const uint32_t seen = HostRings::Read(rings.SendWord());
    sent = trySend();
    if (sent != HostRings::Sent::Full) {
      rings.SetSenderWaits(platform::kQLinkShmAwake);
      return done(sent);
    }
    const bool slept = SleepUntilRoom(rings, seen);
    rings.SetSenderWaits(platform::kQLinkShmAwake);
    if (!slept && programGone()) return false;
  }
}

}  // namespace host
