// tablink's window: a minimised "dBASE Interface" window that cannot be
// opened or closed by the user.
#pragma once

#include "platform/ui.h"
#include "server/server.h"

constexpr const char* TABLINK_CLASS = "tablink";
constexpr const char* TABLINK_TITLE = "dBASE Interface";
constexpr const char* TABLINK_CHANNEL = "tablink.exe";

LRESULT TABLINKWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The server whose tables a WM_CLOSE closes before the window goes.
void SetWindowServer(Server* server);
