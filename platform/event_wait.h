// Waiting on a descriptor while the program's window messages keep flowing.
// The channel library waits here. A program without windows gets a plain
// wait; a program with windows installs the window services' wait at
// start-up (UseWindowServicesWait, platform/ui.h), which dispatches posted
// messages (a close from a signal, for instance) while the program blocks
// for input.
//
// The channel's receive blocks in the receive call itself when the program
// has nothing else to do (PlatformWorkPending false): one system call, as a
// bare blocking receive. A signal that must be handled meanwhile notes
// itself with PlatformNoteWake, which makes such a receive give way at once
// (PlatformReceiveOrWake), and the receive then takes the full wait above.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace platform {

enum class [[nodiscard]] WaitResult {
  Readable,     // the descriptor has input (or has hung up)
  QuitPending,  // the program's quit message is waiting in its queue
  Failed,       // the wait itself failed
};

WaitResult PlatformWaitReadable(int fd);

using PlatformWaiter = WaitResult (*)(int fd);
// Makes `waiter` the wait of PlatformWaitReadable (null: the plain wait).
void SetPlatformWaiter(PlatformWaiter waiter);

// Whether the window services have work to do before the program may block
// in a receive: posted messages, a window to paint, a backend with events of
// its own. Null: never.
using PlatformPendingCheck = bool (*)();
void SetPlatformPendingCheck(PlatformPendingCheck check);

// True when a wake has been noted or the pending check says there is work:
// the receive must then go through PlatformWaitReadable.
[[nodiscard]] bool PlatformWorkPending();

// For signal handlers (async-signal-safe): something was written to the
// wake pipe. A receive blocked in (or about to enter) PlatformReceiveOrWake
// returns within a clock tick.
void PlatformNoteWake();
// True when a wake was noted since the last call; clears the note.
[[nodiscard]] bool PlatformTakeWake();

// recvmsg(fd, message, 0) that gives way to a noted wake: -1 with errno
// EINTR or EAGAIN when a wake came before or while it blocked. Otherwise
// recvmsg's own result.
[[nodiscard]] ssize_t PlatformReceiveOrWake(int fd, msghdr* message);

}  // namespace platform
