// The headless backend: windows exist only in memory; a message box is one
// line on standard error (caption and text, converted to UTF-8) and counts
// as answered with OK.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ansi.h"
#include "platform/ui_backend.h"

namespace platform {

namespace {

class HeadlessBackend final : public UiBackend {
 public:
  const char* name() const override { return "headless"; }

  bool WaitForInput(int fd, int wakeFd, int timeoutMs) override {
    pollfd entries[2];
    int count = 0;
    if (fd >= 0) entries[count++] = {fd, POLLIN, 0};
    if (wakeFd >= 0) entries[count++] = {wakeFd, POLLIN, 0};
    int ready = poll(entries, static_cast<nfds_t>(count), timeoutMs);
    if (ready <= 0) return false;
    return fd >= 0 && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }

  int ShowMessageBox(WindowObject*, const std::string& text, const std::string& caption,
                     UINT) override {
    std::string line = "MessageBox [" + AnsiToUtf8(caption) + "] " + AnsiToUtf8(text) + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    return IDOK;
  }

  void Beep(UINT) override {}
};

}  // namespace

std::unique_ptr<UiBackend> CreateHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace platform
