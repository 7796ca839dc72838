// The string table and the DBI_ICON picture (a 16-colour database drum).
#include "server/resources.h"

#include <array>
#include <cstdint>

#include "server/protocol.h"

namespace server {

using platform::IconResource;
using platform::StringResource;

namespace {

const StringResource kStrings[] = {
    {STRING_READ_FAILURE,
     "Failure during a database read. Save your knowledge base and exit MS Windows."},
    {STRING_WRITE_FAILURE,
     "Failure during a database write. Save your knowledge base and exit MS Windows."},
    {STRING_ATTACH_FAILURE, "Unable to access a database, interprocess communication error."},
};

constexpr int kIconSize = 32;

// Three stacked discs on a transparent ground, in colours of the standard
// 16-colour palette. Drawn by the compiler: the picture is read-only data,
// which a program that never shows its icon (a headless one) never touches.
constexpr std::array<uint32_t, kIconSize * kIconSize> DrawIcon() {
  constexpr uint32_t kClear = 0x00000000, kBlack = 0xFF000000, kTeal = 0xFF008080,
                     kCyan = 0xFF00FFFF, kWhite = 0xFFFFFFFF;
  std::array<uint32_t, kIconSize * kIconSize> pixels{};
  pixels.fill(kClear);
  auto at = [&](int x, int y) -> uint32_t& { return pixels[static_cast<size_t>(y * kIconSize + x)]; };
  for (int y = 4; y < 28; ++y)
    for (int x = 5; x < 27; ++x) at(x, y) = kTeal;
  for (int y = 4; y < 28; ++y) {
    at(4, y) = kBlack;
    at(27, y) = kBlack;
  }
  for (int band : {4, 12, 20, 27}) {
    for (int x = 4; x < 28; ++x) at(x, band) = kBlack;
    if (band < 27)
      for (int x = 6; x < 26; ++x) at(x, band + 1) = kCyan;
  }
  for (int y = 6; y < 26; y += 8) at(8, y) = kWhite;
  return pixels;
}

constexpr std::array<uint32_t, kIconSize * kIconSize> kIconPixels = DrawIcon();
constexpr IconResource kIcon{TABLINK_ICON_NAME, kIconSize, kIconSize, kIconPixels.data()};

}  // namespace

void RegisterTablinkResources() {
  platform::RegisterStringResources(kStrings, sizeof kStrings / sizeof kStrings[0]);
  platform::RegisterIconResource(&kIcon);
}

}  // namespace server
