/*
 * Runs EncodeDateAndCount over a list of dates and counts and compares all seven bytes it fills
 * with the expected ones.
 */
#include "tablefile/table_header.h"

#include <gtest/gtest.h>

#include <array>

namespace tablefile {
namespace {

TEST(TableHeaderTest, DateAndCountAreEncodedAsTheHeaderHoldsThem) {
  struct Case {
    const char* name;
    platform::LocalDate today;
    uint32_t count;
    // In file order: 2026 is stored as 2026 - 1900 = 126.
    std::array<uint8_t, HEADER_DATE_AND_COUNT_SIZE> bytes;
  };
  const Case cases[] = {
      {"empty table in 1999", {1999, 12, 31}, 0, {99, 12, 31, 0, 0, 0, 0}},
      {"years past 2000 count on from 100", {2026, 1, 5}, 1, {126, 1, 5, 1, 0, 0, 0}},
      {"the count low byte first", {2000, 2, 29}, 0x01020304u, {100, 2, 29, 0x04, 0x03, 0x02, 0x01}},
      {"the largest count", {2026, 12, 24}, 0xFFFFFFFFu, {126, 12, 24, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    HeaderDateAndCount bytes;
    EncodeDateAndCount(row.today, row.count, bytes);
    // A C array would decay to a pointer under ==; the std::array copy compares byte by byte.
    EXPECT_EQ(std::to_array(bytes), row.bytes);
  }
}

}  // namespace
}  // namespace tablefile
