// The host end of the channel: starts a program with its end of a
// SOCK_SEQPACKET socket pair in QLINK_FD (and, by default, the fast path's
// shared memory region in QLINK_SHM_FD), takes its attach, exchanges
// messages with it and watches it exit.
//
//   ProgramHost::Options options;
//   options.program = "/path/to/bin/tablink";
//   options.expectedName = "tablink.exe";
//   std::string error;
//   auto host = ProgramHost::Start(options, &error);
//   if (host && host->Attach(2000) == AttachOutcome::Accepted) {
//     host->Send(0xF030, {});
//     HostMessage reply;
//     if (host->Receive(&reply, 2000) == ReceiveOutcome::Message) ...
//   }
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace host {

class HostRings;

struct HostMessage {
  uint16_t code = 0;
  std::vector<uint8_t> data;
};

enum class [[nodiscard]] AttachOutcome {
  Accepted,  // the program attached under the expected name
  Refused,   // it attached under another name (or the host was told to refuse)
  Exited,    // it ended or closed its channel before attaching
  TimedOut,  // nothing arrived in time
};

enum class [[nodiscard]] ReceiveOutcome {
  Message,   // a message arrived
  TimedOut,  // nothing arrived in time
  Closed,    // the program's end of the channel is closed (it has exited)
};

class ProgramHost {
 public:
  struct Options {
    std::string program;                 // path of the executable
    std::vector<std::string> arguments;  // argv[1..]
    std::string expectedName;            // the channel name to accept; empty accepts any
    bool refuseAttach = false;           // answer the attach with a refusal
    bool giveChannel = true;             // false: start without QLINK_FD, as if by hand
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
    bool captureStderr = true;           // collect standard error (else inherit it)
    // Offer the shared memory fast path (QLINK_SHM=0 in the environment, the
    // program's or ours, turns it off too).
    bool offerFastPath = true;
    // Start the program in a process group of its own, so the terminal's
    // Ctrl-C reaches the host alone (which then decides what it ends).
    bool ownProcessGroup = false;
  };

  // Starts the program. Null (with `error` filled) when it cannot be started.
  static std::unique_ptr<ProgramHost> Start(const Options& options, std::string* error);
  ~ProgramHost();  // closes the channel, and kills and reaps a program still running

  ProgramHost(const ProgramHost&) = delete;
  ProgramHost& operator=(const ProgramHost&) = delete;

  // Waits for the attach message and answers it: accepted when the name is
  // the expected one, refused otherwise. The name sent is kept.
  AttachOutcome Attach(int timeoutMs);
  const std::string& attachedName() const { return attachedName_; }

  // After AttachOutcome::Exited: the lock file of the expected channel name
  // when another copy holds it (the program ended because it is the second
  // copy), else empty.
  const std::string& heldLockFile() const { return heldLockFile_; }
  // What to tell a person after AttachOutcome::Exited: "another tablink is
  // running for this user: <lock file>", or "tablink ended before it
  // attached".
  [[nodiscard]] std::string EndedBeforeAttachText() const;
  // True once the attach has moved the channel onto the fast path's rings.
  bool fastPath() const { return fastPath_; }
  // The program's file name without its directory ("tablink").
  const std::string& programName() const { return programName_; }

  // Makes SIGINT, SIGTERM and SIGHUP end this process's programs cleanly:
  // each host closes its channel (a program ends when its channel fails),
  // waits a short grace time, then sends SIGTERM (and at last SIGKILL);
  // how each program ended is written to standard error and the process
  // exits with 128 + the signal. Call it once, at the start of main, before
  // any thread is started: it blocks the three signals in every thread and
  // takes them on a thread of its own. Programs started afterwards get them
  // unblocked.
  static void EndProgramsOnSignals();
  // From now on SIGINT calls `hook` on the signal thread instead of ending
  // the programs (an interactive shell stops its command instead); null
  // gives SIGINT back its ending. SIGTERM and SIGHUP still end.
  static void RouteInterrupts(void (*hook)());

  bool Send(uint16_t code, const std::vector<uint8_t>& data);
  bool Send(uint16_t code, const void* data, size_t length);
  // Sends bytes as one packet without framing them (for tests of malformed
  // packets).
  bool SendRawPacket(const void* bytes, size_t length);
  // Receives one message; capacity is unlimited (64 KiB).
  ReceiveOutcome Receive(HostMessage* message, int timeoutMs);

  // Waits up to timeoutMs for the program to end; its exit code (or 128 +
  // signal) when it has.
  std::optional<int> WaitExit(int timeoutMs);
  bool Running();
  void Signal(int signal);
  // The host goes away: closes its end of the channel.
  void CloseChannel();

  // Standard error collected so far, including whatever the program has
  // written up to this call (so a reason line written before a reply is
  // here once the reply has arrived); all of it once WaitExit has seen the
  // program end.
  std::string Stderr() const;
  pid_t pid() const { return pid_; }

 private:
  ProgramHost() = default;
  // Takes over a started program: its pid, the host's end of the channel,
  // the region offered and the standard-error pipe's read end (or -1).
  void Adopt(const Options& options, pid_t pid, int channel, std::unique_ptr<HostRings> rings, int stderrFd);
  ReceiveOutcome ReceiveFromRing(HostMessage* message, int timeoutMs);
  template <typename TrySend>
  bool SendToRing(TrySend trySend);
  // True when the program's end of the socket is closed (it has gone).
  bool ProgramGone();
  void CollectStderr();
  // Gives the channel a receive timeout of about `ns` (negative: none).
  bool SetReceiveTimeout(int64_t ns);
  // Reads what the standard-error pipe holds now; false at its end. With
  // stderrMutex_ held.
  bool DrainStderrLocked() const;
  // The exit code once the program has ended; reaps it when it just did.
  std::optional<int> ReapIfEnded();
  [[nodiscard]] std::string LockFileFor(const std::string& channelName) const;
  // Ends the program for a signal to the host process; one line on how.
  [[nodiscard]] std::string EndForSignal(const char* signalName);

  pid_t pid_ = -1;
  int channel_ = -1;
  std::mutex exitMutex_;  // reaping: the signal thread and the caller's
  std::optional<int> exitCode_;
  std::string attachedName_;
  bool refuseAttach_ = false;
  std::string expectedName_;
  std::string programName_;
  std::string heldLockFile_;
  std::string runtimeDirectory_;  // XDG_RUNTIME_DIR as the program got it
  mutable std::mutex stderrMutex_;
  mutable std::string stderr_;
  mutable bool stderrEnded_ = false;
  int stderrFd_ = -1;  // the pipe's read end, non-blocking; closed by the reader
  std::thread stderrReader_;
  std::mutex joinMutex_;
  std::vector<uint8_t> receiveBuffer_;
  int64_t receiveTimeoutUs_ = -1;  // the channel's receive timeout (0: none), -1 unknown
  int64_t spinBudgetNs_ = -1;      // how long a receive looks before it blocks; -1 not yet known
  std::unique_ptr<HostRings> rings_;  // the region offered, if any
  bool fastPath_ = false;             // the program took it: messages go through the rings

  // The signal thread's work: ends every live host's program, reports, exits.
  [[noreturn]] static void EndAllForSignal(int signal);
};

}  // namespace host
