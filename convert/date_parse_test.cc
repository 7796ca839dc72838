// Date text to value: calendar and duration mode, the picture language, the
// digit readers, and the bounded handling of oversized pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/date_conversion.h"

namespace convert {

namespace {

// Runs texts through DateConversion::DateFromText and through the free functions ScanDigits,
// ScanLongDigits and UpperCaseText, mostly from tables of named rows. The last argument of
// DateFromText picks the mode: 0 reads a calendar date, 1 a signed duration. The fixture loads the
// locale tables before each test, because month names are matched against them. Googletest builds
// a new fixture for each test, so texts changed through conversion.desk do not reach the next one.
// Expected results pair a day number and milliseconds with a status, since a field out of range is
// repaired and reported, not refused.
class DateParseTest : public ::testing::Test {
 protected:
  void SetUp() override { conversion.LoadLocaleTexts(); }
  DateConversion conversion;
};

struct CalendarCase {
  const char* name;
  const char* text;
  const char* picture;
  // Days counted with 1 January of year 1 as day 1. 1 January 1995 is 728294, so 15 March, 73 days
  // later, is 728367.
  int32_t dayNumber;
  int32_t milliseconds;
  uint16_t status;
};

// A year element that reads two digits or none gets 1900 added: 95 gives 1995 and an empty text
// gives 1900, while 0005 stays year 5. With no year read at all, the date falls in year 1 with
// DATE_BAD_YEAR. Month 13, hour 25 and 40 April are pulled back to December, 23 and 30 April and
// reported, but 30 February passes as 2 March: 728294 + 31 + 29 = 728354. Day 366 of 1995 gives 1
// January, also without a bad status.
const CalendarCase kCalendarCases[] = {
    {"dBASE date", "19950315", "yyyymmdd", 728367, 0, DATE_OK},
    {"empty text is 1 January 1900", "", "yyyymmdd", 693596, 0, DATE_OK},
    {"year only", "1995", "yyyymmdd", 728294, 0, DATE_OK},
    {"literal past the end stops the walk", "03", "mm-dd-yyyy", 60, 0, DATE_BAD_YEAR},
    {"month 13 is December", "19951301", "yyyymmdd", 728628, 0, DATE_BAD_MONTH},
    {"30 February counts on", "19950230", "yyyymmdd", 728354, 0, DATE_OK},
    {"two-digit year is 19xx", "950315", "yymmdd", 728367, 0, DATE_OK},
    {"four digits read: year 5", "00050315", "yyyymmdd", 1535, 0, DATE_OK},
    {"single digits end elements early", "1995 3 5", "yyyy mm dd", 728357, 0, DATE_OK},
    {"month name padded to the element", "15 march 1995", "dd mmmmm yyyy", 728367, 0, DATE_OK},
    {"month name in upper case", "15 MARCH 1995", "dd mmmmm yyyy", 728367, 0, DATE_OK},
    {"three-letter month name", "15 Mar 1995", "dd mmm yyyy", 728367, 0, DATE_OK},
    {"unknown month name is December", "15 xyzzy 1995", "dd mmmmm yyyy", 728642, 0, DATE_OK},
    {"time only: year 1", "12:30:15.250", "hh:mm:ss.msc", 1, 45015250, DATE_BAD_YEAR},
    {"msc in upper case", "12:30:15.250", "HH:MM:SS.MSC", 1, 45015250, DATE_BAD_YEAR},
    {"day of the year", "96060", "yyjjj", 728718, 0, DATE_OK},
    {"day of the year beyond the year", "95366", "yyjjj", 728294, 0, DATE_OK},
    {"repeat counts", "19950315", "y(4)m(2)d(2)", 728367, 0, DATE_OK},
    {"repeat count after two letters", "19950315", "yy(3)mmdd", 728367, 0, DATE_OK},
    {"letters of mixed case are one element", "19950315", "yYyYMmdD", 728367, 0, DATE_OK},
    {"month before the hour, minutes after it", "03/15/1995 12:34", "mm/dd/yyyy hh:mm", 728367,
     45240000, DATE_OK},
    {"minutes clear hourSeen: the next mm is a month", "12:30 03/15/1995", "hh:mm mm/dd/yyyy",
     728367, 45000000, DATE_OK},
    {"single h sets hourSeen", "x:30 1995", "h:mm yyyy", 728294, 1800000, DATE_OK},
    {"single y skips a character and adds 1900", "x", "y", 693596, 0, DATE_OK},
    {"w is a literal when parsing", "x19950315", "wyyyymmdd", 728367, 0, DATE_OK},
    {"non-digits read nothing and do not advance", "ab0315", "yyyymmdd", 693596, 0, DATE_OK},
    {"hour 25", "1995031525", "yyyymmddhh", 728367, 82800000, DATE_BAD_HOUR},
    {"day 40 of April", "19950440", "yyyymmdd", 728413, 0, DATE_BAD_DAY},
    {"five-digit year", "12345", "yyyyy", 4508554, 0, DATE_OK},
};

// Several rows fix the meaning of mm, which is the month until an hour element has been met and
// then minutes, once. In "hh:mm mm/dd/yyyy" the first mm therefore gives 30 minutes and the second
// gives March.
TEST_F(DateParseTest, CalendarTexts) {
  for (const CalendarCase& row : kCalendarCases) {
    SCOPED_TRACE(row.name);
    // Starts from values no row expects, so a result left unwritten shows up as a failure.
    DateValue value{99, 99};
    const uint16_t status = conversion.DateFromText(value, row.text, row.picture, 0);
    EXPECT_EQ(value.dayNumber, row.dayNumber);
    EXPECT_EQ(value.milliseconds, row.milliseconds);
    EXPECT_EQ(status, row.status);
    // The status is both returned and kept in the object, and the two must agree.
    EXPECT_EQ(conversion.dateStatus, row.status);
  }
}

// A null text differs from an empty one: with the same picture, "" gives 1 January 1900 and
// DATE_OK.
TEST_F(DateParseTest, MissingTextIsTheFirstDayWithBadYear) {
  DateValue value{99, 99};
  EXPECT_EQ(conversion.DateFromText(value, nullptr, "yyyymmdd", 0), DATE_BAD_YEAR);
  EXPECT_EQ(value.dayNumber, 1);
  EXPECT_EQ(value.milliseconds, 0);
}

// Reuses one object, so a status kept from the failing first call would show in the second.
TEST_F(DateParseTest, StatusStartsFreshOnEveryCall) {
  DateValue value;
  EXPECT_EQ(conversion.DateFromText(value, "19951301", "yyyymmdd", 0), DATE_BAD_MONTH);
  EXPECT_EQ(conversion.DateFromText(value, "19950315", "yyyymmdd", 0), DATE_OK);
}

// With no picture given, calendar mode falls back on QDESK text 117, "dd mmm yyyy hh:mm:ss". The
// time 12:34:56 is 43200 + 2040 + 56 = 45296 seconds.
TEST_F(DateParseTest, MissingOrEmptyPictureTakesText117) {
  DateValue value;
  for (const char* picture : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(picture ? "empty picture" : "missing picture");
    EXPECT_EQ(conversion.DateFromText(value, "15 Mar 1995 12:34:56", picture, 0), DATE_OK);
    EXPECT_EQ(value.dayNumber, 728367);
    EXPECT_EQ(value.milliseconds, 45296000);
  }
  // The text is fetched at each call, not remembered.
  conversion.desk.SetText(QDESK_CALENDAR_PICTURE, "yyyymmdd");
  // No LoadLocaleTexts call is needed after the change, unlike for month names, which come from
  // the loaded tables.
  EXPECT_EQ(conversion.DateFromText(value, "19950315", nullptr, 0), DATE_OK);
  EXPECT_EQ(value.dayNumber, 728367);
}

// The date takes 8 characters and the filler 55, which makes 63, so "hh" starts at the 64th and is
// dropped. The filler x is a literal and steps over one text character each time.
TEST_F(DateParseTest, OnlyTheFirst63PictureCharactersCount) {
  const std::string picture = "yyyymmdd" + std::string(55, 'x') + "hh";
  const std::string text = "19950315" + std::string(55, 'x') + "12";
  DateValue value;
  conversion.DateFromText(value, text.c_str(), picture.c_str(), 0);
  EXPECT_EQ(value.dayNumber, 728367);
  EXPECT_EQ(value.milliseconds, 0);
  // With the hour inside the first 63 characters it is read.
  const std::string shorter = "yyyymmdd" + std::string(53, 'x') + "hh";
  // Now 8 + 53 + 2 = 63, so both letters of "hh" are still within the limit.
  const std::string shortText = "19950315" + std::string(53, 'x') + "12";
  conversion.DateFromText(value, shortText.c_str(), shorter.c_str(), 0);
  EXPECT_EQ(value.milliseconds, 12 * MILLISECONDS_PER_HOUR);
}

TEST_F(DateParseTest, TheTextIsNotChanged) {
  char text[] = "15 march 1995";
  DateValue value;
  conversion.DateFromText(value, text, "dd mmmmm yyyy", 0);
  EXPECT_STREQ(text, "15 march 1995");
}

TEST_F(DateParseTest, MonthNamesUseTheLocaleAbbreviations) {
  conversion.desk.SetText(QDESK_FIRST_MONTH_ABBREVIATION + 2, "MRZ");
  conversion.desk.SetText(QDESK_FIRST_MONTH_ABBREVIATION + 1, "F\xC9V");   // FÉV
  // SetUp has already filled the tables with the English names, so they must be loaded again
  // before the new abbreviations take effect.
  conversion.LoadLocaleTexts();
  DateValue value;
  conversion.DateFromText(value, "15 mrz 1995", "dd mmm yyyy", 0);
  EXPECT_EQ(value.dayNumber, 728367);
  // Accented letters are upper-cased too (Windows-1252 é to É).
  conversion.DateFromText(value, "01 f\xE9vrier 1995", "dd mmmmmmm yyyy", 0);
  // 1 February 1995. Three characters decide the match, and the seven letters of the element carry
  // the position past the whole name to the year.
  EXPECT_EQ(value.dayNumber, 728294 + 31);
  // The English abbreviation no longer matches: December.
  conversion.DateFromText(value, "15 mar 1995", "dd mmm yyyy", 0);
  // 15 December 1995, the result for a name that matches no abbreviation.
  EXPECT_EQ(value.dayNumber, 728642);
}

// Pictures that ask for more than the scratch texts hold, and unclosed
// parentheses: bounded, and what they give is fixed here.
TEST_F(DateParseTest, OversizedAndUnclosedPictures) {
  const std::string digits300(300, '1');
  // 209 characters in all, so a step of 300 from the start lands beyond the end.
  const std::string march300 = "MARCH" + std::string(200, 'x') + "1995";
  const struct {
    const char* name;
    std::string text;
    const char* picture;
    int32_t dayNumber;
    uint16_t status;
  } rows[] = {
      // 100 digits fit the scratch text; their 16-bit value wraps.
      {"y(100) reads 100 digits", std::string(100, '0') + "1995", "y(100)", 1, DATE_BAD_YEAR},
      // More than 255 digits taken give the value 0.
      {"y(300) over 300 digits gives 0", digits300, "y(300)", 1, DATE_BAD_YEAR},
      // The name is compared over its first characters; the text position
      // moves by the full count, past the end, so the year is never read.
      {"m(300) month name", march300, "m(300)yyyy", 60, DATE_BAD_YEAR},
      {"m(99999) month name", march300, "m(99999)yyyy", 60, DATE_BAD_YEAR},
      // "(" with no ")" in the next six characters is skipped with them.
      {"unclosed ( in the middle", "19950315", "yyyy(abcdefmmdd", 728367, DATE_OK},
      // Near the end it is skipped with the rest of the picture.
      {"unclosed ( at the end", "1995", "y(12", 693596, DATE_OK},
      {"lone ( at the end", "1995", "yyyy(", 728294, DATE_OK},
      {"( around non-digits is a literal", "1995xxxx0315", "yyyy(ab)mmdd", 728367, DATE_OK},
      // A count of 0 stands for nothing: no 1900 is added either.
      {"() makes the count 0: reads nothing", "0315", "y()mmdd", 74, DATE_BAD_YEAR},
      {"six digits in parentheses are no repeat count", "1995", "y(123456)", 693596, DATE_OK},
  };
  // The repeat-count rows follow from ReadPictureElement. "y(12" and "y(123456)" both come out as
  // a single y, which takes no digits and gives 1900. "yyyy(ab)" ends the run at the parenthesis,
  // so its four characters are literals that step over "xxxx". Where the year is bad, the date is
  // in year 1: 15 March is day 74 and 1 March is day 60.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DateValue value;
    EXPECT_EQ(conversion.DateFromText(value, row.text.c_str(), row.picture, 0), row.status);
    EXPECT_EQ(value.dayNumber, row.dayNumber);
  }
}

struct DurationCase {
  const char* name;
  const char* text;
  const char* picture;
  // A signed count of days, not a date. The sign of the text applies to the milliseconds too.
  int32_t days;
  int32_t milliseconds;
  uint16_t status;
};

// The leading sign is taken off first and applied to each field, so "-0 01:00" still gives
// -3600000 ms although its day count is 0. This also explains the limits: "-2147483648" is read as
// 2147483648, held at INT32_MAX and then negated, while "--2147483648" keeps its second minus,
// reads INT32_MIN, and negating that wraps back to itself. Hour 25 is pulled back to 23, but -24
// becomes 0.
const DurationCase kDurationCases[] = {
    {"negative duration", "-1 02:03:04.005", "dd hh:mm:ss.msc", -1, -7384005, DATE_OK},
    {"blanks and plus skipped", "  +5 00:00:01.000", "dd hh:mm:ss.msc", 5, 1000, DATE_OK},
    {"tab before the sign", "\t-0 01:00:00.000", "dd hh:mm:ss.msc", 0, -3600000, DATE_OK},
    {"single d reads nothing", "7", "d", 0, 0, DATE_OK},
    {"mm is minutes", "05", "mm", 0, 300000, DATE_OK},
    {"hour 25", "25:00", "hh:mm", 0, 23 * MILLISECONDS_PER_HOUR, DATE_BAD_HOUR},
    {"minus signs are readable", "-5", "hh", 0, -5 * MILLISECONDS_PER_HOUR, DATE_OK},
    {"hour -24 repaired to 0", "-24", "hhh", 0, 0, DATE_BAD_HOUR},
    {"long day count", "123456 01:02:03.004", "d(10) hh:mm:ss.msc", 123456, 3723004, DATE_OK},
    {"day count above 32 bits", "99999999999", "d(11)", INT32_MAX, 0, DATE_OK},
    {"inner minus: day count below 32 bits", "+-99999999999", "d(12)", INT32_MIN, 0, DATE_OK},
    {"negated day count above 32 bits", "-2147483648", "d(11)", -INT32_MAX, 0, DATE_OK},
    {"negating the lowest day count wraps", "--2147483648", "d(11)", INT32_MIN, 0, DATE_OK},
    {"elements past the end read nothing", "5", "dd hh", 5, 0, DATE_OK},
    {"a count-1 element negates its field again", "-5 x", "hh h", 0, 5 * MILLISECONDS_PER_HOUR,
     DATE_OK},
    {"y and j are literals", "y1j2", "yhhjdd", 2, MILLISECONDS_PER_HOUR, DATE_OK},
    {"literals past the end", "", "x-x-x-x hh ss", 0, 0, DATE_OK},
};

TEST_F(DateParseTest, DurationTexts) {
  for (const DurationCase& row : kDurationCases) {
    SCOPED_TRACE(row.name);
    DateValue value{99, 99};
    // Mode 1 reads mm as minutes even with no hour before it, and treats y and j as literals.
    const uint16_t status = conversion.DateFromText(value, row.text, row.picture, 1);
    EXPECT_EQ(value.dayNumber, row.days);
    EXPECT_EQ(value.milliseconds, row.milliseconds);
    EXPECT_EQ(status, row.status);
  }
}

// Text 112 is "d(10) hh:mm:ss.msc". The ten-digit day element ends early at the blank after
// 123456, and the minus reaches both fields.
TEST_F(DateParseTest, DurationDefaultPictureIsText112) {
  DateValue value;
  EXPECT_EQ(conversion.DateFromText(value, "-123456 01:02:03.004", nullptr, 1), DATE_OK);
  EXPECT_EQ(value.dayNumber, -123456);
  EXPECT_EQ(value.milliseconds, -3723004);
}

// Zero is a valid duration, so a null text is DATE_OK here, while calendar mode reports a bad
// year.
TEST_F(DateParseTest, MissingDurationTextIsZero) {
  DateValue value{99, 99};
  EXPECT_EQ(conversion.DateFromText(value, nullptr, "dd hh", 1), DATE_OK);
  EXPECT_EQ(value.dayNumber, 0);
  EXPECT_EQ(value.milliseconds, 0);
}

// The count goes in as the most characters to take and comes back as the number taken. The result
// is 1 when the full count was reached and 0 otherwise, even if some digits were read: "19" with a
// count of 4 gives 0, yet its value is 19.
TEST(ScanDigitsTest, ReadsUpToCount) {
  const struct {
    const char* name;
    const char* text;
    int16_t count;
    int16_t allowMinus;
    // The value is 16 bits wide, so 70000 comes back as 70000 - 65536 = 4464. In "1-2" the minus
    // is taken and counted, but the number ends before it.
    int16_t result, countAfter, value;
  } rows[] = {
      {"all digits", "1995", 4, 0, 1, 4, 1995},
      {"stops at count", "199503", 4, 0, 1, 4, 1995},
      {"stops early", "19", 4, 0, 0, 2, 19},
      {"no digits", "ab", 2, 0, 0, 0, 0},
      {"empty", "", 2, 0, 0, 0, 0},
      {"minus not allowed", "-5", 2, 0, 0, 0, 0},
      {"minus allowed", "-5", 2, 1, 1, 2, -5},
      {"inner minus taken", "1-2", 3, 1, 1, 3, 1},
      {"over 16 bits wraps", "70000", 5, 0, 1, 5, 4464},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int16_t count = row.count;
    // A value no row expects, which shows that the output is written even when nothing is read.
    int16_t value = 77;
    EXPECT_EQ(ScanDigits(row.text, count, value, row.allowMinus), row.result);
    EXPECT_EQ(count, row.countAfter);
    EXPECT_EQ(value, row.value);
  }
}

// Up to 255 characters are converted. The 256th ends the scan with a value of 0, and the count
// reports the 256 characters taken.
TEST(ScanDigitsTest, MoreThan255CharactersGiveZero) {
  const std::string ones(256, '1');
  int16_t count = 300;
  int16_t value = 77;
  EXPECT_EQ(ScanDigits(ones.c_str(), count, value, 0), 0);
  EXPECT_EQ(count, 256);
  EXPECT_EQ(value, 0);
  const std::string fits = std::string(254, '0') + "7";
  // The call above changed the count to 256, so it is set again. 254 zeros and a 7 make exactly
  // 255 characters.
  count = 255;
  EXPECT_EQ(ScanDigits(fits.c_str(), count, value, 0), 1);
  EXPECT_EQ(value, 7);
}

// Unlike the 16-bit reader, this one holds a value out of range at the nearest 32-bit limit
// instead of wrapping. The minus uses up one of the counted characters, hence 11 for ten digits.
TEST(ScanDigitsTest, LongDigits) {
  const struct {
    const char* name;
    const char* text;
    int16_t count;
    int32_t value;
  } rows[] = {
      {"large", "2147483647", 10, INT32_MAX},
      {"above 32 bits held", "2147483648", 10, INT32_MAX},
      {"negative", "-2147483648", 11, INT32_MIN},
      {"below 32 bits held", "-9999999999", 11, INT32_MIN},
      {"ordinary", "123456", 6, 123456},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int16_t count = row.count;
    int32_t value = 0;
    EXPECT_EQ(ScanLongDigits(row.text, count, value, 1), 1);
    EXPECT_EQ(value, row.value);
  }
}

TEST(UpperCaseTextTest, AsciiAndAccentedLetters) {
  // Bytes of Windows-1252. The distance to the capital differs: E9 to C9 is 20 hex, FF to 9F is 60
  // and 9A to 8A is 10, so subtracting 32 throughout would not do.
  char text[] = "march \xE9t\xE9 \xFF\x9A 1995";
  UpperCaseText(text);
  EXPECT_STREQ(text, "MARCH \xC9T\xC9 \x9F\x8A 1995");
}

}  // namespace

}  // namespace convert
