// What /proc says of other processes, read so that a process ending while it
// is read is simply not found (a stream read of /proc/PID/stat throws when
// the process goes between the open and the read).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The whole of a /proc file; empty when it cannot be read (the process gone).
inline std::string ReadProcFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) {
      text.clear();
      break;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// The live (not zombie) processes whose parent is `parent` and whose name is
// `name`, in the order /proc lists them.
inline std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    std::string pidText = entry->d_name;
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadProcFile("/proc/" + pidText + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (state != "Z" && ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      found.push_back(static_cast<pid_t>(std::atol(pidText.c_str())));
  }
  closedir(proc);
  return found;
}

}  // namespace testsupport
