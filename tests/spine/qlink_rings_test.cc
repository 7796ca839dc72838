// The fast path's rings, with the program end's reader and writer facing the
// host end's over one region in memory: each implementation checks the
// other, and a region changed behind their backs is a broken ring, never a
// read or write outside it.
#include "extlink/qlink_rings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/host_rings.h"
#include "platform/qlink_wire.h"

namespace {

using extlink::ProgramRings;
using host::HostRings;
using namespace platform;

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

class Rings : public ::testing::Test {
 protected:
  void SetUp() override {
    size_ = HostRings::RegionBytes();
    region_.reset(static_cast<uint8_t*>(std::aligned_alloc(64, size_)));
    std::memset(region_.get(), 0, size_);
    HostRings::LayOut(region_.get());
    hostEnd_ = HostRings::Over(region_.get());
  }

  void OpenProgramEnd() {
    std::string reason;
    ASSERT_TRUE(program_.Open(region_.get(), size_, &reason)) << reason;
    program_.MarkTaken();
  }

  uint32_t* Word(size_t offset) { return reinterpret_cast<uint32_t*>(region_.get() + offset); }

  // Looks at a ring as a waiting reader does, until a look finds something
  // (a reader of a publishing peer reads the head only every so many looks).
  ProgramRings::Received ProgramLooks(uint16_t* code, void* buffer, size_t capacity, size_t* delivered) {
    ProgramRings::Received found = ProgramRings::Received::Nothing;
    for (int look = 0; look < kLooks && found == ProgramRings::Received::Nothing; ++look)
      found = program_.TryReceive(code, buffer, capacity, delivered);
    return found;
  }
  HostRings::Received HostLooks(uint16_t* code, std::vector<uint8_t>* data) {
    HostRings::Received found = HostRings::Received::Nothing;
    for (int look = 0; look < kLooks && found == HostRings::Received::Nothing; ++look)
      found = hostEnd_->TryReceive(code, data);
    return found;
  }
  static constexpr int kLooks = 1000;

  // A fresh region whose host-to-program ring carried one 4-byte message,
  // which the program took; then the next record's length and sequence
  // number and the head written as given (the head counted from the ring's
  // start; the taken record ends at kFirstEnd).
  void TamperAfterOneMessage(bool hostPublishes, uint32_t length, uint32_t sequence, uint32_t head) {
    SetUp();
    if (!hostPublishes) *Word(kQLinkShmHostPublishesOffset) = 0;
    program_ = ProgramRings();
    OpenProgramEnd();
    ASSERT_EQ(hostEnd_->TrySend(7, kFour, sizeof kFour), HostRings::Sent::Sent);
    std::vector<uint8_t> buffer(kQLinkMaxData);
    uint16_t code = 0;
    size_t delivered = 0;
    ASSERT_EQ(program_.TryReceive(&code, buffer.data(), buffer.size(), &delivered), ProgramRings::Received::Message);
    uint8_t* data = region_.get() + kQLinkShmHeaderBytes;
    if (hostPublishes) {
      // What the send left where the next sequence number will stand.
      uint32_t seen = 0;
      std::memcpy(&seen, data + kFirstEnd + 4, sizeof seen);
      ASSERT_EQ(seen, kUnpublished);
    }
    const uint32_t record[2] = {length, sequence};
    std::memcpy(data + kFirstEnd, record, sizeof record);
    *Word(kQLinkShmToProgramControl + kQLinkShmHeadOffset) = head;
  }
  static constexpr uint8_t kFour[4] = {1, 2, 3, 4};
  static constexpr uint32_t kFirstEnd = 16;        // the message's record: 8 + 2 + 4, padded
  static constexpr uint32_t kUnpublished = ~2u;   // the second record's sequence number, cleared

  std::unique_ptr<uint8_t, AlignedFree> region_;
  size_t size_ = 0;
  std::unique_ptr<HostRings> hostEnd_;
  ProgramRings program_;
};

std::vector<uint8_t> Counting(size_t size, int seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed));
  return bytes;
}

