// QHEAP: movable memory blocks by handle, with fault hooks for tests.
#include "convert/qheap.h"

#include <cstring>
#include <new>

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

uint16_t QHeap::NewHandle() {
  // Handles count up from 1, skip 0 and any still in use; 65535 live blocks
  // is beyond anything the programs hold, so the search ends.
  for (;;) {
    ++lastHandle_;
    if (lastHandle_ != 0 && blocks_.find(lastHandle_) == blocks_.end()) return lastHandle_;
  }
}

uint16_t QHeap::QHeapAlloc(uint16_t tag, uint16_t flags, uint16_t size) {
  Record(Call::ALLOC, tag, size);
  if (ResizeFaultFires() || blocks_.size() >= 0xFFFE) return 0;
  Block block;
  block.bytes.reset(new (std::nothrow) uint8_t[size]);
  if (!block.bytes) return 0;
  block.size = size;
  const uint16_t handle = NewHandle();
  blocks_.emplace(handle, std::move(block));
  return handle;
}

void* QHeap::QHeapLock(uint16_t tag, uint16_t handle) {
  Record(Call::LOCK, tag, 0);
  auto found = blocks_.find(handle);
  if (found == blocks_.end()) return nullptr;
  if (lockCountdown_ != 0 && --lockCountdown_ == 0) {
    ++faultsFired_;
    return nullptr;
  }
  ++found->second.locks;
  return found->second.bytes.get();
}

void QHeap::QHeapUnlock(uint16_t tag, uint16_t handle) {
  Record(Call::UNLOCK, tag, 0);
  auto found = blocks_.find(handle);
  if (found != blocks_.end() && found->second.locks > 0) --found->second.locks;
}

uint16_t QHeap::QHeapRealloc(uint16_t tag, uint16_t handle, uint16_t flags, uint16_t size) {
  Record(Call::REALLOC, tag, size);
  auto found = blocks_.find(handle);
  if (found == blocks_.end() || found->second.locks != 0) return 0;
  if (ResizeFaultFires()) return 0;
  Block block;
  block.bytes.reset(new (std::nothrow) uint8_t[size]);
  if (!block.bytes) return 0;
  block.size = size;
  const uint16_t kept = size < found->second.size ? size : found->second.size;
  std::memcpy(block.bytes.get(), found->second.bytes.get(), kept);
  // A new handle every time, so that a caller which keeps the old one is
  // caught at once.
  const uint16_t newHandle = NewHandle();
  blocks_.erase(found);
  blocks_.emplace(newHandle, std::move(block));
  return newHandle;
}

void QHeap::QHeapFree(uint16_t tag, uint16_t handle) {
  Record(Call::FREE, tag, 0);
  blocks_.erase(handle);
}

void QHeap::QHeapFailed() { ++failedCalls_; }

void QHeap::FailResize(uint32_t nth, bool persist) {
  resizeCountdown_ = nth;
  resizePersist_ = persist;
  resizePersisting_ = false;
}

void QHeap::FailLock(uint32_t nth) { lockCountdown_ = nth; }

int32_t QHeap::BlockSize(uint16_t handle) const {
  auto found = blocks_.find(handle);
  return found == blocks_.end() ? -1 : found->second.size;
}

int32_t QHeap::LockCount(uint16_t handle) const {
  auto found = blocks_.find(handle);
  return found == blocks_.end() ? -1 : found->second.locks;
}
