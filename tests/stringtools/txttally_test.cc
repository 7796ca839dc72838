// TXTTALLY end to end: characters, words and lines, and the word rule that
// all the tools share.
#include <gtest/gtest.h>

#include <string>

#include "tests/stringtools/tool_session.h"

namespace {

// Runs txttally on one subject at a time and compares the numbers it returns with hand-worked
// tables. Ordinary texts go through Tally, which wraps them with a tag and reads the reply under
// that same tag, while the length and short-message tests build the raw bytes themselves. Replies
// hold characters, words and lines, in that order.
struct TallyRow {
  const char* name;
  std::string subject;
  double characters;
  double words;
  double lines;
};

std::vector<double> Tally(const std::string& subject, uint8_t tag) {
  return Numbers(RunTool("txttally", {Text(subject, tag)}), tag);
}

TEST(TxtTally, CountsCharactersWordsAndLines) {
  // Each line feed closes a line, and text after the last one counts as a further line: "a\n\nb"
  // has two feeds plus a remainder, so 3, while "one\n" leaves no remainder, so 1.
  const TallyRow rows[] = {
      {"empty", "", 0, 0, 0},
      {"two words", "hello world", 11, 2, 1},
      {"single letters", "a b", 3, 2, 1},
      {"two lines", "one\ntwo", 7, 2, 2},
      {"a final line feed adds no line", "one\n", 4, 1, 1},
      {"two line feeds alone", "\n\n", 2, 0, 2},
      {"carriage return is an ordinary separator", "a\r\nb", 4, 2, 2},
      {"a blank line in the middle", "a\n\nb", 4, 2, 3},
      {"blanks only", "   ", 3, 0, 1},
  };
  for (const TallyRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Tally(row.subject, 9), (std::vector<double>{row.characters, row.words, row.lines}));
  }
}

// The word rule, seen through the word count.
TEST(TxtTally, WordRule) {
  struct Row {
    const char* name;
    std::string subject;
    double words;
  };
  // A word is an unbroken run of letters, so "R2D2" gives R and D, 2 words. Some literals are
  // split, as in "\xDF" "e", because a hex escape would otherwise take the following e as another
  // digit.
  const Row rows[] = {
      {"apostrophe", "don't", 2},
      {"hyphen", "e-mail", 2},
      {"digit", "x2y", 2},
      {"digits", "R2D2", 2},
      {"accented letter between letters", "caf\xE9s", 1},
      {"accented words", "caf\xE9 cr\xE8me", 2},
      {"umlauts and sharp s", "Gr\xFC\xDF" "e aus K\xF6ln", 3},
      {"letters from 0x8A to 0x9F", "\x8A\x8C\x8E \x9A\x9C\x9E\x9F", 2},
      {"byte 128 between letters", "a\x80" "b", 2},
      {"typographic apostrophe", "l\x92\xE9t\xE9", 2},
      {"multiplication and division signs", "a\xD7" "b\xF7" "c", 3},
      {"byte 255 is a letter", "a\xFF" "b", 1},
      {"bytes next to the letter ranges", "@[`{", 0},
      {"letters at the range ends", "A@Z[a`z{", 4},
      {"tab and underscore", "a\tb_c", 3},
      {"upper and lower case run together", "HeLLo", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> counts = Tally(row.subject, 0);
    // Stops the test before counts[1] could index a reply that is too short.
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[1], row.words);
  }
}

TEST(TxtTally, LongSubjects) {
  struct Row {
    const char* name;
    std::vector<uint8_t> message;  // the subject's message as it is sent
    double characters;
  };
  // Byte 0 is the tag, 4, and the text starts at byte 1. With length 4094 in 4096 bytes, index
  // 4095 stays zero and ends the text; with 4095 no zero is left.
  auto textMessage = [](size_t length, size_t messageLength) {
    std::vector<uint8_t> data(messageLength, 0);
    data[0] = 4;
    for (size_t i = 1; i <= length && i < messageLength; ++i) data[i] = 'w';
    return data;
  };
  const Row rows[] = {
      {"4094 characters", textMessage(4094, 4096), 4094},
      {"4095 characters, no zero byte", textMessage(4095, 4096), 4095},
      {"a longer message is cut to its first 4095 characters", textMessage(6000, 6001), 4095},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Numbers(RunTool("txttally", {Raw(row.message)}), 4),
              (std::vector<double>{row.characters, 1, 1}));
  }
}

// A subject message that carries only its tag, or nothing, is an empty text:
// nothing beyond what arrived is read.
TEST(TxtTally, ShortSubjectMessagesAreEmptyTexts) {
  struct Row {
    const char* name;
    std::vector<uint8_t> message;
    // The tag expected on the reply; a message without a tag byte is answered under 0.
    uint8_t tag;
  };
  const Row rows[] = {
      {"tag only", {17}, 17},
      {"no data at all", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Numbers(RunTool("txttally", {Raw(row.message)}), row.tag),
              (std::vector<double>{0, 0, 0}));
  }
}

}  // namespace
