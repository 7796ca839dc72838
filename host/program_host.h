// The host end of the channel: starts a program with its end of a
// SOCK_SEQPACKET socket pair in QLINK_FD, takes its attach, exchanges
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

struct HostMessage {
  uint16_t code = 0;
  std::vector<uint8_t> data;
};

enum class AttachOutcome {
  Accepted,  // the program attached under the expected name
  Refused,   // it attached under another name (or the host was told to refuse)
  Exited,    // it ended or closed its channel before attaching
  TimedOut,  // nothing arrived in time
};

enum class ReceiveOutcome {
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

  // Standard error collected so far; all of it once WaitExit has seen the
  // program end.
  std::string Stderr() const;
  pid_t pid() const { return pid_; }

 private:
  ProgramHost() = default;
  void CollectStderr(int fd);
  // Gives the channel a receive timeout of about `ns` (negative: none).
  bool SetReceiveTimeout(int64_t ns);

  pid_t pid_ = -1;
  int channel_ = -1;
  std::optional<int> exitCode_;
  std::string attachedName_;
  bool refuseAttach_ = false;
  std::string expectedName_;
  mutable std::mutex stderrMutex_;
  std::string stderr_;
  std::thread stderrReader_;
  std::vector<uint8_t> receiveBuffer_;
  int64_t receiveTimeoutUs_ = -1;
  int64_t spinBudgetNs_ = -1;  // how long a receive looks before it blocks; -1 not yet known  // the channel's receive timeout (0: none), -1 unknown
};
