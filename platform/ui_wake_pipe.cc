// The close signals: the handler only writes the signal's number to a
// pipe, and the message pump turns it into WM_CLOSE for the main window.
#include "platform/ui_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace platform {

std::atomic<bool> mainWindowAlive{false};

namespace {

void CloseSignalHandler(int signal) {
  UiState& state = State();
  if (!mainWindowAlive.load() || state.wakePipe[1] < 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  char byte = static_cast<char>(signal);
  ssize_t ignored = write(state.wakePipe[1], &byte, 1);
  (void)ignored;
  PlatformNoteWake();
}

}  // namespace

void EnsureWakePipe() {
  UiState& state = State();
  if (state.wakePipe[0] >= 0) return;
  if (pipe2(state.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    state.wakePipe[0] = state.wakePipe[1] = -1;
  }
}

void InstallCloseSignals() {
  EnsureWakePipe();
  struct sigaction action {};
  action.sa_handler = CloseSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A host that has gone takes the reader of standard error with it: the
  // read-failure box must then fail to write, not end the program before it
  // has closed its tables.
  std::signal(SIGPIPE, SIG_IGN);
}

void DrainWakePipe() {
  UiState& state = State();
  (void)PlatformTakeWake();
  if (state.wakePipe[0] < 0) return;
  char bytes[64];
  for (;;) {
    ssize_t got = read(state.wakePipe[0], bytes, sizeof bytes);
    if (got <= 0) break;
    if (state.mainWindow != nullptr && state.mainWindow->alive)
      PostMessage(state.mainWindow, WM_CLOSE, 0, 0);
  }
}

}  // namespace platform
