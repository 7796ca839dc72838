// Argument messages on the host's side, and the code page 1252 conversions
// for texts that come from or go to a terminal.
#include "host/arg_client.h"

#include "host/ansi_text.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace host {

// The shifts take the bit pattern lowest byte first whatever the machine's own byte order, and
// ArgDecodeMessage puts it together the same way. With tag 1 and value 1.0 (bits
// 0x3FF0000000000000) the data is 01, six zero bytes, F0, 3F.
std::vector<uint8_t> ArgNumberMessage(uint8_t tag, double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  std::vector<uint8_t> data{tag};
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return data;
}

// The braces build a vector of one element that holds `value`; round brackets would build `value`
// zero bytes instead.
std::vector<uint8_t> ArgByteMessage(uint8_t value) { return {value}; }

// The result has the full fixed size even for an empty text, because the receiving side here tells
// the forms apart by length alone. Starting from zeros supplies both the terminator and the
// filler.
std::vector<uint8_t> ArgTextMessage(uint8_t tag, std::string_view text) {
  std::vector<uint8_t> data(ARG_CLIENT_TEXT_LENGTH, 0);
  data[0] = tag;
  // A zero byte inside `text` ends it, as it would for the program.
  size_t length = std::min(text.size(), ARG_CLIENT_TEXT_LENGTH - 1);
  // The copy starts after the tag and can fill the buffer to its last byte: a text of 5000 bytes
  // is cut to 4095, which leaves no room for a zero byte.
  std::memcpy(data.data() + 1, text.data(), length);
  return data;
}

// The form follows from the data's length only; the message code is copied and not looked at. A
// caller must therefore check `code` itself to notice the end code, whose empty data comes out as
// Other.
ArgResult ArgDecodeMessage(const HostMessage& message) {
  ArgResult result;
  result.code = message.code;
  result.data = message.data;
  const std::vector<uint8_t>& data = message.data;
  // With empty data the tag keeps its default 0, so only `data` tells a missing tag from a real
  // tag 0.
  if (!data.empty()) result.tag = data[0];
  if (data.size() == ARG_CLIENT_NUMBER_LENGTH) {
    result.form = ArgResult::Form::Number;
    uint64_t bits = 0;
    // Going from byte 8 down to byte 1 leaves byte 8 in the top bits, which undoes the order
    // ArgNumberMessage writes. Byte 0 is the tag and stays out of the number.
    for (int i = 8; i >= 1; --i) bits = (bits << 8) | data[static_cast<size_t>(i)];
    result.number = std::bit_cast<double>(bits);
  } else if (data.size() == ARG_CLIENT_BYTE_LENGTH) {
    result.form = ArgResult::Form::Byte;
  } else if (data.size() == ARG_CLIENT_TEXT_LENGTH) {
    result.form = ArgResult::Form::Text;
    // The search starts past the tag, since a tag of 0 would otherwise look like the end of the
    // text.
    auto end = std::find(data.begin() + 1, data.end(), 0);
    result.text.assign(data.begin() + 1, end);
    result.textTerminated = end != data.end();
  }
  return result;
}

