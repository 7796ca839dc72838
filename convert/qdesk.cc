// QDESK: numbered texts, English by default.
#include "convert/qdesk.h"

#include <cstring>

namespace convert {

namespace {

// Keeps texts in a map by number, filled with English ones by the constructor, and copies them out
// cut to the caller's buffer. The order of these arrays matters, because an entry's index is added
// to the first number of its range: "March", index 2, becomes text 21429.
const char* const kWeekdays[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                  "Friday", "Saturday", "Sunday"};
const char* const kMonths[12] = {"January", "February", "March",     "April",
                                 "May",     "June",     "July",      "August",
                                 "September", "October", "November", "December"};
const char* const kAbbreviations[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

QDesk::QDesk() {
  texts_[QDESK_DURATION_PICTURE] = "d(10) hh:mm:ss.msc";
  texts_[QDESK_CALENDAR_PICTURE] = "dd mmm yyyy hh:mm:ss";
  texts_[QDESK_PAD_TEXT] = "0";
  texts_[QDESK_NO_NAME] = "";
  for (int i = 0; i < 7; ++i) texts_[static_cast<uint16_t>(QDESK_FIRST_WEEKDAY + i)] = kWeekdays[i];
  for (int i = 0; i < 12; ++i) {
    texts_[static_cast<uint16_t>(QDESK_FIRST_MONTH_NAME + i)] = kMonths[i];
    texts_[static_cast<uint16_t>(QDESK_FIRST_MONTH_ABBREVIATION + i)] = kAbbreviations[i];
  }
}

int16_t QDesk::QDeskText(uint16_t number, char* destination, uint16_t capacity) const {
  // With no room even for the terminator nothing is written. Further down, capacity - 1 would be
  // -1, which as a size_t is huge and would cut nothing.
  if (capacity == 0) return 0;
  auto found = texts_.find(number);
  size_t length = found == texts_.end() ? 0 : found->second.size();
  if (length > static_cast<size_t>(capacity - 1)) length = capacity - 1;
  // A missing number has length 0, so `found` is not dereferenced when it is the end of the map.
  if (length != 0) std::memcpy(destination, found->second.data(), length);
  destination[length] = '\0';
  return static_cast<int16_t>(length);
}

// Adds the number if it is new, otherwise replaces its text.
void QDesk::SetText(uint16_t number, std::string text) { texts_[number] = std::move(text); }

// Removing a number that has no text does nothing.
void QDesk::RemoveText(uint16_t number) { texts_.erase(number); }

}  // namespace convert
