// tablink's resources: its string table and its icon.
#pragma once

#include "platform/ui.h"

namespace server {

constexpr const char* TABLINK_ICON_NAME = "DBI_ICON";
constexpr const char* TABLINK_CAPTION = "TARVEN";

// Texts of the string table, shown with the caption "TARVEN".
constexpr uint16_t STRING_READ_FAILURE = 61467;
constexpr uint16_t STRING_WRITE_FAILURE = 61468;
constexpr uint16_t STRING_ATTACH_FAILURE = 61469;

// Makes the strings and the icon known to LoadString and LoadIcon.
void RegisterTablinkResources();

}  // namespace server
