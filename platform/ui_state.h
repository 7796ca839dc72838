// The window services' own state and the helpers their files share
// (ui.cc, ui_windows.cc, ui_menus.cc, ui_queue.cc, ui_paint.cc,
// ui_dialogs.cc, ui_resources.cc, ui_wake_pipe.cc). Not for the programs:
// they call platform/ui.h.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/event_wait.h"
#include "platform/ui.h"
#include "platform/ui_backend.h"

namespace platform {

struct ClassEntry {
  WNDCLASS data;
  std::string name;
};

// All window-service state of the process.
struct UiState {
  std::map<std::string, ClassEntry> classes;
  std::vector<std::unique_ptr<WindowObject>> windows;  // kept until exit: handles stay comparable
  std::vector<std::unique_ptr<MenuObject>> menus;
  std::deque<MSG> queue;
  bool quitPosted = false;
  int quitCode = 0;
  HWND mainWindow = nullptr;
  std::map<UINT, std::string> strings;
  std::map<std::string, HICON> icons;
  std::map<UINT, const DialogTemplate*> dialogs;
  std::map<std::string, int> snapshots;  // paints written, by class
  std::unique_ptr<UiBackend> backend;
  UiRecord record;
  int segmentLocks = 0;
  int wakePipe[2] = {-1, -1};
};

// The one state of the process.
UiState& State();

inline bool Alive(HWND window) { return window != nullptr && window->alive; }

// The backend that waits when no window was ever made (no toolkit started).
UiBackend& PlainWaitBackend();

// ui_wake_pipe.cc: the close signals (SIGTERM, SIGINT, SIGHUP) reach the
// message pump through a pipe, as WM_CLOSE for the main window.
extern std::atomic<bool> mainWindowAlive;
void EnsureWakePipe();
void InstallCloseSignals();
// Turns the signals that arrived into WM_CLOSE messages for the main window.
void DrainWakePipe();

// ui_paint.cc: a new white image of the client size; whether a window waits
// for WM_PAINT; the first (in creation order) that does, of `filter` or of
// all when it is null; the colour a class background brush paints with.
void MakeSurface(WindowObject& window);
bool NeedsPaint(HWND window);
HWND WindowNeedingPaint(HWND filter);
platform::Colour BackgroundColour(HBRUSH brush);

}  // namespace platform
