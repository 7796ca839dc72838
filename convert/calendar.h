// The host's date value and the integer calendar behind it: components,
// their repair, and conversion between components and day numbers, for
// calendar dates and for signed durations. Only 16- and 32-bit integer
// arithmetic; nothing here allocates or calls outside.
//
// The functions that repair components take the conversion's status word
// (`dateStatus`, held by DateConversion) and overwrite it with the code of
// each repair they make.
#pragma once

#include <cstdint>

namespace convert {

// The 8-byte value exchanged with the host, little-endian on the wire.
struct DateValue {
  // Calendar mode: proleptic Gregorian day number, 1 = 1 January of year 1;
  // -n mirrors n into year -y; 0 is "no date". Duration mode: signed days.
  int32_t dayNumber = 0;
  // Calendar mode: milliseconds since midnight. Duration mode: the signed
  // part of the duration below one day.
  int32_t milliseconds = 0;
};
static_assert(sizeof(DateValue) == 8);

constexpr int DATE_VALUE_SIZE = 8;
// The value as the host sends it (8 bytes, little-endian) and back.
DateValue DateValueFromBytes(const uint8_t* bytes);
void DateValueToBytes(const DateValue& value, uint8_t* bytes);

struct DateParts {
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  int16_t hour = 0;
  int16_t minute = 0;
  int16_t second = 0;
  int16_t millisecond = 0;
};

constexpr uint16_t DATE_OK = 1;
constexpr uint16_t DATE_BAD_MILLISECOND = 44130;
constexpr uint16_t DATE_BAD_SECOND = 44131;
constexpr uint16_t DATE_BAD_MINUTE = 44132;
constexpr uint16_t DATE_BAD_HOUR = 44133;
constexpr uint16_t DATE_BAD_YEAR = 44134;
constexpr uint16_t DATE_BAD_MONTH = 44135;
constexpr uint16_t DATE_BAD_DAY = 44136;

// The supported calendar range: day number 11,967,900 is 31 December 32767.
constexpr int32_t DATE_LAST_DAY_NUMBER = 11967900;

constexpr int32_t MILLISECONDS_PER_HOUR = 3600000;
constexpr int32_t MILLISECONDS_PER_MINUTE = 60000;
constexpr int32_t MILLISECONDS_PER_SECOND = 1000;
constexpr int32_t MILLISECONDS_PER_DAY = 86400000;

// 1 for a leap year, else 0; year 0 is not leap, -4 is.
// The day number of a date of a positive year (1 to 32767), month 1 to 12
// and day 1 to 31, without repairs; a day beyond the month's length counts
// on into the next month.
int32_t PositiveDayNumber(int32_t year, int16_t month, int16_t day);
// The date of a day number from 1 to DATE_LAST_DAY_NUMBER (no repairs
// needed: the parts are always valid).
void PositiveDayToDate(int32_t dayNumber, int32_t& year, int16_t& month, int16_t& day);
int16_t IsLeapYear(int16_t year);
// 28 to 31; 0 for a month outside 1 to 12 or a negative year.
int16_t DaysInMonth(int16_t month, int16_t year);
// The ordinal day in the year; 0 for a month outside 1 to 12 or a day
// outside 1 to 31. In a negative year the month lengths are 0: the day alone.
int16_t DayOfYear(int16_t month, int16_t day, int16_t year);
// Month and day of the n-th day of the year; month 1, day n for n <= 31;
// month 0, day 0 beyond the year's length.
void MonthDayFromDayOfYear(int16_t dayOfYear, int16_t year, int16_t& month, int16_t& day);
// 1 (Monday) to 7 (Sunday); 0 for a month outside 1 to 12 or a day outside
// 1 to 31. Years below 200 count as year 200. A day beyond the month's length
// counts on into the next month.
int16_t WeekdayOf(int16_t month, int16_t day, int16_t year);

// Brings out-of-range components back into range, in the order hour,
// minute, second, millisecond, month, year, day; each repair sets
// `dateStatus` to its code (the last repair wins). Low values become a
// neutral 0 or 1 (year -32768 becomes 1). Always returns 1.
int16_t RepairParts(DateParts& parts, int16_t durationMode, uint16_t& dateStatus);

// Repairs the parts in place (a day of 0 becoming 1 first), then gives the
// calendar value. 30 February counts on into March.
DateValue PartsToDayNumber(DateParts& parts, uint16_t& dateStatus);

// Fills the parts from a calendar value and repairs them. On day number 0
// the caller's year, month and day are kept. Day numbers beyond
// +-11,967,900 convert as the nearest end of the range (31 December 32767
// or its mirror) with DATE_BAD_YEAR; a negative time becomes 00:00:00.000
// with DATE_BAD_MILLISECOND.
void DayNumberToParts(const DateValue& value, DateParts& parts, uint16_t& dateStatus);

// Repairs signed time parts in duration mode (the date parts play no part).
void RepairDurationTime(int16_t& hour, int16_t& minute, int16_t& second, int16_t& millisecond,
                        uint16_t& dateStatus);

// A duration from a day count and signed time parts, repaired in duration
// mode first.
DateValue PartsToDuration(int32_t days, int16_t hour, int16_t minute, int16_t second,
                          int16_t millisecond, uint16_t& dateStatus);

// Splits a duration into its day count and signed time parts (each part with
// the sign of the time), repaired in duration mode.
void DurationToParts(const DateValue& value, int32_t& days, int16_t& hour, int16_t& minute,
                     int16_t& second, int16_t& millisecond, uint16_t& dateStatus);

}  // namespace convert
