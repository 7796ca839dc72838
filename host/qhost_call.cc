// qhost call: runs an argument program with typed arguments and prints the
// results it sends back, each with its tag, then its exit code.
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/arg_client.h"
#include "host/program_host.h"
#include "host/qhost_commands.h"

namespace {

const char kCallUsage[] =
    "usage: qhost call [--name NAME] [--timeout MS] PROGRAM ARG...\n"
    "\n"
    "Starts PROGRAM (txtput, txtseek, txtcut, txttake, txttally, wedgix, or a\n"
    "path), accepts its attach, sends the arguments in order, one message each,\n"
    "and prints every message the program sends back, one line each:\n"
    "  num@TAG:VALUE    a number        byte@TAG   a single byte (its value)\n"
    "  text@TAG:TEXT    a text          data:HEX   any other message\n"
    "then 'exit code N' once the program has ended.\n"
    "\n"
    "Arguments:\n"
    "  text:TEXT        a text message (4096 bytes; cut to 4095 characters)\n"
    "  num:NUMBER       a number message (a double: 2, -1.5, 1e3, nan, inf)\n"
    "  byte:VALUE       a single-byte message: 0..255, or true (100) / false (0)\n"
    "  end              the end code 129, no data\n"
    "Text and number arguments take an optional tag byte, 0..255 (default 0):\n"
    "text@7:hello, num@12:3. A single byte is its own tag.\n"
    "\n"
    "Texts are taken as UTF-8 and sent in Windows ANSI (code page 1252); an\n"
    "argument that is not valid UTF-8 is sent byte for byte. Texts printed are\n"
    "shown in UTF-8 with \\\\, \\n, \\r, \\t and \\xHH for other control bytes.\n"
    "\n"
    "Options:\n"
    "  --name NAME      accept the attach only under NAME (default: the\n"
    "                   program's own channel name, e.g. TXTPUT.EXE; any\n"
    "                   name for a program not known)\n"
    "  --timeout MS     how long to wait for the attach and for each further\n"
    "                   message (default 5000); a program still running after\n"
    "                   that is told the host has gone (its channel closes)\n"
    "\n"
    "Example:\n"
    "  qhost call txtseek text:'hello world' text:world num:0 byte:100 byte:0 byte:0\n"
    "  num@0:7\n"
    "  exit code 1\n"
    "\n"
    "qhost itself exits 0 when the program ran and ended, 1 when it could not\n"
    "be started or did not attach, 2 for a usage error.\n";

struct CallArgument {
  enum class Kind { Text, Number, Byte, End } kind = Kind::End;
  uint8_t tag = 0;
  std::string text;
  double number = 0;
};

bool ParseByteValue(const std::string& text, uint8_t* value) {
  if (text == "true") return *value = 100, true;
  if (text == "false") return *value = 0, true;
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed < 0 || parsed > 255) return false;
  *value = static_cast<uint8_t>(parsed);
  return true;
}

bool ParseTag(const std::string& text, uint8_t* tag) {
  return text != "true" && text != "false" && ParseByteValue(text, tag);
}

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// One ARG of the command line; false (with `error`) when it is malformed.
bool ParseArgument(const std::string& arg, CallArgument* out, std::string* error) {
  if (arg == "end") {
    out->kind = CallArgument::Kind::End;
    return true;
  }
  size_t colon = arg.find(':');
  if (colon == std::string::npos) {
    *error = "expected text:, num:, byte: or end";
    return false;
  }
  std::string head = arg.substr(0, colon);
  std::string body = arg.substr(colon + 1);
  std::string kind = head;
  size_t at = head.find('@');
  bool hasTag = at != std::string::npos;
  if (hasTag) {
    kind = head.substr(0, at);
    if (!ParseTag(head.substr(at + 1), &out->tag)) {
      *error = "a tag is a number from 0 to 255";
      return false;
    }
  }
  if (kind == "text") {
    out->kind = CallArgument::Kind::Text;
    if (!ArgTextFromUtf8(body, &out->text)) {
      *error = "the text holds a character that Windows ANSI cannot hold";
      return false;
    }
    return true;
  }
  if (kind == "num") {
    out->kind = CallArgument::Kind::Number;
    if (!ParseNumber(body, &out->number)) {
      *error = "not a number";
      return false;
    }
    return true;
  }
  if (kind == "byte") {
    out->kind = CallArgument::Kind::Byte;
    if (hasTag) {
      *error = "a single byte is its own tag";
      return false;
    }
    if (!ParseByteValue(body, &out->tag)) {
      *error = "a byte is 0..255, true or false";
      return false;
    }
    return true;
  }
  *error = "expected text:, num:, byte: or end";
  return false;
}