TEST_F(Rings, TheHostSeesTheRegionTakenOnlyOnceTheProgramMarksIt) {
  EXPECT_FALSE(hostEnd_->Taken());
  OpenProgramEnd();
  EXPECT_TRUE(hostEnd_->Taken());
}

TEST_F(Rings, MessagesOfEverySizeCrossBothWaysInOrderAndWrapAroundTheRings) {
  OpenProgramEnd();
  // Sizes that make records wrap at every offset mod 8 over many laps.
  const size_t sizes[] = {0, 1, 5, 6, 7, 100, 4096, 65535, 3, 30000};
  std::vector<uint8_t> buffer(kQLinkMaxData);
  for (int round = 0; round < 40; ++round) {
    for (size_t size : sizes) {
      SCOPED_TRACE(size);
      std::vector<uint8_t> sent = Counting(size, round);
      uint16_t code = static_cast<uint16_t>(0xF000 + size % 97);
      ASSERT_EQ(hostEnd_->TrySend(code, sent.data(), sent.size()), HostRings::Sent::Sent);
      uint16_t got = 0;
      size_t delivered = 0;
      ASSERT_EQ(program_.TryReceive(&got, buffer.data(), buffer.size(), &delivered), ProgramRings::Received::Message);
      EXPECT_EQ(got, code);
      ASSERT_EQ(delivered, size);
      EXPECT_TRUE(size == 0 || std::memcmp(buffer.data(), sent.data(), size) == 0);

      ASSERT_EQ(program_.TrySend(code, sent.data(), sent.size()), ProgramRings::Sent::Sent);
      std::vector<uint8_t> back;
      ASSERT_EQ(hostEnd_->TryReceive(&got, &back), HostRings::Received::Message);
      EXPECT_EQ(got, code);
      EXPECT_EQ(back, sent);
    }
  }
  uint16_t code = 0;
  size_t delivered = 0;
  EXPECT_EQ(program_.TryReceive(&code, buffer.data(), buffer.size(), &delivered), ProgramRings::Received::Nothing);
}

TEST_F(Rings, AMessageLongerThanTheCapacityDeliversItsFirstBytesAndDropsTheRest) {
  OpenProgramEnd();
  std::vector<uint8_t> sent = Counting(100, 3);
  ASSERT_EQ(hostEnd_->TrySend(0x0102, sent.data(), sent.size()), HostRings::Sent::Sent);
  ASSERT_EQ(hostEnd_->TrySend(0x0103, sent.data(), 2), HostRings::Sent::Sent);
  std::vector<uint8_t> buffer(41, 0xAA);
  uint16_t code = 0;
  size_t delivered = 0;
  ASSERT_EQ(program_.TryReceive(&code, buffer.data(), 40, &delivered), ProgramRings::Received::Message);
  EXPECT_EQ(delivered, 40u);
  EXPECT_EQ(std::memcmp(buffer.data(), sent.data(), 40), 0);
  EXPECT_EQ(buffer[40], 0xAA);
  // The rest was dropped: the next message is the next one sent.
  ASSERT_EQ(program_.TryReceive(&code, buffer.data(), 40, &delivered), ProgramRings::Received::Message);
  EXPECT_EQ(code, 0x0103);
  EXPECT_EQ(delivered, 2u);
}

TEST_F(Rings, APacketTooShortToHoldACodeIsTakenAsShort) {
  OpenProgramEnd();
  const uint8_t one = 0x2B;
  ASSERT_EQ(hostEnd_->TrySendPacket(&one, 1), HostRings::Sent::Sent);
  uint8_t buffer[8];
  uint16_t code = 0;
  size_t delivered = 0;
  EXPECT_EQ(program_.TryReceive(&code, buffer, sizeof buffer, &delivered), ProgramRings::Received::Short);
  EXPECT_EQ(program_.TryReceive(&code, buffer, sizeof buffer, &delivered), ProgramRings::Received::Nothing);
}

