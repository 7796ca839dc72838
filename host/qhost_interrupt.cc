// The interrupt flag and its wake pipe.
#include "host/qhost_interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "host/program_host.h"

namespace host {

namespace {

// Passes Ctrl-C from the signal thread to the thread at work through an atomic flag, with a pipe
// beside it whose only task is to wake a waiting prompt.
std::atomic<bool> pending{false};
int wakePipe[2] = {-1, -1};

// On the signal thread.
void OnInterrupt() {
  pending.store(true);
  char byte = 1;
  // The pipe does not block, and a full one is readable already, so a failed write loses nothing.
  if (wakePipe[1] >= 0) (void)!write(wakePipe[1], &byte, 1);
}

}  // namespace

void CatchInterrupts() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  ProgramHost::RouteInterrupts(OnInterrupt);
}

bool TakeInterrupt() {
  bool was = pending.exchange(false);
  char bytes[64];
  if (wakePipe[0] >= 0)
    while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
  return was;
}

bool InterruptPending() { return pending.load(); }

int InterruptFd() { return wakePipe[0]; }

}  // namespace host
