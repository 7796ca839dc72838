// Reading and writing the fast path's rings, with every word from the region
// checked before it is used.
#include "extlink/qlink_rings.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/qlink_wire.h"

namespace extlink {

namespace {

using namespace platform;

// The largest ring a program maps: a host cannot make it map more.
constexpr uint32_t kLargestCapacity = 16u << 20;

// How many looks at a publishing host's ring find no record before one
// reads the head as well.
constexpr uint32_t kLooksPerHeadCheck = 64;

// Sequentially consistent, as the stores: a wait word's store followed by a
// position's load (or the other way round) must not pass each other.
uint32_t Load(const uint32_t* word) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word)).load(std::memory_order_seq_cst);
}

void Store(uint32_t* word, uint32_t value) {
  std::atomic_ref<uint32_t>(*word).store(value, std::memory_order_seq_cst);
}

// A record's sequence number, at a 4-byte boundary inside a ring (records
// start at 8-byte boundaries): published and read with release and acquire
// ordering, so the record's other bytes are seen once it is.
uint32_t* SequenceWord(uint8_t* ring, uint32_t capacity, uint32_t position) {
  return reinterpret_cast<uint32_t*>(ring + ((position + sizeof(uint32_t)) & (capacity - 1)));
}

uint32_t Word(const uint8_t* base, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}

size_t RecordBytes(size_t packetBytes) {
  return (kQLinkShmRecordHeader + packetBytes + kQLinkShmRecordAlign - 1) & ~(kQLinkShmRecordAlign - 1);
}

uint32_t* ControlWord(uint32_t* control, size_t offset) { return control + offset / sizeof(uint32_t); }

void WakeFutex(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

}  // namespace

bool ProgramRings::Open(uint8_t* base, size_t size, std::string* reason) {
  if (size < kQLinkShmHeaderBytes) {
    *reason = "the region holds " + std::to_string(size) + " bytes, less than its " +
              std::to_string(kQLinkShmHeaderBytes) + "-byte header";
    return false;
  }
  if (Word(base, kQLinkShmMagicOffset) != kQLinkShmMagic || Word(base, kQLinkShmVersionOffset) != kQLinkShmVersion) {
    *reason = "the region is not a version 1 channel region";
    return false;
  }
  uint32_t header = Word(base, kQLinkShmHeaderBytesOffset);
  uint32_t capacity = Word(base, kQLinkShmCapacityOffset);
  if (header != kQLinkShmHeaderBytes || capacity < kQLinkShmLargestRecord || capacity > kLargestCapacity ||
      (capacity & (capacity - 1)) != 0) {
    *reason = "the region's header or ring size is not one this program can use";
    return false;
  }
  if (size < size_t{header} + 2 * size_t{capacity}) {
    *reason = "the region holds " + std::to_string(size) + " bytes, less than its two rings need";
    return false;
  }
  auto* inControl = reinterpret_cast<uint32_t*>(base + kQLinkShmToProgramControl);
  auto* outControl = reinterpret_cast<uint32_t*>(base + kQLinkShmToHostControl);
  if (Word(base, kQLinkShmTakenOffset) != 0 || Load(ControlWord(inControl, kQLinkShmHeadOffset)) != 0 ||
      Load(ControlWord(outControl, kQLinkShmTailOffset)) != 0) {
    *reason = "the region is in use already";
    return false;
  }
  base_ = base;
  capacity_ = capacity;
  hostPublishes_ = Word(base, kQLinkShmHostPublishesOffset) == kQLinkShmPublishesBySequence;
  inData_ = base + header;
  outData_ = inData_ + capacity;
  inControl_ = inControl;
  outControl_ = outControl;
  return true;
}

void ProgramRings::MarkTaken() {
  Store(reinterpret_cast<uint32_t*>(base_ + kQLinkShmProgramPublishesOffset), kQLinkShmPublishesBySequence);
  Store(reinterpret_cast<uint32_t*>(base_ + kQLinkShmTakenOffset), kQLinkShmTaken);
}

