// tablink's window: a minimised "dBASE Interface" window that cannot be
// opened or closed by the user.
#pragma once

#include "platform/ui.h"
#include "server/server.h"

namespace server {

constexpr const char* TABLINK_CLASS = "tablink";
constexpr const char* TABLINK_TITLE = "dBASE Interface";
constexpr const char* TABLINK_CHANNEL = "tablink.exe";

// The window's user data (CreateWindow's param) is the Server whose tables
// a WM_CLOSE closes before the window goes.
platform::LRESULT TABLINKWNDPROC(platform::HWND window, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);

}  // namespace server
