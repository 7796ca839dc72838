// The walk over a table's records (for browse, find, where and export),
// record filters, and export into a CSV file or standard output.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/qhost_interrupt.h"
#include "host/qhost_output_file.h"
#include "host/qhost_table_shell.h"
#include "host/qhost_values.h"
#include "host/qhost_words.h"

namespace host {

using namespace tablink;

namespace {

// Walks of more records than this show their progress at a terminal.
constexpr uint32_t kProgressFrom = 2000;
// Records between two progress lines.
constexpr uint32_t kProgressStep = 1000;
// Characters of the progress bar.
constexpr size_t kProgressBarWidth = 20;

// Turns a typed logical into the text that cells are compared with: "true", "false", or empty for
// none. Returns false and leaves *text alone for another word. The same string may be passed for
// both arguments, since word is copied into lower before *text is written.
bool LogicalWord(const std::string& word, std::string* text) {
  std::string lower = Lower(word);
  // The condition tests whether the word was recognised, not its truth, so a word for false still
  // enters this branch and yields "false".
  if (std::optional<bool> logical = LogicalWordValue(lower)) *text = *logical ? "true" : "false";
  else if (lower == "none" || lower.empty()) *text = "";
  else return false;
  return true;
}

}  // namespace

// Numeric fields compare as numbers, other types as the text CellText gives; contains uses that
// text for every type.
bool RecordFilter::Matches(const FieldValue& got, const TableField& of) const {
  if (op == Op::kAll) return true;
  std::string text = CellText(got, of, page);
  // Case is ignored on both sides. An empty value is found in any text, so it matches every
  // record.
  if (op == Op::kContains) return Lower(text).find(Lower(value)) != std::string::npos;
  int order = 0;
  if (IsNumericType(of.type)) {
    // A numeric field that holds no number satisfies only <>. So "= 0" does not pick up blank
    // fields.
    if (got.kind != FieldValue::Kind::kNumber) return op == Op::kNotEqual;
    order = got.number < number ? -1 : got.number > number ? 1 : 0;
  } else {
    // Unlike contains, this compares bytes and minds case: "Abc" sorts before "abc", and in a text
    // field "10" sorts before "9". An empty cell is less than any non-empty value.
    order = text.compare(value);
    order = order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  switch (op) {
    case Op::kEqual: return order == 0;
    case Op::kNotEqual: return order != 0;
    case Op::kLess: return order < 0;
    case Op::kGreater: return order > 0;
    default: return false;
  }
}

// FIELD TEXT (find: contains) or FIELD OP VALUE (where) from words[at].
bool TableShell::ParseFilter(const SlotView* view, const std::vector<std::string>& words, size_t at, bool isFind,
                             RecordFilter* filter, std::string* problem) const {
  // The caller must have made sure that words reaches at + 1 for find and at + 2 for where, since
  // the words are read here without a size check.
  if (view == nullptr) {
    *problem = "no table opened from this shell";
    return false;
  }
  // FindField also accepts a number beyond the known fields, so the index is checked here before
  // it is used on the layout.
  if (!FindField(view, words[at], &filter->field) || filter->field >= view->layout.fields.size()) {
    *problem = "no field '" + words[at] + "'";
    return false;
  }
  const TableField& field = view->layout.fields[filter->field];
  filter->page = view->codePage;
  std::string op = isFind ? "contains" : Lower(words[at + 1]);
  // find has no operator word, so its value comes one word earlier than that of where.
  filter->value = words[at + (isFind ? 1 : 2)];
  if (op == "=") filter->op = RecordFilter::Op::kEqual;
  else if (op == "<>" || op == "!=") filter->op = RecordFilter::Op::kNotEqual;
  else if (op == "<") filter->op = RecordFilter::Op::kLess;
  else if (op == ">") filter->op = RecordFilter::Op::kGreater;
  else if (op == "contains") filter->op = RecordFilter::Op::kContains;
  else {
    *problem = "'" + words[at + 1] + "' is not one of =, <>, <, >, contains";
    return false;
  }
  // Returning before the type checks lets contains take a fragment, such as "19" in a number or a
  // date, that would not parse by itself.
  if (filter->op == RecordFilter::Op::kContains) return true;
  // The number is parsed once here and kept in the filter; Matches then compares it with each
  // record's number.
  if (IsNumericType(field.type) && !ParseNumber(filter->value, &filter->number)) {
    *problem = "'" + filter->value + "' is not a number";
    return false;
  }
  DateValue date;
  // An empty value skips the date check and is compared as empty text.
  if (field.type == 'D' && !filter->value.empty() && !ParseIsoDate(filter->value, &date)) {
    *problem = "'" + filter->value + "' is not a date yyyy-mm-dd";
    return false;
  }
  // The value is rewritten in place, so "none" becomes empty text before Matches compares it.
  if (field.type == 'L' && !LogicalWord(filter->value, &filter->value)) {
    *problem = "'" + filter->value + "' is not a logical (true, false, none)";
    return false;
  }
  return true;
}

// The table's record count, for the commands that walk its records. False
// with the outcome to give when the channel is lost or the count is not
// available.
bool TableShell::RecordCount(uint16_t slot, uint32_t* records, Outcome* failure) {
  // An empty result means the channel is lost; a reply that is not ok means the count was refused
  // while the channel still stands. The two give different outcomes.
  auto count = Quietly([&] { return client_.Count(slot); });
  if (!count) {
    *failure = Lost();
    return false;
  }
  if (!count->ok()) {
    std::printf("  %s the record count is not available\n", Failed().c_str());
    *failure = Outcome::kFailed;
    return false;
  }
  *records = static_cast<uint32_t>(CountRecords(*count));
  return true;
}

// Back to the record the slot stood at before a walk.
void TableShell::ReturnTo(uint16_t slot, const std::optional<Reply>& position) {
  // Without a known position there is nothing to go back to, and the slot stays where the walk
  // left it.
  if (!position || !position->ok()) return;
  auto back = Quietly([&] { return client_.Goto(slot, static_cast<uint32_t>(PositionCurrent(*position))); });
  if (!back) (void)Lost();
}

void TableShell::Progress(const char* what, uint32_t done, uint32_t total) {
  // A total of 2000 is enough to show progress, 1999 is not. This test also keeps total from being
  // zero in the divisions below.
  if (!interactive_ || total < kProgressFrom || isatty(STDERR_FILENO) == 0) return;
  // The call with done equal to total erases the line, so every loop that reports progress has to
  // end with one.
  if (done == total) {
    if (progressShown_) std::fputs("\r\033[K", stderr);
    progressShown_ = false;
    return;
  }
  if (done % kProgressStep != 0) return;
  // The product is taken in 64 bits because done * 100 would overflow 32 bits from record 42949673
  // on. For 3000 of 8000 this gives 37%, and the bar below gets 7 marks and 13 dots.
  unsigned percent = static_cast<unsigned>(uint64_t{done} * 100 / total);
  size_t filled = static_cast<size_t>(uint64_t{done} * kProgressBarWidth / total);
  std::string bar = std::string(filled, '#') + std::string(kProgressBarWidth - filled, '.');
  std::fprintf(stderr, "\r  %s: [%s] record %u of %u (%u%%) ", what, bar.c_str(), done, total, percent);
  progressShown_ = true;
}

// Visits the records from..last in order and hands those that pass to take, which ends the walk by
// returning false. The slot must have a view, as it is used unchecked. The walk moves the slot's
// current record; a caller that cares saves the position first and calls ReturnTo afterwards.
TableShell::WalkResult TableShell::Walk(
    uint16_t slot, uint32_t from, uint32_t last, const RecordFilter& filter, bool deleted, const char* progress,
    const std::function<bool(uint32_t, bool, const std::vector<FieldValue>&)>& take) {
  WalkResult result;
  const SlotView* view = View(slot);
  std::vector<uint16_t> indices;
  std::vector<char> types;
  // indices and types stay parallel, because the reply is decoded by position with one type for
  // each field asked for.
  for (size_t i = 0; i < view->layout.fields.size(); ++i) {
    indices.push_back(static_cast<uint16_t>(i));
    types.push_back(view->layout.fields[i].type);
  }
  // The counter is 64 bits wide so that a last of 4294967295 still ends the loop; a 32-bit counter
  // would wrap to 0.
  for (uint64_t record = from; record <= last; ++record) {
    if (InterruptPending()) {
      result.interrupted = TakeInterrupt();
      break;
    }
    if (progress != nullptr) Progress(progress, static_cast<uint32_t>(record - from), last - from + 1);
    auto moved = client_.Goto(slot, static_cast<uint32_t>(record));
    // The fields are read only after a successful Goto. A refused Goto therefore leaves reply
    // empty without meaning a lost channel, which the next test tells apart.
    auto reply = moved && moved->ok() ? client_.ReadFields(slot, indices) : std::optional<Reply>();
    if (!moved || (moved->ok() && !reply)) {
      result.lost = true;
      break;
    }
    std::vector<FieldValue> values = moved->ok() ? DecodeFieldValues(reply->data, types) : std::vector<FieldValue>();
    // The order of the tests matters: reply is empty when the Goto was refused and may be looked
    // into only after that is ruled out.
    if (!moved->ok() || !reply->ok() || values.size() < indices.size()) {
      result.problem = "record " + std::to_string(record) + " cannot be " + (moved->ok() ? "read whole" : "loaded");
      break;
    }
    ++result.visited;
    bool isDeleted = !GotoActive(*moved);
    // This comes before the filter, so skippedDeleted also counts marked records that the filter
    // would have turned down.
    if (isDeleted && !deleted) {
      ++result.skippedDeleted;
      continue;
    }
    // Testing for kAll first keeps values[filter.field] from being evaluated when no field was
    // chosen, which matters for a table without fields.
    if (filter.op != RecordFilter::Op::kAll && !filter.Matches(values[filter.field], view->layout.fields[filter.field]))
      continue;
    ++result.taken;
    result.deleted += isDeleted;
    if (!take(static_cast<uint32_t>(record), isDeleted, values)) break;
  }
  // Runs after an early stop too, so that no progress line is left in front of the messages that
  // follow.
  if (progress != nullptr) Progress(progress, last - from + 1, last - from + 1);
  return result;
}

Outcome TableShell::Export(const CommandArgs& args) {
  std::vector<std::string> words = args.words;
  size_t before = args.wordsBefore;
  bool deleted = true;  // the shell's export keeps every record; the DELETED column tells
  RecordFilter filter;
  // before grows along with the erased word, so RestOfLine below starts after the option and does
  // not take it for part of the path.
  if (!words.empty() && words[0] == "--active") {
    deleted = false;
    words.erase(words.begin());
    ++before;
  }
  std::string path;
  // Four remaining words are FIELD OP VALUE FILE; any other number is read as a file name taken
  // from the line itself.
  if (words.size() == 4) {
    std::string problem;
    if (!ParseFilter(View(args.slot), words, 0, false, &filter, &problem)) return Usage(problem);
    path = words[3];
  } else {
    bool given;
    if (!RestOfLine(args.line, before, &path, &given) || !given)
      return Usage("export needs a file name (export SLOT FILE.csv, or - for standard output)");
  }
  if (View(args.slot) == nullptr) return NoTable(args.slot);
  // The walk moves the slot off its current record, so values not yet stored are asked about
  // before any output is opened.
  if (!MayDropUnstored(args.slot, "export")) return Outcome::kUsage;
  return ExportRecords(args.slot, path, filter, deleted);
}

// The slot must have a view. Count and position are fetched before the output is opened, so a
// failure there leaves the target untouched.
Outcome TableShell::ExportRecords(uint16_t slot, const std::string& path, const RecordFilter& filter,
                                  bool deleted) {
  const SlotView* view = View(slot);
  uint32_t records = 0;
  if (Outcome failure = Outcome::kOk; !RecordCount(slot, &records, &failure)) return failure;
  auto position = Quietly([&] { return client_.Position(slot); });
  if (!position) return Lost();
  const auto& fields = view->layout.fields;
  // Said on standard error when the records go to standard output.
  FILE* say = path == "-" ? stderr : stdout;
  std::string error;
  std::unique_ptr<OutputFile> out = OutputFile::Open(path, standardOutput_, &error);
  if (!out) {
    std::fprintf(say, "  %s cannot write '%s': %s; nothing written\n", Failed().c_str(), path.c_str(), error.c_str());
    return Outcome::kFailed;
  }
  // With a field already called DELETED the mark's column becomes _DELETED, so the header has no
  // two equal names and import can tell them apart.
  std::string deletedName = "DELETED";
  for (const auto& f : fields)
    if (Lower(f.name) == "deleted") deletedName = "_DELETED";
  std::string row;
  for (const auto& f : fields) row += CsvCell(f.name) + ",";
  bool written = out->Write(row + deletedName + "\r\n", &error);
  WalkResult walk = Walk(slot, 1, records, filter, deleted, "export",
                         [&](uint32_t, bool isDeleted, const std::vector<FieldValue>& values) {
                           row.clear();
                           for (size_t i = 0; i < fields.size(); ++i) row += CsvCell(CellText(values[i], fields[i], view->codePage)) + ",";
                           row += std::string(isDeleted ? "true" : "false") + "\r\n";
                           written = out->Write(row, &error);
                           // A failed write ends the walk; its reason stays in error for the
                           // message below.
                           return written;
                         });
  std::string problem = walk.problem;
  // Commit is reached only when the walk ended without a problem, loss or interrupt and the last
  // write succeeded.
  if (problem.empty() && !walk.lost && !walk.interrupted && (!written || !out->Commit(&error)))
    problem = "cannot write '" + path + "': " + error;
  bool whole = out->replacesWhole();
  if (!problem.empty() || walk.lost || walk.interrupted || !written) out->Abandon();
  // Returns before ReturnTo, which would need the lost channel.
  if (walk.lost) return Lost();
  ReturnTo(slot, position);
  std::string done = whole ? "nothing written" : std::to_string(walk.taken) + " records were written before";
  if (walk.interrupted) {
    // The walk starts at 1 and visited counts the records already loaded, so with 41 visited it
    // stopped at 42.
    std::fprintf(say, "  stopped (Ctrl-C) at record %u of %u; %s\n", walk.visited + 1, records, done.c_str());
    return Outcome::kFailed;
  }
  if (!problem.empty()) {
    std::fprintf(say, "  %s %s; %s\n", Failed().c_str(), problem.c_str(), done.c_str());
    return Outcome::kFailed;
  }
  std::string which = filter.op == RecordFilter::Op::kAll ? std::to_string(walk.taken)
                                                          : std::to_string(walk.taken) + " of " + std::to_string(records);
  std::fprintf(say, "  OK     %s records (%u marked deleted) written to %s\n", which.c_str(), walk.deleted,
               path == "-" ? "standard output" : path.c_str());
  if (!deleted && walk.skippedDeleted > 0)
    std::fprintf(stderr, "qhost: %u record%s marked deleted left out (--deleted keeps them)\n", walk.skippedDeleted,
                 walk.skippedDeleted == 1 ? "" : "s");
  return Outcome::kOk;
}

// The result is a process exit code: 0 only when the export succeeded and quitCode_, read after
// Quit(), is 0 as well.
int TableShell::ExportLastTable(const std::string& target, bool deleted) {
  if (!lastOpened_) return 1;
  Outcome outcome = ExportRecords(*lastOpened_, target, RecordFilter{}, deleted);
  ShowServerMessages();
  if (gone_) return 1;
  Quit();
  return outcome == Outcome::kOk && quitCode_ == 0 ? 0 : 1;
}

}  // namespace host
