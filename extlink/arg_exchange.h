// The argument exchange library of the external programs: opens the
// program's QLINK channel and moves single values to and from the host, one
// value per message, all through one 4096-byte message buffer.
//
// Every message sent has code 0 and one of three data forms, each starting
// with a tag byte that the library hands through unchanged:
//
//   number       tag, then an IEEE 754 double, least significant byte first  (9 bytes)
//   single byte  tag, which is the value itself                              (1 byte)
//   text         tag, the text, a zero byte, zero filler up to byte 4095     (4096 bytes)
//
// Numbers and single bytes are received with capacity 40, texts with 4096.
// A message with code 129 (the end code) makes every receive give -1 before
// anything else is looked at. A message shorter than its form reads as if
// the missing bytes were zero: a text message of only a tag is an empty
// text, a number message of fewer than 9 bytes has its missing high bytes
// zero, and an empty message has tag 0. Nothing beyond what arrived is read.
//
// A program uses the process instance, ArgProcessLink():
//
//   ArgLink& link = ArgProcessLink();
//   if (link.ArgAttach("TXTTALLY.EXE") < 0) return 0;
//   uint8_t tag;
//   char subject[ARG_TEXT_SIZE];
//   if (link.ArgGetText(&tag, subject, sizeof subject) < 0) return 0;
//   link.ArgPutNumber(tag, 11.0);
//
// Tests make their own ArgLink over an ArgTransport of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace extlink {

constexpr size_t ARG_BUFFER_SIZE = 4096;        // the one message buffer
constexpr size_t ARG_TEXT_SIZE = 4096;          // a text message, and the largest text buffer
constexpr uint16_t ARG_NUMBER_CAPACITY = 40;    // receive capacity for numbers and single bytes
constexpr uint16_t ARG_TEXT_CAPACITY = 4096;    // receive capacity for texts
constexpr uint16_t ARG_NUMBER_LENGTH = 9;       // tag and an 8-byte double
constexpr uint16_t ARG_BYTE_LENGTH = 1;         // the tag alone
constexpr uint16_t ARG_TEXT_LENGTH = 4096;      // tag, text, zero, filler
constexpr uint16_t ARG_MESSAGE_CODE = 0;        // the code of every message the library sends
constexpr uint16_t ARG_END_CODE = 129;          // the host ends the exchange
constexpr int16_t ARG_ENDED = -1;               // a receive met the end code
constexpr uint8_t ARG_LOGICAL_TRUE = 100;       // a mode byte of 100 selects the first choice

// The three QLINK calls the library makes. The real one forwards to
// QLinkAttach, QLinkReceive and QLinkSend (waiting, no time limit); tests
// supply their own.
class ArgTransport {
 public:
  virtual ~ArgTransport() = default;
  // Opens the channel under `name`; fills `channel`. QLINK's result.
  [[nodiscard]] virtual int16_t Attach(const char* name, uint16_t* channel) = 0;
  // Blocks for one message: its code into `code`, at most `capacity` data
  // bytes into `buffer` (the rest of a longer message is lost), the number
  // delivered into `length`. QLINK's result.
  [[nodiscard]] virtual int16_t Receive(uint16_t channel, uint16_t* code, uint16_t capacity, void* buffer,
                          uint16_t* length) = 0;
  // Sends one message. QLINK's result.
  [[nodiscard]] virtual int16_t Send(uint16_t channel, uint16_t code, uint16_t length, const void* data) = 0;
};

// The transport over this process's real QLINK channel.
ArgTransport& QLinkArgTransport();

// The library's state: the channel number and the message buffer. The
// operations keep the library's names. Receives give 0, ARG_ENDED for the
// end code, or QLINK's negative result; on anything but 0 the output
// arguments are left untouched. Sends and ArgAttach give QLINK's result.
class ArgLink {
 public:
  explicit ArgLink(ArgTransport& transport) : transport_(transport) {}
  ArgLink(const ArgLink&) = delete;
  ArgLink& operator=(const ArgLink&) = delete;

  // Calls QLINK's attach with the zero-terminated channel name and keeps the
  // channel number. Non-negative: open.
  [[nodiscard]] int16_t ArgAttach(const char* channelName);

  // Receives a number message: byte 0 the tag, bytes 1-8 the double.
  [[nodiscard]] int16_t ArgGetNumber(uint8_t* tag, double* value);
  // Sends the tag and the 8 bytes of the double (9 bytes), built in the buffer.
  [[nodiscard]] int16_t ArgPutNumber(uint8_t tag, double value);

  // Receives any message and gives its byte 0 (a number message yields its tag).
  [[nodiscard]] int16_t ArgGetByte(uint8_t* tag);
  // Sends one byte, the low byte of `value`, without touching the buffer.
  [[nodiscard]] int16_t ArgPutByte(uint16_t value);
  // Sends one byte: whatever is at the start of the buffer now, i.e. the tag
  // of the last message received or built.
  [[nodiscard]] int16_t ArgPutTag();

  // Receives a text message: byte 0 the tag; the characters from byte 1 up
  // to the first zero byte, at most size - 1 of them, are copied to `text`
  // and zero-terminated. `size` lies between 1 and ARG_TEXT_SIZE; a size of
  // 0 writes nothing into `text`.
  [[nodiscard]] int16_t ArgGetText(uint8_t* tag, char* text, size_t size);
  // Sends the tag and the first 4095 bytes of the zero-terminated text (so a
  // text of up to 4094 characters keeps its zero byte, a longer one is cut
  // to 4095 characters without one), zero filler after, 4096 bytes in all.
  [[nodiscard]] int16_t ArgPutText(uint8_t tag, const char* text);

  // The message buffer as it stands (tests look at it).
  const uint8_t* messageBuffer() const { return messageBuffer_; }

 private:
  // Receives into the buffer with `capacity`; on success zero-fills the
  // bytes a message of `formLength` should have had but did not bring.
  [[nodiscard]] int16_t ReceiveForm(uint16_t capacity, uint16_t formLength);

  ArgTransport& transport_;
  uint16_t channel_ = 0;
  uint8_t messageBuffer_[ARG_BUFFER_SIZE] = {};
};

// The process's one ArgLink, over QLinkArgTransport().
ArgLink& ArgProcessLink();

}  // namespace extlink