void ProgramRings::CopyOut(const uint8_t* ring, uint32_t position, void* to, size_t length) const {
  if (length == 0) return;
  size_t at = position & (capacity_ - 1);
  size_t first = std::min(length, capacity_ - at);
  std::memcpy(to, ring + at, first);
  std::memcpy(static_cast<uint8_t*>(to) + first, ring, length - first);
}

void ProgramRings::CopyIn(uint8_t* ring, uint32_t position, const void* from, size_t length) const {
  if (length == 0) return;
  size_t at = position & (capacity_ - 1);
  size_t first = std::min(length, capacity_ - at);
  std::memcpy(ring + at, from, first);
  std::memcpy(ring, static_cast<const uint8_t*>(from) + first, length - first);
}

ProgramRings::Received ProgramRings::TryReceive(uint16_t* code, void* buffer, size_t capacity, size_t* delivered) {
  if (broken_) return Received::Broken;
  uint32_t length = 0;
  if (hostPublishes_ && PublishedAtTail()) {
    // Published whole: only its length is checked, against the ring (the
    // head, which may not have moved yet, is not read).
    CopyOut(inData_, inTail_, &length, sizeof length);
    if (length > kQLinkCodeBytes + kQLinkMaxData || RecordBytes(length) + kQLinkShmRecordHeader > capacity_) {
      broken_ = true;
      return Received::Broken;
    }
  } else {
    // A reader that waits for a publishing host looks at the head only now
    // and then (to find a torn ring): a head it keeps reading is a cache
    // line the writer must take back from it on every message.
    if (hostPublishes_ && (++misses_ % kLooksPerHeadCheck) != 0) return Received::Nothing;
    // The record at the tail is fetched while the head is: a waiting reader
    // then takes both cache lines from the writer's CPU in one trip, not two.
    __builtin_prefetch(inData_ + (inTail_ & (capacity_ - 1)));
    uint32_t available = Load(ControlWord(inControl_, kQLinkShmHeadOffset)) - inTail_;
    if (available == 0) return Received::Nothing;
    // A head that publishes after the sequence number may still lag behind
    // the records taken by it.
    if (hostPublishes_ && static_cast<int32_t>(available) < 0) return Received::Nothing;
    if (available > capacity_ || available % kQLinkShmRecordAlign != 0) {
      broken_ = true;
      return Received::Broken;
    }
    uint32_t header[2];
    CopyOut(inData_, inTail_, header, sizeof header);
    length = header[0];
    if (header[1] != inSequence_ || length > kQLinkCodeBytes + kQLinkMaxData || RecordBytes(length) > available) {
      broken_ = true;
      return Received::Broken;
    }
  }
  Received result = Received::Short;
  if (length >= kQLinkCodeBytes) {
    uint8_t codeBytes[kQLinkCodeBytes];
    CopyOut(inData_, inTail_ + kQLinkShmRecordHeader, codeBytes, sizeof codeBytes);
    *code = static_cast<uint16_t>(codeBytes[0] | (codeBytes[1] << 8));
    *delivered = std::min<size_t>(length - kQLinkCodeBytes, capacity);
    CopyOut(inData_, static_cast<uint32_t>(inTail_ + kQLinkShmRecordHeader + kQLinkCodeBytes), buffer, *delivered);
    result = Received::Message;
  }
  inTail_ += static_cast<uint32_t>(RecordBytes(length));
  ++inSequence_;
  Store(ControlWord(inControl_, kQLinkShmTailOffset), inTail_);
  if (Load(ControlWord(inControl_, kQLinkShmProducerWaitsOffset)) == kQLinkShmFutexSleep)
    WakeFutex(ControlWord(inControl_, kQLinkShmTailOffset));
  return result;
}

