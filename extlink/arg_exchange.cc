// The argument exchange library over the one message buffer.
#include "extlink/arg_exchange.h"

#include <bit>
#include <cstring>

#include "extlink/qlink.h"

namespace extlink {

// Moves single values between a program and the host over one channel. Attaching stores the
// channel number that later calls use, so it comes first. The typed receives share one step that
// tests the end code, passes errors on and zero-fills a short message, after which each decodes
// its own form from the buffer. Sends reuse that buffer except for the single-byte one, so byte 0
// keeps the latest tag for a tag-only reply.
static_assert(ARG_END_CODE == QLINK_END_CODE);
static_assert(ARG_TEXT_LENGTH <= ARG_BUFFER_SIZE && ARG_NUMBER_CAPACITY <= ARG_BUFFER_SIZE);

namespace {

// Holds no state: the link keeps the channel number and passes it in, so one instance can serve
// several links.
class QLinkTransport final : public ArgTransport {
 public:
  int16_t Attach(const char* name, uint16_t* channel) override {
    uint16_t reserved = 0;
    return QLinkAttach(name, channel, &reserved);
  }
  int16_t Receive(uint16_t channel, uint16_t* code, uint16_t capacity, void* buffer,
                  uint16_t* length) override {
    return QLinkReceive(channel, code, capacity, buffer, length, 1, 0);
  }
  int16_t Send(uint16_t channel, uint16_t code, uint16_t length, const void* data) override {
    return QLinkSend(channel, code, length, data, 1, 0);
  }
};

}  // namespace

ArgTransport& QLinkArgTransport() {
  static QLinkTransport transport;
  return transport;
}

int16_t ArgLink::ArgAttach(const char* channelName) {
  return transport_.Attach(channelName, &channel_);
}

int16_t ArgLink::ReceiveForm(uint16_t capacity, uint16_t formLength) {
  // Starting at 0 keeps a failed receive that sets no code from being taken for the end of the
  // exchange.
  uint16_t code = 0;
  uint16_t length = 0;
  int16_t result = transport_.Receive(channel_, &code, capacity, messageBuffer_, &length);
  // Tested ahead of the result, so the end code wins even when the receive reports a failure.
  if (code == ARG_END_CODE) return ARG_ENDED;
  if (result < 0) return result;
  // Whatever the message did not bring reads as zero, never as what an
  // earlier message left in the buffer.
  if (length > capacity) length = capacity;
  // A 3-byte number message gets bytes 3 to 8 cleared; one of 12 bytes needs nothing.
  if (length < formLength) std::memset(messageBuffer_ + length, 0, formLength - length);
  return 0;
}

int16_t ArgLink::ArgGetNumber(uint8_t* tag, double* value) {
  int16_t result = ReceiveForm(ARG_NUMBER_CAPACITY, ARG_NUMBER_LENGTH);
  if (result != 0) return result;
  uint64_t bits = 0;
  // Going from byte 8 down to byte 1 leaves byte 1 lowest, and shifting gives the same value
  // whatever the machine's byte order.
  for (int i = 8; i >= 1; --i) bits = (bits << 8) | messageBuffer_[i];
  *tag = messageBuffer_[0];
  *value = std::bit_cast<double>(bits);
  return 0;
}

int16_t ArgLink::ArgPutNumber(uint8_t tag, double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  messageBuffer_[0] = tag;
  for (int i = 1; i <= 8; ++i) {
    messageBuffer_[i] = static_cast<uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
  return transport_.Send(channel_, ARG_MESSAGE_CODE, ARG_NUMBER_LENGTH, messageBuffer_);
}

int16_t ArgLink::ArgGetByte(uint8_t* tag) {
  int16_t result = ReceiveForm(ARG_NUMBER_CAPACITY, ARG_BYTE_LENGTH);
  if (result != 0) return result;
  *tag = messageBuffer_[0];
  return 0;
}

int16_t ArgLink::ArgPutByte(uint16_t value) {
  // A local byte is sent so that a following ArgPutTag still finds the earlier tag in the buffer.
  uint8_t byte = static_cast<uint8_t>(value & 0xFF);
  return transport_.Send(channel_, ARG_MESSAGE_CODE, ARG_BYTE_LENGTH, &byte);
}

int16_t ArgLink::ArgPutTag() {
  return transport_.Send(channel_, ARG_MESSAGE_CODE, ARG_BYTE_LENGTH, messageBuffer_);
}

int16_t ArgLink::ArgGetText(uint8_t* tag, char* text, size_t size) {
  int16_t result = ReceiveForm(ARG_TEXT_CAPACITY, ARG_TEXT_LENGTH);
  if (result != 0) return result;
  *tag = messageBuffer_[0];
  if (size == 0) return 0;
  // The text runs from byte 1 to the first zero byte or the buffer's end.
  size_t limit = size - 1;
  // Text can occupy bytes 1 to 4095 only, so this bound keeps the scan inside the buffer when no
  // zero byte was sent.
  if (limit > ARG_TEXT_LENGTH - 1) limit = ARG_TEXT_LENGTH - 1;
  size_t count = 0;
  while (count < limit && messageBuffer_[1 + count] != 0) ++count;
  std::memcpy(text, messageBuffer_ + 1, count);
  text[count] = '\0';
  return 0;
}

int16_t ArgLink::ArgPutText(uint8_t tag, const char* text) {
  size_t room = ARG_TEXT_LENGTH - 1;
  size_t count = 0;
  while (count < room && text[count] != '\0') ++count;
  messageBuffer_[0] = tag;
  // memmove allows the text to overlap the message buffer itself.
  std::memmove(messageBuffer_ + 1, text, count);
  // After "hello" in bytes 1 to 5, this clears bytes 6 to 4095, so nothing of an earlier message
  // is sent.
  std::memset(messageBuffer_ + 1 + count, 0, room - count);
  return transport_.Send(channel_, ARG_MESSAGE_CODE, ARG_TEXT_LENGTH, messageBuffer_);
}

ArgLink& ArgProcessLink() {
  // Building the link calls QLinkArgTransport() first, so the transport is complete before the
  // link and is destroyed after it.
  static ArgLink link(QLinkArgTransport());
  return link;
}

}  // namespace extlink
