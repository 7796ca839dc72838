// The code pages a table's texts may be in, as qhost shows, exports and
// takes them: Windows 1252 (the programs' own, and the default), and the
// DOS pages 437 and 850 of older tables. Each page's upper half is a table
// of its own here; 1252 is the programs' (platform/ansi.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class CodePage { k1252, k437, k850 };

// "1252", "437", "850" (also with a "cp" before); false otherwise.
[[nodiscard]] bool ParseCodePage(const std::string& text, CodePage* page);
// "1252", "437" or "850".
const char* CodePageName(CodePage page);

// The code page that a table header's language driver byte (offset 29)
// names. False when the byte names none (0) or a page qhost does not know;
// `known` then says which of the two.
[[nodiscard]] bool CodePageOfDriver(uint8_t driver, CodePage* page, bool* known);

// Text of the page as UTF-8, and back; a character the page lacks, or a
// byte sequence that is not UTF-8, becomes "?" and is counted in `replaced`.
std::string Utf8FromPage(std::string_view bytes, CodePage page);
std::string PageFromUtf8(std::string_view utf8, CodePage page, size_t* replaced = nullptr);

}  // namespace host
