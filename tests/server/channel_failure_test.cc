// A channel that fails under tablink (the host's end closed, a packet too
// short to hold a code, the host killed): tablink reports the read failure,
// closes every open table as CMD_QUIT does, frees its single-copy lock and
// ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using namespace host::tablink;

const std::vector<Field> kFields = {{"NAME", 'C', 6}, {"NOTE", 'M', 10}};
constexpr size_t kHeaderLength = 32 + 32 * 2 + 1;
constexpr size_t kRecordLength = 1 + 6 + 10;
const char kReadFailure[] =
    "MessageBox [TARVEN] Failure during a database read. Save your knowledge base and exit MS "
    "Windows.\n";

enum class Failure { HostEndClosed, OneBytePacket, HostKilled };

struct Case {
  const char* name;
  Failure failure;
};

TablinkClient::Options ClientOptions(const TempDir& runtime) {
  TablinkClient::Options options;
  options.program = std::string(PROJECT_BIN_DIR) + "/tablink";
  options.environment = {{"XDG_RUNTIME_DIR", runtime.path()}, {"PLATFORM_BACKEND", "headless"}};
  options.timeoutMs = 10000;
  return options;
}

// Opens the table in a slot and leaves changes that only a close writes:
// one appended record (the header's count) and a deletion mark in the
// engine's buffer. True when every command answered OK.
bool LeaveChangesPending(TablinkClient& client, const std::string& table) {
  auto reserved = client.Reserve();
  if (!reserved || !reserved->ok()) return false;
  uint16_t slot = reserved->WordAt(0);
  auto named = client.SetName(slot, table);
  auto opened = client.Open(slot);
  if (!named || !named->ok() || !opened || !opened->reply.ok()) return false;
  for (const auto& [code, payload] : std::vector<std::pair<uint16_t, std::vector<uint8_t>>>{
           {server::CMD_WRITE_FIELD, WriteFieldPayload(slot, 0, WriteText("four"))},
           {server::CMD_APPEND, SlotPayload(slot)},
           {server::CMD_GOTO, Concat({SlotPayload(slot), {2, 0, 0, 0}})},
           {server::CMD_DELETE, SlotPayload(slot)}}) {
    auto reply = client.Call(code, payload);
    if (!reply || reply->status != server::STATUS_OK) return false;
  }
  return true;
}

// True when nobody holds the single-copy lock of tablink in `runtime`.
bool LockIsFree(const TempDir& runtime) {
  int fd = open(runtime.File("tablink.exe.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

template <typename Predicate>
bool Within(int ms, Predicate predicate) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

// A host in a child process of its own: it starts tablink, leaves changes
// pending, reports tablink's process id on `report` and waits to be killed.
pid_t StartHostProcess(const TempDir& runtime, const std::string& table, int* report) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    std::string error;
    auto client = TablinkClient::Start(ClientOptions(runtime), &error);
    pid_t server = client && LeaveChangesPending(*client, table) ? client->host().pid() : -1;
    ssize_t ignored = write(pipeEnds[1], &server, sizeof server);
    (void)ignored;
    for (;;) pause();
  }
  close(pipeEnds[1]);
  *report = pipeEnds[0];
  return child;
}

TEST(ServerChannelFailure, ClosesEveryTableFreesTheLockAndEnds) {
  const Case cases[] = {
      {"the host's end closed", Failure::HostEndClosed},
      {"a 1-byte packet", Failure::OneBytePacket},
      {"the host killed", Failure::HostKilled},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir, runtime;
    const std::string table = dir.File("t.dbf");
    std::vector<std::string> blocks;
    WriteBytes(dir.File("t.dbt"), MemoBytes({}, &blocks));
    WriteBytes(table, TableBytes(kFields, {{{"one", ""}}, {{"two", ""}}, {{"three", ""}}}));

    if (row.failure == Failure::HostKilled) {
      int report = -1;
      pid_t hostProcess = StartHostProcess(runtime, table, &report);
      ASSERT_GT(hostProcess, 0);
      pid_t server = -1;
      ASSERT_EQ(read(report, &server, sizeof server), static_cast<ssize_t>(sizeof server));
      close(report);
      ASSERT_GT(server, 0) << "the host process could not leave its changes pending";
      kill(hostProcess, SIGKILL);
      waitpid(hostProcess, nullptr, 0);
      // tablink is no child of ours: its end shows as its lock coming free.
      EXPECT_TRUE(Within(10000, [&] { return LockIsFree(runtime); }));
    } else {
      std::string error;
      auto client = TablinkClient::Start(ClientOptions(runtime), &error);
      ASSERT_NE(client, nullptr) << error;
      ASSERT_TRUE(LeaveChangesPending(*client, table));
      if (row.failure == Failure::HostEndClosed) {
        client->host().CloseChannel();
      } else {
        const uint8_t oneByte = 0x1B;
        ASSERT_TRUE(client->host().SendRawPacket(&oneByte, 1));
      }
      EXPECT_EQ(client->host().WaitExit(10000), std::optional<int>(0));
      EXPECT_EQ(client->host().Stderr(), kReadFailure);
      EXPECT_TRUE(LockIsFree(runtime));
    }

    std::string file = ReadBytes(table);
    ASSERT_GT(file.size(), kHeaderLength + 4 * kRecordLength);
    EXPECT_EQ(Get32(file, 4), 4u);
    EXPECT_EQ(file[kHeaderLength + kRecordLength], '*');
    DbfView view = ReadWithDbfread(table);
    ASSERT_TRUE(view.ok) << view.error;
    ASSERT_EQ(view.records.size(), 4u);
    EXPECT_TRUE(view.records[1].deleted);
    EXPECT_EQ(view.records[3].values[0], Hex("four"));

    // The next tablink in the same runtime directory attaches at once.
    std::string error;
    auto next = TablinkClient::Start(ClientOptions(runtime), &error);
    ASSERT_NE(next, nullptr) << error;
    auto count = next->Reserve();
    EXPECT_TRUE(count && count->ok());
  }
}

}  // namespace
}  // namespace servertest
