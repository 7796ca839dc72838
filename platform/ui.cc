// Window classes, windows, system menus and the message queue, shared by
// both backends.
#include "platform/ui.h"

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "platform/draw_cairo.h"
#include "platform/draw.h"
#include "platform/event_wait.h"
#include "platform/ui_backend.h"

namespace platform {

WindowObject::~WindowObject() {
  if (surface != nullptr) Cairo().cairo_surface_destroy(surface);
}

namespace {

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

WaitResult WindowServicesWait(int fd);
bool WindowServicesBusy();

UiState& State() {
  static UiState state;
  return state;
}

// The signal handler only writes the signal's number to the wake pipe; the
// message pump turns it into WM_CLOSE for the main window.
std::atomic<bool> mainWindowAlive{false};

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

// Turns the signals that arrived into WM_CLOSE messages for the main window.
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

bool Alive(HWND window) { return window != nullptr && window->alive; }

// Frame sizes of top-level windows: a sizing frame, a thin border, a caption.
constexpr int kSizingFrame = 4;
constexpr int kBorder = 1;
constexpr int kCaption = 19;

void ClientSizeFor(uint32_t style, int width, int height, int* clientWidth, int* clientHeight) {
  int frame = 0;
  if (style & WS_THICKFRAME) frame = kSizingFrame;
  else if (style & (WS_BORDER | WS_DLGFRAME)) frame = kBorder;
  int caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
  *clientWidth = std::max(0, width - 2 * frame);
  *clientHeight = std::max(0, height - 2 * frame - caption);
}

// A new image of the client size, white until painted.
void MakeSurface(WindowObject& window) {
  if (window.surface) Cairo().cairo_surface_destroy(window.surface);
  window.surface = Cairo().cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(window.clientWidth, 1),
                                              std::max(window.clientHeight, 1));
  platform::DeviceContext dc(window.surface);
  dc.FillDeviceRect(0, 0, std::max(window.clientWidth, 1), std::max(window.clientHeight, 1),
                    platform::COLOUR_WHITE);
}

bool NeedsPaint(HWND window) {
  return Alive(window) && window->invalid && window->visible && !window->iconic &&
         window->dialogProcedure == nullptr;
}

// The first window (in creation order) that waits for WM_PAINT.
HWND WindowNeedingPaint(HWND filter) {
  for (auto& window : State().windows) {
    if (filter != nullptr && window.get() != filter) continue;
    if (NeedsPaint(window.get())) return window.get();
  }
  return nullptr;
}

// The colour a class background brush paints with: a brush handle, or a
// system colour + 1.
platform::Colour BackgroundColour(HBRUSH brush) {
  if (brush >= 1 && brush <= 31) {
    return brush - 1 == COLOR_BTNFACE ? platform::Rgb(192, 192, 192) : platform::COLOUR_WINDOW;
  }
  platform::Colour colour = platform::COLOUR_WINDOW;
  platform::BrushColour(brush, &colour);
  return colour;
}

void WriteSnapshot(WindowObject& window) {
  const char* directory = std::getenv("PLATFORM_SNAPSHOT_DIR");
  if (directory == nullptr || *directory == '\0' || window.surface == nullptr) return;
  int number = ++State().snapshots[window.className];
  std::string path = std::string(directory) + "/" + window.className + "-" + std::to_string(number) + ".png";
  // Written under another name first, so that a reader never sees half a file.
  std::string partial = path + ".part";
  Cairo().cairo_surface_flush(window.surface);
  if (Cairo().cairo_surface_write_to_png(window.surface, partial.c_str()) == CAIRO_STATUS_SUCCESS)
    std::rename(partial.c_str(), path.c_str());
  else
    std::remove(partial.c_str());
}

void SendSize(HWND window) {
  WPARAM kind = window->iconic ? SIZE_MINIMIZED : window->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
  window->procedure(window, WM_SIZE, kind, MAKELPARAM(window->clientWidth, window->clientHeight));
}

LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window->dialogProcedure == nullptr) return 0;
  return window->dialogProcedure(window, message, wParam, lParam);
}

// The standard system menu of an overlapped window.
std::unique_ptr<MenuObject> StandardSystemMenu() {
  auto menu = std::make_unique<MenuObject>();
  menu->items = {
      {0, SC_RESTORE, "&Restore"},  {0, SC_MOVE, "&Move"},         {0, SC_SIZE, "&Size"},
      {0, SC_MINIMIZE, "Mi&nimize"}, {0, SC_MAXIMIZE, "Ma&ximize"}, {MF_SEPARATOR, 0, ""},
      {0, SC_CLOSE, "&Close"},       {MF_SEPARATOR, 0, ""},         {0, SC_TASKLIST, "S&witch To..."},
  };
  return menu;
}

MenuItem* FindItem(HMENU menu, UINT item, UINT flags, size_t* position = nullptr) {
  if (menu == nullptr) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return nullptr;
    if (position) *position = item;
    return &menu->items[item];
  }
  for (size_t i = 0; i < menu->items.size(); ++i) {
    if (!(menu->items[i].flags & MF_SEPARATOR) && menu->items[i].id == item) {
      if (position) *position = i;
      return &menu->items[i];
    }
  }
  return nullptr;
}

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

