// Making the fast path's region and moving records through its rings.
#include "host/host_rings.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/qlink_wire.h"

namespace host {

namespace {

using namespace platform;

constexpr uint32_t kCapacity = kQLinkShmRingCapacity;
constexpr uint32_t kMask = kCapacity - 1;
// How many looks at a publishing program's ring find no record before one
// reads the head as well.
constexpr uint32_t kLooksPerHeadCheck = 64;
static_assert((kCapacity & kMask) == 0 && kCapacity >= kQLinkShmLargestRecord);

uint32_t* At(uint32_t* control, size_t offset) { return control + offset / sizeof(uint32_t); }

void Store(uint32_t* word, uint32_t value) {
  std::atomic_ref<uint32_t>(*word).store(value, std::memory_order_seq_cst);
}

// A record's sequence number, at a 4-byte boundary inside a ring (records
// start at 8-byte boundaries): published and read with release and acquire
// ordering, so the record's other bytes are seen once it is.
std::atomic_ref<uint32_t> SequenceWord(uint8_t* ring, uint32_t position) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(ring + ((position + sizeof(uint32_t)) & kMask)));
}

size_t Padded(size_t packetBytes) {
  return (kQLinkShmRecordHeader + packetBytes + kQLinkShmRecordAlign - 1) & ~(kQLinkShmRecordAlign - 1);
}

// Copies between a ring and flat memory, wrapping at the ring's end.
void FromRing(const uint8_t* ring, uint32_t position, uint8_t* to, size_t length) {
  if (length == 0) return;
  size_t at = position & kMask;
  size_t first = length < kCapacity - at ? length : kCapacity - at;
  std::memcpy(to, ring + at, first);
  std::memcpy(to + first, ring, length - first);
}
void IntoRing(uint8_t* ring, uint32_t position, const uint8_t* from, size_t length) {
  if (length == 0) return;
  size_t at = position & kMask;
  size_t first = length < kCapacity - at ? length : kCapacity - at;
  std::memcpy(ring + at, from, first);
  std::memcpy(ring, from + first, length - first);
}

void Wake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

}  // namespace

size_t HostRings::RegionBytes() { return size_t{kQLinkShmHeaderBytes} + 2 * size_t{kCapacity}; }

void HostRings::LayOut(uint8_t* base) {
  std::memset(base, 0, kQLinkShmHeaderBytes);
  const uint32_t header[] = {kQLinkShmMagic, kQLinkShmVersion, kQLinkShmHeaderBytes, kCapacity, 0,
                             kQLinkShmPublishesBySequence};
  static_assert(kQLinkShmMagicOffset == 0 && kQLinkShmVersionOffset == 4 && kQLinkShmHeaderBytesOffset == 8 &&
                kQLinkShmCapacityOffset == 12 && kQLinkShmTakenOffset == 16 && kQLinkShmHostPublishesOffset == 20);
  std::memcpy(base, header, sizeof header);
}

std::unique_ptr<HostRings> HostRings::Over(uint8_t* base) {
  std::unique_ptr<HostRings> rings(new HostRings());
  rings->base_ = base;
  rings->toProgram_ = base + kQLinkShmHeaderBytes;
  rings->toHost_ = rings->toProgram_ + kCapacity;
  rings->toProgramControl_ = reinterpret_cast<uint32_t*>(base + kQLinkShmToProgramControl);
  rings->toHostControl_ = reinterpret_cast<uint32_t*>(base + kQLinkShmToHostControl);
  return rings;
}

std::unique_ptr<HostRings> HostRings::Create(std::string* error) {
  int fd = memfd_create("qlink-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    *error = std::string("memfd_create: ") + std::strerror(errno);
    return nullptr;
  }
  const size_t size = RegionBytes();
  void* base = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0)
    base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Sealed against any change of size: a program that maps it can never be
  // cut short under its feet.
  if (base == MAP_FAILED || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    *error = std::string("shared memory region: ") + std::strerror(errno);
    if (base != MAP_FAILED) munmap(base, size);
    close(fd);
    return nullptr;
  }
  LayOut(static_cast<uint8_t*>(base));
  std::unique_ptr<HostRings> rings = Over(static_cast<uint8_t*>(base));
  rings->mapped_ = true;
  rings->fd_ = fd;
  return rings;
}

