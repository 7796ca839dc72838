// Windows ANSI (code page 1252) and UTF-8 on the host's side: the programs
// speak code page 1252, terminals and scripts speak UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The code page's table both ways (CodePointOfAnsi, AnsiOfCodePoint), the
// UTF-8 encoder and decoder are the programs' own, in platform/ansi.h.
#include "platform/ansi.h"

namespace host {

bool IsUnassignedAnsi(uint8_t byte);

// Decodes strict UTF-8 (no overlong forms, no surrogates); false when
// `text` is not.
bool DecodeUtf8(std::string_view text, std::vector<uint32_t>* codes);

std::string Utf8FromAnsi(std::string_view ansi);
// Characters that the code page lacks, and bytes that are not UTF-8,
// become "?".
std::string AnsiFromUtf8(std::string_view utf8);

}  // namespace host