UiBackend& CurrentBackend() {
  UiState& state = State();
  if (!state.backend) {
    const char* choice = std::getenv("PLATFORM_BACKEND");
    bool headless = choice != nullptr && std::strcmp(choice, "headless") == 0;
    if (!headless) state.backend = CreateDesktopBackend();
    if (!state.backend) state.backend = CreateHeadlessBackend();
  }
  return *state.backend;
}

UiRecord& PlatformUiRecord() { return State().record; }

namespace {
UiBackend& PlainWaitBackend() {
  static std::unique_ptr<UiBackend> plain = CreateHeadlessBackend();
  return *plain;
}
}  // namespace

// --- Classes and windows -------------------------------------------------

BOOL RegisterClass(const WNDCLASS* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
      windowClass->lpfnWndProc == nullptr)
    return 0;
  UiState& state = State();
  std::string name = windowClass->lpszClassName;
  if (state.classes.count(name)) return 0;
  ClassEntry entry{*windowClass, name};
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
  state.windows.push_back(std::move(window));

  CurrentBackend().WindowCreated(*handle);
  if (handle->procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  if (parent == nullptr && state.mainWindow == nullptr) {
    state.mainWindow = handle;
    mainWindowAlive.store(true);
    InstallCloseSignals();
  }
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return handle;
}

void* GetWindowUserData(HWND window) { return IsWindow(window) ? window->userData : nullptr; }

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
    case SW_HIDE: window->visible = false; break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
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
  bool first = !window->shownOnce && window->visible;
  window->shownOnce = window->shownOnce || window->visible;
  CurrentBackend().WindowShowStateChanged(*window);
  if (first) SendSize(window);
  if (window->visible && !wasVisible) InvalidateRect(window, nullptr, 1);
  return wasVisible;
}

void UpdateWindow(HWND window) {
  if (NeedsPaint(window)) {
    window->procedure(window, WM_PAINT, 0, 0);
  }
}

void PlatformClientResized(HWND window, int width, int height) {
  if (!Alive(window)) return;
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
  int count = std::min<int>(size - 1, static_cast<int>(window->title.size()));
  std::memcpy(buffer, window->title.data(), static_cast<size_t>(count));
  buffer[count] = '\0';
  return count;
}

// --- Menus ------------------------------------------------------------------

HMENU GetSystemMenu(HWND window, BOOL revert) {
  if (!Alive(window) || !(window->style & WS_SYSMENU)) return nullptr;
  UiState& state = State();
  if (revert) {
    if (window->systemMenu) *window->systemMenu = *StandardSystemMenu();
    return nullptr;
  }
  if (window->systemMenu == nullptr) {
    state.menus.push_back(StandardSystemMenu());
    window->systemMenu = state.menus.back().get();
  }
  return window->systemMenu;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuItem* entry = FindItem(menu, item, flags);
  if (entry == nullptr) return -1;
  int previous = static_cast<int>(entry->flags & (MF_GRAYED | MF_DISABLED));
  entry->flags = (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id, const char* text) {
  if (menu == nullptr) return 0;
  menu->items.push_back({flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR), id, text ? text : ""});
  return 1;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) { return RemoveMenu(menu, item, flags); }

BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
  size_t position = 0;
  if (FindItem(menu, item, flags, &position) == nullptr) return 0;
  menu->items.erase(menu->items.begin() + static_cast<long>(position));
  return 1;
}

int GetMenuItemCount(HMENU menu) { return menu ? static_cast<int>(menu->items.size()) : -1; }

int GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuItem* entry = FindItem(menu, item, flags);
  return entry ? static_cast<int>(entry->flags) : -1;
}

int GetMenuItemID(HMENU menu, int position) {
  if (menu == nullptr || position < 0 || position >= static_cast<int>(menu->items.size())) return -1;
  const MenuItem& entry = menu->items[static_cast<size_t>(position)];
  return (entry.flags & MF_SEPARATOR) ? 0 : static_cast<int>(entry.id);
}

int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
  MenuItem* entry = FindItem(menu, item, flags);
  if (entry == nullptr || buffer == nullptr || size <= 0) return 0;
  int count = std::min<int>(size - 1, static_cast<int>(entry->text.size()));
  std::memcpy(buffer, entry->text.data(), static_cast<size_t>(count));
  buffer[count] = '\0';
  return count;
}

// --- Messages -------------------------------------------------------------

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

