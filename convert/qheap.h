// QHEAP: movable memory blocks known by a 16-bit handle (our own
// implementation). One QHeap object is the heap of one program; tests make
// their own and use its fault hooks.
//
// Every call takes a caller tag first (901 for the date formatter, 11111
// for the field writer). A block is not bound to the tag it was allocated
// under; with RecordCalls on, every call's tag is kept for inspection.
//
// Use:
//   uint16_t block = heap.QHeapAlloc(901, 0, 512);       // 0 on failure
//   char* text = static_cast<char*>(heap.QHeapLock(901, block));
//   ... write ...
//   heap.QHeapUnlock(901, block);
//   block = heap.QHeapRealloc(901, block, 0, 1024);      // unlocked blocks only
//   heap.QHeapFree(901, block);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace convert {

constexpr uint16_t QHEAP_TAG_DATE_FORMATTER = 901;
constexpr uint16_t QHEAP_TAG_FIELD_WRITER = 11111;

class QHeap {
 public:
  QHeap() = default;
  QHeap(const QHeap&) = delete;
  QHeap& operator=(const QHeap&) = delete;

  // A new block of `size` bytes (content undefined); 0 when it cannot be had
  // (or the fault hook says so). `flags` is the word 0.
  uint16_t QHeapAlloc(uint16_t tag, uint16_t flags, uint16_t size);

  // The address of the block's first byte, valid until it is unlocked; null
  // for an unknown handle (or when the lock fault hook fires). Locks nest.
  void* QHeapLock(uint16_t tag, uint16_t handle) {
    Record(Call::LOCK, tag, 0);
    Block* block = Find(handle);
    if (block == nullptr) return nullptr;
    if (lockCountdown_ != 0 && --lockCountdown_ == 0) {
      ++faultsFired_;
      return nullptr;
    }
    ++block->locks;
    return block->bytes.get();
  }

  // Ends one lock of the block. Unknown or unlocked handles are ignored.
  void QHeapUnlock(uint16_t tag, uint16_t handle) {
    Record(Call::UNLOCK, tag, 0);
    Block* block = Find(handle);
    if (block != nullptr && block->locks > 0) --block->locks;
  }

  // Resizes an unlocked block, keeping the content up to the smaller size.
  // The result is a new handle (never the old one); the old handle is then
  // gone. 0 on failure (unknown or locked handle, no memory, fault hook), in
  // which case the old block is untouched and still valid.
  uint16_t QHeapRealloc(uint16_t tag, uint16_t handle, uint16_t flags, uint16_t size);

  // Releases the block. Unknown handles are ignored.
  void QHeapFree(uint16_t tag, uint16_t handle);

  // A caller reports that an allocation or a growth failed. It only counts
  // the call (failedCalls()); the caller abandons its own work.
  void QHeapFailed();

  // --- inspection and fault injection (tests) ---

  // The n-th QHeapAlloc or QHeapRealloc from now fails (1 = the next one);
  // with `persist`, every later one fails too. 0 turns the hook off.
  void FailResize(uint32_t nth, bool persist = false);
  // The n-th QHeapLock from now fails; 0 turns the hook off.
  void FailLock(uint32_t nth);

  uint32_t failedCalls() const { return failedCalls_; }
  uint32_t faultsFired() const { return faultsFired_; }
  size_t liveBlocks() const { return liveBlocks_; }
  // The block's size in bytes, or -1 for an unknown handle.
  int32_t BlockSize(uint16_t handle) const;
  // How many locks the block holds, or -1 for an unknown handle.
  int32_t LockCount(uint16_t handle) const;

  struct Call {
    enum Kind { ALLOC, LOCK, UNLOCK, REALLOC, FREE } kind;
    uint16_t tag;
    uint16_t size;   // the size asked for (ALLOC, REALLOC), else 0
  };
  // Recording is off by default (a server would otherwise grow the log
  // forever); turning it on clears the log.
  void RecordCalls(bool on) {
    recording_ = on;
    calls_.clear();
  }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;  // null: no block has this handle
    uint16_t size = 0;      // what the owner asked for
    uint16_t capacity = 0;  // what `bytes` holds
    int32_t locks = 0;
  };
  bool ResizeFaultFires();
  uint16_t NewHandle();
  // The live block of `handle`, or null.
  Block* Find(uint16_t handle) {
    return handle < blocks_.size() && blocks_[handle].bytes ? &blocks_[handle] : nullptr;
  }
  const Block* Find(uint16_t handle) const {
    return handle < blocks_.size() && blocks_[handle].bytes ? &blocks_[handle] : nullptr;
  }
  // Bytes for `size`, from the spares when one is big enough.
  std::unique_ptr<uint8_t[]> TakeBytes(uint16_t size, uint16_t* capacity);
  // Keeps released bytes for a later block.
  void KeepSpare(std::unique_ptr<uint8_t[]> bytes, uint16_t capacity);

  // Indexed by handle (grown as handles are first used); handle 0 is never
  // used. A table rather than a search tree: every call is one index.
  std::vector<Block> blocks_;
  size_t liveBlocks_ = 0;
  // Released bytes, reused so that the usual life of a block (allocate,
  // resize, free) costs no allocation after the first.
  struct Spare {
    std::unique_ptr<uint8_t[]> bytes;
    uint16_t capacity = 0;
  };
  std::vector<Spare> spares_;
  uint16_t lastHandle_ = 0;
  uint32_t resizeCountdown_ = 0;
  bool resizePersist_ = false;
  bool resizePersisting_ = false;
  uint32_t lockCountdown_ = 0;
  uint32_t failedCalls_ = 0;
  uint32_t faultsFired_ = 0;
  void Record(Call::Kind kind, uint16_t tag, uint16_t size) {
    if (recording_) calls_.push_back({kind, tag, size});
  }
  bool recording_ = false;
  std::vector<Call> calls_;
};

}  // namespace convert
