// tablink's start-up, command table and end, driven through the real channel.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "tests/spine/spine_fixture.h"

namespace {

constexpr uint16_t kReserve = 0xF030;
constexpr uint16_t kQuit = 0xF031;
constexpr int kNoReplyMs = 300;

const char kReadFailure[] =
    "MessageBox [TARVEN] Failure during a database read. Save your knowledge base and exit MS "
    "Windows.";
const char kAttachFailure[] =
    "MessageBox [TARVEN] Unable to access a database, interprocess communication error.";

// The CPU time (user + system, in clock ticks) the process has used so far;
// -1 when it cannot be read.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) stime = std::stol(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

class TablinkSpine : public ::testing::Test {
 protected:
  void StartAttached() {
    host_ = StartProgram(TablinkOptions(runtime_));
    ASSERT_NE(host_, nullptr);
    ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
  }

  // Sends a reserve request and expects its 2-byte reply: the server is
  // still serving.
  void ExpectServing() {
    ASSERT_TRUE(host_->Send(kReserve, {}));
    host::HostMessage reply;
    ASSERT_EQ(host_->Receive(&reply, 5000), host::ReceiveOutcome::Message);
    EXPECT_EQ(reply.data.size(), 2u);
  }

  void ExpectNoReply() {
    host::HostMessage reply;
    EXPECT_EQ(host_->Receive(&reply, kNoReplyMs), host::ReceiveOutcome::TimedOut)
        << "unexpected reply code " << reply.code;
  }

  TempDir runtime_;
  std::unique_ptr<host::ProgramHost> host_;
};

TEST_F(TablinkSpine, AttachesUnderItsFileName) {
  StartAttached();
  EXPECT_EQ(host_->attachedName(), "tablink.exe");
}

TEST_F(TablinkSpine, UnrecognisedCodesShowABoxWithTheSignedCodeAndGetNoReply) {
  struct Case {
    const char* name;
    uint16_t code;
    const char* line;
  };
  const Case cases[] = {
      {"0xF013", 0xF013, "MessageBox [Cmd = -4077] TABLINK unknown command\n"},
      {"the end code", 129, "MessageBox [Cmd = 129] TABLINK unknown command\n"},
      {"zero", 0, "MessageBox [Cmd = 0] TABLINK unknown command\n"},
      {"0xF032", 0xF032, "MessageBox [Cmd = -4046] TABLINK unknown command\n"},
      {"0xFFFF", 0xFFFF, "MessageBox [Cmd = -1] TABLINK unknown command\n"},
  };
  StartAttached();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(host_->Send(row.code, std::vector<uint8_t>{1, 2, 3}));
    ExpectNoReply();
    EXPECT_TRUE(Eventually([&] { return host_->Stderr().find(row.line) != std::string::npos; }))
        << host_->Stderr();
    ExpectServing();
  }
  EXPECT_EQ(CountOf(host_->Stderr(), "MessageBox"), 5);
}

TEST_F(TablinkSpine, SilentCodesDoNothing) {
  StartAttached();
  for (uint16_t code : std::initializer_list<uint16_t>{0xF012, 0xF01F, 0xF022, 0xF023, 0xF025, 0xF02A, 0xF02E}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(host_->Send(code, std::vector<uint8_t>{0, 0}));
    ExpectNoReply();
    ExpectServing();
  }
  EXPECT_EQ(host_->Stderr(), "");
}

