// The channel's fast path between the host end and a real program: taken
// by default, switched off by QLINK_SHM=0, refused with a reason when the
// offered region cannot be used, and a peer that goes away (killed while
// the other waits) fails the other's receive.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/host_rings.h"
#include "platform/qlink_wire.h"
#include "tests/spine/spine_fixture.h"

namespace {

using namespace platform;

host::ProgramHost::Options ProbeOptions() {
  host::ProgramHost::Options options;
  options.program = std::string(PROJECT_TEST_BIN_DIR) + "/qlink_probe";
  options.arguments = {"probe", "100"};
  options.expectedName = "probe";
  return options;
}

// One message to the probe and its report back: the probe answers with
// the result, the code, the length and the bytes it got.
void ExpectEcho(host::ProgramHost& host) {
  const std::vector<uint8_t> sent = {1, 2, 3, 4, 5};
  ASSERT_TRUE(host.Send(0x1234, sent));
  host::HostMessage reply;
  ASSERT_EQ(host.Receive(&reply, 5000), host::ReceiveOutcome::Message);
  ASSERT_EQ(reply.data.size(), 6 + sent.size());
  EXPECT_EQ(reply.data[2] | (reply.data[3] << 8), 0x1234);
  EXPECT_EQ(std::vector<uint8_t>(reply.data.begin() + 6, reply.data.end()), sent);
}

TEST(FastPath, TheHostOffersItAndTheProgramTakesItUnlessItIsSwitchedOff) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    bool offer;
    bool expected;
  };
  const Case cases[] = {
      {"by default", {{"QLINK_SHM", ""}}, true, true},
      {"QLINK_SHM=0", {{"QLINK_SHM", "0"}}, true, false},
      {"not offered", {{"QLINK_SHM", ""}}, false, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    host::ProgramHost::Options options = ProbeOptions();
    options.environment = row.environment;
    options.offerFastPath = row.offer;
    auto host = StartProgram(options);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->Attach(5000), host::AttachOutcome::Accepted);
    EXPECT_EQ(host->fastPath(), row.expected);
    ExpectEcho(*host);
    EXPECT_EQ(host->Stderr(), "");
  }
}

TEST(FastPath, TablinkServesOnTheFastPath) {
  TempDir runtime;
  auto host = StartProgram(TablinkOptions(runtime));
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->Attach(5000), host::AttachOutcome::Accepted);
  EXPECT_TRUE(host->fastPath() || std::getenv("QLINK_SHM") != nullptr);
  ASSERT_TRUE(host->Send(0xF030, {}));  // reserve a slot
  host::HostMessage reply;
  ASSERT_EQ(host->Receive(&reply, 5000), host::ReceiveOutcome::Message);
  EXPECT_EQ(reply.code, 0);
}

// A descriptor the probe inherits, offered by hand in QLINK_SHM_FD.
struct HandOffer {
  const char* name;
  int (*make)();
  const char* reason;
};

int Pipe() {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[1]);
  return ends[0];
}

int Memfd(size_t size, bool seal, bool layOut) {
  int fd = memfd_create("offer", MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
  if (layOut) {
    std::vector<uint8_t> header(kQLinkShmHeaderBytes);
    host::HostRings::LayOut(header.data());
    if (pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return -1;
  }
  if (seal && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) return -1;
  return fd;
}

TEST(FastPath, ARegionThatCannotBeUsedLeavesTheChannelOnTheSocketWithAReason) {
  const HandOffer cases[] = {
      {"a pipe", Pipe, "not a shared memory file sealed against shrinking"},
      {"an unsealed memfd", [] { return Memfd(host::HostRings::RegionBytes(), false, true); },
       "not a shared memory file sealed against shrinking"},
      {"too small for its header", [] { return Memfd(64, true, false); }, "less than its header"},
      {"too small for its rings", [] { return Memfd(kQLinkShmHeaderBytes + 4096, true, true); },
       "less than its two rings need"},
      {"not laid out", [] { return Memfd(host::HostRings::RegionBytes(), true, false); },
       "not a version 1 channel region"},
      {"a number that is no descriptor", [] { return 999; }, "names no open descriptor"},
  };
  for (const HandOffer& row : cases) {
    SCOPED_TRACE(row.name);
    int fd = row.make();
    ASSERT_GE(fd, 0);
    host::ProgramHost::Options options = ProbeOptions();
    options.offerFastPath = false;
    options.environment = {{"QLINK_SHM", ""}, {kQLinkShmFdVariable, std::to_string(fd)}};
    auto host = StartProgram(options);
    if (fd != 999) close(fd);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->Attach(5000), host::AttachOutcome::Accepted);
    EXPECT_FALSE(host->fastPath());
    ExpectEcho(*host);
    // One line: who, what was refused and why, and what the channel does.
    std::string text = host->Stderr();
    EXPECT_EQ(text.rfind("probe: QLINK fast path not taken: ", 0), 0u) << text;
    EXPECT_NE(text.find(row.reason), std::string::npos) << text;
    EXPECT_EQ(CountOf(text, "\n"), 1) << text;
    EXPECT_NE(text.find("; the channel stays on the socket\n"), std::string::npos) << text;
  }
}

TEST(FastPath, AProgramKilledWhileTheHostWaitsClosesTheChannel) {
  TempDir runtime;
  auto host = StartProgram(TablinkOptions(runtime));
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->Attach(5000), host::AttachOutcome::Accepted);
  host->Signal(SIGKILL);
  host::HostMessage reply;
  // Closed, not a time-out: the socket says the program has gone.
  EXPECT_EQ(host->Receive(&reply, 5000), host::ReceiveOutcome::Closed);
}

TEST(FastPath, AHostKilledWhileTheProgramWaitsFailsItsReceive) {
  // The probe outlives its host (a child of this test killed by SIGKILL)
  // and comes back to this process, which reaps it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t hostProcess = fork();
  if (hostProcess == 0) {
    close(report[0]);
    host::ProgramHost::Options options = ProbeOptions();
    options.captureStderr = false;
    std::string error;
    auto host = host::ProgramHost::Start(options, &error);
    int ok = host && host->Attach(5000) == host::AttachOutcome::Accepted && host->fastPath();
    pid_t probe = host ? host->pid() : -1;
    if (write(report[1], &ok, sizeof ok) < 0 || write(report[1], &probe, sizeof probe) < 0) _exit(1);
    pause();
    _exit(0);
  }
  close(report[1]);
  int ok = 0;
  pid_t probe = -1;
  ASSERT_EQ(read(report[0], &ok, sizeof ok), static_cast<ssize_t>(sizeof ok));
  ASSERT_EQ(read(report[0], &probe, sizeof probe), static_cast<ssize_t>(sizeof probe));
  close(report[0]);
  bool socketOnly = std::getenv("QLINK_SHM") != nullptr && std::string(std::getenv("QLINK_SHM")) == "0";
  EXPECT_TRUE(ok || socketOnly);
  ASSERT_GT(probe, 0);
  kill(hostProcess, SIGKILL);
  waitpid(hostProcess, nullptr, 0);
  int status = 0;
  ASSERT_EQ(waitpid(probe, &status, 0), probe);
  // The receive failed (its report could not be sent either: exit 4).
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
}

}  // namespace
