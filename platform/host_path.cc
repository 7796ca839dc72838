// Resolving host file names: backslashes, then case-insensitive components,
// through the file system's own Exists and List. A name that does not
// resolve comes back with its reason (the component that nothing matches, or
// the names that match twice); the opens below record it in the error
// context log, where the table engine's callers still read it.
#include "platform/host_path.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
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
FileStatus MatchComponent(FileSystem& files, const std::string& directory, const std::string& component, bool last,
                          std::string* entry, ErrorContext* why) {
  const std::string listed = directory.empty() ? "." : directory;
  DirectoryListing listing = files.List(listed.c_str());
  if (!listing.ok()) {
    *why = ErrorContext{"resolve", listed, listing.error, "the directory cannot be listed"};
    return listing.status == FILE_NOT_FOUND ? FILE_NOT_FOUND : FILE_ACCESS_DENIED;
  }
  std::vector<std::string> matching;
  for (std::string& name : listing.names) {
    if (SameIgnoringAsciiCase(name, component)) matching.push_back(std::move(name));
  }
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

// The name's components between its slashes, empty ones left out.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> components;
  size_t at = 0;
  while (at <= name.size()) {
    size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    if (slash > at) components.push_back(name.substr(at, slash - at));
    at = slash + 1;
  }
  return components;
}

// Opens as FileSystem::OpenReadWrite or OpenReadOnly would. When the open
// fails and the name did not resolve, the resolution's reason is the one a
// person needs: the open only saw the name as given.
template <typename OpenCall>
StatusResult OpenHostFile(FileSystem& files, const char* hostName, OpenCall open) {
  ResolvedHostName resolved = ResolveHostName(files, hostName);
  StatusResult opened = open(resolved.path.c_str());
  if (opened.ok() || resolved.ok()) return opened;
  ErrorContext context;
  if (resolved.status == FILE_AMBIGUOUS) {
    context = resolved.why;
    context.operation = "open";
  } else if (resolved.status == FILE_NOT_FOUND && !opened.error.empty() && !resolved.why.detail.empty()) {
    context = opened.error.context();
    context.detail = context.detail.empty() ? resolved.why.detail : context.detail + "; " + resolved.why.detail;
  } else {
    return opened;
  }
  return {opened.status, FileError(std::move(context))};
}

}  // namespace

ResolvedHostName ResolveHostName(FileSystem& files, const char* hostName) {
  ResolvedHostName result;
  std::string name = hostName == nullptr ? "" : hostName;
  std::replace(name.begin(), name.end(), '\\', '/');
  result.path = name;
  if (name.empty()) {
    result.status = FILE_INVALID;
    result.why = ErrorContext{"resolve", "", EINVAL, "an empty file name"};
    return result;
  }
  if (files.Exists(name.c_str())) return result;

  const std::vector<std::string> components = Components(name);
  std::string path = name[0] == '/' ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    std::string exact = Join(path, component);
    if (component == "." || component == ".." || files.Exists(exact.c_str())) {
      path = exact;
      continue;
    }
    std::string entry;
    result.status = MatchComponent(files, path, component, i + 1 == components.size(), &entry, &result.why);
    if (!result.ok()) {
      if (result.why.path.empty()) result.why.path = name;
      return result;
    }
    path = Join(path, entry);
  }
  result.path = path;
  return result;
}

StatusResult OpenHostFileReadWrite(FileSystem& files, const char* hostName, FileHandle* handle) {
  return OpenHostFile(files, hostName, [&](const char* path) { return files.OpenReadWrite(path, handle); });
}

StatusResult OpenHostFileReadOnly(FileSystem& files, const char* hostName, FileHandle* handle) {
  return OpenHostFile(files, hostName, [&](const char* path) { return files.OpenReadOnly(path, handle); });
}

StatusResult OpenHostFileReadWriteOrReadOnly(FileSystem& files, const char* hostName, FileHandle* handle,
                                             bool* readOnly, std::string* readOnlyReason) {
  *readOnly = false;
  StatusResult status = OpenHostFileReadWrite(files, hostName, handle);
  if (status.status != FILE_ACCESS_DENIED) return status;
  std::string why = !status.error.empty() ? status.error.context().Describe()
                                          : std::string(hostName) + ": cannot be opened for writing";
  *readOnly = true;
  status = OpenHostFileReadOnly(files, hostName, handle);
  if (!status.ok()) return status;
  if (readOnlyReason != nullptr) *readOnlyReason = why;
  return status;
}

}  // namespace platform
