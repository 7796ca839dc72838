// The word rule shared by the string tools: a letter is A to Z or a to z;
// every other byte (digits, blanks, punctuation, apostrophes, hyphens and
// every byte from 128 to 255) separates words. A word is a maximal run of
// letters.
#pragma once

#include <cstdint>

inline bool IsWordLetter(uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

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
