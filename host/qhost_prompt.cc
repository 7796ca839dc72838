// Line sources of qhost table; the terminal one is GNU readline.
#include "host/qhost_prompt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <readline/history.h>
#include <readline/readline.h>

namespace host {

namespace {

// Lines kept in the history file.
constexpr int kHistoryLines = 1000;

class StreamLineSource : public LineSource {
 public:
  explicit StreamLineSource(std::istream& input) : input_(input) {}
  bool ReadLine(const char*, std::string* line) override {
    if (!std::getline(input_, *line)) return false;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    ++linesRead_;
    return true;
  }

 private:
  std::istream& input_;
};

class TerminalLineSource : public LineSource {
 public:
  explicit TerminalLineSource(std::string historyFile) : historyFile_(std::move(historyFile)) {
    rl_readline_name = "qhost";
    using_history();
    stifle_history(kHistoryLines);
    if (!historyFile_.empty()) read_history(historyFile_.c_str());
  }
  ~TerminalLineSource() override {
    if (!historyFile_.empty() && added_) history_truncate_file(historyFile_.c_str(), kHistoryLines);
  }

  bool ReadLine(const char* prompt, std::string* line) override {
    char* typed = readline(prompt);
    if (typed == nullptr) return false;
    line->assign(typed);
    std::free(typed);
    ++linesRead_;
    return true;
  }

  void Remember(const std::string& line) override {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    if (last != nullptr && line == last->line) return;
    add_history(line.c_str());
    if (historyFile_.empty()) return;
    // Each line is on disk at once: a session that ends badly keeps it.
    int fd = open(historyFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    close(fd);
    if (append_history(1, historyFile_.c_str()) == 0) added_ = true;
  }

 private:
  std::string historyFile_;
  bool added_ = false;
};

// Makes `path` and its parents as directories (mode 0700); false when one
// cannot be made or is not a directory.
bool MakeDirectories(const std::string& path) {
  for (size_t slash = 1; slash <= path.size(); ++slash) {
    if (slash != path.size() && path[slash] != '/') continue;
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::unique_ptr<LineSource> StreamLines(std::istream& input) { return std::make_unique<StreamLineSource>(input); }

std::unique_ptr<LineSource> TerminalLines(const std::string& historyFile) {
  return std::make_unique<TerminalLineSource>(historyFile);
}

std::string PromptHistoryFile() {
  // Only absolute paths count, as the base directory rules have it.
  std::string state;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    state = xdg;
  } else if (home != nullptr && home[0] == '/') {
    state = std::string(home) + "/.local/state";
  } else {
    return "";
  }
  std::string directory = state + "/qhost";
  if (!MakeDirectories(directory)) return "";
  return directory + "/history";
}

}  // namespace host
