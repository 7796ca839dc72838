// Code page 1252 and UTF-8.
#include "host/ansi_text.h"

namespace host {

namespace {

// Decodes the sequence at text[*at]; false (with *at past its first byte)
// when it is not strict UTF-8.
bool DecodeOne(std::string_view text, size_t* at, uint32_t* code) {
  size_t i = *at;
  uint8_t lead = static_cast<uint8_t>(text[i]);
  size_t extra = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    *code = lead;
    *at = i + 1;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    *code = lead & 0x1F, extra = 1, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    *code = lead & 0x0F, extra = 2, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    *code = lead & 0x07, extra = 3, least = 0x10000;
  } else {
    *at = i + 1;
    return false;
  }
  if (i + extra >= text.size()) {
    *at = i + 1;
    return false;
  }
  for (size_t k = 1; k <= extra; ++k) {
    uint8_t next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      *at = i + 1;
      return false;
    }
    *code = (*code << 6) | (next & 0x3F);
  }
  if (*code < least || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) {
    *at = i + 1;
    return false;
  }
  *at = i + 1 + extra;
  return true;
}

}  // namespace

bool AnsiOfCodePoint(uint32_t code, uint8_t* byte) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    *byte = static_cast<uint8_t>(code);
    return true;
  }
  for (uint32_t high = 0x80; high < 0xA0; ++high) {
    if (platform::CodePointOfAnsi(static_cast<uint8_t>(high)) == code) {
      *byte = static_cast<uint8_t>(high);
      return true;
    }
  }
  return false;
}

bool IsUnassignedAnsi(uint8_t byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

bool DecodeUtf8(std::string_view text, std::vector<uint32_t>* codes) {
  size_t at = 0;
  while (at < text.size()) {
    uint32_t code = 0;
    if (!DecodeOne(text, &at, &code)) return false;
    codes->push_back(code);
  }
  return true;
}

std::string Utf8FromAnsi(std::string_view ansi) {
  std::string out;
  for (char c : ansi) platform::AppendUtf8(out, platform::CodePointOfAnsi(static_cast<uint8_t>(c)));
  return out;
}

std::string AnsiFromUtf8(std::string_view utf8) {
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    uint32_t code = 0;
    uint8_t byte = 0;
    bool decoded = DecodeOne(utf8, &at, &code);
    out.push_back(decoded && AnsiOfCodePoint(code, &byte) ? static_cast<char>(byte) : '?');
  }
  return out;
}

}  // namespace host
