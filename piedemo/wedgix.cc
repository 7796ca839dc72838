// WEDGIX's start-up, receive loop, window procedure and About box.
#include "piedemo/wedgix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "extlink/arg_exchange.h"
#include "piedemo/wedgix_resources.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/single_instance.h"

namespace piedemo {

using platform::AppendMenu;
using platform::BOOL;
using platform::BeginPaint;
using platform::COLOR_WINDOW;
using platform::CS_HREDRAW;
using platform::CS_VREDRAW;
using platform::ClaimSingleInstance;
using platform::CreateWindow;
using platform::DefWindowProc;
using platform::DialogBox;
using platform::DispatchMessage;
using platform::EndDialog;
using platform::EndPaint;
using platform::GetDC;
using platform::GetSystemMenu;
using platform::GetWindowUserData;
using platform::HDC;
using platform::HIWORD;
using platform::HMENU;
using platform::HWND;
using platform::InvalidateRect;
using platform::LOWORD;
using platform::LPARAM;
using platform::LRESULT;
using platform::LoadCursor;
using platform::LoadIcon;
using platform::LoadString;
using platform::MB_ICONEXCLAMATION;
using platform::MB_OK;
using platform::MF_BYPOSITION;
using platform::MF_SEPARATOR;
using platform::MF_STRING;
using platform::MSG;
using platform::MessageBox;
using platform::PAINTSTRUCT;
using platform::PM_REMOVE;
using platform::PeekMessage;
using platform::PlatformInstance;
using platform::PostQuitMessage;
using platform::RegisterClass;
using platform::ReleaseDC;
using platform::RemoveMenu;
using platform::SW_SHOWNORMAL;
using platform::SendMessage;
using platform::SetWindowText;
using platform::ShowWindow;
using platform::TranslateMessage;
using platform::UINT;
using platform::UpdateWindow;
using platform::UseWindowServicesWait;
using platform::WM_CLOSE;
using platform::WM_COMMAND;
using platform::WM_CREATE;
using platform::WM_DESTROY;
using platform::WM_INITDIALOG;
using platform::WM_PAINT;
using platform::WM_QUIT;
using platform::WM_SIZE;
using platform::WM_SYSCOMMAND;
using platform::WNDCLASS;
using platform::WNDPROC;
using platform::WPARAM;
using platform::WS_OVERLAPPEDWINDOW;

namespace {

// Locks the chart table for the length of a scope (null when there is none).
class LockedChart {
 public:
  explicit LockedChart(const ChartData& chart) : handle_(chart.table) {
    // With no block to lock, table_ stays null; it is also null when Lock itself returns null, so
    // one null check on table() covers both cases.
    if (handle_ != platform::MEMORY_NO_BLOCK)
      table_ = static_cast<const uint8_t*>(platform::RealMemory().Lock(handle_));
  }
  // Unlocks only what the constructor managed to lock, which keeps locks and unlocks paired.
  ~LockedChart() {
    if (table_ != nullptr) platform::RealMemory().Unlock(handle_);
  }
  // A copy would hold the same handle and unlock it a second time in its own destructor.
  LockedChart(const LockedChart&) = delete;
  LockedChart& operator=(const LockedChart&) = delete;
  const uint8_t* table() const { return table_; }

