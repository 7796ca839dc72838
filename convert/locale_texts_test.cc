// QDESK's numbered texts and the locale tables loaded from them.
#include "convert/locale_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/qdesk.h"

namespace convert {

namespace {

// Checks QDESK's lookup by number, then the tables that LoadLocaleTexts fills from it. Each test
// has its own QDesk, so texts set or removed stay within that test. Buffers are filled with x
// beforehand, which makes a missing terminator or a write too far visible.
TEST(QDeskTest, EnglishTexts) {
  const QDesk desk;
  const struct {
    uint16_t number;
    const char* text;
  } rows[] = {
      {21408, "0"},        {21412, ""},         {21420, "Monday"},   {21426, "Sunday"},
      {21427, "January"},  {21435, "September"}, {21438, "December"}, {21439, "JAN"},
      {21450, "DEC"},      {117, "dd mmm yyyy hh:mm:ss"},            {112, "d(10) hh:mm:ss.msc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.number);
    char text[64];
    std::memset(text, 'x', sizeof text);
    desk.QDeskText(row.number, text, sizeof text);
    EXPECT_STREQ(text, row.text);
  }
}

TEST(QDeskTest, TextsAreCutToTheBuffer) {
  QDesk desk;
  desk.SetText(21427, "Januaryyyyyyyyyyyyyy");   // 20 characters
  char text[21];
  std::memset(text, 'x', sizeof text);
  // A capacity of 8 leaves room for 7 characters and the terminator at text[7], so text[8] must
  // still hold its filler.
  EXPECT_EQ(desk.QDeskText(21427, text, 8), 7);
  EXPECT_STREQ(text, "Januar" "y");
  EXPECT_EQ(text[8], 'x');
}

TEST(QDeskTest, MissingTextIsEmpty) {
  QDesk desk;
  desk.RemoveText(21420);
  char text[8] = "xxxxxxx";
  desk.QDeskText(21420, text, sizeof text);
  EXPECT_STREQ(text, "");
  // Number 4 never had a text, whereas 21420 had one that was removed. Both read as empty.
  desk.QDeskText(4, text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(LocaleTextsTest, TablesFromTheirTextNumbers) {
  QDesk desk;
  // The English text for this number is empty, and so is a table entry before loading. A visible
  // word proves that entry 0 is really filled.
  desk.SetText(21412, "none");
  LocaleTexts texts;
  LoadLocaleTexts(texts, desk);
  EXPECT_STREQ(texts.padText, "0");
  EXPECT_STREQ(texts.weekdayNames[0], "none");
  EXPECT_STREQ(texts.weekdayNames[1], "Monday");
  EXPECT_STREQ(texts.weekdayNames[7], "Sunday");
  EXPECT_STREQ(texts.monthNames[0], "none");
  EXPECT_STREQ(texts.monthNames[1], "January");
  EXPECT_STREQ(texts.monthNames[12], "December");
  EXPECT_STREQ(texts.monthAbbreviations[1], "JAN");
  EXPECT_STREQ(texts.monthAbbreviations[3], "MAR");
  EXPECT_STREQ(texts.monthAbbreviations[12], "DEC");
}

// One text too long for each of three entry sizes: 20, 8 and 4 bytes keep 19, 7 and 3 characters.
TEST(LocaleTextsTest, TooLongTextsAreCutToTheirEntry) {
  QDesk desk;
  desk.SetText(21427, std::string(20, 'J'));   // does not fit 20 bytes
  desk.SetText(21408, "0123456789");
  desk.SetText(21439, "JANUARY");
  LocaleTexts texts;
  LoadLocaleTexts(texts, desk);
  EXPECT_EQ(std::string(texts.monthNames[1]), std::string(19, 'J'));
  // monthNames[2] follows monthNames[1] directly in memory, so a copy one byte too long would
  // damage it.
  EXPECT_STREQ(texts.monthNames[2], "February") << "the next entry is untouched";
  EXPECT_STREQ(texts.padText, "0123456");
  EXPECT_STREQ(texts.monthAbbreviations[1], "JAN");
  EXPECT_STREQ(texts.monthAbbreviations[2], "FEB");
}

}  // namespace

}  // namespace convert
