// The handlers in this process, on the fault-injecting files and memory:
// the failures that are hard to reach through a real tablink (a write-back
// that fails at close, a lock that fails, an open that fails at each of its
// calls in turn). Replies travel over a real channel whose host end the
// test holds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extlink/qlink.h"
#include "platform/fault.h"
#include "server/command_loop.h"
#include "server/handlers.h"
#include "server/server.h"
#include "tests/server/server_fixture.h"

namespace servertest {
namespace {

using platform::FaultCall;

// The host end of this process's channel, attached once.
int HostEnd() {
  static int hostEnd = [] {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return -1;
    setenv("QLINK_FD", std::to_string(pair[1]).c_str(), 1);
    const uint8_t accept[2] = {0, 0};
    send(pair[0], accept, sizeof accept, 0);  // answered before it is asked
    uint16_t channel = 0, reserved = 0;
    if (extlink::QLinkAttach("tablink.exe", &channel, &reserved) < 0) return -1;
    uint8_t attach[64];
    recv(pair[0], attach, sizeof attach, 0);
    return pair[0];
  }();
  return hostEnd;
}

struct Answer {
  bool sent = false;
  uint16_t status = 0;
  std::vector<uint8_t> data;
};

class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(HostEnd(), 0);
    server_ = std::make_unique<server::Server>(faults_.files(), faults_.memory(), clock_);
    server_->reasons.quiet = true;  // the reason lines stay in lastLine
    server_->conversion.LoadLocaleTexts();
    server::ResetSlots(*server_);
  }
  void TearDown() override {
    faults_.Clear();
    server::CloseAllSlots(*server_);
  }

  // Puts the request in the message buffer, runs the handler and takes its
  // reply off the channel. (Public: the case tables call it.)
 public:
  Answer Run(void (*handler)(server::Server&), const std::vector<uint8_t>& payload) {
    if (!payload.empty()) std::memcpy(server_->messageBuffer, payload.data(), payload.size());
    server_->receivedLength = static_cast<uint16_t>(payload.size());
    handler(*server_);
    Answer answer;
    uint8_t packet[2 + server::MAX_MESSAGE + 16];
    ssize_t got = recv(HostEnd(), packet, sizeof packet, MSG_DONTWAIT);
    if (got >= 2) {
      answer.sent = true;
      answer.status = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
      answer.data.assign(packet + 2, packet + got);
    }
    return answer;
  }

 protected:
  // Reserves slot 0, names it and opens it; the open's answer.
  Answer OpenSlot(const std::string& path) {
    Run(server::HandleReserve, {});
    Run(server::HandleSetName, Concat({host::tablink::SlotPayload(0), TextBytes(path)}));
    return Run(server::HandleOpen, host::tablink::SlotPayload(0));
  }

  size_t OpenEngineTables() {
    size_t open = 0;
    for (tablefile::TableId id = 0; id < tablefile::TABLE_SLOTS; ++id) open += server_->engine.table(id) != nullptr;
    return open;
  }
  size_t OpenEngineMemos() {
    size_t open = 0;
    for (tablefile::MemoId id = 0; id < tablefile::MEMO_SLOTS; ++id) open += server_->engine.memo(id) != nullptr;
    return open;
  }

  TempDir dir_;
  platform::FaultInjector faults_;
  platform::FixedClock clock_{platform::LocalDate{2024, 6, 30}};
  std::unique_ptr<server::Server> server_;
};

const std::vector<Field> kFields = {{"NAME", 'C', 4}, {"DAY", 'D', 8}, {"N", 'N', 3, 2}, {"NOTE", 'M', 10}};

std::string MakeTable(const TempDir& dir) {
  std::vector<std::string> blocks;
  WriteBytes(dir.File("t.dbt"), MemoBytes({"memo"}, &blocks));
  WriteBytes(dir.File("t.dbf"), TableBytes(kFields, {{{"aaaa", "20000101", "   ", blocks[0]}},
                                                     {{"bbbb", "20010101", "   ", "          "}},
                                                     {{"cccc", "20020101", "   ", "          "}}}));
  return dir.File("t.dbf");
}

