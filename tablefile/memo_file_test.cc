// Memo files: block arithmetic, stored bytes, line breaks, limits, the
// counter in the header, and every failure number.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tablefile/table_engine.h"
#include "tests/tablefile/table_fixture.h"

namespace tablefile {
namespace {

// A memo file whose header names `nextFree`, `length` bytes long (at least 4).
std::string MemoFile(uint32_t nextFree, size_t length) {
  // Bytes outside the four of the counter start as zero, so a test sees exactly what the engine or
  // its own replace calls put there.
  std::string bytes(length, '\0');
  tabletest::Put32(bytes, 0, nextFree);
  return bytes;
}

// A memo field is MEMO_FIELD_WIDTH characters with no terminating zero, so the width must be
// passed; building the string from the pointer alone would read past the array.
std::string Field(const char* text) { return std::string(text, MEMO_FIELD_WIDTH); }

// Runs each test on one memo file in a directory of its own. Make replaces the whole file, so the
// rows of a table can share the path, and Bytes reads it back without going through the engine. A
// test can therefore compare what the engine holds in memory with what has reached the file, even
// while the memo is still open.
class MemoFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.File("t.dbt"); }
  void Make(const std::string& bytes) { tabletest::WriteBytes(path_, bytes); }
  std::string Bytes() const { return tabletest::ReadBytes(path_); }

  tabletest::TempDir dir_;
  std::string path_;
};

// Follows one memo through write, read and close. The counter is checked in the file before the
// close as well as after it, because MemoWrite itself has to store it.
TEST_F(MemoFileTest, NewTextGoesToTheNextFreeBlock) {
  Make(MemoFile(1, 512));
  TableEngine engine;
  MemoId memo;
  ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
  char field[MEMO_FIELD_WIDTH];
  ASSERT_EQ(engine.MemoWrite(memo, "abc", field), RESULT_OK);
  EXPECT_EQ(Field(field), "         1");
  EXPECT_EQ(engine.memo(memo)->shared->nextFree, 2u);
  std::string bytes = Bytes();
  // 512 bytes of header block, 3 of text and 2 of terminator make 517: the last block is not
  // padded to its full size.
  ASSERT_EQ(bytes.size(), 517u);
  EXPECT_EQ(bytes.substr(512), "abc\x1A\x1A");
  EXPECT_EQ(tabletest::Get32(bytes, 0), 2u) << "the counter reaches the file with the memo";
  char text[MemoTextLimit];
  ASSERT_EQ(engine.MemoRead(memo, field, text), RESULT_OK);
  EXPECT_STREQ(text, "abc");
  ASSERT_EQ(engine.MemoClose(memo), RESULT_OK);
  EXPECT_EQ(tabletest::Get32(Bytes(), 0), 2u);
}

