// Calendar arithmetic: leap years, month lengths, repairs, and day numbers
// by blocks of years, in 16- and 32-bit integers.
#include "convert/calendar.h"

namespace convert {

namespace {

constexpr int32_t kDaysPerYear = 365;
constexpr int16_t kWeekdayFloorYear = 200;
constexpr int32_t kDaysPer400Years = 146097;
// Days from 1 March of year 0 (on a scale with a year 0) to day number 1.
constexpr int32_t kMarchZeroToDayOne = 306;
// Days in the months before each month of a common year.
constexpr int32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int16_t Narrow(int32_t value) { return static_cast<int16_t>(value); }

// The time of day split into hours, minutes, seconds and milliseconds;
// t >= 0. (The same counts as subtracting whole hours, minutes and seconds
// while they fit.)
void SplitPositiveTime(int32_t t, int16_t& hour, int16_t& minute, int16_t& second,
                       int16_t& millisecond) {
  hour = Narrow(t / MILLISECONDS_PER_HOUR);
  t %= MILLISECONDS_PER_HOUR;
  minute = Narrow(t / MILLISECONDS_PER_MINUTE);
  t %= MILLISECONDS_PER_MINUTE;
  second = Narrow(t / MILLISECONDS_PER_SECOND);
  millisecond = Narrow(t % MILLISECONDS_PER_SECOND);
}

int32_t TimeOfParts(int16_t hour, int16_t minute, int16_t second, int16_t millisecond) {
  return hour * MILLISECONDS_PER_HOUR + minute * MILLISECONDS_PER_MINUTE +
         second * MILLISECONDS_PER_SECOND + millisecond;
}

}  // namespace

// The civil date of a day number from 1 to DATE_LAST_DAY_NUMBER, by eras of
// 400 years counted from 1 March, so that the leap day is an era year's
// last day.
void PositiveDayToDate(int32_t dayNumber, int32_t& year, int16_t& month, int16_t& day) {
  const int32_t z = dayNumber - 1 + kMarchZeroToDayOne;
  const int32_t era = z / kDaysPer400Years;
  const int32_t dayOfEra = z - era * kDaysPer400Years;
  const int32_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / (kDaysPer400Years - 1)) / kDaysPerYear;
  const int32_t dayOfYear = dayOfEra - (kDaysPerYear * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int32_t marchMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int16_t>(dayOfYear - (153 * marchMonth + 2) / 5 + 1);
  month = static_cast<int16_t>(marchMonth < 10 ? marchMonth + 3 : marchMonth - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// The whole years before, then the months before, then the day: the same
// sum as removing blocks of years, in closed form.
int32_t PositiveDayNumber(int32_t year, int16_t month, int16_t day) {
  const int32_t before = year - 1;
  int32_t days = before * kDaysPerYear + before / 4 - before / 100 + before / 400;
  if (month >= 1 && month <= 12) {
    days += kDaysBeforeMonth[month - 1];
    if (month > 2 && IsLeapYear(static_cast<int16_t>(year))) ++days;
  }
  return days + day;
}


DateValue DateValueFromBytes(const uint8_t* bytes) {
  auto word = [bytes](int at) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) |
                                static_cast<uint32_t>(bytes[at + 1]) << 8 |
                                static_cast<uint32_t>(bytes[at + 2]) << 16 |
                                static_cast<uint32_t>(bytes[at + 3]) << 24);
  };
  return DateValue{word(0), word(4)};
}

void DateValueToBytes(const DateValue& value, uint8_t* bytes) {
  auto put = [bytes](int at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(u >> (8 * i));
  };
  put(0, value.dayNumber);
  put(4, value.milliseconds);
}

int16_t IsLeapYear(int16_t year) {
  if (year == 0) return 0;
  if (year % 4 != 0) return 0;
  if (year % 100 != 0) return 1;
  return year % 400 == 0 ? 1 : 0;
}

int16_t DaysInMonth(int16_t month, int16_t year) {
  if (month < 1 || month > 12 || year < 0) return 0;
  switch (month) {
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

int16_t DayOfYear(int16_t month, int16_t day, int16_t year) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  int16_t result = day;
  for (int16_t i = 1; i < month; ++i) result = Narrow(result + DaysInMonth(i, year));
  return result;
}

void MonthDayFromDayOfYear(int16_t dayOfYear, int16_t year, int16_t& month, int16_t& day) {
  month = 0;
  day = 0;
  if (dayOfYear <= 31) {
    month = 1;
    day = dayOfYear;
    return;
  }
  int16_t before = DaysInMonth(1, year);
  for (int16_t m = 2; m <= 12; ++m) {
    const int16_t length = DaysInMonth(m, year);
    if (dayOfYear - before <= length) {
      month = m;
      day = Narrow(dayOfYear - before);
      return;
    }
    before = Narrow(before + length);
  }
}

int16_t WeekdayOf(int16_t month, int16_t day, int16_t year) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  if (year < kWeekdayFloorYear) year = kWeekdayFloorYear;
  const int32_t dayNumber = PositiveDayNumber(year, month, day);
  return Narrow((dayNumber - 1) % 7 + 1);
}

