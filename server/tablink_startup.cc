// Start-up in order: single copy, class, locale texts, window, system menu,
// channel; then the command loop and the ordinary message loop.
#include "server/tablink_startup.h"

#include "extlink/qlink.h"
#include "platform/single_instance.h"
#include "platform/draw.h"
#include "server/command_loop.h"
#include "server/handlers.h"
#include "server/resources.h"
#include "server/tablink_window.h"

namespace server {

using platform::ClaimSingleInstance;
using platform::CreateWindow;
using platform::DispatchMessage;
using platform::EnableMenuItem;
using platform::GetMessage;
using platform::GetSystemMenu;
using platform::HMENU;
using platform::LoadCursor;
using platform::LoadIcon;
using platform::LockSegment;
using platform::MF_BYPOSITION;
using platform::MF_DISABLED;
using platform::MF_GRAYED;
using platform::MSG;
using platform::PlatformInstance;
using platform::RegisterClass;
using platform::SW_SHOWMINNOACTIVE;
using platform::SendMessage;
using platform::ShowWindow;
using platform::TranslateMessage;
using platform::UINT;
using platform::UnlockSegment;
using platform::UpdateWindow;
using platform::UseWindowServicesWait;
using platform::WM_CLOSE;
using platform::WNDCLASS;
using platform::WS_OVERLAPPEDWINDOW;

namespace {

// The Close item of the standard system menu.
constexpr UINT SYSTEM_MENU_CLOSE_POSITION = 6;

}  // namespace

int RunTablink(Server& server) {
  if (!ClaimSingleInstance(TABLINK_CHANNEL)) return 0;
  RegisterTablinkResources();

  WNDCLASS windowClass{};
  windowClass.style = 0;
  windowClass.lpfnWndProc = TABLINKWNDPROC;
  windowClass.hInstance = PlatformInstance();
  windowClass.hIcon = LoadIcon(PlatformInstance(), TABLINK_ICON_NAME);
  windowClass.hCursor = LoadCursor(nullptr, platform::IDC_ARROW);
  windowClass.hbrBackground = platform::GetStockObject(platform::WHITE_BRUSH);
  windowClass.lpszClassName = TABLINK_CLASS;
  if (!RegisterClass(&windowClass)) return 0;

  server.conversion.LoadLocaleTexts();

  server.window = CreateWindow(TABLINK_CLASS, TABLINK_TITLE, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                               nullptr, nullptr, PlatformInstance(), &server);
  if (server.window == nullptr) return 0;
  ShowWindow(server.window, SW_SHOWMINNOACTIVE);
  UpdateWindow(server.window);

  if (HMENU menu = GetSystemMenu(server.window, 0))
    EnableMenuItem(menu, SYSTEM_MENU_CLOSE_POSITION, MF_BYPOSITION | MF_DISABLED | MF_GRAYED);

  // While it waits for a command, the window's messages keep flowing.
  UseWindowServicesWait();
  uint16_t reserved = 0;
  LockSegment(-1);
  int16_t attached = extlink::QLinkAttach(TABLINK_CHANNEL, &server.channel, &reserved);
  UnlockSegment(-1);
  if (attached < 0) {
    ShowServerString(server, STRING_ATTACH_FAILURE);
    return 0;
  }

  // A failed channel (the host gone, a broken or short packet) ends the
  // server as CMD_QUIT does, after the read-failure box: every open table
  // and memo file is closed, so nothing acknowledged is lost and the
  // single-copy lock is free for the next start.
  if (RunCommandLoop(server) == LoopEnd::ReceiveFailed) SendMessage(server.window, WM_CLOSE, 0, 0);

  MSG message;
  while (GetMessage(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace server
