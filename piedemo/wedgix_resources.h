// WEDGIX's resources: strings 100, 200 and 300, the icon "Wedgix" and the
// About box, dialog 1.
#pragma once

#include "platform/ui.h"

namespace piedemo {

constexpr platform::UINT WEDGIX_STRING_CLASS = 100;  // "WEDGIX": class name, reader caption
constexpr platform::UINT WEDGIX_STRING_ABOUT = 200;  // "About...": system menu item
constexpr platform::UINT WEDGIX_STRING_TITLE = 300;  // "TARVEN Demo Program": first title
constexpr platform::UINT WEDGIX_DIALOG_ABOUT = 1;
constexpr const char* WEDGIX_ICON_NAME = "Wedgix";
constexpr int WEDGIX_ICON_SIZE = 32;

// Makes the resources known to LoadString, LoadIcon and DialogBox.
void RegisterWedgixResources();

const platform::IconResource& WedgixIcon();
const platform::DialogTemplate& WedgixAboutDialog();

}  // namespace piedemo
