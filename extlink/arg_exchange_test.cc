// The argument exchange library against a scripted channel: the three
// message forms in both directions, the end code, failures, and messages
// shorter or longer than their form.
#include "extlink/arg_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extlink/arg_scripted_transport.h"

namespace extlink {

namespace {

// Runs an ArgLink over a scripted transport. For receives, a test queues messages, calls the link
// and compares what it hands out with what was queued; for sends, it inspects the messages,
// channels and capacities the transport recorded. The fixture attaches before each test, so a test
// starts with an open channel and a zeroed buffer. Queued messages are taken in order, and the
// short-message tests depend on that: a fuller message goes first so that leftovers in the buffer
// would show. The failure tests build their own link, because they need an attach or a receive
// that fails.
class ArgExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the attach, which is when the link takes the number over. 5 differs
    // from the link's initial 0, so a send that ignored the attached channel would be noticed.
    transport.channelNumber = 5;
    // A fatal failure in SetUp keeps the test body from running on a link that never opened.
    ASSERT_EQ(link.ArgAttach("TEST.EXE"), 0);
  }

  ArgScriptedTransport transport;
  // Declared after the transport because it holds a reference to it: members are built in this
  // order and destroyed in reverse.
  ArgLink link{transport};
};

// Keeps the low byte of each int, so a test can spell out a message as a plain list of numbers.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

TEST_F(ArgExchangeTest, AttachPassesTheNameAndSendsUseTheChannelNumber) {
  EXPECT_EQ(transport.attachedName, "TEST.EXE");
  EXPECT_EQ(link.ArgPutByte(1), 0);
  EXPECT_EQ(link.ArgPutNumber(2, 3.0), 0);
  EXPECT_EQ(link.ArgPutText(4, "x"), 0);
  EXPECT_EQ(link.ArgPutTag(), 0);
  // One entry for each of the four kinds of send above.
  EXPECT_EQ(transport.sendChannels, (std::vector<uint16_t>{5, 5, 5, 5}));
  for (const auto& message : transport.sent) EXPECT_EQ(message.code, 0);
}

TEST(ArgAttachTest, FailureIsQLinksResultUnchanged) {
  ArgScriptedTransport transport;
  transport.attachResult = -2;
  ArgLink link(transport);
  EXPECT_EQ(link.ArgAttach("TXTPUT.EXE"), -2);
}

// Number messages as the host lays them out: tag, then the double with its
// least significant byte first.
TEST_F(ArgExchangeTest, NumberMessagesAreReadLittleEndian) {
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    uint8_t tag;
    double value;
  };
  // 1.0 has the bits 0x3FF0000000000000, so with the lowest byte first it ends in F0 3F; -2.5 is
  // 0xC004000000000000 and ends in 04 C0. The last row's three extra bytes fit the receive
  // capacity of 40, but decoding stops at byte 8.
  const Row rows[] = {
      {"one", Bytes({7, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), 7, 1.0},
      {"minus two and a half", Bytes({0xFE, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}), 0xFE, -2.5},
      {"zero", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, 0.0},
      {"pi", Bytes({1, 0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40}), 1, 3.141592653589793},
      {"bytes after the form are ignored",
       Bytes({9, 0, 0, 0, 0, 0, 0, 0x24, 0x40, 0xFF, 0xFF, 0xFF}), 9, 10.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    transport.QueueRaw(0, row.data);
    // No row uses 0xAA as its tag or -1 as its value, so a receive that left its outputs unwritten
    // would fail the checks.
    uint8_t tag = 0xAA;
    double value = -1;
    ASSERT_EQ(link.ArgGetNumber(&tag, &value), 0);
    EXPECT_EQ(tag, row.tag);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(transport.capacities.back(), 40);
  }
}

TEST_F(ArgExchangeTest, PutNumberSendsNineBytesTagFirst) {
  ASSERT_EQ(link.ArgPutNumber(0x42, -2.5), 0);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].data, Bytes({0x42, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}));
}

TEST_F(ArgExchangeTest, GetByteGivesByteZeroOfAnyMessage) {
  transport.QueueNumber(33, 12.0);
  transport.QueueByte(100);
  transport.QueueText(9, "hello");
  std::vector<uint8_t> got;
  for (int i = 0; i < 3; ++i) {
    uint8_t value = 0;
    ASSERT_EQ(link.ArgGetByte(&value), 0);
    got.push_back(value);
  }
  // The number and the text give up only their tags, 33 and 9, while the single byte 100 is itself
  // the value.
  EXPECT_EQ(got, Bytes({33, 100, 9}));
  // Even the text is asked for with 40, because this receive needs byte 0 alone.
  EXPECT_EQ(transport.capacities, (std::vector<uint16_t>{40, 40, 40}));
}

