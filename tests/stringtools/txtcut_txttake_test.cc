// TXTCUT and TXTTAKE end to end: the same run of words or characters,
// deleted by one tool and extracted by the other.
#include <gtest/gtest.h>

#include <string>

#include "tests/stringtools/tool_session.h"

namespace {

// One run, given by a position counted from 1, a count and a mode, with the result expected from
// each tool. Where the position matches nothing, `cut` is the untouched subject and `take` is
// empty.
struct RunRow {
  const char* name;
  std::string subject;
  double position;
  double count;
  uint8_t mode;
  std::string cut;   // TXTCUT's result
  std::string take;  // TXTTAKE's result
};

const std::string kFour = "one two three four";

// Sends the same arguments to both tools. The tags 1, 2 and 3 differ so that the expected 3 shows
// that both results carry the count's tag.
void CheckBoth(const RunRow& row) {
  const std::vector<ToolArg> args = {Text(row.subject, 1), Num(row.position, 2), Num(row.count, 3),
                                     Byte(row.mode)};
  EXPECT_EQ(OnlyText(RunTool("txtcut", args), 3), row.cut) << "txtcut";
  EXPECT_EQ(OnlyText(RunTool("txttake", args), 3), row.take) << "txttake";
}

TEST(TxtCutTake, WordMode) {
  // A bounded run stops at the last letter of its last word, which is why cutting "two" leaves two
  // blanks. In "don't e-mail" the words are don, t, e and mail, so position 2 with count 2 takes
  // "t e". A position of 1.5 equals no word number and selects nothing, while a count of 1.5 is
  // never met exactly and leaves the run open to the end. Literals such as "\xE9" "e" are split
  // because a hex escape would otherwise take in the following letter.
  const RunRow rows[] = {
      {"one word", kFour, 2, 1, kTrue, "one  three four", "two"},
      {"two words", kFour, 2, 2, kTrue, "one  four", "two three"},
      {"punctuation stays outside the run", "one, two.", 2, 1, kTrue, "one, .", "two"},
      {"count 0 runs to the end", kFour, 3, 0, kTrue, "one two ", "three four"},
      {"negative count runs to the end", kFour, 3, -2, kTrue, "one two ", "three four"},
      {"trailing separators belong to an open run", "one two three  ", 2, 0, kTrue, "one ",
       "two three  "},
      {"first word", kFour, 1, 1, kTrue, " two three four", "one"},
      {"last word", kFour, 4, 1, kTrue, "one two three ", "four"},
      {"count past the last word", kFour, 3, 9, kTrue, "one two ", "three four"},
      {"position 0", kFour, 0, 2, kTrue, kFour, ""},
      {"negative position", kFour, -1, 3, kTrue, kFour, ""},
      {"fractional position", kFour, 1.5, 1, kTrue, kFour, ""},
      {"position beyond the last word", kFour, 5, 1, kTrue, kFour, ""},
      {"fractional count", kFour, 2, 1.5, kTrue, "one ", "two three four"},
      {"separators inside words of the word rule", "don't e-mail", 2, 2, kTrue, "don'-mail",
       "t e"},
      {"accented words stay whole", "caf\xE9 cr\xE8me br\xFBl\xE9" "e", 2, 1, kTrue,
       "caf\xE9  br\xFBl\xE9" "e", "cr\xE8me"},
      {"accented first letters", "\xC9t\xE9 \xE0 \xD6l", 2, 2, kTrue, "\xC9t\xE9 ", "\xE0 \xD6l"},
      {"empty subject", "", 1, 1, kTrue, "", ""},
  };
  for (const RunRow& row : rows) {
    SCOPED_TRACE(row.name);
    CheckBoth(row);
  }
}

TEST(TxtCutTake, CharacterMode) {
  // Count 0 selects nothing here, whereas in word mode it runs to the end. Negative and fractional
  // counts do run to the end: position 5 with count 2.5 takes "two three four". Only mode 100
  // selects words, so 99 counts characters.
  const RunRow rows[] = {
      {"first four characters", kFour, 1, 4, kFalse, "two three four", "one "},
      {"the middle", kFour, 5, 3, kFalse, "one  three four", "two"},
      {"count 0", kFour, 5, 0, kFalse, kFour, ""},
      {"negative count runs to the end", kFour, 5, -1, kFalse, "one ", "two three four"},
      {"position 0", kFour, 0, 3, kFalse, kFour, ""},
      {"fractional position", kFour, 2.5, 3, kFalse, kFour, ""},
      {"position beyond the last character", "abc", 4, 1, kFalse, "abc", ""},
      {"last character", "abc", 3, 1, kFalse, "ab", "c"},
      {"fractional count runs to the end", kFour, 5, 2.5, kFalse, "one ", "two three four"},
      {"count past the end", "abc", 2, 10, kFalse, "a", "bc"},
      {"mode 99 is characters", "abc", 2, 1, 99, "ac", "b"},
  };
  for (const RunRow& row : rows) {
    SCOPED_TRACE(row.name);
    CheckBoth(row);
  }
}

TEST(TxtCutTake, FullLengthSubjects) {
  const std::string full(4095, 'x');
  // Position 0 selects nothing, so the first row shows 4095 characters passing through txtcut
  // unshortened. The second cuts character 4095 alone and leaves 4094.
  const RunRow rows[] = {
      {"4095 characters pass through whole", full, 0, 1, kFalse, full, ""},
      {"run at the very end", full, 4095, 1, kFalse, full.substr(0, 4094), "x"},
      {"4094 characters", full.substr(0, 4094), 4000, 0, kFalse, full.substr(0, 4094), ""},
  };
  for (const RunRow& row : rows) {
    SCOPED_TRACE(row.name);
    CheckBoth(row);
  }
}

}  // namespace