TEST_F(TablinkSpine, EveryTableCommandIsAnsweredWithItsReplyLayout) {
  // Slot 9 holds no table: each command fails with its reply's length and
  // says why on standard error before the reply, but for close, which
  // closes nothing and succeeds.
  struct Case {
    const char* name;
    uint16_t code;
    size_t replyLength;
    uint16_t status = 0xF02C;
    const char* word = "";  // the command in its reason line; none for a success
  };
  const Case cases[] = {
      {"open", 0xF016, 17, 0xF02C, "open"},       {"close", 0xF01B, 0, 0},
      {"next", 0xF01C, 9, 0xF02C, "next"},        {"append", 0xF01D, 8, 0xF02C, "append"},
      {"insert", 0xF01E, 8, 0xF02C, "insert"},    {"delete", 0xF020, 0, 0xF02C, "delete"},
      {"store", 0xF021, 0, 0xF02C, "store"},      {"goto", 0xF024, 1, 0xF02C, "goto"},
      {"pack", 0xF026, 8, 0xF02C, "pack"},        {"read fields", 0xF027, 0, 0xF02C, "read"},
      {"write field", 0xF028, 0, 0xF02C, "write"}, {"position", 0xF029, 8, 0xF02C, "position"},
      {"count", 0xF02B, 8, 0xF02C, "count"},      {"at end", 0xF02C, 1, 0xF02C, "at-end"},
      {"recall", 0xF033, 0, 0xF02C, "recall"},
  };
  StartAttached();
  size_t seen = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(host_->Send(row.code, std::vector<uint8_t>{9, 0, 0, 0, 0, 0}));
    host::HostMessage reply;
    ASSERT_EQ(host_->Receive(&reply, 5000), host::ReceiveOutcome::Message);
    EXPECT_EQ(reply.code, row.status);
    EXPECT_EQ(reply.data.size(), row.replyLength);
    std::string written = host_->Stderr().substr(seen);
    seen += written.size();
    std::string expected;
    if (*row.word != '\0') {
      expected = std::string("tablink: ") + row.word + " slot 9: " +
                 (row.code == 0xF016 ? "the slot has no file name (name it first)"
                                     : "no table is open in this slot (it is not reserved)") +
                 "\n";
    }
    EXPECT_EQ(written, expected);
  }
}

TEST_F(TablinkSpine, QuitEndsWithExitCodeZeroAndNoReply) {
  StartAttached();
  ExpectServing();
  ASSERT_TRUE(host_->Send(kQuit, {}));
  host::HostMessage reply;
  EXPECT_EQ(host_->Receive(&reply, 5000), host::ReceiveOutcome::Closed);
  EXPECT_EQ(host_->WaitExit(5000), std::optional<int>(0));
  EXPECT_EQ(host_->Stderr(), "");
}

TEST_F(TablinkSpine, ASecondCopyEndsAtOnceAndShowsNothing) {
  StartAttached();
  auto second = StartProgram(TablinkOptions(runtime_));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Attach(5000), host::AttachOutcome::Exited);
  EXPECT_EQ(second->WaitExit(5000), std::optional<int>(0));
  EXPECT_EQ(second->Stderr(), "");
  // The host tells why: the first copy holds the lock.
  EXPECT_EQ(second->EndedBeforeAttachText(),
            "another tablink is running for this user: " + runtime_.path() + "/tablink.exe.lock");
  ExpectServing();  // the first copy is untouched
}

TEST_F(TablinkSpine, ACopyInAnotherRuntimeDirectoryIsNotASecondCopy) {
  StartAttached();
  TempDir otherRuntime;
  auto other = StartProgram(TablinkOptions(otherRuntime));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Attach(5000), host::AttachOutcome::Accepted);
}

TEST_F(TablinkSpine, StartedWithoutAHostItReportsTheAttachFailure) {
  host::ProgramHost::Options options = TablinkOptions(runtime_);
  options.giveChannel = false;
  host_ = StartProgram(options);
  ASSERT_NE(host_, nullptr);
  // It holds its own single-copy lock while it starts: that is no other copy.
  EXPECT_EQ(host_->Attach(5000), host::AttachOutcome::Exited);
  EXPECT_EQ(host_->EndedBeforeAttachText(), "tablink ended before it attached");
  EXPECT_EQ(host_->WaitExit(5000), std::optional<int>(0));
  EXPECT_EQ(host_->Stderr(), std::string(kAttachFailure) + "\n");
}

TEST_F(TablinkSpine, ARefusedAttachIsReportedAndEndsTheProgram) {
  host::ProgramHost::Options options = TablinkOptions(runtime_);
  options.refuseAttach = true;
  host_ = StartProgram(options);
  ASSERT_NE(host_, nullptr);
  EXPECT_EQ(host_->Attach(5000), host::AttachOutcome::Refused);
  EXPECT_EQ(host_->WaitExit(5000), std::optional<int>(0));
  EXPECT_EQ(host_->Stderr(), std::string(kAttachFailure) + "\n");
}

