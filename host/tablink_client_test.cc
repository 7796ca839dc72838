// The host side of tablink's value forms: day numbers, date texts, the
// decoding of read replies and the Windows ANSI texts.
#include "host/tablink_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace host {

namespace tablink {
namespace {

// Checks the values a tablink client puts into requests and takes out of replies; no connection is
// opened, as the helpers get literal bytes or plain values and return their results directly.
// Where a test walks a table of rows, SCOPED_TRACE adds the row's name or text to a failure. Dates
// and ANSI texts are converted in both directions against the same literals. Replies are built
// byte by byte, some of them cut short, because a short reply must give a default or fewer values.
// The tests share no state, so they can run in any order.
TEST(TablinkClientDates, DayNumbersCountFromTheFirstOfJanuaryOfYearOne) {
  struct Case {
    const char* name;
    int32_t year, month, day;
    int32_t dayNumber;
  } cases[] = {
      {"day one", 1, 1, 1, 1},
      {"end of year one", 1, 12, 31, 365},
      {"1 January 1900", 1900, 1, 1, 693596},
      {"1 January 1970", 1970, 1, 1, 719163},
      {"leap day 2000", 2000, 2, 29, 730179},
      {"1 March 2000", 2000, 3, 1, 730180},
      {"1 March 1900 (no leap day before it)", 1900, 3, 1, 693655},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // For 1 January 1900, 1899 years of 365 days and 460 leap days (474 - 18 + 4) make 693595, and
    // day one counts as 1, which gives 693596.
    EXPECT_EQ(DayNumberFromCivil(row.year, row.month, row.day), row.dayNumber);
    int32_t y, m, d;
    CivilFromDayNumber(row.dayNumber, &y, &m, &d);
    EXPECT_EQ(y, row.year);
    EXPECT_EQ(m, row.month);
    EXPECT_EQ(d, row.day);
  }
}

// Year 0 is refused because the count starts in year 1, and 2023-02-29 because the day is checked
// against the month's length in that year. A month or day may have one digit, but the dashes are
// required and nothing may follow the day.
TEST(TablinkClientDates, OnlyRealDatesParse) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {"2024-02-29", true}, {"2023-02-29", false}, {"1999-12-31", true}, {"1999-13-01", false},
      {"1999-12-32", false}, {"0000-01-01", false}, {"1999-1-5", true},   {"1999-01-05x", false},
      {"", false},           {"19990105", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    DateValue value;
    EXPECT_EQ(ParseIsoDate(row.text, &value), row.parses);
  }
  // The second field is milliseconds after midnight: 12 * 3600000 + 34 * 60000 + 56 * 1000 + 789 =
  // 45296789. With 0 there, the time is left out of the text.
  DateValue value{730179, 45296789};
  EXPECT_EQ(FormatDateValue(value), "2000-02-29 12:34:56.789");
  EXPECT_EQ(FormatDateValue(DateValue{693596, 0}), "1900-01-01");
}

// Copies the whole range, so a zero byte inside the text is kept.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The data has no offsets or separators: each type letter decides how many bytes are taken, here 6
// + 8 + 1 + 2 + 8 + 0 + 8 = 33. A wrong width for one value would shift all those after it.
TEST(TablinkClientDecode, ValuesAreTakenOneAfterAnotherByType) {
  double number = 42.5;
  // The explicit length 6 takes in the terminating zero, which ends the C value before the
  // double's bytes begin.
  std::vector<uint8_t> data = Bytes(std::string("Smith\0", 6));
  data.insert(data.end(), reinterpret_cast<uint8_t*>(&number), reinterpret_cast<uint8_t*>(&number) + 8);
  data.push_back(server::LOGICAL_NONE);
  // The decoder must step over 0xEE as well; if it took only the zero, the next N value would
  // start one byte early and miss the marker.
  data.insert(data.end(), {0, 0xEE});  // an empty memo: two bytes
  data.insert(data.end(), {0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x7F});  // the overflow marker
  int32_t day = 693596, ms = 0;
  data.insert(data.end(), reinterpret_cast<uint8_t*>(&day), reinterpret_cast<uint8_t*>(&day) + 4);
  data.insert(data.end(), reinterpret_cast<uint8_t*>(&ms), reinterpret_cast<uint8_t*>(&ms) + 4);
  auto values = DecodeFieldValues(data, {'C', 'N', 'L', 'M', 'N', 'X', 'D'});
  ASSERT_EQ(values.size(), 7u);
  EXPECT_EQ(values[0].text, "Smith");
  EXPECT_EQ(values[1].number, 42.5);
  EXPECT_EQ(values[2].logical, server::LOGICAL_NONE);
  EXPECT_EQ(values[3].kind, FieldValue::Kind::kText);
  EXPECT_EQ(values[3].text, "");
  EXPECT_EQ(values[4].kind, FieldValue::Kind::kOverflow);
  // X takes no bytes but still gives a value, so the result keeps one entry for each type letter.
  EXPECT_EQ(values[5].kind, FieldValue::Kind::kEmpty);
  EXPECT_EQ(values[6].date.day, 693596);
  // A reply cut short gives the values that are whole.
  data.resize(data.size() - 3);
  // 30 of the 33 bytes are left, so the date has 5 of its 8 and is dropped.
  EXPECT_EQ(DecodeFieldValues(data, {'C', 'N', 'L', 'M', 'N', 'X', 'D'}).size(), 6u);
}

// Only the whole 8-byte pattern is the overflow marker; any other value
// whose first byte is "*" is the double it spells, in N and F fields alike.
TEST(TablinkClientDecode, OnlyTheWholePatternIsTheOverflowMarker) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool overflow;
  } cases[] = {
      {"the marker", {0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x7F}, true},
      {"56.22337, whose lowest byte is 0x2A", {0x2A, 0x74, 0x5E, 0x63, 0x97, 0x1C, 0x4C, 0x40}, false},
      {"the star and seven bytes the old server left", {0x2A, 1, 2, 3, 4, 5, 6, 7}, false},
      {"the marker with its last byte changed", {0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF}, false},
      {"the marker with its first byte changed", {0x2B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0x7F}, false},
      {"another quiet NaN", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F}, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsOverflowMarker(row.bytes.data()), row.overflow);
    for (char type : {'N', 'F'}) {
      auto values = DecodeFieldValues(row.bytes, {type});
      ASSERT_EQ(values.size(), 1u);
      EXPECT_EQ(values[0].kind, row.overflow ? FieldValue::Kind::kOverflow : FieldValue::Kind::kNumber);
      if (!row.overflow) {
        double expected;
        std::memcpy(&expected, row.bytes.data(), 8);
        // A NaN is unequal even to itself, so EXPECT_EQ would fail here. The marker's own bytes
        // spell a NaN, and so do the rows with one byte of it changed.
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(values[0].number));
        } else {
          EXPECT_EQ(values[0].number, expected);
        }
      }
    }
  }
  double example;
  const uint8_t exampleBytes[8] = {0x2A, 0x74, 0x5E, 0x63, 0x97, 0x1C, 0x4C, 0x40};
  std::memcpy(&example, exampleBytes, 8);
  EXPECT_NEAR(example, 56.22337, 1e-12) << "the example's bytes are the number's";
}

