// qhost table: a shell for tablink. One shell command per tablink command,
// with typed values in and decoded values out, plus `fields`, `browse` and
// `export`.
#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
#include "host/qhost_prompt.h"
#include "host/tablink_client.h"

namespace host {

using namespace tablink;

namespace {

const char kTableUsage[] =
    "usage: qhost table [--fail-fast] [--no-echo] [--program PATH] [--timeout MS] [SCRIPT]\n"
    "\n"
    "Starts tablink and runs table commands: from SCRIPT, or from standard\n"
    "input, with a prompt when that is a terminal (with line editing, and a\n"
    "history kept in $XDG_STATE_HOME/qhost/history, or\n"
    "~/.local/state/qhost/history). Each command prints the status of\n"
    "tablink's reply (OK or FAILED) and the reply's values.\n"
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
    "  browse SLOT [FROM [COUNT]]  records as columns (* marks deleted records),\n"
    "                           from record FROM (1), COUNT of them (all); at the\n"
    "                           prompt a screenful at a time; reloads records,\n"
    "                           so unstored writes are dropped\n"
    "  export SLOT FILE.csv     every record into a CSV file (RFC 4180, UTF-8,\n"
    "                           a header row of field names and a last column\n"
    "                           DELETED, true or false); replaces FILE.csv\n"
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
    "A script (a file, or standard input that is not a terminal) runs to its\n"
    "end and exits with 1 when any command did not go as expected, else 0.\n"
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
  if (record == static_cast<double>(server::NO_RECORD)) return "4294967295 (no record)";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", record);
  return text;
}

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

  // Runs every line of `input`; the process exit code. A script (input
  // that is not interactive) runs to its end and fails when any of its
  // commands did not go as expected.
  int Run(LineSource& input, bool interactive, const std::string& scriptName) {
    interactive_ = interactive;
    input_ = &input;
    std::string line;
    for (;;) {
      if (!input.ReadLine("tablink> ", &line)) break;
      size_t lineNumber = input.linesRead();
      if (interactive_) input.Remember(line);
      bool unexpected = false;
      bool keepGoing = RunLine(line, &unexpected);
      std::fflush(stdout);
      if (unexpected) unexpectedLines_.push_back(lineNumber);
      if (gone_) return 1;
      if (unexpected && failFast_ && !interactive_) {
        std::printf("stopped: the command above did not go as expected (--fail-fast)\n");
        Quit();
        return 1;
      }
      if (!keepGoing) return Finish(scriptName);
    }
    if (interactive_) std::printf("\n");
    if (!quitSent_) {
      if (echo_) std::printf("(end of input: quit)\n");
      Quit();
    }
    return Finish(scriptName);
  }

