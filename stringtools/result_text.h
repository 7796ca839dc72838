// The result text of TXTPUT, TXTCUT and TXTTAKE: built left to right in a
// 4096-byte buffer, always zero-terminated, at most 4095 characters. Bytes
// that would come after the 4095th are dropped.
#pragma once

#include <cstddef>

#include "extlink/arg_exchange.h"

namespace stringtools {

class ResultText {
 public:
  static constexpr size_t kCapacity = extlink::ARG_TEXT_SIZE;
  static constexpr size_t kMaxLength = kCapacity - 1;

  // The buffer starts all zero and is written only in order below
  // kMaxLength, so the byte after the text is always its zero byte.
  void Append(char byte) {
    if (length_ >= kMaxLength) return;
    buffer_[length_++] = byte;
  }
  void Append(const char* text) {
    for (; *text != '\0' && length_ < kMaxLength; ++text) Append(*text);
  }

  const char* text() const { return buffer_; }
  size_t length() const { return length_; }

 private:
  char buffer_[kCapacity] = {};
  size_t length_ = 0;
};

}  // namespace stringtools
