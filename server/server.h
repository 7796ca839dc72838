// The state of one tablink process: the message buffer, the channel, the
// window and the slots. The program makes one instance; tests make their own.
#pragma once

#include <cstdint>

#include "convert/date_conversion.h"
#include "platform/ui.h"
#include "server/protocol.h"
#include "server/slots.h"

struct Server {
  uint8_t messageBuffer[MAX_MESSAGE] = {};
  uint16_t channel = 0;
  HWND window = nullptr;
  uint16_t receivedLength = 0;  // data bytes of the command being handled
  DateConversion conversion;    // locale texts and the date status
  SlotState slots;  // the open-table slots and the engines behind them
};

// Sends a reply of `length` bytes from the start of the message buffer.
// False when the send failed.
bool SendReply(Server& server, uint16_t status, uint16_t length);

// Shows one of the string table's texts in the server's message box.
void ShowServerString(Server& server, uint16_t id);