TEST_F(InProcess, CloseTellsTheHostWhenDataWasLost) {
  struct Case {
    const char* name;
    std::function<void(InProcess&)> change;  // what the host did before closing
    FaultCall failing;
    uint16_t status;
  } cases[] = {
      {"nothing fails", [](InProcess& t) { t.Run(server::HandleDelete, host::tablink::SlotPayload(0)); }, FaultCall::kAny,
       server::STATUS_OK},
      {"a pending deletion mark cannot be written",
       [](InProcess& t) { t.Run(server::HandleDelete, host::tablink::SlotPayload(0)); }, FaultCall::kWrite, server::STATUS_FAILED},
      {"the header cannot be updated", [](InProcess& t) { t.Run(server::HandleAppend, host::tablink::SlotPayload(0)); },
       FaultCall::kWrite, server::STATUS_FAILED},
      {"the header cannot be reached", [](InProcess& t) { t.Run(server::HandleAppend, host::tablink::SlotPayload(0)); },
       FaultCall::kSeek, server::STATUS_FAILED},
      {"nothing to write: the memo counter went to the file with the memo",
       [](InProcess& t) {
         t.Run(server::HandleWriteField, host::tablink::WriteFieldPayload(0, 3, host::tablink::WriteText("new memo")));
       },
       FaultCall::kWrite, server::STATUS_OK},
      {"the file cannot be closed", [](InProcess& t) { t.Run(server::HandleAppend, host::tablink::SlotPayload(0)); },
       FaultCall::kClose, server::STATUS_FAILED},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_EQ(OpenSlot(MakeTable(dir)).status, server::STATUS_OK);
    row.change(*this);
    if (row.failing != FaultCall::kAny) faults_.FailNth(row.failing, 1, true);
    Answer closed = Run(server::HandleClose, host::tablink::SlotPayload(0));
    faults_.Clear();
    ASSERT_TRUE(closed.sent);
    EXPECT_EQ(closed.status, row.status);
    EXPECT_TRUE(closed.data.empty());
    // The slot is free either way, and the engine holds nothing.
    EXPECT_FALSE(server_->slotTable[0].open());
    EXPECT_EQ(server_->slotTable[0].inUse, 0);
    EXPECT_EQ(server_->openSlotCount, 0);
    EXPECT_EQ(OpenEngineTables(), 0u);
    EXPECT_EQ(OpenEngineMemos(), 0u);
  }
}

TEST_F(InProcess, AFailedLockAnswersFailedWithTheReplyLayout) {
  struct Case {
    const char* name;
    void (*handler)(server::Server&);
    std::vector<uint8_t> payload;
    size_t replyLength;
  } cases[] = {
      {"read fields", server::HandleReadFields, Concat({host::tablink::SlotPayload(0), {0, 0, 0xFF, 0xFF}}), 0},
      {"write field", server::HandleWriteField, host::tablink::WriteFieldPayload(0, 0, host::tablink::WriteText("zzzz")), 0},
      {"store", server::HandleStore, host::tablink::SlotPayload(0), 0},
      {"append", server::HandleAppend, host::tablink::SlotPayload(0), 8},
      {"insert", server::HandleInsert, host::tablink::SlotPayload(0), 8},
      {"goto", server::HandleGoto, Concat({host::tablink::SlotPayload(0), {2, 0, 0, 0}}), 1},
  };
  std::string path = MakeTable(dir_);
  ASSERT_EQ(OpenSlot(path).status, server::STATUS_OK);
  const std::string before = ReadBytes(path);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    faults_.FailNth(FaultCall::kLock, 1);
    Answer answer = Run(row.handler, row.payload);
    faults_.Clear();
    ASSERT_TRUE(answer.sent);
    EXPECT_EQ(answer.status, server::STATUS_FAILED);
    EXPECT_EQ(answer.data.size(), row.replyLength);
  }
  // Nothing reached the record buffer or the file.
  Answer read = Run(server::HandleReadFields, Concat({host::tablink::SlotPayload(0), {0, 0, 0xFF, 0xFF}}));
  EXPECT_EQ(read.status, server::STATUS_OK);
  EXPECT_EQ(read.data, TextBytes("aaaa"));
  EXPECT_EQ(Run(server::HandleCount, host::tablink::SlotPayload(0)).data, DoubleBytes(3));
  EXPECT_EQ(ReadBytes(path), before);
}