// Compares the stored bytes and the advance of the counter for one memo per row. Some literals are
// split, as in "\x8A" "b", because a hex escape takes in every hex digit after it and would
// swallow the b.
TEST_F(MemoFileTest, StoredBytesAndBlockArithmetic) {
  struct Row {
    const char* name;
    std::string text;
    std::string stored;  // bytes at block 1, terminator included
    // One plus the blocks used, the terminator counted: 510 characters store 512 bytes in one
    // block and give 2, while 511 store 513 bytes in two blocks and give 3.
    uint32_t nextFree;
  } rows[] = {
      {"line break", "abc\r\ndef", "abc\r\ndef\x1A\x1A", 2},
      {"a soft break handed back is a line break", "abc\x8D\ndef", "abc\r\ndef\x1A\x1A", 2},
      {"CR before a letter with bit 7 is no line break", "a\r\x8A" "b", "a\r\x8A" "b\x1A\x1A", 2},
      {"accented letters unchanged", "caf\xE9 cr\xE8me, 5 \x80", "caf\xE9 cr\xE8me, 5 \x80\x1A\x1A", 2},
      {"line of 70 stored whole", std::string(70, 'x'), std::string(70, 'x') + "\x1A\x1A", 2},
      {"line of exactly 66, then a break", std::string(66, 'y') + "\r\nz",
       std::string(66, 'y') + "\r\nz\x1A\x1A", 2},
      {"ends with its 66th character", std::string(66, 'w'), std::string(66, 'w') + "\x1A\x1A", 2},
      {"text and terminator fill block 1 exactly", std::string(510, 'v'), std::string(510, 'v') + "\x1A\x1A", 2},
      {"terminator spills into block 2", std::string(511, 'u'), std::string(511, 'u') + "\x1A\x1A", 3},
      {"a single 0x1A is text", "a\x1A" "b", "a\x1A" "b\x1A\x1A", 2},
      {"two 0x1A end the text", "ab\x1A\x1A" "cd", "ab\x1A\x1A", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh file and a new engine for each row make block 1 the start of every memo, which the
    // fixed offset 512 below relies on.
    Make(MemoFile(1, 512));
    TableEngine engine;
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
    char field[MEMO_FIELD_WIDTH];
    ASSERT_EQ(engine.MemoWrite(memo, row.text.c_str(), field), RESULT_OK);
    // The comparison runs to the end of the file, so padding or stray bytes behind the terminator
    // would fail it too.
    EXPECT_EQ(Bytes().substr(512), row.stored);
    EXPECT_EQ(engine.memo(memo)->shared->nextFree, row.nextFree);
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  }
}

// Lines are stored whole whatever their length, and the counter names the
// first block after the last one a memo was written to, so that a second
// memo and a third from a new engine go behind it and every memo reads
// back whole: stored lengths around one and two blocks, lines around 66
// characters followed by CR LF.
TEST_F(MemoFileTest, EveryLengthLeavesTheCounterRightForTheNextMemos) {
  // The letters cycle through the alphabet, so a byte lost or moved at a block boundary changes
  // the text; a run of one repeated letter would hide a shift.
  auto letters = [](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
  };
  struct Row {
    std::string name;
    std::string text;
  };
  std::vector<Row> rows;
  // Stored length = the text + 0x1A 0x1A.
  for (size_t stored : {509u, 510u, 511u, 512u, 513u, 514u, 1021u, 1022u, 1023u, 1024u, 1025u, 1026u}) {
    // Two characters fewer than the stored length leave room for the terminator: stored 512 means
    // 510 letters and still one block, stored 513 means 511 letters and two.
    rows.push_back({"stored " + std::to_string(stored), letters(stored - 2)});
  }
  for (size_t line : {65u, 66u, 67u}) {
    rows.push_back({"line of " + std::to_string(line) + " then CR LF", letters(line) + "\r\n" + letters(10)});
    rows.push_back({"line of " + std::to_string(line) + " ending in CR LF", letters(line) + "\r\n"});
  }
  rows.push_back({"496 characters, once 512 bytes with soft breaks", letters(496)});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Make(MemoFile(1, 512));
    char first[MEMO_FIELD_WIDTH];
    char second[MEMO_FIELD_WIDTH];
    char third[MEMO_FIELD_WIDTH];
    const uint32_t stored = static_cast<uint32_t>(row.text.size() + 2);
    // Rounds up to whole blocks: 512 stored bytes give 1023 / 512 = 1, 513 give 1024 / 512 = 2,
    // and 1025 give 1536 / 512 = 3.
    const uint32_t blocks = (stored + 511) / 512;
    {
      // The inner scope ends this engine before the next one opens the file, so the later engine
      // can learn the counter only from the header.
      TableEngine engine;
      MemoId memo;
      ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
      ASSERT_EQ(engine.MemoWrite(memo, row.text.c_str(), first), RESULT_OK);
      // This has to come before the second memo is written, since the substring runs to the end of
      // the file and would then take in that memo as well.
      EXPECT_EQ(Bytes().substr(512), row.text + "\x1A\x1A") << "stored as given";
      EXPECT_EQ(engine.memo(memo)->shared->nextFree, 1 + blocks);
      EXPECT_EQ(tabletest::Get32(Bytes(), 0), 1 + blocks);
      ASSERT_EQ(engine.MemoWrite(memo, "second", second), RESULT_OK);
      ASSERT_EQ(engine.MemoClose(memo), RESULT_OK);
    }
    TableEngine later;
    MemoId memo;
    ASSERT_EQ(later.MemoOpen(path_.c_str(), &memo), RESULT_OK);
    uint32_t from = 0;
    uint32_t to = 0;
    // A counter past the block after the file's end would be repaired on open and leave a note
    // here, so the absence of one shows that the first engine left the right number.
    EXPECT_FALSE(later.TakeMemoRepair(memo, &from, &to)) << "the counter needed a repair";
    ASSERT_EQ(later.MemoWrite(memo, row.text.c_str(), third), RESULT_OK);
    char expected[16];
    // The first memo takes blocks 1 to `blocks`, the second the one after it, and the third starts
    // at 2 + blocks. With 513 stored bytes that is blocks 1 and 2, then 3, then 4.
    std::snprintf(expected, sizeof expected, "%10u", 2 + blocks);
    EXPECT_EQ(Field(third), expected) << "the third memo follows the second's block";
    for (const char* field : {first, second, third}) {
      std::vector<char> back(MemoTextLimit);
      ASSERT_EQ(later.MemoRead(memo, field, back.data()), RESULT_OK);
      // The test on `second` compares addresses, not characters: it asks whether this is the array
      // that holds the second memo's field.
      EXPECT_EQ(std::string(back.data()), field == second ? std::string("second") : row.text);
    }
    ASSERT_EQ(later.MemoClose(memo), RESULT_OK);
  }
}

