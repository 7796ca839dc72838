// The desktop backend, loaded on demand: the GTK code lives in a module of
// its own (platform_desktop.so beside the programs), so a program that runs
// without a display, or with PLATFORM_BACKEND=headless, never loads the
// toolkit and its libraries. Builds without GTK have no module, and only the
// headless backend.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui_backend.h"

namespace platform {

namespace {

#ifdef PLATFORM_DESKTOP_MODULE
// The module's one entry point: a new desktop backend, or null when no
// display can be opened.
using ModuleEntry = UiBackend* (*)();
constexpr const char* kModuleEntry = "PlatformCreateDesktopBackend";

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Where the module may be: beside the executable, in ../lib/qlink from it
// (an installed tree), and in the build's own program folder.
std::vector<std::string> ModuleCandidates() {
  std::vector<std::string> candidates;
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string dir(self, static_cast<size_t>(length));
    dir.erase(dir.rfind('/') + 1);
    candidates.push_back(dir + PLATFORM_DESKTOP_MODULE);
    candidates.push_back(dir + "../lib/qlink/" PLATFORM_DESKTOP_MODULE);
  }
  candidates.push_back(PLATFORM_DESKTOP_BUILD_DIR "/" PLATFORM_DESKTOP_MODULE);
  return candidates;
}
#endif

}  // namespace

std::unique_ptr<UiBackend> CreateDesktopBackend() {
#ifdef PLATFORM_DESKTOP_MODULE
  if (!DisplayNamed()) return nullptr;
  std::string failures;
  for (const std::string& path : ModuleCandidates()) {
    if (access(path.c_str(), F_OK) != 0) continue;
    // Kept loaded for the life of the program: its windows live as long.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      failures += why != nullptr ? why : path;
      continue;
    }
    auto entry = reinterpret_cast<ModuleEntry>(dlsym(module, kModuleEntry));
    if (entry == nullptr) {
      failures += path + ": no " + kModuleEntry;
      continue;
    }
    return std::unique_ptr<UiBackend>(entry());
  }
  // A display but no usable module: say why the windows stay in memory.
  std::string line = "platform: desktop backend not loaded (" +
                     (failures.empty() ? std::string("no ") + PLATFORM_DESKTOP_MODULE : failures) +
                     "); running headless\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
#endif
  return nullptr;
}

}  // namespace platform
