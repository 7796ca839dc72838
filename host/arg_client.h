// The host's side of the argument exchange: typed sends and receives over a
// ProgramHost for the programs that take their arguments one value per
// message (the string tools and the chart program).
//
//   ProgramHost::Options options;
//   options.program = bin + "/txttally";
//   options.expectedName = ArgProgramChannelName("txttally");   // "TXTTALLY.EXE"
//   auto host = ProgramHost::Start(options, &error);
//   if (host && host->Attach(2000) == AttachOutcome::Accepted) {
//     ArgClient client(*host);
//     client.SendText(0, "hello world");
//     ArgResult result;
//     while (client.Receive(&result, 2000) == ReceiveOutcome::Message) ...
//   }
//
// Message forms (all with code 0): a number is its tag and an IEEE 754
// double, least significant byte first (9 bytes); a single byte is the tag
// alone (1 byte); a text is its tag, the text, a zero byte and zero filler
// (4096 bytes; a text of 4095 characters or more travels as its first 4095,
// without a zero byte). Code 129 with no data ends the exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/program_host.h"

namespace host {

constexpr uint16_t ARG_CLIENT_MESSAGE_CODE = 0;
constexpr uint16_t ARG_CLIENT_END_CODE = 129;
constexpr size_t ARG_CLIENT_TEXT_LENGTH = 4096;
constexpr size_t ARG_CLIENT_NUMBER_LENGTH = 9;
constexpr size_t ARG_CLIENT_BYTE_LENGTH = 1;

// One message from the program, read by its length: 9 bytes a number,
// 1 byte a single byte, 4096 bytes a text; anything else is Other and only
// `data` is meaningful.
struct [[nodiscard]] ArgResult {
  enum class Form { Number, Byte, Text, Other };
  uint16_t code = 0;
  Form form = Form::Other;
  uint8_t tag = 0;            // byte 0 (for a single byte, the value itself)
  double number = 0;          // Form::Number
  std::string text;           // Form::Text: bytes 1.. up to the first zero byte
  bool textTerminated = true; // Form::Text: a zero byte arrived after the text
  std::vector<uint8_t> data;  // the message's data bytes as they came
};

// The message data of each form, as the host sends them.
std::vector<uint8_t> ArgNumberMessage(uint8_t tag, double value);
std::vector<uint8_t> ArgByteMessage(uint8_t value);
std::vector<uint8_t> ArgTextMessage(uint8_t tag, std::string_view text);
ArgResult ArgDecodeMessage(const HostMessage& message);

// The channel name a program of ours attaches under ("txtput" or
// ".../txtput" gives "TXTPUT.EXE"); empty for a program not known.
std::string ArgProgramChannelName(std::string_view program);

class ArgClient {
 public:
  explicit ArgClient(ProgramHost& host) : host_(host) {}

  // Each send gives false when the program's end of the channel is gone.
  bool SendNumber(uint8_t tag, double value);
  bool SendByte(uint8_t value);
  bool SendText(uint8_t tag, std::string_view text);
  bool SendEnd();

  // Receives one message and reads it by its form.
  ReceiveOutcome Receive(ArgResult* result, int timeoutMs);

 private:
  ProgramHost& host_;
};

// What a program of ours takes and sends back, for help texts and for
// checking a command line before the program waits for what never comes.
struct ArgToolArgument {
  const char* name;
  ArgResult::Form form;  // Text, Number or Byte
  const char* tag;       // what the program does with the argument's tag
  const char* meaning;
};
struct [[nodiscard]] ArgToolResult {
  const char* label;
  ArgResult::Form form;
  const char* meaning;
};
struct ArgToolDescription {
  const char* program;  // "txtseek"
  const char* summary;
  std::vector<ArgToolArgument> arguments;  // in the order they are sent
  bool repeats = false;                    // the arguments come again and again until the end code
  std::vector<ArgToolResult> results;      // in the order they come back
  std::vector<const char*> example;        // arguments of a `qhost call` example
  const char* exampleOutput = "";          // what that example prints
};
// The description of a program by name or path; null for a program not known.
const ArgToolDescription* ArgFindTool(std::string_view program);
// Every program described, in a fixed order.
const std::vector<ArgToolDescription>& ArgTools();
// "text", "num" or "byte": the prefix of the form on a qhost command line.
const char* ArgFormWord(ArgResult::Form form);

// Texts typed on a command line are UTF-8; the programs speak Windows ANSI
// (code page 1252). Valid UTF-8 is converted; false when it holds a
// character the code page lacks. Bytes that are not valid UTF-8 are taken
// as ANSI bytes already and pass unchanged.
bool ArgTextFromUtf8(std::string_view utf8, std::string* ansi);
// An ANSI text for one line of a terminal: UTF-8, with backslash, line
// feed, carriage return and tab written as \\, \n, \r, \t and every other
// control byte or unassigned byte as \xHH.
std::string ArgTextForTerminal(std::string_view ansi);

}  // namespace host
