// qhost table: a shell for tablink. One shell command per tablink command,
// with typed values in and decoded values out, plus `fields` and `browse`.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/qhost_commands.h"
#include "host/tablink_client.h"

using namespace tablink;

namespace {

const char kTableUsage[] =
    "usage: qhost table [--fail-fast] [--no-echo] [--program PATH] [--timeout MS] [SCRIPT]\n"
    "\n"
    "Starts tablink and runs table commands: from SCRIPT, or from standard\n"
    "input, with a prompt when that is a terminal. Each command prints the\n"
    "status of tablink's reply (OK or FAILED) and the reply's values.\n"
    "\n"
    "Slots and tables (SLOT is 0-9):\n"
    "  reserve                  reserve a free slot; prints its number\n"
    "  name SLOT FILE           give the slot its table file (as tablink sees it)\n"
    "  open SLOT                open the table and its memo file; load record 1\n"
    "  close SLOT               write back, update the header, free the slot\n"
    "  quit                     end tablink (it closes tables still open)\n"
    "Moving and state:\n"
    "  next SLOT                load the next record\n"
    "  goto SLOT N              load record N (from 1)\n"
    "  position SLOT            the current record's number\n"
    "  count SLOT               the number of records\n"
    "  at-end SLOT              whether there is no current record\n"
    "  delete SLOT / recall SLOT  set / clear the current record's deletion mark\n"
    "  pack SLOT                remove every record marked deleted\n"
    "Fields (FIELD is a field's name or its index from 0):\n"
    "  fields SLOT              the field list of the slot's table\n"
    "  read SLOT [FIELD...]     the current record's values (every field if none named)\n"
    "  write SLOT FIELD [VALUE] put VALUE into the record buffer; without VALUE\n"
    "                           the field's no-value form (blanks, zero, a one-blank memo)\n"
    "  store SLOT               write the record buffer over the current record\n"
    "  append SLOT              add the record buffer as a new last record\n"
    "  insert SLOT              insert the record buffer before the current record\n"
    "  browse SLOT              every record as columns (* marks deleted records);\n"
    "                           reloads records, so unstored writes are dropped\n"
    "Script helpers:\n"
    "  # text                   a comment (shown when a script runs)\n"
    "  echo TEXT                print TEXT\n"
    "  heading TEXT             print TEXT as a heading\n"
    "  ! COMMAND                COMMAND is expected to fail\n"
    "\n"
    "Values are typed by the field: C texts as they stand or \"quoted\" with\n"
    "\\n \\t \\\" \\\\; N numbers (12.5); D dates yyyy-mm-dd; L true/false/yes/no/\n"
    "t/f/y/n or none, or a logical byte 0-255; M texts like C, where \\n is a\n"
    "line break, or several lines given as  write SLOT FIELD <<END  followed by\n"
    "the lines and a line holding END.\n"
    "\n"
    "Options:\n"
    "  --fail-fast   stop at the first command that fails unexpectedly (exit 1)\n"
    "  --no-echo     do not repeat commands and comments in the output\n"
    "  --program P   the tablink to start (default: beside qhost)\n"
    "  --timeout MS  how long to wait for each reply (default 30000)\n";

struct SlotView {
  std::string name;  // as sent with `name`
  bool haveLayout = false;
  TableLayout layout;
};

// Splits a line into words; "quoted" words take the escapes \n \t \" \\.
// False on an unterminated quote.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) {
          char e = line[i++];
          word.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        } else {
          word.push_back(c);
        }
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) word.push_back(line[i++]);
    }
    words->push_back(word);
  }
  return true;
}

// The text after the first `count` words of `line`, as typed: a quoted text
// is unquoted and unescaped; otherwise it stands as it is, outer blanks cut.
bool RestOfLine(const std::string& line, int count, std::string* rest, bool* given) {
  size_t i = 0;
  for (int n = 0; n < count; ++n) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  }
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  std::string text = line.substr(i);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  *given = !text.empty();
  if (!text.empty() && text[0] == '"') {
    std::vector<std::string> words;
    if (!SplitWords(text, &words) || words.size() != 1) return false;
    *rest = words[0];
  } else {
    *rest = text;
  }
  return true;
}

