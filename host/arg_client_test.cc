// The host's argument messages and the text conversions of qhost call.
#include "host/arg_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {

namespace {

// Pins the byte layout of the outgoing messages: a tag byte first, then a payload whose size
// depends on the form.
TEST(ArgClientMessages, FormsAsTheProgramsExpectThem) {
  // As a little-endian double, 1.0 is 0x3FF0000000000000, so its two non-zero bytes, F0 and 3F,
  // come last; with the tag that makes nine bytes.
  EXPECT_EQ(ArgNumberMessage(7, 1.0), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(ArgByteMessage(100), (std::vector<uint8_t>{100}));
  std::vector<uint8_t> text = ArgTextMessage(3, "hi");
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_EQ(text[0], 3);
  EXPECT_EQ(text[1], 'h');
  EXPECT_EQ(text[2], 'i');
  for (size_t i = 3; i < text.size(); ++i) ASSERT_EQ(text[i], 0) << i;
  // One byte goes to the tag, so 4095 of the 5000 characters fit and no closing zero is left.
  std::vector<uint8_t> full = ArgTextMessage(0, std::string(5000, 'x'));
  ASSERT_EQ(full.size(), 4096u);
  EXPECT_EQ(std::string(full.begin() + 1, full.end()), std::string(4095, 'x'));
}

TEST(ArgClientMessages, DecodeReadsTheFormByLength) {
  struct Row {
    const char* name;
    std::vector<uint8_t> data;
    ArgResult::Form form;
    uint8_t tag;
  };
  // Length picks the form: 9 bytes a number, 1 a byte, 4096 a text. The three-byte row fits none
  // of these but still reports its first byte as the tag; empty data gives tag 0.
  const Row rows[] = {
      {"number", {9, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}, ArgResult::Form::Number, 9},
      {"byte", {100}, ArgResult::Form::Byte, 100},
      {"text", ArgTextMessage(5, "abc"), ArgResult::Form::Text, 5},
      {"anything else", {1, 2, 3}, ArgResult::Form::Other, 1},
      {"empty", {}, ArgResult::Form::Other, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ArgResult result = ArgDecodeMessage(HostMessage{0, row.data});
    EXPECT_EQ(result.form, row.form);
    EXPECT_EQ(result.tag, row.tag);
    EXPECT_EQ(result.data, row.data);
  }
  // The bytes after the tag make 0xC004000000000000: sign set, exponent 1, fraction 1.25, hence
  // -2.5.
  EXPECT_EQ(ArgDecodeMessage(HostMessage{0, {9, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}}).number, -2.5);
  ArgResult text = ArgDecodeMessage(HostMessage{0, ArgTextMessage(5, "abc")});
  EXPECT_EQ(text.text, "abc");
  EXPECT_TRUE(text.textTerminated);
  // With all 4095 text bytes used there is no zero to stop at, so the text comes back whole but
  // marked unterminated.
  ArgResult full = ArgDecodeMessage(HostMessage{0, ArgTextMessage(5, std::string(4095, 'q'))});
  EXPECT_EQ(full.text, std::string(4095, 'q'));
  EXPECT_FALSE(full.textTerminated);
}

TEST(ArgClientNames, ChannelNamesOfOurPrograms) {
  EXPECT_EQ(ArgProgramChannelName("txtput"), "TXTPUT.EXE");
  // The directory is dropped and the rest put in upper case; names that are not in the known set
  // give an empty string.
  EXPECT_EQ(ArgProgramChannelName("/some/dir/txttally"), "TXTTALLY.EXE");
  EXPECT_EQ(ArgProgramChannelName("wedgix"), "WEDGIX.EXE");
  EXPECT_EQ(ArgProgramChannelName("tablink"), "");
  EXPECT_EQ(ArgProgramChannelName("mytool"), "");
}

TEST(ArgClientText, Utf8ToAnsi) {
  struct Row {
    const char* name;
    std::string utf8;
    bool ok;
    std::string ansi;
  };
  // Bytes that are not valid UTF-8 pass through unchanged and count as success; only valid UTF-8
  // with no place in the code page, such as U+221E, fails.
  const Row rows[] = {
      {"ascii", "hello", true, "hello"},
      {"latin-1 range", "caf\xC3\xA9 \xC3\xBF", true, "caf\xE9 \xFF"},
      {"euro sign", "\xE2\x82\xAC", true, "\x80"},
      {"s caron and curly quote", "\xC5\xA1\xE2\x80\x99", true, "\x9A\x92"},
      {"outside the code page", "\xE2\x88\x9E", false, ""},
      {"not UTF-8: sent byte for byte", "caf\xE9", true, "caf\xE9"},
      {"overlong form is not UTF-8", "\xC0\xAF", true, "\xC0\xAF"},
      {"cut short sequence is not UTF-8", "a\xC3", true, "a\xC3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string ansi;
    EXPECT_EQ(ArgTextFromUtf8(row.utf8, &ansi), row.ok);
    // On failure the output's content is left open, so it is compared only after success.
    if (row.ok) {
      EXPECT_EQ(ansi, row.ansi);
    }
  }
}

TEST(ArgClientText, AnsiForTheTerminal) {
  struct Row {
    const char* name;
    std::string ansi;
    std::string shown;
  };
  // Backslash itself is doubled, so a shown escape can't be mistaken for text. Strings holding a
  // zero byte need an explicit length, or they would end there.
  const Row rows[] = {
      {"plain", "hello world", "hello world"},
      {"escapes", "a\nb\rc\td\\e", "a\\nb\\rc\\td\\\\e"},
      {"other control bytes", std::string("\x01\x7F", 2), "\\x01\\x7F"},
      {"zero byte", std::string("a\0b", 3), "a\\x00b"},
      {"accents", "caf\xE9", "caf\xC3\xA9"},
      {"euro", "\x80", "\xE2\x82\xAC"},
      {"unassigned byte", "\x81", "\\x81"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ArgTextForTerminal(row.ansi), row.shown);
  }
}

}  // namespace

}  // namespace host
