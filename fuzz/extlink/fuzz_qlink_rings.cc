// libFuzzer target: a hostile shared region under both ends of the
// channel's fast path, in memory. The input is the region as a peer may
// leave it: its header words, each ring's control words and data. The
// program end opens it (or refuses it) and takes and sends messages; the
// host end takes what the program's ring holds. Neither may read or write
// outside the region (the sanitizers watch), and a ring found broken stays
// broken.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "extlink/qlink_rings.h"
#include "host/host_rings.h"
#include "platform/qlink_wire.h"

namespace {

using namespace platform;

// Input layout: a word of header tampering flags (1 the ring size, 2 the
// region cut short, 4 a host that does not publish by sequence number, 8 a
// program that takes the region and publishes); five control words (the
// host ring's head, the program ring's tail, the program ring's consumer
// wait word, the host ring's producer wait word, the program ring's head);
// a word that sizes the tampering and the message buffer; then data for
// both rings.
void Exercise(const uint8_t* input, size_t size) {
  const size_t regionBytes = host::HostRings::RegionBytes();
  static uint8_t* region = static_cast<uint8_t*>(std::aligned_alloc(64, regionBytes));
  std::memset(region, 0, kQLinkShmHeaderBytes);
  host::HostRings::LayOut(region);
  uint32_t words[7] = {};
  std::memcpy(words, input, std::min(size, sizeof words));
  const size_t skip = std::min(size, sizeof words);
  input += skip;
  size -= skip;
  // Header changes a hostile host may make before the program opens it.
  if ((words[0] & 1) != 0) std::memcpy(region + kQLinkShmCapacityOffset, &words[6], 4);
  // A host that does not publish by sequence number (read through the head).
  if ((words[0] & 4) != 0) std::memset(region + kQLinkShmHostPublishesOffset, 0, 4);
  const size_t openSize = (words[0] & 2) != 0 ? words[6] % (regionBytes + 1) : regionBytes;
  uint8_t* toProgram = region + kQLinkShmHeaderBytes;
  uint8_t* toHost = toProgram + kQLinkShmRingCapacity;
  const size_t half = std::min(size / 2, size_t{kQLinkShmRingCapacity});
  std::memset(toProgram, 0, 2 * size_t{kQLinkShmRingCapacity});
  std::memcpy(toProgram, input, half);
  std::memcpy(toHost, input + half, std::min(size - half, size_t{kQLinkShmRingCapacity}));

  extlink::ProgramRings program;
  std::string reason;
  if (!program.Open(region, openSize, &reason)) return;
  // Taken, the program says it publishes by sequence number, and the host
  // end reads its ring so.
  if ((words[0] & 8) != 0) program.MarkTaken();
  auto control = [&](size_t block, size_t offset) {
    return reinterpret_cast<uint32_t*>(region + block + offset);
  };
  *control(kQLinkShmToProgramControl, kQLinkShmHeadOffset) = words[1];
  *control(kQLinkShmToHostControl, kQLinkShmTailOffset) = words[2];
  *control(kQLinkShmToHostControl, kQLinkShmConsumerWaitsOffset) = words[3] & 3;
  *control(kQLinkShmToProgramControl, kQLinkShmProducerWaitsOffset) = words[4] & 1;
  *control(kQLinkShmToHostControl, kQLinkShmHeadOffset) = words[5];

  std::vector<uint8_t> buffer(1 + words[6] % 6000);
  bool broken = false;
  // Enough looks that a reader of a publishing peer also reads the head,
  // which it does only every so many looks that find nothing.
  constexpr int kLooks = 200;
  for (int i = 0; i < kLooks; ++i) {
    uint16_t code = 0;
    size_t delivered = 0;
    auto got = program.TryReceive(&code, buffer.data(), buffer.size(), &delivered);
    if (broken && got != extlink::ProgramRings::Received::Broken) std::abort();
    if (got == extlink::ProgramRings::Received::Broken) broken = true;
    if (got == extlink::ProgramRings::Received::Message && delivered > buffer.size()) std::abort();
  }
  for (int i = 0; i < 4; ++i) (void)program.TrySend(static_cast<uint16_t>(i), buffer.data(), buffer.size());

  std::unique_ptr<host::HostRings> hostEnd = host::HostRings::Over(region);
  for (int i = 0; i < kLooks; ++i) {
    uint16_t code = 0;
    std::vector<uint8_t> data;
    auto got = hostEnd->TryReceive(&code, &data);
    if (got == host::HostRings::Received::Message && data.size() > kQLinkMaxData) std::abort();
    if (got == host::HostRings::Received::Broken) break;
  }
  (void)hostEnd->TrySend(1, buffer.data(), buffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size);
  return 0;
}