TEST_F(Rings, AFullRingRefusesTheSendUntilTheOtherEndTakesSome) {
  OpenProgramEnd();
  std::vector<uint8_t> big(kQLinkMaxData, 1);
  int sent = 0;
  while (hostEnd_->TrySend(1, big.data(), big.size()) == HostRings::Sent::Sent) ++sent;
  EXPECT_EQ(sent, static_cast<int>(kQLinkShmRingCapacity / kQLinkShmLargestRecord));
  EXPECT_EQ(hostEnd_->TrySend(1, big.data(), big.size()), HostRings::Sent::Full);
  std::vector<uint8_t> buffer(kQLinkMaxData);
  uint16_t code = 0;
  size_t delivered = 0;
  ASSERT_EQ(program_.TryReceive(&code, buffer.data(), buffer.size(), &delivered), ProgramRings::Received::Message);
  EXPECT_EQ(hostEnd_->TrySend(1, big.data(), big.size()), HostRings::Sent::Sent);
}

TEST_F(Rings, ARecordWhoseSequenceNumberIsNotYetWrittenIsNotSeen) {
  // A producer killed while it writes a record has not written its
  // sequence number, which comes last: the bytes it wrote are invisible,
  // whatever they hold, even with the head moved by a torn region.
  OpenProgramEnd();
  uint8_t* data = region_.get() + kQLinkShmHeaderBytes;
  const uint32_t length = 40;
  std::memcpy(data, &length, sizeof length);
  uint8_t buffer[64];
  uint16_t code = 0;
  size_t delivered = 0;
  EXPECT_EQ(ProgramLooks(&code, buffer, sizeof buffer, &delivered), ProgramRings::Received::Nothing);
  *Word(kQLinkShmToProgramControl + kQLinkShmHeadOffset) = 48;
  EXPECT_EQ(ProgramLooks(&code, buffer, sizeof buffer, &delivered), ProgramRings::Received::Broken);
}

// What a hostile or torn region can hold, written into the host-to-program
// ring after one good message.
struct Tampering {
  const char* name;
  uint32_t head;      // the head word written (relative to the first record's end)
  uint32_t length;    // the next record's length word
  uint32_t sequence;  // its sequence number
};

// From a host that does not publish by sequence number, every record is
// read through the head.
TEST_F(Rings, AHeadOrRecordOutsideTheRingOrOutOfOrderBreaksTheRingForGood) {
  const uint32_t first = kFirstEnd;
  const Tampering cases[] = {
      {"head past the ring", first + kQLinkShmRingCapacity + 8, 2, 2},
      {"head not on a record boundary", first + 12, 2, 2},
      {"head behind the tail", first - 8, 2, 2},
      {"length past what the head holds", first + 16, 100, 2},
      {"length past the largest packet", first + kQLinkShmRingCapacity, 70000, 2},
      {"sequence number repeated", first + 16, 2, 1},
      {"sequence number skipped", first + 16, 2, 3},
  };
  for (const Tampering& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(TamperAfterOneMessage(false, row.length, row.sequence, row.head));
    std::vector<uint8_t> buffer(kQLinkMaxData);
    uint16_t code = 0;
    size_t delivered = 0;
    EXPECT_EQ(program_.TryReceive(&code, buffer.data(), buffer.size(), &delivered), ProgramRings::Received::Broken);
    // Set right again, the ring stays broken, and so does the other way.
    *Word(kQLinkShmToProgramControl + kQLinkShmHeadOffset) = first;
    EXPECT_EQ(program_.TryReceive(&code, buffer.data(), buffer.size(), &delivered), ProgramRings::Received::Broken);
    EXPECT_EQ(program_.TrySend(1, kFour, sizeof kFour), ProgramRings::Sent::Broken);
  }
}

