// tablink's resources: its string table and its icon.
#pragma once

#include "platform/ui.h"

constexpr const char* TABLINK_ICON_NAME = "DBI_ICON";
constexpr const char* TABLINK_CAPTION = "TARVEN";

// Makes the strings and the icon known to LoadString and LoadIcon.
void RegisterTablinkResources();
