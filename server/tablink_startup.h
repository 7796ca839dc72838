// tablink's start-up and end: the whole life of the server process.
#pragma once

#include "server/server.h"

namespace server {

// Runs the server on `server` and returns the program's exit code.
int RunTablink(Server& server);

}  // namespace server
