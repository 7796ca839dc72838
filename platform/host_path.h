// File names that came from the host. Knowledge bases were written for a
// file system that ignores case and separates directories with
// backslashes; here a backslash separates directories too, and when the
// exact name does not exist each component is matched without regard to
// ASCII case, provided exactly one entry of its directory matches. Drive
// letters are not mapped. Nothing is ever created.
#pragma once

#include <string>

#include "platform/error_context.h"
#include "platform/file.h"

namespace platform {

// Where a host file name leads, and on a failure why not.
struct [[nodiscard]] ResolvedHostName {
  FileStatus status = FILE_OK;
  // On FILE_OK a path to the existing entry that the file calls accept;
  // otherwise the name with its backslashes turned into slashes.
  std::string path;
  // On a failure: operation "resolve", the name asked for (or the directory
  // that cannot be listed), errno, and which component failed and how.
  ErrorContext why;

  [[nodiscard]] bool ok() const { return status == FILE_OK; }
};

// Finds the existing file or directory that `hostName` names, asking
// `files` what exists and what each directory holds (so files that are not
// on the disk resolve among themselves). The status is FILE_OK, or
// FILE_NOT_FOUND (no entry matches some component), FILE_AMBIGUOUS (a
// component that does not exist exactly matches more than one entry when
// case is ignored), FILE_ACCESS_DENIED (a directory cannot be listed) or
// FILE_INVALID (an empty name).
ResolvedHostName ResolveHostName(FileSystem& files, const char* hostName);

// Opens the file named by the host for reading and writing, resolving the
// name as above; FileSystem::OpenReadWrite otherwise. A name that does not
// resolve is opened as given, so the failure is the file system's own.
StatusResult OpenHostFileReadWrite(FileSystem& files, const char* hostName, FileHandle* handle);

// As OpenHostFileReadWrite, for reading only.
StatusResult OpenHostFileReadOnly(FileSystem& files, const char* hostName, FileHandle* handle);

// As OpenHostFileReadWrite; when writing is refused for lack of access (a
// read-only file or file system), opens the file for reading only and sets
// *readOnly, so that a table on such a file can still be read. Then
// *readOnlyReason (when given) says why writing was refused, as the refused
// open's error context describes it ("PATH: Permission denied: read-only for
// this user (mode 0444, owner uid 0)").
StatusResult OpenHostFileReadWriteOrReadOnly(FileSystem& files, const char* hostName, FileHandle* handle,
                                             bool* readOnly, std::string* readOnlyReason = nullptr);

}  // namespace platform
