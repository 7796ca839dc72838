// Memory blocks held by handle: the stand-in for the movable global and
// local heap blocks the programs allocate. A block's address is valid only
// while it is locked; reallocating may move it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// 0 never names a block.
using MemoryHandle = uint32_t;
constexpr MemoryHandle MEMORY_NO_BLOCK = 0;

class Memory {
 public:
  virtual ~Memory() = default;

  // A new block of `size` bytes (size 0 is allowed), zero-filled when
  // `zeroFill` is set, otherwise of unspecified contents. MEMORY_NO_BLOCK
  // when no memory is available.
  [[nodiscard]] virtual MemoryHandle Allocate(size_t size, bool zeroFill) = 0;

  // The block's address, valid until the matching Unlock. Locks nest: the
  // block stays locked until every Lock has had its Unlock. Null for a
  // handle that names no live block, or when the lock fails.
  [[nodiscard]] virtual void* Lock(MemoryHandle handle) = 0;

  // Ends one Lock. Unlocking a block that is not locked does nothing.
  virtual void Unlock(MemoryHandle handle) = 0;

  // Changes the block's size, keeping its first min(old, new) bytes; new
  // bytes are unspecified. Returns the handle of the resized block (the same
  // handle) or MEMORY_NO_BLOCK on failure, in which case the old block is
  // kept unchanged. A locked block cannot be reallocated (failure): its
  // address is in use.
  [[nodiscard]] virtual MemoryHandle Reallocate(MemoryHandle handle, size_t newSize) = 0;

  // Releases the block, locked or not. Freeing MEMORY_NO_BLOCK or a handle
  // already freed does nothing. Always returns MEMORY_NO_BLOCK, so that
  // `h = memory.Free(h)` leaves no stale handle behind.
  virtual MemoryHandle Free(MemoryHandle handle) = 0;

  // The block's size in bytes, or 0 for a handle that names no live block.
  virtual size_t Size(MemoryHandle handle) = 0;
};

// Forwards every call to another heap, so that a wrapper (a fault injector,
// a counting test heap) overrides only the calls it changes.
class ForwardingMemory : public Memory {
 public:
  explicit ForwardingMemory(Memory& target) : target_(target) {}

  Memory& target() const { return target_; }

  MemoryHandle Allocate(size_t size, bool zeroFill) override { return target_.Allocate(size, zeroFill); }
  void* Lock(MemoryHandle handle) override { return target_.Lock(handle); }
  void Unlock(MemoryHandle handle) override { target_.Unlock(handle); }
  MemoryHandle Reallocate(MemoryHandle handle, size_t newSize) override {
    return target_.Reallocate(handle, newSize);
  }
  MemoryHandle Free(MemoryHandle handle) override { return target_.Free(handle); }
  size_t Size(MemoryHandle handle) override { return target_.Size(handle); }

 private:
  Memory& target_;
};

// The process-wide heap. Reallocation always moves the block, so an address
// kept past its Unlock shows up at once under the sanitizers.
Memory& RealMemory();

// A locked block owned for the length of a scope: allocates and locks at
// construction, unlocks and frees at destruction. `ok()` says whether both
// succeeded; `data()` is then the block's address.
class LockedBlock {
 public:
  LockedBlock() = default;  // empty: not ok
  LockedBlock(Memory& memory, size_t size, bool zeroFill = false);
  ~LockedBlock();
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  LockedBlock(LockedBlock&& other) noexcept;
  LockedBlock& operator=(LockedBlock&& other) noexcept;

  bool ok() const { return address_ != nullptr; }
  uint8_t* data() const { return address_; }
  size_t size() const { return size_; }
  // Unlocks and frees now; the block is then empty (not ok).
  void reset();
  // Unlocks and hands the block over to the caller, who frees it; this is
  // then empty. MEMORY_NO_BLOCK when it was empty.
  MemoryHandle Release();

 private:
  Memory* memory_ = nullptr;
  MemoryHandle handle_ = MEMORY_NO_BLOCK;
  uint8_t* address_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
