// qhost call: runs an argument program with typed arguments and prints the
// results it sends back, each with its tag, then its exit code.
#include <getopt.h>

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

namespace host {

namespace {

const char kCallUsage[] =
    "usage: qhost call [--name NAME] [--timeout MS] PROGRAM ARG...\n"
    "       qhost call --help [TOOL]\n"
    "\n"
    "Starts PROGRAM (txtput, txtseek, txtcut, txttake, txttally, wedgix, or a\n"
    "path), accepts its attach, sends the arguments in order, one message each,\n"
    "and prints every message the program sends back, one line each, after\n"
    "the result's name when the program is one of ours (characters, match ...):\n"
    "  num@TAG:VALUE    a number        byte@TAG   a single byte (its value)\n"
    "  text@TAG:TEXT    a text          data:HEX   any other message\n"
    "then 'exit code N' once the program has ended (a string tool ends with 1\n"
    "after sending its result, with 0 when it got no result to send).\n"
    "`qhost call --help TOOL` lists what each tool takes, in order; a command\n"
    "line with fewer or more arguments than a tool takes is refused.\n"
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
    "  match       num@0:7\n"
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

void PrintResult(const ArgResult& result, const char* label) {
  if (label != nullptr) std::printf("%-11s ", label);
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

// Words of `text` filled into lines of at most `width` characters, each
// line starting with `indent`.
std::string Wrapped(const std::string& text, size_t width, const std::string& indent) {
  std::string out, line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += indent + line + "\n";
  return out;
}

// A shell word for an example line: quoted when it holds anything but
// plain characters.
std::string ShellWord(const std::string& word) {
  if (word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@:._-/") ==
      std::string::npos)
    return word;
  size_t colon = word.find(':');
  std::string head = colon == std::string::npos ? "" : word.substr(0, colon + 1);
  std::string body = colon == std::string::npos ? word : word.substr(colon + 1);
  std::string quoted = "'";
  for (char c : body) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return head + quoted + "'";
}

std::string ExampleLine(const ArgToolDescription& tool) {
  std::string line = std::string("qhost call ") + tool.program;
  for (const char* arg : tool.example) line += " " + ShellWord(arg);
  return line;
}

void PrintToolHelp(const ArgToolDescription& tool) {
  std::string channel = ArgProgramChannelName(tool.program);
  std::printf("%s (channel name %s): %s.\n\n", tool.program, channel.c_str(), tool.summary);
  std::printf("Arguments, in the order they are sent%s:\n",
              tool.repeats ? " (again and again, until the end code)" : "");
  for (size_t n = 0; n < tool.arguments.size(); ++n) {
    const ArgToolArgument& arg = tool.arguments[n];
    std::printf("  %zu. %-10s %-5s %s\n", n + 1, arg.name, ArgFormWord(arg.form), arg.tag);
    std::fputs(Wrapped(arg.meaning, 78, "        ").c_str(), stdout);
  }
  if (tool.results.empty()) {
    std::printf("Results: none; the program draws and waits for the next pair.\n");
  } else {
    std::printf("Results, in the order they come back:\n");
    for (const ArgToolResult& result : tool.results) {
      std::printf("     %-10s %s\n", result.label, ArgFormWord(result.form));
      std::fputs(Wrapped(result.meaning, 78, "        ").c_str(), stdout);
    }
  }
  std::printf("Forms: text:TEXT, num:NUMBER, byte:VALUE (0..255, true = 100, false = 0);\n"
              "a text or a number takes a tag: text@7:..., num@7:... (default 0).\n");
  if (!tool.example.empty()) {
    std::printf("\nExample:\n  $ %s\n", ExampleLine(tool).c_str());
    std::string output = tool.exampleOutput;
    for (size_t start = 0; start < output.size();) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      std::printf("  %s\n", output.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
}

void PrintToolList() {
  std::printf("\nTools described by `qhost call --help TOOL`:\n");
  for (const ArgToolDescription& tool : ArgTools()) std::printf("  %-9s %s\n", tool.program, tool.summary);
}

// "1 argument", "6 arguments".
std::string Count(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// A command line that a tool would wait on (too few arguments) or that it
// would not read to the end (too many): the message says which. Empty when
// the arguments fit, or an end code among them ends the exchange anyway.
std::string ArgumentCountProblem(const ArgToolDescription& tool, const std::vector<CallArgument>& arguments) {
  for (const CallArgument& arg : arguments)
    if (arg.kind == CallArgument::Kind::End) return "";
  size_t wanted = tool.arguments.size();
  size_t given = arguments.size();
  if (tool.repeats) {
    if (given % wanted == 0) return "";
    const ArgToolArgument& next = tool.arguments[given % wanted];
    return std::string(tool.program) + " takes its arguments in groups of " + std::to_string(wanted) +
           " and would wait for the next, " + next.name + " (" + ArgFormWord(next.form) + ")";
  }
  if (given < wanted) {
    const ArgToolArgument& next = tool.arguments[given];
    return std::string(tool.program) + " takes " + Count(wanted, "argument") + " and " + std::to_string(given) +
           (given == 1 ? " was" : " were") + " given: it would wait for argument " +
           std::to_string(given + 1) + ", " + next.name + " (" + ArgFormWord(next.form) + "): " + next.meaning;
  }
  if (given > wanted) {
    return std::string(tool.program) + " takes " + Count(wanted, "argument") + " and " + std::to_string(given) +
           " were given: it would end before reading argument " +
           std::to_string(wanted + 1);
  }
  return "";
}

// A form on the command line that the tool does not read there, e.g. a
// number where it reads a text: the tool takes it all the same (its bytes
// read in the other form), so this is a note, not a refusal.
void NoteFormMismatches(const ArgToolDescription& tool, const std::vector<CallArgument>& arguments) {
  for (size_t n = 0; n < arguments.size(); ++n) {
    const CallArgument& arg = arguments[n];
    if (arg.kind == CallArgument::Kind::End) break;
    const ArgToolArgument& wanted = tool.arguments[n % tool.arguments.size()];
    ArgResult::Form given = arg.kind == CallArgument::Kind::Text     ? ArgResult::Form::Text
                            : arg.kind == CallArgument::Kind::Number ? ArgResult::Form::Number
                                                                     : ArgResult::Form::Byte;
    if (given != wanted.form)
      std::fprintf(stderr, "qhost call: note: %s reads argument %zu, %s, as %s; %s: was given\n", tool.program,
                   n + 1, wanted.name, ArgFormWord(wanted.form), ArgFormWord(given));
  }
}

// `qhost call --help [TOOL]`: the usage and the tools described, or one
// tool's description. `rest` are the words after the options.
int PrintCallHelp(int count, char** rest) {
  if (count <= 0) {
    std::fputs(kCallUsage, stdout);
    PrintToolList();
    return 0;
  }
  const ArgToolDescription* tool = ArgFindTool(rest[0]);
  if (tool == nullptr) {
    std::fprintf(stderr, "qhost call: no description of '%s'; these are described:\n", rest[0]);
    for (const ArgToolDescription& known : ArgTools()) std::fprintf(stderr, "  %s\n", known.program);
    return 2;
  }
  PrintToolHelp(*tool);
  return 0;
}

// `qhost call txtseek --help` asks the same as `qhost call --help txtseek`:
// the described tool when any word after the program is --help or -h.
const ArgToolDescription* HelpAfterProgram(const std::string& program, int count, char** rest) {
  for (int n = 0; n < count; ++n) {
    if (std::strcmp(rest[n], "--help") != 0 && std::strcmp(rest[n], "-h") != 0) continue;
    if (const ArgToolDescription* tool = ArgFindTool(program)) return tool;
  }
  return nullptr;
}

// The ARGs of the command line; false after a message on the first that is
// malformed.
bool ParseArguments(int count, char** rest, std::vector<CallArgument>* arguments) {
  for (int n = 0; n < count; ++n) {
    CallArgument parsed;
    std::string error;
    if (!ParseArgument(rest[n], &parsed, &error)) {
      std::fprintf(stderr, "qhost call: argument '%s': %s\n", rest[n], error.c_str());
      return false;
    }
    arguments->push_back(std::move(parsed));
  }
  return true;
}

// A described tool's arguments against its description: false after the
// message when there are too few or too many, a note for each form that
// differs.
bool CheckArguments(const ArgToolDescription& tool, const std::vector<CallArgument>& arguments) {
  std::string problem = ArgumentCountProblem(tool, arguments);
  if (!problem.empty()) {
    std::fprintf(stderr, "qhost call: %s\n(`qhost call --help %s` lists its arguments)\n", problem.c_str(),
                 tool.program);
    return false;
  }
  NoteFormMismatches(tool, arguments);
  return true;
}

// Waits for the program's attach; false, after saying why, unless it was
// accepted.
bool AcceptAttach(ProgramHost& host, const std::string& program, int wait) {
  switch (host.Attach(wait)) {
    case AttachOutcome::Accepted: return true;
    case AttachOutcome::Refused:
      std::fprintf(stderr, "qhost: %s attached as '%s', refused\n", program.c_str(), host.attachedName().c_str());
      return false;
    case AttachOutcome::Exited:
      std::fprintf(stderr, "qhost: %s\n", host.EndedBeforeAttachText().c_str());
      return false;
    case AttachOutcome::TimedOut:
      std::fprintf(stderr, "qhost: %s did not attach within %d ms\n", program.c_str(), wait);
      return false;
  }
  return false;
}

// Sends the arguments in order, one message each, until the program's
// channel closes.
void SendArguments(ArgClient& client, const std::vector<CallArgument>& arguments) {
  for (size_t n = 0; n < arguments.size(); ++n) {
    if (!SendArgument(client, arguments[n])) {
      std::fprintf(stderr, "qhost: the program closed its channel before argument %zu\n", n + 1);
      return;
    }
  }
}

// Prints every message the program sends until it is silent for `wait` ms
// or its channel closes, each under its result's name when the tool is
// described.
void PrintResults(ArgClient& client, const ArgToolDescription* tool, int wait) {
  ArgResult result;
  size_t received = 0;
  while (client.Receive(&result, wait) == ReceiveOutcome::Message) {
    const char* label = nullptr;
    if (tool != nullptr && received < tool->results.size()) label = tool->results[received].label;
    ++received;
    PrintResult(result, label);
    std::fflush(stdout);
  }
}

// Silence or a closed channel: the host goes, which ends a program that
// still waits for its next argument; one that does not end is killed. Then
// the exit code is printed.
void EndProgram(ProgramHost& host, const std::string& program, int wait) {
  host.CloseChannel();
  std::optional<int> code = host.WaitExit(wait);
  if (!code.has_value()) {
    std::fprintf(stderr, "qhost: %s did not end; stopping it\n", program.c_str());
    host.Signal(SIGKILL);
    code = host.WaitExit(-1);
  }
  std::printf("exit code %d\n", code.value_or(-1));
}

}  // namespace

int RunCallCommand(int argc, char** argv) {
  ProgramCommandOptions parsed;
  parsed.timeoutMs = 5000;
  if (!ParseProgramCommandOptions("call", argc, argv, 1, false, &parsed)) return 2;
  int i = optind;
  if (parsed.help) return PrintCallHelp(argc - i, argv + i);
  if (i >= argc) {
    std::fputs(kCallUsage, stderr);
    return 2;
  }
  std::string program = argv[i++];
  if (const ArgToolDescription* tool = HelpAfterProgram(program, argc - i, argv + i)) {
    PrintToolHelp(*tool);
    return 0;
  }
  std::vector<CallArgument> arguments;
  if (!ParseArguments(argc - i, argv + i, &arguments)) return 2;
  const ArgToolDescription* tool = ArgFindTool(program);
  if (tool != nullptr && !CheckArguments(*tool, arguments)) return 2;

  ProgramHost::Options options;
  options.captureStderr = false;
  options.program = ResolveProgram(program);
  options.expectedName = parsed.name.value_or(ArgProgramChannelName(program));
  auto host = StartProgram(options);
  if (!host) return 1;
  int wait = static_cast<int>(parsed.timeoutMs);
  bool attached = AcceptAttach(*host, program, wait);
  if (attached) {
    ArgClient client(*host);
    SendArguments(client, arguments);
    PrintResults(client, tool, wait);
  }
  EndProgram(*host, program, wait);
  return attached ? 0 : 1;
}

}  // namespace host
