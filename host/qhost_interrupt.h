// Ctrl-C in an interactive qhost table: it stops the command at hand, not
// the session. The signal thread raises a flag that long walks over records
// check between records, and makes a descriptor readable so that a prompt
// waiting for a key wakes.
#pragma once

namespace host {

// Routes SIGINT here from now on (see ProgramHost::RouteInterrupts).
void CatchInterrupts();
// Whether Ctrl-C came since the last TakeInterrupt, and clears it.
bool TakeInterrupt();
// Whether Ctrl-C came since the last TakeInterrupt (not cleared).
bool InterruptPending();
// Readable while an interrupt is pending; -1 before CatchInterrupts.
int InterruptFd();

}  // namespace host