int16_t RepairParts(DateParts& parts, int16_t durationMode, uint16_t& dateStatus) {
  // In calendar mode a value below the range becomes 0; in duration mode
  // the range is symmetric and a value below it becomes 0 as well.
  auto repairTime = [&](int16_t& part, int16_t high, uint16_t code) {
    const int16_t low = durationMode ? Narrow(-high) : 0;
    if (part < low) {
      part = 0;
      dateStatus = code;
    } else if (part > high) {
      part = high;
      dateStatus = code;
    }
  };
  repairTime(parts.hour, 23, DATE_BAD_HOUR);
  repairTime(parts.minute, 59, DATE_BAD_MINUTE);
  repairTime(parts.second, 59, DATE_BAD_SECOND);
  repairTime(parts.millisecond, 999, DATE_BAD_MILLISECOND);

  if (parts.month == 0) {
    parts.month = 1;
  } else if (parts.month < 0) {
    parts.month = 1;
    dateStatus = DATE_BAD_MONTH;
  } else if (parts.month > 12) {
    parts.month = 12;
    dateStatus = DATE_BAD_MONTH;
  }

  if (parts.year == 0 || parts.year == INT16_MIN) {
    parts.year = 1;
    dateStatus = DATE_BAD_YEAR;
  }

  if (parts.day == 0) {
    parts.day = 1;
  } else if (parts.day < 0) {
    parts.day = 1;
    dateStatus = DATE_BAD_DAY;
  } else if (parts.day > 31) {
    parts.day = DaysInMonth(parts.month, parts.year);
    dateStatus = DATE_BAD_DAY;
  }
  return 1;
}

DateValue PartsToDayNumber(DateParts& parts, uint16_t& dateStatus) {
  if (parts.day == 0) parts.day = 1;
  RepairParts(parts, 0, dateStatus);
  DateValue value;
  value.milliseconds = TimeOfParts(parts.hour, parts.minute, parts.second, parts.millisecond);
  const bool negative = parts.year < 0;
  const int32_t year = negative ? -static_cast<int32_t>(parts.year) : parts.year;
  const int32_t days = PositiveDayNumber(year, parts.month, parts.day);
  value.dayNumber = negative ? -days : days;
  return value;
}

void DayNumberToParts(const DateValue& value, DateParts& parts, uint16_t& dateStatus) {
  const int32_t t = value.milliseconds;
  if (t >= 0) {
    SplitPositiveTime(t, parts.hour, parts.minute, parts.second, parts.millisecond);
  } else {
    // Only "below zero" matters to the repair; a remainder that does not fit
    // 16 bits is held at the lowest 16-bit value.
    parts.hour = parts.minute = parts.second = 0;
    parts.millisecond = t < INT16_MIN ? INT16_MIN : Narrow(t);
  }

  int32_t d = value.dayNumber;
  bool outOfRange = false;
  if (d != 0) {
    const bool negative = d < 0;
    if (d > DATE_LAST_DAY_NUMBER || d < -DATE_LAST_DAY_NUMBER) {
      d = DATE_LAST_DAY_NUMBER;
      outOfRange = true;
    } else if (negative) {
      d = -d;
    }
    int32_t y = 1;
    int16_t month = 1;
    int16_t day = 1;
    PositiveDayToDate(d, y, month, day);
    parts.month = month;
    parts.day = day;
    parts.year = Narrow(negative ? -y : y);
  }
  RepairParts(parts, 0, dateStatus);
  // The year repair is the one made here: it comes after the time repairs,
  // as in RepairParts, and the day and month it produces are valid.
  if (outOfRange) dateStatus = DATE_BAD_YEAR;
}

void RepairDurationTime(int16_t& hour, int16_t& minute, int16_t& second, int16_t& millisecond,
                        uint16_t& dateStatus) {
  DateParts parts;
  parts.year = parts.month = parts.day = 1;
  parts.hour = hour;
  parts.minute = minute;
  parts.second = second;
  parts.millisecond = millisecond;
  RepairParts(parts, 1, dateStatus);
  hour = parts.hour;
  minute = parts.minute;
  second = parts.second;
  millisecond = parts.millisecond;
}

DateValue PartsToDuration(int32_t days, int16_t hour, int16_t minute, int16_t second,
                          int16_t millisecond, uint16_t& dateStatus) {
  RepairDurationTime(hour, minute, second, millisecond, dateStatus);
  DateValue value;
  value.dayNumber = days;
  value.milliseconds = TimeOfParts(hour, minute, second, millisecond);
  return value;
}

void DurationToParts(const DateValue& value, int32_t& days, int16_t& hour, int16_t& minute,
                     int16_t& second, int16_t& millisecond, uint16_t& dateStatus) {
  DateParts parts;
  parts.year = parts.month = parts.day = 1;
  int32_t t = value.milliseconds;
  if (t >= 0) {
    SplitPositiveTime(t, parts.hour, parts.minute, parts.second, parts.millisecond);
  } else {
    int16_t h = 0, m = 0, s = 0;
    while (t < -(MILLISECONDS_PER_HOUR - 1)) {
      t += MILLISECONDS_PER_HOUR;
      --h;
    }
    while (t < -(MILLISECONDS_PER_MINUTE - 1)) {
      t += MILLISECONDS_PER_MINUTE;
      --m;
    }
    while (t < -(MILLISECONDS_PER_SECOND - 1)) {
      t += MILLISECONDS_PER_SECOND;
      --s;
    }
    parts.hour = h;
    parts.minute = m;
    parts.second = s;
    parts.millisecond = Narrow(t);
  }
  days = value.dayNumber;
  RepairParts(parts, 1, dateStatus);
  hour = parts.hour;
  minute = parts.minute;
  second = parts.second;
  millisecond = parts.millisecond;
}

}  // namespace convert
