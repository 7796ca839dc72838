// Argument messages on the host's side, and the code page 1252 conversions
// for texts that come from or go to a terminal.
#include "host/arg_client.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// Unicode code points of bytes 0x80-0x9F. The five bytes the code page
// leaves unassigned stand for the control characters of the same number.
constexpr uint16_t kHighBlock[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsUnassigned(uint8_t byte) {
  return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

// The code page byte for a code point; false when there is none.
bool AnsiByteFor(uint32_t code, uint8_t* byte) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    *byte = static_cast<uint8_t>(code);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHighBlock[i] == code) {
      *byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Decodes `text` as strict UTF-8 into code points; false when it is not.
bool DecodeUtf8(std::string_view text, std::vector<uint32_t>* codes) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    uint32_t code = 0;
    size_t extra = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F, extra = 1, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F, extra = 2, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07, extra = 3, least = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= text.size() && extra > 0) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    codes->push_back(code);
    i += 1 + extra;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::vector<uint8_t> ArgNumberMessage(uint8_t tag, double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  std::vector<uint8_t> data{tag};
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return data;
}

std::vector<uint8_t> ArgByteMessage(uint8_t value) { return {value}; }

std::vector<uint8_t> ArgTextMessage(uint8_t tag, std::string_view text) {
  std::vector<uint8_t> data(ARG_CLIENT_TEXT_LENGTH, 0);
  data[0] = tag;
  // A zero byte inside `text` ends it, as it would for the program.
  size_t length = std::min(text.size(), ARG_CLIENT_TEXT_LENGTH - 1);
  std::memcpy(data.data() + 1, text.data(), length);
  return data;
}

ArgResult ArgDecodeMessage(const HostMessage& message) {
  ArgResult result;
  result.code = message.code;
  result.data = message.data;
  const std::vector<uint8_t>& data = message.data;
  if (!data.empty()) result.tag = data[0];
  if (data.size() == ARG_CLIENT_NUMBER_LENGTH) {
    result.form = ArgResult::Form::Number;
    uint64_t bits = 0;
    for (int i = 8; i >= 1; --i) bits = (bits << 8) | data[static_cast<size_t>(i)];
    result.number = std::bit_cast<double>(bits);
  } else if (data.size() == ARG_CLIENT_BYTE_LENGTH) {
    result.form = ArgResult::Form::Byte;
  } else if (data.size() == ARG_CLIENT_TEXT_LENGTH) {
    result.form = ArgResult::Form::Text;
    auto end = std::find(data.begin() + 1, data.end(), 0);
    result.text.assign(data.begin() + 1, end);
    result.textTerminated = end != data.end();
  }
  return result;
}

std::string ArgProgramChannelName(std::string_view program) {
  size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  static const char* const kNames[] = {"txtput", "txtseek", "txtcut", "txttake", "txttally",
                                       "wedgix"};
  for (const char* name : kNames) {
    if (program == name) {
      std::string channel(name);
      for (char& c : channel) c = static_cast<char>(c - 'a' + 'A');
      return channel + ".EXE";
    }
  }
  return "";
}

bool ArgClient::SendNumber(uint8_t tag, double value) {
  return host_.Send(ARG_CLIENT_MESSAGE_CODE, ArgNumberMessage(tag, value));
}

bool ArgClient::SendByte(uint8_t value) {
  return host_.Send(ARG_CLIENT_MESSAGE_CODE, ArgByteMessage(value));
}

bool ArgClient::SendText(uint8_t tag, std::string_view text) {
  return host_.Send(ARG_CLIENT_MESSAGE_CODE, ArgTextMessage(tag, text));
}

bool ArgClient::SendEnd() { return host_.Send(ARG_CLIENT_END_CODE, nullptr, 0); }

ReceiveOutcome ArgClient::Receive(ArgResult* result, int timeoutMs) {
  HostMessage message;
  ReceiveOutcome outcome = host_.Receive(&message, timeoutMs);
  if (outcome == ReceiveOutcome::Message) *result = ArgDecodeMessage(message);
  return outcome;
}

bool ArgTextFromUtf8(std::string_view utf8, std::string* ansi) {
  std::vector<uint32_t> codes;
  if (!DecodeUtf8(utf8, &codes)) {
    ansi->assign(utf8);
    return true;
  }
  std::string out;
  for (uint32_t code : codes) {
    uint8_t byte = 0;
    if (!AnsiByteFor(code, &byte)) return false;
    out.push_back(static_cast<char>(byte));
  }
  *ansi = std::move(out);
  return true;
}

std::string ArgTextForTerminal(std::string_view ansi) {
  std::string out;
  for (char c : ansi) {
    uint8_t byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F || IsUnassigned(byte)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else if (byte < 0x80) {
      out.push_back(c);
    } else if (byte < 0xA0) {
      AppendUtf8(out, kHighBlock[byte - 0x80]);
    } else {
      AppendUtf8(out, byte);
    }
  }
  return out;
}