std::string NumberText(double value) {
  if (std::isnan(value)) return "nan";
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

void PrintResult(const ArgResult& result) {
  if (result.code != ARG_CLIENT_MESSAGE_CODE) std::printf("code %u ", result.code);
  switch (result.form) {
    case ArgResult::Form::Number:
      std::printf("num@%u:%s\n", result.tag, NumberText(result.number).c_str());
      return;
    case ArgResult::Form::Byte:
      std::printf("byte@%u\n", result.tag);
      return;
    case ArgResult::Form::Text:
      std::printf("text@%u:%s%s\n", result.tag, ArgTextForTerminal(result.text).c_str(),
                  result.textTerminated ? "" : "  (no zero byte)");
      return;
    case ArgResult::Form::Other:
      std::printf("data:");
      for (uint8_t byte : result.data) std::printf("%02x", byte);
      std::printf("\n");
      return;
  }
}

bool SendArgument(ArgClient& client, const CallArgument& arg) {
  switch (arg.kind) {
    case CallArgument::Kind::Text: return client.SendText(arg.tag, arg.text);
    case CallArgument::Kind::Number: return client.SendNumber(arg.tag, arg.number);
    case CallArgument::Kind::Byte: return client.SendByte(arg.tag);
    case CallArgument::Kind::End: return client.SendEnd();
  }
  return false;
}

}  // namespace

int RunCallCommand(int argc, char** argv) {
  ProgramHost::Options options;
  options.captureStderr = false;
  bool nameGiven = false;
  int timeoutMs = 5000;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kCallUsage, stdout);
      return 0;
    } else if (arg == "--name" && i + 1 < argc) {
      options.expectedName = argv[++i];
      nameGiven = true;
    } else if (arg == "--timeout" && i + 1 < argc) {
      timeoutMs = std::atoi(argv[++i]);
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fputs(kCallUsage, stderr);
    return 2;
  }
  std::string program = argv[i++];
  std::vector<CallArgument> arguments;
  for (; i < argc; ++i) {
    CallArgument parsed;
    std::string error;
    if (!ParseArgument(argv[i], &parsed, &error)) {
      std::fprintf(stderr, "qhost call: argument '%s': %s\n", argv[i], error.c_str());
      return 2;
    }
    arguments.push_back(std::move(parsed));
  }

  options.program = ResolveProgram(program);
  if (!nameGiven) options.expectedName = ArgProgramChannelName(program);
  std::string error;
  auto host = ProgramHost::Start(options, &error);
  if (!host) {
    std::fprintf(stderr, "qhost: %s\n", error.c_str());
    return 1;
  }
  bool attached = false;
  switch (host->Attach(timeoutMs)) {
    case AttachOutcome::Accepted:
      attached = true;
      break;
    case AttachOutcome::Refused:
      std::fprintf(stderr, "qhost: %s attached as '%s', refused\n", program.c_str(),
                   host->attachedName().c_str());
      break;
    case AttachOutcome::Exited:
      std::fprintf(stderr, "qhost: %s\n", host->EndedBeforeAttachText().c_str());
      break;
    case AttachOutcome::TimedOut:
      std::fprintf(stderr, "qhost: %s did not attach within %d ms\n", program.c_str(), timeoutMs);
      break;
  }

  ArgClient client(*host);
  if (attached) {
    for (size_t n = 0; n < arguments.size(); ++n) {
      if (!SendArgument(client, arguments[n])) {
        std::fprintf(stderr, "qhost: the program closed its channel before argument %zu\n",
                     n + 1);
        break;
      }
    }
    ArgResult result;
    while (client.Receive(&result, timeoutMs) == ReceiveOutcome::Message) {
      PrintResult(result);
      std::fflush(stdout);
    }
  }
  // Silence or a closed channel: the host goes, which ends a program that
  // still waits for its next argument.
  host->CloseChannel();
  std::optional<int> code = host->WaitExit(timeoutMs);
  if (!code.has_value()) {
    std::fprintf(stderr, "qhost: %s did not end; stopping it\n", program.c_str());
    host->Signal(SIGKILL);
    code = host->WaitExit(-1);
  }
  std::printf("exit code %d\n", code.value_or(-1));
  return attached ? 0 : 1;
}
