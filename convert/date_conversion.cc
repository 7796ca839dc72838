// Date text in both directions: the entry points, the calendar and duration
// parsers, the formatter and their small helpers.
#include "convert/date_conversion.h"

#include <cstring>

#include "platform/ansi.h"
#include "convert/picture.h"
#include "convert/qtext.h"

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
    *text = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(*text)));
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

void DateConversion::LoadLocaleTexts() { ::LoadLocaleTexts(localeTexts, desk); }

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
  int32_t pos = 0;
  int16_t dayOfYear = 0;
  bool hourSeen = false;
  int32_t at = 0;
  while (picture[at] != '\0' && pos <= length) {
    const PictureElement element = ReadPictureElement(picture, at, kCalendarParseLetters);
    const char* here = text + pos;
    if (element.letter == 0) {
      ++pos;
      continue;
    }
    if (element.letter == 'H') hourSeen = true;
    if (element.count <= 0) continue;
    if (element.count == 1) {
      if (element.letter == 'M' && PictureGoesOnWithSc(picture, at)) {
        at += 2;
        int16_t count = kMillisecondDigits;
        ScanDigits(here, count, parts.millisecond, 0);
        pos += count;
        continue;
      }
      if (element.letter == 'Y') parts.year = Narrow(parts.year + kTwoDigitCentury);
      ++pos;
      continue;
    }
    int16_t count = CountOf(element.count);
    int16_t number = 0;
    switch (element.letter) {
      case 'Y':
        ScanDigits(here, count, number, 0);
        parts.year = count < kCenturyDigits ? Narrow(number + kTwoDigitCentury) : number;
        pos += count;
        break;
      case 'M':
        if (count == 2) {
          ScanDigits(here, count, number, 0);
          if (hourSeen) {
            parts.minute = number;
            hourSeen = false;
          } else {
            parts.month = number;
          }
          pos += count;
        } else {
          // A month name: the next `count` characters (no more than the
          // scratch holds), upper-cased, matched over three characters.
          char name[DATE_SCAN_SIZE];
          const int16_t copied = count > kMaxScan ? kMaxScan : count;
          QTextCopyLimited(name, here, static_cast<uint16_t>(copied));
          name[copied] = '\0';
          UpperCaseText(name);
          parts.month = 12;
          for (int16_t m = 1; m <= 12; ++m) {
            if (QTextCompare(name, localeTexts.monthAbbreviations[m], kAbbreviationLength) == 0) {
              parts.month = m;
              break;
            }
          }
          pos += count;
        }
        break;
      case 'D':
        ScanDigits(here, count, parts.day, 0);
        pos += count;
        break;
      case 'J':
        ScanDigits(here, count, dayOfYear, 0);
        pos += count;
        break;
      case 'H':
        ScanDigits(here, count, parts.hour, 0);
        pos += count;
        break;
      case 'S':
        ScanDigits(here, count, parts.second, 0);
        pos += count;
        break;
    }
  }
  RepairParts(parts, 0, dateStatus);
  if (dayOfYear != 0) MonthDayFromDayOfYear(dayOfYear, parts.year, parts.month, parts.day);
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
  if (!durationMode && pad[0] == '0' && pad[1] == '\0' && IsFieldPicture(picture) && n != 0 &&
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
    FormatDateText(handle, parts.month, parts.day, parts.year, parts.hour, parts.minute,
                   parts.second, parts.millisecond, 0, copy, 0);
  } else {
    DurationToParts(value, days, parts.hour, parts.minute, parts.second, parts.millisecond,
                    dateStatus);
    FormatDateText(handle, 0, 0, 0, parts.hour, parts.minute, parts.second, parts.millisecond,
                   days, copy, 1);
  }
  return dateStatus;
}

