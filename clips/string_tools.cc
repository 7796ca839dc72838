// The string tools, one run per call.
#include "clips/string_tools.h"

#include <signal.h>

#include <cmath>

#include "host/ansi_text.h"
#include "host/arg_client.h"
#include "host/program_host.h"

namespace clips {

namespace {

// Milliseconds. The attach wait and the result wait are limits on a tool that hangs: when either
// runs out, Run gives up on the call. The exit wait is shorter because by then the tool has
// nothing left to do but end.
constexpr int kAttachTimeoutMs = 10000;
constexpr int kResultTimeoutMs = 10000;
constexpr int kExitTimeoutMs = 2000;
// Byte values of a two-way option on the channel: Choice(true) travels as 100 and Choice(false) as
// 0. SendArguments does the mapping, so callers handle a bool.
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

// Numbers arrive as doubles. Rounding to the nearest keeps a value such as 2.9999999 at 3, where a
// plain cast would give 2. An infinity or NaN has no whole number and becomes 0.
long long WholeNumber(double number) {
  return std::isfinite(number) ? static_cast<long long>(std::llround(number)) : 0;
}

// Reads the first result without a size check, so it must be called on what a successful Run
// returned for at least one result: Run gives exactly the number asked for.
bool TextResult(const std::vector<StringTools::Result>& results, Reasons* reasons) {
  if (results[0].isText) return true;
  reasons->push_back("the tool sent a number where its result is a text");
  return false;
}

// Closes the channel (a tool ends when it fails), and kills a tool that
// still has not ended after a grace time.
void EndTool(host::ProgramHost& tool) {
  // Closing comes first so that a tool still waiting on its channel can end in the ordinary way.
  // The kill is for one that is still there after 2 seconds, and the wait after it collects the
  // dead process.
  tool.CloseChannel();
  if (!tool.WaitExit(kExitTimeoutMs)) {
    tool.Signal(SIGKILL);
    (void)tool.WaitExit(-1);
  }
}

// The texts among the arguments in code page 1252, at the arguments'
// places; false, with the reason, for a text the code page cannot hold.
bool ArgumentsInCodePage(const std::vector<StringTools::Argument>& arguments, std::vector<std::string>* ansiTexts,
                         Reasons* reasons) {
  // One entry for each argument, numbers and bytes included, so that SendArguments can use the
  // same index in both lists. The entries of arguments that are not texts stay empty and are not
  // read.
  ansiTexts->assign(arguments.size(), std::string());
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].form != StringTools::Argument::Form::kText) continue;
    if (!host::ArgTextFromUtf8(arguments[i].text, &(*ansiTexts)[i])) {
      reasons->push_back("argument " + std::to_string(i + 1) + " holds a character code page 1252 lacks");
      return false;
    }
  }
  return true;
}

// Why the started tool is not there to talk to; none once it attached.
std::optional<std::string> AttachFailure(host::ProgramHost& tool, const char* program) {
  // A refusal is reported with the name the tool attached under, since Run set the name it expects
  // in the options. The exited case hands on the host's own account of the end.
  switch (tool.Attach(kAttachTimeoutMs)) {
    case host::AttachOutcome::Accepted: return std::nullopt;
    case host::AttachOutcome::Exited: return tool.EndedBeforeAttachText();
    case host::AttachOutcome::Refused: return std::string(program) + " attached as \"" + tool.attachedName() + "\"";
    case host::AttachOutcome::TimedOut: return std::string(program) + " did not attach";
  }
  // Reached if the outcome is none of the listed values; it is then reported like a timeout.
  return std::string(program) + " did not attach";
}

// Sends the arguments in order; none, or why one could not be sent.
std::optional<std::string> SendArguments(host::ArgClient& client, const std::vector<StringTools::Argument>& arguments,
                          const std::vector<std::string>& ansiTexts, const char* program) {
  using Form = StringTools::Argument::Form;
  // The channel messages carry no argument names, so the order of the list is what gives an
  // argument its meaning to the tool. It must match the order that tool reads.
  for (size_t i = 0; i < arguments.size(); ++i) {
    bool sent = false;
    switch (arguments[i].form) {
      case Form::kText: sent = client.SendText(kTag, ansiTexts[i]); break;
      case Form::kNumber: sent = client.SendNumber(kTag, arguments[i].number); break;
      case Form::kByte: sent = client.SendByte(arguments[i].choice ? kFirstChoice : kSecondChoice); break;
    }
    // A failed send is taken to mean that the tool is gone. The number in the message counts from
    // 1: failing at i = 2 reports argument 3.
    if (!sent) return std::string(program) + " ended before argument " + std::to_string(i + 1);
  }
  return std::nullopt;
}

// Takes `results` results, each a text or a number; none, or why they did
// not all come.
std::optional<std::string> TakeResults(host::ArgClient& client, size_t results, const char* program,
                        std::vector<StringTools::Result>* taken) {
  // Counts what is already in `taken`, which Run passes in empty. Results keep their order of
  // arrival, and the messages below use the same count, as in "ended after 1 of 3 results".
  while (taken->size() < results) {
    host::ArgResult message;
    // The timeout applies to one message, not to the whole set: a tool with three results may use
    // up to 10 seconds for each of them.
    host::ReceiveOutcome outcome = client.Receive(&message, kResultTimeoutMs);
    if (outcome == host::ReceiveOutcome::TimedOut) return std::string(program) + " sent no result in time";
    if (outcome == host::ReceiveOutcome::Closed)
      return std::string(program) + " ended after " + std::to_string(taken->size()) + " of " +
             std::to_string(results) + " results";
    StringTools::Result result;
    if (message.form == host::ArgResult::Form::Text) {
      result.isText = true;
      result.text = host::Utf8FromAnsi(message.text);
    } else if (message.form == host::ArgResult::Form::Number) {
      result.number = message.number;
    } else {
      return std::string(program) + " sent a message of " + std::to_string(message.data.size()) +
             " bytes, neither a text nor a number";
    }
    taken->push_back(std::move(result));
  }
  return std::nullopt;
}

}  // namespace

