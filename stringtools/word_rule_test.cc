// The word rule byte by byte, and word walks over the cases every tool
// shares.
#include "stringtools/word_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WordRule, OnlyAsciiLettersAreLetters) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    bool expected = letters.find(static_cast<char>(byte)) != std::string::npos && byte != 0;
    EXPECT_EQ(IsWordLetter(static_cast<uint8_t>(byte)), expected);
    EXPECT_EQ(IsWordLetter(static_cast<char>(byte)), expected);
  }
}

int CountWords(const std::string& text) {
  WordWalk walk;
  int words = 0;
  for (char c : text) words += walk.Step(c) ? 1 : 0;
  return words;
}

TEST(WordRule, WordsAreMaximalRunsOfLetters) {
  struct Row {
    const char* name;
    std::string text;
    int words;
  };
  const Row rows[] = {
      {"apostrophe", "don't", 2},
      {"hyphen", "e-mail", 2},
      {"digit", "x2y", 2},
      {"digits", "R2D2", 2},
      {"accented byte", "na\xEFve", 2},
      {"empty", "", 0},
      {"separators only", " .,;\t\n", 0},
      {"leading and trailing separators", "  a  ", 1},
      {"one long word", std::string(4095, 'w'), 1},
      {"alternating", std::string("a b c d e"), 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CountWords(row.text), row.words);
  }
}

TEST(WordRule, InWordFlagFollowsTheLastByte) {
  WordWalk walk;
  EXPECT_FALSE(walk.inWord());
  EXPECT_TRUE(walk.Step('a'));
  EXPECT_TRUE(walk.inWord());
  EXPECT_FALSE(walk.Step('b'));
  EXPECT_FALSE(walk.Step('\xE9'));
  EXPECT_FALSE(walk.inWord());
  EXPECT_TRUE(walk.Step('c'));
}

}  // namespace
