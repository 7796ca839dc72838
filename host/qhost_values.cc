// Typed values in, readable values out.
#include "host/qhost_values.h"

#include <cstdio>
#include <vector>

#include "host/qhost_words.h"

namespace host {

using namespace tablink;

// A double holds every 32-bit whole number exactly, so comparing with == is reliable here and
// "%.0f" prints the number without a fraction.
std::string RecordText(double record) {
  if (record == static_cast<double>(server::NO_RECORD)) return "4294967295 (no record)";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", record);
  return text;
}

// A byte outside the three known values is shown by its number, so 7 gives "byte 7" and is not
// mistaken for a logical.
std::string LogicalText(uint8_t logical) {
  if (logical == server::LOGICAL_TRUE) return "true";
  if (logical == server::LOGICAL_FALSE) return "false";
  if (logical == server::LOGICAL_NONE) return "none";
  return "byte " + std::to_string(logical);
}

std::string NumberText(double number, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, number);
  return text;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR goes in only where the LF has none before it, so "a\nb\r\nc" becomes "a\r\nb\r\nc" and
    // a second pass changes nothing. The i == 0 test comes first because text[i - 1] would
    // otherwise index before the start.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

namespace {

// A memo text for `read`: quoted, each further line under a bar.
std::string ShownMemo(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // The CR of a CR LF pair is dropped, so the pair makes one break; a CR standing alone is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i] == '\n' ? std::string("\n      | ") : std::string(1, text[i]);
  }
  return "\"" + shown + "\"";
}

// Without a field the text is treated as an ordinary one, not as a memo.
std::string ShownText(const FieldValue& value, const TableField* field, bool forColumn, CodePage page) {
  std::string text = Utf8FromPage(value.text, page);
  if (field != nullptr && field->type == 'M') {
    if (!forColumn) return ShownMemo(text);
    // "one\r\ntwo" becomes "one ...": the dots tell the reader that the column holds only the
    // first line.
    size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end) + " ...";
  }
  // Padding stays inside the quotes here, so trailing blanks can be seen; only the column form
  // cuts them.
  if (!forColumn) return "\"" + text + "\"";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string ShownValue(const FieldValue& value, const TableField* field, bool forColumn, CodePage page) {
  switch (value.kind) {
    case FieldValue::Kind::kText: return ShownText(value, field, forColumn, page);
    // With no field to give the decimals, six are shown.
    case FieldValue::Kind::kNumber: return NumberText(value.number, field != nullptr ? field->decimals : 6);
    case FieldValue::Kind::kOverflow: return forColumn ? "***" : "*** (too wide for its field)";
    case FieldValue::Kind::kDate: return FormatDateValue(value.date);
    case FieldValue::Kind::kLogical: return LogicalText(value.logical);
    case FieldValue::Kind::kEmpty: return forColumn ? "" : "(a field type that sends nothing)";
  }
  return "";
}

std::string CellText(const FieldValue& value, const TableField& field, CodePage page) {
  switch (value.kind) {
    case FieldValue::Kind::kText: {
      std::string text = Utf8FromPage(value.text, page);
      // Trailing blanks are cut as padding except in a memo, where they are kept as part of the
      // text. A field of blanks alone gives an empty cell.
      if (field.type != 'M')
        while (!text.empty() && text.back() == ' ') text.pop_back();
      return text;
    }
    case FieldValue::Kind::kNumber: return NumberText(value.number, field.decimals);
    case FieldValue::Kind::kOverflow: return "";
    // Day 0 marks a date that is not set.
    case FieldValue::Kind::kDate: return value.date.day == 0 ? std::string() : FormatDateValue(value.date);
    case FieldValue::Kind::kLogical:
      return value.logical == server::LOGICAL_NONE ? std::string() : LogicalText(value.logical);
    case FieldValue::Kind::kEmpty: return "";
  }
  return "";
}

std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // Each inner quote is written twice: say "hi" becomes "say ""hi""" with the outer quotes.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would pass
    // the < 0x20 test below; as unsigned they are copied unchanged.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonValue(const FieldValue& value, const TableField& field, CodePage page) {
  // Starting from the export cell gives JSON the same decimals, date form and padding rule as CSV.
  std::string text = CellText(value, field, page);
  switch (value.kind) {
    case FieldValue::Kind::kNumber: return text;
    case FieldValue::Kind::kLogical:
      if (value.logical == server::LOGICAL_TRUE || value.logical == server::LOGICAL_FALSE) return text;
      // Any other byte goes out as a bare number, 7 for instance, since the cell's "byte 7" would
      // not be valid JSON unquoted.
      return value.logical == server::LOGICAL_NONE ? "null" : std::to_string(value.logical);
    case FieldValue::Kind::kOverflow:
    case FieldValue::Kind::kEmpty: return "null";
    case FieldValue::Kind::kDate: return text.empty() ? "null" : JsonString(text);
    case FieldValue::Kind::kText: return JsonString(text);
  }
  return "null";
}

