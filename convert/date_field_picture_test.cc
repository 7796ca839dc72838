// The field picture "yyyymmdd" takes a short way through both conversions:
// its results must be those of the same picture spelt out with repeat
// counts, which goes the general way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/date_conversion.h"

namespace convert {

namespace {

// Runs the same input under the short picture and under this long one, and requires equal text,
// value and status from both. TextOf does the writing and frees its block; it serves the writing
// tests directly and also makes most of the input texts for the reading test. The locale tables
// must be loaded before the first conversion. The last test changes the loaded pad text to show
// that the short picture still obeys it.
constexpr const char* kLongForm = "y(4)m(2)d(2)";

// Joins the text and the block's size, so that one comparison also covers the trimming: 15 March
// 1995 gives "19950315/9", eight characters and the terminator. The text is copied before the
// unlock and the free, since the pointer is of no use after them.
std::string TextOf(DateConversion& conversion, const DateValue& value, const char* picture,
                   uint16_t* status) {
  uint16_t handle = 0;
  *status = conversion.DateToText(value, handle, picture, 0);
  if (handle == 0) return "<no block>";
  std::string text(static_cast<const char*>(conversion.heap.QHeapLock(QHEAP_TAG_FIELD_WRITER, handle)));
  const int32_t size = conversion.heap.BlockSize(handle);
  conversion.heap.QHeapUnlock(QHEAP_TAG_FIELD_WRITER, handle);
  conversion.heap.QHeapFree(QHEAP_TAG_FIELD_WRITER, handle);
  return text + "/" + std::to_string(size);
}

TEST(DateFieldPicture, WritesEveryDayAsTheLongForm) {
  DateConversion conversion;
  conversion.LoadLocaleTexts();
  std::vector<DateValue> values;
  // The step is odd, so even and odd day numbers take turns, and with them the times 12:34:56.789
  // and 0.
  for (int32_t n = -DATE_LAST_DAY_NUMBER - 2; n <= DATE_LAST_DAY_NUMBER + 2; n += 61) values.push_back({n, (n & 1) ? 0 : 45296789});
  for (int32_t n = 693596; n <= 767010; ++n) values.push_back({n, 0});  // 1900 to 2100, every day
  for (int32_t n : {0, 1, -1, DATE_LAST_DAY_NUMBER, -DATE_LAST_DAY_NUMBER, INT32_MAX, INT32_MIN})
    for (int32_t ms : {0, -5, 86399999, 86400000})
      values.push_back({n, ms});
  for (const DateValue& value : values) {
    uint16_t fastStatus = 0, longStatus = 0;
    const std::string fast = TextOf(conversion, value, "yyyymmdd", &fastStatus);
    const std::string general = TextOf(conversion, value, kLongForm, &longStatus);
    ASSERT_EQ(fast, general) << "day number " << value.dayNumber << ", ms " << value.milliseconds;
    ASSERT_EQ(fastStatus, longStatus) << "day number " << value.dayNumber;
  }
  EXPECT_EQ(conversion.heap.liveBlocks(), 0u);
}

TEST(DateFieldPicture, ReadsEveryTextAsTheLongForm) {
  DateConversion conversion;
  conversion.LoadLocaleTexts();
  std::vector<std::string> texts = {"", "1", "19", "199", "1995", "19950", "199503", "1995031",
                                    "19950315", "199503150", "00000000", "99999999", "1995 3 1",
                                    "1995-03-15", "x9950315", "19a50315", "000101", "32767131",
                                    "00010101", "20000230", "20000240", "19951300", "1995001",
                                    "  1995031"};
  for (int32_t n = 693596; n <= 767010; n += 3) {
    uint16_t status = 0;
    std::string text = TextOf(conversion, DateValue{n, 0}, "yyyymmdd", &status);
    // Drops the "/9" that TextOf appends.
    texts.push_back(text.substr(0, 8));
  }
  for (const char* picture : {"yyyymmdd", "YYYYMMDD", "YyyYmMdD"}) {
    SCOPED_TRACE(picture);
    for (const std::string& text : texts) {
      // The starting values differ, so a conversion that left its output unwritten would show as a
      // mismatch.
      DateValue fast{7, 7}, general{9, 9};
      const uint16_t fastStatus = conversion.DateFromText(fast, text.c_str(), picture, 0);
      const uint16_t longStatus = conversion.DateFromText(general, text.c_str(), kLongForm, 0);
      ASSERT_EQ(fast.dayNumber, general.dayNumber) << "'" << text << "'";
      ASSERT_EQ(fast.milliseconds, general.milliseconds) << "'" << text << "'";
      ASSERT_EQ(fastStatus, longStatus) << "'" << text << "'";
    }
  }
  DateValue none{7, 7};
  EXPECT_EQ(conversion.DateFromText(none, nullptr, "yyyymmdd", 0),
            conversion.DateFromText(none, nullptr, kLongForm, 0));
}

TEST(DateFieldPicture, APadTextOtherThanZeroTakesTheGeneralWay) {
  DateConversion conversion;
  conversion.LoadLocaleTexts();
  // Set after the load, which fills this entry from the desk. Each missing digit place takes one
  // star, so year 1 becomes "***1".
  std::strcpy(conversion.localeTexts.padText, "*");
  uint16_t status = 0;
  EXPECT_EQ(TextOf(conversion, DateValue{1, 0}, "yyyymmdd", &status), "***1*1*1/9");
}

}  // namespace

}  // namespace convert
