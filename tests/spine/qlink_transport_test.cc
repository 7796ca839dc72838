// The channel transport between the host end and a program: attach, the
// receive capacity, short packets and a host that goes away.
#include <cstdint>
#include <vector>

#include "tests/spine/spine_fixture.h"

namespace {

// One report of the probe, decoded: three 16-bit fields sent low byte first, then the bytes its
// receive delivered.
struct Report {
  int16_t result;
  uint16_t code;
  uint16_t length;
  std::vector<uint8_t> data;
};

class Transport : public ::testing::Test {
 protected:
  // The probe attaches under `name` while the host accepts only `expected`, so passing two
  // different names provokes a refusal. The probe reads `capacity` into 16 bits, so it must stay
  // at or below 65535.
  void StartProbe(const std::string& name, int capacity, const std::string& expected = "probe") {
    host::ProgramHost::Options options;
    options.program = std::string(PROJECT_TEST_BIN_DIR) + "/qlink_probe";
    options.arguments = {name, std::to_string(capacity)};
    options.expectedName = expected;
    host_ = StartProgram(options);
    ASSERT_NE(host_, nullptr);
  }

  // Waits up to 5 seconds for the probe's answer to one receive. The probe sends one report per
  // receive, so call this once for each message sent, or later reports pair with the wrong
  // message.
  Report NextReport() {
    host::HostMessage message;
    Report report{};
    EXPECT_EQ(host_->Receive(&message, 5000), host::ReceiveOutcome::Message);
    EXPECT_EQ(message.code, 0x5000);
    // The three fields take six bytes; with fewer, the indexing below would run past the end, so
    // the test fails and gets a zeroed report.
    if (message.data.size() < 6) {
      ADD_FAILURE() << "short report";
      return report;
    }
    // The cast restores the sign: bytes FF FF become 65535, then -1, which is how a failed receive
    // shows up.
    report.result = static_cast<int16_t>(message.data[0] | (message.data[1] << 8));
    report.code = static_cast<uint16_t>(message.data[2] | (message.data[3] << 8));
    report.length = static_cast<uint16_t>(message.data[4] | (message.data[5] << 8));
    report.data.assign(message.data.begin() + 6, message.data.end());
    return report;
  }

  std::unique_ptr<host::ProgramHost> host_;
};

std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  // A step of 7 gives 256 different values before repeating, so shifted or misplaced bytes show up
  // in a comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST_F(Transport, MessagesArriveWithTheirCodeAndAreCutToTheCapacity) {
  struct Case {
    const char* name;
    size_t sent;
    size_t delivered;
  };
  const Case cases[] = {
      {"empty", 0, 0},           {"one byte", 1, 1},
      {"just fits", 40, 40},     {"one too many", 41, 40},
      {"far longer", 4096, 40},
  };
  // One probe serves all rows, since it loops for as long as its receives succeed.
  StartProbe("probe", 40);
  ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> sent = Counting(row.sent);
    ASSERT_TRUE(host_->Send(0xF02B, sent));
    Report report = NextReport();
    // Cutting is not an error: 41 bytes sent at capacity 40 still give result 0, with length 40.
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.code, 0xF02B);
    EXPECT_EQ(report.length, row.delivered);
    EXPECT_EQ(report.data, std::vector<uint8_t>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(row.delivered)));
  }
}

TEST_F(Transport, TheFullTablinkCapacityIsDelivered) {
  StartProbe("probe", 5000);
  ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
  std::vector<uint8_t> sent = Counting(6000);
  ASSERT_TRUE(host_->Send(0x0001, sent));
  Report report = NextReport();
  EXPECT_EQ(report.length, 5000);
  EXPECT_EQ(report.data, std::vector<uint8_t>(sent.begin(), sent.begin() + 5000));
}

TEST_F(Transport, APacketTooShortToHoldACodeFailsTheReceive) {
  StartProbe("probe", 40);
  ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
  const uint8_t oneByte = 0x2B;
  ASSERT_TRUE(host_->SendRawPacket(&oneByte, 1));
  Report report = NextReport();
  EXPECT_LT(report.result, 0);
  // Exit 3 means the receive failed but its report still got out; 4 would mean the report failed
  // too.
  EXPECT_EQ(host_->WaitExit(5000), std::optional<int>(3));
}

TEST_F(Transport, AnAttachUnderAnotherNameIsRefused) {
  StartProbe("OTHER.EXE", 40, "probe");
  EXPECT_EQ(host_->Attach(5000), host::AttachOutcome::Refused);
  EXPECT_EQ(host_->attachedName(), "OTHER.EXE");
  // The probe exits with 10 minus the attach result, so -2 gives 12.
  EXPECT_EQ(host_->WaitExit(5000), std::optional<int>(12));
}

TEST_F(Transport, NoChannelMeansTheAttachFails) {
  host::ProgramHost::Options options;
  options.program = std::string(PROJECT_TEST_BIN_DIR) + "/qlink_probe";
  options.arguments = {"probe", "40"};
  options.giveChannel = false;
  host_ = StartProgram(options);
  ASSERT_NE(host_, nullptr);
  EXPECT_EQ(host_->WaitExit(5000), std::optional<int>(11));
}

TEST_F(Transport, AHostThatGoesAwayFailsTheReceiveWithoutASignal) {
  StartProbe("probe", 40);
  ASSERT_EQ(host_->Attach(5000), host::AttachOutcome::Accepted);
  host_->CloseChannel();
  // The probe's receive fails, its report's send fails too (exit 4), and
  // SIGPIPE, at its default action in the probe, does not kill it on the way
  // (that would be exit 141).
  EXPECT_EQ(host_->WaitExit(5000), std::optional<int>(4));
}

}  // namespace
