// Windows, window classes, the system menu, the message queue, message boxes,
// the beep and resources: the window services the programs are written
// against. Which backend shows them (headless or desktop) is chosen on first
// use; the programs cannot tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/draw.h"

namespace platform {

using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using BOOL = int;

struct WindowObject;
struct MenuObject;
struct IconResource;
using HWND = WindowObject*;
using HMENU = MenuObject*;
using HICON = const IconResource*;
using HINSTANCE = const void*;
using HCURSOR = const void*;
using HGDIOBJ = uint32_t;  // graphics objects by handle, 0 names none (see draw.h)
using HBRUSH = HGDIOBJ;

using HDC = platform::DeviceContext*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);

constexpr int LOWORD(LPARAM value) { return static_cast<int>(value & 0xFFFF); }
constexpr int HIWORD(LPARAM value) { return static_cast<int>((value >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>((static_cast<uint32_t>(high & 0xFFFF) << 16) |
                             static_cast<uint32_t>(low & 0xFFFF));
}

struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = 0;  // true when the background still needs erasing
  RECT rcPaint;
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_QUERYOPEN = 0x0013;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_RBUTTONDOWN = 0x0204;

// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// System colours; a class background of COLOR_x + 1 means that colour.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_BTNFACE = 15;

// System commands.
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;
constexpr UINT SC_TASKLIST = 0xF130;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// Window styles.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_DLGFRAME = 0x00400000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

// Menu flags.
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

// Message box styles and answers.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Dialog and control styles used by dialog templates.
constexpr uint32_t DS_MODALFRAME = 0x80;
constexpr uint32_t SS_LEFT = 0x00;
constexpr uint32_t SS_CENTER = 0x01;
constexpr uint32_t SS_ICON = 0x03;
constexpr uint32_t BS_PUSHBUTTON = 0x00;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x01;

// PeekMessage.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = 0;
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;
};

// --- Classes and windows -------------------------------------------------

// False when the class has no name or procedure, or is registered already.
BOOL RegisterClass(const WNDCLASS* windowClass);

// Creates a window of a registered class and sends it WM_CREATE; null when
// the class is unknown or WM_CREATE answers -1. The first top-level window a
// program creates is its main window: SIGTERM, SIGINT and SIGHUP post
// WM_CLOSE to it.
HWND CreateWindow(const char* className, const char* title, uint32_t style, int x, int y,
                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                  void* param);
// The window's user data: the `param` it was created with (which WM_CREATE
// also gets as its lParam), set before the window's first message. A
// window procedure reaches its program's state through it. Null for a
// window that is gone.
void* GetWindowUserData(HWND window);
BOOL DestroyWindow(HWND window);  // sends WM_DESTROY, then the handle is dead
BOOL IsWindow(HWND window);
BOOL ShowWindow(HWND window, int command);  // the previous visibility
// Paints the window at once (WM_PAINT, sent) when part of it is invalid.
void UpdateWindow(HWND window);
BOOL IsIconic(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL SetWindowText(HWND window, const char* text);
int GetWindowText(HWND window, char* buffer, int size);

// The window's system menu (a copy of the standard one, made on first
// request). `revert` true restores the standard menu and returns null.
HMENU GetSystemMenu(HWND window, BOOL revert);
// Sets the enabled/greyed state of an item (by command or by position);
// returns the previous state, or -1 when there is no such item.
int EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL AppendMenu(HMENU menu, UINT flags, UINT id, const char* text);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
// MF_GRAYED/MF_DISABLED/MF_SEPARATOR bits of an item, or -1.
int GetMenuState(HMENU menu, UINT item, UINT flags);
// The command identifier of the item at a position, or -1 (a separator: 0).
int GetMenuItemID(HMENU menu, int position);
int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags);

// --- Messages -------------------------------------------------------------

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Blocks until a message is waiting; false (with WM_QUIT in `message`) for
// the quit message.
BOOL GetMessage(MSG* message, HWND window, UINT first, UINT last);
// Never blocks: true when a message was waiting.
BOOL PeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessage(const MSG* message);

// Makes the channel's wait (PlatformWaitReadable, platform/event_wait.h)
// keep this program's messages flowing while it blocks: posted messages are
// dispatched (a close from a signal among them) and invalid windows painted,
// and a posted quit ends the wait. A program with windows calls it once at
// start-up, before it attaches to its channel; without it the wait is a
// plain one.
void UseWindowServicesWait();

// --- Painting ----------------------------------------------------------------
//
// Every window has an image of its client area (an image surface of the
// client size) that all drawing goes to; the desktop backend shows it. The
// client area of a top-level window is its size less a 4-pixel sizing frame
// (or a 1-pixel border) on each side and a 19-pixel caption.

BOOL GetClientRect(HWND window, RECT* rect);
// Marks the whole client area invalid (`rect` is not looked at), erasing the
// background at the next BeginPaint when `erase` is set. A visible window
// that is not an icon then gets WM_PAINT once no other message is waiting.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// Starts painting: erases the background first when asked (WM_ERASEBKGND),
// validates the window and gives a context on its image. Null for a dead
// window.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
// Ends painting. With PLATFORM_SNAPSHOT_DIR set, the image of a top-level
// window is then written there as `<class>-<n>.png`, n counting from 1 for
// each class.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// A context on the window's image outside painting; end it with ReleaseDC.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// --- Dialogs ----------------------------------------------------------------
//
// A dialog template, in dialog units: a horizontal unit is a quarter of the
// system font's average character width, a vertical unit an eighth of its
// height.
enum class DialogItemKind { kStatic, kIcon, kButton };
struct DialogItem {
  DialogItemKind kind;
  const char* text;  // a static's text, a button's label, an icon's name
  int id;
  int x, y, cx, cy;
  uint32_t style;    // SS_CENTER, BS_DEFPUSHBUTTON ...
};
struct DialogTemplate {
  uint32_t style;
  int x, y, cx, cy;
  const char* caption;  // null or empty: no caption
  const DialogItem* items;
  size_t itemCount;
};
void RegisterDialogResource(UINT id, const DialogTemplate* dialog);

// Runs the modal dialog `id`, owned by `owner`: WM_INITDIALOG, then the
// commands its controls and keys give (the default button, or Return, sends
// WM_COMMAND with the default button's identifier; Escape sends IDCANCEL)
// until the procedure calls EndDialog. Returns EndDialog's result, or -1
// when there is no such template. The headless backend presses the default
// button once; should the procedure not end the dialog then, the result is
// that button's identifier.
int DialogBox(HINSTANCE instance, UINT id, HWND owner, DLGPROC procedure);
BOOL EndDialog(HWND dialog, int result);

// --- Boxes, beep, resources -----------------------------------------------

int MessageBox(HWND owner, const char* text, const char* caption, UINT style);
void MessageBeep(UINT type);

struct StringResource {
  UINT id;
  const char* text;  // Windows ANSI
};
// Makes a program's string table known to LoadString.
void RegisterStringResources(const StringResource* table, size_t count);
// Copies string `id` into buffer (at most size - 1 characters and a zero);
// the number of characters copied, 0 when there is no such string.
int LoadString(HINSTANCE instance, UINT id, char* buffer, int size);

struct IconResource {
  const char* name;
  int width;
  int height;
  const uint32_t* pixels;  // width x height, 0xAARRGGBB, row by row from the top
};
void RegisterIconResource(const IconResource* icon);
HICON LoadIcon(HINSTANCE instance, const char* name);

constexpr const char* IDC_ARROW = "arrow";
HCURSOR LoadCursor(HINSTANCE instance, const char* name);

// The program's instance handle.
HINSTANCE PlatformInstance();

// The data segment lock around channel calls: nothing moves here, so these
// only count (for tests).
void LockSegment(int segment);
void UnlockSegment(int segment);
int SegmentLockDepth();

}  // namespace platform
