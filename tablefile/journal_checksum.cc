// The journal's checksums: CRC-32C (in hardware where the processor has
// it) and the record checksums built on it.
#include <cstring>

#include "tablefile/journal_format.h"
#include "tablefile/table_journal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <nmmintrin.h>
#endif

namespace tablefile {

namespace {

uint32_t Crc32cSoftware(uint32_t crc, const uint8_t* bytes, size_t length) {
  static const auto table = [] {
    struct Table {
      uint32_t entries[256];
    } made{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0x82F63B78u & (0u - (value & 1u)));
      made.entries[i] = value;
    }
    return made;
  }();
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = table.entries[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

#if defined(__x86_64__)
// Whether the processor has SSE 4.2's CRC-32C instruction: one CPUID query,
// at the first checksum. (__builtin_cpu_supports would link in the run-time
// library's probe of every feature, which runs at every start of the program,
// a dozen CPUID instructions that a virtual machine makes expensive.)
bool HasCrc32cInstruction() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSE4_2) != 0;
}

__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const uint8_t* bytes, size_t length) {
  uint64_t value = ~crc;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    value = _mm_crc32_u64(value, word);
  }
  uint32_t rest = static_cast<uint32_t>(value);
  for (; i < length; ++i) rest = _mm_crc32_u8(rest, bytes[i]);
  return ~rest;
}

// Three CRC-32C streams at once over the three thirds of `length` bytes
// (each third a multiple of 8 bytes long): the instruction's latency
// otherwise leaves two thirds of its throughput unused.
__attribute__((target("sse4.2"))) void Crc32cThreeLanes(const uint8_t* bytes, size_t third, uint32_t* lanes) {
  uint64_t a = 0xFFFFFFFFu;
  uint64_t b = 0xFFFFFFFFu;
  uint64_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < third; i += 8) {
    uint64_t x, y, z;
    std::memcpy(&x, bytes + i, 8);
    std::memcpy(&y, bytes + third + i, 8);
    std::memcpy(&z, bytes + 2 * third + i, 8);
    a = _mm_crc32_u64(a, x);
    b = _mm_crc32_u64(b, y);
    c = _mm_crc32_u64(c, z);
  }
  lanes[0] = ~static_cast<uint32_t>(a);
  lanes[1] = ~static_cast<uint32_t>(b);
  lanes[2] = ~static_cast<uint32_t>(c);
}
#endif

uint32_t RotateLeft(uint32_t value, int by) { return (value << by) | (value >> (32 - by)); }

}  // namespace

uint32_t Crc32c(uint32_t crc, const uint8_t* bytes, size_t length) {
#if defined(__x86_64__)
  static const bool hardware = HasCrc32cInstruction();
  if (hardware) return Crc32cHardware(crc, bytes, length);
#endif
  return Crc32cSoftware(crc, bytes, length);
}



namespace journal {


// For long bodies the CRC-32C of each of three thirds and of the rest,
// folded together; for short ones the CRC-32C.
uint32_t BodyChecksum(const uint8_t* bytes, size_t length) {
  constexpr size_t LANES_FROM = 3072;
  if (length < LANES_FROM) return Crc32c(0, bytes, length);
  const size_t third = (length / 3) & ~static_cast<size_t>(7);
  uint32_t lanes[3];
#if defined(__x86_64__)
  static const bool hardware = HasCrc32cInstruction();
  if (hardware) {
    Crc32cThreeLanes(bytes, third, lanes);
  } else
#endif
  {
    for (size_t lane = 0; lane < 3; ++lane) lanes[lane] = Crc32c(0, bytes + lane * third, third);
  }
  uint32_t rest = Crc32c(0, bytes + 3 * third, length - 3 * third);
  return lanes[0] ^ RotateLeft(lanes[1], 11) ^ RotateLeft(lanes[2], 22) ^ RotateLeft(rest, 5);
}

uint32_t RecordChecksum(const uint8_t* nonce, uint8_t type, const uint8_t* head, size_t headLength,
                        const uint8_t* body, size_t bodyLength) {
  uint8_t sum[4];
  Put32(sum, BodyChecksum(body, bodyLength));
  uint32_t crc = Crc32c(0, nonce, NONCE_SIZE);
  crc = Crc32c(crc, &type, 1);
  crc = Crc32c(crc, head, headLength);
  return Crc32c(crc, sum, sizeof sum);
}


}  // namespace journal
}  // namespace tablefile
