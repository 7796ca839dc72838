// The clock and its test override.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace platform {
namespace {

LocalDate LocalDateNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return LocalDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

bool SameDate(const LocalDate& a, const LocalDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

TEST(ClockTest, RealClockGivesTodaysLocalDate) {
  // Read just before and just after: at midnight (even at the end of a
  // month or a year) the clock's date is one of the two.
  const LocalDate before = LocalDateNow();
  const LocalDate today = RealClock().Today();
  const LocalDate after = LocalDateNow();
  EXPECT_TRUE(SameDate(today, before) || SameDate(today, after))
      << today.year << "-" << today.month << "-" << today.day << " is neither " << before.year << "-"
      << before.month << "-" << before.day << " nor " << after.year << "-" << after.month << "-" << after.day;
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
