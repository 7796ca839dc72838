// Ending qhost ends its program cleanly: SIGINT, SIGTERM or SIGHUP to a
// running `qhost table` closes tablink's channel (and, if tablink has not
// ended after a short grace time, sends it SIGTERM), so tablink closes its
// tables; qhost says how tablink ended. A second `qhost table` for the same
// user says that another tablink holds the single-copy lock.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/qhost/qhost_run.h"
#include "tests/support/process_table.h"
#include "tests/server/server_fixture.h"

extern char** environ;

namespace servertest {
namespace {

const std::vector<Field> kFields = {{"NAME", 'C', 8}};
constexpr size_t kHeaderLength = 32 + 32 + 1;
constexpr size_t kRecordLength = 1 + 8;

// The pid of a live child of `parent` named `name`, or -1.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found = testsupport::ChildrenNamed(parent, name);
  return found.empty() ? -1 : found.back();
}

template <typename Condition>
bool Within(int ms, Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A `qhost table` reading commands from a pipe that the test keeps open, so
// it waits for more while the test signals it.
class RunningQhost {
 public:
  RunningQhost(const TempDir& dir, const TempDir& runtime, const std::string& subcommand = "table") : dir_(dir) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    input_ = pipeEnds[1];
    std::string command = "cd '" + dir.path() + "' && XDG_RUNTIME_DIR='" + runtime.path() +
                          "' PLATFORM_BACKEND=headless exec '" + PROJECT_BIN_DIR +
                          "/qhost' " + subcommand + " >qhost.out 2>qhost.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[0]);
  }
  ~RunningQhost() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && !exit_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Type(const std::string& lines) {
    if (write(input_, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) ADD_FAILURE() << "no input";
  }
  std::string Output() const { return ReadBytes(dir_.File("qhost.out")); }
  std::string Errors() const { return ReadBytes(dir_.File("qhost.err")); }

  // Its exit status once it has ended within `ms`.
  std::optional<int> WaitExit(int ms) {
    Within(ms, [&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) exit_ = status;
      return exit_.has_value();
    });
    return exit_;
  }

 private:
  const TempDir& dir_;
  int input_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

TEST(QhostSignals, EachSignalEndsTablinkAndClosesItsTable) {
  struct Case {
    const char* name;
    int signal;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir, runtime;
    WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann"}}, {{"Bob"}}}));
    RunningQhost qhost(dir, runtime);
    ASSERT_TRUE(qhost.started());
    // The deletion mark is written at once; the header's date waits for
    // the close, which alone rewrites it.
    qhost.Type("reserve\nname 0 shop.dbf\nopen 0\ngoto 0 2\ndelete 0\necho READY\n");
    ASSERT_TRUE(Within(10000, [&] { return qhost.Output().find("READY") != std::string::npos; })) << qhost.Output();
    pid_t tablink = ChildNamed(qhost.pid(), "tablink");
    ASSERT_GT(tablink, 0);
    ASSERT_EQ(ReadBytes(dir.File("shop.dbf"))[kHeaderLength + kRecordLength], '*') << "the mark is written through";
    ASSERT_EQ(static_cast<uint8_t>(ReadBytes(dir.File("shop.dbf"))[1]), kHeaderYear) << "the header waits for the close";

    ASSERT_EQ(kill(qhost.pid(), row.signal), 0);
    std::optional<int> status = qhost.WaitExit(15000);
    ASSERT_TRUE(status.has_value()) << "qhost did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 128 + row.signal);
    std::string errors = qhost.Errors();
    EXPECT_EQ(errors.rfind(std::string("qhost: ") + row.name + ": closed tablink's channel; ", 0), 0u) << errors;
    EXPECT_NE(errors.find("it ended with exit code 0\n"), std::string::npos) << errors;
    EXPECT_TRUE(kill(tablink, 0) != 0 && errno == ESRCH) << "tablink is still running";
    std::string table = ReadBytes(dir.File("shop.dbf"));
    ASSERT_GT(table.size(), kHeaderLength + kRecordLength);
    EXPECT_EQ(table[kHeaderLength + kRecordLength], '*') << "the deletion mark was lost";
    EXPECT_NE(static_cast<uint8_t>(table[1]), kHeaderYear) << "the header was not rewritten at close";
  }
}

TEST(QhostSignals, EverySubcommandEndsItsProgramOnASignal) {
  struct Case {
    const char* name;
    std::string subcommand;
    std::string program;
  } cases[] = {
      {"raw, waiting for a line", "raw --name tablink.exe tablink", "tablink"},
      {"chart, showing a chart", "chart --wait 30 fruit.txt Fruit", "wedgix"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir, runtime;
    WriteBytes(dir.File("fruit.txt"), "Apples,3\nPears,2\n");
    RunningQhost qhost(dir, runtime, row.subcommand);
    ASSERT_TRUE(qhost.started());
    pid_t program = -1;
    ASSERT_TRUE(Within(10000, [&] { return (program = ChildNamed(qhost.pid(), row.program)) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // attached and waiting
    ASSERT_EQ(kill(qhost.pid(), SIGTERM), 0);
    std::optional<int> status = qhost.WaitExit(15000);
    ASSERT_TRUE(status.has_value()) << "qhost did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM);
    std::string errors = qhost.Errors();
    EXPECT_NE(errors.find("qhost: SIGTERM: closed " + row.program + "'s channel; "), std::string::npos) << errors;
    EXPECT_TRUE(kill(program, 0) != 0 && errno == ESRCH) << row.program << " is still running";
  }
}

TEST(QhostSignals, ASecondQhostTableSaysAnotherTablinkIsRunning) {
  TempDir dir, runtime;
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann"}}}));
  RunningQhost first(dir, runtime);
  ASSERT_TRUE(first.started());
  first.Type("reserve\necho READY\n");
  ASSERT_TRUE(Within(10000, [&] { return first.Output().find("READY") != std::string::npos; })) << first.Output();

  qhosttest::CommandRun second = qhosttest::RunQhost(runtime.path(), {"table"});
  EXPECT_EQ(second.output,
            "qhost table: another tablink is running for this user: " + runtime.path() + "/tablink.exe.lock\n");
  EXPECT_EQ(second.exitCode, 1);

  // Once the first has ended, the lock is free and the message gone.
  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  ASSERT_TRUE(first.WaitExit(15000).has_value());
  qhosttest::CommandRun third = qhosttest::RunQhost(runtime.path(), {"table"});
  EXPECT_EQ(third.output.find("another tablink"), std::string::npos) << third.output;
  EXPECT_EQ(third.exitCode, 0) << third.output;
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

// A program that pays no heed to its channel: on a signal to qhost, the
// channel is closed first, and when the program has not ended after the
// grace time it is sent SIGTERM, which ends it. The program starts with no
// signal blocked, although qhost blocks the ending signals in its threads
// (else SIGTERM would wait, blocked, and only SIGKILL would end it).
TEST(QhostSignals, AProgramThatIgnoresTheClosedChannelIsSentSigterm) {
  TempDir dir, runtime;
  // Not a shell script: a shell clears its signal mask when it starts.
  const std::string script = dir.File("deaf.py");
  WriteBytes(script,
             "import os, time\n"
             "mask = [l for l in open('/proc/self/status') if l.startswith('SigBlk:')][0]\n"
             "open(os.path.join(os.path.dirname(__file__), 'mask.txt.part'), 'w').write(mask)\n"
             "os.rename(os.path.join(os.path.dirname(__file__), 'mask.txt.part'),"
             " os.path.join(os.path.dirname(__file__), 'mask.txt'))\n"
             "time.sleep(60)\n");
  RunningQhost qhost(dir, runtime, "raw --name deaf /usr/bin/python3 '" + script + "'");
  ASSERT_TRUE(qhost.started());
  pid_t sleeper = -1;
  ASSERT_TRUE(Within(10000, [&] { return (sleeper = ChildNamed(qhost.pid(), "python3")) > 0; }));
  ASSERT_TRUE(Within(10000, [&] { return !ReadBytes(dir.File("mask.txt")).empty(); }));
  EXPECT_EQ(ReadBytes(dir.File("mask.txt")), "SigBlk:\t0000000000000000\n") << "the program starts with signals blocked";
  ASSERT_EQ(kill(qhost.pid(), SIGINT), 0);
  std::optional<int> status = qhost.WaitExit(15000);
  ASSERT_TRUE(status.has_value()) << "qhost did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGINT);
  std::string errors = qhost.Errors();
  const std::string expected =
      "qhost: SIGINT: closed python3's channel; it had not ended after 1000 ms, so it was sent SIGTERM; ";
  EXPECT_EQ(errors.find(expected), 0u) << errors;
  EXPECT_EQ(errors.find("did not end after SIGTERM"), std::string::npos) << errors;
  EXPECT_TRUE(kill(sleeper, 0) != 0 && errno == ESRCH) << "the program is still running";
}

// The host end that goes away closes the channel and waits for tablink to
// end by itself, which it does once it has closed its tables: the header's
// date, rewritten only by a close, is today's.
TEST(HostEnd, ClosingTheChannelWaitsForTablinkToCloseItsTables) {
  TempDir dir;
  WriteBytes(dir.File("shop.dbf"), TableBytes(kFields, {{{"Ann"}}, {{"Bob"}}}));
  pid_t pid = -1;
  {
    Tablink tablink;
    ASSERT_TRUE(tablink.ok());
    ASSERT_EQ(tablink.Open(dir.File("shop.dbf")), 0);
    ASSERT_EQ(tablink.Call(server::CMD_DELETE, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
    ASSERT_EQ(static_cast<uint8_t>(ReadBytes(dir.File("shop.dbf"))[1]), kHeaderYear);
    pid = tablink->host().pid();
  }
  EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "tablink is still running";
  EXPECT_NE(static_cast<uint8_t>(ReadBytes(dir.File("shop.dbf"))[1]), kHeaderYear)
      << "tablink was ended before it closed its table";
}

}  // namespace
}  // namespace servertest