 private:
  platform::MemoryHandle handle_;
  const uint8_t* table_ = nullptr;
};

// Runs from WM_CREATE, because the legend size, the radius and the label offsets are all multiples
// of these metrics. Without a device context the layout keeps the values it had.
void TakeMetrics(HWND window, Wedgix& program) {
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  ChartTakeMetrics(&program.layout, dc->GetTextMetrics());
  ReleaseDC(window, dc);
}

void MeasureLegend(HWND window, Wedgix& program) {
  LockedChart chart(program.chart);
  // Without a locked table the count drops to 0, so the loop reads no items and the layout is
  // still refreshed, for an empty legend.
  size_t count = chart.table() ? program.chart.count : 0;
  int widest = 0;
  HDC dc = GetDC(window);
  if (dc != nullptr) {
    for (size_t i = 0; i < count; ++i) {
      ChartItem item = ChartItemAt(chart.table(), i);
      widest = std::max(widest, dc->GetTextExtent(item.label, item.labelLength).width);
    }
    ReleaseDC(window, dc);
  }
  ChartMeasureLegend(&program.layout, widest, count);
}

void Paint(HWND window, Wedgix& program) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc == nullptr) return;
  {
    // The inner block ends the lock as soon as drawing is done, before EndPaint.
    LockedChart chart(program.chart);
    ChartPaint(*dc, program.layout, chart.table(), chart.table() ? program.chart.count : 0);
  }
  EndPaint(window, &paint);
}

}  // namespace

