// Context for the failures of platform calls, kept beside the status numbers
// that callers act on: what was being done, to which path, and the system's
// error number. Every file call hands its failure's context back in its
// result (FileError, platform/file.h), as do host-name resolution and the
// single-copy claim. The real files also record each failure in this
// thread's log, which nothing in the table engine reads. Nothing here
// changes what a call returns.
//
//   const platform::StatusResult opened = files.OpenReadWrite(path, &handle);
//   if (!opened.ok()) std::fprintf(stderr, "%s\n", opened.error.context().Describe().c_str());
#pragma once

#include <cstdint>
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

// The last failure recorded, and how many there have been.
class ErrorContextLog {
 public:
  void Record(ErrorContext context);
  const ErrorContext& last() const { return last_; }
  // Failures recorded since the log was made; a caller compares two counts
  // to tell whether anything failed in between.
  uint64_t count() const { return count_; }
  // Forgets the last failure (the count stays).
  void Clear() { last_ = ErrorContext{}; }

 private:
  ErrorContext last_;
  uint64_t count_ = 0;
};

// The log that platform calls on this thread record into.
ErrorContextLog& ErrorContexts();

// Records a failure into the current log.
void RecordFailure(const char* operation, const std::string& path, int error, const std::string& detail = {});

// A fresh log for this thread while the object lives; the one before comes
// back afterwards. For tests that want only their own failures.
class ScopedErrorContextLog {
 public:
  ScopedErrorContextLog();
  ~ScopedErrorContextLog();
  ScopedErrorContextLog(const ScopedErrorContextLog&) = delete;
  ScopedErrorContextLog& operator=(const ScopedErrorContextLog&) = delete;

  ErrorContextLog& log() { return log_; }

 private:
  ErrorContextLog log_;
  ErrorContextLog* previous_;
};

}  // namespace platform
