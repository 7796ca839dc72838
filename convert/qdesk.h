// QDESK: texts supplied by number (our own implementation). A fresh QDesk
// holds the English texts below; SetText and RemoveText make other locales
// (and broken ones, for tests).
//
// Numbers and their English texts:
//   112          default duration picture   "d(10) hh:mm:ss.msc"
//   117          default calendar picture   "dd mmm yyyy hh:mm:ss"
//   21408        pad text                   "0"
//   21412        name of "no month" / "no weekday" (duration mode): ""
//   21420-21426  weekday names, Monday to Sunday
//   21427-21438  month names, January to December
//   21439-21450  month abbreviations, upper case: "JAN" to "DEC"
// The default pictures round-trip: what the formatter writes with them the
// parser reads back (the calendar picture to the second, the duration
// picture in full, for day counts of up to ten digits).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace convert {

constexpr uint16_t QDESK_DURATION_PICTURE = 112;
constexpr uint16_t QDESK_CALENDAR_PICTURE = 117;
constexpr uint16_t QDESK_PAD_TEXT = 21408;
constexpr uint16_t QDESK_NO_NAME = 21412;
constexpr uint16_t QDESK_FIRST_WEEKDAY = 21420;       // Monday
constexpr uint16_t QDESK_FIRST_MONTH_NAME = 21427;    // January
constexpr uint16_t QDESK_FIRST_MONTH_ABBREVIATION = 21439;

class QDesk {
 public:
  QDesk();  // the English texts

  // Copies the text numbered `number`, terminated, into `destination`. The
  // original call takes no size; here the caller passes the size of its
  // buffer and a longer text is cut to capacity - 1 characters, so a text
  // that does not fit never overruns. A number with no text gives the empty
  // text. Returns the number of characters copied.
  int16_t QDeskText(uint16_t number, char* destination, uint16_t capacity) const;

  void SetText(uint16_t number, std::string text);
  void RemoveText(uint16_t number);

 private:
  std::map<uint16_t, std::string> texts_;
};

}  // namespace convert
