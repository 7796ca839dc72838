// The seam between the window services (ui.cc, which keeps windows, menus
// and the message queue) and what shows them: the headless backend, or the
// desktop one where a display can be opened.
#pragma once

#include <memory>
#include <string>

#include "platform/ui.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

struct MenuItem {
  UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_SEPARATOR
  UINT id = 0;
  std::string text;  // Windows ANSI, with & before the mnemonic
};

struct MenuObject {
  std::vector<MenuItem> items;
};

// One window as the window services keep it.
struct WindowObject {
  WindowObject() = default;
  ~WindowObject();  // releases the client image
  WindowObject(const WindowObject&) = delete;
  WindowObject& operator=(const WindowObject&) = delete;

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
  void* userData = nullptr;     // CreateWindow's param (GetWindowUserData)

  // The client area and its image (see GetClientRect).
  int clientWidth = 0, clientHeight = 0;
  cairo_surface_t* surface = nullptr;
  bool invalid = false;       // waiting for WM_PAINT
  bool eraseNeeded = false;   // the next BeginPaint erases first

  // A dialog box's state (DialogBox).
  DLGPROC dialogProcedure = nullptr;
  const DialogTemplate* dialogTemplate = nullptr;
  bool dialogEnded = false;
  int dialogResult = 0;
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
  // The window's image has been painted anew.
  virtual void WindowPainted(WindowObject& window) {}

  // Runs a modal dialog: `dialog` is its window, whose procedure is the
  // dialog's; returns when dialog.dialogEnded is set (the result is then in
  // dialog.dialogResult). The headless backend answers with the default
  // button.
  virtual void RunDialog(WindowObject& dialog);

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

// For backends: the client area has a new size. Makes a new image, sends
// WM_SIZE and invalidates the window.
void PlatformClientResized(HWND window, int width, int height);

// What the window services have shown, for tests in the same process.
// The boxes and dialogs are kept only while `keepShown` is set (a test
// sets it): a program that runs for days shows a box per unknown command
// and must not keep each one.
struct UiRecord {
  struct Box {
    std::string caption;
    std::string text;
    UINT style;
  };
  std::vector<Box> boxes;
  int beeps = 0;
  std::vector<UINT> dialogs;  // templates shown, in order
  int paints = 0;             // finished paints of top-level windows
  bool keepShown = false;     // keep boxes and dialogs (off in the programs)
};
UiRecord& PlatformUiRecord();

}  // namespace platform