namespace wedgix {

// Messages that arrive while the window has no user data get default handling, since no case below
// can work without the program's state.
LRESULT WNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The program's state is the window's user data (CreateWindow's param).
  Wedgix* state = static_cast<Wedgix*>(GetWindowUserData(window));
  if (state == nullptr) return DefWindowProc(window, message, wParam, lParam);
  Wedgix& program = *state;
  switch (message) {
    case WM_CREATE:
      TakeMetrics(window, program);
      return 0;
    case WM_SIZE:
      // The new client size comes packed in lParam, width in the low word and height in the high
      // one: 0x00DF0228 gives 552 by 223.
      ChartResize(&program.layout, LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_PAINT:
      Paint(window, program);
      return 0;
    case WM_COMMAND:
      // ReadChart sends this command after loading a table. It only updates the layout; repainting
      // is requested by WedgixMain.
      if (wParam == WEDGIX_COMMAND_MEASURE) MeasureLegend(window, program);
      return 0;
    case WM_SYSCOMMAND:
      if (wParam == WEDGIX_MENU_ABOUT_ID) {
        DialogBox(PlatformInstance(), WEDGIX_DIALOG_ABOUT, window, ABOUT);
        return 0;
      }
      // The remaining system commands, such as moving, sizing and minimising, are carried out by
      // the default procedure and would stop working if they were swallowed here.
      return DefWindowProc(window, message, wParam, lParam);
    case WM_CLOSE:
    case WM_DESTROY:
      // Leaves a quit request in the queue, which DispatchWaiting reports as false and which ends
      // WedgixMain's loop.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

BOOL ABOUT(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // A nonzero answer lets the system give the first control the keyboard focus.
      return 1;
    case WM_COMMAND:
      // Whichever control or key raised the command, the dialog closes; wParam is not looked at.
      EndDialog(dialog, 1);
      return 1;
    default:
      return 0;
  }
}

}  // namespace wedgix

// False means the user has already seen the reason in a message box, and WedgixMain then leaves
// its loop.
bool ReadChart(Wedgix& program, HWND window, const char* fileName) {
  ChartReadResult result =
      ReadChartFile(platform::RealFileSystem(), platform::RealMemory(), fileName, &program.chart);
  if (result.status != ChartReadStatus::kOk) {
    MessageBox(window, result.message.c_str(), program.className, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  // SendMessage returns only after WNDPROC has handled the command, so the legend is measured for
  // the new table before the caller repaints.
  SendMessage(window, WM_COMMAND, WEDGIX_COMMAND_MEASURE, 0);
  return true;
}

namespace {

bool StartUp(Wedgix& program) {
  if (!ClaimSingleInstance(WEDGIX_CHANNEL_NAME)) return false;

  RegisterWedgixResources();
  // The class name is needed by RegisterClass and CreateWindow below, and later as the caption of
  // ReadChart's error box.
  LoadString(PlatformInstance(), WEDGIX_STRING_CLASS, program.className, sizeof program.className);
  LoadString(PlatformInstance(), WEDGIX_STRING_ABOUT, program.aboutItem, sizeof program.aboutItem);
  LoadString(PlatformInstance(), WEDGIX_STRING_TITLE, program.resourceTitle,
             sizeof program.resourceTitle);
  WNDCLASS windowClass;
  // Both styles invalidate the whole client area when its size changes, so the WM_SIZE case need
  // not ask for a repaint of the recentred pie.
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = wedgix::WNDPROC;
  windowClass.hInstance = PlatformInstance();
  windowClass.hIcon = LoadIcon(PlatformInstance(), WEDGIX_ICON_NAME);
  windowClass.hCursor = LoadCursor(nullptr, platform::IDC_ARROW);
  // A system colour used as a class brush is given as its index plus one.
  windowClass.hbrBackground = COLOR_WINDOW + 1;
  windowClass.lpszClassName = program.className;
  if (!RegisterClass(&windowClass)) return false;

  // The legend colours are fixed (CHART_COLOURS); nothing to set up.

  std::snprintf(program.title, sizeof program.title, "%s", program.resourceTitle);
  program.window = CreateWindow(program.className, program.title, WS_OVERLAPPEDWINDOW, WEDGIX_X,
                                WEDGIX_Y, WEDGIX_WIDTH, WEDGIX_HEIGHT, nullptr, nullptr,
                                PlatformInstance(), &program);
  if (program.window == nullptr) return false;

  HMENU menu = GetSystemMenu(program.window, 0);
  AppendMenu(menu, MF_SEPARATOR, WEDGIX_MENU_SEPARATOR_ID, nullptr);
  AppendMenu(menu, MF_STRING, WEDGIX_MENU_ABOUT_ID, program.aboutItem);
  // Close and the separator above it: the menu offers no way to close.
  RemoveMenu(menu, 6, MF_BYPOSITION);
  // Position 6 goes first: removing 5 before it would move Close up to 5 and leave nothing of it
  // at 6. The items appended above sit after both.
  RemoveMenu(menu, 5, MF_BYPOSITION);

  // While it waits for the host, the window's messages keep flowing.
  UseWindowServicesWait();
  int16_t attached = extlink::ArgProcessLink().ArgAttach(WEDGIX_CHANNEL_NAME);
  if (attached < 0) {
    char text[64];
    // The longest result, with -32768, is 36 characters and fits the buffer.
    std::snprintf(text, sizeof text, "Unable to access QLINK. Error %d", attached);
    MessageBox(program.window, text, nullptr, MB_OK);
    return false;
  }
  // The window is shown only once the link is attached, so a failed attach leaves just the message
  // box.
  ShowWindow(program.window, SW_SHOWNORMAL);
  return true;
}

// Takes and dispatches what is waiting, without waiting for more. False when
// the quit request was among it.
bool DispatchWaiting() {
  MSG message;
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    // PeekMessage reports WM_QUIT like other messages, unlike GetMessage, which returns 0 for it,
    // so it has to be tested for here.
    if (message.message == WM_QUIT) return false;
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
  return true;
}

}  // namespace

int WedgixMain() {
  // The window reaches the program through its user data: no global state.
  auto state = std::make_unique<Wedgix>();
  Wedgix& program = *state;
  if (StartUp(program)) {
    for (;;) {
      uint8_t tag = 0;
      // Each round takes two texts in a fixed order, file name and then title; a negative result
      // for either ends the program.
      if (extlink::ArgProcessLink().ArgGetText(&tag, program.fileName, sizeof program.fileName) < 0) break;
      if (extlink::ArgProcessLink().ArgGetText(&tag, program.title, sizeof program.title) < 0) break;
      SetWindowText(program.window, program.title);
      if (!ReadChart(program, program.window, program.fileName)) break;
      InvalidateRect(program.window, nullptr, 1);
      // Paints at once instead of leaving WM_PAINT to wait for the queue.
      UpdateWindow(program.window);
      if (!DispatchWaiting()) break;
    }
  }
  // Every way out of the loop, and a failed StartUp, comes through here.
  program.chart.table = platform::RealMemory().Free(program.chart.table);
  return 0;
}

}  // namespace piedemo
