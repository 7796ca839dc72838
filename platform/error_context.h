// Context for the failures of platform calls, kept beside the status numbers
// that callers act on: what was being done, to which path, and the system's
// error number. Every file call hands its failure's context back in its
// result (FileError, platform/file.h), as do host-name resolution and the
// single-copy claim; nothing is kept anywhere else. Nothing here changes
// what a call returns.
//
//   const platform::StatusResult opened = files.OpenReadWrite(path, &handle);
//   if (!opened.ok()) std::fprintf(stderr, "%s\n", opened.error.context().Describe().c_str());
#pragma once

#include <string>

namespace platform {

struct ErrorContext {
  std::string operation;  // "open", "read", "write", "seek", "size", "extend", "close", "resolve", "lock"
  std::string path;       // the file or directory the call was about; empty when not known
  int error = 0;          // errno; 0 when the failure is not a system error
  std::string detail;     // what the layer adds, e.g. the two names that match

  bool empty() const { return operation.empty(); }
  // "PATH: system error text: detail", leaving out what is not known.
  [[nodiscard]] std::string Describe() const;
};

}  // namespace platform
