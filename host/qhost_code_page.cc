// Code pages 1252, 437 and 850.
#include "host/qhost_code_page.h"

#include <vector>

#include "host/ansi_text.h"

namespace host {

namespace {

// Code points of bytes 0x80-0xFF; the lower half is ASCII in each page.
constexpr uint16_t kPage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Indexed by byte minus 0x80, so the position of an entry is its meaning: moving one changes both
// decoding and encoding. Byte 0x9B is entry 27, U+00F8 here but U+00A2 in the 437 table.
constexpr uint16_t kPage850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// dBASE language driver bytes of the DOS and Windows pages kept here.
constexpr uint8_t kDrivers437[] = {0x01, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x15, 0x18, 0x19, 0x1B};
// The three driver lists share no byte, so the order in which CodePageOfDriver tries them does not
// affect its answer.
constexpr uint8_t kDrivers850[] = {0x02, 0x0A, 0x0E, 0x10, 0x12, 0x14, 0x16, 0x1A, 0x1D, 0x25, 0x37};
constexpr uint8_t kDrivers1252[] = {0x03, 0x57, 0x58, 0x59};

// Null means the page has no table here, which sends CodePointOf and ByteOf to the platform's ANSI
// conversion instead. A page added to the enum without a case here would be treated as 1252.
const uint16_t* UpperHalf(CodePage page) {
  return page == CodePage::k437 ? kPage437 : page == CodePage::k850 ? kPage850 : nullptr;
}

uint32_t CodePointOf(uint8_t byte, CodePage page) {
  const uint16_t* upper = UpperHalf(page);
  if (upper == nullptr) return platform::CodePointOfAnsi(byte);
  return byte < 0x80 ? byte : upper[byte - 0x80];
}

// The reverse of CodePointOf. For the table pages, false means the page lacks the character, and
// the output byte is left as it was.
bool ByteOf(uint32_t code, CodePage page, uint8_t* byte) {
  const uint16_t* upper = UpperHalf(page);
  if (upper == nullptr) return platform::AnsiOfCodePoint(code, byte);
  if (code < 0x80) {
    *byte = static_cast<uint8_t>(code);
    return true;
  }
  // The position found gives the byte: U+00E9 is entry 2 in both tables, so it becomes 0x82. Codes
  // above 0xFFFF match no entry, since the comparison is made without narrowing the code.
  for (size_t i = 0; i < 128; ++i)
    if (upper[i] == code) {
      *byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  return false;
}

// The array is taken by reference so that its length is deduced; a driver list can grow without a
// count to update.
template <size_t N>
bool Holds(const uint8_t (&drivers)[N], uint8_t driver) {
  for (uint8_t d : drivers)
    if (d == driver) return true;
  return false;
}

}  // namespace

// Takes the bare number or the number after "cp" in either case, so "CP850" and "850" are the
// same. On false the page is not written, and a caller's default survives.
bool ParseCodePage(const std::string& text, CodePage* page) {
  std::string name = text.size() > 2 && (text[0] == 'c' || text[0] == 'C') && (text[1] == 'p' || text[1] == 'P')
                         ? text.substr(2)
                         : text;
  if (name == "1252") *page = CodePage::k1252;
  else if (name == "437") *page = CodePage::k437;
  else if (name == "850") *page = CodePage::k850;
  else return false;
  return true;
}

const char* CodePageName(CodePage page) {
  return page == CodePage::k437 ? "437" : page == CodePage::k850 ? "850" : "1252";
}

// Two answers in one call: the return value says whether a page was set, and known whether the
// byte is understood at all. 0x02 gives true with page 850; 0 gives false with known true, as it
// names no page; an unlisted byte such as 0xFF gives false for both. The page is untouched on
// false.
bool CodePageOfDriver(uint8_t driver, CodePage* page, bool* known) {
  *known = true;
  if (Holds(kDrivers437, driver)) *page = CodePage::k437;
  else if (Holds(kDrivers850, driver)) *page = CodePage::k850;
  else if (Holds(kDrivers1252, driver)) *page = CodePage::k1252;
  else {
    *known = driver == 0;
    return false;
  }
  return true;
}

std::string Utf8FromPage(std::string_view bytes, CodePage page) {
  std::string out;
  for (char c : bytes) platform::AppendUtf8(out, CodePointOf(static_cast<uint8_t>(c), page));
  return out;
}

// Writes one byte per code point, with "?" for each the page lacks. The count, which may be null
// when not wanted, lets a caller tell these from question marks already in the text.
std::string PageFromUtf8(std::string_view utf8, CodePage page, size_t* replaced) {
  std::string out;
  size_t missing = 0;
  std::vector<uint32_t> codes;
  if (!DecodeUtf8(utf8, &codes)) {
    // Not UTF-8 throughout: each sequence that is not becomes "?" first.
    size_t more = 0;
    // The text is rebuilt as UTF-8 before this calls itself, so the second pass decodes and takes
    // the ordinary path below.
    std::string cleaned = PageFromUtf8(Utf8FromAnsi(AnsiFromUtf8(utf8)), page, &more);
    // The "?" put in by the cleaning encode normally and are missing from the inner count; the
    // added 1 keeps the result above zero for malformed input.
    if (replaced != nullptr) *replaced = more + 1;
    return cleaned;
  }
  for (uint32_t code : codes) {
    uint8_t byte = 0;
    if (ByteOf(code, page, &byte)) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back('?');
      ++missing;
    }
  }
  if (replaced != nullptr) *replaced = missing;
  return out;
}

}  // namespace host