std::optional<bool> LogicalWordValue(const std::string& word) {
  std::string lower = Lower(word);
  if (lower == "true" || lower == "t" || lower == "yes" || lower == "y") return true;
  if (lower == "false" || lower == "f" || lower == "no" || lower == "n") return false;
  return std::nullopt;
}

namespace {

// Words are tried before numbers. The range test must precede the cast to int, because converting
// a double that int cannot hold is undefined; the final comparison refuses fractions such as 7.5.
// On failure `value` is left untouched.
bool TypeLogical(const std::string& text, WriteValue* value) {
  std::string word = Lower(text);
  double number;
  if (std::optional<bool> logical = LogicalWordValue(word)) {
    *value = WriteLogical(*logical ? server::LOGICAL_TRUE : server::LOGICAL_FALSE);
  } else if (word == "none") {
    *value = WriteLogical(server::LOGICAL_NONE);
  } else if (ParseNumber(word, &number) && number >= 0 && number <= 255 && number == static_cast<int>(number)) {
    *value = WriteLogical(static_cast<uint8_t>(number));
  } else {
    return false;
  }
  return true;
}

}  // namespace

TypedValue TypeValue(char type, const std::string& text, bool given, CodePage page) {
  TypedValue typed;
  // Success is assumed: the good paths return at once, and only a case that sets `problem` breaks
  // out to the end, where ok is cleared.
  typed.ok = true;
  // Not given differs from an empty text: an empty text for a character field still goes through
  // the switch and is sent as text.
  if (!given) {
    typed.value = type == 'L' ? WriteLogical(server::LOGICAL_NONE) : WriteNoValue();
    return typed;
  }
  switch (type) {
    case 'N':
    case 'F': {
      double number;
      if (ParseNumber(text, &number)) {
        typed.value = WriteNumber(number);
        return typed;
      }
      typed.problem = "'" + text + "' is not a number";
      break;
    }
    case 'D': {
      DateValue date;
      if (ParseIsoDate(text, &date)) {
        typed.value = WriteDate(date);
        return typed;
      }
      typed.problem = "'" + text + "' is not a date yyyy-mm-dd";
      break;
    }
    case 'L':
      if (TypeLogical(text, &typed.value)) return typed;
      typed.problem = "'" + text + "' is not a logical (true, false, none)";
      break;
    // Line breaks are normalised before the conversion to the code page, which also fills in the
    // count of replaced characters.
    case 'M': typed.value = WriteText(PageFromUtf8(WithCrLf(text), page, &typed.replaced)); return typed;
    // Every type letter without a case of its own is sent as text, 'C' included.
    default: typed.value = WriteText(PageFromUtf8(text, page, &typed.replaced)); return typed;
  }
  typed.ok = false;
  return typed;
}

}  // namespace host