// Drops the path up to the last slash, then accepts exact lower-case names from the list only.
// "bin/txtcut" gives "TXTCUT.EXE", while "TXTCUT" or "txtcut.exe" gives an empty string.
std::string ArgProgramChannelName(std::string_view program) {
  size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  static const char* const kNames[] = {"txtput", "txtseek", "txtcut", "txttake", "txttally",
                                       "wedgix"};
  for (const char* name : kNames) {
    if (program == name) {
      std::string channel(name);
      // This arithmetic is right for the letters a to z only, which is all the listed names
      // contain; a digit or a dot in a new name would be garbled.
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

// `text` must already be in code page 1252, for nothing is converted here. A text that is too long
// is cut without any sign of it in the return value.
bool ArgClient::SendText(uint8_t tag, std::string_view text) {
  return host_.Send(ARG_CLIENT_MESSAGE_CODE, ArgTextMessage(tag, text));
}

bool ArgClient::SendEnd() { return host_.Send(ARG_CLIENT_END_CODE, nullptr, 0); }

// `*result` is written only when a message came; on any other outcome it still holds what the
// caller had in it.
ReceiveOutcome ArgClient::Receive(ArgResult* result, int timeoutMs) {
  HostMessage message;
  ReceiveOutcome outcome = host_.Receive(&message, timeoutMs);
  if (outcome == ReceiveOutcome::Message) *result = ArgDecodeMessage(message);
  return outcome;
}

bool ArgTextFromUtf8(std::string_view utf8, std::string* ansi) {
  std::vector<uint32_t> codes;
  // One bad sequence anywhere makes the whole text pass as ANSI; the two readings are never mixed
  // within a text. The bytes C3 A9 become E9, while a lone E9 is not UTF-8 and stays E9.
  if (!DecodeUtf8(utf8, &codes)) {
    ansi->assign(utf8);
    return true;
  }
  std::string out;
  for (uint32_t code : codes) {
    uint8_t byte = 0;
    // Returning before the assignment below leaves `*ansi` untouched on failure.
    if (!platform::AnsiOfCodePoint(code, &byte)) return false;
    out.push_back(static_cast<char>(byte));
  }
  *ansi = std::move(out);
  return true;
}

std::string ArgTextForTerminal(std::string_view ansi) {
  std::string out;
  for (char c : ansi) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes in the
    // test below.
    uint8_t byte = static_cast<uint8_t>(c);
    // Each `continue` moves on to the next character of the text, past the escaping below. The
    // backslash is doubled so that a typed backslash and n cannot be mistaken for a line feed.
    switch (byte) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F || IsUnassignedAnsi(byte)) {
      // Room for the backslash, the x, two hex digits and the closing zero; a byte never needs
      // more digits.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      platform::AppendUtf8(out, platform::CodePointOfAnsi(byte));
    }
  }
  return out;
}

const char* ArgFormWord(ArgResult::Form form) {
  switch (form) {
    case ArgResult::Form::Text: return "text";
    case ArgResult::Form::Number: return "num";
    case ArgResult::Form::Byte: return "byte";
    case ArgResult::Form::Other: break;
  }
  // Reached for Other, and for any value outside the enum.
  return "data";
}

// The table is built on the first call and lives until the program ends, so pointers and
// references into it stay valid.
const std::vector<ArgToolDescription>& ArgTools() {
  using Form = ArgResult::Form;
  // These texts are static because the table keeps pointers to them after the call returns.
  static const char kNotUsed[] = "tag not used";
  static const char kOwn[] = "the byte is its own tag";
  static const char kSubject[] = "the text worked on, up to 4095 characters";
  static const char kUnit[] = "100: words; any other value: characters";
  // The entries are filled by position, so they must follow the field order of ArgToolDescription.
  // The last one has neither results nor an example, so users of the table must cope with empty
  // lists.
  static const std::vector<ArgToolDescription> tools = {
      {"txtput",
       "inserts a text before a word or a character of the subject",
       {{"subject", Form::Text, kNotUsed, kSubject},
        {"insertion", Form::Text, kNotUsed, "the text put in, up to 255 characters"},
        {"position", Form::Number, "its tag is the result's tag",
         "how many words (or characters) come before the insertion, from 0; at or beyond the end it goes at "
         "the end; a fraction or a negative number inserts nothing"},
        {"mode", Form::Byte, kOwn, "100: words (a blank goes between the insertion and its neighbour); "
                                   "any other value: characters"}},
       false,
       {{"result", Form::Text, "the subject with the insertion, with the position's tag"}},
       {"text:hello world", "text:big", "num@1:1", "byte:100"},
       "result      text@1:hello big world\nexit code 1\n"},
      {"txtseek",
       "finds a pattern in the subject and says where the first match lies",
       {{"subject", Form::Text, kNotUsed, kSubject},
        {"pattern", Form::Text, kNotUsed, "the text looked for, up to 4095 characters"},
        {"start", Form::Number, "its tag is the result's tag",
         "characters: how many characters to pass over (0 begins at the first); words: the number of the "
         "first word searched (0 or 1 begins at the first word)"},
        {"case", Form::Byte, kOwn, "100: exact case; any other value: case is ignored"},
        {"whole", Form::Byte, kOwn, "100: whole words only; any other value: any match"},
        {"unit", Form::Byte, kOwn, kUnit}},
       false,
       {{"match", Form::Number,
         "characters: the 1-based position of the match's first character; words: the number of the word in "
         "which the match ends; 0 when nothing matches; with the start's tag"}},
       {"text:catalog cat", "text:cat", "num:0", "byte:100", "byte:100", "byte:0"},
       "match       num@0:9\nexit code 1\n"},
      {"txtcut",
       "deletes a run of words or characters from the subject",
       {{"subject", Form::Text, kNotUsed, kSubject},
        {"position", Form::Number, kNotUsed, "the number of the run's first word or character, from 1"},
        {"count", Form::Number, "its tag is the result's tag",
         "how many words or characters the run holds; words: 0 or less reaches to the end; characters: 0 "
         "deletes nothing, less than 0 reaches to the end"},
        {"unit", Form::Byte, kOwn, kUnit}},
       false,
       {{"result", Form::Text, "the subject without the run, with the count's tag"}},
       {"text:one two three four", "num:2", "num@5:2", "byte:100"},
       "result      text@5:one  four\nexit code 1\n"},
      {"txttake",
       "takes a run of words or characters out of the subject",
       {{"subject", Form::Text, kNotUsed, kSubject},
        {"position", Form::Number, kNotUsed, "the number of the run's first word or character, from 1"},
        {"count", Form::Number, "its tag is the result's tag",
         "how many words or characters the run holds; words: 0 or less reaches to the end; characters: 0 "
         "takes nothing, less than 0 reaches to the end"},
        {"unit", Form::Byte, kOwn, kUnit}},
       false,
       {{"result", Form::Text, "the run alone, with the count's tag"}},
       {"text:one two three four", "num:5", "num:3", "byte:0"},
       "result      text@0:two\nexit code 1\n"},
      {"txttally",
       "counts the characters, words and lines of the subject",
       {{"subject", Form::Text, "its tag is the tag of all three results", kSubject}},
       false,
       {{"characters", Form::Number, "the number of characters"},
        {"words", Form::Number, "the number of words (runs of letters, accented ones included)"},
        {"lines", Form::Number, "the number of lines (a line feed at the very end starts none)"}},
       {"text@9:one two"},
       "characters  num@9:7\nwords       num@9:2\nlines       num@9:1\nexit code 1\n"},
      {"wedgix",
       "draws a chart data file (lines of LABEL,NUMBER) as a pie chart in its window",
       {{"file", Form::Text, kNotUsed, "the chart data file's name, up to 59 characters"},
        {"title", Form::Text, kNotUsed, "the window's title, up to 59 characters"}},
       true,
       {},
       {}},
  };
  return tools;
}

// Cuts the path as ArgProgramChannelName does, but searches this table and not that function's own
// list: a new program has to be added to both. The caller does not own the entry returned.
const ArgToolDescription* ArgFindTool(std::string_view program) {
  size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  for (const ArgToolDescription& tool : ArgTools())
    if (program == tool.program) return &tool;
  return nullptr;
}

}  // namespace host
