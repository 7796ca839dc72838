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

void QHeap::KeepSpare(BlockMap::node_type node) {
  if (!kReuseBlocks || spares_.size() >= kMaxSpares) return;
  Block& block = node.mapped();
  if (block.capacity > kMaxSpareCapacity) block.bytes.reset();
  block.locks = 0;
  spares_.push_back(std::move(node));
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
  // A spare entry whose bytes are big enough, else any spare entry, else a
  // new one.
  size_t chosen = spares_.size();
  for (size_t i = 0; i < spares_.size(); ++i) {
    const Block& kept = spares_[i].mapped();
    if (kept.bytes && kept.capacity >= size) {
      chosen = i;
      break;
    }
  }
  if (chosen == spares_.size() && !spares_.empty()) chosen = spares_.size() - 1;
  BlockMap::node_type node;
  if (chosen < spares_.size()) {
    node = std::move(spares_[chosen]);
    if (chosen + 1 != spares_.size()) spares_[chosen] = std::move(spares_.back());
    spares_.pop_back();
  }
  Block fresh;
  Block& block = node ? node.mapped() : fresh;
  if (!block.bytes || block.capacity < size) {
    block.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!block.bytes) {
      block.capacity = 0;
      if (node) KeepSpare(std::move(node));
      return 0;
    }
    block.capacity = size;
  }
  block.size = size;
  block.locks = 0;
  const uint16_t handle = NewHandle();
  if (node) {
    node.key() = handle;
    blocks_.insert(std::move(node));
  } else {
    blocks_.emplace(handle, std::move(fresh));
  }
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
  Block& old = found->second;
  if (!kReuseBlocks || size > old.capacity) {
    Block block;
    block.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!block.bytes) return 0;
    block.size = block.capacity = size;
    const uint16_t kept = size < old.size ? size : old.size;
    std::memcpy(block.bytes.get(), old.bytes.get(), kept);
    old = std::move(block);
  } else {
    old.size = size;  // the bytes already hold it, content and all
  }
  // A new handle every time, so that a caller which keeps the old one is
  // caught at once.
  const uint16_t newHandle = NewHandle();
  BlockMap::node_type node = blocks_.extract(found);
  node.key() = newHandle;
  blocks_.insert(std::move(node));
  return newHandle;
}

void QHeap::QHeapFree(uint16_t tag, uint16_t handle) {
  Record(Call::FREE, tag, 0);
  auto found = blocks_.find(handle);
  if (found != blocks_.end()) KeepSpare(blocks_.extract(found));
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
