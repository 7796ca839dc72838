// Loading Cairo on first use.
#include "platform/draw_cairo.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Fills a table of Cairo function pointers from the shared library when it is first asked for, and
// ends the program with a message if the library or a listed call is absent.
constexpr const char* kCairoLibrary = "libcairo.so.2";
std::atomic<bool> loaded{false};

CairoCalls Load() {
  CairoCalls calls;
  // Kept loaded for the life of the program: its surfaces live as long.
  void* library = dlopen(kCairoLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", kCairoLibrary, dlerror());
    std::exit(1);
  }
// Stringising the name keeps the symbol looked up and the member filled in step, for each entry of
// the header's list.
#define PLATFORM_CAIRO_LOAD(name)                                                          \
  calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name));              \
  if (calls.name == nullptr) {                                                             \
    std::fprintf(stderr, "cannot load %s: it has no %s\n", kCairoLibrary, #name);          \
    std::exit(1);                                                                          \
  }
  PLATFORM_CAIRO_CALLS(PLATFORM_CAIRO_LOAD)
#undef PLATFORM_CAIRO_LOAD
  loaded.store(true);
  return calls;
}

}  // namespace

const CairoCalls& Cairo() {
  // A function-local static is initialised once, even when several threads arrive together, so
  // later calls reuse the same table.
  static const CairoCalls calls = Load();
  return calls;
}

bool CairoLoaded() { return loaded.load(); }

}  // namespace platform