 private:
  // The exit code once the input is done: 1 when tablink went or did not
  // end well, or when a script had commands that did not go as expected
  // (named on standard error by their line numbers).
  int Finish(const std::string& scriptName) {
    std::fflush(stdout);
    if (gone_) return 1;
    if (!interactive_ && !unexpectedLines_.empty()) {
      std::string lines;
      for (size_t n = 0; n < unexpectedLines_.size() && n < 10; ++n)
        lines += (n == 0 ? "" : ", ") + std::to_string(unexpectedLines_[n]);
      if (unexpectedLines_.size() > 10) lines += ", ...";
      std::fprintf(stderr, "qhost table: %zu command%s in %s did not go as expected (line%s %s)\n",
                   unexpectedLines_.size(), unexpectedLines_.size() == 1 ? "" : "s", scriptName.c_str(),
                   unexpectedLines_.size() == 1 ? "" : "s", lines.c_str());
      return 1;
    }
    return quitCode_;
  }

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
    if (command == "echo" || command == "heading") {
      std::string rest;
      bool given;
      RestOfLine(line, 1, &rest, &given);
      std::printf(command == "echo" ? "%s\n" : "\n== %s ==\n", rest.c_str());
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
        return "record " + RecordText(r.DoubleAt(0)) + ", " + (r.ByteAt(8) == server::LOGICAL_TRUE ? "active" : "deleted");
      });
    if (command == "goto") {
      double number;
      if (words.size() < 3 || !ParseNumber(words[2], &number) || number < 0 || number > 4294967295.0 ||
          number != std::floor(number))
        return Usage("goto needs a record number");
      return Simple(client_.Goto(slot, static_cast<uint32_t>(number)), [](const Reply& r) {
        return std::string(r.ByteAt(0) == server::LOGICAL_TRUE ? "active" : "deleted");
      });
    }
    if (command == "position")
      return Simple(client_.Position(slot), [](const Reply& r) { return "record " + RecordText(r.DoubleAt(0)); });
    if (command == "count")
      return Simple(client_.Count(slot), [](const Reply& r) { return RecordText(r.DoubleAt(0)) + " records"; });
    if (command == "at-end")
      return Simple(client_.AtEnd(slot), [](const Reply& r) {
        return std::string(r.ByteAt(0) == server::LOGICAL_TRUE ? "at end: yes (no current record)" : "at end: no");
      });
    if (command == "delete") return Simple(client_.Delete(slot), [](const Reply&) { return std::string("marked deleted"); });
    if (command == "recall") return Simple(client_.Recall(slot), [](const Reply&) { return std::string("mark cleared"); });
    if (command == "pack")
      return Simple(client_.Pack(slot), [](const Reply& r) { return RecordText(r.DoubleAt(0)) + " records left"; });
    if (command == "store") return Simple(client_.Store(slot), [](const Reply& r) { return std::string(r.ok() ? "stored" : ""); });
    if (command == "append")
      return Simple(client_.Append(slot), [](const Reply& r) { return "new record " + RecordText(r.DoubleAt(0)); });
    if (command == "insert")
      return Simple(client_.Insert(slot), [](const Reply& r) { return RecordText(r.DoubleAt(0)) + " records now"; });
    if (command == "fields") return Fields(slot);
    if (command == "read") return Read(slot, words);
    if (command == "write") return Write(slot, words, line);
    if (command == "browse") return Browse(slot, words);
    if (command == "export") return Export(slot, line);
    return Usage("unknown command '" + words[0] + "' (try help)");
  }

  static bool IsSlotCommand(const std::string& command) {
    static const char* const kNames[] = {"name",  "open",  "close", "next",   "goto",  "position",
                                         "count", "at-end", "delete", "recall", "pack", "store",
                                         "append", "insert", "fields", "read", "write", "browse",
                                         "export"};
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
    // A failed open's reply carries no table, so its position and count say nothing.
    if (open->reply.ok())
      std::printf("  %-6s record %s of %s, %s\n", StatusName(open->reply.status).c_str(),
                  RecordText(open->current).c_str(), RecordText(open->count).c_str(),
                  open->active ? "active" : "deleted");
    else
      std::printf("  %s\n", StatusName(open->reply.status).c_str());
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
      if (!input_->ReadLine("... ", &line)) return false;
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
      value = type == 'L' ? WriteLogical(server::LOGICAL_NONE) : WriteNoValue();
    } else {
      switch (type) {
        case 'N':
        case 'F': {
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
            value = WriteLogical(server::LOGICAL_TRUE);
          } else if (word == "false" || word == "f" || word == "no" || word == "n") {
            value = WriteLogical(server::LOGICAL_FALSE);
          } else if (word == "none") {
            value = WriteLogical(server::LOGICAL_NONE);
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

  // Records `from` to `last` of the slot, loaded one by one: each row's
  // columns (the record number first) and whether it is marked deleted.
  // False when tablink went; `allRead` is cleared for a record that could
  // not be loaded or read.
  bool LoadRows(uint16_t slot, const std::vector<TableField>& fields, uint32_t from, uint32_t last,
                std::vector<std::vector<std::string>>* rows, std::vector<bool>* deleted, bool* allRead) {
    std::vector<uint16_t> indices;
    std::vector<char> types;
    for (size_t i = 0; i < fields.size(); ++i) {
      indices.push_back(static_cast<uint16_t>(i));
      types.push_back(fields[i].type);
    }
    for (uint64_t record = from; record <= last; ++record) {
      auto moved = client_.Goto(slot, static_cast<uint32_t>(record));
      if (!moved) return false;
      std::vector<std::string> row{std::to_string(record)};
      if (!moved->ok()) {
        *allRead = false;
        row.push_back("(cannot be loaded)");
        rows->push_back(row);
        deleted->push_back(false);
        continue;
      }
      deleted->push_back(moved->ByteAt(0) != server::LOGICAL_TRUE);
      auto reply = client_.ReadFields(slot, indices);
      if (!reply) return false;
      if (!reply->ok()) *allRead = false;
      std::vector<FieldValue> values = DecodeFieldValues(reply->data, types);
      for (size_t i = 0; i < fields.size(); ++i)
        row.push_back(i < values.size() ? ValueText(values[i], &fields[i], true) : "?");
      rows->push_back(row);
    }
    return true;
  }

  // Rows under a header of field names, each column as wide as its widest
  // cell (at most kColumnLimit).
  void PrintRows(const std::vector<TableField>& fields, const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& deleted) {
    std::vector<std::string> header{"#"};
    for (const auto& f : fields) header.push_back(f.name);
    std::vector<size_t> widths;
    for (const auto& h : header) widths.push_back(std::min(DisplayWidth(h), kColumnLimit));
    for (const auto& row : rows)
      for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
        widths[c] = std::max(widths[c], std::min(DisplayWidth(row[c]), kColumnLimit));
    auto rightAligned = [&](size_t column) {
      return column == 0 || (column - 1 < fields.size() && IsNumericType(fields[column - 1].type));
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
  }

  // Rows of records that fit on the terminal that standard output is, with
  // the header, the rule, the summary and a prompt; 0 when it is no terminal.
  static uint32_t ScreenRows() {
    if (isatty(STDOUT_FILENO) == 0) return 0;
    winsize size{};
    long rows = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) rows = size.ws_row;
    return static_cast<uint32_t>(std::max(rows - 5, 3L));
  }

  // A record number or count typed after `browse SLOT`.
  static bool ParseRecordWord(const std::string& word, uint32_t* value) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < 1 || parsed > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
  }

  Outcome Browse(uint16_t slot, const std::vector<std::string>& words) {
    const SlotView* view = View(slot);
    if (view == nullptr) return Usage("slot " + std::to_string(slot) + " has no table opened from this shell");
    uint32_t from = 1;
    uint32_t wanted = 0xFFFFFFFFu;
    if (words.size() > 4) return Usage("browse takes SLOT [FROM [COUNT]]");
    if (words.size() >= 3 && !ParseRecordWord(words[2], &from))
      return Usage("'" + words[2] + "' is not a record number (from 1)");
    if (words.size() == 4 && !ParseRecordWord(words[3], &wanted))
      return Usage("'" + words[3] + "' is not a count of records (1 or more)");
    uint32_t records = 0;
    if (Outcome failure = Outcome::kOk; !RecordCount(slot, &records, &failure)) return failure;
    if (words.size() >= 3 && from > records) {
      return Usage(records == 0 ? std::string("the table holds no records")
                                : "the table holds records 1 to " + std::to_string(records));
    }
    uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(records, uint64_t{from} + wanted - 1));
    auto position = client_.Position(slot);
    if (!position) return Lost();
    const auto& fields = view->layout.fields;
    // At the prompt, on a terminal, a screenful at a time; a script gets
    // the whole range, wherever its output goes.
    uint32_t page = interactive_ ? ScreenRows() : 0;
    uint32_t shownTo = from - 1;
    size_t marked = 0;
    bool allRead = true;
    bool cut = false;
    for (uint32_t first = from; first <= last && records > 0;) {
      uint32_t pageLast = page == 0 ? last : static_cast<uint32_t>(std::min<uint64_t>(last, uint64_t{first} + page - 1));
      std::vector<std::vector<std::string>> rows;
      std::vector<bool> deleted;
      if (!LoadRows(slot, fields, first, pageLast, &rows, &deleted, &allRead)) return Lost();
      PrintRows(fields, rows, deleted);
      for (bool d : deleted) marked += d;
      shownTo = pageLast;
      if (pageLast >= last) break;
      std::string answer;
      char prompt[160];
      std::snprintf(prompt, sizeof prompt, "  -- records %u-%u of %u: Enter for more, q to stop -- ", from, pageLast,
                    last);
      std::fflush(stdout);
      if (!input_->ReadLine(prompt, &answer) || Lower(answer).rfind('q', 0) == 0) {
        cut = true;
        break;
      }
      first = pageLast + 1;
    }
    if (words.size() < 3 && !cut) {
      std::printf("  %u records, %zu marked deleted (*)\n", records, marked);
    } else if (shownTo < from) {
      std::printf("  no records shown (the table holds %u)\n", records);
    } else {
      std::printf("  records %u-%u of %u shown, %zu of them marked deleted (*)\n", from, shownTo, records, marked);
    }
    if (cut && shownTo < last) std::printf("  (more: browse %u %u)\n", slot, shownTo + 1);
    // Go back to where the slot stood.
    if (position->ok()) {
      auto back = client_.Goto(slot, static_cast<uint32_t>(position->DoubleAt(0)));
      if (!back) return Lost();
    }
    return allRead ? Outcome::kOk : Outcome::kFailed;
  }

  // One value as a CSV cell's text (UTF-8): texts without their padding,
  // memo texts whole, numbers with the field's decimals, dates yyyy-mm-dd;
  // empty for no date, no logical and a number too wide for its field.
  static std::string ExportText(const FieldValue& value, const TableField& field) {
    switch (value.kind) {
      case FieldValue::Kind::kText: {
        std::string text = Utf8FromAnsi(value.text);
        if (field.type != 'M')
          while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
      }
      case FieldValue::Kind::kNumber: return NumberText(value.number, field.decimals);
      case FieldValue::Kind::kOverflow: return "";
      case FieldValue::Kind::kDate: return value.date.day == 0 ? std::string() : FormatDateValue(value.date);
      case FieldValue::Kind::kLogical: return value.logical == server::LOGICAL_NONE ? std::string() : LogicalText(value.logical);
      case FieldValue::Kind::kEmpty: return "";
    }
    return "";
  }

  // A cell as RFC 4180 writes it: quoted, with quotes doubled, when it holds
  // a comma, a quote or a line break.
  static std::string CsvCell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  }

  // The table's record count, for the commands that walk its records.
  // False with the outcome to give when the channel is lost or the count is
  // not available.
  bool RecordCount(uint16_t slot, uint32_t* records, Outcome* failure) {
    auto count = client_.Count(slot);
    if (!count) {
      *failure = Lost();
      return false;
    }
    if (!count->ok()) {
      std::printf("  %-6s the record count is not available\n", StatusName(count->status).c_str());
      *failure = Outcome::kFailed;
      return false;
    }
    *records = static_cast<uint32_t>(count->DoubleAt(0));
    return true;
  }

  Outcome Export(uint16_t slot, const std::string& line) {
    const SlotView* view = View(slot);
    if (view == nullptr) return Usage("slot " + std::to_string(slot) + " has no table opened from this shell");
    std::string path;
    bool given;
    if (!RestOfLine(line, 2, &path, &given) || !given) return Usage("export needs a file name (export SLOT FILE.csv)");
    uint32_t records = 0;
    if (Outcome failure = Outcome::kOk; !RecordCount(slot, &records, &failure)) return failure;
    auto position = client_.Position(slot);
    if (!position) return Lost();
    const auto& fields = view->layout.fields;

    // Written beside the file and renamed over it once whole, so a failure
    // leaves no half-written file and an older export stays as it was.
    std::string partial = path + ".part-XXXXXX";
    std::vector<char> name(partial.begin(), partial.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
      std::printf("  FAILED cannot write '%s': %s; nothing written\n", path.c_str(), std::strerror(errno));
      return Outcome::kFailed;
    }
    partial = name.data();
    // mkstemp makes the file for its owner alone; the export gets the mode
    // any new file of the user's gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
      std::printf("  FAILED cannot write '%s': %s; nothing written\n", path.c_str(), std::strerror(errno));
      close(fd);
      unlink(partial.c_str());
      return Outcome::kFailed;
    }
    std::string deletedName = "DELETED";
    for (const auto& f : fields)
      if (Lower(f.name) == "deleted") deletedName = "_DELETED";
    std::string row;
    for (const auto& f : fields) row += CsvCell(f.name) + ",";
    row += deletedName + "\r\n";
    std::fputs(row.c_str(), out);

    std::vector<uint16_t> indices;
    std::vector<char> types;
    for (size_t i = 0; i < fields.size(); ++i) {
      indices.push_back(static_cast<uint16_t>(i));
      types.push_back(fields[i].type);
    }
    std::string problem;
    size_t marked = 0;
    bool lost = false;
    for (uint64_t record = 1; record <= records && problem.empty(); ++record) {
      auto moved = client_.Goto(slot, static_cast<uint32_t>(record));
      if (!moved) {
        lost = true;
        break;
      }
      if (!moved->ok()) {
        problem = "record " + std::to_string(record) + " cannot be loaded";
        break;
      }
      bool isDeleted = moved->ByteAt(0) != server::LOGICAL_TRUE;
      auto reply = client_.ReadFields(slot, indices);
      if (!reply) {
        lost = true;
        break;
      }
      std::vector<FieldValue> values = DecodeFieldValues(reply->data, types);
      if (!reply->ok() || values.size() < fields.size()) {
        problem = "record " + std::to_string(record) + " cannot be read whole";
        break;
      }
      row.clear();
      for (size_t i = 0; i < fields.size(); ++i) row += CsvCell(ExportText(values[i], fields[i])) + ",";
      row += std::string(isDeleted ? "true" : "false") + "\r\n";
      marked += isDeleted;
      std::fwrite(row.data(), 1, row.size(), out);
    }
    bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0) written = false;
    if (problem.empty() && !lost && !written) problem = "cannot write '" + path + "': " + std::strerror(errno);
    if (problem.empty() && !lost && std::rename(partial.c_str(), path.c_str()) != 0)
      problem = "cannot write '" + path + "': " + std::strerror(errno);
    if (!problem.empty() || lost) unlink(partial.c_str());
    if (lost) return Lost();
    if (position->ok()) {
      auto back = client_.Goto(slot, static_cast<uint32_t>(position->DoubleAt(0)));
      if (!back) return Lost();
    }
    if (!problem.empty()) {
      std::printf("  FAILED %s; nothing written\n", problem.c_str());
      return Outcome::kFailed;
    }
    std::printf("  OK     %u records (%zu marked deleted) written to %s\n", records, marked, path.c_str());
    return Outcome::kOk;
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
  LineSource* input_ = nullptr;
  std::vector<size_t> unexpectedLines_;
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
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"fail-fast", no_argument, nullptr, 'f'},
                                    {"no-echo", no_argument, nullptr, 'e'},
                                    {"program", required_argument, nullptr, 'p'},
                                    {"timeout", required_argument, nullptr, 't'},
                                    {nullptr, 0, nullptr, 0}};
  optind = 0;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h': std::fputs(kTableUsage, stdout); return 0;
      case 'f': failFast = true; break;
      case 'e': echo = false; break;
      case 'p': options.program = ResolveProgram(optarg); break;
      case 't': {
        long timeoutMs = 0;
        if (!ParseWholeOption("table", "--timeout", optarg, 1, kLongestTimeoutMs, &timeoutMs)) return 2;
        options.timeoutMs = static_cast<int>(timeoutMs);
        break;
      }
      default: ReportOptionProblem("table", c, argv, kOptions); return 2;
    }
  }
  if (argc - optind > 1) {
    std::fprintf(stderr, "qhost table: one script at most ('%s' and '%s' given)\n\n%s", argv[optind],
                 argv[optind + 1], kTableUsage);
    return 2;
  }
  std::string script = optind < argc ? argv[optind] : "";
  std::ifstream file;
  std::unique_ptr<LineSource> input;
  bool interactive = false;
  std::string scriptName = "standard input";
  if (!script.empty() && script != "-") {
    // A directory opens as a stream that reads nothing; say what it is.
    struct stat status;
    if (stat(script.c_str(), &status) != 0) {
      std::fprintf(stderr, "qhost table: cannot read the script '%s': %s\n", script.c_str(), std::strerror(errno));
      return 2;
    }
    if (S_ISDIR(status.st_mode)) {
      std::fprintf(stderr, "qhost table: the script '%s' is a directory\n", script.c_str());
      return 2;
    }
    int fd = open(script.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "qhost table: cannot read the script '%s': %s\n", script.c_str(), std::strerror(errno));
      return 2;
    }
    close(fd);
    file.open(script);
    if (!file) {
      std::fprintf(stderr, "qhost table: cannot read the script '%s'\n", script.c_str());
      return 2;
    }
    input = StreamLines(file);
    scriptName = script;
  } else if (isatty(STDIN_FILENO) != 0) {
    interactive = true;
    input = TerminalLines(PromptHistoryFile());
  } else {
    input = StreamLines(std::cin);
  }
  std::string error;
  auto client = TablinkClient::Start(options, &error);
  if (!client) {
    std::fprintf(stderr, "qhost table: %s\n", error.c_str());
    return 1;
  }
  TableShell shell(*client, echo, failFast);
  return shell.Run(*input, interactive, scriptName);
}

}  // namespace host
