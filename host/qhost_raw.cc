// qhost raw: messages typed as hex on standard input, replies printed as hex.
#include <getopt.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "host/program_host.h"
#include "host/qhost_commands.h"

namespace host {

namespace {

const char kRawUsage[] =
    "usage: qhost raw [--name NAME] [--timeout MS] PROGRAM [ARG...]\n"
    "\n"
    "Starts PROGRAM, accepts its attach (only under NAME when given) and then\n"
    "reads lines from standard input, each one message:\n"
    "  CODE [HEX...]   CODE is the 16-bit message code in hex; the data bytes\n"
    "                  follow in hex, spaced or not (f02b 0000 or f02b 00 00)\n"
    "  # ...           a comment\n"
    "After each message qhost waits up to MS milliseconds (default 500) for a\n"
    "reply and prints it, or 'no reply'. At the end of input it closes the\n"
    "channel and reports the program's exit code and its standard error.\n";

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

void PrintMessage(const HostMessage& message) {
  std::printf("reply %04x, %zu bytes:", message.code, message.data.size());
  for (uint8_t byte : message.data) std::printf(" %02x", byte);
  std::printf("\n");
}

// Says how the attach went: accepted or refused under the name the program
// sent, or that it never came.
void ReportAttach(ProgramHost& host) {
  switch (host.Attach(5000)) {
    case AttachOutcome::Accepted: std::printf("attached as \"%s\"\n", host.attachedName().c_str()); break;
    case AttachOutcome::Refused: std::printf("refused the attach as \"%s\"\n", host.attachedName().c_str()); break;
    case AttachOutcome::Exited:
      if (!host.heldLockFile().empty()) {
        std::printf("the program ended without attaching: %s\n", host.EndedBeforeAttachText().c_str());
      } else {
        std::printf("the program ended without attaching\n");
      }
      break;
    case AttachOutcome::TimedOut: std::printf("the program did not attach\n"); break;
  }
  std::fflush(stdout);
}

// One input line as a message: its code and data. False when the line is
// not CODE [HEX...].
bool ParseMessageLine(const std::string& line, uint16_t* code, std::vector<uint8_t>* data) {
  std::istringstream words(line);
  std::string codeText;
  words >> codeText;
  std::string rest;
  std::getline(words, rest);
  char* end = nullptr;
  unsigned long parsed = std::strtoul(codeText.c_str(), &end, 16);
  if (*end != '\0' || parsed > 0xFFFF || !ParseHexBytes(rest, data)) return false;
  *code = static_cast<uint16_t>(parsed);
  return true;
}

// Prints the reply that comes within `timeoutMs`, or that none came.
void PrintReply(ProgramHost& host, int timeoutMs) {
  HostMessage reply;
  switch (host.Receive(&reply, timeoutMs)) {
    case ReceiveOutcome::Message: PrintMessage(reply); break;
    case ReceiveOutcome::TimedOut: std::printf("no reply\n"); break;
    case ReceiveOutcome::Closed: std::printf("no reply: the program closed its channel\n"); break;
  }
}

// Sends each message line of standard input and prints its reply, while
// the program runs and its channel is open; blank and comment lines are
// passed over.
void SendInputLines(ProgramHost& host, int timeoutMs) {
  std::string line;
  while (host.Running() && std::getline(std::cin, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    uint16_t code = 0;
    std::vector<uint8_t> data;
    if (!ParseMessageLine(line, &code, &data)) {
      std::printf("bad line (want CODE [HEX...]): %s\n", line.c_str());
      continue;
    }
    if (!host.Send(code, data)) {
      std::printf("send failed: the program's channel is closed\n");
      break;
    }
    PrintReply(host, timeoutMs);
    std::fflush(stdout);
  }
}

// Closes the channel, ends a program that does not end by itself, and
// prints its standard error and exit code.
void EndProgram(ProgramHost& host) {
  host.CloseChannel();
  auto code = host.WaitExit(2000);
  if (!code) {
    std::printf("the program is still running; ending it\n");
    host.Signal(SIGTERM);
    code = host.WaitExit(2000);
  }
  std::string messages = host.Stderr();
  if (!messages.empty()) std::printf("standard error:\n%s", messages.c_str());
  if (code) std::printf("exit code %d\n", *code);
}

}  // namespace

int RunRawCommand(int argc, char** argv) {
  ProgramCommandOptions parsed;
  parsed.timeoutMs = 500;
  if (!ParseProgramCommandOptions("raw", argc, argv, 0, true, &parsed)) return 2;
  if (parsed.help) {
    std::fputs(kRawUsage, stdout);
    return 0;
  }
  int i = optind;
  if (i >= argc) {
    std::fputs(kRawUsage, stderr);
    return 2;
  }
  ProgramHost::Options options;
  options.expectedName = parsed.name.value_or("");
  options.program = ResolveProgram(argv[i]);
  for (++i; i < argc; ++i) options.arguments.push_back(argv[i]);

  auto host = StartProgram(options);
  if (!host) return 1;
  ReportAttach(*host);
  SendInputLines(*host, static_cast<int>(parsed.timeoutMs));
  EndProgram(*host);
  return 0;
}

}  // namespace host
