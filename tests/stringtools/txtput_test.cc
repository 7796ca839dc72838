// TXTPUT end to end: insertion before a word or a character, the result's
// tag, and the 4095-character limit of the result.
#include <gtest/gtest.h>

#include <string>

#include "tests/stringtools/tool_session.h"

namespace {

// `position` is the number of words or characters that stay in front of the insertion, so it
// counts from 0.
struct InsertRow {
  const char* name;
  std::string subject;
  std::string insertion;
  double position;
  uint8_t mode;
  std::string expected;
};

// Gives the two texts tags of their own, 11 and 22, so that a result tagged like either of them
// fails in OnlyText. Callers should pass a positionTag different from both.
std::string Put(const InsertRow& row, uint8_t positionTag) {
  ToolOutcome outcome = RunTool(
      "txtput", {Text(row.subject, 11), Text(row.insertion, 22), Num(row.position, positionTag),
                 Byte(row.mode)});
  return OnlyText(outcome, positionTag);
}

TEST(TxtPut, WordMode) {
  // Before a word the insertion brings a blank after it; when appended it brings one in front,
  // hence " big" for an empty subject. A fraction below the word count matches nothing, while any
  // position at or above the count appends. Digits and the \x80 byte are separators: the words of
  // "5\x80" "ab\x80" "cd" are ab and cd, so position 1 goes before cd. The literals are split
  // there because a and c would be read as further hex digits.
  const InsertRow rows[] = {
      {"position 0 goes before the first word", "hello world", "big", 0, kTrue, "big hello world"},
      {"position 1 goes before the second word", "hello world", "big", 1, kTrue, "hello big world"},
      {"position equal to the word count appends", "hello world", "big", 2, kTrue, "hello world big"},
      {"position beyond the word count appends", "hello world", "big", 7, kTrue, "hello world big"},
      {"negative position changes nothing", "hello world", "big", -1, kTrue, "hello world"},
      {"fraction matches no word", "hello world", "big", 0.5, kTrue, "hello world"},
      {"leading blanks stay in front", "  hello world", "big", 0, kTrue, "  big hello world"},
      {"after the separators that follow a word", "one, two", "X", 1, kTrue, "one, X two"},
      {"empty subject", "", "big", 0, kTrue, " big"},
      {"empty insertion", "hello world", "", 1, kTrue, "hello  world"},
      {"apostrophe splits a word", "don't", "X", 1, kTrue, "don'X t"},
      {"an accented letter is part of its word", "caf\xE9s", "X", 1, kTrue, "caf\xE9s X"},
      {"accented words", "caf\xE9 cr\xE8me br\xFBl\xE9" "e", "X", 2, kTrue, "caf\xE9 cr\xE8me X br\xFBl\xE9" "e"},
      {"a euro sign splits a word", "5\x80" "ab\x80" "cd", "X", 1, kTrue, "5\x80" "ab\x80X cd"},
      {"1.5 between two words matches none and is below the count", "a b c", "X", 1.5, kTrue,
       "a b c"},
  };
  for (const InsertRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Put(row, 7), row.expected);
  }
}

TEST(TxtPut, CharacterMode) {
  // No blank is added in this mode. With 11 characters in "hello world", positions 11 and 20 both
  // append, while 2.5 lies below the length and matches no character, so nothing is inserted.
  const InsertRow rows[] = {
      {"position 0", "hello world", "big", 0, kFalse, "bighello world"},
      {"position 5", "hello world", "big", 5, kFalse, "hellobig world"},
      {"position equal to the length", "hello world", "big", 11, kFalse, "hello worldbig"},
      {"position beyond the length", "hello world", "big", 20, kFalse, "hello worldbig"},
      {"fraction", "hello world", "big", 2.5, kFalse, "hello world"},
      {"negative", "hello world", "big", -3, kFalse, "hello world"},
      {"empty subject", "", "big", 0, kFalse, "big"},
      {"any mode other than 100 is characters", "hello", "big", 1, 101, "hbigello"},
      {"logical-looking 1 is characters too", "hello", "big", 1, 1, "hbigello"},
  };
  for (const InsertRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Put(row, 200), row.expected);
  }
}

TEST(TxtPut, InsertionIsCutTo255Characters) {
  // Of the 300 characters sent, 255 arrive between "a" and "b", giving a result of 257, far below
  // the result's own limit.
  InsertRow row{"long insertion", "ab", std::string(300, 'i'), 1, kFalse, ""};
  EXPECT_EQ(Put(row, 0), "a" + std::string(255, 'i') + "b");
}

// The result holds at most 4095 characters; what would follow is dropped,
// wherever the insertion falls.
TEST(TxtPut, ResultIsCutAt4095Characters) {
  const std::string full(4095, 'a');
  struct Row {
    const char* name;
    std::string subject;
    double position;
    uint8_t mode;
    std::string expected;
    // Whether the result is expected to arrive with a terminating zero byte after its text.
    bool zeroByte;
  };
  // The zero byte is sent only while there is room: 4091 + 3 = 4094 characters leave a place for
  // it, 4092 + 3 = 4095 do not. In the last row the subject is a single word of 4093 characters,
  // so position 1 appends " big", of which only " b" fits into the two places left.
  const Row rows[] = {
      {"insertion at the front of a full subject", full, 0, kFalse, ("big" + full).substr(0, 4095),
       false},
      {"insertion in the middle", full, 2000, kFalse,
       (full.substr(0, 2000) + "big" + full.substr(2000)).substr(0, 4095), false},
      {"insertion at the end of a full subject is dropped", full, 4095, kFalse, full, false},
      {"word mode on a full subject", full, 0, kTrue, ("big " + full).substr(0, 4095), false},
      {"result of exactly 4094 keeps its zero byte", std::string(4091, 'a'), 0, kFalse,
       "big" + std::string(4091, 'a'), true},
      {"result of exactly 4095 characters", std::string(4092, 'a'), 4092, kFalse,
       std::string(4092, 'a') + "big", false},
      {"appended word cut part way", std::string(4093, 'a'), 1, kTrue,
       std::string(4093, 'a') + " b", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ToolOutcome outcome =
        RunTool("txtput", {Text(row.subject), Text("big"), Num(row.position, 5), Byte(row.mode)});
    EXPECT_EQ(OnlyText(outcome, 5), row.expected);
    // OnlyText reports a wrong number of results without stopping the test, so the size has to be
    // checked again before indexing.
    if (outcome.results.size() == 1) {
      EXPECT_EQ(outcome.results[0].textTerminated, row.zeroByte);
    }
  }
}

}  // namespace
