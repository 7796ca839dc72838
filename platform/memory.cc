// The process-wide heap of handle-held blocks.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace platform {
namespace {

// Keeps heap blocks in a map from handle to address, size and lock count, and builds the scoped
// LockedBlock on top of the Memory interface. One mutex guards the map and the handle counter, so
// each call sees and changes them as a whole; the bytes of a block are not guarded. A block is
// allocated, locked for its address, unlocked, and then resized or freed. LockedBlock runs that
// sequence for its owner, with a null address and no handle as its empty state.
class HeapMemory : public Memory {
 public:
  MemoryHandle Allocate(size_t size, bool zeroFill) override {
    // malloc(0) may give null; keep one byte so a block always has an address.
    void* address = zeroFill ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
    if (address == nullptr) return MEMORY_NO_BLOCK;
    std::lock_guard<std::mutex> guard(mutex_);
    MemoryHandle handle = NextHandle();
    // Records the size asked for, so Size gives 0 for a zero-size block although one byte was
    // allocated.
    blocks_[handle] = Block{static_cast<uint8_t*>(address), size, 0};
    return handle;
  }

  void* Lock(MemoryHandle handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = blocks_.find(handle);
    if (it == blocks_.end()) return nullptr;
    ++it->second.locks;
    return it->second.address;
  }

  void Unlock(MemoryHandle handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = blocks_.find(handle);
    // The count is unsigned: without the check an extra Unlock would wrap it to a huge value, and
    // Reallocate would then refuse the block.
    if (it != blocks_.end() && it->second.locks > 0) --it->second.locks;
  }

  MemoryHandle Reallocate(MemoryHandle handle, size_t newSize) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = blocks_.find(handle);
    if (it == blocks_.end() || it->second.locks > 0) return MEMORY_NO_BLOCK;
    // Always move, so that an address kept past its Unlock is caught.
    void* moved = std::malloc(newSize ? newSize : 1);
    // The old block has not been touched yet, so a failure leaves it whole.
    if (moved == nullptr) return MEMORY_NO_BLOCK;
    // Growing from 4 to 10 bytes copies 4; shrinking from 10 to 4 also copies 4.
    std::memcpy(moved, it->second.address, newSize < it->second.size ? newSize : it->second.size);
    std::free(it->second.address);
    it->second.address = static_cast<uint8_t*>(moved);
    it->second.size = newSize;
    return handle;
  }

  MemoryHandle Free(MemoryHandle handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = blocks_.find(handle);
    if (it != blocks_.end()) {
      std::free(it->second.address);
      blocks_.erase(it);
    }
    return MEMORY_NO_BLOCK;
  }

  size_t Size(MemoryHandle handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = blocks_.find(handle);
    return it == blocks_.end() ? 0 : it->second.size;
  }

 private:
  struct Block {
    uint8_t* address;
    size_t size;
    uint32_t locks;
  };

  // Handles are not reused soon after a free, so a stale handle names no block.
  MemoryHandle NextHandle() {
    // The caller holds mutex_. After the largest 32-bit value the counter wraps to 0, which is
    // skipped, and then passes over handles still in use.
    do {
      ++last_;
    } while (last_ == MEMORY_NO_BLOCK || blocks_.count(last_) != 0);
    return last_;
  }

  std::mutex mutex_;
  std::unordered_map<MemoryHandle, Block> blocks_;
  MemoryHandle last_ = MEMORY_NO_BLOCK;
};

}  // namespace

Memory& RealMemory() {
  static HeapMemory* heap = new HeapMemory;  // never destroyed: usable until exit
  return *heap;
}

LockedBlock::LockedBlock(Memory& memory, size_t size, bool zeroFill) : memory_(&memory) {
  handle_ = memory.Allocate(size, zeroFill);
  if (handle_ == MEMORY_NO_BLOCK) return;
  address_ = static_cast<uint8_t*>(memory.Lock(handle_));
  if (address_ == nullptr) {
    // Free gives back MEMORY_NO_BLOCK, so the destructor finds nothing to release.
    handle_ = memory.Free(handle_);
    return;
  }
  size_ = size;
}

LockedBlock::~LockedBlock() { reset(); }

LockedBlock::LockedBlock(LockedBlock&& other) noexcept
    : memory_(other.memory_), handle_(other.handle_), address_(other.address_), size_(other.size_) {
  // The source must end up empty, or both destructors would free the same block.
  other.handle_ = MEMORY_NO_BLOCK;
  other.address_ = nullptr;
  other.size_ = 0;
}

LockedBlock& LockedBlock::operator=(LockedBlock&& other) noexcept {
  // Without this test, moving a block to itself would free it in reset().
  if (this != &other) {
    reset();
    memory_ = other.memory_;
    handle_ = other.handle_;
    address_ = other.address_;
    size_ = other.size_;
    other.handle_ = MEMORY_NO_BLOCK;
    other.address_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MemoryHandle LockedBlock::Release() {
  MemoryHandle handle = handle_;
  if (handle_ != MEMORY_NO_BLOCK && address_ != nullptr) memory_->Unlock(handle_);
  handle_ = MEMORY_NO_BLOCK;
  address_ = nullptr;
  size_ = 0;
  return handle;
}

void LockedBlock::reset() {
  if (handle_ != MEMORY_NO_BLOCK) {
    if (address_ != nullptr) memory_->Unlock(handle_);
    handle_ = memory_->Free(handle_);
  }
  address_ = nullptr;
  size_ = 0;
}

}  // namespace platform