void UseWindowServicesWait() {
  SetPlatformWaiter(WindowServicesWait);
  SetPlatformPendingCheck(WindowServicesBusy);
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

// --- Painting ----------------------------------------------------------------

BOOL GetClientRect(HWND window, RECT* rect) {
  if (!Alive(window) || rect == nullptr) return 0;
  *rect = RECT{0, 0, window->clientWidth, window->clientHeight};
  return 1;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  if (!Alive(window)) return 0;
  window->invalid = true;
  window->eraseNeeded = window->eraseNeeded || erase != 0;
  return 1;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  if (!Alive(window)) return 0;
  window->invalid = false;
  return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!Alive(window) || paint == nullptr) return nullptr;
  if (window->surface == nullptr) MakeSurface(*window);
  HDC dc = new platform::DeviceContext(window->surface);
  paint->hdc = dc;
  paint->rcPaint = RECT{0, 0, window->clientWidth, window->clientHeight};
  paint->fErase = 0;
  bool erase = window->eraseNeeded;
  window->eraseNeeded = false;
  window->invalid = false;
  if (erase) paint->fErase = SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr || paint->hdc == nullptr) return 0;
  delete paint->hdc;
  if (!Alive(window)) return 1;
  if (window->parent == nullptr && window->dialogProcedure == nullptr) {
    State().record.paints++;
    WriteSnapshot(*window);
  }
  CurrentBackend().WindowPainted(*window);
  return 1;
}

HDC GetDC(HWND window) {
  if (!Alive(window)) return nullptr;
  if (window->surface == nullptr) MakeSurface(*window);
  return new platform::DeviceContext(window->surface);
}

int ReleaseDC(HWND window, HDC dc) {
  if (dc == nullptr) return 0;
  delete dc;
  if (Alive(window)) CurrentBackend().WindowPainted(*window);
  return 1;
}

// --- Dialogs ----------------------------------------------------------------

void RegisterDialogResource(UINT id, const DialogTemplate* dialog) {
  if (dialog != nullptr) State().dialogs[id] = dialog;
}

void UiBackend::RunDialog(WindowObject& dialog) {
  const DialogTemplate& layout = *dialog.dialogTemplate;
  int button = IDOK;
  for (size_t i = 0; i < layout.itemCount; ++i) {
    const DialogItem& item = layout.items[i];
    if (item.kind == DialogItemKind::kButton && (item.style & BS_DEFPUSHBUTTON)) {
      button = item.id;
      break;
    }
  }
  SendMessage(&dialog, WM_COMMAND, static_cast<WPARAM>(button), 0);
  if (!dialog.dialogEnded) {
    dialog.dialogEnded = true;
    dialog.dialogResult = button;
  }
}

int DialogBox(HINSTANCE instance, UINT id, HWND owner, DLGPROC procedure) {
  UiState& state = State();
  auto found = state.dialogs.find(id);
  if (found == state.dialogs.end() || procedure == nullptr) return -1;
  state.record.dialogs.push_back(id);

  auto window = std::make_unique<WindowObject>();
  const DialogTemplate& layout = *found->second;
  window->className = "#32770";
  window->title = layout.caption ? layout.caption : "";
  window->style = layout.style;
  window->parent = Alive(owner) ? owner : nullptr;
  window->procedure = DialogWindowProc;
  window->dialogProcedure = procedure;
  window->dialogTemplate = &layout;
  HWND dialog = window.get();
  state.windows.push_back(std::move(window));

  procedure(dialog, WM_INITDIALOG, 0, 0);
  if (!dialog->dialogEnded) CurrentBackend().RunDialog(*dialog);
  int result = dialog->dialogResult;
  dialog->alive = false;
  dialog->visible = false;
  return result;
}

BOOL EndDialog(HWND dialog, int result) {
  if (!Alive(dialog) || dialog->dialogProcedure == nullptr) return 0;
  dialog->dialogEnded = true;
  dialog->dialogResult = result;
  return 1;
}

// --- Boxes, beep, resources -----------------------------------------------

int MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  UiState& state = State();
  std::string captionText = caption ? caption : "";
  std::string bodyText = text ? text : "";
  state.record.boxes.push_back({captionText, bodyText, style});
  return CurrentBackend().ShowMessageBox(Alive(owner) ? owner : nullptr, bodyText, captionText,
                                         style);
}

void MessageBeep(UINT type) {
  State().record.beeps++;
  CurrentBackend().Beep(type);
}

void RegisterStringResources(const StringResource* table, size_t count) {
  for (size_t i = 0; i < count; ++i) State().strings[table[i].id] = table[i].text;
}

int LoadString(HINSTANCE instance, UINT id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  auto found = State().strings.find(id);
  if (found == State().strings.end()) {
    buffer[0] = '\0';
    return 0;
  }
  int count = std::min<int>(size - 1, static_cast<int>(found->second.size()));
  std::memcpy(buffer, found->second.data(), static_cast<size_t>(count));
  buffer[count] = '\0';
  return count;
}

void RegisterIconResource(const IconResource* icon) {
  if (icon && icon->name) State().icons[icon->name] = icon;
}

HICON LoadIcon(HINSTANCE instance, const char* name) {
  if (name == nullptr) return nullptr;
  auto found = State().icons.find(name);
  return found == State().icons.end() ? nullptr : found->second;
}

HCURSOR LoadCursor(HINSTANCE instance, const char* name) { return name; }

HINSTANCE PlatformInstance() {
  static const char instance = 0;
  return &instance;
}

void LockSegment(int segment) { State().segmentLocks++; }
void UnlockSegment(int segment) { State().segmentLocks--; }
int SegmentLockDepth() { return State().segmentLocks; }

}  // namespace platform
