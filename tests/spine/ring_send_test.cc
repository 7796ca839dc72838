// A send over either end's ring that finds the ring full: it waits for room,
// and once it finds some it rings the doorbell on the channel's socket when
// the other end sleeps there, as a send that found room at once does. The
// rings are the real two ends over one region in memory; the test takes
// messages at the receiving end between the sender's tries.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "extlink/qlink.h"
#include "extlink/qlink_rings.h"
#include "extlink/ring_send.h"
#include "host/host_rings.h"
#include "host/ring_send.h"
#include "platform/qlink_wire.h"

namespace {

using extlink::ProgramRings;
using host::HostRings;

constexpr size_t kMessageBytes = 1000;
constexpr uint16_t kFillCode = 7;
constexpr uint16_t kLastCode = 9;

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

// What a try found, whichever end sent.
enum class Found { Room, Full, Broken };

// One region with both ends open, a socket pair beside it, and the send of
// one end (the other end receives).
class Channel {
 public:
  virtual ~Channel() {
    for (int fd : sockets_)
      if (fd >= 0) close(fd);
  }

  bool Open(std::string* reason) {
    const size_t size = HostRings::RegionBytes();
    region_.reset(static_cast<uint8_t*>(std::aligned_alloc(64, size)));
    std::memset(region_.get(), 0, size);
    HostRings::LayOut(region_.get());
    host_ = HostRings::Over(region_.get());
    if (!program_.Open(region_.get(), size, reason)) return false;
    program_.MarkTaken();
    return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets_) == 0;
  }

  // Fills the sender's ring; the number of messages it holds.
  size_t Fill() {
    std::vector<uint8_t> bytes(kMessageBytes, 'f');
    size_t sent = 0;
    while (TrySend(kFillCode, bytes) == Found::Room) ++sent;
    return sent;
  }
  // The receiving end takes one message; its code (0 for none).
  virtual uint16_t TakeOne() = 0;
  // The receiving end sleeps on the socket (or, with false, is awake).
  virtual void ReceiverSleepsOnSocket(bool sleeps) = 0;
  virtual Found TrySend(uint16_t code, const std::vector<uint8_t>& bytes) = 0;
  // The whole send with its waits: true when it reports success.
  virtual bool SendWaiting(const std::function<Found()>& trySend, const std::function<bool()>& gone) = 0;

  // How many doorbell bytes wait on the receiving end's socket.
  int Doorbells() {
    int count = 0;
    uint8_t byte = 0;
    while (recv(sockets_[1], &byte, sizeof byte, MSG_DONTWAIT) == 1) ++count;
    return count;
  }

 protected:
  std::unique_ptr<uint8_t, AlignedFree> region_;
  std::unique_ptr<HostRings> host_;
  ProgramRings program_;
  int sockets_[2] = {-1, -1};  // [0] the sender's, [1] the receiver's
};

class HostSends : public Channel {
 public:
  uint16_t TakeOne() override {
    uint16_t code = 0;
    size_t delivered = 0;
    return program_.TryReceive(&code, buffer_.data(), buffer_.size(), &delivered) == ProgramRings::Received::Message
               ? code
               : 0;
  }
  void ReceiverSleepsOnSocket(bool sleeps) override {
    program_.SetReceiverWaits(sleeps ? platform::kQLinkShmSocketSleep : platform::kQLinkShmAwake);
  }
  Found TrySend(uint16_t code, const std::vector<uint8_t>& bytes) override {
    return Of(host_->TrySend(code, bytes.data(), bytes.size()));
  }
  bool SendWaiting(const std::function<Found()>& trySend, const std::function<bool()>& gone) override {
    auto again = [&] {
      Found found = trySend();
      return found == Found::Full ? HostRings::Sent::Full : last_;
    };
    return host::SendOverRing(*host_, sockets_[0], again, gone);
  }

 private:
  Found Of(HostRings::Sent sent) {
    if (sent == HostRings::Sent::Full) return Found::Full;
    if (sent == HostRings::Sent::Broken) return Found::Broken;
    last_ = sent;
    return Found::Room;
  }
  HostRings::Sent last_ = HostRings::Sent::Sent;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(platform::kQLinkShmRingCapacity);
};

