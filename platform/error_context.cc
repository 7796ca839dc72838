// The words for a platform failure's context.
#include "platform/error_context.h"

#include <cerrno>
#include <cstring>

namespace platform {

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

}  // namespace platform
