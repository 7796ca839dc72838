// Line sources of qhost table; the terminal one is libedit's line editor.
#include "host/qhost_prompt.h"

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/ansi_text.h"
#include "host/qhost_interrupt.h"

namespace host {

namespace {

// Lines kept in the history file.
constexpr size_t kHistoryLines = 1000;
// The key Ctrl-C is, and what the key reader hands the editor when an
// interrupt came while it waited.
constexpr wchar_t kControlC = 3;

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

std::string Utf8OfWide(const wchar_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) platform::AppendUtf8(out, static_cast<uint32_t>(text[i]));
  return out;
}

class TerminalLineSource : public LineSource {
 public:
  explicit TerminalLineSource(std::string historyFile) : historyFile_(std::move(historyFile)) {
    std::setlocale(LC_CTYPE, "");  // the editor measures characters by the user's locale
    history_ = history_winit();
    HistEventW event;
    history_w(history_, &event, H_SETSIZE, static_cast<int>(kHistoryLines));
    history_w(history_, &event, H_SETUNIQUE, 1);
    LoadHistory();
    editor_ = el_init("qhost", stdin, stdout, stderr);
    el_wset(editor_, EL_CLIENTDATA, this);
    el_wset(editor_, EL_EDITOR, L"emacs");
    el_wset(editor_, EL_HIST, history_w, history_);
    el_wset(editor_, EL_PROMPT, &TerminalLineSource::Prompt);
    el_wset(editor_, EL_GETCFN, &TerminalLineSource::GetKey);
    el_wset(editor_, EL_ADDFN, L"qhost-complete", L"complete a command or field name", &TerminalLineSource::Tab);
    el_wset(editor_, EL_BIND, L"^I", L"qhost-complete", nullptr);
    el_wset(editor_, EL_ADDFN, L"qhost-interrupt", L"drop the line", &TerminalLineSource::ControlC);
    el_wset(editor_, EL_BIND, L"^C", L"qhost-interrupt", nullptr);
    el_source(editor_, nullptr);  // the user's ~/.editrc
  }
  ~TerminalLineSource() override {
    el_end(editor_);
    history_wend(history_);
    if (added_) TrimHistoryFile();
  }

  bool ReadLine(const char* prompt, std::string* line) override {
    prompt_ = prompt;
    interrupted_ = false;
    int count = 0;
    const wchar_t* typed = el_wgets(editor_, &count);
    if (typed == nullptr || count <= 0) {
      if (interrupted_) return Dropped(line);
      return false;
    }
    if (interrupted_) return Dropped(line);
    line->assign(Utf8OfWide(typed, static_cast<size_t>(count)));
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    ++linesRead_;
    return true;
  }

  void Remember(const std::string& line) override {
    if (line.find_first_not_of(" \t") == std::string::npos || line == last_) return;
    last_ = line;
    std::wstring wide = WideOf(line);
    HistEventW event;
    history_w(history_, &event, H_ENTER, wide.c_str());
    if (historyFile_.empty()) return;
    // Each line is on disk at once: a session that ends badly keeps it.
    int fd = open(historyFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string bytes = line + "\n";
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) added_ = true;
    close(fd);
  }

  void SetCompleter(Completer completer) override { completer_ = std::move(completer); }

 private:
  static TerminalLineSource* Self(EditLine* editor) {
    void* data = nullptr;
    el_wget(editor, EL_CLIENTDATA, &data);
    return static_cast<TerminalLineSource*>(data);
  }

  static std::wstring WideOf(const std::string& utf8) {
    std::vector<uint32_t> codes;
    if (!DecodeUtf8(utf8, &codes)) return std::wstring(utf8.begin(), utf8.end());
    return std::wstring(codes.begin(), codes.end());
  }

  static const wchar_t* Prompt(EditLine* editor) {
    TerminalLineSource* self = Self(editor);
    self->promptWide_ = WideOf(self->prompt_);
    return self->promptWide_.c_str();
  }

