// QLINK as the programs call it: attach once, then receive and send
// messages (a 16-bit code plus data bytes) over the channel the host gave
// this process.
//
// Transport: the host starts the program with one end of a SOCK_SEQPACKET
// socket pair open and its descriptor number in QLINK_FD. One message is one
// packet: bytes 0-1 the code (little-endian), then the data. Attach sends
// code 0xFFFF with the channel name and a zero byte; the host answers with
// one packet of code 0 to accept (anything else refuses).
//
// Fast path: a host may also offer a shared memory region (QLINK_SHM_FD);
// a valid one carries the messages after the attach, in two rings, and the
// socket stays as the sign that the host lives (platform/qlink_wire.h).
#pragma once

#include <cstdint>

#include "platform/qlink_wire.h"

namespace extlink {

// Results are signed 16-bit numbers: 0 or more succeeds, negative fails.
constexpr int16_t QLINK_OK = 0;
constexpr int16_t QLINK_NO_CHANNEL = -1;   // no or bad QLINK_FD, or not attached
constexpr int16_t QLINK_REFUSED = -2;      // the host refused the attach
constexpr int16_t QLINK_BROKEN = -3;       // the host has gone, or the channel failed
constexpr int16_t QLINK_SHORT = -4;        // a packet too short to hold a code
constexpr int16_t QLINK_ENDED = -5;        // the program was told to end while it waited

constexpr uint16_t QLINK_ATTACH_CODE = platform::kQLinkAttachCode;
constexpr uint16_t QLINK_END_CODE = 129;   // the host ends an argument exchange

// Opens the channel under `name` (the program's own file name). Fills
// `channel` with the channel number; `reserved` is never written.
[[nodiscard]] int16_t QLinkAttach(const char* name, uint16_t* channel, uint16_t* reserved);

// Blocks until a message arrives. The first `capacity` data bytes land in
// `buffer` (a longer message loses the rest); `length` receives the number
// delivered. `wait` (1) and `timeLimit` (0) mean "wait, no time limit".
// While it waits, window messages posted to the program are dispatched; if
// the program is told to end meanwhile, the result is QLINK_ENDED.
[[nodiscard]] int16_t QLinkReceive(uint16_t channel, uint16_t* code, uint16_t capacity, void* buffer,
                     uint16_t* length, uint16_t wait, uint32_t timeLimit);

// Sends one message. A host that has gone gives a negative result (never a
// signal).
[[nodiscard]] int16_t QLinkSend(uint16_t channel, uint16_t code, uint16_t length, const void* data,
                  uint16_t wait, uint32_t timeLimit);

}  // namespace extlink