class ProgramSends : public Channel {
 public:
  uint16_t TakeOne() override {
    uint16_t code = 0;
    std::vector<uint8_t> data;
    return host_->TryReceive(&code, &data) == HostRings::Received::Message ? code : 0;
  }
  void ReceiverSleepsOnSocket(bool sleeps) override {
    host_->SetReceiverWaits(sleeps ? platform::kQLinkShmSocketSleep : platform::kQLinkShmAwake);
  }
  Found TrySend(uint16_t code, const std::vector<uint8_t>& bytes) override {
    return Of(program_.TrySend(code, bytes.data(), bytes.size()));
  }
  bool SendWaiting(const std::function<Found()>& trySend, const std::function<bool()>& gone) override {
    auto again = [&] {
      Found found = trySend();
      return found == Found::Full ? ProgramRings::Sent::Full : last_;
    };
    return extlink::SendOverRing(program_, sockets_[0], again, gone) == extlink::QLINK_OK;
  }

 private:
  Found Of(ProgramRings::Sent sent) {
    if (sent == ProgramRings::Sent::Full) return Found::Full;
    if (sent == ProgramRings::Sent::Broken) return Found::Broken;
    last_ = sent;
    return Found::Room;
  }
  ProgramRings::Sent last_ = ProgramRings::Sent::Sent;
};

struct Sender {
  const char* name;
  std::function<std::unique_ptr<Channel>()> make;
};
const Sender kSenders[] = {
    {"the host sends", [] { return std::unique_ptr<Channel>(new HostSends); }},
    {"the program sends", [] { return std::unique_ptr<Channel>(new ProgramSends); }},
};

TEST(RingSend, ASendThatFindsRoomAfterAFullRingRingsTheOtherEndAsleepOnTheSocket) {
  enum class Room { OnTheLookAfterTheFlag, AfterTheSleep };
  struct Case {
    const char* name;
    Room room;
    int triesAtLeast;
  } cases[] = {
      // The receiver takes a message between the first try and the second,
      // after the sender has said it waits: the second try finds room.
      {"room on the second look, before any sleep", Room::OnTheLookAfterTheFlag, 2},
      // The receiver takes one only once the second try found the ring full
      // too: the sender sleeps, is woken, and the third try finds room.
      {"room after a sleep", Room::AfterTheSleep, 3},
  };
  for (const Sender& sender : kSenders) {
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(sender.name) + ", " + row.name);
      std::unique_ptr<Channel> channel = sender.make();
      std::string reason;
      ASSERT_TRUE(channel->Open(&reason)) << reason;
      const size_t filled = channel->Fill();
      ASSERT_GT(filled, 1u);
      channel->ReceiverSleepsOnSocket(true);

      const std::vector<uint8_t> last(kMessageBytes, 'l');
      int tries = 0;
      std::thread taker;
      auto trySend = [&] {
        ++tries;
        if (tries == 2 && row.room == Room::OnTheLookAfterTheFlag) {
          EXPECT_EQ(channel->TakeOne(), kFillCode);
        }
        Found found = channel->TrySend(kLastCode, last);
        if (tries == 2 && row.room == Room::AfterTheSleep) {
          EXPECT_EQ(found, Found::Full);
          taker = std::thread([&] { EXPECT_EQ(channel->TakeOne(), kFillCode); });
        }
        return found;
      };
      bool gaveUp = false;
      const bool sent = channel->SendWaiting(trySend, [&] { return gaveUp = true; });
      if (taker.joinable()) taker.join();

      EXPECT_TRUE(sent);
      EXPECT_FALSE(gaveUp);
      EXPECT_GE(tries, row.triesAtLeast);
      EXPECT_EQ(channel->Doorbells(), 1) << "the end asleep on the socket was not rung";
      // Everything sent is there for the receiver, the last message last.
      for (size_t n = 1; n < filled; ++n) EXPECT_EQ(channel->TakeOne(), kFillCode);
      EXPECT_EQ(channel->TakeOne(), kLastCode);
    }
  }
}

TEST(RingSend, ASendToAnEndThatIsAwakeRingsNoDoorbell) {
  for (const Sender& sender : kSenders) {
    SCOPED_TRACE(sender.name);
    std::unique_ptr<Channel> channel = sender.make();
    std::string reason;
    ASSERT_TRUE(channel->Open(&reason)) << reason;
    ASSERT_GT(channel->Fill(), 1u);
    channel->ReceiverSleepsOnSocket(false);
    const std::vector<uint8_t> last(kMessageBytes, 'l');
    int tries = 0;
    auto trySend = [&] {
      if (++tries == 2) {
        EXPECT_EQ(channel->TakeOne(), kFillCode);
      }
      return channel->TrySend(kLastCode, last);
    };
    EXPECT_TRUE(channel->SendWaiting(trySend, [] { return true; }));
    EXPECT_EQ(channel->Doorbells(), 0);
  }
}

}  // namespace
