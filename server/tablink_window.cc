// The window procedure.
#include "server/tablink_window.h"

#include "server/handlers.h"

namespace server {

using platform::DefWindowProc;
using platform::DestroyWindow;
using platform::GetWindowUserData;
using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::MessageBeep;
using platform::PostQuitMessage;
using platform::SC_CLOSE;
using platform::UINT;
using platform::WM_CLOSE;
using platform::WM_CREATE;
using platform::WM_QUERYOPEN;
using platform::WM_SYSCOMMAND;
using platform::WPARAM;

LRESULT TABLINKWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_CLOSE:
      // Whoever ends the server (CMD_QUIT, or another program), the open
      // tables get their write-back and header update first.
      if (Server* server = static_cast<Server*>(GetWindowUserData(window))) CloseAllSlots(*server);
      DestroyWindow(window);
      PostQuitMessage(0);
      return 0;
    case WM_QUERYOPEN:
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        MessageBeep(0);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

}  // namespace server