// A memo file that another program left with a soft break (0x8D 0x0A)
// inside a long line reads as before: the break is a CR LF.
TEST_F(MemoFileTest, SoftBreaksOfOtherProgramsReadAsLineBreaks) {
  // The header names block 2 because the memo added below fills 73 bytes of block 1; the file then
  // ends inside that block and the open finds nothing to repair.
  std::string bytes = MemoFile(2, 512);
  bytes += std::string(66, 'a') + "\x8D\n" + "bcd\x1A\x1A";
  Make(bytes);
  TableEngine engine;
  MemoId memo;
  ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
  char text[MemoTextLimit];
  ASSERT_EQ(engine.MemoRead(memo, "         1", text), RESULT_OK);
  EXPECT_EQ(std::string(text), std::string(66, 'a') + "\r\nbcd");
  ASSERT_EQ(engine.MemoClose(memo), RESULT_OK);
}

// The memo starts at nextFree * 512 whatever the file's length is. A file that ends short of that
// offset is first filled up with zeros, and one that reaches beyond it is overwritten in place.
TEST_F(MemoFileTest, WhereTheNextMemoStarts) {
  struct Row {
    const char* name;
    uint32_t nextFree;
    size_t fileLength;
    // For block 3 the memo starts at 1536; a file of 1124 bytes therefore needs 1536 - 1124 = 412
    // zeros, and one of 1536 bytes needs none.
    size_t zeroFill;    // zero bytes appended before the memo
    bool overwrites;    // the memo lands inside the file
  } rows[] = {
      {"file ends at the block", 3, 1536, 0, false},
      {"file ends 100 bytes into the block before", 3, 1124, 412, false},
      {"file reaches past the block", 2, 1400, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string original = MemoFile(row.nextFree, row.fileLength);
    // Marks everything behind the counter with a letter that is neither zero nor part of the memo,
    // so old bytes can be told from the fill and from new text.
    for (size_t i = 4; i < original.size(); ++i) original[i] = 'S';
    Make(original);
    TableEngine engine;
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
    char field[MEMO_FIELD_WIDTH];
    ASSERT_EQ(engine.MemoWrite(memo, "hello", field), RESULT_OK);
    std::string bytes = Bytes();
    size_t start = row.nextFree * 512;
    EXPECT_EQ(bytes.substr(start, 7), "hello\x1A\x1A");
    // start - zeroFill is the old end of the file where a fill is needed and the memo's start
    // otherwise. From the counter up to there the old bytes must be untouched.
    EXPECT_EQ(bytes.substr(4, start - row.zeroFill - 4), original.substr(4, start - row.zeroFill - 4));
    EXPECT_EQ(tabletest::Get32(bytes, 0), row.nextFree + 1) << "the counter is written with the memo";
    EXPECT_EQ(bytes.substr(start - row.zeroFill, row.zeroFill), std::string(row.zeroFill, '\0'));
    // Writing inside the file does not cut it: with block 2 the memo covers bytes 1024 to 1030 and
    // the length stays 1400. Otherwise the file ends with the terminator, 7 bytes after the start.
    EXPECT_EQ(bytes.size(), row.overwrites ? row.fileLength : start + 7);
    char expectedField[16];
    std::snprintf(expectedField, sizeof expectedField, "%10u", row.nextFree);
    EXPECT_EQ(Field(field), expectedField);
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  }
}

TEST_F(MemoFileTest, ReadingParsesTheFieldAndStopsAtTheTerminator) {
  // Fourteen blocks with the counter at 14 put the next free block exactly at the end of the file,
  // so opening changes nothing and the final comparison of the whole file can hold.
  std::string bytes = MemoFile(14, 14 * 512);
  // Each replace puts in as many bytes as it takes out, 8 here for six letters and the terminator.
  // A different count would shift the blocks behind it.
  bytes.replace(12 * 512, 8, "twelve\x1A\x1A");
  bytes.replace(13 * 512, 9, "hi\x8D\nyou\x1A\x1A");
  bytes.replace(1 * 512, 5, "\xC1\xE2" "c\x1A\x1A");  // letters with bit 7
  // The 0x8D here stands before a letter, not before a line feed, and still reads back as a CR;
  // 0x80 and 0x8A beside it come back unchanged.
  bytes.replace(2 * 512, 24, "Gr\xFC\xDF" "e aus K\xF6ln\r\n5 \x80\x8A\x8D" "x\x1A\x1A");
  Make(bytes);
  TableEngine engine;
  MemoId memo;
  ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
  struct Row {
    const char* name;
    // The digits are joined with the blanks skipped, so "     1  2 " names block 12. A field of
    // blanks alone gives 0, which is the header and is refused, and a block past the end of the
    // file reads as an empty text without an error.
    const char* field;
    EngineResult result;
    const char* text;
    uint16_t error;
  } rows[] = {
      {"right-aligned", "        12", RESULT_OK, "twelve", 0},
      {"blank between digits", "     1  2 ", RESULT_OK, "twelve", 0},
      {"line break reads as CR LF", "13        ", RESULT_OK, "hi\r\nyou", 0},
      {"bytes with bit 7 unchanged", "         1", RESULT_OK, "\xC1\xE2" "c", 0},
      {"only 0x8D becomes CR", "         2", RESULT_OK, "Gr\xFC\xDF" "e aus K\xF6ln\r\n5 \x80\x8A\r" "x", 0},
      {"a letter", "       1A2", RESULT_FAILED, nullptr, ERR_MEMO_FIELD_DIGITS},
      {"all blanks names the header", "          ", RESULT_FAILED, nullptr, ERR_MEMO_BLOCK_ZERO},
      {"zero names the header", "         0", RESULT_FAILED, nullptr, ERR_MEMO_BLOCK_ZERO},
      {"past the end of the file", "       100", RESULT_OK, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char text[MemoTextLimit];
    EXPECT_EQ(engine.MemoRead(memo, row.field, text), row.result);
    if (row.result == RESULT_OK) {
      EXPECT_STREQ(text, row.text);
    } else {
      EXPECT_EQ(engine.engineError(), row.error);
    }
  }
  EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  // Comparing inside EXPECT_TRUE keeps a failure from printing seven kilobytes of mostly zero
  // bytes.
  EXPECT_TRUE(Bytes() == bytes) << "reading and closing changed the file";
}

// MemoTextLimit counts the closing zero, so 4999 characters just fit. A text whose terminator does
// not turn up within that limit fails with ERR_MEMO_NO_END and is not cut short.
TEST_F(MemoFileTest, TextLimitIsFourThousandNineHundredNinetyNineCharacters) {
  struct Row {
    const char* name;
    size_t length;
    EngineResult result;
  } rows[] = {{"4999", 4999, RESULT_OK}, {"5000", 5000, RESULT_FAILED}, {"6000", 6000, RESULT_FAILED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter plays no part in what is tested here: the read names block 1 itself, where the
    // long text begins.
    std::string bytes = MemoFile(20, 512);
    bytes += std::string(row.length, 'q') + "\x1A\x1A";
    Make(bytes);
    TableEngine engine;
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
    // The 64 extra bytes are a guard zone; the first of them is checked after the read, for the
    // refused lengths too, where the text is longer than the buffer.
    std::vector<char> text(MemoTextLimit + 64, '#');
    EXPECT_EQ(engine.MemoRead(memo, "         1", text.data()), row.result);
    if (row.result == RESULT_OK) {
      EXPECT_EQ(std::strlen(text.data()), row.length);
    } else {
      EXPECT_EQ(engine.engineError(), ERR_MEMO_NO_END);
    }
    EXPECT_EQ(text[MemoTextLimit], '#') << "wrote past MemoTextLimit bytes";
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  }
}

// A text longer than a read delivers (4999 characters, counted as given,
// a line break as two) is refused before anything is written; one that just
// fits reads back whole.
TEST_F(MemoFileTest, WriteRefusesATextThatCouldNotBeReadBack) {
  // Each line costs its width plus two for CR LF: 80 lines of 60 make 80 * 62 = 4960, and 39 or 40
  // more characters make 4999 or 5000. The last row has 60 * 101 = 6060.
  auto lines = [](size_t count, size_t width) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(width, 'k') + "\r\n";
    return text;
  };
  struct Row {
    const char* name;
    std::string text;
    bool stored;
  } rows[] = {
      {"one line of 4999", std::string(4999, 'a'), true},
      {"one line of 5000", std::string(5000, 'a'), false},
      // Lines of 60 characters and CR LF, 62 bytes each.
      {"short lines, 4999 in all", lines(80, 60) + std::string(39, 'd'), true},
      {"short lines, 5000 in all", lines(80, 60) + std::string(40, 'd'), false},
      {"6060 characters", lines(60, 99), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // MemoStoredLength must agree with the write on which texts are accepted, so that a caller can
    // test a text before handing it over.
    EXPECT_EQ(MemoStoredLength(row.text.c_str()) <= MemoTextLimit - 1u, row.stored);
    Make(MemoFile(1, 512));
    TableEngine engine;
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
    char field[MEMO_FIELD_WIDTH];
    EngineResult written = engine.MemoWrite(memo, row.text.c_str(), field);
    if (row.stored) {
      ASSERT_EQ(written, RESULT_OK);
      // Both stored rows hold exactly 4999 characters, which gives 512 + 4999 + 2 = 5513 bytes.
      EXPECT_EQ(Bytes().size(), 512u + MemoTextLimit - 1u + 2u);
      std::vector<char> back(MemoTextLimit);
      ASSERT_EQ(engine.MemoRead(memo, field, back.data()), RESULT_OK);
      EXPECT_EQ(std::string(back.data()), row.text);
    } else {
      EXPECT_EQ(written, RESULT_FAILED);
      EXPECT_EQ(engine.engineError(), ERR_MEMO_TOO_LONG);
      EXPECT_EQ(Bytes(), MemoFile(1, 512)) << "a refused text wrote something";
      // The counter in memory must stay put as well; had it moved, the next memo would leave an
      // unused block behind.
      EXPECT_EQ(engine.memo(memo)->shared->nextFree, 1u);
    }
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  }
}

// MemoStoredLength counts exactly the bytes MemoWrite stores before the
// terminator, around the 66th column above all.
TEST_F(MemoFileTest, StoredLengthIsWhatTheWriteStores) {
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"short", "abc"},
      {"break after 65", std::string(65, 'a') + "\r\n" + std::string(70, 'b')},
      {"break after 66", std::string(66, 'a') + "\r\n" + std::string(70, 'b')},
      {"break after 67", std::string(67, 'a') + "\r\n" + std::string(132, 'b')},
      {"soft break handed back after 66", std::string(66, 'a') + "\x8D\n" + "b"},
      {"lone CR and LF", std::string(66, 'a') + "\r" + std::string(66, 'b') + "\n"},
      {"ends with CR LF", std::string(66, 'a') + "\r\n"},
      {"two 0x1A end it", std::string(100, 'a') + "\x1A\x1A" + std::string(100, 'b')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Make(MemoFile(1, 512));
    TableEngine engine;
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
    char field[MEMO_FIELD_WIDTH];
    ASSERT_EQ(engine.MemoWrite(memo, row.text.c_str(), field), RESULT_OK);
    // Takes off the header block and the two terminator bytes, leaving the stored text. For the
    // last row that is 100 bytes, as the text behind the two 0x1A is dropped.
    EXPECT_EQ(Bytes().size() - 512 - 2, MemoStoredLength(row.text.c_str()));
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  }
}

// A text with nothing to store takes no block: the write succeeds, returns a blank field and
// leaves both the counter and the file as they were.
TEST_F(MemoFileTest, EmptyTextAndUntouchedClose) {
  Make(MemoFile(3, 1536));
  std::string before = Bytes();
  TableEngine engine;
  MemoId memo;
  ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
  char field[MEMO_FIELD_WIDTH];
  // Filling the field with x first shows that the blanks come from MemoWrite and were not there by
  // chance.
  std::memset(field, 'x', sizeof field);
  ASSERT_EQ(engine.MemoWrite(memo, "", field), RESULT_OK);
  EXPECT_EQ(Field(field), "          ");
  // A single 0x1A in first place makes the whole text count as empty, although one further inside
  // a text is stored as an ordinary character.
  ASSERT_EQ(engine.MemoWrite(memo, "\x1A" "abc", field), RESULT_OK);
  EXPECT_EQ(Field(field), "          ");
  EXPECT_EQ(engine.memo(memo)->shared->nextFree, 3u);
  ASSERT_EQ(engine.MemoClose(memo), RESULT_OK);
  EXPECT_TRUE(Bytes() == before);
}

// A counter that names no usable block (0, the header; or a block past the
// file's end, as an earlier writer that moved it one block too far left
// it) is set on open to the block after the file's end, and writes go on.
TEST_F(MemoFileTest, ACounterPastTheEndIsRepairedOnOpen) {
  struct Row {
    const char* name;
    uint32_t counter;
    size_t length;     // of the file, the text of block 1 included
    // The file's length in blocks, rounded up: 512 bytes give 1, 1536 give 3, and 517 give 2
    // because block 1 is already begun.
    uint32_t repaired;
  } rows[] = {
      {"zero", 0, 512, 1},
      {"one block too far after an exact block", 4, 1024 + 512, 3},
      {"far past a short file", 50, 517, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes = MemoFile(row.counter, row.length);
    // Rows with more than a header get a memo in block 1, which is read again at the end to show
    // that the repaired counter points behind it.
    if (row.length > 512) bytes.replace(512, 5, "old\x1A\x1A");
    Make(bytes);
    TableEngine engine;
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
    uint32_t from = 0;
    uint32_t to = 0;
    // The repair is kept as a note that the caller fetches once, with the counter found and the
    // counter put in its place.
    ASSERT_TRUE(engine.TakeMemoRepair(memo, &from, &to));
    EXPECT_EQ(from, row.counter);
    EXPECT_EQ(to, row.repaired);
    EXPECT_FALSE(engine.TakeMemoRepair(memo, &from, &to)) << "one note per repair";
    EXPECT_EQ(tabletest::Get32(Bytes(), 0), row.repaired) << "the repaired counter is written at once";
    char field[MEMO_FIELD_WIDTH];
    ASSERT_EQ(engine.MemoWrite(memo, "text", field), RESULT_OK);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10u", row.repaired);
    EXPECT_EQ(Field(field), expected);
    char text[MemoTextLimit];
    ASSERT_EQ(engine.MemoRead(memo, field, text), RESULT_OK);
    EXPECT_STREQ(text, "text");
    if (row.length > 512) {
      ASSERT_EQ(engine.MemoRead(memo, "         1", text), RESULT_OK);
      EXPECT_STREQ(text, "old") << "the repair overwrote a memo";
    }
    EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
    EXPECT_EQ(tabletest::Get32(Bytes(), 0), row.repaired + 1);
  }
}

// A file opened for reading only is read as it is: no repair is written.
TEST_F(MemoFileTest, AReadOnlyMemoFileKeepsItsCounter) {
  // Counter 9 lies far past a file of one block, so an open with the right to write would repair
  // it to 1.
  Make(MemoFile(9, 512));
  std::string before = Bytes();
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  // A user such as root may write whatever the mode bits say; the open would then repair the file,
  // and the case under test could not arise.
  if (::access(path_.c_str(), W_OK) == 0) GTEST_SKIP() << "this user may write any file";
  TableEngine engine;
  MemoId memo;
  ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
  uint32_t from = 0;
  uint32_t to = 0;
  EXPECT_FALSE(engine.TakeMemoRepair(memo, &from, &to));
  EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  EXPECT_TRUE(Bytes() == before);
}

// Another program cuts the memo file while it is open: the next write
// finds the counter past the end, takes the block after it and goes on.
TEST_F(MemoFileTest, AMemoFileCutWhileOpenTakesTheBlockAfterItsEnd) {
  // 2002 stored bytes take four blocks and move the counter to 5. After the cut to 600 bytes the
  // file ends inside block 1, so the next memo goes to block 2, not to 5.
  Make(MemoFile(1, 512));
  TableEngine engine;
  MemoId memo;
  ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
  char field[MEMO_FIELD_WIDTH];
  ASSERT_EQ(engine.MemoWrite(memo, std::string(2000, 'z').c_str(), field), RESULT_OK);
  ASSERT_EQ(::truncate(path_.c_str(), 600), 0);
  ASSERT_EQ(engine.MemoWrite(memo, "after the cut", field), RESULT_OK);
  EXPECT_EQ(Field(field), "         2");
  char text[MemoTextLimit];
  ASSERT_EQ(engine.MemoRead(memo, field, text), RESULT_OK);
  EXPECT_STREQ(text, "after the cut");
  uint32_t from = 0;
  uint32_t to = 0;
  // A repair made during a write leaves the same note as one made on open; `from` is the 5 the
  // engine had in memory.
  EXPECT_TRUE(engine.TakeMemoRepair(memo, &from, &to));
  EXPECT_EQ(from, 5u);
  EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
}

// The counter write after a memo fails and the process then dies without
// a close: the next engine finds the counter as it was before that memo,
// the memos written before read back whole, and the next memo goes where
// the failed one went.
TEST_F(MemoFileTest, ACrashAfterAFailedCounterWriteLosesNoAcknowledgedMemo) {
  Make(MemoFile(1, 512));
  // Declared outside the inner scope because the later engine reads the first memo through this
  // field after the first engine is gone.
  char kept[MEMO_FIELD_WIDTH];
  {
    // The injector is declared before the engine and so is destroyed after it; the engine works
    // through the injector's file and memory objects.
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    MemoId memo;
    ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
    ASSERT_EQ(engine.MemoWrite(memo, std::string(700, 'k').c_str(), kept), RESULT_OK);
    ASSERT_EQ(tabletest::Get32(Bytes(), 0), 3u);
    faults.ResetCounts();
    // The kept memo ends at 512 + 702 = 1214 and block 3 starts at 1536, so a zero fill comes
    // first. The 602 bytes of the new memo go out in two pieces, which makes the counter the
    // fourth write.
    faults.FailNth(platform::FaultCall::kWrite, 4);  // the zero fill, two pieces of text, the counter
    char field[MEMO_FIELD_WIDTH];
    ASSERT_EQ(engine.MemoWrite(memo, std::string(600, 'f').c_str(), field), RESULT_WRITE_FAILED);
    ASSERT_EQ(engine.engineError(), ERR_MEMO_COUNTER);
    ASSERT_EQ(faults.faultsFired(), 1);
    // The engine goes without a close, as a killed process would.
  }
  // The failed memo's text is already in block 3, but the header still names that block as free,
  // so the next memo overwrites it and no field that was handed out points there.
  EXPECT_EQ(tabletest::Get32(Bytes(), 0), 3u);
  TableEngine later;
  MemoId memo;
  ASSERT_EQ(later.MemoOpen(path_.c_str(), &memo), RESULT_OK);
  char field[MEMO_FIELD_WIDTH];
  ASSERT_EQ(later.MemoWrite(memo, "next", field), RESULT_OK);
  EXPECT_EQ(Field(field), "         3");
  std::vector<char> text(MemoTextLimit);
  ASSERT_EQ(later.MemoRead(memo, kept, text.data()), RESULT_OK);
  EXPECT_EQ(std::string(text.data()), std::string(700, 'k'));
  ASSERT_EQ(later.MemoRead(memo, field, text.data()), RESULT_OK);
  EXPECT_STREQ(text.data(), "next");
  EXPECT_EQ(later.MemoClose(memo), RESULT_OK);
}

TEST_F(MemoFileTest, EveryFailureHasItsNumber) {
  using platform::FaultCall;
  // kWritePadded makes the same call as kWrite, but on a file that ends before the next free
  // block, which brings in the zero fill and its own failures.
  enum Op { kOpen, kClose, kRead, kWrite, kWritePadded };
  struct Row {
    const char* name;
    Op op;
    FaultCall call;
    // Which call of that kind fails, counted from the moment the fault is set. Except for kOpen
    // that is after the open, so the header read there does not count towards "read: read".
    int n;
    // RESULT_WRITE_FAILED stands for a failed write or a failed move to the header before the
    // counter is written; the other failures in the table give RESULT_FAILED.
    EngineResult result;
    uint16_t error;
  } rows[] = {
      {"open: file", kOpen, FaultCall::kOpen, 1, RESULT_FAILED, ERR_MEMO_OPEN_FILE},
      {"open: header", kOpen, FaultCall::kRead, 1, RESULT_FAILED, ERR_MEMO_READ_HEADER},
      {"open: identity", kOpen, FaultCall::kIdentify, 1, RESULT_FAILED, ERR_MEMO_OPEN_FILE},
      {"open: lock", kOpen, FaultCall::kFileLock, 1, RESULT_FAILED, ERR_MEMO_OPEN_FILE},
      {"close: header position", kClose, FaultCall::kSeek, 1, RESULT_WRITE_FAILED, ERR_MEMO_CLOSE_HEADER},
      {"close: header write", kClose, FaultCall::kWrite, 1, RESULT_WRITE_FAILED, ERR_MEMO_CLOSE_HEADER},
      {"close: closing", kClose, FaultCall::kClose, 1, RESULT_FAILED, ERR_MEMO_CLOSE_FILE},
      {"read: position", kRead, FaultCall::kSeek, 1, RESULT_FAILED, ERR_MEMO_READ_SEEK},
      {"read: buffer", kRead, FaultCall::kAllocate, 1, RESULT_FAILED, ERR_MEMO_READ_BUFFER},
      {"read: read", kRead, FaultCall::kRead, 1, RESULT_FAILED, ERR_MEMO_READ},
      {"write: end of file", kWrite, FaultCall::kSeek, 1, RESULT_FAILED, ERR_MEMO_SEEK_END},
      {"write: next free block", kWrite, FaultCall::kSeek, 2, RESULT_FAILED, ERR_MEMO_SEEK_FREE},
      {"write: zero fill buffer", kWritePadded, FaultCall::kAllocate, 1, RESULT_FAILED, ERR_MEMO_FILL_BUFFER},
      {"write: zero fill", kWritePadded, FaultCall::kWrite, 1, RESULT_WRITE_FAILED, ERR_MEMO_FILL_WRITE},
      {"write: staging buffer", kWrite, FaultCall::kAllocate, 1, RESULT_FAILED, ERR_MEMO_STAGING_BUFFER},
      {"write: text", kWrite, FaultCall::kWrite, 1, RESULT_WRITE_FAILED, ERR_MEMO_WRITE},
      {"write: text after the first block", kWrite, FaultCall::kWrite, 2, RESULT_WRITE_FAILED, ERR_MEMO_WRITE},
      {"write: counter position", kWrite, FaultCall::kSeek, 3, RESULT_WRITE_FAILED, ERR_MEMO_COUNTER},
      {"write: counter", kWrite, FaultCall::kWrite, 3, RESULT_WRITE_FAILED, ERR_MEMO_COUNTER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Block 2 starts at 1024. A file of 1200 bytes already reaches past it, so the first write is
    // text; one of 700 lacks 324 bytes, so the first allocation and the first write belong to the
    // fill.
    std::string original = MemoFile(2, row.op == kWritePadded ? 700 : 1200);
    original.replace(512, 6, "memo\x1A\x1A");
    Make(original);
    platform::FaultInjector faults;
    TableEngine engine(faults.files(), faults.memory());
    MemoId memo = NO_MEMO;
    char field[MEMO_FIELD_WIDTH];
    char text[MemoTextLimit];
    EngineResult result;
    if (row.op == kOpen) {
      faults.FailNth(row.call, row.n);
      result = engine.MemoOpen(path_.c_str(), &memo);
      // A failed open must give its slot back, also when the file was already open and only a
      // later step failed.
      EXPECT_EQ(engine.memo(0), nullptr);
    } else {
      ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
      if (row.op == kClose) {
        // A memo whose counter did not reach the file: the close writes it.
        faults.FailNth(FaultCall::kWrite, 2);
        // "new" is stored in a single write, so the second write is the counter. Its failure
        // leaves the close with a header to write, without which the faults in its seek and write
        // would not be reached.
        ASSERT_EQ(engine.MemoWrite(memo, "new", field), RESULT_WRITE_FAILED);
        ASSERT_EQ(engine.engineError(), ERR_MEMO_COUNTER);
        // The fault of the preparation has fired by now; the injector is put back so that the
        // count of one checked below is the row's own fault.
        faults.Clear();
        faults.ResetCounts();
      }
      faults.FailNth(row.call, row.n);
      switch (row.op) {
        case kClose: result = engine.MemoClose(memo); break;
        case kRead: result = engine.MemoRead(memo, "         1", text); break;
        // Serves kWrite and kWritePadded. 600 characters and the terminator need more than one
        // block, so the text goes out in two writes and the counter is the third when there is no
        // fill.
        default: result = engine.MemoWrite(memo, std::string(600, 'm').c_str(), field); break;
      }
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(engine.engineError(), row.error);
    // Shows that the chosen call was really reached; a row whose number is too high would
    // otherwise test an undisturbed operation.
    EXPECT_EQ(faults.faultsFired(), 1);
    if (row.op == kWrite || row.op == kWritePadded) {
      EXPECT_EQ(Field(field), "          ") << "a failed write leaves the field blank";
      // The counter moves only when the whole write has succeeded, so the next memo takes the same
      // block again.
      EXPECT_EQ(engine.memo(memo)->shared->nextFree, 2u);
    }
    if (row.op == kClose) {
      // The close gives up the slot even when it reports a failure, so the handle must not be
      // closed a second time.
      EXPECT_EQ(engine.memo(memo), nullptr) << "the slot is freed";
    }
    if (row.op != kClose && row.op != kOpen) {
      EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
    }
    if (row.op != kClose) {
      // Also holds after the close that follows a failed write. The kClose rows are left out
      // because the counter is the very thing they were about to write.
      EXPECT_EQ(tabletest::Get32(Bytes(), 0), 2u);
    }
  }
}

// One file may be open in all the slots at once; the limit is on slots, not on files. After the
// closes, the same handles must be refused by read, write and close.
TEST_F(MemoFileTest, HandlesAreCheckedAndSlotsAreTen) {
  Make(MemoFile(1, 512));
  TableEngine engine;
  MemoId memos[MEMO_SLOTS];
  for (MemoId& memo : memos) ASSERT_EQ(engine.MemoOpen(path_.c_str(), &memo), RESULT_OK);
  MemoId extra;
  EXPECT_EQ(engine.MemoOpen(path_.c_str(), &extra), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_MEMO_NO_FREE_SLOT);
  for (MemoId memo : memos) EXPECT_EQ(engine.MemoClose(memo), RESULT_OK);
  char field[MEMO_FIELD_WIDTH];
  char text[MemoTextLimit];
  EXPECT_EQ(engine.MemoRead(memos[0], "         1", text), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_BAD_MEMO);
  EXPECT_EQ(engine.MemoWrite(memos[3], "x", field), RESULT_FAILED);
  EXPECT_EQ(engine.MemoClose(memos[3]), RESULT_FAILED);
  // A number outside the slots is refused with the same error as a handle that has been closed.
  EXPECT_EQ(engine.MemoClose(77), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_BAD_MEMO);
  // The slots are free again at this point, so the error can only be about the file and not about
  // a missing slot.
  EXPECT_EQ(engine.MemoOpen(dir_.File("missing.dbt").c_str(), &extra), RESULT_FAILED);
  EXPECT_EQ(engine.engineError(), ERR_MEMO_OPEN_FILE);
}

}  // namespace
}  // namespace tablefile