TEST_F(ArgExchangeTest, PutByteSendsTheLowByteAndLeavesTheBufferAlone) {
  // Fills the buffer with something other than zeros first, so that a stray write by ArgPutByte
  // could be seen.
  transport.QueueText(77, "kept");
  uint8_t tag = 0;
  char text[16];
  ASSERT_EQ(link.ArgGetText(&tag, text, sizeof text), 0);
  std::vector<uint8_t> before(link.messageBuffer(), link.messageBuffer() + ARG_BUFFER_SIZE);
  ASSERT_EQ(link.ArgPutByte(0x1234), 0);
  // 0x1234 & 0xFF leaves 0x34.
  EXPECT_EQ(transport.sent.back().data, Bytes({0x34}));
  std::vector<uint8_t> after(link.messageBuffer(), link.messageBuffer() + ARG_BUFFER_SIZE);
  EXPECT_EQ(before, after);
}

TEST_F(ArgExchangeTest, PutTagSendsTheTagOfTheLastMessageReceivedOrBuilt) {
  transport.QueueText(77, "some text");
  uint8_t tag = 0;
  char text[16];
  ASSERT_EQ(link.ArgGetText(&tag, text, sizeof text), 0);
  EXPECT_EQ(link.ArgPutTag(), 0);
  EXPECT_EQ(link.ArgPutNumber(12, 1.0), 0);
  EXPECT_EQ(link.ArgPutTag(), 0);
  ASSERT_EQ(transport.sent.size(), 3u);
  // The number message itself is sent[1], so the two tag replies are at 0 and 2: first the
  // received tag, then the one ArgPutNumber built.
  EXPECT_EQ(transport.sent[0].data, Bytes({77}));
  EXPECT_EQ(transport.sent[2].data, Bytes({12}));
}

