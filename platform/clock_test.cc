// The clock and its test override.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace platform {
namespace {

TEST(ClockTest, RealClockGivesTodaysLocalDate) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  LocalDate today = RealClock().Today();
  // Around midnight the two readings may differ by a day; compare loosely on the day only then.
  EXPECT_EQ(today.year, parts.tm_year + 1900);
  EXPECT_EQ(today.month, parts.tm_mon + 1);
  EXPECT_NEAR(today.day, parts.tm_mday, 1);
}

TEST(ClockTest, FixedClockGivesTheDateItWasSetTo) {
  FixedClock clock(LocalDate{1999, 12, 31});
  Clock& asClock = clock;
  LocalDate first = asClock.Today();
  EXPECT_EQ(first.year, 1999);
  EXPECT_EQ(first.month, 12);
  EXPECT_EQ(first.day, 31);
  clock.Set(LocalDate{2000, 2, 29});
  LocalDate second = asClock.Today();
  EXPECT_EQ(second.year, 2000);
  EXPECT_EQ(second.month, 2);
  EXPECT_EQ(second.day, 29);
}

}  // namespace
}  // namespace platform
