// Fixed-width field text in and out of records.
#include "tablefile/field_text.h"

#include <cstring>

namespace tablefile {
namespace {

constexpr size_t NUMBER_TEXT_LIMIT = 64;  // characters examined, leading blanks included

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a character of a number's text comes to: go on to the next, the
// number ends here (a point as its last character), or the text is no
// number.
enum class ScanStep { kGoOn, kEnd, kRefused };

// NumberScan's reading of a number's text, one character at a time from
// `at`, the first after the leading blanks.
struct NumberScanner {
  const char* number;
  size_t at;
  bool started = false;        // the significant part has begun
  const char* first = nullptr;  // where it begins
  int16_t count = 0;            // its characters so far
  int16_t pointPosition = 0;    // 0: no point recorded
  bool pointSeen = false;
  bool allZeros = true;
  bool minusSeen = false;
  bool plusSeen = false;
  bool digitSeen = false;

  ScanStep Character(size_t p) {
    const char c = number[p];
    if (c > '9') return ScanStep::kRefused;
    if (IsDigit(c)) {
      Digit(p);
      return ScanStep::kGoOn;
    }
    if (c == '.') return Point(p);
    if (c == '-') return Minus(p) ? ScanStep::kGoOn : ScanStep::kRefused;
    if (c == '+') return Plus() ? ScanStep::kGoOn : ScanStep::kRefused;
    return ScanStep::kRefused;
  }

  // Leading zeros are not counted until a significant digit has begun.
  void Digit(size_t p) {
    digitSeen = true;
    if (number[p] == '0') {
      if (started) ++count;
      return;
    }
    allZeros = false;
    if (!started) {
      started = true;
      first = number + p;
    }
    ++count;
  }

  ScanStep Point(size_t p) {
    if (pointSeen) return ScanStep::kRefused;
    // A point needs a digit before it (".5" and "-.5" are refused).
    if (p == at || !IsDigit(number[p - 1])) return ScanStep::kRefused;
    pointSeen = true;
    if (number[p - 1] == '0' && count == 0) count = 1;
    if (number[p + 1] == '\0') return count == 0 ? ScanStep::kRefused : ScanStep::kEnd;
    pointPosition = static_cast<int16_t>(count + 1);
    if (!started) {
      started = true;
      first = number + p - 1;
    }
    ++count;
    return ScanStep::kGoOn;
  }

  // One minus sign, before any digit ("5-" is refused).
  bool Minus(size_t p) {
    if (minusSeen || digitSeen || pointSeen) return false;
    minusSeen = true;
    first = number + p;
    started = true;
    ++count;
    return true;
  }

  bool Plus() {
    if (plusSeen) return false;
    plusSeen = true;
    return true;
  }
};

}  // namespace

int FieldTrim(const char* field, int16_t width, char* text) {
  if (width <= 0) return 1;
  int16_t at = 0;
  while (at < width && field[at] == ' ') ++at;
  if (at == width) return 1;
  std::memcpy(text, field + at, static_cast<size_t>(width - at));
  text[width - at] = '\0';
  return 0;
}

void FieldFill(char* field, char alignment, uint16_t width, const char* text) {
  if (width == 0) return;
  std::memset(field, ' ', width);
  size_t length = std::strlen(text);
  if (alignment == 'r' || alignment == 'R') {
    size_t copied = length < width ? length : width;
    std::memcpy(field + (width - copied), text + (length - copied), copied);
  } else {
    size_t copied = length < width ? length : width;
    std::memcpy(field, text, copied);
  }
}

int NumberScan(const char* number, const char** start, int16_t* length, int16_t* decimals) {
  size_t at = 0;
  while (number[at] == ' ') ++at;
  if (number[at] == '\0') return 1;
  NumberScanner scan{number, at};
  for (size_t p = at; number[p] != '\0'; ++p) {
    if (p >= NUMBER_TEXT_LIMIT) return 1;
    const ScanStep step = scan.Character(p);
    if (step == ScanStep::kRefused) return 1;
    if (step == ScanStep::kEnd) break;
  }
  *start = scan.first;
  *length = scan.allZeros ? 0 : scan.count;
  *decimals = scan.pointPosition != 0 ? static_cast<int16_t>(scan.count - scan.pointPosition) : 0;
  return 0;
}

int FieldFromNumber(const char* number, int16_t width, int16_t decimals, char* field) {
  if (width <= 0 || decimals < 0 || (decimals > 0 && decimals + 2 > width)) return 1;
  const char* start = nullptr;
  int16_t length = 0;
  int16_t textDecimals = 0;
  if (NumberScan(number, &start, &length, &textDecimals) != 0) return 1;

  std::memset(field, ' ', static_cast<size_t>(width));
  if (length == 0) {
    char* out = field + width;
    if (decimals > 0) {
      out -= decimals;
      std::memset(out, '0', static_cast<size_t>(decimals));
      *--out = '.';
    }
    *--out = '0';
    return 0;
  }
  const int16_t integerRoom = decimals > 0 ? static_cast<int16_t>(width - decimals - 1) : width;
  const int16_t integerLength = textDecimals > 0 ? static_cast<int16_t>(length - textDecimals - 1) : length;
  if (integerLength > integerRoom) return 1;
  const int16_t copied = textDecimals < decimals ? textDecimals : decimals;
  char* out = field + (integerRoom - integerLength);
  std::memcpy(out, start, static_cast<size_t>(integerLength));
  out += integerLength;
  if (decimals > 0) {
    *out++ = '.';
    if (copied > 0) std::memcpy(out, start + integerLength + 1, static_cast<size_t>(copied));
    out += copied;
    std::memset(out, '0', static_cast<size_t>(decimals - copied));
  }
  return 0;
}

}  // namespace tablefile
