// wedgix's saved paints, as a host takes a chart's picture from them.
#include "host/chart_snapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {

namespace {

// wedgix names each finished paint of its window "<class>-<n>.png".
constexpr char kSnapshotPrefix[] = "WEDGIX-";
constexpr char kSnapshotEnding[] = ".png";
// At most 999999, which keeps atoi within the range of int.
constexpr size_t kLongestSnapshotNumber = 6;

}  // namespace

// TMPDIR counts only when it is an absolute path. mkdtemp writes the chosen name over the X's, so
// it needs a writable, terminated buffer; if it fails, path_ stays empty.
ChartSnapshotDir::ChartSnapshotDir(const std::string& namePrefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/" + namePrefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

ChartSnapshotDir::~ChartSnapshotDir() {
  if (path_.empty()) return;
  if (DIR* dir = opendir(path_.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // rmdir removes only an empty folder, so the files go first. unlink does not remove
      // subdirectories.
      if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(path_.c_str());
}

int ChartSnapshotDir::Newest() const {
  int newest = 0;
  DIR* dir = opendir(path_.c_str());
  // A folder that can't be opened reads the same as one without snapshots.
  if (dir == nullptr) return 0;
  const size_t prefix = sizeof kSnapshotPrefix - 1;
  const size_t ending = sizeof kSnapshotEnding - 1;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Requiring more than prefix and ending together leaves at least one character for the number
    // and keeps the subtractions below from wrapping. "WEDGIX-10.png" has 13 characters, less 7
    // and 4, leaving "10".
    if (name.size() <= prefix + ending || name.compare(0, prefix, kSnapshotPrefix) != 0 ||
        name.compare(name.size() - ending, ending, kSnapshotEnding) != 0)
      continue;
    std::string digits = name.substr(prefix, name.size() - prefix - ending);
    if (digits.size() > kLongestSnapshotNumber || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // Compared as numbers, since readdir gives no useful order and as text "10" would sort before
    // "2".
    newest = std::max(newest, std::atoi(digits.c_str()));
  }
  closedir(dir);
  return newest;
}

std::string ChartSnapshotDir::Snapshot(int number) const {
  return path_ + "/" + kSnapshotPrefix + std::to_string(number) + kSnapshotEnding;
}

bool CopyPictureFile(const std::string& from, const std::string& to, std::string* error) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = from + ": " + std::strerror(errno);
    return false;
  }
  // A new name of our own: nothing found under it is ever written through.
  std::string partial = to + ".part-" + std::to_string(getpid());
  // O_EXCL fails if the name exists, even as a link. That return skips the unlink at the end, so
  // an entry this call did not make stays.
  int out = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    *error = to + ": " + std::strerror(errno);
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  while (ok) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = from + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the rest is offered again from where it stopped.
    for (ssize_t done = 0; done < got && ok;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        *error = to + ": " + std::strerror(errno);
        ok = false;
      } else {
        done += put;
      }
    }
  }
  close(in);
  // close can report a write error that came late, so it is checked before the rename. It runs
  // after a failure too, but then the first error is kept.
  if (close(out) != 0 && ok) {
    *error = to + ": " + std::strerror(errno);
    ok = false;
  }
  // Both names share a directory, so the rename replaces the old file in one step.
  if (ok && std::rename(partial.c_str(), to.c_str()) != 0) {
    *error = to + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(partial.c_str());
  return ok;
}

}  // namespace host
