// Every day number of the supported range, both ways, checked against an
// independent proleptic Gregorian computation (the standard library's
// calendar, not the block tables of the code under test). Sharded so that the
// shards run in parallel and each stays short under the sanitizers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "convert/calendar.h"

namespace convert {

namespace {

struct Civil {
  int64_t year;
  int64_t month;
  int64_t day;
};

// The civil date of a count of days since 1 January 1970 (proleptic
// Gregorian, year 0 existing), by the standard library's calendar.
Civil CivilFromDays(int64_t days) {
  const std::chrono::year_month_day civil{std::chrono::sys_days{std::chrono::days{days}}};
  return Civil{static_cast<int>(civil.year()), static_cast<unsigned>(civil.month()),
               static_cast<unsigned>(civil.day())};
}

// Our day number 1 is 1 January of year 1; 1 January 1970 is 719163.
constexpr int64_t kDayNumberOf1970 = 719163;

Civil ExpectedDate(int32_t dayNumber) {
  const int64_t magnitude = dayNumber < 0 ? -static_cast<int64_t>(dayNumber) : dayNumber;
  Civil civil = CivilFromDays(magnitude - kDayNumberOf1970);
  if (dayNumber < 0) civil.year = -civil.year;
  return civil;
}

constexpr int kShards = 24;
constexpr int32_t kLast = DATE_LAST_DAY_NUMBER;
// 1 January 200: from here on WeekdayOf follows the day number.
constexpr int32_t kFirstDayOf200 = 72684;

class CalendarExhaustiveTest : public ::testing::TestWithParam<int> {};

TEST_P(CalendarExhaustiveTest, EveryDayNumberConvertsBothWays) {
  const int64_t total = 2 * static_cast<int64_t>(kLast) + 1;
  const int64_t first = -kLast + total * GetParam() / kShards;
  const int64_t last = -kLast + total * (GetParam() + 1) / kShards - 1;
  int failures = 0;
  auto fail = [&failures](int32_t n, const char* what) {
    ADD_FAILURE() << "day number " << n << ": " << what;
    return ++failures >= 10;
  };
  for (int64_t wide = first; wide <= last; ++wide) {
    const int32_t n = static_cast<int32_t>(wide);
    if (n == 0) continue;
    DateParts parts;
    uint16_t status = DATE_OK;
    DayNumberToParts(DateValue{n, 0}, parts, status);
    const Civil expected = ExpectedDate(n);
    if (status != DATE_OK && fail(n, "status of DayNumberToParts")) return;
    if ((parts.year != expected.year || parts.month != expected.month ||
         parts.day != expected.day) &&
        fail(n, "parts differ from the independent computation"))
      return;
    DateParts back = parts;
    uint16_t backStatus = DATE_OK;
    const DateValue value = PartsToDayNumber(back, backStatus);
    if ((value.dayNumber != n || value.milliseconds != 0) && fail(n, "PartsToDayNumber"))
      return;
    if (backStatus != DATE_OK && fail(n, "status of PartsToDayNumber")) return;
    if (n >= kFirstDayOf200 &&
        WeekdayOf(parts.month, parts.day, parts.year) != (n - 1) % 7 + 1 &&
        fail(n, "WeekdayOf"))
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, CalendarExhaustiveTest, ::testing::Range(0, kShards));

TEST(CalendarIndependentCheck, KnownDates) {
  // The reference itself, on dates known from elsewhere.
  const Civil a = ExpectedDate(719163);
  EXPECT_EQ(a.year, 1970);
  EXPECT_EQ(a.month, 1);
  EXPECT_EQ(a.day, 1);
  const Civil b = ExpectedDate(1);
  EXPECT_EQ(b.year, 1);
  EXPECT_EQ(b.month, 1);
  EXPECT_EQ(b.day, 1);
  const Civil c = ExpectedDate(-365);
  EXPECT_EQ(c.year, -1);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 31);
}

}  // namespace

}  // namespace convert
