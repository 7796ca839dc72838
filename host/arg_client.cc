// Argument messages on the host's side, and the code page 1252 conversions
// for texts that come from or go to a terminal.
#include "host/arg_client.h"

#include "host/ansi_text.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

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
    if (!AnsiOfCodePoint(code, &byte)) return false;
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
    if (byte < 0x20 || byte == 0x7F || IsUnassignedAnsi(byte)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      AppendUtf8(out, CodePointOfAnsi(byte));
    }
  }
  return out;
}
