// Windows ANSI (code page 1252) text: the letter test and upper-casing as
// the window services do them, conversion to UTF-8 where text leaves for the
// terminal, Cairo or GTK, and the strict UTF-8 decoder and the way back to
// the code page for text that arrives in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The upper-case form of one byte: a-z, and the accented letters of the
// code page (à..þ, š, œ, ž, ÿ); every other byte is returned as it is.
uint8_t AnsiUpperChar(uint8_t c);
// Whether one byte is a letter of the code page: A-Z, a-z, the accented and
// other letters (Š Œ Ž š œ ž Ÿ ƒ ª µ º ß, À-Ö, Ø-ö, ø-ÿ). Every byte that
// AnsiUpperChar changes, and every byte it gives, is a letter. The spacing
// accent ˆ (0x88) is not one.
bool AnsiIsLetter(uint8_t c);
// Upper-cases a zero-terminated text in place.
void AnsiUpper(char* text);
// Upper-cases `length` bytes in place.
void AnsiUpperBuff(char* text, size_t length);

// The Unicode code point of a code page byte. The five bytes the code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control
// characters of the same number, as the system's conversion has them, so
// nothing is lost.
uint32_t CodePointOfAnsi(uint8_t byte);

// The code page byte of a Unicode code point (the way back from
// CodePointOfAnsi, the five unassigned bytes included); false when the code
// page lacks it.
bool AnsiOfCodePoint(uint32_t code, uint8_t* byte);

// Appends the UTF-8 form of one Unicode code point (at most 0x10FFFF).
void AppendUtf8(std::string& out, uint32_t code);

// The length of the strict UTF-8 sequence at `at` (which has `left` bytes,
// at least one) and its code point in `code`; 0 when the bytes there are no
// such sequence (a stray or missing continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, a sequence cut by the end).
size_t Utf8SequenceAt(const uint8_t* at, size_t left, uint32_t* code);

std::string AnsiToUtf8(const std::string& text);

}  // namespace platform
