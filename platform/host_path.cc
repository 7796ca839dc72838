// Resolving host file names: backslashes, then case-insensitive components.
// A name that does not resolve leaves its reason (the component that nothing
// matches, or the names that match twice) in the error context log.
#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/error_context.h"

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

// A directory as a person reads it in a message.
std::string DirectoryName(const std::string& directory) {
  return directory.empty() ? "the current directory" : directory;
}

// The one entry of `directory` whose name equals `component` ignoring ASCII
// case. On failure `why` says what went wrong.
FileStatus MatchComponent(const std::string& directory, const std::string& component, bool last,
                          std::string* entry, ErrorContext* why) {
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) {
    int error = errno;
    *why = ErrorContext{"resolve", directory.empty() ? "." : directory, error, "the directory cannot be listed"};
    return error == ENOENT || error == ENOTDIR ? FILE_NOT_FOUND : FILE_ACCESS_DENIED;
  }
  std::vector<std::string> matching;
  while (dirent* item = ::readdir(listing)) {
    if (SameIgnoringAsciiCase(item->d_name, component)) matching.push_back(item->d_name);
  }
  ::closedir(listing);
  if (matching.size() == 1) {
    *entry = matching[0];
    return FILE_OK;
  }
  if (matching.empty()) {
    // The last component missing is the plain "no such file"; a directory
    // on the way is worth naming, and so is a drive letter.
    std::string detail;
    if (!last) {
      detail = "no directory '" + component + "' in " + DirectoryName(directory) + ", in any case";
      if (component.size() == 2 && component[1] == ':') detail += " (drive letters are not mapped)";
    }
    *why = ErrorContext{"resolve", "", ENOENT, detail};
    return FILE_NOT_FOUND;
  }
  std::sort(matching.begin(), matching.end());
  std::string names;
  for (const std::string& name : matching) names += (names.empty() ? "" : ", ") + name;
  std::string count = matching.size() == 2 ? "two" : std::to_string(matching.size());
  *why = ErrorContext{"resolve", "", 0,
                      count + " names in " + DirectoryName(directory) + " match '" + component +
                          "' when case is ignored: " + names};
  return FILE_AMBIGUOUS;
}

// ResolveHostPath, with the reason of a failure in `why` (its path is the
// name asked for).
FileStatus Resolve(const char* hostName, std::string* resolved, ErrorContext* why) {
  std::string name = hostName == nullptr ? "" : hostName;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  *resolved = name;
  if (name.empty()) {
    *why = ErrorContext{"resolve", "", EINVAL, "an empty file name"};
    return FILE_INVALID;
  }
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
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    std::string exact = Join(path, component);
    if (component == "." || component == ".." || Exists(exact)) {
      path = exact;
      continue;
    }
    std::string entry;
    FileStatus status = MatchComponent(path, component, i + 1 == components.size(), &entry, why);
    if (status != FILE_OK) {
      if (why->path.empty()) why->path = name;
      return status;
    }
    path = Join(path, entry);
  }
  *resolved = path;
  return FILE_OK;
}

// Opens as FileSystem::OpenReadWrite or OpenReadOnly would. When the open
// fails and the name did not resolve, the resolution's reason is the one a
// person needs: the open only saw the name as given.
template <typename OpenCall>
FileStatus OpenHostFile(const char* hostName, OpenCall open) {
  std::string path;
  ErrorContext why;
  FileStatus resolved = Resolve(hostName, &path, &why);
  uint64_t before = ErrorContexts().count();
  FileStatus opened = open(path.c_str());
  if (opened == FILE_OK || resolved == FILE_OK) return opened;
  if (resolved == FILE_AMBIGUOUS) {
    why.operation = "open";
    ErrorContexts().Record(why);
  } else if (resolved == FILE_NOT_FOUND && ErrorContexts().count() != before && !why.detail.empty()) {
    ErrorContext context = ErrorContexts().last();
    context.detail = context.detail.empty() ? why.detail : context.detail + "; " + why.detail;
    ErrorContexts().Record(context);
  }
  return opened;
}

}  // namespace

FileStatus ResolveHostPath(const char* hostName, std::string* resolved) {
  ErrorContext why;
  FileStatus status = Resolve(hostName, resolved, &why);
  if (status != FILE_OK) ErrorContexts().Record(why);
  return status;
}

FileStatus OpenHostFileReadWrite(FileSystem& files, const char* hostName, FileHandle* handle) {
  return OpenHostFile(hostName, [&](const char* path) { return files.OpenReadWrite(path, handle); });
}

FileStatus OpenHostFileReadOnly(FileSystem& files, const char* hostName, FileHandle* handle) {
  return OpenHostFile(hostName, [&](const char* path) { return files.OpenReadOnly(path, handle); });
}

FileStatus OpenHostFileReadWriteOrReadOnly(FileSystem& files, const char* hostName, FileHandle* handle,
                                           bool* readOnly, std::string* readOnlyReason) {
  *readOnly = false;
  const uint64_t before = ErrorContexts().count();
  FileStatus status = OpenHostFileReadWrite(files, hostName, handle);
  if (status != FILE_ACCESS_DENIED) return status;
  std::string why = ErrorContexts().count() != before && !ErrorContexts().last().empty()
                        ? ErrorContexts().last().Describe()
                        : std::string(hostName) + ": cannot be opened for writing";
  *readOnly = true;
  status = OpenHostFileReadOnly(files, hostName, handle);
  if (status != FILE_OK) return status;
  if (readOnlyReason != nullptr) *readOnlyReason = why;
  ErrorContexts().Clear();
  return status;
}

}  // namespace platform
