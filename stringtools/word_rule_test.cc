// The word rule byte by byte, and word walks over the cases every tool
// shares.
#include "stringtools/word_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace stringtools {

namespace {

// Checks the letter test for all 256 byte values, then the word starts that WordWalk reports over
// whole texts, then its in-word flag step by step. For bytes from 128 up the first loop compares
// with platform::AnsiIsLetter itself, so the two fixed lists after it are what pin down the
// accented letters and symbols.
TEST(WordRule, LettersAreTheCodePagesLetters) {
  const std::string ascii = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    bool expected = byte < 128 ? ascii.find(static_cast<char>(byte)) != std::string::npos && byte != 0
                               : platform::AnsiIsLetter(static_cast<uint8_t>(byte));
    EXPECT_EQ(IsWordLetter(static_cast<uint8_t>(byte)), expected);
    // Where char is signed, bytes from 128 up are negative here and must still be judged like
    // their unsigned values.
    EXPECT_EQ(IsWordLetter(static_cast<char>(byte)), expected);
  }
  for (int accented : {0xE9, 0xC9, 0xFC, 0xDF, 0x9A, 0x8A, 0xFF, 0x9F}) {
    SCOPED_TRACE(accented);
    EXPECT_TRUE(IsWordLetter(static_cast<uint8_t>(accented)));
  }
  // 0xD7 and 0xF7, the multiplication and division signs, lie among the accented letters, so a
  // plain range test would wrongly accept them.
  for (int symbol : {0x80, 0x88, 0x91, 0x92, 0xA0, 0xB0, 0xD7, 0xF7}) {
    SCOPED_TRACE(symbol);
    EXPECT_FALSE(IsWordLetter(static_cast<uint8_t>(symbol)));
  }
}

// Adds up the word starts, as TextTally does for its word count.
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
  // "don't" counts as "don" and "t", since the apostrophe separates. Some literals are split after
  // an escape, as in "\xDF" "e", because the e would otherwise be read as another hex digit.
  const Row rows[] = {
      {"apostrophe", "don't", 2},
      {"hyphen", "e-mail", 2},
      {"digit", "x2y", 2},
      {"digits", "R2D2", 2},
      {"accented letter inside", "na\xEFve", 1},
      {"accented words", "caf\xE9 cr\xE8me", 2},
      {"accented first and last", "\xC9t\xE9", 1},
      {"sharp s and umlauts", "Gr\xFC\xDF" "e aus K\xF6ln", 3},
      {"euro sign separates", "5\x80x\x80y", 2},
      {"typographic apostrophe separates", "l\x92\xE9t\xE9", 2},
      {"multiplication sign separates", "a\xD7" "b", 2},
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
  EXPECT_FALSE(walk.Step('\xE9'));  // an accented letter goes on with the word
  EXPECT_TRUE(walk.inWord());
  // The separator clears the flag, so the accented letter after it starts a new word, while the
  // one above only continued its word.
  EXPECT_FALSE(walk.Step('\x80'));
  EXPECT_FALSE(walk.inWord());
  EXPECT_TRUE(walk.Step('\xE7'));
}

}  // namespace

}  // namespace stringtools
