// The running program's directory, read from /proc/self/exe.
#include "host/program_directory.h"

#include <limits.h>
#include <unistd.h>

namespace host {

std::optional<std::string> ProgramDirectory() {
  char path[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::nullopt;
  std::string full(path, static_cast<size_t>(length));
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // Cut before the last slash: "/opt/bin/qhost" gives "/opt/bin".
  return full.substr(0, slash);
}

}  // namespace host