  // One key: UTF-8 bytes from the terminal, or Ctrl-C when an interrupt
  // came while waiting (the terminal turned the key into SIGINT).
  static int GetKey(EditLine* editor, wchar_t* key) {
    (void)editor;
    std::string bytes;
    for (;;) {
      pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
      int ready = poll(waits, InterruptFd() >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -1;
      if (InterruptFd() >= 0 && (waits[1].revents & POLLIN) != 0 && TakeInterrupt()) {
        *key = kControlC;
        return 1;
      }
      if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      unsigned char byte = 0;
      ssize_t got = read(STDIN_FILENO, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0 ? 0 : -1;
      bytes.push_back(static_cast<char>(byte));
      std::vector<uint32_t> codes;
      if (DecodeUtf8(bytes, &codes) && codes.size() == 1) {
        *key = static_cast<wchar_t>(codes[0]);
        return 1;
      }
      if (bytes.size() >= 4) bytes.clear();  // not UTF-8: dropped
    }
  }

  static unsigned char ControlC(EditLine* editor, int) {
    Self(editor)->interrupted_ = true;
    std::fputs("^C", stdout);
    return CC_NEWLINE;
  }

  bool Dropped(std::string* line) {
    line->clear();
    ++linesRead_;
    return true;
  }

  // Tab: the one completion, or the longest part all share, or the list.
  static unsigned char Tab(EditLine* editor, int) {
    TerminalLineSource* self = Self(editor);
    if (!self->completer_) return CC_ERROR;
    const LineInfoW* info = el_wline(editor);
    std::string before = Utf8OfWide(info->buffer, static_cast<size_t>(info->cursor - info->buffer));
    size_t start = before.find_last_of(" \t");
    std::string partial = start == std::string::npos ? before : before.substr(start + 1);
    std::vector<std::string> words;
    size_t at = 0;
    std::string head = start == std::string::npos ? "" : before.substr(0, start);
    while (at < head.size()) {
      size_t end = head.find_first_of(" \t", at);
      if (end == std::string::npos) end = head.size();
      if (end > at) words.push_back(head.substr(at, end - at));
      at = end + 1;
    }
    std::vector<std::string> matches = self->completer_(words, partial);
    if (matches.empty()) return CC_ERROR;
    std::string common = matches[0];
    for (const std::string& match : matches) {
      size_t n = 0;
      while (n < common.size() && n < match.size() && common[n] == match[n]) ++n;
      common.resize(n);
    }
    if (matches.size() == 1) common += " ";
    if (common.size() > partial.size()) {
      std::wstring rest = WideOf(common.substr(partial.size()));
      el_winsertstr(editor, rest.c_str());
      return CC_REFRESH;
    }
    std::string list = "\n";
    for (const std::string& match : matches) list += match + "  ";
    std::printf("%s\n", list.c_str());
    return CC_REDISPLAY;
  }

  void LoadHistory() {
    if (historyFile_.empty()) return;
    std::ifstream file(historyFile_);
    HistEventW event;
    for (std::string line; std::getline(file, line);) {
      if (line.empty()) continue;
      std::wstring wide = WideOf(line);
      history_w(history_, &event, H_ENTER, wide.c_str());
      last_ = line;
    }
  }

  // Keeps the last kHistoryLines lines of the history file.
  void TrimHistoryFile() {
    std::ifstream file(historyFile_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    file.close();
    if (lines.size() <= kHistoryLines) return;
    std::string kept;
    for (size_t i = lines.size() - kHistoryLines; i < lines.size(); ++i) kept += lines[i] + "\n";
    // A new private file beside the history, for the user alone as the
    // history itself is: mkostemp creates it with O_EXCL and mode 0600, so a
    // name that already exists (a link planted there among them) is never
    // written through; O_NOFOLLOW says so twice.
    std::string temporary = historyFile_ + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    bool written = write(fd, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
    bool closed = close(fd) == 0;
    if (!closed || !written || std::rename(temporary.c_str(), historyFile_.c_str()) != 0) unlink(temporary.c_str());
  }

  std::string historyFile_;
  HistoryW* history_ = nullptr;
  EditLine* editor_ = nullptr;
  std::string prompt_;
  std::wstring promptWide_;
  std::string last_;
  Completer completer_;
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