int16_t DateConversion::FormatDateText(uint16_t& handle, int16_t month, int16_t day,
                                       int16_t year, int16_t hour, int16_t minute,
                                       int16_t second, int16_t millisecond, int32_t days,
                                       const char* picture, int16_t durationMode) {
  OutputBlock output(heap, handle);
  if (!output.Open()) return 0;

  DateParts parts;
  parts.hour = hour;
  parts.minute = minute;
  parts.second = second;
  parts.millisecond = millisecond;
  if (durationMode) {
    // Only the time is repaired; the date parts are written as given.
    parts.year = parts.month = parts.day = 1;
    RepairParts(parts, 1, dateStatus);
    parts.year = year;
    parts.month = month;
    parts.day = day;
    if (days < 0 || parts.hour < 0 || parts.minute < 0 || parts.second < 0 ||
        parts.millisecond < 0) {
      if (!output.Append("-")) return 0;
    }
  } else {
    parts.year = year;
    parts.month = month;
    parts.day = day;
    RepairParts(parts, 0, dateStatus);
  }

  const char* pad = localeTexts.padText;
  if (!durationMode && pad[0] == '0' && pad[1] == '\0' && IsFieldPicture(picture)) {
    // The general walk below for "yyyymmdd" with the pad text "0": the
    // year's last four digits, month and day in two, as one piece (the
    // block sees the same calls).
    char text[sizeof kFieldPicture];
    PutDigits(text, Magnitude(parts.year), 4);
    PutDigits(text + 4, Magnitude(parts.month), 2);
    PutDigits(text + 6, Magnitude(parts.day), 2);
    text[8] = '\0';
    if (!output.Append(text)) return 0;
    return output.Close();
  }
  auto number = [pad](char* piece, uint16_t value, int16_t width) {
    QTextFromInt(value, piece, 10);
    PadLeft(piece, width, pad, DATE_PIECE_SIZE);
  };
  auto name = [](char* piece, const char* text, int16_t width) {
    QTextCopyLimited(piece, text, static_cast<uint16_t>(width));
    piece[width] = '\0';
  };

  bool hourSeen = false;
  int32_t at = 0;
  while (picture[at] != '\0') {
    const PictureElement element = ReadPictureElement(picture, at, kFormatLetters);
    char piece[DATE_PIECE_SIZE] = {};
    if (element.letter == 0) {
      piece[0] = element.written;
    } else if (element.count <= 0) {
      continue;
    } else if (element.count == 1) {
      if (element.letter == 'M' && PictureGoesOnWithSc(picture, at)) {
        at += 2;
        number(piece, Magnitude(parts.millisecond), kMillisecondDigits);
      } else {
        piece[0] = element.written;
        if (element.letter == 'H') hourSeen = false;
      }
    } else {
      const int16_t width = Narrow(element.count > kMaxPiece ? kMaxPiece : element.count);
      switch (element.letter) {
        case 'Y': {
          char digits[DATE_PIECE_SIZE];
          QTextFromInt(Magnitude(parts.year), digits, 10);
          const int16_t length = Narrow(static_cast<int32_t>(std::strlen(digits)));
          if (length >= width) {
            QTextCopyBlock(piece, digits + (length - width), static_cast<uint16_t>(width));
            piece[width] = '\0';
          } else {
            std::memcpy(piece, digits, static_cast<size_t>(length) + 1);
            PadLeft(piece, width, pad, DATE_PIECE_SIZE);
          }
          break;
        }
        case 'M':
          if (element.count == 2) {
            if (hourSeen || durationMode) {
              number(piece, Magnitude(parts.minute), 2);
              hourSeen = false;
            } else {
              number(piece, Magnitude(parts.month), 2);
            }
          } else {
            const int16_t entry = (parts.month >= 0 && parts.month <= 12) ? parts.month : 0;
            name(piece, localeTexts.monthNames[entry], width);
          }
          break;
        case 'D':
          if (durationMode) {
            QTextFromLong(Magnitude(days), piece, 10);
          } else {
            QTextFromLong(Magnitude(parts.day), piece, 10);
            PadLeft(piece, width, pad, DATE_PIECE_SIZE);
          }
          break;
        case 'J':
          number(piece, Magnitude(DayOfYear(parts.month, parts.day, parts.year)), width);
          break;
        case 'H':
          number(piece, Magnitude(parts.hour), width);
          hourSeen = true;
          break;
        case 'S':
          number(piece, Magnitude(parts.second), width);
          break;
        case 'W':
          name(piece, localeTexts.weekdayNames[WeekdayOf(parts.month, parts.day, parts.year)],
               width);
          break;
      }
    }
    if (!output.Append(piece)) return 0;
  }
  return output.Close();
}
