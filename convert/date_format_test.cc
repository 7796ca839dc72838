// Value to date text: calendar and duration mode, the picture language, the
// output block in QHEAP and what happens when QHEAP fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/date_conversion.h"

namespace convert {

namespace {

// Checks the text, the status and the heap block that DateToText produces. SetUp loads the locale
// tables, and Format then converts a value, copies the text out of its block, checks the block's
// size and locks, and frees it. Two tables of rows drive calendar and duration mode, and further
// tests cover default pictures, names, oversized pieces and PadLeft by itself. The last group
// calls DateToText directly and makes chosen heap calls fail. Each test has its own conversion, so
// changed desk texts and armed failures don't reach the next one. A desk text that feeds the
// locale tables takes effect only after another LoadLocaleTexts.
class DateFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { conversion.LoadLocaleTexts(); }

  // Formats, then takes the text out of the block as the field writer does
  // (tag 11111) and frees it. "<no block>" when the handle is 0.
  std::string Format(DateValue value, const char* picture, int16_t durationMode,
                     uint16_t* status = nullptr) {
    uint16_t handle = 0;
    const uint16_t result = conversion.DateToText(value, handle, picture, durationMode);
    if (status) *status = result;
    if (handle == 0) return "<no block>";
    const char* text = static_cast<const char*>(conversion.heap.QHeapLock(11111, handle));
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return "<no lock>";
    std::string copy(text);
    EXPECT_EQ(conversion.heap.BlockSize(handle), static_cast<int32_t>(copy.size() + 1))
        << "the block is trimmed to the text";
    // The one lock counted here is the lock taken above; a count of 2 would mean that the
    // formatter kept its own.
    EXPECT_EQ(conversion.heap.LockCount(handle), 1) << "the formatter left the block unlocked";
    conversion.heap.QHeapUnlock(11111, handle);
    conversion.heap.QHeapFree(11111, handle);
    return copy;
  }