bool ParseSlot(const std::string& word, uint16_t* slot) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || errno != 0 || value < 0 || value > 0xFFFF) return false;
  *slot = static_cast<uint16_t>(value);
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Line breaks of a memo text as the memo file keeps them: CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string RecordText(double record) {
  if (record == static_cast<double>(NO_RECORD)) return "4294967295 (no record)";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", record);
  return text;
}

std::string LogicalText(uint8_t logical) {
  if (logical == LOGICAL_TRUE) return "true";
  if (logical == LOGICAL_FALSE) return "false";
  if (logical == LOGICAL_NONE) return "none";
  return "byte " + std::to_string(logical);
}

std::string NumberText(double number, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, number);
  return text;
}

// A value as one line of readable text (UTF-8); `forColumn` shortens memo
// texts to their first line.
std::string ValueText(const FieldValue& value, const TableField* field, bool forColumn) {
  switch (value.kind) {
    case FieldValue::Kind::kText: {
      std::string text = Utf8FromAnsi(value.text);
      if (field != nullptr && field->type == 'M') {
        if (forColumn) {
          size_t end = text.find_first_of("\r\n");
          if (end != std::string::npos) text = text.substr(0, end) + " ...";
          return text;
        }
        std::string shown;
        for (size_t i = 0; i < text.size(); ++i) {
          if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
          shown += text[i] == '\n' ? std::string("\n      | ") : std::string(1, text[i]);
        }
        return "\"" + shown + "\"";
      }
      if (forColumn) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
      }
      return "\"" + text + "\"";
    }
    case FieldValue::Kind::kNumber:
      return NumberText(value.number, field != nullptr ? field->decimals : 6);
    case FieldValue::Kind::kOverflow:
      return forColumn ? "***" : "*** (too wide for its field)";
    case FieldValue::Kind::kDate:
      return FormatDateValue(value.date);
    case FieldValue::Kind::kLogical:
      return LogicalText(value.logical);
    case FieldValue::Kind::kEmpty:
      return forColumn ? "" : "(a field type that sends nothing)";
  }
  return "";
}

// Columns of at most this many characters in `browse`.
constexpr size_t kColumnLimit = 28;

size_t DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

std::string Cell(std::string text, size_t width, bool right) {
  if (DisplayWidth(text) > kColumnLimit) {
    std::string cut;
    size_t shown = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++shown > kColumnLimit - 3) break;
      cut.push_back(text[i]);
    }
    text = cut + "...";
  }
  size_t pad = width > DisplayWidth(text) ? width - DisplayWidth(text) : 0;
  return right ? std::string(pad, ' ') + text : text + std::string(pad, ' ');
}

class TableShell {
 public:
  TableShell(TablinkClient& client, bool echo, bool failFast)
      : client_(client), echo_(echo), failFast_(failFast) {}

  // Runs every line of `input`; the process exit code.
  int Run(std::istream& input, bool interactive) {
    interactive_ = interactive;
    input_ = &input;
    std::string line;
    for (;;) {
      if (interactive_) {
        std::fputs("tablink> ", stdout);
        std::fflush(stdout);
      }
      if (!std::getline(input, line)) break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bool unexpected = false;
      bool keepGoing = RunLine(line, &unexpected);
      std::fflush(stdout);
      if (gone_) return 1;
      if (unexpected && failFast_ && !interactive_) {
        std::printf("stopped: the command above did not go as expected (--fail-fast)\n");
        Quit();
        return 1;
      }
      if (!keepGoing) return quitCode_;
    }
    if (interactive_) std::printf("\n");
    if (!quitSent_) {
      if (echo_) std::printf("(end of input: quit)\n");
      Quit();
    }
    return gone_ ? 1 : quitCode_;
  }

