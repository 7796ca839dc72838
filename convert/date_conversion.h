// Date text conversion in both directions under a picture, and the one
// object that holds the conversion's process-wide state: QHEAP, QDESK, the
// locale tables and `dateStatus`.
//
// The program makes one DateConversion and keeps it for its lifetime;
// tests make fresh ones. Use:
//
//   DateConversion conversion;
//   conversion.LoadLocaleTexts();                        // once, at start-up
//
//   DateValue value;                                     // text -> value
//   uint16_t status = conversion.DateFromText(value, "19950315", "yyyymmdd", 0);
//
//   uint16_t block = 0;                                  // value -> text
//   conversion.DateToText(value, block, "yyyymmdd", 0);
//   if (block != 0) {
//     const char* text = static_cast<const char*>(conversion.heap.QHeapLock(11111, block));
//     ... copy text (zero-terminated) ...
//     conversion.heap.QHeapUnlock(11111, block);
//     conversion.heap.QHeapFree(11111, block);
//   }
//
// A status is DATE_OK or the code of the last repair (calendar.h). A block
// handle of 0 means no text could be made (the heap failed).
//
// Pictures: runs of one letter (any case) are elements, counted with
// optional repeat counts "(N)" after a letter ("y(4)" is "yyyy"); every other
// character is a literal. At most 63 picture characters count. An element
// whose count comes to 0 or less ("y()") stands for nothing. An unclosed "("
// with no ")" in the next six characters is skipped together with them (or
// with the rest of the picture, when fewer remain).
#pragma once

#include <cstdint>

#include "convert/calendar.h"
#include "convert/locale_texts.h"
#include "convert/qdesk.h"
#include "convert/qheap.h"

namespace convert {

struct PictureElement;

constexpr int DATE_PICTURE_SIZE = 64;         // 63 characters and terminator
constexpr int DATE_SCAN_SIZE = 256;           // parser scratch: 255 characters
constexpr int DATE_PIECE_SIZE = 64;           // formatter piece: 63 characters
constexpr uint16_t DATE_BLOCK_STEP = 512;     // the output block grows by this

class DateConversion {
 public:
  QHeap heap;
  QDesk desk;
  LocaleTexts localeTexts;
  uint16_t dateStatus = DATE_OK;

  DateConversion() = default;
  DateConversion(const DateConversion&) = delete;
  DateConversion& operator=(const DateConversion&) = delete;

  // Loads the locale tables from `desk` (locale_texts.h).
  void LoadLocaleTexts();

  // Reads `text` (null allowed) under `picture` (null or empty: QDESK text
  // 117, or 112 in duration mode) into `value`, which is always written.
  // Returns the final dateStatus. The text is never changed.
  uint16_t DateFromText(DateValue& value, const char* text, const char* picture,
                        int16_t durationMode);

  // Writes `value` under `picture` into a new QHEAP block (tag 901) whose
  // handle lands in `handle`, 0 when the heap failed. The caller frees the
  // block. Returns the final dateStatus.
  uint16_t DateToText(const DateValue& value, uint16_t& handle, const char* picture,
                      int16_t durationMode);

  // The calendar parser: fills `parts` (which the caller zeroes) from `text`
  // under `picture`, then repairs them.
  void ParseDateText(const char* text, DateParts& parts, const char* picture);

  // The duration parser: an optional sign after leading blanks and tabs,
  // then h, d, m, "msc" and s elements; repaired in duration mode.
  void ParseDurationText(const char* text, int32_t& days, int16_t& hour, int16_t& minute,
                         int16_t& second, int16_t& millisecond, const char* picture);

  // The formatter: allocates the block, stores its handle in `handle` (again
  // after each resize), writes the text, trims the block to the text's
  // length plus 1. Returns the text's length, 0 when it stopped before the
  // text was complete; `handle` is 0 whenever no block passes to the caller
  // (allocation, growth, a lock or the final trim failed).
  // `parts` are the date and time to write (in duration mode the date parts
  // are 0 and `days` is the day count); they are repaired on a copy.
  int16_t FormatDateText(uint16_t& handle, const DateParts& parts, int32_t days,
                         const char* picture, int16_t durationMode);

 private:
  // The caller's picture cut to 63 characters, or the default one.
  void TakePicture(const char* picture, int16_t durationMode, char* copy) const;

  // The calendar parser's walk state besides the parts it fills.
  struct CalendarWalk {
    int32_t pos = 0;          // text position
    int16_t dayOfYear = 0;    // a j element's value, applied after the repair
    bool hourSeen = false;    // an h element came: "mm" then reads minutes
  };
  // Reads one element (count 1 or more) at `here` into `parts` or `walk`
  // and returns how far the text position moves. A single m before "sc" is
  // the millisecond element and moves `at` past them.
  [[nodiscard]] int32_t ParseDateElement(const PictureElement& element, const char* picture,
                                         int32_t& at, const char* here, DateParts& parts,
                                         CalendarWalk& walk) const;
  // The month of the name in the next `count` characters of `here`.
  [[nodiscard]] int16_t ParseMonthName(const char* here, int16_t count) const;
};

// Reads up to `count` digits (and "-" anywhere, with allowMinus) from the
// start of `text` into `value`. Returns 1 when `count` characters were read;
// otherwise lowers `count` to the number read and returns 0. More than 255
// characters read give the value 0.
int16_t ScanDigits(const char* text, int16_t& count, int16_t& value, int16_t allowMinus);
// As ScanDigits for a 32-bit value: above 2,147,483,647 gives 2,147,483,647,
// below -2,147,483,648 gives -2,147,483,648, others are cut toward zero.
int16_t ScanLongDigits(const char* text, int16_t& count, int32_t& value, int16_t allowMinus);
// Upper-cases a Windows ANSI text in place, one character at a time.
void UpperCaseText(char* text);
// Makes the number text in `text` (a buffer of `capacity` bytes) exactly
// `width` characters: copies of `pad` in front when shorter, `width` nines
// when longer. Nothing is written past capacity - 1 characters and the
// terminator: a pad text of several characters that would not fit is cut,
// keeping the number whole.
void PadLeft(char* text, int16_t width, const char* pad, uint16_t capacity);

}  // namespace convert
