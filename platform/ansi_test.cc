// Code page 1252 letters, upper-casing and conversion to UTF-8.
#include "platform/ansi.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Checks the code page functions with tables of chosen values and with sweeps over all 256 bytes.
// The tables pin down values at the edges of the ranges, while the sweeps hold functions to each
// other: upper-casing against the letter test, and each byte's code point against the way back.
// UTF-8 is covered in both directions, with encoding at the length boundaries and decoding of
// malformed forms. The tests share no state, and loops name the failing row or byte through
// SCOPED_TRACE.
TEST(Ansi, UpperCasesAsciiAndAccentedLettersOnly) {
  struct Case {
    const char* name;
    uint8_t in;
    uint8_t out;
  };
  // '@', '`' and '{' lie right beside the letter ranges, so a bound that is off by one shows up.
  // The division sign guards the gap in the accented range: 0xF7 - 32 would turn it into the
  // multiplication sign, 0xD7.
  const Case cases[] = {
      {"a", 'a', 'A'},          {"z", 'z', 'Z'},           {"A stays", 'A', 'A'},
      {"digit", '5', '5'},      {"at sign", '@', '@'},     {"backtick", '`', '`'},
      {"brace", '{', '{'},      {"a grave", 0xE0, 0xC0},   {"e acute", 0xE9, 0xC9},
      {"thorn", 0xFE, 0xDE},    {"division", 0xF7, 0xF7},  {"sharp s", 0xDF, 0xDF},
      {"y diaeresis", 0xFF, 0x9F}, {"s caron", 0x9A, 0x8A}, {"oe", 0x9C, 0x8C},
      {"z caron", 0x9E, 0x8E},  {"micro", 0xB5, 0xB5},     {"E acute stays", 0xC9, 0xC9},
      {"zero", 0, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AnsiUpperChar(row.in), row.out);
  }
}

TEST(Ansi, LettersAreTheLettersOfTheCodePage) {
  struct Case {
    const char* name;
    uint8_t byte;
    bool letter;
  };
  // Bytes on both sides of a boundary are paired where possible, such as 0xBF and 0xC0, or 0xD6,
  // 0xD7 and 0xD8 around the multiplication sign.
  const Case cases[] = {
      {"A", 'A', true},          {"z", 'z', true},           {"at sign", '@', false},
      {"bracket", '[', false},   {"backtick", '`', false},   {"brace", '{', false},
      {"digit", '7', false},     {"apostrophe", '\'', false}, {"zero byte", 0, false},
      {"euro", 0x80, false},     {"f hook", 0x83, true},     {"circumflex accent", 0x88, false},
      {"S caron", 0x8A, true},   {"OE", 0x8C, true},         {"unassigned 0x8D", 0x8D, false},
      {"Z caron", 0x8E, true},   {"left quote", 0x91, false}, {"tilde accent", 0x98, false},
      {"s caron", 0x9A, true},   {"oe", 0x9C, true},         {"z caron", 0x9E, true},
      {"Y diaeresis", 0x9F, true}, {"no-break space", 0xA0, false}, {"feminine ordinal", 0xAA, true},
      {"micro", 0xB5, true},     {"middle dot", 0xB7, false}, {"masculine ordinal", 0xBA, true},
      {"inverted question", 0xBF, false}, {"A grave", 0xC0, true}, {"O diaeresis", 0xD6, true},
      {"multiplication", 0xD7, false}, {"O stroke", 0xD8, true}, {"sharp s", 0xDF, true},
      {"e acute", 0xE9, true},   {"division", 0xF7, false},  {"y diaeresis", 0xFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnsiIsLetter(c.byte), c.letter);
  }
}

// The two functions list their special bytes separately, so this sweep catches a case added to
// upper-casing but not to the letter test.
TEST(Ansi, EveryByteUpperCasingChangesIsALetterAndBecomesOne) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    uint8_t upper = AnsiUpperChar(static_cast<uint8_t>(byte));
    if (upper != byte) {
      EXPECT_TRUE(AnsiIsLetter(static_cast<uint8_t>(byte)));
      EXPECT_TRUE(AnsiIsLetter(upper));
    }
    if (!AnsiIsLetter(static_cast<uint8_t>(byte))) {
      EXPECT_EQ(upper, byte);
    }
  }
}

