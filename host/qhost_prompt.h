// Where qhost table takes its lines from: a stream (a script, a pipe), or a
// terminal with line editing and a history kept between sessions.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace host {

class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line, without its line end (a CR before it is dropped too);
  // false at the end of the input. A terminal shows `prompt` first.
  [[nodiscard]] virtual bool ReadLine(const char* prompt, std::string* line) = 0;
  // A command line worth recalling later (a terminal keeps it in its history).
  virtual void Remember(const std::string& line) { (void)line; }
  // Whether the last ReadLine ended with Ctrl-C (its line dropped, empty);
  // cleared by asking.
  [[nodiscard]] bool TakeInterrupted() {
    bool was = interrupted_;
    interrupted_ = false;
    return was;
  }
  // What Tab offers: the names that complete `partial`, the words before it
  // on the line being `before`.
  using Completer = std::function<std::vector<std::string>(const std::vector<std::string>& before,
                                                           const std::string& partial)>;
  virtual void SetCompleter(Completer completer) { (void)completer; }
  // How many lines have been read so far.
  [[nodiscard]] size_t linesRead() const { return linesRead_; }

 protected:
  size_t linesRead_ = 0;
  bool interrupted_ = false;
};

// Lines of a stream; prompts are not shown.
[[nodiscard]] std::unique_ptr<LineSource> StreamLines(std::istream& input);

// Lines typed at the terminal on standard input, with line editing
// (libedit), Tab completion and Ctrl-C dropping the line; the history is
// read from and added to `historyFile` (none when empty), one line a line.
[[nodiscard]] std::unique_ptr<LineSource> TerminalLines(const std::string& historyFile);

// The history file of qhost's prompt: $XDG_STATE_HOME/qhost/history, or
// ~/.local/state/qhost/history; its directory is made (mode 0700) when
// missing. Empty when there is no such place.
[[nodiscard]] std::string PromptHistoryFile();

}  // namespace host
