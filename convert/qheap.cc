// QHEAP: movable memory blocks by handle, with fault hooks for tests.
#include "convert/qheap.h"

#include <cstring>
#include <new>

namespace convert {

bool QHeap::ResizeFaultFires() {
  if (resizePersisting_) {
    ++faultsFired_;
    return true;
  }
  if (resizeCountdown_ == 0) return false;
  if (--resizeCountdown_ != 0) return false;
  resizePersisting_ = resizePersist_;
  ++faultsFired_;
  return true;
}

namespace {
// Spare entries kept, and the largest block whose bytes are kept.
constexpr size_t kMaxSpares = 8;
constexpr uint16_t kMaxSpareCapacity = 4096;
#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer every block is new memory, so that a caller
// still using a released or resized block's bytes is caught.
constexpr bool kReuseBlocks = false;
#else
constexpr bool kReuseBlocks = true;
#endif
}  // namespace

std::unique_ptr<uint8_t[]> QHeap::TakeBytes(uint16_t size, uint16_t* capacity) {
  for (size_t i = 0; i < spares_.size(); ++i) {
    if (spares_[i].capacity < size) continue;
    std::unique_ptr<uint8_t[]> bytes = std::move(spares_[i].bytes);
    *capacity = spares_[i].capacity;
    if (i + 1 != spares_.size()) spares_[i] = std::move(spares_.back());
    spares_.pop_back();
    return bytes;
  }
  // At least one byte, so that a block of size 0 has bytes to be known by.
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  *capacity = size;
  return bytes;
}

void QHeap::KeepSpare(std::unique_ptr<uint8_t[]> bytes, uint16_t capacity) {
  if (!kReuseBlocks || spares_.size() >= kMaxSpares || capacity > kMaxSpareCapacity) return;
  spares_.push_back(Spare{std::move(bytes), capacity});
}

uint16_t QHeap::NewHandle() {
  // Handles count up from 1, skip 0 and any still in use; 65535 live blocks
  // is beyond anything the programs hold, so the search ends.
  for (;;) {
    ++lastHandle_;
    if (lastHandle_ != 0 && Find(lastHandle_) == nullptr) return lastHandle_;
  }
}

uint16_t QHeap::QHeapAlloc(uint16_t tag, uint16_t flags, uint16_t size) {
  Record(Call::ALLOC, tag, size);
  if (ResizeFaultFires() || liveBlocks_ >= 0xFFFE) return 0;
  uint16_t capacity = 0;
  std::unique_ptr<uint8_t[]> bytes = TakeBytes(size, &capacity);
  if (!bytes) return 0;
  const uint16_t handle = NewHandle();
  if (handle >= blocks_.size()) blocks_.resize(static_cast<size_t>(handle) + 1);
  Block& block = blocks_[handle];
  block.bytes = std::move(bytes);
  block.size = size;
  block.capacity = capacity;
  block.locks = 0;
  ++liveBlocks_;
  return handle;
}

uint16_t QHeap::QHeapRealloc(uint16_t tag, uint16_t handle, uint16_t flags, uint16_t size) {
  Record(Call::REALLOC, tag, size);
  Block* old = Find(handle);
  if (old == nullptr || old->locks != 0) return 0;
  if (ResizeFaultFires()) return 0;
  Block moved;
  moved.size = size;
  if (!kReuseBlocks || size > old->capacity) {
    moved.bytes.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!moved.bytes) return 0;
    moved.capacity = size;
    const uint16_t kept = size < old->size ? size : old->size;
    std::memcpy(moved.bytes.get(), old->bytes.get(), kept);
    KeepSpare(std::move(old->bytes), old->capacity);
  } else {
    moved.bytes = std::move(old->bytes);  // they already hold it, content and all
    moved.capacity = old->capacity;
  }
  old->bytes.reset();
  --liveBlocks_;
  // A new handle every time, so that a caller which keeps the old one is
  // caught at once.
  const uint16_t newHandle = NewHandle();
  if (newHandle >= blocks_.size()) blocks_.resize(static_cast<size_t>(newHandle) + 1);
  blocks_[newHandle] = std::move(moved);
  ++liveBlocks_;
  return newHandle;
}

void QHeap::QHeapFree(uint16_t tag, uint16_t handle) {
  Record(Call::FREE, tag, 0);
  Block* block = Find(handle);
  if (block == nullptr) return;
  KeepSpare(std::move(block->bytes), block->capacity);
  block->bytes.reset();
  --liveBlocks_;
}

void QHeap::QHeapFailed() { ++failedCalls_; }

void QHeap::FailResize(uint32_t nth, bool persist) {
  resizeCountdown_ = nth;
  resizePersist_ = persist;
  resizePersisting_ = false;
}

void QHeap::FailLock(uint32_t nth) { lockCountdown_ = nth; }

int32_t QHeap::BlockSize(uint16_t handle) const {
  const Block* block = Find(handle);
  return block == nullptr ? -1 : block->size;
}

int32_t QHeap::LockCount(uint16_t handle) const {
  const Block* block = Find(handle);
  return block == nullptr ? -1 : block->locks;
}

}  // namespace convert