HostRings::~HostRings() {
  CloseDescriptor();
  if (mapped_) munmap(base_, RegionBytes());
}

void HostRings::CloseDescriptor() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

uint32_t HostRings::Read(const uint32_t* word) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word)).load(std::memory_order_seq_cst);
}

bool HostRings::Taken() const {
  return Read(reinterpret_cast<const uint32_t*>(base_ + kQLinkShmTakenOffset)) == kQLinkShmTaken;
}

HostRings::Received HostRings::TryReceive(uint16_t* code, std::vector<uint8_t>* data) {
  if (broken_) return Received::Broken;
  // Read once, after the program took the region (it writes the word
  // before it does).
  if (programPublishes_ < 0)
    programPublishes_ =
        Read(reinterpret_cast<const uint32_t*>(base_ + kQLinkShmProgramPublishesOffset)) == kQLinkShmPublishesBySequence;
  size_t packetBytes = 0;
  if (programPublishes_ == 1 && PublishedAtTail()) {
    // Published whole: only its length is checked, against the ring (the
    // head, which may not have moved yet, is not read).
    uint32_t length = 0;
    FromRing(toHost_, receiveTail_, reinterpret_cast<uint8_t*>(&length), sizeof length);
    packetBytes = length;
    if (packetBytes > kQLinkCodeBytes + kQLinkMaxData || Padded(packetBytes) + kQLinkShmRecordHeader > kCapacity) {
      broken_ = true;
      return Received::Broken;
    }
  } else {
    // A reader that waits for a publishing program looks at the head only
    // now and then (to find a torn ring): a head it keeps reading is a cache
    // line the writer must take back from it on every message.
    if (programPublishes_ == 1 && (++misses_ % kLooksPerHeadCheck) != 0) return Received::Nothing;
    // The record at the tail is fetched while the head is: a waiting reader
    // then takes both cache lines from the writer's CPU in one trip, not two.
    __builtin_prefetch(toHost_ + (receiveTail_ & kMask));
    const uint32_t head = Read(At(toHostControl_, kQLinkShmHeadOffset));
    const uint32_t waiting = head - receiveTail_;
    if (waiting == 0) return Received::Nothing;
    // A head that publishes after the sequence number may still lag behind
    // the records taken by it.
    if (programPublishes_ == 1 && static_cast<int32_t>(waiting) < 0) return Received::Nothing;
    uint32_t record[2] = {0, 0};
    if (waiting <= kCapacity && waiting % kQLinkShmRecordAlign == 0)
      FromRing(toHost_, receiveTail_, reinterpret_cast<uint8_t*>(record), sizeof record);
    packetBytes = record[0];
    if (waiting > kCapacity || waiting % kQLinkShmRecordAlign != 0 || record[1] != receiveSequence_ ||
        packetBytes > kQLinkCodeBytes + kQLinkMaxData || Padded(packetBytes) > waiting) {
      broken_ = true;
      return Received::Broken;
    }
  }
  Received result = Received::Short;
  if (packetBytes >= kQLinkCodeBytes) {
    uint8_t codeBytes[kQLinkCodeBytes];
    FromRing(toHost_, receiveTail_ + static_cast<uint32_t>(kQLinkShmRecordHeader), codeBytes, sizeof codeBytes);
    *code = static_cast<uint16_t>(codeBytes[0] | (codeBytes[1] << 8));
    data->resize(packetBytes - kQLinkCodeBytes);
    FromRing(toHost_, receiveTail_ + static_cast<uint32_t>(kQLinkShmRecordHeader + kQLinkCodeBytes), data->data(),
             data->size());
    result = Received::Message;
  }
  receiveTail_ += static_cast<uint32_t>(Padded(packetBytes));
  ++receiveSequence_;
  Store(At(toHostControl_, kQLinkShmTailOffset), receiveTail_);
  if (Read(At(toHostControl_, kQLinkShmProducerWaitsOffset)) == kQLinkShmFutexSleep)
    Wake(At(toHostControl_, kQLinkShmTailOffset));
  return result;
}

