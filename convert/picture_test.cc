// Reading picture elements: runs, repeat counts and unclosed parentheses.
#include "convert/picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace convert {

namespace {

// Checks the picture reader by the element it returns and the position it leaves behind. The
// letters "YMDJHS" are passed throughout, so w is a literal here. A second test walks every prefix
// of a picture full of open parentheses, and a third checks the look-ahead for "sc".
TEST(PictureTest, Elements) {
  const struct {
    const char* name;
    const char* picture;
    char letter;
    char written;
    int32_t count;
    int32_t after;
  } rows[] = {
      {"run", "yyyymm", 'Y', 'y', 4, 4},
      {"mixed case", "yYyYmm", 'Y', 'Y', 4, 4},
      {"repeat count", "y(4)m", 'Y', 'y', 4, 4},
      {"repeat after two letters", "yy(3)", 'Y', 'y', 4, 5},
      {"letters after a repeat", "y(2)yX", 'Y', 'y', 3, 5},
      {"empty repeat", "y()", 'Y', 'y', 0, 3},
      {"five digits", "y(12345)", 'Y', 'y', 12345, 8},
      {"held at the largest count", "y(99999)y(99999)", 'Y', 'y', PICTURE_MAX_COUNT, 16},
      {"literal", "-yy", 0, '-', 0, 1},
      {"not a letter of the mode", "wyy", 0, 'w', 0, 1},
      {"non-digit repeat ends the run", "y(a)", 'Y', 'y', 1, 1},
      {"six digits: unclosed", "y(123456)", 'Y', 'y', 1, 8},
      {"unclosed skips six", "y(abcdefy", 'Y', 'y', 2, 9},
      {"unclosed at the end", "y(12", 'Y', 'y', 1, 4},
      {"lone ( at the end", "y(", 'Y', 'y', 1, 2},
  };
  // `after` tells apart rows with equal counts. "y(a)" stops at 1, on the parenthesis, while
  // "y(123456)" skips "(" and six digits and stops at 8, on the ")".
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t at = 0;
    const PictureElement element = ReadPictureElement(row.picture, at, "YMDJHS");
    EXPECT_EQ(element.letter, row.letter);
    EXPECT_EQ(element.written, row.written);
    EXPECT_EQ(element.count, row.count);
    EXPECT_EQ(at, row.after);
  }
}

TEST(PictureTest, NeverReadsPastTheTerminator) {
  // Each prefix of an awkward picture, copied into a buffer of its exact
  // size, so that the sanitizer sees any read past the end.
  const std::string picture = "y(1(2(3(4(5(6";
  for (size_t length = 1; length <= picture.size(); ++length) {
    SCOPED_TRACE(length);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), picture.data(), length);
    copy[length] = '\0';
    int32_t at = 0;
    // Every call moves forward by at least one character, so the loop ends.
    while (copy[static_cast<size_t>(at)] != '\0') {
      ReadPictureElement(copy.get(), at, "YMDJHS");
      // ASSERT, not EXPECT: if the position went past the terminator, the loop condition would
      // itself read outside the buffer.
      ASSERT_LE(at, static_cast<int32_t>(length));
    }
  }
}

TEST(PictureTest, ScAfterM) {
  EXPECT_TRUE(PictureGoesOnWithSc("sc", 0));
  EXPECT_TRUE(PictureGoesOnWithSc("xSC", 1));
  EXPECT_TRUE(PictureGoesOnWithSc("sC", 0));
  // The terminator is compared as the second character and fails, with nothing read after it.
  EXPECT_FALSE(PictureGoesOnWithSc("s", 0));
  EXPECT_FALSE(PictureGoesOnWithSc("", 0));
}

}  // namespace

}  // namespace convert
