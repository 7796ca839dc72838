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

}  // namespace

int RunRawCommand(int argc, char** argv) {
  ProgramHost::Options options;
  long timeoutMs = 500;
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"name", required_argument, nullptr, 'n'},
                                    {"timeout", required_argument, nullptr, 't'},
                                    {nullptr, 0, nullptr, 0}};
  optind = 0;
  opterr = 0;
  // "+": options stop at the program; what follows goes to the program.
  for (int c; (c = getopt_long(argc, argv, "+:h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h': std::fputs(kRawUsage, stdout); return 0;
      case 'n': options.expectedName = optarg; break;
      case 't':
        if (!ParseWholeOption("raw", "--timeout", optarg, 0, kLongestTimeoutMs, &timeoutMs)) return 2;
        break;
      default: ReportOptionProblem("raw", c, argv, kOptions); return 2;
    }
  }
  int i = optind;
  if (i >= argc) {
    std::fputs(kRawUsage, stderr);
    return 2;
  }
  options.program = ResolveProgram(argv[i]);
  for (++i; i < argc; ++i) options.arguments.push_back(argv[i]);

  std::string error;
  auto host = ProgramHost::Start(options, &error);
  if (!host) {
    std::fprintf(stderr, "qhost: %s\n", error.c_str());
    return 1;
  }
  switch (host->Attach(5000)) {
    case AttachOutcome::Accepted:
      std::printf("attached as \"%s\"\n", host->attachedName().c_str());
      break;
    case AttachOutcome::Refused:
      std::printf("refused the attach as \"%s\"\n", host->attachedName().c_str());
      break;
    case AttachOutcome::Exited: std::printf("the program ended without attaching\n"); break;
    case AttachOutcome::TimedOut: std::printf("the program did not attach\n"); break;
  }
  std::fflush(stdout);

  std::string line;
  while (host->Running() && std::getline(std::cin, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream words(line);
    std::string codeText;
    words >> codeText;
    std::string rest;
    std::getline(words, rest);
    std::vector<uint8_t> data;
    char* end = nullptr;
    unsigned long code = std::strtoul(codeText.c_str(), &end, 16);
    if (*end != '\0' || code > 0xFFFF || !ParseHexBytes(rest, &data)) {
      std::printf("bad line (want CODE [HEX...]): %s\n", line.c_str());
      continue;
    }
    if (!host->Send(static_cast<uint16_t>(code), data)) {
      std::printf("send failed: the program's channel is closed\n");
      break;
    }
    HostMessage reply;
    switch (host->Receive(&reply, static_cast<int>(timeoutMs))) {
      case ReceiveOutcome::Message: PrintMessage(reply); break;
      case ReceiveOutcome::TimedOut: std::printf("no reply\n"); break;
      case ReceiveOutcome::Closed: std::printf("no reply: the program closed its channel\n"); break;
    }
    std::fflush(stdout);
  }
  host->CloseChannel();
  auto code = host->WaitExit(2000);
  if (!code) {
    std::printf("the program is still running; ending it\n");
    host->Signal(SIGTERM);
    code = host->WaitExit(2000);
  }
  std::string messages = host->Stderr();
  if (!messages.empty()) std::printf("standard error:\n%s", messages.c_str());
  if (code) std::printf("exit code %d\n", *code);
  return 0;
}
