// The words of a qhost table command line: splitting, the rest of a line as
// typed, slot and record numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ascii_case.h"  // Lower, for the commands' words

namespace host {

// Splits a line into words; "quoted" words take the escapes \n \t \" \\.
// False on an unterminated quote.
[[nodiscard]] bool SplitWords(const std::string& line, std::vector<std::string>* words);

// The text after the first `count` words of `line`, as typed: a quoted text
// is unquoted and unescaped; otherwise it stands as it is, outer blanks cut.
// `given` says whether there was any. False on an unterminated quote.
[[nodiscard]] bool RestOfLine(const std::string& line, size_t count, std::string* rest, bool* given);

// A whole number 0-65535 (a slot or a field index).
[[nodiscard]] bool ParseSlot(const std::string& word, uint16_t* slot);
// A record number or a count: 1 to 4294967295, digits only.
[[nodiscard]] bool ParseRecordWord(const std::string& word, uint32_t* value);
// A number as strtod reads it, the whole text.
[[nodiscard]] bool ParseNumber(const std::string& text, double* value);

}  // namespace host
