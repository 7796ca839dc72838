// A send over the program's ring of the channel's fast path: it waits for
// room while the ring is full, and when the host sleeps on the channel's
// socket it rings the doorbell there, whichever try found the room.
#pragma once

#include <cerrno>
#include <cstdint>

#include "extlink/qlink.h"
#include "extlink/qlink_rings.h"
#include "platform/qlink_wire.h"

namespace extlink {

// What a send that found room comes to: QLINK_OK, after one doorbell byte
// on the socket `fd` when the host sleeps there; QLINK_BROKEN for a broken
// ring or socket (a socket buffer already full holds a doorbell unread).
int16_t SendDone(int fd, ProgramRings::Sent sent);

// Sleeps on `word` while it still reads `expected`, at most `timeoutMs`;
// 0 when woken, else the errno (ETIMEDOUT when the time ran out).
int FutexWait(uint32_t* word, uint32_t expected, int timeoutMs);

// Sends what `trySend` puts into the ring (a call that returns
// ProgramRings::Sent). While the ring is full it sleeps until the host takes
// some; once per liveness slice without room it asks `hostGone` and gives
// up, QLINK_BROKEN, when it says yes.
template <typename TrySend, typename HostGone>
int16_t SendOverRing(ProgramRings& rings, int fd, TrySend trySend, HostGone hostGone) {
  for (;;) {
    ProgramRings::Sent sent = trySend();
    if (sent != ProgramRings::Sent::Full) return SendDone(fd, sent);
    // The host has not taken what is there: sleep until it takes some. The
    // flag goes up before the second look, so a take after that look sees
    // it and wakes this end.
    rings.SetSenderWaits(platform::kQLinkShmFutexSleep);
    uint32_t seen = rings.LoadWord(rings.SendFutex());
    sent = trySend();
    if (sent != ProgramRings::Sent::Full) {
      rings.SetSenderWaits(platform::kQLinkShmAwake);
      return SendDone(fd, sent);
    }
    int woken = FutexWait(rings.SendFutex(), seen, platform::kQLinkShmLivenessMs);
    rings.SetSenderWaits(platform::kQLinkShmAwake);
    if (woken == ETIMEDOUT && hostGone()) return QLINK_BROKEN;
  }
}

}  // namespace extlink
