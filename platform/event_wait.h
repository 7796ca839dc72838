// Waiting on a descriptor while the program's window messages keep flowing.
// The channel library waits here, so that posted messages (a close from a
// signal, for instance) are dispatched while a program blocks for input.
#pragma once

enum class WaitResult {
  Readable,     // the descriptor has input (or has hung up)
  QuitPending,  // the program's quit message is waiting in its queue
  Failed,       // the wait itself failed
};

WaitResult PlatformWaitReadable(int fd);
