// Windows ANSI (code page 1252) text: the letter test and upper-casing as
// the window services do them, and conversion to UTF-8 where text leaves for the terminal, Cairo or
// GTK.
#pragma once

#include <cstdint>
#include <string>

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

std::string AnsiToUtf8(const std::string& text);
