// Code page 1252 and UTF-8.
#include "host/ansi_text.h"

namespace host {

namespace {

// The strict UTF-8 sequence at text[at]: its length, or 0 when there is none.
size_t SequenceAt(std::string_view text, size_t at, uint32_t* code) {
  return platform::Utf8SequenceAt(reinterpret_cast<const uint8_t*>(text.data()) + at, text.size() - at, code);
}

}  // namespace

bool IsUnassignedAnsi(uint8_t byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

bool DecodeUtf8(std::string_view text, std::vector<uint32_t>* codes) {
  size_t at = 0;
  while (at < text.size()) {
    uint32_t code = 0;
    size_t length = SequenceAt(text, at, &code);
    if (length == 0) return false;
    codes->push_back(code);
    at += length;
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
    size_t length = SequenceAt(utf8, at, &code);
    // A byte that starts no sequence stands for one character.
    at += length == 0 ? 1 : length;
    out.push_back(length != 0 && platform::AnsiOfCodePoint(code, &byte) ? static_cast<char>(byte) : '?');
  }
  return out;
}

}  // namespace host