// The two texts of a row may differ in length: the euro sign is three bytes in UTF-8 and the
// single byte 0x80 in code page 1252.
TEST(TablinkClientText, AnsiAndUtf8ConvertBothWays) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"latin letters", "Zo\xC3\xAB S\xC3\xB8rby", "Zo\xEB S\xF8rby"},
      {"euro sign", "\xE2\x82\xAC", "\x80"},
      {"curly quotes", "\xE2\x80\x9Cx\xE2\x80\x9D", "\x93x\x94"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AnsiFromUtf8(row.utf8), row.ansi);
    EXPECT_EQ(Utf8FromAnsi(row.ansi), row.utf8);
  }
  // Three UTF-8 bytes give one "?", which cannot be turned back, so this case stands outside the
  // two-way table.
  EXPECT_EQ(AnsiFromUtf8("\xE4\xB8\xAD"), "?");  // not in code page 1252
}

// The fixed part is 16 bytes, with a number at byte 8; text starts at byte 16 and ends with a
// zero, so "hi" makes 19 bytes.
TEST(TablinkClientWrite, TheWriteFieldPayloadIsLaidOutByOffset) {
  std::vector<uint8_t> payload = WriteFieldPayload(3, 0x0102, WriteNumber(1.0));
  ASSERT_EQ(payload.size(), 17u);
  EXPECT_EQ(payload[0], 3);
  // The second argument is stored low byte first: 0x0102 gives 2, then 1.
  EXPECT_EQ(payload[2], 2);
  EXPECT_EQ(payload[3], 1);
  EXPECT_EQ(payload[4], 1);
  double value;
  std::memcpy(&value, &payload[8], 8);
  EXPECT_EQ(value, 1.0);
  // Byte 4 depends on the value written: 1 for the number above, 0 for no value, and the logical
  // byte itself for a logical.
  EXPECT_EQ(WriteFieldPayload(0, 0, WriteNoValue())[4], 0);
  EXPECT_EQ(WriteFieldPayload(0, 0, WriteLogical(server::LOGICAL_NONE))[4], server::LOGICAL_NONE);
  std::vector<uint8_t> text = WriteFieldPayload(0, 0, WriteText("hi"));
  EXPECT_EQ(std::vector<uint8_t>(text.begin() + 16, text.end()), std::vector<uint8_t>({'h', 'i', 0}));
}

