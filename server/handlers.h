// The table command handlers. Each reads its request from
// server.messageBuffer, does its work and sends its own reply with
// SendReply (or none).
#pragma once

#include "server/server.h"

namespace server {

void HandleOpen(Server& server);
void HandleClose(Server& server);
void HandleNext(Server& server);
void HandleAppend(Server& server);
void HandleInsert(Server& server);
void HandleDelete(Server& server);
void HandleStore(Server& server);
void HandleGoto(Server& server);
void HandlePack(Server& server);
void HandleReadFields(Server& server);
void HandleWriteField(Server& server);
void HandlePosition(Server& server);
void HandleCount(Server& server);
void HandleAtEnd(Server& server);
void HandleSetName(Server& server);
void HandleReserve(Server& server);
void HandleRecall(Server& server);

// Empties every slot (the command loop's first step).
void ResetSlots(Server& server);
// Closes every open table and memo file, with their write-back and header
// update, and frees the slots. Runs before the program ends.
void CloseAllSlots(Server& server);

}  // namespace server
