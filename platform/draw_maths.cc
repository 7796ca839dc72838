// Loading the maths library on first use.
#include "platform/draw_maths.h"

#include <dlfcn.h>
#include <gnu/lib-names.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

void* Function(void* library, const char* name) {
  void* function = dlsym(library, name);
  if (function == nullptr) {
    std::fprintf(stderr, "cannot load %s: it has no %s\n", LIBM_SO, name);
    std::exit(1);
  }
  return function;
}

MathsCalls Load() {
  // Kept loaded for the life of the program.
  void* library = dlopen(LIBM_SO, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", LIBM_SO, dlerror());
    std::exit(1);
  }
  MathsCalls calls;
  calls.atan2 = reinterpret_cast<decltype(calls.atan2)>(Function(library, "atan2"));
  calls.lround = reinterpret_cast<decltype(calls.lround)>(Function(library, "lround"));
  return calls;
}

}  // namespace

const MathsCalls& Maths() {
  static const MathsCalls calls = Load();
  return calls;
}

}  // namespace platform
