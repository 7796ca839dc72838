// Windows ANSI (code page 1252) text: upper-casing as the window services do
// it, and conversion to UTF-8 where text leaves for the terminal, Cairo or
// GTK.
#pragma once

#include <cstdint>
#include <string>

// The upper-case form of one byte: a-z, and the accented letters of the
// code page (à..þ, š, œ, ž, ÿ); every other byte is returned as it is.
uint8_t AnsiUpperChar(uint8_t c);
// Upper-cases a zero-terminated text in place.
void AnsiUpper(char* text);
// Upper-cases `length` bytes in place.
void AnsiUpperBuff(char* text, size_t length);

std::string AnsiToUtf8(const std::string& text);
