// A scripted stand-in for the QLINK calls, for tests of the argument
// exchange library and of the programs built on it. Receives hand out the
// queued messages in order, delivering at most the capacity asked for, as
// QLINK does; when the queue is empty a receive fails as a gone host would.
// Every receive's capacity and every message sent are recorded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "extlink/arg_exchange.h"

namespace extlink {

struct ScriptedMessage {
  uint16_t code = 0;
  std::vector<uint8_t> data;
};

class ArgScriptedTransport final : public ArgTransport {
 public:
  static constexpr int16_t kBroken = -3;

  int16_t attachResult = 0;
  uint16_t channelNumber = 0;
  std::string attachedName;
  std::deque<ScriptedMessage> incoming;
  std::vector<uint16_t> capacities;  // one per receive, in order
  std::vector<ScriptedMessage> sent;
  std::vector<uint16_t> sendChannels;

  // Queues a message as the host would send it.
  void QueueNumber(uint8_t tag, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::vector<uint8_t> data{tag};
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    incoming.push_back({ARG_MESSAGE_CODE, data});
  }
  void QueueByte(uint8_t value) { incoming.push_back({ARG_MESSAGE_CODE, {value}}); }
  void QueueText(uint8_t tag, const std::string& text) {
    std::vector<uint8_t> data(ARG_TEXT_LENGTH, 0);
    data[0] = tag;
    std::memcpy(data.data() + 1, text.data(), std::min(text.size(), data.size() - 1));
    incoming.push_back({ARG_MESSAGE_CODE, data});
  }
  void QueueRaw(uint16_t code, std::vector<uint8_t> data) {
    incoming.push_back({code, std::move(data)});
  }

  int16_t Attach(const char* name, uint16_t* channel) override {
    attachedName = name;
    if (attachResult >= 0) *channel = channelNumber;
    return attachResult;
  }

  int16_t Receive(uint16_t channel, uint16_t* code, uint16_t capacity, void* buffer,
                  uint16_t* length) override {
    capacities.push_back(capacity);
    if (incoming.empty()) return kBroken;
    ScriptedMessage message = std::move(incoming.front());
    incoming.pop_front();
    size_t delivered = std::min<size_t>(message.data.size(), capacity);
    if (delivered > 0) std::memcpy(buffer, message.data.data(), delivered);
    *code = message.code;
    *length = static_cast<uint16_t>(delivered);
    return 0;
  }

  int16_t Send(uint16_t channel, uint16_t code, uint16_t length, const void* data) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    sent.push_back({code, std::vector<uint8_t>(bytes, bytes + length)});
    sendChannels.push_back(channel);
    return 0;
  }
};

}  // namespace extlink
