// Field text: trimming, filling, number layout and number scanning.
#include "tablefile/field_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tablefile {
namespace {

// Checks the field text routines, mostly with tables of inputs and expected results, and each test
// stands on its own. FieldFromNumber gets its digits from NumberScan, so a change to the scanner
// can fail the layout test as well as the scanning tests. Outputs are preset to marker values
// where a test must show that a routine wrote, or did not write, to them.
TEST(FieldFromNumberTest, LaysOutNumberTexts) {
  struct Row {
    const char* name;
    const char* number;
    int16_t width;
    // Decimals need room for a point and one digit before it: 2 decimals in width 3 are refused
    // because 2 + 2 > 3.
    int16_t decimals;
    const char* field;  // null: refused
  } rows[] = {
      {"negative, one more decimal", "-12.34", 8, 3, " -12.340"},
      {"zero before the point", "0.5", 5, 2, " 0.50"},
      {"decimals cut, not rounded", "3.14159", 6, 2, "  3.14"},
      {"integer gets decimals", "12", 6, 2, " 12.00"},
      {"decimals dropped", "1234.5", 6, 0, "  1234"},
      {"zero", "0", 6, 2, "  0.00"},
      {"zero with decimals", "0.00", 6, 2, "  0.00"},
      {"negative zero", "-0.00", 6, 2, "  0.00"},
      {"zero, no decimals", "0", 5, 0, "    0"},
      {"leading zeros", "007", 4, 0, "   7"},
      {"plus sign", "+5", 3, 0, "  5"},
      {"point at the end", "12.", 5, 0, "   12"},
      {"too wide", "12345", 4, 0, nullptr},
      {"exactly fits", "1234", 4, 0, "1234"},
      {"two decimals in width 3", "1.25", 3, 2, nullptr},
      {"zero with two decimals in width 3", "0", 3, 2, nullptr},
      {"width 0", "1", 0, 0, nullptr},
      {"negative decimals", "1", 5, -1, nullptr},
      {"empty", "", 5, 0, nullptr},
      {"blanks", "   ", 5, 0, nullptr},
      {"trailing blank", "12 ", 5, 0, nullptr},
      {"leading blanks", "  12", 5, 0, "   12"},
      {"letter", "1e5", 5, 0, nullptr},
      {"two points", "1.2.3", 8, 2, nullptr},
      {"two minus signs", "--1", 5, 0, nullptr},
      {"point without a digit before it", ".5", 5, 2, nullptr},
      {"minus before a bare point", "-.5", 5, 2, nullptr},
      {"plus before a bare point", "+.5", 5, 2, nullptr},
      {"minus after the digits", "5-", 5, 0, nullptr},
      {"minus after the point", "5.-", 5, 0, nullptr},
      {"negative fits exactly", "-99.5", 5, 1, "-99.5"},
      {"negative one too wide", "-999.5", 5, 1, nullptr},
  };
  for (const Row& row : rows) {
    // All rows run through the same checks, so the row's name is what tells a failure's case.
    SCOPED_TRACE(row.name);
    char field[64];
    // "-12.34" in width 8 with 3 decimals: the integer part "-12" gets 8 - 3 - 1 = 4 places, hence
    // one blank, then ".34" and one filled zero.
    int result = FieldFromNumber(row.number, row.width, row.decimals, field);
    // The field's content isn't compared, since a number that is too wide is refused only after
    // the field was blanked.
    if (row.field == nullptr) {
      EXPECT_EQ(result, 1);
    } else {
      ASSERT_EQ(result, 0);
      // The field has no terminating zero, so the width must bound the string.
      EXPECT_EQ(std::string(field, static_cast<size_t>(row.width)), row.field);
    }
  }
}

TEST(NumberScanTest, FindsTheSignificantPart) {
  struct Row {
    const char* name;
    const char* number;
    int result;
    // For "00.25" the scan skips both zeros, then steps back to the one before the point, giving
    // offset 1 and length 4.
    int skip;  // offset of the significant part
    int16_t length;
    int16_t decimals;
  } rows[] = {
      {"plain", "42", 0, 0, 2, 0},
      {"negative with decimals", "-12.34", 0, 0, 6, 2},
      {"leading zeros skipped", "0042", 0, 2, 2, 0},
      {"zero before the point kept", "00.25", 0, 1, 4, 2},
      {"all zeros", "000.00", 0, 0, 0, 2},
      {"leading blanks", "  7", 0, 2, 1, 0},
      {"point at the end not counted", "8.", 0, 0, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char* start = nullptr;
    // No scan delivers -1, so an output left unwritten would show.
    int16_t length = -1, decimals = -1;
    ASSERT_EQ(NumberScan(row.number, &start, &length, &decimals), row.result);
    EXPECT_EQ(length, row.length);
    EXPECT_EQ(decimals, row.decimals);
    // A zero value has no offset to check: for "000.00" the start lies at 2, not at the row's 0.
    if (row.length > 0) {
      EXPECT_EQ(start - row.number, row.skip);
    }
  }
}

// The limit is on the position in the text, not on the count of digits.
TEST(NumberScanTest, ExaminesAtMostSixtyFourCharacters) {
  const char* start;
  int16_t length, decimals;
  std::string sixtyFour(63, '1');
  sixtyFour = "1" + sixtyFour;
  EXPECT_EQ(NumberScan(sixtyFour.c_str(), &start, &length, &decimals), 0);
  EXPECT_EQ(length, 64);
  std::string sixtyFive = sixtyFour + "1";
  EXPECT_EQ(NumberScan(sixtyFive.c_str(), &start, &length, &decimals), 1);
  // The digit stands at index 64, so it is refused although it is the only one.
  std::string blanksThenDigit = std::string(64, ' ') + "1";
  EXPECT_EQ(NumberScan(blanksThenDigit.c_str(), &start, &length, &decimals), 1);
}

TEST(FieldTrimTest, DropsLeadingBlanksOnly) {
  char text[16];
  ASSERT_EQ(FieldTrim("   AB  ", 7, text), 0);
  EXPECT_STREQ(text, "AB  ");
  // A marker text, to show that the refused calls below write nothing.
  std::strcpy(text, "untouched");
  EXPECT_EQ(FieldTrim("     ", 5, text), 1);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(FieldTrim("ABC", 0, text), 1);
  EXPECT_EQ(FieldTrim("ABC", -1, text), 1);
  EXPECT_STREQ(text, "untouched");
  // The width ends the copy, not the text's own terminating zero.
  ASSERT_EQ(FieldTrim("XYZ", 2, text), 0);
  EXPECT_STREQ(text, "XY");
}

TEST(FieldFillTest, AlignsAndCuts) {
  struct Row {
    const char* name;
    char alignment;
    uint16_t width;
    const char* text;
    // Exactly width characters. "ABCDE" right-aligned in 3 is copied from offset 5 - 3 = 2, giving
    // "CDE".
    const char* field;
  } rows[] = {
      {"left, cut", 'l', 5, "ABCDEFG", "ABCDE"},
      {"left, padded", 'l', 5, "AB", "AB   "},
      {"right, padded", 'r', 5, "ABC", "  ABC"},
      {"right upper-case letter", 'R', 4, "AB", "  AB"},
      {"right, cut at the front", 'r', 3, "ABCDE", "CDE"},
      {"other letters align left", 'x', 4, "A", "A   "},
      {"empty text", 'l', 3, "", "   "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char field[16];
    // The marker makes a write at field[width] visible; the buffer must stay larger than the
    // widest row.
    std::memset(field, '#', sizeof field);
    FieldFill(field, row.alignment, row.width, row.text);
    EXPECT_EQ(std::string(field, row.width), row.field);
    EXPECT_EQ(field[row.width], '#') << "wrote past the field";
  }
  // With width 0 even the first byte must stay as it was.
  char untouched[2] = {'#', '#'};
  FieldFill(untouched, 'l', 0, "AB");
  EXPECT_EQ(untouched[0], '#');
}

}  // namespace
}  // namespace tablefile
