// What the five string tools share around their computation: the exit codes
// of the program frame, the buffer sizes of their arguments, the mode bytes,
// and the one-line description each executable carries.
//
// The frame: attach under the tool's channel name, receive the arguments in
// order, compute, send the result with the tag the tool names, end with
// STRING_TOOL_EXIT_DONE. A failed attach or receive (the end code included)
// ends at once, nothing sent, with STRING_TOOL_EXIT_NO_RESULT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extlink/arg_exchange.h"

namespace stringtools {

constexpr int STRING_TOOL_EXIT_DONE = 1;       // the result was sent
constexpr int STRING_TOOL_EXIT_NO_RESULT = 0;  // attach or a receive failed; nothing was sent

constexpr size_t STRING_TOOL_TEXT_SIZE = extlink::ARG_TEXT_SIZE;  // subject and pattern: 4095 characters
constexpr size_t STRING_TOOL_INSERTION_SIZE = 256;       // TXTPUT's insertion: 255 characters

// A mode byte selects the first of its two choices only when it is exactly
// the host's logical true.
inline bool ModeSelectsFirst(uint8_t mode) { return mode == extlink::ARG_LOGICAL_TRUE; }

// Places the tool's one-line description in the executable's own section
// ".tool_description" (shown by `readelf -p .tool_description PROGRAM`).
#define STRING_TOOL_DESCRIPTION(text)                                                  \
  [[gnu::used, gnu::section(".tool_description")]] static const char toolDescription[] = \
      text

// Steps 1 and 2 of the frame: attaches under the tool's channel name, then
// receives the tool's arguments in the order they are asked for, the
// subject first, into the frame's subject buffer. After a failed attach or
// receive (the end code included) nothing more is received and ok() is
// false, and the tool ends without a result. A tag is kept only where the
// tool names it.
class ToolArguments {
 public:
  ToolArguments(extlink::ArgLink& link, const char* channelName)
      : link_(link), ok_(link.ArgAttach(channelName) >= 0) {}

  ToolArguments& Subject(uint8_t* tag = nullptr) { return Text(subject_, sizeof subject_, tag); }

  ToolArguments& Text(char* text, size_t size, uint8_t* tag = nullptr) {
    if (ok_) ok_ = link_.ArgGetText(TagOut(tag), text, size) >= 0;
    return *this;
  }
  ToolArguments& Number(double* value, uint8_t* tag = nullptr) {
    if (ok_) ok_ = link_.ArgGetNumber(TagOut(tag), value) >= 0;
    return *this;
  }
  // A mode byte: `first` tells whether it selects the first of its two
  // choices.
  ToolArguments& Mode(bool* first) {
    uint8_t mode = 0;
    if (ok_) ok_ = link_.ArgGetByte(&mode) >= 0;
    if (ok_) *first = ModeSelectsFirst(mode);
    return *this;
  }

  bool ok() const { return ok_; }
  // The subject as received: at most 4095 characters and a zero byte.
  char* subject() { return subject_; }

 private:
  uint8_t* TagOut(uint8_t* tag) { return tag != nullptr ? tag : &unusedTag_; }

  extlink::ArgLink& link_;
  bool ok_;
  uint8_t unusedTag_ = 0;
  char subject_[STRING_TOOL_TEXT_SIZE];
};

}  // namespace stringtools
