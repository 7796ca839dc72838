// What the command handlers share: reading a request's words, writing a
// reply's values, finding the slot a command names, and locking a slot's
// movable blocks for the length of one command.
#pragma once

#include <cstdint>
#include <cstring>

#include "server/server.h"

namespace server {

// Little-endian words of the request, and values of the reply, at a payload
// offset within the message buffer.
inline uint16_t RequestWord(const Server& server, size_t offset) {
  return static_cast<uint16_t>(server.messageBuffer[offset] | (server.messageBuffer[offset + 1] << 8));
}
inline uint32_t RequestLong(const Server& server, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | server.messageBuffer[offset + static_cast<size_t>(i)];
  return value;
}
inline void ReplyDouble(Server& server, size_t offset, double value) {
  std::memcpy(&server.messageBuffer[offset], &value, sizeof value);
}
inline void ReplyWord(Server& server, size_t offset, uint16_t value) {
  server.messageBuffer[offset] = static_cast<uint8_t>(value & 0xFF);
  server.messageBuffer[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline uint8_t YesNo(uint16_t flag) { return flag != 0 ? LOGICAL_TRUE : LOGICAL_FALSE; }

// The slot that the request's first word names, or null when the number is
// not one of the ten slots.
TableSlot* RequestSlot(Server& server);
// As RequestSlot, and null as well when the slot has no table open.
TableSlot* RequestOpenSlot(Server& server);

// Answers STATUS_FAILED with the command's reply layout of `length` bytes,
// all zero: the reply of a command that named no usable slot.
void RefuseCommand(Server& server, uint16_t length);

// Releases the slot's field table and record buffer.
void ReleaseSlotBlocks(Server& server, TableSlot& slot);

// Closes the slot's table and memo file, releases its blocks and frees the
// slot. False when the engine reported a failure while closing (pending
// changes or the header could not be written).
bool CloseSlot(Server& server, TableSlot& slot);

// Locks one movable block for the length of a scope.
class BlockLock {
 public:
  BlockLock(platform::Memory& memory, platform::MemoryHandle handle)
      : memory_(memory), handle_(handle), address_(static_cast<uint8_t*>(memory.Lock(handle))) {}
  ~BlockLock() {
    if (address_ != nullptr) memory_.Unlock(handle_);
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;

  bool ok() const { return address_ != nullptr; }
  uint8_t* data() const { return address_; }
  // Unlocks now.
  void Release() {
    if (address_ != nullptr) memory_.Unlock(handle_);
    address_ = nullptr;
  }

 private:
  platform::Memory& memory_;
  platform::MemoryHandle handle_;
  uint8_t* address_;
};

}  // namespace server
