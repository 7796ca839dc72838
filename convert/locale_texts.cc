// Loading the locale tables from QDESK.
#include "convert/locale_texts.h"

#include "convert/qdesk.h"

namespace convert {

// Copies QDESK's numbered texts into the fixed tables of LocaleTexts. Each call passes the size of
// its entry, which keeps a long text from running into the next one.
void LoadLocaleTexts(LocaleTexts& texts, const QDesk& desk) {
  desk.QDeskText(QDESK_PAD_TEXT, texts.padText, LOCALE_PAD_SIZE);
  desk.QDeskText(QDESK_NO_NAME, texts.weekdayNames[0], LOCALE_NAME_SIZE);
  for (int i = 1; i <= 7; ++i)
    desk.QDeskText(static_cast<uint16_t>(QDESK_FIRST_WEEKDAY + i - 1), texts.weekdayNames[i], LOCALE_NAME_SIZE);
  desk.QDeskText(QDESK_NO_NAME, texts.monthNames[0], LOCALE_NAME_SIZE);
  // Text numbers run from the first month while entries start at 1, hence the - 1: entry 12 is
  // 21427 + 11 = 21438.
  for (int i = 1; i <= 12; ++i)
    desk.QDeskText(static_cast<uint16_t>(QDESK_FIRST_MONTH_NAME + i - 1), texts.monthNames[i], LOCALE_NAME_SIZE);
  for (int i = 1; i <= 12; ++i)
    desk.QDeskText(static_cast<uint16_t>(QDESK_FIRST_MONTH_ABBREVIATION + i - 1), texts.monthAbbreviations[i],
                   LOCALE_ABBREVIATION_SIZE);
}

}  // namespace convert
