// The command loop of qhost table: lines in, one command each, the reasons
// tablink gives under each reply, and how a script or a session ends.
#include "host/qhost_table_shell.h"

#include <cstdio>
#include <sstream>

#include "host/qhost_interrupt.h"
#include "host/qhost_words.h"

namespace host {

using namespace tablink;

namespace {

// Terminal colours (SGR) for FAILED and warnings.
const char kRed[] = "\033[31m";
const char kYellow[] = "\033[33m";
const char kPlain[] = "\033[0m";
// Line numbers named when a script's commands did not go as expected.
constexpr size_t kLinesNamed = 10;

}  // namespace

TableShell::TableShell(TablinkClient& client, Settings settings) : client_(client), settings_(settings) {}

int TableShell::Run(LineSource& input, bool interactive, const std::string& scriptName) {
  interactive_ = interactive;
  input_ = &input;
  input.SetCompleter([this](const std::vector<std::string>& before, const std::string& partial) {
    return Complete(before, partial);
  });
  std::string line;
  for (;;) {
    std::fflush(stdout);
    if (!input.ReadLine("tablink> ", &line)) break;
    size_t lineNumber = input.linesRead();
    if (interactive_) input.Remember(line);
    (void)TakeInterrupt();  // a Ctrl-C at the prompt dropped its line there
    bool unexpected = false;
    bool keepGoing = RunLine(line, &unexpected);
    std::fflush(stdout);
    if (unexpected) unexpectedLines_.push_back(lineNumber);
    if (gone_) return 1;
    if (unexpected && settings_.failFast && !interactive_) {
      std::printf("stopped: the command above did not go as expected (--fail-fast)\n");
      Quit();
      return 1;
    }
    if (!keepGoing) return Finish(scriptName);
  }
  if (interactive_) std::printf("\n");
  if (!quitSent_) {
    if (settings_.echo) std::printf("(end of input: quit)\n");
    for (size_t slot = 0; slot < views_.size(); ++slot)
      if (views_[slot].unstored)
        Warning("slot " + std::to_string(slot) + ": the writes that were not stored are dropped");
    Quit();
  }
  return Finish(scriptName);
}

// The exit code once the input is done: 1 when tablink went or did not end
// well, or when a script had commands that did not go as expected (named on
// standard error by their line numbers).
int TableShell::Finish(const std::string& scriptName) {
  std::fflush(stdout);
  if (gone_) return 1;
  if (!interactive_ && !unexpectedLines_.empty()) {
    size_t count = unexpectedLines_.size();
    std::string lines;
    for (size_t n = 0; n < count && n < kLinesNamed; ++n)
      lines += (n == 0 ? "" : ", ") + std::to_string(unexpectedLines_[n]);
    if (count > kLinesNamed) lines += ", ...";
    std::fprintf(stderr, "qhost table: %zu command%s in %s did not go as expected (line%s %s)\n", count,
                 count == 1 ? "" : "s", scriptName.c_str(), count == 1 ? "" : "s", lines.c_str());
    return 1;
  }
  return quitCode_;
}

// One line. False when the shell is to end (after quit). `unexpected` is set
// when the command failed and was not expected to, or succeeded and was
// expected to fail.
bool TableShell::RunLine(const std::string& rawLine, bool* unexpected) {
  size_t first = rawLine.find_first_not_of(" \t");
  if (first == std::string::npos) {
    if (settings_.echo && !interactive_) std::printf("\n");
    return true;
  }
  std::string line = rawLine.substr(first);
  if (line[0] == '#') {
    if (settings_.echo && !interactive_) std::printf("%s\n", line.c_str());
    return true;
  }
  bool expectFailure = line[0] == '!';
  if (expectFailure) {
    size_t start = line.find_first_not_of(" \t", 1);
    line = start == std::string::npos ? "" : line.substr(start);
  }
  std::vector<std::string> words;
  bool split = SplitWords(line, &words);
  std::string command = split && !words.empty() ? Lower(words[0]) : "";
  bool helper = command == "echo" || command == "heading";
  if (settings_.echo && !interactive_ && !helper) std::printf("> %s%s\n", expectFailure ? "! " : "", line.c_str());
  if (!split) {
    Problem("a quoted text is not closed");
    *unexpected = true;
    return true;
  }
  if (words.empty()) return true;
  if (RunHelper(command, line)) return true;
  if (command == "quit" || command == "exit") {
    for (size_t slot = 0; slot < views_.size(); ++slot)
      if (!MayDropUnstored(static_cast<uint16_t>(slot), "quit")) return true;
    Quit();
    return false;
  }
  Outcome outcome = Dispatch(command, words, line);
  ShowServerMessages();
  if (outcome == Outcome::kUsage) {
    *unexpected = true;
  } else if (expectFailure) {
    if (outcome == Outcome::kFailed) std::printf("  (failure expected)\n");
    if (outcome == Outcome::kOk) std::printf("  (a failure was expected)\n");
    *unexpected = outcome != Outcome::kFailed;
  } else {
    *unexpected = outcome != Outcome::kOk;
  }
  return true;
}

// The script helpers echo and heading; false for any other command.
bool TableShell::RunHelper(const std::string& command, const std::string& line) {
  if (command != "echo" && command != "heading") return false;
  std::string rest;
  bool given;
  if (!RestOfLine(line, 1, &rest, &given)) rest = line.substr(command.size());
  std::printf(command == "echo" ? "%s\n" : "\n== %s ==\n", rest.c_str());
  return true;
}

Outcome TableShell::Dispatch(const std::string& command, const std::vector<std::string>& words,
                             const std::string& line) {
  for (const TableCommand& entry : Commands()) {
    if (command != entry.name) continue;
    CommandArgs args;
    args.line = line;
    if (!entry.slot) {
      args.words.assign(words.begin() + 1, words.end());
      args.wordsBefore = 1;
    } else if (!ResolveSlot(entry, words, &args)) {
      return Outcome::kUsage;
    }
    (void)TakeInterrupt();
    return (this->*entry.run)(args);
  }
  return Usage("unknown command '" + words[0] + "' (try help)");
}

// The slot of a command: its first word when that is a slot number, the
// words after it are enough for the command, and the slot is one this
// shell reserved, named or opened (or no table has been opened yet);
// otherwise the last table opened. False after a usage message when there
// is neither.
bool TableShell::ResolveSlot(const TableCommand& entry, const std::vector<std::string>& words, CommandArgs* args) {
  uint16_t slot = 0;
  bool slotGiven = words.size() >= 2 && ParseSlot(words[1], &slot) &&
                   words.size() - 2 >= static_cast<size_t>(entry.leastWords) &&
                   (!lastOpened_ || (slot < views_.size() && views_[slot].known));
  if (slotGiven) {
    args->slot = slot;
    args->words.assign(words.begin() + 2, words.end());
    args->wordsBefore = 2;
    return true;
  }
  if (!lastOpened_) {
    Usage("'" + std::string(entry.name) + "' needs a slot number (no table has been opened here)");
    return false;
  }
  args->slot = *lastOpened_;
  args->words.assign(words.begin() + 1, words.end());
  args->wordsBefore = 1;
  return true;
}

// Before a command that reloads the record buffer: at a terminal, asks
// whether the slot's unstored writes may go; in a script, says that they go.
bool TableShell::MayDropUnstored(uint16_t slot, const char* command) {
  if (slot >= views_.size() || !views_[slot].unstored) return true;
  std::string what = "slot " + std::to_string(slot) + " has writes that were not stored (store " +
                     std::to_string(slot) + " keeps them)";
  if (!interactive_) {
    Warning(what + "; '" + command + "' drops them");
    views_[slot].unstored = false;
    return true;
  }
  std::string answer;
  std::string prompt = "  slot " + std::to_string(slot) + ": writes not stored; " + command + " anyway? [y/N] ";
  std::fflush(stdout);
  bool yes = input_->ReadLine(prompt.c_str(), &answer) && Lower(answer).rfind('y', 0) == 0;
  if (yes) views_[slot].unstored = false;
  return yes;
}

void TableShell::ShowServerMessages() {
  std::string text = client_.host().Stderr();
  if (text.size() <= stderrShown_) return;
  std::string fresh = text.substr(stderrShown_);
  stderrShown_ = text.size();
  std::istringstream lines(fresh);
  std::string line;
  // A reason line ("tablink: open slot 0: ...") stands under the reply as it
  // is; anything else the program wrote is marked as its own.
  while (std::getline(lines, line)) {
    bool reason = line.rfind("tablink: ", 0) == 0;
    std::printf("  %s%s\n", reason ? "" : "tablink says: ", Utf8FromAnsi(line).c_str());
  }
}

void TableShell::DropServerMessages() { stderrShown_ = client_.host().Stderr().size(); }

Outcome TableShell::Usage(const std::string& text) {
  Problem(text);
  return Outcome::kUsage;
}

void TableShell::Problem(const std::string& text) { std::printf("  error: %s\n", text.c_str()); }

void TableShell::Warning(const std::string& text) {
  std::printf("  %swarning:%s %s\n", settings_.color ? kYellow : "", settings_.color ? kPlain : "", text.c_str());
}

std::string TableShell::Failed() const {
  return settings_.color ? std::string(kRed) + "FAILED" + kPlain : std::string("FAILED");
}

Outcome TableShell::Lost() {
  std::printf("  error: %s\n", client_.lastError().c_str());
  gone_ = true;
  return Outcome::kUsage;
}

// The reply's status, and `success` after it when it is OK. A FAILED line
// carries no value: the reply does not mean one, and the reason follows
// on its own line.
Outcome TableShell::Status(const std::optional<Reply>& reply, const std::string& success) {
  if (!reply) return Lost();
  std::string name = StatusName(reply->status);
  std::string shown = reply->status == server::STATUS_FAILED ? Failed() : name;
  std::string line = "  " + shown;
  if (reply->ok() && !success.empty()) line += std::string(name.size() < 7 ? 7 - name.size() : 1, ' ') + success;
  std::printf("%s\n", line.c_str());
  return reply->ok() ? Outcome::kOk : Outcome::kFailed;
}

SlotView* TableShell::View(uint16_t slot) {
  if (slot >= views_.size() || !views_[slot].haveLayout) return nullptr;
  return &views_[slot];
}

Outcome TableShell::NoTable(uint16_t slot) {
  return Usage("slot " + std::to_string(slot) + " has no table opened from this shell");
}

void TableShell::Quit() {
  if (quitSent_) return;
  quitSent_ = true;
  auto code = client_.Quit();
  ShowServerMessages();
  if (!code) {
    std::printf("  tablink did not end after quit\n");
    quitCode_ = 1;
  } else if (*code != 0) {
    std::printf("  tablink ended with exit code %d\n", *code);
    quitCode_ = 1;
  } else if (settings_.echo) {
    std::printf("  tablink ended\n");
  }
}

std::vector<std::string> TableShell::Complete(const std::vector<std::string>& before,
                                              const std::string& partial) const {
  std::vector<std::string> names;
  if (before.empty()) {
    for (const TableCommand& entry : Commands()) names.push_back(entry.name);
    names.insert(names.end(), {"quit", "echo", "heading"});
  } else {
    // Field names of the slot the line names, or of the last table opened.
    uint16_t slot = lastOpened_.value_or(0);
    if (before.size() >= 2) (void)ParseSlot(before[1], &slot);
    if (slot < views_.size() && views_[slot].haveLayout)
      for (const TableField& field : views_[slot].layout.fields) names.push_back(field.name);
  }
  std::vector<std::string> matches;
  for (const std::string& name : names)
    if (Lower(name).rfind(Lower(partial), 0) == 0) matches.push_back(name);
  return matches;
}

}  // namespace host
