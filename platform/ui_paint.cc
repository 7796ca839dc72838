// Painting: the image behind each window, invalid and valid areas, paint
// and device contexts, the background erase and the snapshots tests ask for.
#include "platform/draw_cairo.h"
#include "platform/ui_state.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

// With PLATFORM_SNAPSHOT_DIR set, each finished paint of a top-level window
// is kept there as <class>-<n>.png.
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

}  // namespace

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

// A brush handle, or a system colour + 1.
platform::Colour BackgroundColour(HBRUSH brush) {
  if (brush >= 1 && brush <= 31) {
    return brush - 1 == COLOR_BTNFACE ? platform::Rgb(192, 192, 192) : platform::COLOUR_WINDOW;
  }
  platform::Colour colour = platform::COLOUR_WINDOW;
  platform::BrushColour(brush, &colour);
  return colour;
}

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

}  // namespace platform