bool HostRings::PublishedAtTail() const {
  return SequenceWord(toHost_, receiveTail_).load(std::memory_order_acquire) == receiveSequence_;
}

HostRings::Sent HostRings::Put(const uint8_t* parts[2], const size_t lengths[2], size_t packetBytes) {
  if (broken_) return Sent::Broken;
  // The program's tail is read again only when the one seen last leaves too
  // little room.
  const size_t record = Padded(packetBytes);
  // Room for the record and the next one's header, whose sequence number is
  // cleared below.
  const size_t room = record + kQLinkShmRecordHeader;
  if (kCapacity - (sendHead_ - sendTailSeen_) < room) {
    const uint32_t tail = Read(At(toProgramControl_, kQLinkShmTailOffset));
    const uint32_t used = sendHead_ - tail;
    if (used > kCapacity || used % kQLinkShmRecordAlign != 0) {
      broken_ = true;
      return Sent::Broken;
    }
    sendTailSeen_ = tail;
    if (kCapacity - used < room) return Sent::Full;
  }
  // Published by sequence number: the length and the packet, the next
  // record's sequence number cleared, this one's sequence number last.
  const uint32_t length = static_cast<uint32_t>(packetBytes);
  IntoRing(toProgram_, sendHead_, reinterpret_cast<const uint8_t*>(&length), sizeof length);
  uint32_t at = sendHead_ + static_cast<uint32_t>(kQLinkShmRecordHeader);
  for (int i = 0; i < 2; ++i) {
    if (lengths[i] == 0) continue;
    IntoRing(toProgram_, at, parts[i], lengths[i]);
    at += static_cast<uint32_t>(lengths[i]);
  }
  SequenceWord(toProgram_, sendHead_ + static_cast<uint32_t>(record)).store(~(sendSequence_ + 1), std::memory_order_relaxed);
  SequenceWord(toProgram_, sendHead_).store(sendSequence_, std::memory_order_release);
  sendHead_ += static_cast<uint32_t>(record);
  ++sendSequence_;
  // Sequentially consistent store, then load: either the program sees the
  // new head before it sleeps, or this end sees it asleep and wakes it.
  Store(At(toProgramControl_, kQLinkShmHeadOffset), sendHead_);
  const uint32_t waits = Read(At(toProgramControl_, kQLinkShmConsumerWaitsOffset));
  if (waits == kQLinkShmFutexSleep) Wake(At(toProgramControl_, kQLinkShmHeadOffset));
  return waits == kQLinkShmSocketSleep ? Sent::Doorbell : Sent::Sent;
}

HostRings::Sent HostRings::TrySend(uint16_t code, const void* data, size_t length) {
  if (length > kQLinkMaxData) return Sent::Broken;
  const uint8_t codeBytes[kQLinkCodeBytes] = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)};
  const uint8_t* parts[2] = {codeBytes, static_cast<const uint8_t*>(data)};
  const size_t lengths[2] = {kQLinkCodeBytes, length};
  return Put(parts, lengths, kQLinkCodeBytes + length);
}

HostRings::Sent HostRings::TrySendPacket(const void* bytes, size_t length) {
  if (length > kQLinkCodeBytes + kQLinkMaxData) return Sent::Broken;
  const uint8_t* parts[2] = {static_cast<const uint8_t*>(bytes), nullptr};
  const size_t lengths[2] = {length, 0};
  return Put(parts, lengths, length);
}

void HostRings::SetReceiverWaits(uint32_t how) { Store(At(toHostControl_, kQLinkShmConsumerWaitsOffset), how); }

void HostRings::SetSenderWaits(uint32_t how) { Store(At(toProgramControl_, kQLinkShmProducerWaitsOffset), how); }

uint32_t* HostRings::ReceiveWord() const { return At(toHostControl_, kQLinkShmHeadOffset); }

uint32_t* HostRings::SendWord() const { return At(toProgramControl_, kQLinkShmTailOffset); }

}  // namespace host
