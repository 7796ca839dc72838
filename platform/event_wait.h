// Waiting on a descriptor while the program's window messages keep flowing.
// The channel library waits here. A program without windows gets a plain
// wait; a program with windows installs the window services' wait at
// start-up (UseWindowServicesWait, platform/ui.h), which dispatches posted
// messages (a close from a signal, for instance) while the program blocks
// for input.
#pragma once

enum class WaitResult {
  Readable,     // the descriptor has input (or has hung up)
  QuitPending,  // the program's quit message is waiting in its queue
  Failed,       // the wait itself failed
};

WaitResult PlatformWaitReadable(int fd);

using PlatformWaiter = WaitResult (*)(int fd);
// Makes `waiter` the wait of PlatformWaitReadable (null: the plain wait).
void SetPlatformWaiter(PlatformWaiter waiter);
