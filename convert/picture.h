// Reading a date picture: elements (runs of one letter, with repeat counts)
// and literals. Shared by the parser and the formatter.
#pragma once

#include <cstdint>

namespace convert {

// Largest count an element can reach; larger sums are held here.
constexpr int32_t PICTURE_MAX_COUNT = 32767;

struct PictureElement {
  // The element's letter in upper case, or 0 for a literal.
  char letter = 0;
  // The last letter of the run as written (its case kept), or the literal.
  char written = 0;
  // Letters plus repeat counts; may be 0 or negative ("y()" is 0).
  int32_t count = 0;
};

// Reads the element or literal at picture[at] (not the terminator) and
// moves `at` past it. `letters` lists the upper-case element letters of the
// direction and mode ("YMDJHS" ...); every other character is a literal.
//
// A repeat count "(N)", N of up to five digits, after a letter adds N - 1.
// A "(" with no ")" in the next six characters is skipped with those six
// characters, or with the rest of the picture when fewer remain; the run
// goes on after them. A "(" followed within six characters by a ")" that
// does not enclose only digits ends the run.
PictureElement ReadPictureElement(const char* picture, int32_t& at, const char* letters);

// True when the picture at `at` goes on with "sc" in any case; the "msc"
// element is a single m followed by them.
bool PictureGoesOnWithSc(const char* picture, int32_t at);

// Upper case of an ASCII letter; other bytes unchanged.
inline char PictureUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace convert
