// No tool writes past its 4096-byte result: an insertion at every point of
// subjects near and at the limit, in both modes, against results worked out
// with std::string.
#include <gtest/gtest.h>

#include <string>

#include "stringtools/insert_tool.h"
#include "stringtools/result_text.h"
#include "stringtools/run_tool.h"

namespace stringtools {

namespace {

// Checks the cut at the buffer's limit by building each expected text at full length in a
// std::string and shortening it to this many characters. Insert runs TextInsert on a fresh
// ResultText and returns the text for comparison. The subjects are long enough that a 255-byte
// insertion overflows the result wherever it goes.
constexpr size_t kMaxResult = 4095;

std::string Insert(const std::string& subject, const std::string& insertion, double position,
                   bool wordMode) {
  ResultText result;
  TextInsert(subject.c_str(), insertion.c_str(), position, wordMode, &result);
  // The stored length must agree with the place of the terminating zero, also when the buffer is
  // full.
  EXPECT_EQ(result.length(), std::string(result.text()).size());
  return result.text();
}

TEST(ResultLimit, ResultTextKeepsAtMost4095Characters) {
  ResultText result;
  for (int i = 0; i < 5000; ++i) result.Append('x');
  result.Append("more text");
  EXPECT_EQ(result.length(), kMaxResult);
  EXPECT_EQ(std::string(result.text()), std::string(kMaxResult, 'x'));
}

TEST(ResultLimit, CharacterInsertionAtEveryPoint) {
  const std::string insertion(255, 'I');
  for (size_t length : {size_t{3900}, size_t{4094}, size_t{4095}}) {
    const std::string subject(length, 's');
    // The last two positions are the subject's end and one past it, which must both append.
    for (size_t position = 0; position <= length + 1; ++position) {
      std::string expected = subject;
      // std::string::insert throws for a position beyond the end, hence the clamp.
      expected.insert(std::min(position, length), insertion);
      expected.resize(std::min(expected.size(), kMaxResult));
      std::string got = Insert(subject, insertion, static_cast<double>(position), false);
      ASSERT_EQ(got, expected) << "length " << length << ", position " << position;
    }
  }
}

TEST(ResultLimit, WordInsertionAtEveryPoint) {
  // Words of one letter with one blank between: word k starts at byte 2k.
  std::string subject;
  while (subject.size() + 2 <= 4095) subject += "w ";
  // The loop stops at 4094 bytes, so this last letter brings the subject to exactly 4095, with a
  // word at its end.
  subject += "w";
  // (4095 + 1) / 2 = 2048 words, as only the last one has no blank after it.
  const size_t words = (subject.size() + 1) / 2;
  const std::string insertion(255, 'I');
  for (size_t position = 0; position <= words + 1; ++position) {
    std::string expected = subject;
    if (position < words) expected.insert(2 * position, insertion + " ");
    else expected += " " + insertion;
    expected.resize(std::min(expected.size(), kMaxResult));
    std::string got = Insert(subject, insertion, static_cast<double>(position), true);
    ASSERT_EQ(got, expected) << "position " << position;
  }
}

TEST(ResultLimit, CutAndTakeNeverGrowTheSubject) {
  const std::string subject(4095, 'z');
  for (RunKeep keep : {RunKeep::Outside, RunKeep::Inside}) {
    for (bool wordMode : {false, true}) {
      ResultText result;
      // With count -1 the run starts at unit 1 and never ends: the end switch would need unit 0 in
      // character mode and word -1 in word mode. Inside therefore keeps the whole subject and
      // Outside nothing.
      TextRun(subject.c_str(), 1, -1, wordMode, keep, &result);
      EXPECT_EQ(std::string(result.text()), keep == RunKeep::Inside ? subject : "");
    }
  }
}

}  // namespace

}  // namespace stringtools
