// The string tools, one run per call.
#include "clips/string_tools.h"

#include <signal.h>

#include <cmath>

#include "host/ansi_text.h"
#include "host/arg_client.h"
#include "host/program_host.h"

namespace clips {

namespace {

constexpr int kAttachTimeoutMs = 10000;
constexpr int kResultTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 2000;
constexpr uint8_t kFirstChoice = 100;
constexpr uint8_t kSecondChoice = 0;
constexpr uint8_t kTag = 0;

StringTools::Argument Text(const std::string& text) {
  StringTools::Argument a;
  a.form = StringTools::Argument::Form::kText;
  a.text = text;
  return a;
}
StringTools::Argument Number(long long number) {
  StringTools::Argument a;
  a.form = StringTools::Argument::Form::kNumber;
  a.number = static_cast<double>(number);
  return a;
}
StringTools::Argument Choice(bool first) {
  StringTools::Argument a;
  a.form = StringTools::Argument::Form::kByte;
  a.choice = first;
  return a;
}

long long WholeNumber(double number) {
  return std::isfinite(number) ? static_cast<long long>(std::llround(number)) : 0;
}

bool TextResult(const std::vector<StringTools::Result>& results, Reasons* reasons) {
  if (results[0].isText) return true;
  reasons->push_back("the tool sent a number where its result is a text");
  return false;
}

// Closes the channel (a tool ends when it fails), and kills a tool that
// still has not ended after a grace time.
void EndTool(host::ProgramHost& tool) {
  tool.CloseChannel();
  if (!tool.WaitExit(kExitTimeoutMs)) {
    tool.Signal(SIGKILL);
    (void)tool.WaitExit(-1);
  }
}

}  // namespace

StringTools::StringTools(std::string programDirectory, std::vector<std::pair<std::string, std::string>> environment)
    : programDirectory_(std::move(programDirectory)), environment_(std::move(environment)) {}

std::optional<std::vector<StringTools::Result>> StringTools::Run(const char* program,
                                                                 const std::vector<Argument>& arguments,
                                                                 size_t results, Reasons* reasons) {
  // Every text is converted before the program starts: a text the code
  // page cannot hold is refused without running anything.
  std::vector<std::string> ansiTexts(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].form != Argument::Form::kText) continue;
    if (!host::ArgTextFromUtf8(arguments[i].text, &ansiTexts[i])) {
      reasons->push_back("argument " + std::to_string(i + 1) + " holds a character code page 1252 lacks");
      return std::nullopt;
    }
  }
  host::ProgramHost::Options options;
  options.program = programDirectory_ + "/" + program;
  options.expectedName = host::ArgProgramChannelName(program);
  options.environment = environment_;
  std::string error;
  auto tool = host::ProgramHost::Start(options, &error);
  if (!tool) {
    reasons->push_back("cannot start " + std::string(program) + ": " + error);
    return std::nullopt;
  }
  auto fail = [&](const std::string& why) {
    EndTool(*tool);
    reasons->push_back(why);
    std::string text = tool->Stderr();
    if (!text.empty()) {
      if (text.back() == '\n') text.pop_back();
      reasons->push_back(std::string(program) + " said: " + host::Utf8FromAnsi(text));
    }
    return std::nullopt;
  };
  switch (tool->Attach(kAttachTimeoutMs)) {
    case host::AttachOutcome::Accepted: break;
    case host::AttachOutcome::Exited: return fail(tool->EndedBeforeAttachText());
    case host::AttachOutcome::Refused: return fail(std::string(program) + " attached as \"" + tool->attachedName() + "\"");
    case host::AttachOutcome::TimedOut: return fail(std::string(program) + " did not attach");
  }
  host::ArgClient client(*tool);
  for (size_t i = 0; i < arguments.size(); ++i) {
    bool sent = false;
    switch (arguments[i].form) {
      case Argument::Form::kText: sent = client.SendText(kTag, ansiTexts[i]); break;
      case Argument::Form::kNumber: sent = client.SendNumber(kTag, arguments[i].number); break;
      case Argument::Form::kByte: sent = client.SendByte(arguments[i].choice ? kFirstChoice : kSecondChoice); break;
    }
    if (!sent) return fail(std::string(program) + " ended before argument " + std::to_string(i + 1));
  }
  std::vector<Result> taken;
  while (taken.size() < results) {
    host::ArgResult message;
    host::ReceiveOutcome outcome = client.Receive(&message, kResultTimeoutMs);
    if (outcome == host::ReceiveOutcome::TimedOut) return fail(std::string(program) + " sent no result in time");
    if (outcome == host::ReceiveOutcome::Closed)
      return fail(std::string(program) + " ended after " + std::to_string(taken.size()) + " of " +
                  std::to_string(results) + " results");
    Result result;
    if (message.form == host::ArgResult::Form::Text) {
      result.isText = true;
      result.text = host::Utf8FromAnsi(message.text);
    } else if (message.form == host::ArgResult::Form::Number) {
      result.number = message.number;
    } else {
      return fail(std::string(program) + " sent a message of " + std::to_string(message.data.size()) +
                  " bytes, neither a text nor a number");
    }
    taken.push_back(std::move(result));
  }
  // A tool ends by itself once it has sent its results.
  if (!tool->WaitExit(kExitTimeoutMs)) EndTool(*tool);
  return taken;
}

std::optional<std::string> StringTools::Put(const std::string& subject, const std::string& insertion,
                                            long long position, bool words, Reasons* reasons) {
  auto results = Run("txtput", {Text(subject), Text(insertion), Number(position), Choice(words)}, 1, reasons);
  if (!results || !TextResult(*results, reasons)) return std::nullopt;
  return (*results)[0].text;
}

std::optional<std::string> StringTools::Cut(const std::string& subject, long long position, long long count,
                                            bool words, Reasons* reasons) {
  auto results = Run("txtcut", {Text(subject), Number(position), Number(count), Choice(words)}, 1, reasons);
  if (!results || !TextResult(*results, reasons)) return std::nullopt;
  return (*results)[0].text;
}

std::optional<std::string> StringTools::Take(const std::string& subject, long long position, long long count,
                                             bool words, Reasons* reasons) {
  auto results = Run("txttake", {Text(subject), Number(position), Number(count), Choice(words)}, 1, reasons);
  if (!results || !TextResult(*results, reasons)) return std::nullopt;
  return (*results)[0].text;
}

std::optional<long long> StringTools::Seek(const std::string& subject, const std::string& pattern, long long start,
                                           bool exactCase, bool wholeWords, bool words, Reasons* reasons) {
  auto results = Run("txtseek",
                     {Text(subject), Text(pattern), Number(start), Choice(exactCase), Choice(wholeWords), Choice(words)},
                     1, reasons);
  if (!results) return std::nullopt;
  return WholeNumber((*results)[0].number);
}

std::optional<std::array<long long, 3>> StringTools::Tally(const std::string& subject, Reasons* reasons) {
  auto results = Run("txttally", {Text(subject)}, 3, reasons);
  if (!results) return std::nullopt;
  return std::array<long long, 3>{WholeNumber((*results)[0].number), WholeNumber((*results)[1].number),
                                  WholeNumber((*results)[2].number)};
}

}  // namespace clips
