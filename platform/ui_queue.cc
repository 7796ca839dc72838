// The message queue: posting and sending, taking messages in the order the
// system queue gives them (paint and quit last), the default window
// procedure, and the wait that dispatches and paints while the channel is idle.
#include "platform/ui_state.h"

#include <cstring>

namespace platform {

namespace {

bool MessageMatches(const MSG& message, HWND window, UINT first, UINT last) {
  if (window != nullptr && message.hwnd != window) return false;
  if (first == 0 && last == 0) return true;
  return message.message >= first && message.message <= last;
}

// Takes the first waiting message that matches; WM_QUIT only when nothing
// else is waiting, as the system queue does.
bool TakeMessage(MSG* message, HWND window, UINT first, UINT last, bool remove) {
  UiState& state = State();
  for (auto it = state.queue.begin(); it != state.queue.end(); ++it) {
    if (MessageMatches(*it, window, first, last)) {
      *message = *it;
      if (remove) state.queue.erase(it);
      return true;
    }
  }
  // Paint requests come once nothing else is waiting, and stay until the
  // window is validated.
  if ((first == 0 && last == 0) || (WM_PAINT >= first && WM_PAINT <= last)) {
    if (HWND painted = WindowNeedingPaint(window)) {
      *message = MSG{painted, WM_PAINT, 0, 0};
      return true;
    }
  }
  if (state.quitPosted) {
    *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(state.quitCode), 0};
    if (remove) state.quitPosted = false;
    return true;
  }
  return false;
}

}  // namespace

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Alive(window)) return 0;
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_QUERYOPEN:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (dc == nullptr || window->background == 0) return 0;
      dc->FillDeviceRect(0, 0, window->clientWidth, window->clientHeight,
                         BackgroundColour(window->background));
      return 1;
    }
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: {
          // The close command is carried out only while the system menu
          // offers it: a window whose menu lost its Close item, or has it
          // greyed, stays.
          if (window->systemMenu != nullptr) {
            int state = GetMenuState(window->systemMenu, SC_CLOSE, MF_BYCOMMAND);
            if (state < 0 || (static_cast<UINT>(state) & (MF_GRAYED | MF_DISABLED))) return 0;
          }
          return SendMessage(window, WM_CLOSE, 0, 0);
        }
        case SC_MINIMIZE:
          ShowWindow(window, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(window, SW_SHOWMAXIMIZED);
          return 0;
        case SC_RESTORE:
          // An icon is opened only when its window agrees.
          if (window->iconic && SendMessage(window, WM_QUERYOPEN, 0, 0) == 0) return 0;
          ShowWindow(window, SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Alive(window)) return 0;
  return window->procedure(window, message, wParam, lParam);
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window != nullptr && !window->alive) return 0;
  State().queue.push_back(MSG{window, message, wParam, lParam});
  return 1;
}

void PostQuitMessage(int exitCode) {
  UiState& state = State();
  state.quitPosted = true;
  state.quitCode = exitCode;
}

BOOL GetMessage(MSG* message, HWND window, UINT first, UINT last) {
  EnsureWakePipe();
  for (;;) {
    DrainWakePipe();
    if (TakeMessage(message, window, first, last, true)) return message->message == WM_QUIT ? 0 : 1;
    CurrentBackend().WaitForInput(-1, State().wakePipe[0], -1);
  }
}

BOOL PeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
  EnsureWakePipe();
  CurrentBackend().WaitForInput(-1, State().wakePipe[0], 0);
  DrainWakePipe();
  return TakeMessage(message, window, first, last, (remove & PM_REMOVE) != 0) ? 1 : 0;
}

BOOL TranslateMessage(const MSG* message) { return 0; }

LRESULT DispatchMessage(const MSG* message) {
  if (message == nullptr || !Alive(message->hwnd)) return 0;
  return message->hwnd->procedure(message->hwnd, message->message, message->wParam,
                                  message->lParam);
}

namespace {

WaitResult WindowServicesWait(int fd) {
  EnsureWakePipe();
  UiState& state = State();
  // The wake pipe is read only when a signal has noted a wake or the wait
  // below came back for something other than the channel.
  bool lookAtWakePipe = PlatformTakeWake();
  for (;;) {
    // Dispatch what is waiting (never the quit message).
    if (lookAtWakePipe) DrainWakePipe();
    lookAtWakePipe = false;
    while (!state.queue.empty()) {
      MSG message = state.queue.front();
      state.queue.pop_front();
      DispatchMessage(&message);
      if (PlatformTakeWake()) DrainWakePipe();
    }
    if (state.quitPosted) return WaitResult::QuitPending;
    // Windows waiting for paint are painted while the program waits.
    if (HWND window = WindowNeedingPaint(nullptr)) {
      SendMessage(window, WM_PAINT, 0, 0);
      // A procedure that does not validate would be asked again and again.
      if (window->invalid) ValidateRect(window, nullptr);
      continue;
    }
    // A program that has shown nothing (the string tools) never starts the
    // desktop toolkit just to wait on its channel.
    UiBackend& backend = state.backend ? *state.backend : PlainWaitBackend();
    if (backend.WaitForInput(fd, state.wakePipe[0], -1)) return WaitResult::Readable;
    lookAtWakePipe = true;
  }
}

// Whether the channel's receive must wait through WindowServicesWait rather
// than block in the receive itself: something to dispatch or paint, or a
// desktop backend, whose own events come only through its wait.
bool WindowServicesBusy() {
  UiState& state = State();
  if (!state.queue.empty() || state.quitPosted) return true;
  if (state.backend && std::strcmp(state.backend->name(), "headless") != 0) return true;
  return WindowNeedingPaint(nullptr) != nullptr;
}

}  // namespace

void UseWindowServicesWait() {
  SetPlatformWaiter(WindowServicesWait);
  SetPlatformPendingCheck(WindowServicesBusy);
}

}  // namespace platform