  DateConversion conversion;
};

// One row of either table. The mode is not part of the row: the test that walks the table passes 0
// for calendar values and 1 for durations.
struct FormatCase {
  const char* name;
  int32_t dayNumber;
  int32_t milliseconds;
  const char* picture;
  const char* text;
  uint16_t status;
};

// Day 1 is 1 January of year 1, and this day is a Wednesday. The weekday rows and the Monday two
// days earlier, 728365, depend on that.
constexpr int32_t k15March1995 = 728367;
constexpr int32_t k31December1995 = 728658;
// 12 * 3,600,000 + 34 * 60,000 + 56 * 1,000 + 789 milliseconds.
constexpr int32_t kTime = 45296789;   // 12:34:56.789

// Rows often come in pairs that differ in one rule. Days 0 and -1 both write "00010101", but only
// day 0 reports a repair. A number too wide for its element becomes nines (day 365 under "jj"
// gives "99"), while a year keeps its last digits (12345 under "yyyy" gives "2345"). "mm" is the
// minutes once after "hh" and the month otherwise, so the second "mm" of "hh:mm mm" writes 03.
// 728294 is 1 January 1995, and 243 days later is 1 September.
const FormatCase kCalendarCases[] = {
    {"dBASE date", k15March1995, 0, "yyyymmdd", "19950315", DATE_OK},
    {"first day", 1, 0, "yyyymmdd", "00010101", DATE_OK},
    {"no date", 0, 0, "yyyymmdd", "00010101", DATE_BAD_YEAR},
    {"negative year has no sign", -1, 0, "yyyymmdd", "00010101", DATE_OK},
    {"two-digit year", k15March1995, 0, "dd/mm/yy", "15/03/95", DATE_OK},
    {"time", k15March1995, kTime, "hh:mm:ss.msc", "12:34:56.789", DATE_OK},
    {"month before the hour, minutes after", k15March1995, kTime, "mm/dd/yyyy hh:mm",
     "03/15/1995 12:34", DATE_OK},
    {"minutes clear hourSeen", k15March1995, kTime, "hh:mm mm", "12:34 03", DATE_OK},
    {"single h clears hourSeen", k15March1995, kTime, "hh h mm", "12 h 03", DATE_OK},
    {"day of the year", k15March1995, 0, "jjj", "074", DATE_OK},
    {"day of the year too wide", k31December1995, 0, "jj", "99", DATE_OK},
    {"single letters are themselves", k15March1995, 0, "h-x", "h-x", DATE_OK},
    {"single letters keep their case", k15March1995, 0, "Y M D J H S W", "Y M D J H S W",
     DATE_OK},
    {"hour repaired", k15March1995, 86400000, "hh", "23", DATE_BAD_HOUR},
    {"negative time", k15March1995, -5, "hh:mm:ss.msc", "00:00:00.000", DATE_BAD_MILLISECOND},
    {"year 12345", 4508554, 0, "yyyy", "2345", DATE_OK},
    {"year 5", 1535, 0, "yyyy", "0005", DATE_OK},
    {"year wider than its digits", k15March1995, 0, "yyyyyy", "001995", DATE_OK},
    {"month name cut to three", k15March1995, 0, "mmm", "Mar", DATE_OK},
    {"month name never padded", k15March1995, 0, "mmmmmmmmmmmm", "March", DATE_OK},
    {"long month name cut", 728294 + 243, 0, "mmmmmm", "Septem", DATE_OK},
    {"weekday cut to two", k15March1995, 0, "ww", "We", DATE_OK},
    {"weekday in full", k15March1995, 0, "w(20)", "Wednesday", DATE_OK},
    {"Monday is text 21420", 728365, 0, "wwwwww", "Monday", DATE_OK},
    {"December is text 21438", k31December1995, 0, "mmmmmmmm", "December", DATE_OK},
    {"mixed case letters", k15March1995, 0, "YyYy-Mm-dD", "1995-03-15", DATE_OK},
    {"repeat counts", k15March1995, 0, "y(4)m(2)d(2)", "19950315", DATE_OK},
    {"msc in upper case", k15March1995, kTime, "MSC", "789", DATE_OK},
    {"day padded to the count", k15March1995, 0, "ddd", "015", DATE_OK},
    {"last day of the range", DATE_LAST_DAY_NUMBER, 0, "yyyyymmdd", "327671231", DATE_OK},
    {"beyond the range", INT32_MAX, 0, "yyyyymmdd", "327671231", DATE_BAD_YEAR},
};

TEST_F(DateFormatTest, CalendarValues) {
  for (const FormatCase& row : kCalendarCases) {
    SCOPED_TRACE(row.name);
    uint16_t status = 0;
    EXPECT_EQ(Format(DateValue{row.dayNumber, row.milliseconds}, row.picture, 0, &status),
              row.text);
    EXPECT_EQ(status, row.status);
  }
}

// The sign is written once, before the day count, and the time parts follow without one:
// -7,384,005 ms is 2 h, 3 min, 4 s and 5 ms, written "02:03:04.005". A negative time puts the sign
// even before a day count of 0, as in "-0 001". The day count is not held to the width of its
// element, unlike the day of the year in calendar mode, so 123456 under "dd" stays whole. "mm"
// needs no "hh" before it to mean minutes.
const FormatCase kDurationCases[] = {
    {"negative duration", -1, -7384005, "dd hh:mm:ss.msc", "-1 02:03:04.005", DATE_OK},
    {"day count in full", 123456, 0, "dd", "123456", DATE_OK},
    {"mm is minutes", 0, 5 * MILLISECONDS_PER_MINUTE, "mm", "05", DATE_OK},
    {"yy is 00", 5, 0, "yy", "00", DATE_OK},
    {"no month or weekday name", 5, 0, "[mmm][ww]", "[][]", DATE_OK},
    {"negative time only", 0, -1, "dd msc", "-0 001", DATE_OK},
    {"lowest day count", INT32_MIN, 0, "dd", "-2147483648", DATE_OK},
    {"hour repaired", 0, 86400000, "hh", "23", DATE_BAD_HOUR},
    {"default picture", -123456, -3723004, nullptr, "-123456 01:02:03.004", DATE_OK},
};

TEST_F(DateFormatTest, DurationValues) {
  for (const FormatCase& row : kDurationCases) {
    SCOPED_TRACE(row.name);
    uint16_t status = 0;
    EXPECT_EQ(Format(DateValue{row.dayNumber, row.milliseconds}, row.picture, 1, &status),
              row.text);
    EXPECT_EQ(status, row.status);
  }
}

// A duration has no month or weekday, so both names come from the same entry. The second load is
// needed because the names are read from the loaded tables and not from the desk.
TEST_F(DateFormatTest, DurationNamesAreEntryZero) {
  conversion.desk.SetText(QDESK_NO_NAME, "--");
  conversion.LoadLocaleTexts();
  EXPECT_EQ(Format(DateValue{5, 0}, "mmm ww", 1), "-- --");
}

TEST_F(DateFormatTest, DefaultCalendarPictureIsText117) {
  EXPECT_EQ(Format(DateValue{k15March1995, kTime}, nullptr, 0), "15 Mar 1995 12:34:56");
  EXPECT_EQ(Format(DateValue{k15March1995, kTime}, "", 0), "15 Mar 1995 12:34:56");
  // No reload follows: the default picture is read from the desk at each conversion, unlike the
  // names and the pad text.
  conversion.desk.SetText(QDESK_CALENDAR_PICTURE, "yyyymmdd");
  EXPECT_EQ(Format(DateValue{k15March1995, 0}, nullptr, 0), "19950315");
}

TEST_F(DateFormatTest, DefaultPicturesReadBack) {
  // Whole seconds only, because the default calendar picture writes no milliseconds and they would
  // be lost on the way back. Day 3652059 is 31 December 9999, the last day whose year has four
  // digits.
  const DateValue values[] = {{k15March1995, 45296000}, {1, 0}, {3652059, 86399000}};
  for (const DateValue& value : values) {
    const std::string text = Format(value, nullptr, 0);
    SCOPED_TRACE(text);
    DateValue back;
    EXPECT_EQ(conversion.DateFromText(back, text.c_str(), nullptr, 0), DATE_OK);
    EXPECT_EQ(back.dayNumber, value.dayNumber);
    EXPECT_EQ(back.milliseconds, value.milliseconds);
  }
  // The default duration picture does write milliseconds, so a single one must survive the round
  // trip, as must the sign and a ten-digit day count.
  const DateValue durations[] = {{-123456, -3723004}, {0, 1}, {2000000000, 86399999}};
  for (const DateValue& value : durations) {
    const std::string text = Format(value, nullptr, 1);
    SCOPED_TRACE(text);
    DateValue back;
    EXPECT_EQ(conversion.DateFromText(back, text.c_str(), nullptr, 1), DATE_OK);
    EXPECT_EQ(back.dayNumber, value.dayNumber);
    EXPECT_EQ(back.milliseconds, value.milliseconds);
  }
}

TEST_F(DateFormatTest, OnlyTheFirst63PictureCharactersCount) {
  // The dashes use up all 63 places, so the year element behind them is cut off and must leave no
  // trace.
  const std::string picture = std::string(63, '-') + "yyyy";
  EXPECT_EQ(Format(DateValue{k15March1995, 0}, picture.c_str(), 0), std::string(63, '-'));
}

TEST_F(DateFormatTest, LocalisedNames) {
  conversion.desk.SetText(QDESK_FIRST_WEEKDAY, "Lundi");
  // Month names lie in calendar order from the first entry, so an offset of 2 is March.
  conversion.desk.SetText(QDESK_FIRST_MONTH_NAME + 2, "mars");
  conversion.LoadLocaleTexts();
  EXPECT_EQ(Format(DateValue{728365, 0}, "wwwwwww dd mmmm yyyy", 0), "Lundi 13 mars 1995");
}

// Repeat counts that would make a piece longer than its 63-character scratch
// text are held at 63; names are never longer than their entries anyway.
TEST_F(DateFormatTest, OversizedPiecesAreBounded) {
  // The expected texts follow from the limit of 63: "y(100)" gives 59 zeros and the 4 digits of
  // the year. In "yyyy(abcdef-mm" the bracket and the six characters "abcdef" are dropped, and
  // reading goes on at "-mm". In "yyyy(ab)" the closing bracket is near enough but no number
  // stands between, so all four characters are copied as they are.
  const struct {
    const char* name;
    const char* picture;
    std::string text;
  } rows[] = {
      {"y(100) pads to 63", "y(100)", std::string(59, '0') + "1995"},
      {"d(99999) pads to 63", "d(99999)", std::string(61, '0') + "15"},
      {"j(64) gives 63", "j(64)", std::string(61, '0') + "74"},
      {"m(300) is the whole name", "m(300)", "March"},
      {"w(300) is the whole name", "w(300)", "Wednesday"},
      {"unclosed ( skipped with the next six", "yyyy(abcdef-mm", "1995-03"},
      {"unclosed ( near the end skipped with the rest", "yyyy(1", "1995"},
      {"( around non-digits is a literal", "yyyy(ab)", "1995(ab)"},
      {"() makes the count 0: nothing", "y()-mm", "-03"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Format(DateValue{k15March1995, 0}, row.picture, 0), row.text);
  }
}

TEST_F(DateFormatTest, LongPadTextIsCutToTheScratchText) {
  conversion.desk.SetText(QDESK_PAD_TEXT, "ab");
  conversion.LoadLocaleTexts();
  // Each missing place takes a whole copy of the pad text: "15" lacks two places of four, so "ab"
  // comes twice and the piece is six characters long.
  EXPECT_EQ(Format(DateValue{k15March1995, 0}, "dddd", 0), "abab15");
  conversion.desk.SetText(QDESK_PAD_TEXT, "abcdefg");
  conversion.LoadLocaleTexts();
  // 58 missing places of seven characters each would need 406 characters. The padding is cut to
  // 61, which leaves room for both digits of the day.
  const std::string wide = Format(DateValue{k15March1995, 0}, "d(60)", 0);
  EXPECT_EQ(wide.size(), 63u);
  EXPECT_EQ(wide.substr(0, 7), "abcdefg");
  EXPECT_EQ(wide.substr(61), "15");
}

// Width counts copies of the pad, not characters of the result: "5" at width 3 lacks two places,
// so "ab" gives "abab5". A text longer than its width is replaced by that many nines, which for
// width 0 leaves an empty text.
TEST(PadLeftTest, Widths) {
  const struct {
    const char* name;
    const char* text;
    int16_t width;
    const char* pad;
    const char* result;
  } rows[] = {
      {"shorter", "5", 3, "0", "005"},
      {"equal", "123", 3, "0", "123"},
      {"longer becomes nines", "365", 2, "0", "99"},
      {"two-character pad", "5", 3, "ab", "abab5"},
      {"empty pad", "5", 3, "", "5"},
      {"width 0 of a longer text", "5", 0, "0", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    char text[DATE_PIECE_SIZE];
    std::strcpy(text, row.text);
    PadLeft(text, row.width, row.pad, sizeof text);
    EXPECT_STREQ(text, row.result);
  }
}

TEST(PadLeftTest, NeverWritesPastCapacity) {
  char text[8] = "5";
  // Eight bytes hold seven characters and the terminator, so only six of the 19 zeros fit.
  PadLeft(text, 20, "0", sizeof text);
  EXPECT_STREQ(text, "0000005");
  char nines[8] = "1234567";
  // Seven characters are fewer than 30, so this call pads and writes no nines. The buffer is
  // already full, and the number must stay as it is.
  PadLeft(nines, 30, "0", sizeof nines);
  EXPECT_STREQ(nines, "1234567");
}

// --- the output block ---

// A picture whose text is 640 characters: 10 pieces of 63 and 10 dashes.
const char* const kLongPicture =
    "y(63)-d(63)-h(63)-s(63)-j(63)-y(63)-d(63)-h(63)-s(63)-j(63)-";

TEST_F(DateFormatTest, BlockGrowsInStepsAndIsTrimmed) {
  conversion.heap.RecordCalls(true);
  uint16_t handle = 0;
  conversion.DateToText(DateValue{k15March1995, kTime}, handle, kLongPicture, 0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(conversion.heap.BlockSize(handle), 641);
  std::string sizes;
  // This walk must come before the lock below, whose tag is the field writer's and not the
  // formatter's.
  for (const QHeap::Call& call : conversion.heap.calls()) {
    EXPECT_EQ(call.tag, QHEAP_TAG_DATE_FORMATTER);
    if (call.kind == QHeap::Call::ALLOC) sizes += "alloc " + std::to_string(call.size) + ";";
    if (call.kind == QHeap::Call::REALLOC) sizes += "realloc " + std::to_string(call.size) + ";";
  }
  // 640 characters don't fit the first 512 bytes, so one step of 512 is added, and the trim then
  // leaves the text and its terminator.
  EXPECT_EQ(sizes, "alloc 512;realloc 1024;realloc 641;");
  const char* text = static_cast<const char*>(conversion.heap.QHeapLock(11111, handle));
  const std::string expected = std::string(59, '0') + "1995-" + std::string(61, '0') + "15-" +
                               std::string(61, '0') + "12-" + std::string(61, '0') + "56-" +
                               std::string(61, '0') + "74-";
  EXPECT_EQ(std::string(text), expected + expected);
  conversion.heap.QHeapUnlock(11111, handle);
  conversion.heap.QHeapFree(11111, handle);
  EXPECT_EQ(conversion.heap.liveBlocks(), 0u);
}

TEST_F(DateFormatTest, FailedAllocationGivesNoHandleAndOneFailedCall) {
  conversion.heap.FailResize(1);
  // Starts at a value other than 0, so the check below proves that the failure itself cleared the
  // handle.
  uint16_t handle = 77;
  const uint16_t status = conversion.DateToText(DateValue{0, 0}, handle, "yyyymmdd", 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(conversion.heap.failedCalls(), 1u);
  EXPECT_EQ(conversion.heap.liveBlocks(), 0u);
  // The status tells of the repair of day 0 and not of the heap, so a caller can see the failure
  // only in the handle.
  EXPECT_EQ(status, DATE_BAD_YEAR);
}

TEST_F(DateFormatTest, FailedGrowthGivesNoHandleAndOneFailedCall) {
  // Allocations and resizes share one count: the first is the allocation, and with this long
  // picture the second is the growth to 1024.
  conversion.heap.FailResize(2);
  uint16_t handle = 77;
  conversion.DateToText(DateValue{k15March1995, 0}, handle, kLongPicture, 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(conversion.heap.faultsFired(), 1u);
  EXPECT_EQ(conversion.heap.failedCalls(), 1u);
  EXPECT_EQ(conversion.heap.liveBlocks(), 0u) << "the old block is released";
}

TEST_F(DateFormatTest, FailedFinalShrinkGivesNoHandleWithoutFailedCall) {
  // The short text never outgrows the first 512 bytes, so here the second counted call is the trim
  // to 9 bytes. Its failure also costs the caller the block, but it is not reported as a failed
  // call.
  conversion.heap.FailResize(2);
  uint16_t handle = 77;
  conversion.DateToText(DateValue{k15March1995, 0}, handle, "yyyymmdd", 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(conversion.heap.faultsFired(), 1u);
  EXPECT_EQ(conversion.heap.failedCalls(), 0u);
  EXPECT_EQ(conversion.heap.liveBlocks(), 0u);
}

TEST_F(DateFormatTest, FailedLockGivesNoHandleWithoutFailedCall) {
  // The allocation has succeeded by the time the lock fails, so the formatter must free the block
  // itself before it gives back 0.
  conversion.heap.FailLock(1);
  uint16_t handle = 77;
  conversion.DateToText(DateValue{k15March1995, 0}, handle, "yyyymmdd", 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(conversion.heap.failedCalls(), 0u);
  EXPECT_EQ(conversion.heap.liveBlocks(), 0u);
}

// Each QHEAP allocation or resize failing in turn: the result is the full
// text or no block at all, QHeapFailed is called only for the allocation and
// the growth, and nothing is left behind.
TEST_F(DateFormatTest, EveryHeapFailureIsCleanSweep) {
  const std::string full = Format(DateValue{k15March1995, kTime}, kLongPicture, 0);
  // The long picture makes three counted calls: allocation, growth and trim. Rounds 1 to 3 each
  // hit one of them; in round 4 no failure fires, which ends the loop.
  for (uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE("failing resize " + std::to_string(nth));
    // A new conversion for each round starts the counts of calls and failures at zero again.
    DateConversion fresh;
    fresh.LoadLocaleTexts();
    fresh.heap.FailResize(nth);
    uint16_t handle = 0;
    fresh.DateToText(DateValue{k15March1995, kTime}, handle, kLongPicture, 0);
    if (fresh.heap.faultsFired() == 0) {
      ASSERT_NE(handle, 0);
      EXPECT_GE(nth, 4u) << "alloc, growth and shrink were all tried";
      break;
    }
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(fresh.heap.liveBlocks(), 0u);
    // Rounds 1 and 2 are the allocation and the growth, which are reported; round 3 is the trim,
    // which is not.
    EXPECT_EQ(fresh.heap.failedCalls(), nth <= 2 ? 1u : 0u);
  }
  EXPECT_EQ(full.size(), 640u);
}

TEST_F(DateFormatTest, FormatterLeavesTheCallersValueAlone) {
  // A time of -5 has to be repaired before it can be written, so a repair made on the caller's own
  // value would show here.
  const DateValue value{k15March1995, -5};
  DateValue copy = value;
  uint16_t handle = 0;
  conversion.DateToText(copy, handle, "yyyy", 0);
  EXPECT_EQ(copy.dayNumber, value.dayNumber);
  EXPECT_EQ(copy.milliseconds, value.milliseconds);
  conversion.heap.QHeapFree(11111, handle);
}

}  // namespace

}  // namespace convert