TEST_F(TablinkSpine, AnIdleServerUsesNoCpuOnceItsLookForTheNextCommandEnds) {
  struct Case {
    const char* name;
    const char* spin;  // QLINK_SPIN_US, or null for the default
  };
  const Case cases[] = {{"the default look", nullptr}, {"the longest look", "10000"}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir runtime;
    host::ProgramHost::Options options = TablinkOptions(runtime);
    if (row.spin != nullptr) options.environment.push_back({"QLINK_SPIN_US", row.spin});
    host_ = StartProgram(options);
    ASSERT_NE(host_, nullptr);
    ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
    ExpectServing();
    // A second is a hundred ticks of a server that kept looking; an idle
    // one blocks in its receive and uses none.
    usleep(100000);
    long before = CpuTicks(host_->pid());
    usleep(1000000);
    long after = CpuTicks(host_->pid());
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 2);
    ExpectServing();
  }
}

// Whether the process has mapped a file whose path holds `part`.
bool Maps(pid_t pid, const std::string& part) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line))
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The shared libraries the process has mapped, by file name.
std::set<std::string> MappedLibraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    size_t slash = line.rfind('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    std::string name = line.substr(slash + 1);
    names.insert(name.substr(0, name.find(".so")));
  }
  return names;
}

TEST_F(TablinkSpine, AHeadlessServerMapsNoDrawingLibraryOnlyTheCAndCxxRuntimes) {
  host_ = StartProgram(TablinkOptions(runtime_));
  ASSERT_NE(host_, nullptr);
  ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
  ExpectServing();
  const std::set<std::string> allowed = {"libc", "libm", "libstdc++", "libgcc_s", "ld-linux-x86-64", "ld-linux-aarch64"};
  std::set<std::string> mapped = MappedLibraries(host_->pid());
  EXPECT_NE(mapped.count("libc"), 0u);  // the maps were read
  for (const std::string& name : mapped) {
    // The sanitizer build adds its own run-time libraries.
    if (name.find("san") != std::string::npos) continue;
    EXPECT_NE(allowed.count(name), 0u) << name << " is mapped";
  }
  EXPECT_EQ(mapped.count("libcairo"), 0u);
}

// Where the C++ run-time is linked into the program (the optimised build),
// nothing else brings the maths library in: the drawing takes it when it
// first draws, and a headless server never does.
TEST_F(TablinkSpine, AHeadlessServerWithItsOwnCxxRuntimeMapsNoMathsLibrary) {
  host_ = StartProgram(TablinkOptions(runtime_));
  ASSERT_NE(host_, nullptr);
  ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
  ExpectServing();
  std::set<std::string> mapped = MappedLibraries(host_->pid());
  ASSERT_NE(mapped.count("libc"), 0u);  // the maps were read
  for (const std::string& name : mapped)
    if (name == "libstdc++" || name.find("san") != std::string::npos)
      GTEST_SKIP() << "this build's programs load " << name << ", which needs libm";
  EXPECT_EQ(mapped.count("libm"), 0u);
}

TEST_F(TablinkSpine, WithoutADisplayToUseItLoadsNoDesktopToolkit) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
  };
  const Case cases[] = {
      {"no display", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"PLATFORM_BACKEND", ""}}},
      {"headless forced beside a display", {{"DISPLAY", ":0"}, {"PLATFORM_BACKEND", "headless"}}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir runtime;
    host::ProgramHost::Options options = TablinkOptions(runtime);
    for (const auto& variable : row.environment) options.environment.push_back(variable);
    host_ = StartProgram(options);
    ASSERT_NE(host_, nullptr);
    ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
    ExpectServing();
    EXPECT_TRUE(Maps(host_->pid(), "/libc.so"));  // the check itself sees libraries
    EXPECT_FALSE(Maps(host_->pid(), "libcairo"));  // loaded only at a first drawing
    EXPECT_FALSE(Maps(host_->pid(), "libgtk-3"));
    EXPECT_FALSE(Maps(host_->pid(), "platform_desktop"));
  }
}

TEST_F(TablinkSpine, AHostThatGoesAwayEndsItAfterTheReadFailureBox) {
  StartAttached();
  host_->CloseChannel();
  EXPECT_EQ(host_->WaitExit(10000), std::optional<int>(0));
  EXPECT_EQ(host_->Stderr(), std::string(kReadFailure) + "\n");
}

TEST_F(TablinkSpine, ASignalWhileWaitingForACommandEndsItCleanly) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir runtime;
    host_ = StartProgram(TablinkOptions(runtime));
    ASSERT_NE(host_, nullptr);
    ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
    ExpectServing();
    host_->Signal(signal);
    EXPECT_EQ(host_->WaitExit(5000), std::optional<int>(0));
    EXPECT_EQ(host_->Stderr(), "");
  }
}

}  // namespace
