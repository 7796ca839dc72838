// WEDGIX's resources: its string table, the icon "Wedgix" and the About
// box (dialog 1).
#include "piedemo/wedgix_resources.h"

#include <array>

namespace piedemo {

using platform::BS_DEFPUSHBUTTON;
using platform::DS_MODALFRAME;
using platform::DialogItem;
using platform::DialogItemKind;
using platform::DialogTemplate;
using platform::IDOK;
using platform::IconResource;
using platform::RegisterDialogResource;
using platform::RegisterIconResource;
using platform::RegisterStringResources;
using platform::SS_CENTER;
using platform::SS_ICON;
using platform::StringResource;
using platform::WS_DLGFRAME;
using platform::WS_POPUP;

namespace {

// Holds the program's strings, icon and About box as static data and hands them to the platform's
// resource registry. RegisterWedgixResources passes on all three, the icon and the dialog by
// address, so both have static storage and outlive the call. The icon is kept as text art, which
// IconPixels turns into 32-bit pixels through PaletteColour the first time WedgixIcon is called;
// later calls reuse the same array. The two accessors return the very objects that are registered.
const StringResource kStrings[] = {
    {WEDGIX_STRING_CLASS, "WEDGIX"},
    {WEDGIX_STRING_ABOUT, "About..."},
    {WEDGIX_STRING_TITLE, "TARVEN Demo Program"},
};

// The icon, 32 x 32 in colours of the 16-colour palette: a pie of three
// slices. '.' is transparent.
const char* const kIconArt[WEDGIX_ICON_SIZE] = {
    "................................",
    "................................",
    "...........kkkkkkkkkk...........",
    ".........kkyyyykkbbbbkk.........",
    ".......kkyyyyyykkbbbbbbkk.......",
    "......kkyyyyyyykkbbbbbbbkk......",
    ".....kkyyyyyyyykkbbbbbbbbkk.....",
    "....kkyyyyyyyyykkbbbbbbbbbkk....",
    "....kyyyyyyyyyykkbbbbbbbbbbk....",
    "...kyyyyyyyyyyykkbbbbbbbbbbbk...",
    "...kyyyyyyyyyyykkbbbbbbbbbbbk...",
    "..kyyyyyyyyyyyykkbbbbbbbbbbbbk..",
    "..kyyyyyyyyyyyykkbbbbbbbbbbbbk..",
    "..kyyyyyyyyyyyykkbbbbbbbbbbbbk..",
    "..kyyyyyyyyyyyykkbbbbbbbbbbbbk..",
    "..kyyyyyyyyyyyykkbbbbbbbbbbbbk..",
    "..kyyyyyyyyyyyykkkkkbbbbbbbbbk..",
    "..kyyyyyyyyyyyyykkkkkkkbbbbbbk..",
    "..kyyyyyyyyyyyyyykkmmkkkkkbbbk..",
    "..kyyyyyyyyyyyyyyykmmmmmmkkkkk..",
    "..kyyyyyyyyyyyyyyykkmmmmmmmmkk..",
    "...kyyyyyyyyyyyyyyykkmmmmmmmk...",
    "...kyyyyyyyyyyyyyyyykkmmmmmmk...",
    "....kyyyyyyyyyyyyyyyykmmmmmk....",
    "....kkyyyyyyyyyyyyyyykkmmmkk....",
    ".....kkyyyyyyyyyyyyyyykkmkk.....",
    "......kkyyyyyyyyyyyyyyykkk......",
    ".......kkyyyyyyyyyyyyyykk.......",
    ".........kkyyyyyyyyyykk.........",
    "...........kkkkkkkkkk...........",
    "................................",
    "................................",
};

// Colours are laid out as 0xAARRGGBB. A character without a case, '.' included, becomes a pixel
// with alpha 0, so a mistyped letter in the art shows as a hole and not as an error.
uint32_t PaletteColour(char c) {
  switch (c) {
    case 'k': return 0xFF000000;  // black
    case 'b': return 0xFF0000FF;  // blue
    case 'm': return 0xFF800000;  // dark red
    case 'y': return 0xFFFFFF00;  // yellow
    case 'w': return 0xFFFFFFFF;  // white
    default: return 0x00000000;   // transparent
  }
}

// The static's initialiser runs the conversion once, even if several threads make the first call,
// and the data pointer kept by WedgixIcon stays valid until the program exits.
const std::array<uint32_t, WEDGIX_ICON_SIZE * WEDGIX_ICON_SIZE>& IconPixels() {
  static const auto pixels = [] {
    std::array<uint32_t, WEDGIX_ICON_SIZE * WEDGIX_ICON_SIZE> made{};
    // Pixel (x, y) lands at y * 32 + x: the first 'k' of the art, in row 2 and column 11, goes to
    // index 75. Each row needs its full 32 characters, since the inner loop does not look for the
    // end of the string.
    for (int y = 0; y < WEDGIX_ICON_SIZE; ++y)
      for (int x = 0; x < WEDGIX_ICON_SIZE; ++x)
        made[static_cast<size_t>(y * WEDGIX_ICON_SIZE + x)] = PaletteColour(kIconArt[y][x]);
    return made;
  }();
  return pixels;
}

// The About box, in dialog units. The four static controls carry -1.
const DialogItem kAboutItems[] = {
    {DialogItemKind::kStatic, "TARVEN", -1, 0, 5, 154, 8, SS_CENTER},
    {DialogItemKind::kIcon, WEDGIX_ICON_NAME, -1, 9, 23, 0, 0, SS_ICON},
    {DialogItemKind::kStatic, "External Program Demo", -1, 0, 14, 154, 8, SS_CENTER},
    {DialogItemKind::kStatic, "Version 1.00", -1, 30, 34, 94, 8, SS_CENTER},
    {DialogItemKind::kButton, "OK", IDOK, 61, 59, 32, 14, BS_DEFPUSHBUTTON},
};
// The item count comes from the array, so a control added to kAboutItems is picked up here without
// another edit.
const DialogTemplate kAbout = {WS_POPUP | WS_DLGFRAME | DS_MODALFRAME, 22, 17, 154, 75, nullptr,
                               kAboutItems, std::size(kAboutItems)};

}  // namespace

const IconResource& WedgixIcon() {
  static const IconResource icon = {WEDGIX_ICON_NAME, WEDGIX_ICON_SIZE, WEDGIX_ICON_SIZE,
                                    IconPixels().data()};
  return icon;
}

const DialogTemplate& WedgixAboutDialog() { return kAbout; }

void RegisterWedgixResources() {
  RegisterStringResources(kStrings, std::size(kStrings));
  // Calling WedgixIcon here builds the pixels, so the icon is complete before its address is
  // registered.
  RegisterIconResource(&WedgixIcon());
  RegisterDialogResource(WEDGIX_DIALOG_ABOUT, &kAbout);
}

}  // namespace piedemo
