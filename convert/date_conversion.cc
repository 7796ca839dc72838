// Date text in both directions: the entry points, the calendar and duration
// parsers, the formatter and their small helpers.
#include "convert/date_conversion.h"

#include <cstring>

#include "platform/ansi.h"
#include "convert/picture.h"
#include "convert/qtext.h"

namespace convert {

namespace {

constexpr const char* kCalendarParseLetters = "YMDJHS";
constexpr const char* kDurationParseLetters = "HDMS";
constexpr const char* kFormatLetters = "YMDJHSW";
constexpr int16_t kTwoDigitCentury = 1900;
constexpr int16_t kCenturyDigits = 3;     // fewer digits read than this: 19xx
constexpr int16_t kMillisecondDigits = 3;
constexpr int kAbbreviationLength = 3;
constexpr int kMaxScan = DATE_SCAN_SIZE - 1;
constexpr int kMaxPiece = DATE_PIECE_SIZE - 1;
constexpr int32_t kMaxBlock = 0xFFFF;

int16_t Narrow(int32_t value) { return static_cast<int16_t>(value); }
int16_t Negated(int16_t value) { return static_cast<int16_t>(-static_cast<int32_t>(value)); }
int32_t Negated(int32_t value) { return static_cast<int32_t>(-static_cast<int64_t>(value)); }
int16_t CountOf(int32_t count) {
  return Narrow(count > PICTURE_MAX_COUNT ? PICTURE_MAX_COUNT : count);
}
uint16_t Magnitude(int16_t value) {
  return static_cast<uint16_t>(value < 0 ? -static_cast<int32_t>(value) : value);
}
uint32_t Magnitude(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

// How many characters a scan may take: digits, and "-" when allowed.
int32_t TakeableLength(const char* text, int16_t count, int16_t allowMinus) {
  int32_t taken = 0;
  while (taken < count && text[taken] != '\0' &&
         ((text[taken] >= '0' && text[taken] <= '9') || (allowMinus && text[taken] == '-')))
    ++taken;
  return taken;
}

// The taken characters as a terminated text in `scratch`; false when there
// are more than the scratch holds.
bool CopyTaken(const char* text, int32_t taken, char* scratch) {
  if (taken > kMaxScan) return false;
  QTextCopyPart(scratch, text, static_cast<uint16_t>(taken));
  scratch[taken] = '\0';
  return true;
}

// The picture every date field uses: four year digits, two of the month,
// two of the day. Its conversions take a short way with the same results.
constexpr char kFieldPicture[] = "YYYYMMDD";

// True when `picture` is the field picture (any case).
bool IsFieldPicture(const char* picture) {
  if (picture == nullptr) return false;
  for (int i = 0; kFieldPicture[i] != '\0'; ++i)
    if (PictureUpper(picture[i]) != kFieldPicture[i]) return false;
  return picture[sizeof kFieldPicture - 1] == '\0';
}

// Reads up to `count` digits at text[pos] as ScanDigits does (no sign) and
// moves `pos` past them; the digits' value, 0 when there are none.
int16_t TakeDigits(const char* text, int32_t& pos, int count, int& taken) {
  int32_t value = 0;
  taken = 0;
  while (taken < count && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++taken;
  }
  return Narrow(value);
}

// Writes `value` as exactly `width` decimal digits (its last ones when it
// has more, '0' in front when fewer).
void PutDigits(char* out, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The decimal pairs "00" to "99", for writing two digits at once.
constexpr struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

// Writes the last two decimal digits of `value`.
void PutTwoDigits(char* out, uint32_t value) {
  const char* pair = kDigitPairs.text + 2 * (value % 100);
  out[0] = pair[0];
  out[1] = pair[1];
}

// The output text being built in the formatter's QHEAP block.
class OutputBlock {
 public:
  OutputBlock(QHeap& heap, uint16_t& handle) : heap_(heap), handle_(handle) {}

  // Allocates and locks the first block. False when the formatter stops.
  bool Open() {
    handle_ = heap_.QHeapAlloc(QHEAP_TAG_DATE_FORMATTER, 0, DATE_BLOCK_STEP);
    if (handle_ == 0) {
      heap_.QHeapFailed();
      return false;
    }
    text_ = static_cast<char*>(heap_.QHeapLock(QHEAP_TAG_DATE_FORMATTER, handle_));
    if (text_ == nullptr) {
      Abandon();
      return false;
    }
    capacity_ = DATE_BLOCK_STEP;
    length_ = 0;
    return true;
  }

  // Appends `piece`, growing the block in whole steps when it must. False
  // when a growth failed (the block is then gone and the handle 0).
  bool Append(const char* piece) { return Append(piece, static_cast<int32_t>(std::strlen(piece))); }

  bool Append(const char* piece, int32_t pieceLength) {
    const int32_t needed = length_ + pieceLength + 1;
    if (needed > capacity_) {
      heap_.QHeapUnlock(QHEAP_TAG_DATE_FORMATTER, handle_);
      text_ = nullptr;
      int32_t capacity = capacity_;
      while (capacity < needed) capacity += DATE_BLOCK_STEP;
      const uint16_t grown = capacity > kMaxBlock ? 0
          : heap_.QHeapRealloc(QHEAP_TAG_DATE_FORMATTER, handle_, 0, static_cast<uint16_t>(capacity));
      if (grown == 0) {
        heap_.QHeapFailed();
        Abandon();
        return false;
      }
      handle_ = grown;
      capacity_ = capacity;
      text_ = static_cast<char*>(heap_.QHeapLock(QHEAP_TAG_DATE_FORMATTER, handle_));
      if (text_ == nullptr) {
        Abandon();
        return false;
      }
    }
    QTextCopyBlock(text_ + length_, piece, static_cast<uint16_t>(pieceLength));
    length_ += pieceLength;
    return true;
  }

  // Terminates, unlocks and trims the block to the text plus terminator.
  int16_t Close() {
    text_[length_] = '\0';
    heap_.QHeapUnlock(QHEAP_TAG_DATE_FORMATTER, handle_);
    text_ = nullptr;
    const uint16_t trimmed =
        heap_.QHeapRealloc(QHEAP_TAG_DATE_FORMATTER, handle_, 0, static_cast<uint16_t>(length_ + 1));
    if (trimmed == 0) {
      Abandon();
      return Narrow(length_);
    }
    handle_ = trimmed;
    return Narrow(length_);
  }

 private:
  // The caller gets no block: release what is held (a failed resize leaves
  // the old block valid) and leave the handle 0.
  void Abandon() {
    if (text_ != nullptr) heap_.QHeapUnlock(QHEAP_TAG_DATE_FORMATTER, handle_);
    text_ = nullptr;
    heap_.QHeapFree(QHEAP_TAG_DATE_FORMATTER, handle_);
    handle_ = 0;
  }

  QHeap& heap_;
  uint16_t& handle_;
  char* text_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
};

// Step 2 of the formatter in duration mode: only the time is repaired (as
// if the date were 1 January of year 1); the date parts stay as given.
void RepairDurationParts(DateParts& parts, uint16_t& status) {
  const DateParts given = parts;
  parts.year = parts.month = parts.day = 1;
  RepairParts(parts, 1, status);
  parts.year = given.year;
  parts.month = given.month;
  parts.day = given.day;
}

// A duration text starts with "-" when the day count or a time part is
// negative; every element then writes absolute values.
[[nodiscard]] bool IsNegativeDuration(const DateParts& parts, int32_t days) {
  return days < 0 || parts.hour < 0 || parts.minute < 0 || parts.second < 0 ||
         parts.millisecond < 0;
}

// True when the pad text is the single character '0'.
bool IsZeroPad(const char* pad) { return pad[0] == '0' && pad[1] == '\0'; }

// The formatter's walk of "yyyymmdd" with the pad text "0": the year's last
// four digits, month and day in two, appended as one piece (the block sees
// the same calls), then the block closed.
[[nodiscard]] int16_t FormatFieldText(const DateParts& parts, OutputBlock& output) {
  char text[sizeof kFieldPicture];
  PutDigits(text, Magnitude(parts.year), 4);
  PutDigits(text + 4, Magnitude(parts.month), 2);
  PutDigits(text + 6, Magnitude(parts.day), 2);
  text[8] = '\0';
  if (!output.Append(text)) return 0;
  return output.Close();
}

// What the formatter's pieces are made of, and its one piece of walk state.
struct PieceState {
  const DateParts& parts;
  int32_t days;
  bool durationMode;
  const LocaleTexts& texts;
  bool hourSeen;
};

// A number in decimal, brought to `width` with the pad text.
void NumberPiece(char* piece, uint16_t value, int16_t width, const char* pad) {
  QTextFromInt(value, piece, 10);
  PadLeft(piece, width, pad, DATE_PIECE_SIZE);
}

// A name cut to `width` characters, never padded.
void NamePiece(char* piece, const char* name, int16_t width) {
  QTextCopyLimited(piece, name, static_cast<uint16_t>(width));
  piece[width] = '\0';
}

// The absolute year: its last `width` digits, or padded to `width`.
void YearPiece(char* piece, int16_t year, int16_t width, const char* pad) {
  char digits[DATE_PIECE_SIZE];
  QTextFromInt(Magnitude(year), digits, 10);
  const int16_t length = Narrow(static_cast<int32_t>(std::strlen(digits)));
  if (length >= width) {
    QTextCopyBlock(piece, digits + (length - width), static_cast<uint16_t>(width));
    piece[width] = '\0';
  } else {
    std::memcpy(piece, digits, static_cast<size_t>(length) + 1);
    PadLeft(piece, width, pad, DATE_PIECE_SIZE);
  }
}

// An m element of two or more letters: minutes after an hour element (or
// always in duration mode), else the month number; three or more letters
// give the month's name.
void MonthPiece(char* piece, int32_t count, int16_t width, PieceState& state) {
  const DateParts& parts = state.parts;
  if (count != 2) {
    const int16_t entry = (parts.month >= 0 && parts.month <= 12) ? parts.month : 0;
    NamePiece(piece, state.texts.monthNames[entry], width);
  } else if (state.hourSeen || state.durationMode) {
    NumberPiece(piece, Magnitude(parts.minute), 2, state.texts.padText);
    state.hourSeen = false;
  } else {
    NumberPiece(piece, Magnitude(parts.month), 2, state.texts.padText);
  }
}

// Builds the piece of one element or literal in `piece` (zeroed by the
// caller); false for an element that stands for nothing. A single m before
// "sc" is the millisecond element and moves `at` past them.
[[nodiscard]] bool FormatPiece(const PictureElement& element, const char* picture, int32_t& at,
                               PieceState& state, char* piece) {
  const DateParts& parts = state.parts;
  const char* pad = state.texts.padText;
  if (element.letter == 0) {
    piece[0] = element.written;
    return true;
  }
  if (element.count <= 0) return false;
  if (element.count == 1) {
    if (element.letter == 'M' && PictureGoesOnWithSc(picture, at)) {
      at += 2;
      NumberPiece(piece, Magnitude(parts.millisecond), kMillisecondDigits, pad);
    } else {
      piece[0] = element.written;
      if (element.letter == 'H') state.hourSeen = false;
    }
    return true;
  }
  const int16_t width = Narrow(element.count > kMaxPiece ? kMaxPiece : element.count);
  switch (element.letter) {
    case 'Y': YearPiece(piece, parts.year, width, pad); break;
    case 'M': MonthPiece(piece, element.count, width, state); break;
    case 'D':
      if (state.durationMode) {
        QTextFromLong(Magnitude(state.days), piece, 10);  // in full, never padded or cut
      } else {
        QTextFromLong(Magnitude(parts.day), piece, 10);
        PadLeft(piece, width, pad, DATE_PIECE_SIZE);
      }
      break;
    case 'J':
      NumberPiece(piece, Magnitude(DayOfYear(parts.month, parts.day, parts.year)), width, pad);
      break;
    case 'H':
      NumberPiece(piece, Magnitude(parts.hour), width, pad);
      state.hourSeen = true;
      break;
    case 'S': NumberPiece(piece, Magnitude(parts.second), width, pad); break;
    case 'W':
      NamePiece(piece, state.texts.weekdayNames[WeekdayOf(parts.month, parts.day, parts.year)],
                width);
      break;
  }
  return true;
}

}  // namespace

int16_t ScanDigits(const char* text, int16_t& count, int16_t& value, int16_t allowMinus) {
  const int32_t taken = TakeableLength(text, count, allowMinus);
  char scratch[DATE_SCAN_SIZE];
  value = CopyTaken(text, taken, scratch) ? QTextToInt(scratch) : 0;
  if (taken < count) {
    count = Narrow(taken);
    return 0;
  }
  return 1;
}

int16_t ScanLongDigits(const char* text, int16_t& count, int32_t& value, int16_t allowMinus) {
  const int32_t taken = TakeableLength(text, count, allowMinus);
  char scratch[DATE_SCAN_SIZE];
  value = 0;
  if (CopyTaken(text, taken, scratch)) {
    const double number = QTextToDouble(scratch);
    if (number > 2147483647.0) value = INT32_MAX;
    else if (number < -2147483648.0) value = INT32_MIN;
    else value = static_cast<int32_t>(number);
  }
  if (taken < count) {
    count = Narrow(taken);
    return 0;
  }
  return 1;
}

void UpperCaseText(char* text) {
  for (; *text != '\0'; ++text)
    *text = static_cast<char>(platform::AnsiUpperChar(static_cast<uint8_t>(*text)));
}

void PadLeft(char* text, int16_t width, const char* pad, uint16_t capacity) {
  if (capacity == 0) return;
  const int32_t room = capacity - 1;
  int32_t w = width < 0 ? 0 : width;
  if (w > room) w = room;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  const int32_t missing = w - length;
  if (missing < 0) {
    std::memset(text, '9', static_cast<size_t>(w));
    text[w] = '\0';
    return;
  }
  if (missing == 0) return;
  const int32_t padLength = static_cast<int32_t>(std::strlen(pad));
  int32_t padChars = missing * padLength;
  if (padChars > room - length) padChars = room - length;
  std::memmove(text + padChars, text, static_cast<size_t>(length) + 1);
  for (int32_t i = 0; i < padChars; ++i) text[i] = pad[i % padLength];
}

void DateConversion::LoadLocaleTexts() { convert::LoadLocaleTexts(localeTexts, desk); }

void DateConversion::TakePicture(const char* picture, int16_t durationMode, char* copy) const {
  if (picture == nullptr || picture[0] == '\0') {
    desk.QDeskText(durationMode ? QDESK_DURATION_PICTURE : QDESK_CALENDAR_PICTURE, copy,
                   DATE_PICTURE_SIZE);
  } else {
    QTextCopyLimited(copy, picture, DATE_PICTURE_SIZE - 1);
  }
  copy[DATE_PICTURE_SIZE - 1] = '\0';
}

uint16_t DateConversion::DateFromText(DateValue& value, const char* text, const char* picture,
                                      int16_t durationMode) {
  dateStatus = DATE_OK;
  value = DateValue{};
  DateParts parts;
  int32_t days = 0;
  char copy[DATE_PICTURE_SIZE];
  if (!durationMode && text != nullptr && IsFieldPicture(picture)) {
    // ParseDateText's walk of "yyyymmdd": a year of up to four digits (fewer
    // than three are years of the 1900s), then two of the month and two of
    // the day, each as far as there are digits.
    int32_t pos = 0;
    int taken = 0;
    const int16_t year = TakeDigits(text, pos, 4, taken);
    parts.year = taken < kCenturyDigits ? Narrow(year + kTwoDigitCentury) : year;
    parts.month = TakeDigits(text, pos, 2, taken);
    parts.day = TakeDigits(text, pos, 2, taken);
    if (parts.year >= 1 && parts.month >= 1 && parts.month <= 12 && parts.day >= 1 &&
        parts.day <= 31) {
      // Nothing to repair: the day number at once, at midnight.
      value = DateValue{PositiveDayNumber(parts.year, parts.month, parts.day), 0};
      return dateStatus;
    }
    RepairParts(parts, 0, dateStatus);
    value = PartsToDayNumber(parts, dateStatus);
    return dateStatus;
  }
  TakePicture(picture, durationMode, copy);
  if (!durationMode) {
    ParseDateText(text, parts, copy);
    value = PartsToDayNumber(parts, dateStatus);
  } else {
    ParseDurationText(text, days, parts.hour, parts.minute, parts.second, parts.millisecond, copy);
    value = PartsToDuration(days, parts.hour, parts.minute, parts.second, parts.millisecond,
                            dateStatus);
  }
  return dateStatus;
}

void DateConversion::ParseDateText(const char* text, DateParts& parts, const char* picture) {
  if (text == nullptr) return;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  CalendarWalk walk;
  int32_t at = 0;
  while (picture[at] != '\0' && walk.pos <= length) {
    const PictureElement element = ReadPictureElement(picture, at, kCalendarParseLetters);
    if (element.letter == 0) {
      ++walk.pos;  // a literal skips one character, whatever it is
      continue;
    }
    if (element.letter == 'H') walk.hourSeen = true;
    if (element.count <= 0) continue;
    walk.pos += ParseDateElement(element, picture, at, text + walk.pos, parts, walk);
  }
  RepairParts(parts, 0, dateStatus);
  if (walk.dayOfYear != 0)
    MonthDayFromDayOfYear(walk.dayOfYear, parts.year, parts.month, parts.day);
}

int32_t DateConversion::ParseDateElement(const PictureElement& element, const char* picture,
                                         int32_t& at, const char* here, DateParts& parts,
                                         CalendarWalk& walk) const {
  if (element.count == 1) {
    if (element.letter == 'M' && PictureGoesOnWithSc(picture, at)) {
      at += 2;
      int16_t count = kMillisecondDigits;
      ScanDigits(here, count, parts.millisecond, 0);
      return count;
    }
    // Any other single letter skips one character; a single y still makes
    // the year one of the 1900s.
    if (element.letter == 'Y') parts.year = Narrow(parts.year + kTwoDigitCentury);
    return 1;
  }
  int16_t count = CountOf(element.count);
  switch (element.letter) {
    case 'Y': {
      int16_t number = 0;
      ScanDigits(here, count, number, 0);
      parts.year = count < kCenturyDigits ? Narrow(number + kTwoDigitCentury) : number;
      return count;
    }
    case 'M':
      if (count != 2) {
        parts.month = ParseMonthName(here, count);
        return count;  // the full count, however long the name really was
      }
      if (walk.hourSeen) {
        ScanDigits(here, count, parts.minute, 0);
        walk.hourSeen = false;
      } else {
        ScanDigits(here, count, parts.month, 0);
      }
      return count;
    case 'D': ScanDigits(here, count, parts.day, 0); return count;
    case 'J': ScanDigits(here, count, walk.dayOfYear, 0); return count;
    case 'H': ScanDigits(here, count, parts.hour, 0); return count;
    case 'S': ScanDigits(here, count, parts.second, 0); return count;
  }
  return count;
}

int16_t DateConversion::ParseMonthName(const char* here, int16_t count) const {
  // The next `count` characters (no more than the scratch holds),
  // upper-cased, matched over three characters; no match is December.
  char name[DATE_SCAN_SIZE];
  const int16_t copied = count > kMaxScan ? kMaxScan : count;
  QTextCopyLimited(name, here, static_cast<uint16_t>(copied));
  name[copied] = '\0';
  UpperCaseText(name);
  for (int16_t m = 1; m <= 12; ++m)
    if (QTextCompare(name, localeTexts.monthAbbreviations[m], kAbbreviationLength) == 0) return m;
  return 12;
}

void DateConversion::ParseDurationText(const char* text, int32_t& days, int16_t& hour,
                                       int16_t& minute, int16_t& second, int16_t& millisecond,
                                       const char* picture) {
  if (text == nullptr) return;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  int32_t pos = 0;
  int32_t at = 0;
  while (picture[at] != '\0') {
    const PictureElement element = ReadPictureElement(picture, at, kDurationParseLetters);
    // Past the end of the text every element reads nothing.
    const char* here = text + (pos < length ? pos : length);
    if (element.letter == 0 || element.count <= 0) {
      if (element.letter == 0) ++pos;
      continue;
    }
    if (element.count == 1) {
      if (element.letter == 'M' && PictureGoesOnWithSc(picture, at)) {
        at += 2;
        int16_t count = kMillisecondDigits;
        ScanDigits(here, count, millisecond, 1);
        pos += count;
        if (negative) millisecond = Negated(millisecond);
        continue;
      }
      ++pos;
    } else {
      int16_t count = CountOf(element.count);
      switch (element.letter) {
        case 'H': ScanDigits(here, count, hour, 1); break;
        case 'D': ScanLongDigits(here, count, days, 1); break;
        case 'M': ScanDigits(here, count, minute, 1); break;
        case 'S': ScanDigits(here, count, second, 1); break;
      }
      pos += count;
    }
    if (negative) {
      switch (element.letter) {
        case 'H': hour = Negated(hour); break;
        case 'D': days = Negated(days); break;
        case 'M': minute = Negated(minute); break;
        case 'S': second = Negated(second); break;
      }
    }
  }
  RepairDurationTime(hour, minute, second, millisecond, dateStatus);
}

uint16_t DateConversion::DateToText(const DateValue& value, uint16_t& handle, const char* picture,
                                    int16_t durationMode) {
  dateStatus = DATE_OK;
  const char* pad = localeTexts.padText;
  const int32_t n = value.dayNumber;
  if (!durationMode && IsZeroPad(pad) && IsFieldPicture(picture) && n != 0 &&
      n >= -DATE_LAST_DAY_NUMBER && n <= DATE_LAST_DAY_NUMBER && value.milliseconds >= 0 &&
      value.milliseconds < MILLISECONDS_PER_DAY) {
    // A day of the range at a valid time: nothing to repair, so the text
    // straight from the date, into a block made as FormatDateText makes it.
    int32_t year = 0;
    int16_t month = 1, day = 1;
    PositiveDayToDate(n < 0 ? -n : n, year, month, day);
    char text[sizeof kFieldPicture];
    const uint32_t y = static_cast<uint32_t>(year);
    PutTwoDigits(text, y / 100);
    PutTwoDigits(text + 2, y);
    PutTwoDigits(text + 4, static_cast<uint32_t>(month));
    PutTwoDigits(text + 6, static_cast<uint32_t>(day));
    OutputBlock output(heap, handle);
    if (output.Open() && output.Append(text, 8)) (void)output.Close();
    return dateStatus;
  }
  DateParts parts;
  int32_t days = 0;
  char copy[DATE_PICTURE_SIZE];
  TakePicture(picture, durationMode, copy);
  if (!durationMode) {
    DayNumberToParts(value, parts, dateStatus);
    FormatDateText(handle, parts, 0, copy, 0);
  } else {
    DurationToParts(value, days, parts.hour, parts.minute, parts.second, parts.millisecond,
                    dateStatus);
    FormatDateText(handle, parts, days, copy, 1);
  }
  return dateStatus;
}

int16_t DateConversion::FormatDateText(uint16_t& handle, const DateParts& given, int32_t days,
                                       const char* picture, int16_t durationMode) {
  OutputBlock output(heap, handle);
  if (!output.Open()) return 0;

  DateParts parts = given;
  if (durationMode) {
    RepairDurationParts(parts, dateStatus);
    if (IsNegativeDuration(parts, days) && !output.Append("-")) return 0;
  } else {
    RepairParts(parts, 0, dateStatus);
  }

  if (!durationMode && IsZeroPad(localeTexts.padText) && IsFieldPicture(picture))
    return FormatFieldText(parts, output);

  PieceState state{parts, days, durationMode != 0, localeTexts, false};
  int32_t at = 0;
  while (picture[at] != '\0') {
    const PictureElement element = ReadPictureElement(picture, at, kFormatLetters);
    char piece[DATE_PIECE_SIZE] = {};
    if (!FormatPiece(element, picture, at, state, piece)) continue;
    if (!output.Append(piece)) return 0;
  }
  return output.Close();
}

}  // namespace convert