// Every call of an open failing in turn: the answer is a clean failure
// with nothing left open, or a success.
TEST_F(InProcess, AnOpenThatFailsAtAnyCallLeavesNothingOpen) {
  std::string path = MakeTable(dir_);
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    Run(server::HandleReserve, {});
    Run(server::HandleSetName, Concat({host::tablink::SlotPayload(0), TextBytes(path)}));
    faults_.FailNth(FaultCall::kAny, n);
    Answer open = Run(server::HandleOpen, host::tablink::SlotPayload(0));
    bool fired = faults_.faultsFired() > 0;
    faults_.Clear();
    faults_.ResetCounts();
    ASSERT_TRUE(open.sent);
    ASSERT_EQ(open.data.size(), 17u);
    const server::TableSlot& slot = server_->slotTable[0];
    if (open.status == server::STATUS_OK) {
      EXPECT_TRUE(slot.open());
      EXPECT_EQ(DoubleIn(open.data, 8), 3);
    } else if (slot.open()) {
      // The table opened but record 1 could not be loaded.
      EXPECT_EQ(slot.current, server::NO_RECORD);
      EXPECT_EQ(slot.atEnd, 1);
      EXPECT_EQ(OpenEngineTables(), 1u);
    } else {
      EXPECT_EQ(OpenEngineTables(), 0u);
      EXPECT_EQ(OpenEngineMemos(), 0u);
      EXPECT_EQ(slot.recordBuffer, platform::MEMORY_NO_BLOCK);
      EXPECT_EQ(slot.fieldTable, platform::MEMORY_NO_BLOCK);
    }
    Answer closed = Run(server::HandleClose, host::tablink::SlotPayload(0));
    EXPECT_EQ(closed.status, server::STATUS_OK);
    EXPECT_EQ(OpenEngineTables(), 0u);
    EXPECT_EQ(OpenEngineMemos(), 0u);
    if (!fired) break;
    ASSERT_LT(n, 200);
  }
}

// A pack during which a write fails (the 1st, the 2nd, ... once, or from
// then on) answers STATUS_FAILED: the host must not take a half-done pack
// for a finished one. Without a fault it answers OK with the count left.
TEST_F(InProcess, APackWhoseWriteFailsAnswersFailed) {
  const std::vector<Field> fields = {{"NAME", 'C', 4}};
  const std::vector<Row> rows = {{{"aaaa"}}, {{"bbbb"}, true}, {{"cccc"}}, {{"dddd"}, true}, {{"eeee"}}};
  for (bool persist : {false, true}) {
    int64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(persist ? "persistent" : "once") + ", write " + std::to_string(n));
      ASSERT_LE(n, 200) << "the pack still writes after 200 writes";
      TempDir dir;
      WriteBytes(dir.File("p.dbf"), TableBytes(fields, rows));
      ASSERT_EQ(OpenSlot(dir.File("p.dbf")).status, server::STATUS_OK);
      faults_.FailNth(FaultCall::kWrite, n, persist);
      Answer packed = Run(server::HandlePack, host::tablink::SlotPayload(0));
      const bool fired = faults_.faultsFired() > 0;
      faults_.Clear();
      faults_.ResetCounts();
      ASSERT_TRUE(packed.sent);
      ASSERT_EQ(packed.data.size(), 8u);
      Run(server::HandleClose, host::tablink::SlotPayload(0));
      if (!fired) {
        EXPECT_EQ(packed.status, server::STATUS_OK);
        EXPECT_EQ(DoubleIn(packed.data, 0), 3);
        break;
      }
      EXPECT_EQ(packed.status, server::STATUS_FAILED) << "a write failed, yet the pack answered OK";
    }
    EXPECT_GT(n, 1) << "the pack wrote nothing";
  }
}

