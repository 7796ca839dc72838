// The host's end of the channel's fast path: it makes the shared memory
// region it offers a program (a sealed memfd, layout in
// platform/qlink_wire.h) and reads and writes its two rings. This is the
// host's own implementation of the documented layout, apart from the
// program end's, so each checks the other. The waiting and the socket
// beside the region belong to ProgramHost.
//
// The program writes into the region too: nothing read from it is trusted.
// A position or length past the ring, or a sequence number out of order,
// makes the ring broken for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class HostRings {
 public:
  enum class Received { Message, Nothing, Short, Broken };
  enum class Sent { Sent, Doorbell, Full, Broken };

  // A new region, laid out and sealed; null with `error` filled when the
  // system refuses one.
  static std::unique_ptr<HostRings> Create(std::string* error);
  // The rings over a region already in memory (for tests and the fuzzer):
  // `base` must hold RegionBytes() bytes, 64-byte aligned, laid out by
  // LayOut.
  static std::unique_ptr<HostRings> Over(uint8_t* base);
  static size_t RegionBytes();
  static void LayOut(uint8_t* base);
  ~HostRings();

  HostRings(const HostRings&) = delete;
  HostRings& operator=(const HostRings&) = delete;

  // The memfd to hand to the program (-1 for a region in memory); closed by
  // CloseDescriptor once the program has it.
  int descriptor() const { return fd_; }
  void CloseDescriptor();

  // True once the program has marked the region taken.
  [[nodiscard]] bool Taken() const;

  // Takes the next message from the program's ring: its code and its data
  // (every byte of it).
  [[nodiscard]] Received TryReceive(uint16_t* code, std::vector<uint8_t>* data);
  // Puts one message into the host's ring; TrySendPacket puts raw packet
  // bytes (a code and data, or fewer than 2 bytes for a test of a short
  // packet).
  [[nodiscard]] Sent TrySend(uint16_t code, const void* data, size_t length);
  [[nodiscard]] Sent TrySendPacket(const void* bytes, size_t length);

  void SetReceiverWaits(uint32_t how);
  void SetSenderWaits(uint32_t how);
  // The words the two ends sleep on: the program's ring's head (for a
  // receive) and the host's ring's tail (for a send that found it full).
  [[nodiscard]] uint32_t* ReceiveWord() const;
  [[nodiscard]] uint32_t* SendWord() const;
  [[nodiscard]] static uint32_t Read(const uint32_t* word);

 private:
  HostRings() = default;
  Sent Put(const uint8_t* parts[2], const size_t lengths[2], size_t packetBytes);
  // True when the program has published the record at the tail (a program
  // that publishes by sequence number).
  [[nodiscard]] bool PublishedAtTail() const;

  uint8_t* base_ = nullptr;
  bool mapped_ = false;
  int fd_ = -1;
  uint8_t* toProgram_ = nullptr;
  uint8_t* toHost_ = nullptr;
  uint32_t* toProgramControl_ = nullptr;
  uint32_t* toHostControl_ = nullptr;
  uint32_t sendHead_ = 0;      // positions kept here, never read back
  uint32_t sendTailSeen_ = 0;  // the program's tail as last read (checked then)
  uint32_t receiveTail_ = 0;
  uint32_t sendSequence_ = 1;
  uint32_t receiveSequence_ = 1;
  uint32_t misses_ = 0;  // looks that found no published record
  int programPublishes_ = -1;  // read at the first receive: 1 publishes by sequence number, 0 not
  bool broken_ = false;
};

}  // namespace host