TEST(Ansi, UpperCasesWholeTextsAndCountedBuffers) {
  // The literal is split because a hex escape takes in every hex digit after it, and the d and e
  // would become part of \xFC.
  char text[] = "caf\xE9 m\xFC" "de";
  AnsiUpper(text);
  EXPECT_STREQ(text, "CAF\xC9 M\xDC" "DE");
  // The zero in the middle must not stop the counted form: the 'c' behind it still has to become
  // 'C'.
  char counted[] = {'a', 'b', '\0', 'c'};
  AnsiUpperBuff(counted, 4);
  // Both strings are built with an explicit length, since a comparison up to the first zero would
  // miss the last byte.
  EXPECT_EQ(std::string(counted, 4), std::string("AB\0C", 4));
}

TEST(Ansi, ConvertsToUtf8) {
  EXPECT_EQ(AnsiToUtf8("abc"), "abc");
  EXPECT_EQ(AnsiToUtf8("\xE9"), "\xC3\xA9");
  EXPECT_EQ(AnsiToUtf8("\x80"), "\xE2\x82\xAC");  // euro sign
  EXPECT_EQ(AnsiToUtf8("\x93q\x94"), "\xE2\x80\x9Cq\xE2\x80\x9D");
  EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");  // unassigned: its own code point
}

TEST(Ansi, EncodesEveryLengthOfUtf8) {
  struct Case {
    const char* name;
    uint32_t code;
    const char* utf8;
  };
  // 0x7FF and 0x800 stand on either side of the change from two bytes to three, and 0xFFFF is the
  // last code before four.
  const Case cases[] = {
      {"one byte", 0x41, "A"},
      {"two bytes, last", 0x7FF, "\xDF\xBF"},
      {"three bytes, first", 0x800, "\xE0\xA0\x80"},
      {"three bytes, last", 0xFFFF, "\xEF\xBF\xBF"},
      {"four bytes", 0x1F600, "\xF0\x9F\x98\x80"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Starting with text in the string shows that the encoder appends and does not overwrite.
    std::string out = "x";
    AppendUtf8(out, row.code);
    EXPECT_EQ(out, std::string("x") + row.utf8);
  }
}

// 0x7F and 0xA0 lie just outside the table's block, 0x80 and 0x9F are its first and last entries.
TEST(Ansi, CodePointsOfTheHighControlBlock) {
  EXPECT_EQ(CodePointOfAnsi(0x7F), 0x7Fu);
  EXPECT_EQ(CodePointOfAnsi(0x80), 0x20ACu);
  EXPECT_EQ(CodePointOfAnsi(0x8D), 0x8Du);  // unassigned
  EXPECT_EQ(CodePointOfAnsi(0x9F), 0x178u);
  EXPECT_EQ(CodePointOfAnsi(0xA0), 0xA0u);
  EXPECT_EQ(CodePointOfAnsi(0xFF), 0xFFu);
}

TEST(Ansi, DecodesStrictUtf8SequencesAndRefusesEveryOtherForm) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t length;  // 0: no sequence
    uint32_t code;
  };
  // The 'z' after e acute shows that bytes behind the sequence are ignored. The overlong forms
  // fail at different places: C1 as a lead byte, E0 9F BF and F0 8F BF BF by their decoded values.
  const Case cases[] = {
      {"ASCII", "A", 1, 0x41},
      {"two bytes, first", "\xC2\x80", 2, 0x80},
      {"two bytes, e acute", "\xC3\xA9z", 2, 0xE9},
      {"three bytes, euro", "\xE2\x82\xAC", 3, 0x20AC},
      {"four bytes, last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"stray continuation byte", "\x80", 0, 0},
      {"overlong two bytes", "\xC1\xBF", 0, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead byte F5", "\xF5\x80\x80\x80", 0, 0},
      {"cut by the end", "\xE2\x82", 0, 0},
      {"continuation missing", "\xE2\x41\xAC", 0, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // No row expects this starting value, so a decoder that gave a length without storing a code
    // would fail.
    uint32_t code = 0xDEAD;
    size_t length = Utf8SequenceAt(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size(), &code);
    EXPECT_EQ(length, row.length);
    if (row.length != 0) {
      EXPECT_EQ(code, row.code);
    }
  }
}

TEST(Ansi, EveryCodePageByteComesBackFromItsCodePoint) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    uint8_t back = 0;
    // An assertion that ends the test, since without a result `back` has nothing worth comparing.
    ASSERT_TRUE(AnsiOfCodePoint(CodePointOfAnsi(static_cast<uint8_t>(byte)), &back));
    EXPECT_EQ(back, byte);
  }
  uint8_t none = 0;
  EXPECT_FALSE(AnsiOfCodePoint(0x4E2D, &none));  // a CJK character
  EXPECT_FALSE(AnsiOfCodePoint(0x100, &none));   // just past Latin-1
}

}  // namespace
}  // namespace platform
