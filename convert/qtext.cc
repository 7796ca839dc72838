// QTEXT: text and block operations.
#include "convert/qtext.h"

#include <cstring>

namespace convert {

// Copies, compares and converts zero-terminated texts and raw blocks, keeping no state between
// calls. The number readers walk over blanks, one sign and digits and stop at the first character
// that does not fit. Both number writers share one digit loop, and as they take no buffer size,
// the caller has to provide enough room.
void QTextCopyBlock(void* destination, const void* source, uint16_t count) {
  if (count != 0) std::memcpy(destination, source, count);
}

void QTextCopyPart(char* destination, const char* source, uint16_t count) {
  if (count != 0) std::memcpy(destination, source, count);
}

int16_t QTextCompare(const char* first, const char* second, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (first[i] != second[i]) return 1;
    // The two characters are equal here, so a zero means both texts end together; going on would
    // read past their ends.
    if (first[i] == '\0') return 0;
  }
  return 0;
}

void QTextCopyLimited(char* destination, const char* source, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    destination[i] = source[i];
    if (source[i] == '\0') return;
  }
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double QTextToDouble(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  double value = 0;
  while (IsDigit(*text)) value = value * 10 + (*text++ - '0');
  if (*text == '.') {
    ++text;
    double scale = 1;
    while (IsDigit(*text)) {
      scale /= 10;
      // For "12.5" value is 12 and scale has become 0.1, so this adds 5 * 0.1.
      value += (*text++ - '0') * scale;
    }
  }
  return negative ? -value : value;
}

int16_t QTextToInt(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  uint16_t value = 0;
  while (IsDigit(*text)) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*text++ - '0'));
  // Unsigned negation wraps modulo 2^16: 5 becomes 65531, which reads as -5 once signed.
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

namespace {

char* WriteUnsigned(uint32_t value, char* destination, int16_t radix) {
  const uint32_t base = (radix >= 2 && radix <= 36) ? static_cast<uint32_t>(radix) : 10u;
  // Radix 2 gives the longest result, 32 digits; the terminator is written only to the
  // destination.
  char reversed[33];
  int n = 0;
  // The body runs once even for 0, which therefore gives "0" and not an empty text.
  do {
    const uint32_t digit = value % base;
    reversed[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; ++i) destination[i] = reversed[n - 1 - i];
  destination[n] = '\0';
  return destination;
}

}  // namespace

char* QTextFromInt(uint16_t value, char* destination, int16_t radix) {
  return WriteUnsigned(value, destination, radix);
}

char* QTextFromLong(uint32_t value, char* destination, int16_t radix) {
  return WriteUnsigned(value, destination, radix);
}

}  // namespace convert