// Replies as tablink lays them out, byte by byte: a double and a logical
// byte after it for NEXT, one logical byte for GOTO and AT_END, one double
// for POSITION, COUNT and PACK.
TEST(TablinkClientDecode, TheMovingAndCountingRepliesAreReadWhereTablinkPutsThem) {
  // The status is always STATUS_OK here, so only the length and content of the data can change
  // what the readers return.
  auto withDouble = [](double value, std::vector<uint8_t> after) {
    std::vector<uint8_t> data(8);
    std::memcpy(data.data(), &value, 8);
    data.insert(data.end(), after.begin(), after.end());
    return Reply{server::STATUS_OK, data};
  };
  Reply next = withDouble(7.0, {server::LOGICAL_TRUE});
  EXPECT_EQ(NextCurrent(next), 7.0);
  EXPECT_TRUE(NextActive(next));
  EXPECT_FALSE(NextActive(withDouble(7.0, {server::LOGICAL_FALSE})));
  // The data ends at byte 8, just where the logical byte would stand, and the missing byte reads
  // as false.
  EXPECT_FALSE(NextActive(withDouble(7.0, {})));  // cut short
  EXPECT_TRUE(GotoActive(Reply{server::STATUS_OK, {server::LOGICAL_TRUE}}));
  EXPECT_FALSE(GotoActive(Reply{server::STATUS_OK, {server::LOGICAL_FALSE}}));
  EXPECT_TRUE(AtEndFlag(Reply{server::STATUS_OK, {server::LOGICAL_TRUE}}));
  EXPECT_FALSE(AtEndFlag(Reply{server::STATUS_OK, {}}));
  EXPECT_EQ(PositionCurrent(withDouble(3.0, {})), 3.0);
  EXPECT_EQ(CountRecords(withDouble(12.0, {})), 12.0);
  EXPECT_EQ(PackRemaining(withDouble(9.0, {})), 9.0);
  EXPECT_EQ(CountRecords(Reply{server::STATUS_OK, {1, 2, 3}}), 0.0);  // too short for a double
  EXPECT_EQ(AppendedRecord(withDouble(13.0, {})), 13.0);
  EXPECT_EQ(InsertedCount(withDouble(14.0, {})), 14.0);
  EXPECT_EQ(InsertedCount(Reply{server::STATUS_OK, {1}}), 0.0);
  EXPECT_EQ(ReservedSlot(Reply{server::STATUS_OK, {0x03, 0x01}}), 0x0103);  // low byte first
  EXPECT_EQ(ReservedSlot(Reply{server::STATUS_OK, {0x03}}), 0);             // cut short
}

}  // namespace
}  // namespace tablink

}  // namespace host
