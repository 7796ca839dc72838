// Windows ANSI (code page 1252) and UTF-8 on the host's side: the programs
// speak code page 1252, terminals and scripts speak UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The code page's table (CodePointOfAnsi) and the UTF-8 encoder
// (AppendUtf8) are the programs' own; the decoder and the way back are the
// host's.
#include "platform/ansi.h"

namespace host {

// The code page byte of a code point; false when the code page lacks it.
bool AnsiOfCodePoint(uint32_t code, uint8_t* byte);
bool IsUnassignedAnsi(uint8_t byte);

// Decodes strict UTF-8 (no overlong forms, no surrogates); false when
// `text` is not.
bool DecodeUtf8(std::string_view text, std::vector<uint32_t>* codes);

std::string Utf8FromAnsi(std::string_view ansi);
// Characters that the code page lacks, and bytes that are not UTF-8,
// become "?".
std::string AnsiFromUtf8(std::string_view utf8);

}  // namespace host
