// Code page 1252 letters, upper-casing and conversion to and from UTF-8.
#include "platform/ansi.h"

namespace platform {

namespace {

// Unicode code points of bytes 0x80-0x9F; the five unassigned bytes map to
// their own value, as the system's conversion does.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Only 0x80 to 0x9F go through the table, indexed from 0x80; elsewhere the code page agrees with
// Latin-1 and the byte is its own code point.
uint32_t CodePointOfAnsi(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
}

// Leaves `byte` untouched on failure. Codes 0x80 to 0x9F are not taken directly but must be found
// in the table: 0x81 comes back as itself, while 0x80 is refused because that byte stands for the
// euro sign.
bool AnsiOfCodePoint(uint32_t code, uint8_t* byte) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    *byte = static_cast<uint8_t>(code);
    return true;
  }
  for (size_t i = 0; i < sizeof kHighControls / sizeof kHighControls[0]; ++i) {
    if (kHighControls[i] == code) {
      *byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

// The lead byte sets the length and the first bits, and each continuation byte adds six more: E2
// 82 AC goes from 0x2 to 0x82 to 0x20AC. `code` is written only when the sequence is accepted.
size_t Utf8SequenceAt(const uint8_t* at, size_t left, uint32_t* code) {
  const uint8_t lead = at[0];
  size_t length = 0;
  uint32_t value = 0;
  uint32_t smallest = 0;  // below it the form is overlong
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, smallest = 0x10000;
  } else {
    // Continuation bytes end here, as do C0 and C1, which could only begin overlong forms, and F5
    // upwards, which would pass U+10FFFF.
    return 0;
  }
  // Must come before the loop, which would otherwise read beyond the `left` bytes.
  if (length > left) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (at[i] & 0x3Fu);
  }
  // The lead byte cannot rule these out alone: E0 9F BF decodes to 0x7FF, below the 0x800 a
  // three-byte form must reach.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool AnsiIsLetter(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // À-ÿ less × (0xD7) and ÷ (0xF7).
  if (c >= 0xC0) return c != 0xD7 && c != 0xF7;
  switch (c) {
    case 0x83:  // ƒ
    case 0x8A:  // Š
    case 0x8C:  // Œ
    case 0x8E:  // Ž
    case 0x9A:  // š
    case 0x9C:  // œ
    case 0x9E:  // ž
    case 0x9F:  // Ÿ
    case 0xAA:  // ª
    case 0xB5:  // µ
    case 0xBA:  // º
      return true;
    default:
      return false;
  }
}

uint8_t AnsiUpperChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  // à-þ less ÷ (0xF7) map to À-Þ less × (0xD7).
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 32);
  // These pairs are not 32 apart. For ÿ, 0xFF - 32 would give 0xDF, which is ß, so the range above
  // stops at 0xFE.
  switch (c) {
    case 0x9A: return 0x8A;  // š -> Š
    case 0x9C: return 0x8C;  // œ -> Œ
    case 0x9E: return 0x8E;  // ž -> Ž
    case 0xFF: return 0x9F;  // ÿ -> Ÿ
    default: return c;
  }
}

void AnsiUpper(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(*text)));
}

void AnsiUpperBuff(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(text[i])));
}

std::string AnsiToUtf8(const std::string& text) {
  std::string out;
  // A lower bound only: bytes from 0x80 up grow to two or three bytes.
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, CodePointOfAnsi(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace platform