TEST_F(InProcess, ValuesThatCannotBeLaidOutLeaveTheFieldAsItWas) {
  std::string path = MakeTable(dir_);
  ASSERT_EQ(OpenSlot(path).status, server::STATUS_OK);
  const std::vector<uint8_t> readAll = Concat({host::tablink::SlotPayload(0), {0, 0, 1, 0, 2, 0, 0xFF, 0xFF}});
  const Answer before = Run(server::HandleReadFields, readAll);
  ASSERT_EQ(before.status, server::STATUS_OK);
  // The date formatter gets no memory for its text.
  host::tablink::DateValue date;
  ASSERT_TRUE(host::tablink::ParseIsoDate("1999-12-31", &date));
  server_->conversion.heap.FailResize(1, true);
  Answer dated = Run(server::HandleWriteField, host::tablink::WriteFieldPayload(0, 1, host::tablink::WriteDate(date)));
  server_->conversion.heap.FailResize(0);
  EXPECT_TRUE(dated.sent);
  EXPECT_EQ(dated.status, server::STATUS_FAILED);
  // A field of width 3 with 2 decimals has no room for "0.00", and no
  // number field takes "nan".
  Answer zero = Run(server::HandleWriteField, host::tablink::WriteFieldPayload(0, 2, host::tablink::WriteNoValue()));
  EXPECT_EQ(zero.status, server::STATUS_FAILED);
  Answer notANumber = Run(server::HandleWriteField, host::tablink::WriteFieldPayload(0, 2, host::tablink::WriteNumber(std::nan(""))));
  EXPECT_EQ(notANumber.status, server::STATUS_FAILED);
  EXPECT_EQ(Run(server::HandleReadFields, readAll).data, before.data);
  // With memory the date goes in.
  EXPECT_EQ(Run(server::HandleWriteField, host::tablink::WriteFieldPayload(0, 1, host::tablink::WriteDate(date))).status, server::STATUS_OK);
  Answer after = Run(server::HandleReadFields, Concat({host::tablink::SlotPayload(0), {1, 0, 0xFF, 0xFF}}));
  int32_t day = 0;
  ASSERT_EQ(after.data.size(), 8u);
  std::memcpy(&day, after.data.data(), 4);
  EXPECT_EQ(day, date.day);
}

TEST_F(InProcess, CloseAllSlotsClosesEveryOpenTableAndFreesTheSlots) {
  std::string path = MakeTable(dir_);
  ASSERT_EQ(OpenSlot(path).status, server::STATUS_OK);
  Run(server::HandleGoto, Concat({host::tablink::SlotPayload(0), {3, 0, 0, 0}}));
  ASSERT_EQ(Run(server::HandleDelete, host::tablink::SlotPayload(0)).status, server::STATUS_OK);
  server::CloseAllSlots(*server_);
  EXPECT_FALSE(server_->slotTable[0].open());
  EXPECT_EQ(server_->openSlotCount, 0);
  EXPECT_EQ(OpenEngineTables(), 0u);
  EXPECT_EQ(OpenEngineMemos(), 0u);
  std::string file = ReadBytes(path);
  const size_t headerLength = 32 + 32 * kFields.size() + 1;
  EXPECT_EQ(file[headerLength + 2 * (1 + DataLength(kFields))], '*');
  EXPECT_EQ(static_cast<uint8_t>(file[1]), 124);  // the clock's 2024-06-30
  EXPECT_EQ(file[2], 6);
  EXPECT_EQ(file[3], 30);
}

TEST_F(InProcess, AnInjectedFaultLeavesAReasonWithTheEngineStep) {
  // An injected fault comes with no system error: the reason line names
  // the file and what the step means.
  std::string path = MakeTable(dir_);
  ASSERT_EQ(OpenSlot(path).status, server::STATUS_OK);
  faults_.FailNth(FaultCall::kWrite, 1, true);
  std::vector<uint8_t> request = host::tablink::SlotPayload(0);
  std::memcpy(server_->messageBuffer, request.data(), request.size());
  server_->receivedLength = static_cast<uint16_t>(request.size());
  server::DispatchCommand(*server_, server::CMD_DELETE);
  faults_.Clear();
  uint8_t packet[16];
  ASSERT_GE(recv(HostEnd(), packet, sizeof packet, MSG_DONTWAIT), 2);
  EXPECT_EQ(packet[0] | (packet[1] << 8), server::STATUS_FAILED);
  EXPECT_EQ(server_->reasons.lastLine,
            "tablink: delete slot 0: " + path + ": a write-back was short (the disk may be full) (1206)");
}

// The first read of an open that fails is told as a failed read; only a
// file that is really too short says it is shorter than any table.
TEST_F(InProcess, AFailedFirstReadAtOpenIsNotTakenForAShortFile) {
  std::string path = MakeTable(dir_);
  faults_.FailNth(FaultCall::kRead, 1);
  EXPECT_EQ(OpenSlot(path).status, server::STATUS_FAILED);
  faults_.Clear();
  // The handler runs without the command loop, so the line's command is not
  // named: its reason is what counts.
  const std::string reason = ": " + path + ": the first bytes of the file could not be read (203)";
  const std::string& line = server_->reasons.lastLine;
  ASSERT_GE(line.size(), reason.size());
  EXPECT_EQ(line.substr(line.size() - reason.size()), reason) << line;
}

}  // namespace
}  // namespace servertest