StringTools::StringTools(std::string programDirectory, std::vector<std::pair<std::string, std::string>> environment)
    : programDirectory_(std::move(programDirectory)), environment_(std::move(environment)) {}

// Runs convert, start, attach, send and receive in that order. The result is either exactly
// `results` entries or nullopt with at least one reason added; a partial set is dropped.
std::optional<std::vector<StringTools::Result>> StringTools::Run(const char* program,
                                                                 const std::vector<Argument>& arguments,
                                                                 size_t results, Reasons* reasons) {
  // Every text is converted before the program starts: a text the code
  // page cannot hold is refused without running anything.
  std::vector<std::string> ansiTexts;
  if (!ArgumentsInCodePage(arguments, &ansiTexts, reasons)) return std::nullopt;
  host::ProgramHost::Options options;
  options.program = programDirectory_ + "/" + program;
  // The host compares this name with the one the program gives when it attaches; a mismatch comes
  // back as Refused in AttachFailure.
  options.expectedName = host::ArgProgramChannelName(program);
  options.environment = environment_;
  std::string error;
  auto tool = host::ProgramHost::Start(options, &error);
  if (!tool) {
    reasons->push_back("cannot start " + std::string(program) + ": " + error);
    return std::nullopt;
  }
  host::ArgClient client(*tool);
  std::vector<Result> taken;
  // `why` stays empty while things go well, and a step runs only if those before it left it so.
  // The first failure is therefore the one reported.
  std::optional<std::string> why = AttachFailure(*tool, program);
  if (!why) why = SendArguments(client, arguments, ansiTexts, program);
  if (!why) why = TakeResults(client, results, program, &taken);
  if (why) {
    // Ending the tool before its error output is read lets that output include what it wrote while
    // failing.
    EndTool(*tool);
    reasons->push_back(*why);
    std::string text = tool->Stderr();
    if (!text.empty()) {
      // Drops one closing line break so the reason reads as a single line; breaks inside the text
      // stay.
      if (text.back() == '\n') text.pop_back();
      reasons->push_back(std::string(program) + " said: " + host::Utf8FromAnsi(text));
    }
    return std::nullopt;
  }
  // A tool ends by itself once it has sent its results.
  if (!tool->WaitExit(kExitTimeoutMs)) EndTool(*tool);
  // The exit code plays no part: once the results are in, they count even if the tool had to be
  // killed.
  return taken;
}

// Put("abc", "X", 1, false) sends the texts abc and X, the number 1 and the byte 0, and expects
// one text back. The position is not checked here.
std::optional<std::string> StringTools::Put(const std::string& subject, const std::string& insertion,
                                            long long position, bool words, Reasons* reasons) {
  auto results = Run("txtput", {Text(subject), Text(insertion), Number(position), Choice(words)}, 1, reasons);
  if (!results || !TextResult(*results, reasons)) return std::nullopt;
  return (*results)[0].text;
}

// Cut("one two three", 2, 1, true) sends the text, the numbers 2 and 1 and the byte 100 for words.
// Position goes before count, and both are whole numbers sent as doubles.
std::optional<std::string> StringTools::Cut(const std::string& subject, long long position, long long count,
                                            bool words, Reasons* reasons) {
  auto results = Run("txtcut", {Text(subject), Number(position), Number(count), Choice(words)}, 1, reasons);
  if (!results || !TextResult(*results, reasons)) return std::nullopt;
  return (*results)[0].text;
}

// Same argument list and order as Cut; the program name makes the difference.
std::optional<std::string> StringTools::Take(const std::string& subject, long long position, long long count,
                                             bool words, Reasons* reasons) {
  auto results = Run("txttake", {Text(subject), Number(position), Number(count), Choice(words)}, 1, reasons);
  if (!results || !TextResult(*results, reasons)) return std::nullopt;
  return (*results)[0].text;
}

// The three options go last, in the order case, whole words, unit. They are plain bytes on the
// channel, so swapping two of them would still send a well-formed call with another meaning.
std::optional<long long> StringTools::Seek(const std::string& subject, const std::string& pattern, long long start,
                                           bool exactCase, bool wholeWords, bool words, Reasons* reasons) {
  auto results = Run("txtseek",
                     {Text(subject), Text(pattern), Number(start), Choice(exactCase), Choice(wholeWords), Choice(words)},
                     1, reasons);
  if (!results) return std::nullopt;
  return WholeNumber((*results)[0].number);
}

// The tool sends three separate number messages, and their order of arrival is the order of the
// array. With fewer than three, Run fails and no partial tally is returned.
std::optional<std::array<long long, 3>> StringTools::Tally(const std::string& subject, Reasons* reasons) {
  auto results = Run("txttally", {Text(subject)}, 3, reasons);
  if (!results) return std::nullopt;
  return std::array<long long, 3>{WholeNumber((*results)[0].number), WholeNumber((*results)[1].number),
                                  WholeNumber((*results)[2].number)};
}

}  // namespace clips