 private:
  // One line. False when the shell is to end (after quit). `unexpected` is
  // set when the command failed and was not expected to, or succeeded and
  // was expected to fail.
  bool RunLine(const std::string& rawLine, bool* unexpected) {
    std::string line = rawLine;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) {
      if (echo_ && !interactive_) std::printf("\n");
      return true;
    }
    line = line.substr(first);
    if (line[0] == '#') {
      if (echo_ && !interactive_) std::printf("%s\n", line.c_str());
      return true;
    }
    bool expectFailure = false;
    if (line[0] == '!') {
      expectFailure = true;
      line = line.substr(1);
      size_t start = line.find_first_not_of(" \t");
      line = start == std::string::npos ? "" : line.substr(start);
    }
    std::vector<std::string> words;
    bool split = SplitWords(line, &words);
    bool helper = split && !words.empty() && (Lower(words[0]) == "echo" || Lower(words[0]) == "heading");
    if (echo_ && !interactive_ && !helper) {
      std::printf("> %s%s\n", expectFailure ? "! " : "", line.c_str());
    }
    if (!split) {
      Problem("a quoted text is not closed");
      *unexpected = true;
      return true;
    }
    if (words.empty()) return true;
    std::string command = Lower(words[0]);
    if (command == "echo") {
      std::string rest;
      bool given;
      RestOfLine(line, 1, &rest, &given);
      std::printf("%s\n", rest.c_str());
      return true;
    }
    if (command == "heading") {
      std::string rest;
      bool given;
      RestOfLine(line, 1, &rest, &given);
      std::printf("\n== %s ==\n", rest.c_str());
      return true;
    }
    if (command == "help") {
      std::fputs(kTableUsage, stdout);
      return true;
    }
    if (command == "quit" || command == "exit") {
      Quit();
      return false;
    }
    Outcome outcome = Dispatch(command, words, line);
    ShowServerMessages();
    if (outcome == Outcome::kUsage) {
      *unexpected = true;
    } else if (expectFailure) {
      if (outcome == Outcome::kFailed) std::printf("  (failure expected)\n");
      if (outcome == Outcome::kOk) std::printf("  (a failure was expected)\n");
      *unexpected = outcome != Outcome::kFailed;
    } else {
      *unexpected = outcome != Outcome::kOk;
    }
    return true;
  }

  enum class Outcome { kOk, kFailed, kUsage };

  Outcome Dispatch(const std::string& command, const std::vector<std::string>& words, const std::string& line) {
    if (command == "reserve") return Reserve();
    uint16_t slot = 0;
    if (words.size() < 2 || !ParseSlot(words[1], &slot)) {
      if (IsSlotCommand(command)) return Usage("'" + command + "' needs a slot number");
      return Usage("unknown command '" + words[0] + "' (try help)");
    }
    if (command == "name") return Name(slot, line);
    if (command == "open") return Open(slot);
    if (command == "close") return Simple(client_.Close(slot), [](const Reply&) { return std::string(); });
    if (command == "next")
      return Simple(client_.Next(slot), [](const Reply& r) {
        return "record " + RecordText(r.DoubleAt(0)) + ", " + (r.ByteAt(8) == LOGICAL_TRUE ? "active" : "deleted");
      });
    if (command == "goto") {
      double number;
      if (words.size() < 3 || !ParseNumber(words[2], &number) || number < 0 || number > 4294967295.0 ||
          number != std::floor(number))
        return Usage("goto needs a record number");
      return Simple(client_.Goto(slot, static_cast<uint32_t>(number)), [](const Reply& r) {
        return std::string(r.ByteAt(0) == LOGICAL_TRUE ? "active" : "deleted");
      });
    }
    if (command == "position")
      return Simple(client_.Position(slot), [](const Reply& r) { return "record " + RecordText(r.DoubleAt(0)); });
    if (command == "count")
      return Simple(client_.Count(slot), [](const Reply& r) { return RecordText(r.DoubleAt(0)) + " records"; });
    if (command == "at-end")
      return Simple(client_.AtEnd(slot), [](const Reply& r) {
        return std::string(r.ByteAt(0) == LOGICAL_TRUE ? "at end: yes (no current record)" : "at end: no");
      });
    if (command == "delete") return Simple(client_.Delete(slot), [](const Reply&) { return std::string("marked deleted"); });
    if (command == "recall") return Simple(client_.Recall(slot), [](const Reply&) { return std::string("mark cleared"); });
    if (command == "pack")
      return Simple(client_.Pack(slot), [](const Reply& r) { return RecordText(r.DoubleAt(0)) + " records left"; });
    if (command == "store") return Simple(client_.Store(slot), [](const Reply&) { return std::string("stored"); });
    if (command == "append")
      return Simple(client_.Append(slot), [](const Reply& r) { return "new record " + RecordText(r.DoubleAt(0)); });
    if (command == "insert")
      return Simple(client_.Insert(slot), [](const Reply& r) { return RecordText(r.DoubleAt(0)) + " records now"; });
    if (command == "fields") return Fields(slot);
    if (command == "read") return Read(slot, words);
    if (command == "write") return Write(slot, words, line);
    if (command == "browse") return Browse(slot);
    return Usage("unknown command '" + words[0] + "' (try help)");
  }

  static bool IsSlotCommand(const std::string& command) {
    static const char* const kNames[] = {"name",  "open",  "close", "next",   "goto",  "position",
                                         "count", "at-end", "delete", "recall", "pack", "store",
                                         "append", "insert", "fields", "read", "write", "browse"};
    for (const char* name : kNames)
      if (command == name) return true;
    return false;
  }

  Outcome Usage(const std::string& text) {
    Problem(text);
    return Outcome::kUsage;
  }

  void Problem(const std::string& text) { std::printf("  error: %s\n", text.c_str()); }

  // Prints the reply's status and its decoded values.
  template <typename Describe>
  Outcome Simple(const std::optional<Reply>& reply, Describe describe) {
    if (!reply) return Lost();
    std::string text = describe(*reply);
    std::string line = "  " + StatusName(reply->status);
    if (!text.empty()) line += std::string(line.size() < 9 ? 9 - line.size() : 1, ' ') + text;
    std::printf("%s\n", line.c_str());
    return reply->ok() ? Outcome::kOk : Outcome::kFailed;
  }

  Outcome Lost() {
    std::printf("  error: %s\n", client_.lastError().c_str());
    gone_ = true;
    return Outcome::kUsage;
  }

  Outcome Reserve() {
    return Simple(client_.Reserve(), [](const Reply& r) {
      return r.ok() ? "slot " + std::to_string(r.WordAt(0)) : std::string("no free slot");
    });
  }

  Outcome Name(uint16_t slot, const std::string& line) {
    std::string name;
    bool given;
    if (!RestOfLine(line, 2, &name, &given) || !given) return Usage("name needs a file name");
    std::string ansi = AnsiFromUtf8(name);
    auto reply = client_.SetName(slot, ansi);
    if (slot < views_.size()) {
      views_[slot].name = ansi;
      views_[slot].haveLayout = false;
    }
    return Simple(reply, [](const Reply&) { return std::string(); });
  }

  Outcome Open(uint16_t slot) {
    auto open = client_.Open(slot);
    if (!open) return Lost();
    std::printf("  %-6s record %s of %s, %s\n", StatusName(open->reply.status).c_str(),
                RecordText(open->current).c_str(), RecordText(open->count).c_str(),
                open->active ? "active" : "deleted");
    if (slot < views_.size()) {
      SlotView& view = views_[slot];
      std::string error;
      view.haveLayout = ReadTableLayout(view.name, &view.layout, &error);
      if (!view.haveLayout && open->reply.ok()) std::printf("  (the field list is not known here: %s)\n", error.c_str());
    }
    return open->reply.ok() ? Outcome::kOk : Outcome::kFailed;
  }

  const SlotView* View(uint16_t slot) {
    if (slot >= views_.size() || !views_[slot].haveLayout) return nullptr;
    return &views_[slot];
  }

  Outcome Fields(uint16_t slot) {
    const SlotView* view = View(slot);
    if (view == nullptr) return Usage("slot " + std::to_string(slot) + " has no table opened from this shell");
    std::printf("  %s: %zu fields, %u records in the header, last updated %04d-%02d-%02d\n",
                Utf8FromAnsi(view->name).c_str(), view->layout.fields.size(), view->layout.recordCount,
                1900 + view->layout.updateYear, view->layout.updateMonth, view->layout.updateDay);
    std::printf("  %5s  %-10s %-4s %5s %8s\n", "index", "name", "type", "width", "decimals");
    for (size_t i = 0; i < view->layout.fields.size(); ++i) {
      const TableField& f = view->layout.fields[i];
      std::printf("  %5zu  %-10s %-4c %5u %8u\n", i, f.name.c_str(), f.type, f.width, f.decimals);
    }
    return Outcome::kOk;
  }

  // A field named by name or index; index may lie beyond the known fields.
  bool FindField(const SlotView* view, const std::string& word, uint16_t* index) {
    if (view != nullptr) {
      for (size_t i = 0; i < view->layout.fields.size(); ++i)
        if (Lower(view->layout.fields[i].name) == Lower(word)) {
          *index = static_cast<uint16_t>(i);
          return true;
        }
    }
    return ParseSlot(word, index);
  }

  // A field name that is not known: without a table opened from this shell
  // no name is.
  Outcome NoField(uint16_t slot, const SlotView* view, const std::string& word) {
    if (view == nullptr)
      return Usage("slot " + std::to_string(slot) + " has no table opened from this shell: name fields by index");
    return Usage("no field '" + word + "'");
  }

  const TableField* FieldAt(const SlotView* view, uint16_t index) {
    if (view == nullptr || index >= view->layout.fields.size()) return nullptr;
    return &view->layout.fields[index];
  }

  Outcome Read(uint16_t slot, const std::vector<std::string>& words) {
    const SlotView* view = View(slot);
    std::vector<uint16_t> indices;
    if (words.size() <= 2) {
      if (view == nullptr) return Usage("name the fields to read (the field list is not known here)");
      for (size_t i = 0; i < view->layout.fields.size(); ++i) indices.push_back(static_cast<uint16_t>(i));
    }
    for (size_t w = 2; w < words.size(); ++w) {
      uint16_t index;
      if (!FindField(view, words[w], &index)) return NoField(slot, view, words[w]);
      indices.push_back(index);
    }
    auto reply = client_.ReadFields(slot, indices);
    if (!reply) return Lost();
    std::vector<char> types;
    for (uint16_t index : indices) {
      const TableField* field = FieldAt(view, index);
      types.push_back(field != nullptr ? field->type : '?');
    }
    std::vector<FieldValue> values = DecodeFieldValues(reply->data, types);
    std::printf("  %-6s %zu bytes\n", StatusName(reply->status).c_str(), reply->data.size());
    for (size_t i = 0; i < indices.size(); ++i) {
      const TableField* field = FieldAt(view, indices[i]);
      std::string label = field != nullptr ? field->name : "#" + std::to_string(indices[i]);
      if (i < values.size() && field != nullptr) {
        std::printf("    %-10s = %s\n", label.c_str(), ValueText(values[i], field, false).c_str());
      } else if (field == nullptr) {
        std::printf("    %-10s   (no such field here: the rest is not decoded)\n", label.c_str());
        break;
      } else {
        std::printf("    %-10s   (not in the reply)\n", label.c_str());
      }
    }
    return reply->ok() ? Outcome::kOk : Outcome::kFailed;
  }

  // Reads lines up to the one that holds `word` alone; joined with CR LF.
  bool ReadHereText(const std::string& word, std::string* text) {
    std::string line;
    bool firstLine = true;
    for (;;) {
      if (interactive_) {
        std::fputs("... ", stdout);
        std::fflush(stdout);
      }
      if (!std::getline(*input_, line)) return false;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == word) return true;
      if (echo_ && !interactive_) std::printf("  | %s\n", line.c_str());
      if (!firstLine) *text += "\r\n";
      *text += line;
      firstLine = false;
    }
  }

  Outcome Write(uint16_t slot, const std::vector<std::string>& words, const std::string& line) {
    if (words.size() < 3) return Usage("write needs a field");
    const SlotView* view = View(slot);
    uint16_t index;
    if (!FindField(view, words[2], &index)) return NoField(slot, view, words[2]);
    const TableField* field = FieldAt(view, index);
    char type = field != nullptr ? field->type : 'C';
    std::string text;
    bool given;
    if (words.size() >= 4 && words[3].rfind("<<", 0) == 0 && words[3].size() > 2 && words.size() == 4 &&
        line.find('"') == std::string::npos) {
      if (!ReadHereText(words[3].substr(2), &text)) return Usage("the text ends before its closing line");
      given = true;
    } else if (!RestOfLine(line, 3, &text, &given)) {
      return Usage("a quoted text is not closed");
    }
    WriteValue value;
    if (!given) {
      value = type == 'L' ? WriteLogical(LOGICAL_NONE) : WriteNoValue();
    } else {
      switch (type) {
        case 'N': {
          double number;
          if (!ParseNumber(text, &number)) return Usage("'" + text + "' is not a number");
          value = WriteNumber(number);
          break;
        }
        case 'D': {
          DateValue date;
          if (!ParseIsoDate(text, &date)) return Usage("'" + text + "' is not a date yyyy-mm-dd");
          value = WriteDate(date);
          break;
        }
        case 'L': {
          std::string word = Lower(text);
          double number;
          if (word == "true" || word == "t" || word == "yes" || word == "y") {
            value = WriteLogical(LOGICAL_TRUE);
          } else if (word == "false" || word == "f" || word == "no" || word == "n") {
            value = WriteLogical(LOGICAL_FALSE);
          } else if (word == "none") {
            value = WriteLogical(LOGICAL_NONE);
          } else if (ParseNumber(word, &number) && number >= 0 && number <= 255) {
            value = WriteLogical(static_cast<uint8_t>(number));
          } else {
            return Usage("'" + text + "' is not a logical (true, false, none)");
          }
          break;
        }
        case 'M':
          value = WriteText(AnsiFromUtf8(WithCrLf(text)));
          break;
        default:
          value = WriteText(AnsiFromUtf8(text));
          break;
      }
    }
    return Simple(client_.WriteField(slot, index, value), [](const Reply&) { return std::string(); });
  }

  Outcome Browse(uint16_t slot) {
    const SlotView* view = View(slot);
    if (view == nullptr) return Usage("slot " + std::to_string(slot) + " has no table opened from this shell");
    auto count = client_.Count(slot);
    if (!count) return Lost();
    if (!count->ok()) {
      std::printf("  %-6s the record count is not available\n", StatusName(count->status).c_str());
      return Outcome::kFailed;
    }
    uint32_t records = static_cast<uint32_t>(count->DoubleAt(0));
    auto position = client_.Position(slot);
    if (!position) return Lost();
    const auto& fields = view->layout.fields;
    std::vector<uint16_t> indices;
    std::vector<char> types;
    for (size_t i = 0; i < fields.size(); ++i) {
      indices.push_back(static_cast<uint16_t>(i));
      types.push_back(fields[i].type);
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> deleted;
    bool allRead = true;
    for (uint32_t record = 1; record <= records; ++record) {
      auto moved = client_.Goto(slot, record);
      if (!moved) return Lost();
      std::vector<std::string> row{std::to_string(record)};
      if (!moved->ok()) {
        allRead = false;
        row.push_back("(cannot be loaded)");
        rows.push_back(row);
        deleted.push_back(false);
        continue;
      }
      deleted.push_back(moved->ByteAt(0) != LOGICAL_TRUE);
      auto reply = client_.ReadFields(slot, indices);
      if (!reply) return Lost();
      if (!reply->ok()) allRead = false;
      std::vector<FieldValue> values = DecodeFieldValues(reply->data, types);
      for (size_t i = 0; i < fields.size(); ++i)
        row.push_back(i < values.size() ? ValueText(values[i], &fields[i], true) : "?");
      rows.push_back(row);
    }
    std::vector<std::string> header{"#"};
    for (const auto& f : fields) header.push_back(f.name);
    std::vector<size_t> widths;
    for (const auto& h : header) widths.push_back(std::min(DisplayWidth(h), kColumnLimit));
    for (const auto& row : rows)
      for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
        widths[c] = std::max(widths[c], std::min(DisplayWidth(row[c]), kColumnLimit));
    auto rightAligned = [&](size_t column) {
      return column == 0 || (column - 1 < fields.size() && fields[column - 1].type == 'N');
    };
    std::string line = "   ";
    for (size_t c = 0; c < header.size(); ++c) line += Cell(header[c], widths[c], rightAligned(c)) + "  ";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("  %s\n", line.c_str());
    size_t total = 0;
    for (size_t w : widths) total += w + 2;
    std::printf("     %s\n", std::string(total > 2 ? total - 2 : 0, '-').c_str());
    for (size_t r = 0; r < rows.size(); ++r) {
      line = deleted[r] ? " * " : "   ";
      for (size_t c = 0; c < rows[r].size() && c < widths.size(); ++c)
        line += Cell(rows[r][c], widths[c], rightAligned(c)) + "  ";
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::printf("  %s\n", line.c_str());
    }
    size_t marked = 0;
    for (bool d : deleted) marked += d;
    std::printf("  %u records, %zu marked deleted (*)\n", records, marked);
    // Go back to where the slot stood.
    if (position->ok()) {
      auto back = client_.Goto(slot, static_cast<uint32_t>(position->DoubleAt(0)));
      if (!back) return Lost();
    }
    return allRead ? Outcome::kOk : Outcome::kFailed;
  }

  void ShowServerMessages() {
    std::string text = client_.host().Stderr();
    if (text.size() <= stderrShown_) return;
    std::string fresh = text.substr(stderrShown_);
    stderrShown_ = text.size();
    std::istringstream lines(fresh);
    std::string line;
    // A reason line ("tablink: open slot 0: ...") stands under the reply as
    // it is; anything else the program wrote is marked as its own.
    while (std::getline(lines, line)) {
      bool reason = line.rfind("tablink: ", 0) == 0;
      std::printf("  %s%s\n", reason ? "" : "tablink says: ", Utf8FromAnsi(line).c_str());
    }
  }

  void Quit() {
    if (quitSent_) return;
    quitSent_ = true;
    auto code = client_.Quit();
    ShowServerMessages();
    if (!code) {
      std::printf("  tablink did not end after quit\n");
      quitCode_ = 1;
    } else if (*code != 0) {
      std::printf("  tablink ended with exit code %d\n", *code);
      quitCode_ = 1;
    } else if (echo_) {
      std::printf("  tablink ended\n");
    }
  }

  TablinkClient& client_;
  bool echo_;
  bool failFast_;
  bool interactive_ = false;
  std::istream* input_ = nullptr;
  bool gone_ = false;
  bool quitSent_ = false;
  int quitCode_ = 0;
  size_t stderrShown_ = 0;
  std::vector<SlotView> views_ = std::vector<SlotView>(10);
};

}  // namespace

