// Window classes and windows: registering a class, making, showing,
// resizing and destroying a window, its title.
#include "platform/draw_cairo.h"
#include "platform/ui_state.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Frame sizes of top-level windows: a sizing frame, a thin border, a caption.
constexpr int kSizingFrame = 4;
constexpr int kBorder = 1;
constexpr int kCaption = 19;

// The client size of a top-level window of `style`.
void ClientSizeFor(uint32_t style, int width, int height, int* clientWidth, int* clientHeight) {
  // A sizing frame takes precedence over a thin border, so the two never add up. With a sizing
  // frame and a caption, 400 by 300 outside leaves 392 by 273 inside (300 - 8 - 19); with only the
  // thin border and a caption it leaves 398 by 279.
  int frame = 0;
  if (style & WS_THICKFRAME) frame = kSizingFrame;
  else if (style & (WS_BORDER | WS_DLGFRAME)) frame = kBorder;
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; a plain non-zero
  // test would give every bordered window a caption.
  int caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
  *clientWidth = std::max(0, width - 2 * frame);
  *clientHeight = std::max(0, height - 2 * frame - caption);
}

// The WM_SIZE a window gets when first shown or resized.
void SendSize(HWND window) {
  // Minimised wins over maximised when both flags are set.
  WPARAM kind = window->iconic ? SIZE_MINIMIZED : window->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
  window->procedure(window, WM_SIZE, kind, MAKELPARAM(window->clientWidth, window->clientHeight));
}

}  // namespace

// Returns 0 for incomplete data and for a name already registered; the first registration then
// stays as it was.
BOOL RegisterClass(const WNDCLASS* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
      windowClass->lpfnWndProc == nullptr)
    return 0;
  UiState& state = State();
  std::string name = windowClass->lpszClassName;
  if (state.classes.count(name)) return 0;
  ClassEntry entry{*windowClass, name};
  // The entry carries its own copy of the name, so the caller's pointer, which may not outlive
  // this call, is dropped.
  entry.data.lpszClassName = nullptr;
  state.classes.emplace(name, entry);
  return 1;
}

