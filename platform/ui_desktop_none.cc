// Builds without the desktop toolkit have only the headless backend.
#include "platform/ui_backend.h"

#ifndef PLATFORM_HAVE_GTK
std::unique_ptr<UiBackend> CreateDesktopBackend() { return nullptr; }
#endif