int RunTableCommand(int argc, char** argv) {
  bool failFast = false;
  bool echo = true;
  TablinkClient::Options options;
  options.program = ResolveProgram("tablink");
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kTableUsage, stdout);
      return 0;
    } else if (arg == "--fail-fast") {
      failFast = true;
    } else if (arg == "--no-echo") {
      echo = false;
    } else if (arg == "--program" && i + 1 < argc) {
      options.program = ResolveProgram(argv[++i]);
    } else if (arg == "--timeout" && i + 1 < argc) {
      options.timeoutMs = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "qhost table: unknown option '%s'\n\n%s", arg.c_str(), kTableUsage);
      return 2;
    } else if (script.empty()) {
      script = arg;
    } else {
      std::fputs(kTableUsage, stderr);
      return 2;
    }
  }
  std::ifstream file;
  std::istream* input = &std::cin;
  bool interactive = false;
  if (!script.empty() && script != "-") {
    file.open(script);
    if (!file) {
      std::fprintf(stderr, "qhost table: cannot read '%s'\n", script.c_str());
      return 2;
    }
    input = &file;
  } else {
    interactive = isatty(STDIN_FILENO) != 0;
  }
  std::string error;
  auto client = TablinkClient::Start(options, &error);
  if (!client) {
    std::fprintf(stderr, "qhost table: %s\n", error.c_str());
    return 1;
  }
  TableShell shell(*client, echo, failFast);
  return shell.Run(*input, interactive);
}