HWND CreateWindow(const char* className, const char* title, uint32_t style, int x, int y,
                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                  void* param) {
  UiState& state = State();
  if (className == nullptr) return nullptr;
  auto found = state.classes.find(className);
  if (found == state.classes.end()) return nullptr;
  const WNDCLASS& data = found->second.data;

  auto window = std::make_unique<WindowObject>();
  window->className = className;
  window->title = title ? title : "";
  window->style = style;
  window->x = x == CW_USEDEFAULT ? 0 : x;
  window->y = y == CW_USEDEFAULT ? 0 : y;
  window->width = width == CW_USEDEFAULT ? 400 : width;
  window->height = height == CW_USEDEFAULT ? 300 : height;
  window->parent = parent;
  window->procedure = data.lpfnWndProc;
  window->classStyle = data.style;
  window->icon = data.hIcon;
  window->background = data.hbrBackground;
  window->userData = param;
  if (parent == nullptr) {
    ClientSizeFor(style, window->width, window->height, &window->clientWidth, &window->clientHeight);
  } else {
    window->clientWidth = window->width;
    window->clientHeight = window->height;
  }
  // The window's image is made at its first paint (BeginPaint, GetDC): a
  // program whose windows never paint (a minimised server) never draws.
  HWND handle = window.get();
  // The list owns the object from here on. Moving the unique_ptr does not move the object, so the
  // handle taken above stays valid.
  state.windows.push_back(std::move(window));

  CurrentBackend().WindowCreated(*handle);
  // The procedure gets param itself as lParam. An answer of -1 refuses the window, which then
  // still receives WM_DESTROY through DestroyWindow.
  if (handle->procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  // The first top-level window to get past WM_CREATE becomes the main one. The flag is set before
  // the handlers go in, because a signal that finds it false restores the default action and
  // raises itself again.
  if (parent == nullptr && state.mainWindow == nullptr) {
    state.mainWindow = handle;
    mainWindowAlive.store(true);
    InstallCloseSignals();
  }
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return handle;
}

void* GetWindowUserData(HWND window) { return IsWindow(window) ? window->userData : nullptr; }

// WM_DESTROY goes out while the window still counts as alive, so its procedure can still use it.
// The object is only marked dead here and stays in state.windows.
BOOL DestroyWindow(HWND window) {
  if (!Alive(window)) return 0;
  UiState& state = State();
  window->procedure(window, WM_DESTROY, 0, 0);
  window->alive = false;
  window->visible = false;
  CurrentBackend().WindowDestroyed(*window);
  if (window->surface) {
    Cairo().cairo_surface_destroy(window->surface);
    window->surface = nullptr;
  }
  // From now on a close signal takes its default action instead of going through the pipe.
  if (window == state.mainWindow) mainWindowAlive.store(false);
  // Messages still queued for it go nowhere.
  state.queue.erase(std::remove_if(state.queue.begin(), state.queue.end(),
                                   [window](const MSG& m) { return m.hwnd == window; }),
                    state.queue.end());
  return 1;
}

BOOL IsWindow(HWND window) { return Alive(window) ? 1 : 0; }

BOOL ShowWindow(HWND window, int command) {
  if (!Alive(window)) return 0;
  BOOL wasVisible = window->visible ? 1 : 0;
  switch (command) {
    // Hiding leaves iconic and maximized alone, so a later SW_SHOW brings the window back in the
    // same state.
    case SW_HIDE: window->visible = false; break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      // A minimised window still counts as visible, here and in IsWindowVisible.
      window->visible = true;
      window->iconic = true;
      window->maximized = false;
      break;
    case SW_SHOWMAXIMIZED:
      window->visible = true;
      window->iconic = false;
      window->maximized = true;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      window->visible = true;
      window->iconic = false;
      window->maximized = false;
      break;
    default:  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE keep the size state
      window->visible = true;
      break;
  }
  // Worked out before shownOnce changes, so this function sends WM_SIZE only at the first showing.
  bool first = !window->shownOnce && window->visible;
  window->shownOnce = window->shownOnce || window->visible;
  CurrentBackend().WindowShowStateChanged(*window);
  if (first) SendSize(window);
  // Only a change from hidden to visible asks for a repaint; restoring a minimised window does
  // not.
  if (window->visible && !wasVisible) InvalidateRect(window, nullptr, 1);
  return wasVisible;
}

void UpdateWindow(HWND window) {
  if (NeedsPaint(window)) {
    // Calls the procedure directly, without passing through the message queue.
    window->procedure(window, WM_PAINT, 0, 0);
  }
}

void PlatformClientResized(HWND window, int width, int height) {
  if (!Alive(window)) return;
  // An unchanged size ends here, with no WM_SIZE and no repaint.
  if (width == window->clientWidth && height == window->clientHeight) return;
  window->clientWidth = std::max(0, width);
  window->clientHeight = std::max(0, height);
  if (window->surface) MakeSurface(*window);  // else made at the first paint
  SendSize(window);
  InvalidateRect(window, nullptr, 1);
}

BOOL IsIconic(HWND window) { return Alive(window) && window->iconic ? 1 : 0; }
BOOL IsWindowVisible(HWND window) { return Alive(window) && window->visible ? 1 : 0; }

BOOL SetWindowText(HWND window, const char* text) {
  if (!Alive(window)) return 0;
  window->title = text ? text : "";
  CurrentBackend().WindowTextChanged(*window);
  return 1;
}

int GetWindowText(HWND window, char* buffer, int size) {
  if (!Alive(window) || buffer == nullptr || size <= 0) return 0;
  // One byte is kept for the zero, which the result does not count: a size of 5 and the title
  // "Server" give "Serv" and 4.
  int count = std::min<int>(size - 1, static_cast<int>(window->title.size()));
  std::memcpy(buffer, window->title.data(), static_cast<size_t>(count));
  buffer[count] = '\0';
  return count;
}

}  // namespace platform