bool ProgramRings::PublishedAtTail() const {
  return std::atomic_ref<uint32_t>(*SequenceWord(inData_, capacity_, inTail_)).load(std::memory_order_acquire) ==
         inSequence_;
}

bool ProgramRings::HasMessage() const {
  if (broken_) return true;
  if (hostPublishes_ && PublishedAtTail()) return true;
  const uint32_t ahead = Load(ControlWord(inControl_, kQLinkShmHeadOffset)) - inTail_;
  return hostPublishes_ ? static_cast<int32_t>(ahead) > 0 : ahead != 0;
}

ProgramRings::Sent ProgramRings::TrySend(uint16_t code, const void* data, size_t length) {
  if (broken_) return Sent::Broken;
  // The host's tail is read again only when the one seen last leaves too
  // little room: one cache line fewer to fetch per message.
  size_t record = RecordBytes(kQLinkCodeBytes + length);
  // Room for the record and the next one's header, whose sequence number is
  // cleared below.
  const size_t room = record + kQLinkShmRecordHeader;
  if (capacity_ - (outHead_ - outTailSeen_) < room) {
    uint32_t tail = Load(ControlWord(outControl_, kQLinkShmTailOffset));
    uint32_t used = outHead_ - tail;
    if (used > capacity_ || used % kQLinkShmRecordAlign != 0) {
      broken_ = true;
      return Sent::Broken;
    }
    outTailSeen_ = tail;
    if (capacity_ - used < room) return Sent::Full;
  }
  // Published by sequence number: the length and the packet, the next
  // record's sequence number cleared, this one's sequence number last.
  const uint32_t packetBytes = static_cast<uint32_t>(kQLinkCodeBytes + length);
  uint8_t codeBytes[kQLinkCodeBytes] = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)};
  CopyIn(outData_, outHead_, &packetBytes, sizeof packetBytes);
  CopyIn(outData_, outHead_ + kQLinkShmRecordHeader, codeBytes, sizeof codeBytes);
  if (length > 0) CopyIn(outData_, static_cast<uint32_t>(outHead_ + kQLinkShmRecordHeader + kQLinkCodeBytes), data, length);
  std::atomic_ref<uint32_t>(*SequenceWord(outData_, capacity_, static_cast<uint32_t>(outHead_ + record)))
      .store(~(outSequence_ + 1), std::memory_order_relaxed);
  std::atomic_ref<uint32_t>(*SequenceWord(outData_, capacity_, outHead_)).store(outSequence_, std::memory_order_release);
  outHead_ += static_cast<uint32_t>(record);
  ++outSequence_;
  // The head's store and the load of the consumer's wait word are both
  // sequentially consistent: either the consumer sees the new head before
  // it sleeps, or this end sees that it sleeps and wakes it.
  Store(ControlWord(outControl_, kQLinkShmHeadOffset), outHead_);
  uint32_t waits = Load(ControlWord(outControl_, kQLinkShmConsumerWaitsOffset));
  if (waits == kQLinkShmFutexSleep) WakeFutex(ControlWord(outControl_, kQLinkShmHeadOffset));
  return waits == kQLinkShmSocketSleep ? Sent::Doorbell : Sent::Sent;
}

void ProgramRings::SetReceiverWaits(uint32_t how) {
  Store(ControlWord(inControl_, kQLinkShmConsumerWaitsOffset), how);
}

void ProgramRings::SetSenderWaits(uint32_t how) {
  Store(ControlWord(outControl_, kQLinkShmProducerWaitsOffset), how);
}

uint32_t* ProgramRings::ReceiveFutex() const { return ControlWord(inControl_, kQLinkShmHeadOffset); }

uint32_t* ProgramRings::SendFutex() const { return ControlWord(outControl_, kQLinkShmTailOffset); }

uint32_t ProgramRings::LoadWord(uint32_t* word) const { return Load(word); }

}  // namespace extlink
