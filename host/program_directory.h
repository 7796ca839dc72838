// The directory that holds the running program: qhost and qclips start the
// programs installed beside them. (The window services find their desktop
// module beside the program in platform/ui_desktop_module.cc on their own:
// the host end includes nothing of the platform layer but its two agreed
// headers.)
#pragma once

#include <optional>
#include <string>

namespace host {

// The absolute directory of the running program's file (from
// /proc/self/exe, without a trailing slash); none when the system does not
// say.
std::optional<std::string> ProgramDirectory();

}  // namespace host