// From a host that publishes by sequence number, a record is taken on its
// sequence number alone; the head is read, and checked, only when no record
// is there.
TEST_F(Rings, APublishedRecordIsTakenOnItsSequenceNumberAndAHeadPastAMissingOneBreaksTheRing) {
  const uint32_t first = kFirstEnd;
  const uint32_t unpublished = kUnpublished;
  struct Case {
    const char* name;
    uint32_t head;  // relative to the first record's end, as above
    uint32_t length;
    uint32_t sequence;
    ProgramRings::Received expected;
  };
  const Case cases[] = {
      {"published, head not yet moved", first, 2, 2, ProgramRings::Received::Message},
      {"published, too short for a code", first, 1, 2, ProgramRings::Received::Short},
      {"published, head lagging behind", first - 16, 6, 2, ProgramRings::Received::Message},
      {"not published, head not moved", first, 2, unpublished, ProgramRings::Received::Nothing},
      {"not published, head behind the tail", first - 16, 2, unpublished, ProgramRings::Received::Nothing},
      {"not published, head moved", first + 16, 2, unpublished, ProgramRings::Received::Broken},
      {"sequence number repeated, head moved", first + 16, 2, 1, ProgramRings::Received::Broken},
      {"sequence number skipped, head moved", first + 16, 2, 3, ProgramRings::Received::Broken},
      {"head past the ring", first + kQLinkShmRingCapacity + 8, 2, unpublished, ProgramRings::Received::Broken},
      {"published with a length past the largest packet", first, 70000, 2, ProgramRings::Received::Broken},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(TamperAfterOneMessage(true, row.length, row.sequence, row.head));
    std::vector<uint8_t> buffer(kQLinkMaxData);
    uint16_t code = 0;
    size_t delivered = 0;
    EXPECT_EQ(ProgramLooks(&code, buffer.data(), buffer.size(), &delivered), row.expected);
    EXPECT_EQ(program_.TrySend(1, kFour, sizeof kFour) == ProgramRings::Sent::Broken,
              row.expected == ProgramRings::Received::Broken);
  }
}

// Bytes an earlier lap left where the next record's sequence number will
// stand may hold just that number: each send clears that place first, so
// the reader never takes them for a record.
TEST_F(Rings, BytesLeftFromAnEarlierLapAreNeverTakenForTheNextRecord) {
  OpenProgramEnd();
  const uint32_t next = 2;
  const uint32_t stale[2] = {2, next};  // a 2-byte packet numbered 2, as if left behind
  std::memcpy(region_.get() + kQLinkShmHeaderBytes + 16, stale, sizeof stale);
  std::memcpy(region_.get() + kQLinkShmHeaderBytes + kQLinkShmRingCapacity + 16, stale, sizeof stale);
  const uint8_t four[4] = {1, 2, 3, 4};
  ASSERT_EQ(hostEnd_->TrySend(7, four, sizeof four), HostRings::Sent::Sent);
  ASSERT_EQ(program_.TrySend(7, four, sizeof four), ProgramRings::Sent::Sent);
  uint8_t buffer[64];
  uint16_t code = 0;
  size_t delivered = 0;
  ASSERT_EQ(program_.TryReceive(&code, buffer, sizeof buffer, &delivered), ProgramRings::Received::Message);
  EXPECT_EQ(ProgramLooks(&code, buffer, sizeof buffer, &delivered), ProgramRings::Received::Nothing);
  std::vector<uint8_t> data;
  ASSERT_EQ(hostEnd_->TryReceive(&code, &data), HostRings::Received::Message);
  EXPECT_EQ(HostLooks(&code, &data), HostRings::Received::Nothing);
}

// Each end reads the other's records through the head when the other does
// not say it publishes by sequence number, as a host or program written
// before that word does.
TEST_F(Rings, EndsThatDoNotPublishBySequenceNumberAreReadThroughTheHead) {
  *Word(kQLinkShmHostPublishesOffset) = 0;
  OpenProgramEnd();
  *Word(kQLinkShmProgramPublishesOffset) = 0;
  const uint8_t four[4] = {1, 2, 3, 4};
  uint8_t* toProgram = region_.get() + kQLinkShmHeaderBytes;
  uint8_t* toHost = toProgram + kQLinkShmRingCapacity;
  // A record whose sequence number is there but whose head has not moved
  // is not yet sent, for such a producer.
  const uint32_t early[2] = {6, 1};
  std::memcpy(toProgram, early, sizeof early);
  std::memcpy(toHost, early, sizeof early);
  uint8_t buffer[64];
  uint16_t code = 0;
  size_t delivered = 0;
  EXPECT_EQ(program_.TryReceive(&code, buffer, sizeof buffer, &delivered), ProgramRings::Received::Nothing);
  std::vector<uint8_t> data;
  EXPECT_EQ(hostEnd_->TryReceive(&code, &data), HostRings::Received::Nothing);
  ASSERT_EQ(hostEnd_->TrySend(7, four, sizeof four), HostRings::Sent::Sent);
  ASSERT_EQ(program_.TrySend(9, four, sizeof four), ProgramRings::Sent::Sent);
  EXPECT_EQ(program_.TryReceive(&code, buffer, sizeof buffer, &delivered), ProgramRings::Received::Message);
  EXPECT_EQ(code, 7);
  ASSERT_EQ(hostEnd_->TryReceive(&code, &data), HostRings::Received::Message);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(data, std::vector<uint8_t>(four, four + 4));
}

