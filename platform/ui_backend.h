// The seam between the window services (ui.cc, which keeps windows, menus
// and the message queue) and what shows them: the headless backend, or the
// desktop one where a display can be opened.
#pragma once

#include <memory>
#include <string>

#include "platform/ui.h"

// One window as the window services keep it.
struct WindowObject {
  std::string className;
  std::string title;  // Windows ANSI
  uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  HWND parent = nullptr;
  WNDPROC procedure = nullptr;
  UINT classStyle = 0;
  HICON icon = nullptr;
  HBRUSH background = 0;
  bool visible = false;
  bool iconic = false;
  bool maximized = false;
  bool alive = true;
  bool shownOnce = false;
  MenuObject* systemMenu = nullptr;
  void* backendData = nullptr;  // the backend's own state for this window
};

class UiBackend {
 public:
  virtual ~UiBackend() = default;
  virtual const char* name() const = 0;

  // Waits until `fd` (when not negative) has input, `wakeFd` has input, or
  // the backend has delivered events of its own (it may post or send window
  // messages meanwhile). timeoutMs: -1 forever, 0 just looks. True when `fd`
  // has input.
  virtual bool WaitForInput(int fd, int wakeFd, int timeoutMs) = 0;

  virtual void WindowCreated(WindowObject& window) {}
  virtual void WindowDestroyed(WindowObject& window) {}
  virtual void WindowShowStateChanged(WindowObject& window) {}
  virtual void WindowTextChanged(WindowObject& window) {}

  // Shows a modal box and returns the button chosen.
  virtual int ShowMessageBox(WindowObject* owner, const std::string& text,
                             const std::string& caption, UINT style) = 0;
  virtual void Beep(UINT type) = 0;
};

std::unique_ptr<UiBackend> CreateHeadlessBackend();
// The desktop backend, or null when no display can be opened.
std::unique_ptr<UiBackend> CreateDesktopBackend();

// The backend in use (chosen on first call: PLATFORM_BACKEND=headless, or no
// display, gives the headless one).
UiBackend& CurrentBackend();

// What the window services have shown, for tests in the same process.
struct UiRecord {
  struct Box {
    std::string caption;
    std::string text;
    UINT style;
  };
  std::vector<Box> boxes;
  int beeps = 0;
};
UiRecord& PlatformUiRecord();
