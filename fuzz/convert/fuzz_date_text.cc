// Fuzzes both date conversions with (text, picture, mode, value). Input:
//   byte 0     bit 0: duration mode; bit 1: no text; bit 2: no picture
//   bytes 1-8  a DateValue, little-endian, for the formatter
//   the rest   text, a zero byte, picture (no zero byte: the whole rest is
//              the text and the picture is empty)
// Text and picture are copied into buffers of their exact size so that the
// sanitizers catch any read past their ends. Checks what must always hold:
// statuses are known codes, calendar values stay in range, blocks are
// trimmed to their terminated text, nothing is left allocated, and a
// "yyyymmdd" round trip keeps dates of the years 1 to 9999.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "convert/date_conversion.h"

using convert::DATE_BAD_DAY;
using convert::DATE_BAD_MILLISECOND;
using convert::DATE_LAST_DAY_NUMBER;
using convert::DATE_OK;
using convert::DateConversion;
using convert::DateValue;
using convert::DateValueFromBytes;

namespace {

bool KnownStatus(uint16_t status) {
  return status == DATE_OK || (status >= DATE_BAD_MILLISECOND && status <= DATE_BAD_DAY);
}

void Check(bool condition) {
  if (!condition) std::abort();
}

std::unique_ptr<char[]> ExactCopy(const uint8_t* bytes, size_t length) {
  std::unique_ptr<char[]> copy(new char[length + 1]);
  if (length != 0) std::memcpy(copy.get(), bytes, length);
  copy[length] = '\0';
  return copy;
}

// Formats, checks the block and frees it.
void FormatAndCheck(DateConversion& conversion, const DateValue& value, const char* picture,
                    int16_t durationMode) {
  uint16_t handle = 0;
  Check(KnownStatus(conversion.DateToText(value, handle, picture, durationMode)));
  Check(handle != 0);
  const int32_t size = conversion.heap.BlockSize(handle);
  const char* text = static_cast<const char*>(conversion.heap.QHeapLock(11111, handle));
  Check(text != nullptr && size > 0);
  Check(std::memchr(text, '\0', static_cast<size_t>(size)) == text + size - 1);
  conversion.heap.QHeapUnlock(11111, handle);
  conversion.heap.QHeapFree(11111, handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const int16_t durationMode = data[0] & 1;
  const bool noText = data[0] & 2;
  const bool noPicture = data[0] & 4;
  const DateValue value = DateValueFromBytes(data + 1);
  const uint8_t* rest = data + 9;
  const size_t restLength = size - 9;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(rest, 0, restLength));
  const size_t textLength = zero ? static_cast<size_t>(zero - rest) : restLength;
  const size_t pictureLength = zero ? restLength - textLength - 1 : 0;
  auto text = ExactCopy(rest, textLength);
  auto picture = ExactCopy(zero ? zero + 1 : rest, pictureLength);
  const char* textArgument = noText ? nullptr : text.get();
  const char* pictureArgument = noPicture ? nullptr : picture.get();

  static DateConversion* conversion = [] {
    auto* made = new DateConversion;
    made->LoadLocaleTexts();
    return made;
  }();

  DateValue parsed{77, 77};
  const uint16_t status =
      conversion->DateFromText(parsed, textArgument, pictureArgument, durationMode);
  Check(KnownStatus(status) && status == conversion->dateStatus);
  if (!durationMode) {
    Check(parsed.dayNumber >= -DATE_LAST_DAY_NUMBER && parsed.dayNumber <= DATE_LAST_DAY_NUMBER);
    Check(parsed.milliseconds >= 0 && parsed.milliseconds < 86400000);
  } else {
    Check(parsed.milliseconds > -86400000 && parsed.milliseconds < 86400000);
  }

  FormatAndCheck(*conversion, value, pictureArgument, durationMode);
  FormatAndCheck(*conversion, parsed, pictureArgument, durationMode);

  if (value.dayNumber >= 1 && value.dayNumber <= 3652059) {
    uint16_t handle = 0;
    conversion->DateToText(value, handle, "yyyymmdd", 0);
    Check(handle != 0);
    const char* written = static_cast<const char*>(conversion->heap.QHeapLock(11111, handle));
    DateValue back;
    conversion->DateFromText(back, written, "yyyymmdd", 0);
    Check(back.dayNumber == value.dayNumber);
    conversion->heap.QHeapUnlock(11111, handle);
    conversion->heap.QHeapFree(11111, handle);
  }
  Check(conversion->heap.liveBlocks() == 0);
  return 0;
}
