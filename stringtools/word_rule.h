// The word rule shared by the string tools: a letter is every byte that
// code page 1252 makes a letter (A to Z, a to z and the accented letters,
// the same letters TXTSEEK's case-insensitive search upper-cases); every
// other byte (digits, blanks, punctuation, apostrophes, hyphens, symbols)
// separates words. A word is a maximal run of letters.
#pragma once

#include <cstdint>

#include "platform/ansi.h"

namespace stringtools {

inline bool IsWordLetter(uint8_t byte) { return platform::AnsiIsLetter(byte); }

inline bool IsWordLetter(char byte) { return IsWordLetter(static_cast<uint8_t>(byte)); }

// The in-word flag of a left-to-right walk. Step() takes the next byte and
// says whether a new word begins at it.
class WordWalk {
 public:
  bool Step(char byte) {
    if (!IsWordLetter(byte)) {
      inWord_ = false;
      return false;
    }
    bool starts = !inWord_;
    inWord_ = true;
    return starts;
  }
  bool inWord() const { return inWord_; }

 private:
  bool inWord_ = false;
};

}  // namespace stringtools
