// QTEXT operations.
#include "convert/qtext.h"

#include <gtest/gtest.h>

#include <cstring>

namespace convert {

namespace {

// Checks the text operations against literal inputs and expected results. The copy tests first
// fill the destination with 'x', so a byte that still holds 'x' shows where the copy stopped. The
// comparison and integer tests loop over named rows, and the trace puts the row's name into a
// failure message.
TEST(QTextTest, CopyBlockCopiesZeroBytesAndAddsNoTerminator) {
  const char source[5] = {'a', '\0', 'b', '\0', 'c'};
  char destination[6];
  std::memset(destination, 'x', sizeof destination);
  QTextCopyBlock(destination, source, 5);
  EXPECT_EQ(std::memcmp(destination, source, 5), 0);
  EXPECT_EQ(destination[5], 'x');
}

TEST(QTextTest, CopyPartAddsNoTerminator) {
  char destination[6];
  std::memset(destination, 'x', sizeof destination);
  QTextCopyPart(destination, "19950315", 4);
  // The fifth byte compared is the fill, which shows that index 4 was not written.
  EXPECT_EQ(std::memcmp(destination, "1995x", 5), 0);
}

TEST(QTextTest, CopyLimitedStopsAtTheTerminatorOrTheCount) {
  char destination[8];
  std::memset(destination, 'x', sizeof destination);
  QTextCopyLimited(destination, "ab", 5);
  EXPECT_STREQ(destination, "ab");
  // The copy writes indexes 0 to 2, the terminator included, so index 3 is the first one left
  // alone although the count allowed 5.
  EXPECT_EQ(destination[3], 'x') << "nothing after the terminator";

  std::memset(destination, 'x', sizeof destination);
  QTextCopyLimited(destination, "abcdef", 3);
  EXPECT_EQ(std::memcmp(destination, "abcx", 4), 0) << "no terminator when count is reached";
}

TEST(QTextTest, Compare) {
  const struct {
    const char* name;
    const char* first;
    const char* second;
    uint16_t count;
    bool equal;
  } rows[] = {
      {"equal over three", "MARCH", "MAR", 3, true},
      {"differ", "MAY", "MAR", 3, false},
      {"shorter text differs", "MA", "MAR", 3, false},
      {"both short and equal", "MA", "MA", 3, true},
      {"count 1", "5x", "5y", 1, true},
      {"count 0", "a", "b", 0, true},
      {"case matters", "mar", "MAR", 3, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only zero or non-zero counts: the result does not tell which text sorts first.
    EXPECT_EQ(QTextCompare(row.first, row.second, row.count) == 0, row.equal);
  }
}

// Digits accumulate modulo 2^16, so 70000 gives 70000 - 65536 = 4464, and 32768 has just the sign
// bit set and reads as -32768. A second sign is not a digit, so "--5" ends before any digit and
// gives 0.
TEST(QTextTest, ToInt) {
  const struct {
    const char* name;
    const char* text;
    int16_t value;
  } rows[] = {
      {"plain", "1995", 1995}, {"empty", "", 0},          {"negative", "-5", -5},
      {"blanks", "  12", 12},  {"inner minus", "1-2", 1}, {"two minus", "--5", 0},
      {"largest", "32767", 32767}, {"wraps", "32768", -32768}, {"wraps far", "70000", 4464},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QTextToInt(row.text), row.value);
  }
}

TEST(QTextTest, ToDouble) {
  EXPECT_EQ(QTextToDouble("2147483648"), 2147483648.0);
  // 0.1 is inexact in binary, but 5 * 0.1 rounds to exactly 0.5, so an exact comparison holds.
  EXPECT_EQ(QTextToDouble("-12.5"), -12.5);
  EXPECT_EQ(QTextToDouble(""), 0.0);
  EXPECT_EQ(QTextToDouble("99999999999"), 99999999999.0);
}

TEST(QTextTest, FromIntAndLong) {
  char text[40];
  EXPECT_STREQ(QTextFromInt(0, text, 10), "0");
  EXPECT_STREQ(QTextFromInt(1995, text, 10), "1995");
  EXPECT_STREQ(QTextFromInt(65535, text, 10), "65535");
  EXPECT_STREQ(QTextFromInt(255, text, 16), "ff");
  // This value and the next have the top bit set and would come out negative if the writer treated
  // them as signed.
  EXPECT_STREQ(QTextFromLong(2147483648u, text, 10), "2147483648");
  EXPECT_STREQ(QTextFromLong(4294967295u, text, 10), "4294967295");
  EXPECT_STREQ(QTextFromLong(5, text, 2), "101");
}

}  // namespace

}  // namespace convert
