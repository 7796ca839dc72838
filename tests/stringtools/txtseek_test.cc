// TXTSEEK end to end: the scan's start, case, whole-word and unit modes.
#include <gtest/gtest.h>

#include <string>

#include "tests/stringtools/tool_session.h"

namespace {

// One search. `expected` counts from 1, in characters or words according to `units`; 0 means that
// nothing was found.
struct SeekRow {
  const char* name;
  std::string subject;
  std::string pattern;
  double start;
  uint8_t caseMode;
  uint8_t wholeWord;
  uint8_t units;
  double expected;
};

// The three mode bytes share the values 100 and 0, so the compiler can't notice swapped columns;
// these names keep the rows below readable.
constexpr uint8_t kExact = kTrue;
constexpr uint8_t kIgnoreCase = kFalse;
constexpr uint8_t kWhole = kTrue;
constexpr uint8_t kAny = kFalse;
constexpr uint8_t kWords = kTrue;
constexpr uint8_t kChars = kFalse;

TEST(TxtSeek, FindsAsDescribed) {
  // The scan goes through the subject once and does not back up: in "aab" the second a breaks the
  // match of "ab" and is not tried as a new beginning, so the b finds nothing to complete. A match
  // across words is reported by its first character (5 for "o wo") but by the word it ends in (2).
  // A character start is the number of characters passed over, rounded up, so 2.5 begins at the
  // fourth. A word start names the first word searched, also rounded up, so 0 and 1 both begin at
  // word 1. Digits do not extend a word, hence the whole-word match in "1cat2".
  const SeekRow rows[] = {
      {"character position", "hello world", "world", 0, kExact, kAny, kChars, 7},
      {"word number", "hello world", "world", 0, kExact, kAny, kWords, 2},
      {"exact case misses", "hello world", "WORLD", 0, kExact, kAny, kChars, 0},
      {"ignoring case finds", "hello world", "WORLD", 0, kIgnoreCase, kAny, kChars, 7},
      {"accented letters match across case", "un caf\xE9", "CAF\xC9", 0, kIgnoreCase, kAny, kChars,
       4},
      {"accented letters differ in exact case", "un caf\xE9", "CAF\xC9", 0, kExact, kAny, kChars, 0},
      {"an accented letter goes on with the word (characters)", "caf\xE9s caf", "caf", 0, kExact, kWhole,
       kChars, 7},
      {"an accented letter goes on with the word (words)", "\xE0 caf\xE9s caf", "caf", 0, kExact, kWhole,
       kWords, 3},
      {"whole word skips a prefix match (characters)", "catalog cat", "cat", 0, kExact, kWhole,
       kChars, 9},
      {"whole word skips a prefix match (words)", "catalog cat", "cat", 0, kExact, kWhole, kWords, 2},
      {"any match takes the prefix", "catalog cat", "cat", 0, kExact, kAny, kChars, 1},
      {"whole word skips a suffix match", "bobcat cat", "cat", 0, kExact, kWhole, kChars, 8},
      {"breaking byte is not tried again", "aab", "ab", 0, kExact, kAny, kChars, 0},
      {"match across words gives the word it ends in", "hello world", "o wo", 0, kExact, kAny,
       kWords, 2},
      {"match across words (characters)", "hello world", "o wo", 0, kExact, kAny, kChars, 5},
      {"partial match broken by a repeat", "hello world", "lo wo", 0, kExact, kAny, kChars, 0},
      {"empty pattern", "hello", "", 0, kExact, kAny, kChars, 0},
      {"empty subject", "", "a", 0, kExact, kAny, kChars, 0},
      {"start beyond the end", "hello", "o", 5, kExact, kAny, kChars, 0},
      {"start 1 passes over the first character", "hello", "h", 1, kExact, kAny, kChars, 0},
      {"start 2.5 begins at the fourth character", "hello", "l", 2.5, kExact, kAny, kChars, 4},
      {"start 2 begins at the third character", "hello", "l", 2, kExact, kAny, kChars, 3},
      {"negative start begins at the first character", "hello", "h", -4, kExact, kAny, kChars, 1},
      {"word start 2 skips the first word", "cat cat", "cat", 2, kExact, kAny, kWords, 2},
      {"word start 1 begins at the first word", "cat cat", "cat", 1, kExact, kAny, kWords, 1},
      {"word start beyond the words", "cat cat", "cat", 3, kExact, kAny, kWords, 0},
      {"word start 1.5 begins at the second word", "cat cat", "cat", 1.5, kExact, kAny, kWords, 2},
      {"separators before the first word are not searched in words", "  hi", " ", 0, kExact, kAny,
       kWords, 0},
      {"they are in characters", "  hi", " ", 0, kExact, kAny, kChars, 1},
      {"whole word: a pattern starting with a separator never matches", "hello world", " world",
       0, kExact, kWhole, kChars, 0},
      {"any match: the same pattern matches", "hello world", " world", 0, kExact, kAny, kChars, 6},
      {"whole word at the end of the subject", "cats cat", "cat", 0, kExact, kWhole, kChars, 6},
      {"whole word with digits around it", "1cat2", "cat", 0, kExact, kWhole, kWords, 1},
      {"mode 1 ignores case", "Hello", "hello", 0, 1, kAny, kChars, 1},
      {"mode 101 is not whole word", "catalog", "cat", 0, kExact, 101, kChars, 1},
  };
  for (const SeekRow& row : rows) {
    SCOPED_TRACE(row.name);
    ToolOutcome outcome =
        RunTool("txtseek", {Text(row.subject, 1), Text(row.pattern, 2), Num(row.start, 42),
                            Byte(row.caseMode), Byte(row.wholeWord), Byte(row.units)});
    // Comparing with a one-element list checks the number of results along with the value: a miss
    // must still send a single 0. Numbers also checks that the result carries the start's tag, 42.
    EXPECT_EQ(Numbers(outcome, 42), std::vector<double>{row.expected});
  }
}

TEST(TxtSeek, LongSubjectAndPattern) {
  // 4095 characters with a single b at the end, so a search for "b" has to go through the whole
  // subject.
  const std::string subject = std::string(4094, 'a') + "b";
  struct Row {
    const char* name;
    std::string pattern;
    double expected;
  };
  // The last pattern has 4096 characters. Cut to 4095 it loses its final c and equals the subject,
  // so it matches at 1; if all of it were compared, the result would be 0.
  const Row rows[] = {
      {"last character of a 4095-character subject", "b", 4095},
      {"pattern of 4095 characters matching the whole subject", subject, 1},
      {"pattern one longer than the subject is cut to fit and matches", subject + "c", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ToolOutcome outcome = RunTool("txtseek", {Text(subject), Text(row.pattern), Num(0, 3),
                                              Byte(kExact), Byte(kAny), Byte(kChars)});
    EXPECT_EQ(Numbers(outcome, 3), std::vector<double>{row.expected});
  }
}

}  // namespace
