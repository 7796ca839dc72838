// The program's end of the channel's fast path: two rings in a shared
// memory region the host offered (layout in platform/qlink_wire.h). This
// class only reads and writes the rings and their wait words; the waiting
// itself, and the socket beside the region, belong to qlink.cc.
//
// The region is the host's memory: nothing read from it is trusted. A
// position past the ring, a length past the ring or the largest packet, or
// a sequence number out of order makes the ring broken for good, never a
// read or write outside the region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace extlink {

class ProgramRings {
 public:
  // What TryReceive found: a message (the number of data bytes delivered is
  // in `*delivered`), nothing yet, a packet too short to hold a code (taken
  // from the ring), or a broken ring.
  enum class Received { Message, Nothing, Short, Broken };
  // What TrySend did: sent (and, with Doorbell, the consumer sleeps on the
  // socket and wants a doorbell packet), found the ring too full, or found
  // it broken.
  enum class Sent { Sent, Doorbell, Full, Broken };

  // Checks the header of a region of `size` bytes at `base` (64-byte
  // aligned). False with `reason` filled when it cannot be used.
  [[nodiscard]] bool Open(uint8_t* base, size_t size, std::string* reason);

  // Marks the region taken (before the attach is sent).
  void MarkTaken();

  // Takes the next message from the host's ring: its code, and at most
  // `capacity` data bytes into `buffer` (the rest of a longer one is
  // dropped).
  [[nodiscard]] Received TryReceive(uint16_t* code, void* buffer, size_t capacity, size_t* delivered);
  // True when the host's ring holds a record not yet taken (or is broken:
  // TryReceive then says so).
  [[nodiscard]] bool HasMessage() const;
  // Puts one packet (code and data) into the program's ring.
  [[nodiscard]] Sent TrySend(uint16_t code, const void* data, size_t length);

  // The consumer's and the producer's wait words, and the words they sleep
  // on (see platform/qlink_wire.h).
  void SetReceiverWaits(uint32_t how);
  void SetSenderWaits(uint32_t how);
  [[nodiscard]] uint32_t* ReceiveFutex() const;  // the host ring's head
  [[nodiscard]] uint32_t* SendFutex() const;     // the program ring's tail
  // The value the futex word must still hold for a sleep to start.
  [[nodiscard]] uint32_t LoadWord(uint32_t* word) const;

 private:
  // True when the host has published the record at the tail (a host that
  // publishes by sequence number).
  [[nodiscard]] bool PublishedAtTail() const;
  void CopyOut(const uint8_t* ring, uint32_t position, void* to, size_t length) const;
  void CopyIn(uint8_t* ring, uint32_t position, const void* from, size_t length) const;

  uint8_t* base_ = nullptr;
  uint32_t capacity_ = 0;      // read once at Open: the host may change the header later
  uint8_t* inData_ = nullptr;  // host to program
  uint8_t* outData_ = nullptr;
  uint32_t* inControl_ = nullptr;
  uint32_t* outControl_ = nullptr;
  uint32_t inTail_ = 0;   // our own copies: never read back from the region
  uint32_t outHead_ = 0;
  uint32_t outTailSeen_ = 0;  // the host's tail as last read (checked then)
  uint32_t inSequence_ = 1;
  uint32_t outSequence_ = 1;
  bool hostPublishes_ = false;  // read once at Open
  uint32_t misses_ = 0;         // looks that found no published record
  bool broken_ = false;
};

}  // namespace extlink
