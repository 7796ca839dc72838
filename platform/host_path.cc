// Resolving host file names: backslashes, then case-insensitive components.
#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringAsciiCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// Joins a directory prefix ("" for the current directory, "/" for the root)
// and an entry name.
std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The one entry of `directory` whose name equals `component` ignoring ASCII
// case.
FileStatus MatchComponent(const std::string& directory, const std::string& component, std::string* entry) {
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? FILE_NOT_FOUND : FILE_ACCESS_DENIED;
  }
  int matches = 0;
  while (dirent* item = ::readdir(listing)) {
    if (SameIgnoringAsciiCase(item->d_name, component)) {
      if (++matches == 1) *entry = item->d_name;
    }
  }
  ::closedir(listing);
  if (matches == 0) return FILE_NOT_FOUND;
  if (matches > 1) return FILE_AMBIGUOUS;
  return FILE_OK;
}

}  // namespace

FileStatus ResolveHostPath(const char* hostName, std::string* resolved) {
  std::string name = hostName == nullptr ? "" : hostName;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  *resolved = name;
  if (name.empty()) return FILE_INVALID;
  if (Exists(name)) return FILE_OK;

  std::vector<std::string> components;
  size_t at = 0;
  while (at <= name.size()) {
    size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    if (slash > at) components.push_back(name.substr(at, slash - at));
    at = slash + 1;
  }
  std::string path = name[0] == '/' ? "/" : "";
  for (const std::string& component : components) {
    std::string exact = Join(path, component);
    if (component == "." || component == ".." || Exists(exact)) {
      path = exact;
      continue;
    }
    std::string entry;
    FileStatus status = MatchComponent(path, component, &entry);
    if (status != FILE_OK) return status;
    path = Join(path, entry);
  }
  *resolved = path;
  return FILE_OK;
}

FileStatus OpenHostFileReadWrite(FileSystem& files, const char* hostName, FileHandle* handle) {
  std::string path;
  ResolveHostPath(hostName, &path);
  return files.OpenReadWrite(path.c_str(), handle);
}

FileStatus OpenHostFileReadOnly(FileSystem& files, const char* hostName, FileHandle* handle) {
  std::string path;
  ResolveHostPath(hostName, &path);
  return files.OpenReadOnly(path.c_str(), handle);
}

}  // namespace platform
