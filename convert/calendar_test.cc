// Calendar arithmetic: the documented edge cases of each function, both
// modes, with the status word checked.
#include "convert/calendar.h"

#include <gtest/gtest.h>

namespace convert {

namespace {

// One row serves both directions, so a date belongs here only if its number converts back to the
// same date. 30 February, for instance, cannot be listed, because it shares its number with 2
// March. Below zero the magnitude counts forward through the mirrored year: -1 is 1 January of
// year -1 and -365 its 31 December.
struct DayCase {
  const char* name;
  int16_t year, month, day;
  int32_t dayNumber;
};

// Dates that convert both ways.
const DayCase kDayCases[] = {
    {"first day", 1, 1, 1, 1},
    {"1 January 1900", 1900, 1, 1, 693596},
    {"1 January 1970", 1970, 1, 1, 719163},
    {"15 March 1995", 1995, 3, 15, 728367},
    {"29 February 2000", 2000, 2, 29, 730179},
    {"1 March 2000", 2000, 3, 1, 730180},
    {"31 December 9999", 9999, 12, 31, 3652059},
    {"31 December 32767", 32767, 12, 31, 11967900},
    {"31 December 100", 100, 12, 31, 36524},
    {"1 January 101", 101, 1, 1, 36525},
    {"31 December 400", 400, 12, 31, 146097},
    {"1 January 401", 401, 1, 1, 146098},
    {"1 January of year -1", -1, 1, 1, -1},
    {"31 December of year -1", -1, 12, 31, -365},
    {"28 February 1900", 1900, 2, 28, 693654},
    {"1 March 1900 (1900 not leap)", 1900, 3, 1, 693655},
};

// Neighbouring rows pin the places where a leap rule could slip by one: 36524 and 36525 meet at
// the end of year 100, 146097 and 146098 at the end of year 400, and 693654 and 693655 have no 29
// February 1900 between them.
TEST(CalendarTest, PartsToDayNumberGivesTheDayNumber) {
  for (const DayCase& row : kDayCases) {
    SCOPED_TRACE(row.name);
    DateParts parts;
    parts.year = row.year;
    parts.month = row.month;
    parts.day = row.day;
    uint16_t status = DATE_OK;
    const DateValue value = PartsToDayNumber(parts, status);
    EXPECT_EQ(value.dayNumber, row.dayNumber);
    EXPECT_EQ(value.milliseconds, 0);
    EXPECT_EQ(status, DATE_OK);
  }
}

TEST(CalendarTest, DayNumberToPartsGivesTheDate) {
  for (const DayCase& row : kDayCases) {
    SCOPED_TRACE(row.name);
    DateParts parts;
    uint16_t status = DATE_OK;
    DayNumberToParts(DateValue{row.dayNumber, 0}, parts, status);
    EXPECT_EQ(parts.year, row.year);
    EXPECT_EQ(parts.month, row.month);
    EXPECT_EQ(parts.day, row.day);
    EXPECT_EQ(status, DATE_OK);
  }
}

// Day number 0 names no date, since 1 is 1 January of year 1 and -1 is 1 January of year -1. The
// parts passed in therefore serve as input here and must be set before the call.
TEST(CalendarTest, DayNumberZeroKeepsTheCallersDate) {
  DateParts parts;
  parts.year = 1995;
  parts.month = 6;
  parts.day = 7;
  uint16_t status = DATE_OK;
  DayNumberToParts(DateValue{0, 0}, parts, status);
  EXPECT_EQ(parts.year, 1995);
  EXPECT_EQ(parts.month, 6);
  EXPECT_EQ(parts.day, 7);
  EXPECT_EQ(status, DATE_OK);

  // With no date set beforehand the parts still go through repair: the year becomes 1 with
  // DATE_BAD_YEAR, while month and day become 1 without a code of their own.
  DateParts zeroed;
  status = DATE_OK;
  DayNumberToParts(DateValue{0, 0}, zeroed, status);
  EXPECT_EQ(zeroed.year, 1);
  EXPECT_EQ(zeroed.month, 1);
  EXPECT_EQ(zeroed.day, 1);
  EXPECT_EQ(status, DATE_BAD_YEAR);
}

// The status word holds one code, not a set, so a row with several faults expects the code of the
// check that runs last.
struct RepairCase {
  const char* name;
  DateParts in;
  // 0 stands for calendar mode, where a negative time part is an error; 1 stands for duration
  // mode, where time parts may run from -23, -59, -59 and -999 up to the same positive limits.
  int16_t durationMode;
  DateParts out;
  uint16_t status;
};

// The time parts default to 0, so a row spells out only the fields its rule touches.
DateParts P(int16_t y, int16_t mo, int16_t d, int16_t h = 0, int16_t mi = 0, int16_t s = 0,
            int16_t ms = 0) {
  DateParts p;
  p.year = y;
  p.month = mo;
  p.day = d;
  p.hour = h;
  p.minute = mi;
  p.second = s;
  p.millisecond = ms;
  return p;
}

// Values too large fall to the upper limit. Values too small fall to the lowest calendar value,
// but in duration mode to 0 and not to the negative limit: hour 24 gives 23, hour -24 gives 0. The
// month is repaired before the day, so day 40 of month 13 becomes 31 December. A day above 31 is
// cut to the length of its month, yet 30 February passes unchanged.
const RepairCase kRepairCases[] = {
    {"valid parts untouched", P(1995, 3, 15, 12, 34, 56, 789), 0, P(1995, 3, 15, 12, 34, 56, 789),
     DATE_OK},
    {"30 February stays", P(1995, 2, 30), 0, P(1995, 2, 30), DATE_OK},
    {"day 32 of February 1996", P(1996, 2, 32), 0, P(1996, 2, 29), DATE_BAD_DAY},
    {"month 0 is January without a code", P(1995, 0, 5), 0, P(1995, 1, 5), DATE_OK},
    {"month -1", P(1995, -1, 5), 0, P(1995, 1, 5), DATE_BAD_MONTH},
    {"month 13", P(1995, 13, 5), 0, P(1995, 12, 5), DATE_BAD_MONTH},
    {"year 0", P(0, 1, 1), 0, P(1, 1, 1), DATE_BAD_YEAR},
    {"year -32768", P(-32768, 1, 1), 0, P(1, 1, 1), DATE_BAD_YEAR},
    {"year -32767 is valid", P(-32767, 1, 1), 0, P(-32767, 1, 1), DATE_OK},
    {"day 0 is 1 without a code", P(1995, 3, 0), 0, P(1995, 3, 1), DATE_OK},
    {"day -3", P(1995, 3, -3), 0, P(1995, 3, 1), DATE_BAD_DAY},
    {"day 40 of April", P(1995, 4, 40), 0, P(1995, 4, 30), DATE_BAD_DAY},
    {"day 40 of month 13 uses the repaired month", P(1995, 13, 40), 0, P(1995, 12, 31),
     DATE_BAD_DAY},
    {"hour 24 and day 40: the later check wins", P(1995, 1, 40, 24), 0, P(1995, 1, 31, 23),
     DATE_BAD_DAY},
    {"hour -1 in calendar mode", P(1995, 1, 1, -1), 0, P(1995, 1, 1, 0), DATE_BAD_HOUR},
    {"minute 60", P(1995, 1, 1, 0, 60), 0, P(1995, 1, 1, 0, 59), DATE_BAD_MINUTE},
    {"second -1", P(1995, 1, 1, 0, 0, -1), 0, P(1995, 1, 1, 0, 0, 0), DATE_BAD_SECOND},
    {"millisecond 1000", P(1995, 1, 1, 0, 0, 0, 1000), 0, P(1995, 1, 1, 0, 0, 0, 999),
     DATE_BAD_MILLISECOND},
    {"millisecond -1", P(1995, 1, 1, 0, 0, 0, -1), 0, P(1995, 1, 1, 0, 0, 0, 0),
     DATE_BAD_MILLISECOND},
    {"second then millisecond: millisecond code last", P(1995, 1, 1, 0, 0, 70, 2000), 0,
     P(1995, 1, 1, 0, 0, 59, 999), DATE_BAD_MILLISECOND},
    {"duration negative time kept", P(1, 1, 1, -23, -59, -59, -999), 1,
     P(1, 1, 1, -23, -59, -59, -999), DATE_OK},
    {"duration hour -24 becomes 0", P(1, 1, 1, -24), 1, P(1, 1, 1, 0), DATE_BAD_HOUR},
    {"duration hour 24 becomes 23", P(1, 1, 1, 24), 1, P(1, 1, 1, 23), DATE_BAD_HOUR},
    {"duration minute -60 becomes 0", P(1, 1, 1, 0, -60), 1, P(1, 1, 1, 0, 0), DATE_BAD_MINUTE},
    {"duration millisecond -1000 becomes 0", P(1, 1, 1, 0, 0, 0, -1000), 1, P(1, 1, 1),
     DATE_BAD_MILLISECOND},
};

TEST(CalendarTest, RepairPartsFollowsTheRules) {
  for (const RepairCase& row : kRepairCases) {
    SCOPED_TRACE(row.name);
    // The repair works in place, so each row is copied to keep the table constant.
    DateParts parts = row.in;
    uint16_t status = DATE_OK;
    // The result is 1 whether or not a part was changed. The status does not reveal every change
    // either, because a month or day of 0 becomes 1 with DATE_OK; only the parts show it.
    EXPECT_EQ(RepairParts(parts, row.durationMode, status), 1);
    EXPECT_EQ(parts.year, row.out.year);
    EXPECT_EQ(parts.month, row.out.month);
    EXPECT_EQ(parts.day, row.out.day);
    EXPECT_EQ(parts.hour, row.out.hour);
    EXPECT_EQ(parts.minute, row.out.minute);
    EXPECT_EQ(parts.second, row.out.second);
    EXPECT_EQ(parts.millisecond, row.out.millisecond);
    EXPECT_EQ(status, row.status);
  }
}

// A repair that finds no fault leaves the status alone. Callers depend on this when several steps
// share one status word, as DateFromText does with ParseDateText followed by PartsToDayNumber;
// clearing it would lose the earlier code.
TEST(CalendarTest, RepairKeepsAnEarlierCodeWhenNothingIsWrong) {
  DateParts parts = P(1995, 3, 15);
  uint16_t status = DATE_BAD_HOUR;
  RepairParts(parts, 0, status);
  EXPECT_EQ(status, DATE_BAD_HOUR);
}

// February 1995 has 28 days, so day 30 lies two days past its end and gets the number of 2 March,
// 728354, which is 13 below the 728367 of 15 March.
TEST(CalendarTest, ThirtiethOfFebruaryCountsOnIntoMarch) {
  DateParts parts = P(1995, 2, 30);
  uint16_t status = DATE_OK;
  EXPECT_EQ(PartsToDayNumber(parts, status).dayNumber, 728354);
  EXPECT_EQ(status, DATE_OK);
  DateParts march = P(1995, 3, 2);
  EXPECT_EQ(PartsToDayNumber(march, status).dayNumber, 728354);
}

TEST(CalendarTest, PartsToDayNumberCombinesTheTime) {
  DateParts parts = P(1995, 3, 15, 12, 34, 56, 789);
  uint16_t status = DATE_OK;
  const DateValue value = PartsToDayNumber(parts, status);
  EXPECT_EQ(value.dayNumber, 728367);
  // 12 * 3600000 + 34 * 60000 + 56 * 1000 + 789 = 45296789.
  EXPECT_EQ(value.milliseconds, 45296789);
  EXPECT_EQ(status, DATE_OK);
}

struct TimeCase {
  const char* name;
  int32_t milliseconds;
  int16_t hour, minute, second, millisecond;
  uint16_t status;
};

// Too large a time loses only its hour: INT32_MAX splits into 596 hours, 31 minutes, 23 seconds
// and 647 milliseconds, and just the 596 becomes 23. A negative time becomes midnight as a whole.
// The sign has to be judged on the full 32 bits, because -65531 cut to 16 bits would read as a
// valid 5.
const TimeCase kCalendarTimes[] = {
    {"midnight", 0, 0, 0, 0, 0, DATE_OK},
    {"12:34:56.789", 45296789, 12, 34, 56, 789, DATE_OK},
    {"last millisecond", 86399999, 23, 59, 59, 999, DATE_OK},
    {"24 hours repaired", 86400000, 23, 0, 0, 0, DATE_BAD_HOUR},
    {"largest 32-bit value", INT32_MAX, 23, 31, 23, 647, DATE_BAD_HOUR},
    {"-5", -5, 0, 0, 0, 0, DATE_BAD_MILLISECOND},
    {"-32768", -32768, 0, 0, 0, 0, DATE_BAD_MILLISECOND},
    {"-40000 (below 16 bits)", -40000, 0, 0, 0, 0, DATE_BAD_MILLISECOND},
    {"-65536 + 5 does not wrap to +5", -65531, 0, 0, 0, 0, DATE_BAD_MILLISECOND},
    {"smallest 32-bit value", INT32_MIN, 0, 0, 0, 0, DATE_BAD_MILLISECOND},
};

TEST(CalendarTest, DayNumberToPartsSplitsTheTime) {
  for (const TimeCase& row : kCalendarTimes) {
    SCOPED_TRACE(row.name);
    DateParts parts;
    uint16_t status = DATE_OK;
    DayNumberToParts(DateValue{728367, row.milliseconds}, parts, status);
    EXPECT_EQ(parts.hour, row.hour);
    EXPECT_EQ(parts.minute, row.minute);
    EXPECT_EQ(parts.second, row.second);
    EXPECT_EQ(parts.millisecond, row.millisecond);
    EXPECT_EQ(status, row.status);
    // The date must come out intact even in rows whose time is repaired.
    EXPECT_EQ(parts.year, 1995);
  }
}

// Only the year varies between rows, because both ends of the range are a 31 December: negative
// numbers also move towards December as their magnitude grows.
struct OutOfRangeCase {
  const char* name;
  int32_t dayNumber;
  int16_t year;
};

// INT32_MIN is the delicate row, since its magnitude does not fit in 32 bits and a plain negation
// would overflow.
TEST(CalendarTest, DayNumbersBeyondTheRangeHoldAtItsEnd) {
  const OutOfRangeCase rows[] = {
      {"one past the last day", DATE_LAST_DAY_NUMBER + 1, 32767},
      {"largest 32-bit", INT32_MAX, 32767},
      {"one before the first negative day", -DATE_LAST_DAY_NUMBER - 1, -32767},
      {"smallest 32-bit", INT32_MIN, -32767},
  };
  for (const OutOfRangeCase& row : rows) {
    SCOPED_TRACE(row.name);
    DateParts parts;
    uint16_t status = DATE_OK;
    DayNumberToParts(DateValue{row.dayNumber, 0}, parts, status);
    EXPECT_EQ(parts.year, row.year);
    EXPECT_EQ(parts.month, 12);
    EXPECT_EQ(parts.day, 31);
    EXPECT_EQ(status, DATE_BAD_YEAR);
  }
}

// Both halves of this value are wrong. The time of -1 alone would leave DATE_BAD_MILLISECOND, so
// the expected year code shows that the range check reports last.
TEST(CalendarTest, OutOfRangeYearCodeComesAfterTimeCodes) {
  DateParts parts;
  uint16_t status = DATE_OK;
  DayNumberToParts(DateValue{INT32_MAX, -1}, parts, status);
  EXPECT_EQ(status, DATE_BAD_YEAR);
}

// Negative years follow the usual rule on their number, so -4 and -400 are leap years and -100 is
// not. Year 0 is the exception: it divides by 400 but counts as a common year.
TEST(CalendarTest, IsLeapYear) {
  const struct {
    const char* name;
    int16_t year;
    int16_t leap;
  } rows[] = {{"1900", 1900, 0}, {"2000", 2000, 1}, {"0", 0, 0},     {"-4", -4, 1},
              {"1996", 1996, 1}, {"1995", 1995, 0}, {"-100", -100, 0}, {"-400", -400, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsLeapYear(row.year), row.leap);
  }
}

// A result of 0 means that there is no such month, and a negative year gets it too, even one that
// IsLeapYear accepts, such as -4. Year 0 is still answered, with 28 days for February.
TEST(CalendarTest, DaysInMonth) {
  const struct {
    const char* name;
    int16_t month, year, days;
  } rows[] = {{"February 1996", 2, 1996, 29}, {"February 1900", 2, 1900, 28},
              {"April", 4, 1995, 30},         {"January", 1, 1995, 31},
              {"December", 12, 1995, 31},     {"November", 11, 1995, 30},
              {"negative year", 2, -4, 0},    {"month 0", 0, 1995, 0},
              {"month 13", 13, 1995, 0},      {"year 0 February", 2, 0, 28}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DaysInMonth(row.month, row.year), row.days);
  }
}

// 15 March 1995 is 31 + 28 + 15 = 74. In year -4 the months before March add nothing, in line with
// DaysInMonth giving 0 for negative years, so 1 March comes out as 1. An impossible month or day
// gives 0.
TEST(CalendarTest, DayOfYear) {
  const struct {
    const char* name;
    int16_t month, day, year, result;
  } rows[] = {{"31 December 1996", 12, 31, 1996, 366}, {"31 December 1995", 12, 31, 1995, 365},
              {"15 March 1995", 3, 15, 1995, 74},      {"1 March of -4", 3, 1, -4, 1},
              {"month 0", 0, 1, 1995, 0},              {"day 32", 1, 32, 1995, 0},
              {"day 0", 1, 0, 1995, 0},                {"1 January", 1, 1, 1995, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DayOfYear(row.month, row.day, row.year), row.result);
  }
}

// Day 60 is 29 February in 1996 (31 + 29) but 1 March in 1995 (31 + 28 + 1). A number past the end
// of the year gives month 0 and day 0, whereas 0 and negative numbers come back unchanged as a day
// of January. ParseDateText does not make this call for 0.
TEST(CalendarTest, MonthDayFromDayOfYear) {
  const struct {
    const char* name;
    int16_t dayOfYear, year, month, day;
  } rows[] = {{"60 of 1996", 60, 1996, 2, 29}, {"60 of 1995", 60, 1995, 3, 1},
              {"366 of 1995", 366, 1995, 0, 0}, {"366 of 1996", 366, 1996, 12, 31},
              {"31", 31, 1995, 1, 31},         {"32", 32, 1995, 2, 1},
              {"0", 0, 1995, 1, 0},            {"-5", -5, 1995, 1, -5},
              {"74 of 1995", 74, 1995, 3, 15}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // No row expects 77, so an output left unwritten fails the test.
    int16_t month = 77, day = 77;
    MonthDayFromDayOfYear(row.dayOfYear, row.year, month, day);
    EXPECT_EQ(month, row.month);
    EXPECT_EQ(day, row.day);
  }
}

// Weekdays run from 1 for Monday to 7 for Sunday, and 0 marks an impossible month or day.
// FormatPiece uses the result directly as an index into weekdayNames, so the range 0 to 7 matters.
// Years below 200 are answered as year 200.
TEST(CalendarTest, WeekdayOf) {
  const struct {
    const char* name;
    int16_t month, day, year, weekday;
  } rows[] = {{"15 March 1995", 3, 15, 1995, 3},
              {"1 January 1928", 1, 1, 1928, 7},
              {"1 January 1 is taken as 200", 1, 1, 1, 3},
              {"1 January 200", 1, 1, 200, 3},
              {"negative year as 200", 1, 1, -5, 3},
              {"30 February 1995 is 2 March", 2, 30, 1995, 4},
              {"2 March 1995", 3, 2, 1995, 4},
              {"month 13", 13, 1, 1995, 0},
              {"day 0", 1, 0, 1995, 0},
              {"day 32", 1, 32, 1995, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WeekdayOf(row.month, row.day, row.year), row.weekday);
  }
}

// The same Sunday is asked for before and after a different date and a rejected one, so a result
// remembered between calls would show up.
TEST(CalendarTest, WeekdayDoesNotDependOnEarlierCalls) {
  EXPECT_EQ(WeekdayOf(1, 1, 1928), 7);
  WeekdayOf(3, 15, 1995);
  WeekdayOf(13, 1, 1995);
  EXPECT_EQ(WeekdayOf(1, 1, 1928), 7);
}

struct DurationCase {
  const char* name;
  int32_t milliseconds;
  int16_t hour, minute, second, millisecond;
  uint16_t status;
};

// Each part carries the sign of the whole: -7384005 is -2 hours, -3 minutes, -4 seconds and -5
// milliseconds. An hour out of range is repaired alone, so INT32_MIN turns its -596 hours into 0
// and keeps -31, -23 and -648.
const DurationCase kDurations[] = {
    {"zero", 0, 0, 0, 0, 0, DATE_OK},
    {"-3,661,001", -3661001, -1, -1, -1, -1, DATE_OK},
    {"-7,384,005", -7384005, -2, -3, -4, -5, DATE_OK},
    {"positive", 3661001, 1, 1, 1, 1, DATE_OK},
    {"-999", -999, 0, 0, 0, -999, DATE_OK},
    {"-1000", -1000, 0, 0, -1, 0, DATE_OK},
    {"a day and more, negative", -86400000, 0, 0, 0, 0, DATE_BAD_HOUR},
    {"a day, positive", 86400000, 23, 0, 0, 0, DATE_BAD_HOUR},
    {"smallest 32-bit", INT32_MIN, 0, -31, -23, -648, DATE_BAD_HOUR},
};

TEST(CalendarTest, DurationToPartsKeepsTheSign) {
  for (const DurationCase& row : kDurations) {
    SCOPED_TRACE(row.name);
    int32_t days = 0;
    // The 9s differ from every expected value, which exposes a part that was never written.
    int16_t hour = 9, minute = 9, second = 9, millisecond = 9;
    uint16_t status = DATE_OK;
    // The day count passes through as it is, whatever the sign of the time, so -17 also stands
    // beside positive milliseconds.
    DurationToParts(DateValue{-17, row.milliseconds}, days, hour, minute, second, millisecond,
                    status);
    EXPECT_EQ(days, -17);
    EXPECT_EQ(hour, row.hour);
    EXPECT_EQ(minute, row.minute);
    EXPECT_EQ(second, row.second);
    EXPECT_EQ(millisecond, row.millisecond);
    EXPECT_EQ(status, row.status);
  }
}

// Parts are summed with their own signs, giving -(7200000 + 180000 + 4000 + 5) = -7384005, and
// nothing is carried between the time and the day count.
TEST(CalendarTest, PartsToDurationKeepsSignsAndRepairs) {
  uint16_t status = DATE_OK;
  DateValue value = PartsToDuration(-1, -2, -3, -4, -5, status);
  EXPECT_EQ(value.dayNumber, -1);
  EXPECT_EQ(value.milliseconds, -7384005);
  EXPECT_EQ(status, DATE_OK);

  value = PartsToDuration(5, -24, 0, 0, 0, status);
  EXPECT_EQ(value.dayNumber, 5);
  EXPECT_EQ(value.milliseconds, 0);
  EXPECT_EQ(status, DATE_BAD_HOUR);

  // Reset so that the hour code of the previous call cannot be mistaken for a result of the next
  // one.
  status = DATE_OK;
  // The lowest day count is accepted next to the longest valid positive time, one millisecond
  // short of a day.
  value = PartsToDuration(INT32_MIN, 23, 59, 59, 999, status);
  EXPECT_EQ(value.dayNumber, INT32_MIN);
  EXPECT_EQ(value.milliseconds, 86399999);
  EXPECT_EQ(status, DATE_OK);
}

// The day number fills the first four bytes and the milliseconds the last four. The negative time
// checks that the sign survives, and writing the value back must reproduce each byte.
TEST(CalendarTest, DateValueBytesAreLittleEndian) {
  const uint8_t bytes[8] = {0x2F, 0x1D, 0x0B, 0x00, 0xFB, 0xFF, 0xFF, 0xFF};
  const DateValue value = DateValueFromBytes(bytes);
  EXPECT_EQ(value.dayNumber, 728367);
  EXPECT_EQ(value.milliseconds, -5);
  uint8_t back[8] = {};
  DateValueToBytes(value, back);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(back[i], bytes[i]) << i;
}

}  // namespace

}  // namespace convert
