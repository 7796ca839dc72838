// tablink's command loop: receive one command into the message buffer,
// dispatch it by code, let its handler reply, receive the next.
#pragma once

#include <cstdint>

#include "server/server.h"

namespace server {

enum class [[nodiscard]] LoopEnd {
  Quit,           // CMD_QUIT ended the loop
  ReceiveFailed,  // the channel failed (the read-failure box has been shown)
  Told,           // the program was told to end while it waited
};

LoopEnd RunCommandLoop(Server& server);

// Handles one received command; false when it was CMD_QUIT.
bool DispatchCommand(Server& server, uint16_t code);

}  // namespace server
