// The locale texts that dates are written and read with: QDESK's numbered
// texts, loaded once at start-up into fixed tables and read-only after.
//
// Use: the program's one DateConversion calls LoadLocaleTexts() once, after
// the window class is registered and before the window and channel exist:
//   DateConversion conversion;
//   conversion.LoadLocaleTexts();
// (or, with tables of one's own, LoadLocaleTexts(texts, desk)).
#pragma once

#include <cstdint>

namespace convert {

class QDesk;

constexpr int LOCALE_PAD_SIZE = 8;            // 7 characters and terminator
constexpr int LOCALE_NAME_SIZE = 20;          // 19 characters and terminator
constexpr int LOCALE_ABBREVIATION_SIZE = 4;   // 3 characters and terminator

struct LocaleTexts {
  // Copies of it pad numbers on the left (the English "0").
  char padText[LOCALE_PAD_SIZE] = {};
  // 1 to 7, Monday to Sunday; entry 0 is text 21412 (duration mode).
  char weekdayNames[8][LOCALE_NAME_SIZE] = {};
  // 1 to 12, January to December; entry 0 is text 21412.
  char monthNames[13][LOCALE_NAME_SIZE] = {};
  // 1 to 12; what the parser compares upper-cased text with, over three
  // characters. Entry 0 is unused.
  char monthAbbreviations[13][LOCALE_ABBREVIATION_SIZE] = {};
};

// Fills the four tables with QDeskText, one call per entry: 21408 into
// padText; 21412 then 21420-21426 into weekdayNames; 21412 then 21427-21438
// into monthNames; 21439-21450 into monthAbbreviations 1 to 12. A text too
// long for its entry is cut to fit.
void LoadLocaleTexts(LocaleTexts& texts, const QDesk& desk);

}  // namespace convert
