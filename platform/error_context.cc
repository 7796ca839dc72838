// The per-thread log of platform failures.
#include "platform/error_context.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

ErrorContextLog& ThreadLog() {
  thread_local ErrorContextLog log;
  return log;
}

thread_local ErrorContextLog* installed = nullptr;

}  // namespace

std::string ErrorContext::Describe() const {
  std::string text = path;
  auto add = [&text](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ": ";
    text += part;
  };
  // A lock that another process holds: the system's text ("Resource
  // temporarily unavailable") would not tell a person that.
  if (error == EWOULDBLOCK && operation == "lock") {
    add("locked by another program");
  } else if (error != 0) {
    add(std::strerror(error));
  }
  add(detail);
  if (text.empty()) text = operation + " failed";
  return text;
}

void ErrorContextLog::Record(ErrorContext context) {
  last_ = std::move(context);
  ++count_;
}

ErrorContextLog& ErrorContexts() { return installed != nullptr ? *installed : ThreadLog(); }

void RecordFailure(const char* operation, const std::string& path, int error, const std::string& detail) {
  ErrorContexts().Record(ErrorContext{operation, path, error, detail});
}

ScopedErrorContextLog::ScopedErrorContextLog() : previous_(installed) { installed = &log_; }

ScopedErrorContextLog::~ScopedErrorContextLog() { installed = previous_; }

}  // namespace platform
