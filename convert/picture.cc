// Picture elements and repeat counts.
#include "convert/picture.h"

#include <cstring>

namespace convert {

namespace {

// Splits a date picture into elements and literals, one per call, with the caller's position moved
// past what was read. A run gathers letters and "(N)" repeat counts until something else follows.
// The search for ")" stops at the terminator, so the position never passes it.
constexpr int kRepeatWindow = 6;   // characters after "(" searched for ")"
constexpr int kRepeatDigits = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The order of the tests matters: at the terminator the first one fails and the character after it
// is not read.
bool PictureGoesOnWithSc(const char* picture, int32_t at) {
  return PictureUpper(picture[at]) == 'S' && PictureUpper(picture[at + 1]) == 'C';
}

PictureElement ReadPictureElement(const char* picture, int32_t& at, const char* letters) {
  PictureElement element;
  const char first = picture[at];
  const char upper = PictureUpper(first);
  // The range test also keeps a zero byte from strchr, which would find it as the end of
  // `letters`.
  if (upper < 'A' || upper > 'Z' || std::strchr(letters, upper) == nullptr) {
    element.written = first;
    ++at;
    return element;
  }
  element.letter = upper;
  int32_t count = 0;
  for (;;) {
    const char c = picture[at];
    if (c != '\0' && PictureUpper(c) == upper) {
      element.written = c;
      if (count < PICTURE_MAX_COUNT) ++count;
      ++at;
      continue;
    }
    if (c != '(') break;
    // Look for ")" within the window, never past the terminator.
    int close = 0;
    int seen = 0;
    while (seen < kRepeatWindow && picture[at + 1 + seen] != '\0') {
      ++seen;
      if (picture[at + seen] == ')') {
        close = seen;
        break;
      }
    }
    if (close == 0) {
      // In "y(abcdefy" this moves from 1 to 8, where the second y makes the count 2.
      at += 1 + seen;   // the "(" and what followed it in the window
      continue;
    }
    int32_t repeat = 0;
    bool digitsOnly = close - 1 <= kRepeatDigits;
    for (int i = 1; i < close && digitsOnly; ++i) {
      if (!IsDigit(picture[at + i])) digitsOnly = false;
      else repeat = repeat * 10 + (picture[at + i] - '0');
    }
    // The position stays on "(", so the next call returns it as a literal.
    if (!digitsOnly) break;
    // The letter before "(" is already counted, so "yy(3)" gives 2 + 3 - 1 = 4 and "y()" gives 0.
    count += repeat - 1;
    if (count > PICTURE_MAX_COUNT) count = PICTURE_MAX_COUNT;
    at += close + 1;
  }
  element.count = count;
  return element;
}

}  // namespace convert
