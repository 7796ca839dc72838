// The table file's 32-byte header: where its fields stand, and the one
// encoding of the bytes every change of the record count rewrites (the date
// of the last update and the count), used by the write-back and by the
// moves alike. Little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "tablefile/little_endian.h"

namespace tablefile {

// Header offsets.
constexpr size_t HEADER_VERSION = 0;
constexpr size_t HEADER_YEAR = 1;  // years since 1900
constexpr size_t HEADER_MONTH = 2;
constexpr size_t HEADER_DAY = 3;
constexpr size_t HEADER_RECORD_COUNT = 4;
constexpr size_t HEADER_LENGTH = 8;
constexpr size_t HEADER_RECORD_LENGTH = 10;

// Bytes 1-7: year, month, day, then the record count.
constexpr int64_t HEADER_DATE_AND_COUNT_AT = static_cast<int64_t>(HEADER_YEAR);
constexpr size_t HEADER_DATE_AND_COUNT_SIZE = 7;
static_assert(HEADER_RECORD_COUNT + 4 == HEADER_YEAR + HEADER_DATE_AND_COUNT_SIZE, "the count ends the run");

using HeaderDateAndCount = uint8_t[HEADER_DATE_AND_COUNT_SIZE];

// Fills `bytes` with header bytes 1-7 for an update on `today` that leaves
// `count` records.
inline void EncodeDateAndCount(const platform::LocalDate& today, uint32_t count, HeaderDateAndCount& bytes) {
  bytes[HEADER_YEAR - HEADER_YEAR] = static_cast<uint8_t>(today.year - 1900);
  bytes[HEADER_MONTH - HEADER_YEAR] = static_cast<uint8_t>(today.month);
  bytes[HEADER_DAY - HEADER_YEAR] = static_cast<uint8_t>(today.day);
  Put32(bytes + (HEADER_RECORD_COUNT - HEADER_YEAR), count);
}

}  // namespace tablefile