TEST_F(Rings, TheHostEndBreaksOnAHostileProgramRingToo) {
  OpenProgramEnd();
  // The program claims more than the ring holds, then a tail past the head.
  *Word(kQLinkShmToHostControl + kQLinkShmHeadOffset) = kQLinkShmRingCapacity + 8;
  uint16_t code = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(HostLooks(&code, &data), HostRings::Received::Broken);
  // A tail ahead of the head, read when the ring looks too full for the
  // next message.
  SetUp();
  std::vector<uint8_t> big(kQLinkMaxData, 1);
  ASSERT_EQ(hostEnd_->TrySend(1, big.data(), big.size()), HostRings::Sent::Sent);
  *Word(kQLinkShmToProgramControl + kQLinkShmTailOffset) = static_cast<uint32_t>(kQLinkShmLargestRecord + 64);
  EXPECT_EQ(hostEnd_->TrySend(1, big.data(), big.size()), HostRings::Sent::Broken);
  EXPECT_EQ(hostEnd_->TrySend(1, nullptr, 0), HostRings::Sent::Broken);
}

TEST_F(Rings, TheProgramEndBreaksOnATailAheadOfItsHead) {
  OpenProgramEnd();
  std::vector<uint8_t> big(kQLinkMaxData, 1);
  ASSERT_EQ(program_.TrySend(1, big.data(), big.size()), ProgramRings::Sent::Sent);
  *Word(kQLinkShmToHostControl + kQLinkShmTailOffset) = static_cast<uint32_t>(kQLinkShmLargestRecord + 64);
  EXPECT_EQ(program_.TrySend(1, big.data(), big.size()), ProgramRings::Sent::Broken);
  EXPECT_EQ(program_.TrySend(1, nullptr, 0), ProgramRings::Sent::Broken);
}

TEST_F(Rings, ARegionTheProgramCannotUseIsRefusedWithAReason) {
  constexpr size_t kNone = ~size_t{0};
  struct Case {
    const char* name;
    size_t offset;  // a header word changed (kNone: none)
    uint32_t value;
    size_t size;
    const char* reason;
  };
  const Case cases[] = {
      {"shorter than its header", kNone, 0, 100, "less than its 4096-byte header"},
      {"shorter than its rings", kNone, 0, kQLinkShmHeaderBytes + kQLinkShmRingCapacity, "less than its two rings need"},
      {"another magic", kQLinkShmMagicOffset, 0x12345678, 0, "not a version 1 channel region"},
      {"another version", kQLinkShmVersionOffset, 2, 0, "not a version 1 channel region"},
      {"rings too small for the largest packet", kQLinkShmCapacityOffset, 4096, 0, "ring size"},
      {"rings not a power of two", kQLinkShmCapacityOffset, kQLinkShmRingCapacity + 8, 0, "ring size"},
      {"rings far too large", kQLinkShmCapacityOffset, 1u << 30, 0, "ring size"},
      {"taken already", kQLinkShmTakenOffset, 1, 0, "in use already"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    SetUp();
    if (row.offset != kNone) *Word(row.offset) = row.value;
    ProgramRings rings;
    std::string reason;
    EXPECT_FALSE(rings.Open(region_.get(), row.size != 0 ? row.size : size_, &reason));
    EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
  }
}

}  // namespace
