// QTEXT: the text and block operations the programs call (our own
// implementation). Texts are zero-terminated single-byte strings; in every
// copy the destination comes first and source and destination never
// overlap. None of these operations can fail.
#pragma once

#include <cstdint>

namespace convert {

// Copies exactly `count` bytes, zero bytes included; adds no terminator.
void QTextCopyBlock(void* destination, const void* source, uint16_t count);

// Copies the first `count` characters of `source` (which is at least that
// long). Adds no terminator: the caller writes destination[count] itself.
void QTextCopyPart(char* destination, const char* source, uint16_t count);

// 0 when the first `count` characters of both texts are equal, otherwise
// non-zero. A text that ends before `count` characters compares its
// terminator, so a shorter text never equals a longer one.
int16_t QTextCompare(const char* first, const char* second, uint16_t count);

// Copies characters up to and including the terminator, but never more than
// `count` characters. When `count` characters were copied no terminator is
// added; callers that need one add it.
void QTextCopyLimited(char* destination, const char* source, uint16_t count);

// The decimal number at the start of `text` (blanks and tabs skipped, one
// optional sign, digits, an optional fraction). No digits give 0.
double QTextToDouble(const char* text);

// As QTextToDouble, as a 16-bit integer: the digits are accumulated modulo
// 2^16, so a number of more than five digits wraps as 16-bit arithmetic
// does. Characters after the digits (an inner minus sign, say) end the
// number.
int16_t QTextToInt(const char* text);

// Writes `value` in `radix` (2 to 36; anything else is taken as 10) as a
// terminated text. The destination holds at least 17 bytes for radix 2, 6
// for radix 10. Returns the destination.
char* QTextFromInt(uint16_t value, char* destination, int16_t radix);

// As QTextFromInt for a 32-bit value (at most 33 bytes, 11 for radix 10).
char* QTextFromLong(uint32_t value, char* destination, int16_t radix);

}  // namespace convert
