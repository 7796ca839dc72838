// Values of qhost table: typed text in (a field's value from what a person
// wrote) and readable text out (a reply's values for the screen, a CSV cell
// or a JSON string).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/qhost_code_page.h"
#include "host/tablink_client.h"

namespace host {

// A record number from a reply; the no-record marker is spelled out.
std::string RecordText(double record);
// "true", "false", "none" or "byte N".
std::string LogicalText(uint8_t logical);
std::string NumberText(double number, int decimals);
// Line breaks of a memo text as the memo file keeps them: CR LF.
std::string WithCrLf(const std::string& text);

// A value as readable text (UTF-8). `forColumn`: one line for a column
// (padding cut, a memo's first line); otherwise as `read` shows it (texts
// quoted, every memo line).
// Texts are in the code page `page`, here and below.
std::string ShownValue(const tablink::FieldValue& value, const tablink::TableField* field, bool forColumn,
                       CodePage page = CodePage::k1252);

// A value as an export cell's text (UTF-8): texts without their padding,
// memo texts whole, numbers with the field's decimals, dates yyyy-mm-dd;
// empty for no date, no logical and a number too wide for its field.
std::string CellText(const tablink::FieldValue& value, const tablink::TableField& field,
                     CodePage page = CodePage::k1252);

// A cell as RFC 4180 writes it: quoted, with quotes doubled, when it holds
// a comma, a quote or a line break.
std::string CsvCell(const std::string& text);
// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);
// A value as JSON: texts and dates as strings, numbers as numbers, logicals
// as true or false; null for no date, no logical and a number too wide.
std::string JsonValue(const tablink::FieldValue& value, const tablink::TableField& field,
                      CodePage page = CodePage::k1252);

// The words a person writes for a logical, in any case: true for true, t,
// yes and y; false for false, f, no and n; none for any other word.
std::optional<bool> LogicalWordValue(const std::string& word);

// A value typed for a field of `type` ('C' when the field is not known).
struct TypedValue {
  bool ok = false;
  std::string problem;          // when not ok: why ("'x' is not a number")
  tablink::WriteValue value;    // when ok
  size_t replaced = 0;          // characters the code page lacks, sent as "?"
};
// Without `given`, the field's no-value form (blanks, zero, a one-blank
// memo; a logical's "none").
TypedValue TypeValue(char type, const std::string& text, bool given, CodePage page = CodePage::k1252);

}  // namespace host