TEST_F(ArgExchangeTest, GetTextCutsToTheCallersSize) {
  struct Row {
    const char* name;
    std::string sent;
    size_t size;
    std::string expected;
  };
  // Together with the tag this fills all 4096 bytes, so the receive has to stop at the buffer's
  // end and not at a zero byte.
  const std::string long4095(4095, 'q');
  const Row rows[] = {
      {"fits", "hello world", 64, "hello world"},
      {"exactly size - 1", "hello", 6, "hello"},
      {"one too long", "hello!", 6, "hello"},
      {"size 1 gives an empty text", "hello", 1, ""},
      {"insertion buffer of 256", std::string(300, 'i'), 256, std::string(255, 'i')},
      {"4095 characters without a zero byte arrive whole", long4095, 4096, long4095},
      {"empty", "", 4096, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    transport.QueueText(3, row.sent);
    // Eight guard characters follow the size passed in; no row's text contains '#', so an overrun
    // would show.
    std::vector<char> text(row.size + 8, '#');
    uint8_t tag = 0;
    ASSERT_EQ(link.ArgGetText(&tag, text.data(), row.size), 0);
    EXPECT_EQ(tag, 3);
    // The string is read up to its first zero byte, so a terminator that was not written would let
    // '#' characters in and break the match.
    EXPECT_EQ(std::string(text.data()), row.expected);
    // Nothing is written past the caller's size.
    for (size_t i = row.size; i < text.size(); ++i) ASSERT_EQ(text[i], '#') << i;
    EXPECT_EQ(transport.capacities.back(), 4096);
  }
}

TEST_F(ArgExchangeTest, PutTextAlwaysSendsTheFullForm) {
  struct Row {
    const char* name;
    std::string text;
    size_t expectedCharacters;
    bool zeroByteTravels;
  };
  const Row rows[] = {
      {"empty", "", 0, true},
      {"short", "hello", 5, true},
      {"4094 characters keep their zero byte", std::string(4094, 'a'), 4094, true},
      {"4095 characters arrive without one", std::string(4095, 'b'), 4095, false},
      {"longer texts are cut to 4095", std::string(5000, 'c'), 4095, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(link.ArgPutText(0x55, row.text.c_str()), 0);
    const std::vector<uint8_t>& data = transport.sent.back().data;
    ASSERT_EQ(data.size(), 4096u);
    EXPECT_EQ(data[0], 0x55);
    EXPECT_EQ(std::string(data.begin() + 1, data.begin() + 1 + static_cast<std::ptrdiff_t>(row.expectedCharacters)),
              row.text.substr(0, row.expectedCharacters));
    // With 4095 characters, index 1 + 4095 is 4096, just past the data, so the zero byte is looked
    // up only in rows that have one.
    if (row.zeroByteTravels) {
      EXPECT_EQ(data[1 + row.expectedCharacters], 0);
      // The filler after the zero byte is zeros, not an earlier message.
      for (size_t i = 1 + row.expectedCharacters; i < data.size(); ++i) ASSERT_EQ(data[i], 0) << i;
    }
  }
}

TEST_F(ArgExchangeTest, EndCodeGivesMinusOneEvenWithDataAndLeavesOutputsAlone) {
  // A well-formed message holding 1.0, so only the code can be the reason why it is refused.
  const std::vector<uint8_t> numberData = Bytes({7, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  // The four messages match the receives below in order: number, byte, text, and an empty one for
  // the second text call.
  transport.QueueRaw(129, numberData);
  transport.QueueRaw(129, numberData);
  std::vector<uint8_t> textData(4096, 0);
  textData[0] = 4;
  textData[1] = 'z';
  transport.QueueRaw(129, textData);
  transport.QueueRaw(129, {});

  uint8_t tag = 0xAA;
  double value = 99;
  EXPECT_EQ(link.ArgGetNumber(&tag, &value), -1);
  EXPECT_EQ(tag, 0xAA);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(link.ArgGetByte(&tag), -1);
  EXPECT_EQ(tag, 0xAA);
  char text[8] = "before";
  EXPECT_EQ(link.ArgGetText(&tag, text, sizeof text), -1);
  EXPECT_EQ(tag, 0xAA);
  EXPECT_STREQ(text, "before");
  EXPECT_EQ(link.ArgGetText(&tag, text, sizeof text), -1);
}

// A transport whose receive fails but still reports a code, to show that
// the end code is looked at before the result.
class FailingWithCode final : public ArgTransport {
 public:
  uint16_t code = 0;
  int16_t result = -3;
  int16_t Attach(const char*, uint16_t* channel) override { *channel = 0; return 0; }
  // Writes the code and nothing else; the link's own length stays 0 and its buffer unchanged.
  int16_t Receive(uint16_t, uint16_t* codeOut, uint16_t, void*, uint16_t*) override {
    *codeOut = code;
    return result;
  }
  int16_t Send(uint16_t, uint16_t, uint16_t, const void*) override { return 0; }
};

TEST(ArgReceiveFailureTest, QLinksNegativeResultComesBackAndEndCodeIsTestedFirst) {
  FailingWithCode transport;
  ArgLink link(transport);
  ASSERT_EQ(link.ArgAttach("X"), 0);
  uint8_t tag = 0xAA;
  double value = 99;
  char text[8] = "before";
  // The code is still 0 here, so the link has to fall back on the result.
  transport.result = -4;
  EXPECT_EQ(link.ArgGetNumber(&tag, &value), -4);
  EXPECT_EQ(link.ArgGetByte(&tag), -4);
  EXPECT_EQ(link.ArgGetText(&tag, text, sizeof text), -4);
  EXPECT_EQ(tag, 0xAA);
  EXPECT_EQ(value, 99);
  EXPECT_STREQ(text, "before");
  // The result stays at -4, so the -1 below can only come from testing the code first.
  transport.code = 129;
  EXPECT_EQ(link.ArgGetNumber(&tag, &value), -1);
}

// Messages shorter than their form read as if the missing bytes were zero;
// nothing left in the buffer by an earlier message shows through.
TEST_F(ArgExchangeTest, ShortTextMessagesReadOnlyWhatArrived) {
  // Leaves letters from byte 1 on; without the zero fill the tag-only message after it would read
  // as the rest of this text.
  transport.QueueText(1, "an earlier, longer text");
  transport.QueueRaw(0, Bytes({6}));
  transport.QueueRaw(0, {});
  // Carries no zero byte of its own: the text ends at byte 3 only because the link cleared it.
  transport.QueueRaw(0, Bytes({8, 'a', 'b'}));
  uint8_t tag = 0;
  char text[64];
  ASSERT_EQ(link.ArgGetText(&tag, text, sizeof text), 0);

  ASSERT_EQ(link.ArgGetText(&tag, text, sizeof text), 0);
  EXPECT_EQ(tag, 6);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(link.ArgGetText(&tag, text, sizeof text), 0);
  EXPECT_EQ(tag, 0);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(link.ArgGetText(&tag, text, sizeof text), 0);
  EXPECT_EQ(tag, 8);
  EXPECT_STREQ(text, "ab");
}

TEST_F(ArgExchangeTest, ShortNumberMessagesHaveTheirMissingBytesZero) {
  // Its sign and exponent lie in the high bytes, so any of them left over would change the next
  // value.
  transport.QueueNumber(1, -123456.789);
  transport.QueueRaw(0, Bytes({5, 0x11, 0x22}));
  transport.QueueRaw(0, {});
  uint8_t tag = 0;
  double value = 0;
  ASSERT_EQ(link.ArgGetNumber(&tag, &value), 0);

  ASSERT_EQ(link.ArgGetNumber(&tag, &value), 0);
  EXPECT_EQ(tag, 5);
  uint64_t bits = 0;
  // The result is a tiny subnormal number, clearer to check by its bits: 0x11 arrives first and is
  // the lowest byte, 0x22 the next, which gives 0x2211.
  std::memcpy(&bits, &value, sizeof bits);
  EXPECT_EQ(bits, 0x2211u);
  ASSERT_EQ(link.ArgGetNumber(&tag, &value), 0);
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(value, 0.0);
}

TEST_F(ArgExchangeTest, EmptyByteMessageGivesZeroNotTheLastTag) {
  // Puts 100 into byte 0 of the buffer; the empty message that follows would return it again if
  // that byte were not cleared.
  transport.QueueByte(100);
  transport.QueueRaw(0, {});
  uint8_t value = 0;
  ASSERT_EQ(link.ArgGetByte(&value), 0);
  ASSERT_EQ(link.ArgGetByte(&value), 0);
  EXPECT_EQ(value, 0);
}

}  // namespace

}  // namespace extlink
