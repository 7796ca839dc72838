// Fixed-width field text: records hold every field as width characters
// with no terminating zero; these routines move texts in and out of that
// form. None touches a file or the engine's last error.
#pragma once

#include <cstdint>

namespace tablefile {

// Whether fields of this type letter hold a number's text: "N", and "F"
// (floating point), which holds the same text.
[[nodiscard]] constexpr bool FieldHoldsNumber(char type) { return type == 'N' || type == 'F'; }

// Whether fields of this type are read and written: C, N, F, D, L and M.
// Any other type is sent as nothing and is not written.
[[nodiscard]] constexpr bool FieldTypeServed(char type) {
  return type == 'C' || FieldHoldsNumber(type) || type == 'D' || type == 'L' || type == 'M';
}

// Copies the field's text without its leading blanks (trailing blanks stay)
// into `text` (width + 1 bytes of room), zero-terminated. 0, or 1 when
// width <= 0 or the field is all blanks; `text` is then left untouched.
int FieldTrim(const char* field, int16_t width, char* text);

// Fills the width characters of `field` with `text`, blank-padded:
// right-aligned for alignment "r" or "R" (a longer text loses its first
// characters), left-aligned otherwise (a longer text loses its end). No
// terminating zero is written.
void FieldFill(char* field, char alignment, uint16_t width, const char* text);

// Lays out a number's text ("%.*lf" output) right-aligned in a numeric
// field of `width` characters with `decimals` decimals; extra decimals are
// cut off, missing ones filled with zeros. 0, or 1 when the text is refused
// or the number does not fit (the field is then undefined).
int FieldFromNumber(const char* number, int16_t width, int16_t decimals, char* field);

// Checks a number's text: optional leading blanks, an optional sign, digits
// with at most one point. Delivers where its significant part starts (the
// first non-zero digit, the minus sign, or the zero before the point), its
// length (sign, digits and point; 0 for a zero value) and the count of
// digits behind the point. 0, or 1 when the text is not an acceptable
// number. A point with no digit before it (".5") and a minus sign after a
// digit ("5-") are refused.
int NumberScan(const char* number, const char** start, int16_t* length, int16_t* decimals);

}  // namespace tablefile
