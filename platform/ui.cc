// The window services' state and the choice of backend, shared by both
// backends. The services themselves live by job beside this file: windows
// (ui_windows.cc), menus (ui_menus.cc), the message queue (ui_queue.cc),
// painting (ui_paint.cc), dialogs and boxes (ui_dialogs.cc), resources
// (ui_resources.cc) and the close signals' wake pipe (ui_wake_pipe.cc).
#include "platform/ui.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>

#include "platform/draw_cairo.h"
#include "platform/ui_state.h"

namespace platform {

WindowObject::~WindowObject() {
  if (surface != nullptr) Cairo().cairo_surface_destroy(surface);
}

UiState& State() {
  static UiState state;
  return state;
}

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

UiBackend& PlainWaitBackend() {
  static std::unique_ptr<UiBackend> plain = CreateHeadlessBackend();
  return *plain;
}

}  // namespace platform
