// The state of one tablink process: the message buffer, the channel, the
// window, the slots and the services behind them (table file engine, date
// conversion with its QHEAP, movable memory). The program makes one
// instance; tests make their own, on fault-injecting services if they like.
#pragma once

#include <cstdint>

#include "convert/date_conversion.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/ui.h"
#include "server/protocol.h"
#include "server/reason_line.h"
#include "server/slots.h"
#include "tablefile/table_engine.h"

namespace server {

// Work areas shared by the field read and write commands: a field is at most
// 255 bytes wide.
constexpr size_t FIELD_AREA_SIZE = 256;

struct Server {
  // The real files, memory and clock.
  Server();
  Server(platform::FileSystem& files, platform::Memory& memory, platform::Clock& clock);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint8_t messageBuffer[MAX_MESSAGE] = {};
  uint16_t channel = 0;
  platform::HWND window = nullptr;
  uint16_t receivedLength = 0;  // data bytes of the command being handled
  convert::DateConversion conversion;  // locale texts, QHEAP and the date status

  platform::Memory& memory;     // the slots' movable blocks and work areas
  tablefile::TableEngine engine;
  TableSlot slotTable[MAX_SLOTS];
  uint16_t openSlotCount = 0;   // reserved slots

  char rawField[FIELD_AREA_SIZE] = {};         // one field's bytes as stored
  char fieldText[FIELD_AREA_SIZE + 1] = {};    // a field's text, terminated
  char writeText[MAX_MESSAGE - WRITE_TEXT_OFFSET + 1] = {};  // CMD_WRITE_FIELD's text, terminated
  tablefile::FieldInfo fieldInfos[tablefile::TABLE_MAX_FIELDS] = {};  // TableDescribe's list
  ReasonState reasons;          // the reason line of the command being handled
};

// Sends a reply of `length` bytes from the start of the message buffer.
// False when the send failed.
[[nodiscard]] bool SendReply(Server& server, uint16_t status, uint16_t length);

// SendReply for the commands that need do nothing when their reply cannot
// be sent: a send fails only when the channel is broken, and the command
// loop's next receive then fails too and ends the program with its box.
void SendCommandReply(Server& server, uint16_t status, uint16_t length);

// Shows one of the string table's texts in the server's message box.
void ShowServerString(Server& server, uint16_t id);

// Validates, reads and loads the slot's current record (record `current`)
// into its recordBuffer, through the message buffer. False, with `current`
// NO_RECORD and `atEnd` 1, when there is no such record or it cannot be read.
bool LoadCurrent(Server& server, TableSlot& slot);

}  // namespace server
