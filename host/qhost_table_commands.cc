// The command table of qhost table, its help, and the commands that map to
// one tablink command each.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "host/qhost_dbf_create.h"
#include "host/qhost_table_shell.h"
#include "host/qhost_values.h"
#include "host/qhost_words.h"

namespace host {

using namespace tablink;

namespace {

// Drives a table shell from one static table of commands, whose rows give the synopsis, help text,
// section, argument needs and handler. Most handlers send one request through client_ and hand the
// reply to Status or Simple to be printed. Those that would replace the record buffer first ask
// MayDropUnstored and give up with kUsage when it refuses. What is known of each slot, such as its
// file name, field layout, code page and unstored writes, sits in views_, and lastOpened_ holds
// the slot used when none is given. Opening a file runs reserve, name and open in that order, then
// reads the layout and chooses the code page.
const char kSlots[] = "Slots and tables (SLOT is 0-9):";
// Packs of tables this long are said to be under way at a terminal.
constexpr uint32_t kLongPack = 2000;
const char kMoving[] = "Moving and state:";
const char kFieldsSection[] = "Fields (FIELD is a field's name or its index from 0):";
const char kRecords[] = "Browsing, searching, export and import:";
const char kShell[] = "The shell:";

// The help's opening and closing paragraphs; the commands come between.
const char kHelpHead[] =
    "usage: qhost table [--fail-fast] [--no-echo] [--encoding CP] [--program PATH]\n"
    "                   [--timeout MS] [TABLE.dbf...] [SCRIPT]\n"
    "\n"
    "Starts tablink and runs table commands: from SCRIPT, or from standard\n"
    "input, with a prompt when that is a terminal (with line editing, Tab\n"
    "completion of commands and field names, and a history kept in\n"
    "$XDG_STATE_HOME/qhost/history, or ~/.local/state/qhost/history). Each\n"
    "TABLE.dbf named (a file whose name ends in .dbf, or that starts with a\n"
    "dBASE version byte) is opened first, in slots 0, 1, ... Each command\n"
    "prints the status of tablink's reply (OK or FAILED); an OK line carries\n"
    "the reply's values, a FAILED line none, and tablink's reason follows it.\n"
    "A command without a slot number uses the last table opened; a number\n"
    "first is the slot when this shell reserved, named or opened that slot.\n";

// HelpText appends this text as it stands, so its indents are written out here, unlike those of
// the command summaries.
const char kHelpTail[] =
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
    "the lines and a line holding END. A value the field changes (a text cut\n"
    "to the field's width, a number rounded to its decimals, a character the\n"
    "code page lacks, sent as ?) is stored with a warning that says what was\n"
    "stored. Texts are shown, exported and taken as UTF-8.\n"
    "\n"
    "At a terminal Ctrl-C drops the line being typed, or stops a browse,\n"
    "export or import at the next record; Ctrl-D or quit ends. A script (a\n"
    "file, or standard input that is not a terminal) runs to its end and exits\n"
    "with 1 when any command did not go as expected, else 0.\n"
    "\n"
    "Options:\n"
    "  --fail-fast   stop at the first command that fails unexpectedly (exit 1)\n"
    "  --no-echo     do not repeat commands and comments in the output\n"
    "  --encoding CP the code page of the tables' texts: 1252 (Windows), 437 or\n"
    "                850 (DOS); without it each table's own, as its header's\n"
    "                language driver byte names it, else 1252\n"
    "  --program P   the tablink to start (default: beside qhost)\n"
    "  --timeout MS  how long to wait for each reply (default 30000)\n"
    "Colour marks FAILED and warnings at a terminal, unless NO_COLOR is set.\n";

// The continuation lines carry no indent of their own: HelpText puts 27 blanks after each line
// break, and CommandHelp prints the text flush left.
const char kRange[] =
    "FROM [COUNT]: from record FROM (1), COUNT of them (all). Records are\n"
    "shown as columns fitted to the terminal (* marks deleted records), at\n"
    "the prompt a screenful at a time; --csv or --json print CSV rows or one\n"
    "JSON object a record instead, --memo shows memo texts whole. Reloads\n"
    "records, so writes that were not stored are dropped (asked first).";

}  // namespace

// Each row holds the name, synopsis, summary, section, whether a slot number comes first, the
// fewest words needed after it, and the handler. For example, where has true and 3, for FIELD, OP
// and VALUE, while open has false and 0 because it sorts out slot or file itself. Names must be in
// lower case, since CommandHelp lowers only the typed word. Rows of one section must stay
// together, or HelpText prints its heading again.
const std::vector<TableCommand>& TableShell::Commands() {
  // Built on the first call and kept for the life of the program, so references to its rows stay
  // valid.
  static const std::vector<TableCommand> kCommands = {
      {"reserve", "reserve", "reserve a free slot; prints its number", kSlots, false, 0, &TableShell::Reserve},
      {"name", "name SLOT FILE", "give the slot its table file (as tablink sees it)", kSlots, true, 1,
       &TableShell::Name},
      {"open", "open SLOT | open FILE",
       "open the slot's table and its memo file; load record 1.\n"
       "With a FILE: reserve a slot, name it and open it in one step",
       kSlots, false, 0, &TableShell::Open},
      {"close", "close SLOT", "write back, update the header, free the slot", kSlots, true, 0, &TableShell::Close},
      {"create", "create FILE.dbf NAME:TYPE[:WIDTH[:DECIMALS]]...",
       "make an empty dBASE III table (and its memo file when a field is M)\n"
       "and open it; types C (WIDTH 1-254), N (WIDTH 1-19, DECIMALS),\n"
       "D, L and M; e.g. create plants.dbf NAME:C:20 QTY:N:8:2 WHEN:D OK:L NOTE:M",
       kSlots, false, 2, &TableShell::Create},
      {"next", "next SLOT", "load the next record", kMoving, true, 0, &TableShell::Next},
      {"goto", "goto SLOT N", "load record N (from 1)", kMoving, true, 1, &TableShell::Goto},
      {"position", "position SLOT", "the current record's number", kMoving, true, 0, &TableShell::Position},
      {"count", "count SLOT", "the number of records", kMoving, true, 0, &TableShell::Count},
      {"at-end", "at-end SLOT", "whether there is no current record", kMoving, true, 0, &TableShell::AtEnd},
      {"delete", "delete SLOT", "set the current record's deletion mark", kMoving, true, 0, &TableShell::Delete},
      {"recall", "recall SLOT", "clear the current record's deletion mark", kMoving, true, 0, &TableShell::Recall},
      {"pack", "pack SLOT", "remove every record marked deleted", kMoving, true, 0, &TableShell::Pack},
      {"fields", "fields SLOT", "the field list of the slot's table", kFieldsSection, true, 0, &TableShell::Fields},
      {"read", "read SLOT [--json|--csv] [FIELD...]",
       "the current record's values (every field if none named); --json as one\n"
       "object, --csv as a header row and a row",
       kFieldsSection, true, 0, &TableShell::Read},
      {"write", "write SLOT FIELD [VALUE]",
       "put VALUE into the record buffer; without VALUE the field's\n"
       "no-value form (blanks, zero, a one-blank memo)",
       kFieldsSection, true, 1, &TableShell::Write},
      {"blank", "blank SLOT", "write every field of the record buffer without a value (before append,\n"
       "so the new record does not copy the current one)",
       kFieldsSection, true, 0, &TableShell::Blank},
      {"store", "store SLOT", "write the record buffer over the current record", kFieldsSection, true, 0,
       &TableShell::Store},
      {"append", "append SLOT",
       "add the record buffer as a new last record. The buffer holds the\n"
       "current record's values with the writes made since: `blank SLOT`\n"
       "first to start from a record without values",
       kFieldsSection, true, 0, &TableShell::Append},
      {"insert", "insert SLOT", "insert the record buffer before the current record", kFieldsSection, true, 0,
       &TableShell::Insert},
      {"browse", "browse SLOT [--csv|--json] [--memo] [FROM [COUNT]]", kRange, kRecords, true, 0,
       &TableShell::Browse},
      {"find", "find SLOT FIELD TEXT [--csv|--json] [--memo]",
       "browse the records whose FIELD holds TEXT (any case)", kRecords, true, 2, &TableShell::Find},
      {"where", "where SLOT FIELD OP VALUE [--csv|--json] [--memo]",
       "browse the records where FIELD OP VALUE holds; OP is =, <>, <, > or\n"
       "contains (numbers compare as numbers, dates as yyyy-mm-dd, texts\n"
       "without their padding)",
       kRecords, true, 3, &TableShell::Where},
      {"export", "export SLOT [--active] [FIELD OP VALUE] FILE.csv|-",
       "the records into a CSV file (RFC 4180, UTF-8, a header row of field\n"
       "names and a last column DELETED, true or false); - is standard output.\n"
       "--active leaves out the records marked deleted; FIELD OP VALUE takes\n"
       "only the records it holds for, as with where. A file is replaced whole once\n"
       "written (a symbolic link's target; its mode and owner kept); a\n"
       "device or a pipe is written in place",
       kRecords, true, 1, &TableShell::Export},
      {"import", "import SLOT FILE.csv",
       "append a CSV file's rows as records: the header row names the fields\n"
       "(any case; a column DELETED marks records), each value typed by its\n"
       "field, an empty cell no value; a row with a value its field refuses\n"
       "is named by its line and left out",
       kRecords, true, 1, &TableShell::Import},
      {"help", "help [COMMAND]", "this help, or one command's", kShell, false, 0, &TableShell::Help},
      // quit ends the loop before any command runs (TableShell::RunLine); its
      // entry is here for help and completion.
      {"quit", "quit", "end tablink (it closes tables still open)", kShell, false, 0, &TableShell::Help},
  };
  return kCommands;
}

// Joins the head, the commands under their section headings and the tail into one text, in the
// order of the table.
std::string TableShell::HelpText() {
  constexpr size_t kSynopsisColumn = 27;  // where the summaries start
  std::string text = kHelpHead;
  const char* section = nullptr;
  for (const TableCommand& entry : Commands()) {
    // This compares pointers, not texts. It works because the rows of a section all name the same
    // array; the same words written out as a literal in a row could start a new heading.
    if (entry.section != section) {
      text += std::string(section == nullptr ? "\n" : "") + entry.section + "\n";
      section = entry.section;
    }
    // A summary starts at column 27, on the same line if at least one blank fits between. The
    // write synopsis makes a lead of 26 characters and gets one blank; "  reserve" has 9 and gets
    // 18. A lead of 27 or more, such as that of read, is followed by a line break and 27 blanks.
    std::string lead = "  " + std::string(entry.synopsis);
    lead += lead.size() + 1 > kSynopsisColumn ? "\n" + std::string(kSynopsisColumn, ' ')
                                              : std::string(kSynopsisColumn - lead.size(), ' ');
    std::string summary;
    // Every line break inside a summary is followed by 27 blanks, so that its later lines stand
    // under the first.
    for (const char* c = entry.summary; *c != '\0'; ++c)
      summary += *c == '\n' ? "\n" + std::string(kSynopsisColumn, ' ') : std::string(1, *c);
    text += lead + summary + "\n";
  }
  return text + kHelpTail;
}

// Finds the command whatever the case of the typed name. An empty text means that there is no such
// command, which Help turns into a usage message.
std::string TableShell::CommandHelp(const std::string& name) {
  for (const TableCommand& entry : Commands())
    if (Lower(name) == entry.name) return std::string("usage: ") + entry.synopsis + "\n\n" + entry.summary + "\n";
  return "";
}

// Without a word it prints the whole help; otherwise only the first word counts and further ones
// are ignored.
Outcome TableShell::Help(const CommandArgs& args) {
  if (args.words.empty()) {
    std::fputs(HelpText().c_str(), stdout);
    return Outcome::kOk;
  }
  std::string text = CommandHelp(args.words[0]);
  if (text.empty()) return Usage("no command '" + args.words[0] + "' (try help)");
  std::fputs(text.c_str(), stdout);
  return Outcome::kOk;
}

Outcome TableShell::Reserve(const CommandArgs&) {
  auto reply = client_.Reserve();
  // Tested here because the reply is dereferenced below to get the slot. An empty reply means that
  // none came, which is not the same as a reply that says FAILED.
  if (!reply) return Lost();
  // The slot number comes from the reply, so it is checked against views_ before it is used as an
  // index. Marking it known lets a later command start with this number as its slot.
  if (reply->ok() && ReservedSlot(*reply) < views_.size()) views_[ReservedSlot(*reply)].known = true;
  // A failed reserve has no slot to name; the reason line says why.
  return Status(reply, reply->ok() ? "slot " + std::to_string(ReservedSlot(*reply)) : std::string());
}

Outcome TableShell::Name(const CommandArgs& args) {
  std::string name;
  bool given;
  if (!RestOfLine(args.line, args.wordsBefore, &name, &given) || !given) return Usage("name needs a file name");
  // The name is converted once, and the same bytes go to tablink and into the view, where OpenSlot
  // later takes them to read the field layout.
  std::string ansi = AnsiFromUtf8(name);
  auto reply = client_.SetName(args.slot, ansi);
  if (args.slot < views_.size()) {
    // A fresh view drops the layout, code page and unstored mark that belonged to the slot's
    // earlier table, so none of them is applied to the new file.
    views_[args.slot] = SlotView{};
    views_[args.slot].name = ansi;
    views_[args.slot].known = true;
  }
  return Status(reply, "");
}

// Takes three forms: no word reopens the last opened slot, a single word that ParseSlot accepts is
// a slot, and anything else is a file. The slot reading wins, so a file whose whole name is a slot
// number has to be given with a path, such as ./3.
Outcome TableShell::Open(const CommandArgs& args) {
  uint16_t slot = 0;
  if (args.words.empty()) {
    if (!lastOpened_) return Usage("open needs a slot number or a file");
    return OpenSlot(*lastOpened_);
  }
  if (args.words.size() == 1 && ParseSlot(args.words[0], &slot)) return OpenSlot(slot);
  std::string path;
  bool given;
  // The path is taken from the line itself, past the words before it, rather than from the split
  // words.
  if (!RestOfLine(args.line, args.wordsBefore, &path, &given) || !given) return Usage("open needs a file");
  return OpenFile(path) ? Outcome::kOk : Outcome::kFailed;
}

// Wraps OpenFileSteps so that tablink's messages are shown on each of its ways out, failed or not.
bool TableShell::OpenFile(const std::string& path) {
  bool opened = OpenFileSteps(path);
  ShowServerMessages();  // the reasons under their replies, also for tables named on the command line
  return opened;
}

// Reserves a slot, names it and opens it, stopping at the first step that fails. Each step needs
// the one before: the name goes to the reserved slot, and OpenSlot finds the file's name in the
// view filled in here.
bool TableShell::OpenFileSteps(const std::string& path) {
  auto reserved = client_.Reserve();
  // No reply at all goes to Lost, whose outcome is discarded because this method reports only true
  // or false. A reply that says FAILED prints just that, and OpenFile adds the reasons.
  if (!reserved) {
    (void)Lost();
    return false;
  }
  if (!reserved->ok()) {
    std::printf("  %s\n", Failed().c_str());
    return false;
  }
  uint16_t slot = ReservedSlot(*reserved);
  std::string ansi = AnsiFromUtf8(path);
  auto named = client_.SetName(slot, ansi);
  if (!named) {
    (void)Lost();
    return false;
  }
  // This must come before OpenSlot, which reads the field layout from the file named in
  // views_[slot].
  if (slot < views_.size()) {
    views_[slot] = SlotView{};
    views_[slot].name = ansi;
    views_[slot].known = true;
  }
  if (!named->ok()) {
    std::printf("  %s\n", Failed().c_str());
    return false;
  }
  if (!settings_.quietOpen) std::printf("  slot %u: %s\n", slot, path.c_str());
  // Any outcome other than OK, a refusal by MayDropUnstored included, becomes false here.
  return OpenSlot(slot) == Outcome::kOk;
}

// Opens a slot that already has its name, then reads the field layout from the table file on this
// side. lastOpened_ and the view change only after tablink has said OK, so a failed open leaves
// the earlier default slot in place.
Outcome TableShell::OpenSlot(uint16_t slot) {
  // Opening loads record 1 into the buffer, so writes not yet stored would be lost without this
  // question.
  if (!MayDropUnstored(slot, "open")) return Outcome::kUsage;
  auto open = client_.Open(slot);
  if (!open) return Lost();
  // A failed open's reply carries no table, so its position and count say nothing.
  if (!open->reply.ok()) {
    std::printf("  %s\n", Failed().c_str());
    return Outcome::kFailed;
  }
  // An empty table has no current record, so the position and the active state are left out.
  if (!settings_.quietOpen && open->count == 0)
    std::printf("  %-6s no records\n", StatusName(open->reply.status).c_str());
  else if (!settings_.quietOpen)
    std::printf("  %-6s record %s of %s, %s\n", StatusName(open->reply.status).c_str(),
                RecordText(open->current).c_str(), RecordText(open->count).c_str(),
                open->active ? "active" : "deleted");
  lastOpened_ = slot;
  if (slot < views_.size()) {
    SlotView& view = views_[slot];
    std::string error;
    // The layout does not come from tablink's reply but from the file itself, by the name kept in
    // the view. If it cannot be read, the table is still open and the outcome stays OK; only the
    // field list is missing, and that is said even when quietOpen is set.
    view.haveLayout = ReadTableLayout(view.name, &view.layout, &error);
    // The buffer now holds a freshly loaded record, so nothing written before the open is still
    // waiting to be stored.
    view.unstored = false;
    if (!view.haveLayout) std::printf("  (the field list is not known here: %s)\n", error.c_str());
    // The choice looks at the language driver in the layout, so it has to wait until the layout
    // has been read.
    if (view.haveLayout) ChooseCodePage(slot, &view);
  }
  return Outcome::kOk;
}

Outcome TableShell::Close(const CommandArgs& args) {
  if (!MayDropUnstored(args.slot, "close")) return Outcome::kUsage;
  Outcome outcome = Status(client_.Close(args.slot), "");
  // Forgets the default slot only if it is the one just closed. After closing slot 1 while slot 2
  // was opened last, a bare open still means slot 2.
  if (outcome == Outcome::kOk && lastOpened_ == args.slot) lastOpened_.reset();
  return outcome;
}

Outcome TableShell::Next(const CommandArgs& args) {
  // Loading another record overwrites the buffer, so unstored writes are asked about before the
  // request is sent.
  if (!MayDropUnstored(args.slot, "next")) return Outcome::kUsage;
  return Simple(client_.Next(args.slot), [](const Reply& r) {
    return "record " + RecordText(NextCurrent(r)) + ", " + (NextActive(r) ? "active" : "deleted");
  });
}

Outcome TableShell::Goto(const CommandArgs& args) {
  double number;
  // The order matters: number is read only once ParseNumber has set it. The range and whole number
  // tests make the cast to uint32_t below exact, since a double holds every 32-bit integer. 12.5
  // is refused because its floor is 12, and so is 4294967296 as too large. 0 passes and is left
  // for tablink to answer.
  if (args.words.empty() || !ParseNumber(args.words[0], &number) || number < 0 || number > 4294967295.0 ||
      number != std::floor(number))
    return Usage("goto needs a record number");
  if (!MayDropUnstored(args.slot, "goto")) return Outcome::kUsage;
  return Simple(client_.Goto(args.slot, static_cast<uint32_t>(number)), [](const Reply& r) {
    return std::string(GotoActive(r) ? "active" : "deleted");
  });
}

// Position, Count and AtEnd only ask, leaving the buffer as it is, so they need no question about
// unstored writes.
Outcome TableShell::Position(const CommandArgs& args) {
  return Simple(client_.Position(args.slot), [](const Reply& r) { return "record " + RecordText(PositionCurrent(r)); });
}

Outcome TableShell::Count(const CommandArgs& args) {
  return Simple(client_.Count(args.slot), [](const Reply& r) { return RecordText(CountRecords(r)) + " records"; });
}

Outcome TableShell::AtEnd(const CommandArgs& args) {
  return Simple(client_.AtEnd(args.slot), [](const Reply& r) {
    return std::string(AtEndFlag(r) ? "at end: yes (no current record)" : "at end: no");
  });
}

// Sets only the mark; the record stays in the table until a pack, and Recall can clear the mark
// before that.
Outcome TableShell::Delete(const CommandArgs& args) {
  return Simple(client_.Delete(args.slot), [](const Reply&) { return std::string("marked deleted"); });
}

Outcome TableShell::Recall(const CommandArgs& args) {
  return Simple(client_.Recall(args.slot), [](const Reply&) { return std::string("mark cleared"); });
}

Outcome TableShell::Pack(const CommandArgs& args) {
  // One command to tablink, which cannot be stopped half way: a long one is
  // said to be under way at a terminal.
  bool said = false;
  // The notice goes to standard error and is later wiped with a terminal control sequence, so it
  // is made only if that stream is a terminal. Otherwise the extra count request is not sent at
  // all.
  if (interactive_ && isatty(STDERR_FILENO) != 0) {
    auto count = Quietly([&] { return client_.Count(args.slot); });
    if (!count) return Lost();
    // A count that says FAILED is taken as 0, which just leaves out the notice; the pack is still
    // sent and gives its own status. With 2000 records or more the notice appears, with 1999 it
    // does not.
    double records = count->ok() ? CountRecords(*count) : 0;
    said = records >= kLongPack;
    // Standard output is buffered apart from standard error, so it is flushed first to keep
    // earlier results above the notice.
    std::fflush(stdout);
    if (said) std::fprintf(stderr, "  pack: removing the deleted records of %.0f...", records);
  }
  auto reply = client_.Pack(args.slot);
  // The notice has no line break, so going back to the start of the line and erasing to its end
  // removes it before the result is printed there.
  if (said) std::fputs("\r\033[K", stderr);
  return Simple(reply, [](const Reply& r) { return RecordText(PackRemaining(r)) + " records left"; });
}

// The commands that write the record buffer into the table: afterwards no
// write is left unstored, whether the reply said OK or not (a failed store
// leaves the buffer as it was, and the reason says why).
Outcome TableShell::Store(const CommandArgs& args) {
  Outcome outcome = Simple(client_.Store(args.slot), [](const Reply&) { return std::string("stored"); });
  // Only an OK clears the mark. After any other outcome it stands, and the next command that would
  // reload the buffer still has to pass MayDropUnstored.
  if (outcome == Outcome::kOk && args.slot < views_.size()) views_[args.slot].unstored = false;
  return outcome;
}

// On OK the buffer has become the last record, so its writes count as stored, just as after Store.
// The number shown is that of the new record.
Outcome TableShell::Append(const CommandArgs& args) {
  Outcome outcome =
      Simple(client_.Append(args.slot), [](const Reply& r) { return "new record " + RecordText(AppendedRecord(r)); });
  if (outcome == Outcome::kOk && args.slot < views_.size()) views_[args.slot].unstored = false;
  return outcome;
}

// The reply gives the table's new record count, not the place of the inserted record, which is why
// the text differs from that of Append.
Outcome TableShell::Insert(const CommandArgs& args) {
  Outcome outcome =
      Simple(client_.Insert(args.slot), [](const Reply& r) { return RecordText(InsertedCount(r)) + " records now"; });
  if (outcome == Outcome::kOk && args.slot < views_.size()) views_[args.slot].unstored = false;
  return outcome;
}

// Makes the file first and then opens it like any other through OpenFile, which gives it a slot.
// If only the opening fails, the new file stays on disk.
Outcome TableShell::Create(const CommandArgs& args) {
  std::vector<NewField> fields;
  std::string problem;
  // Word 0 is the file, so the fields start at 1; the command table asks for at least two words,
  // which means a file and one field. All fields are parsed before CreateTable runs, so a mistake
  // in the last one leaves no file behind.
  for (size_t w = 1; w < args.words.size(); ++w) {
    NewField field;
    if (!ParseNewField(args.words[w], &field, &problem)) return Usage(problem);
    fields.push_back(field);
  }
  if (!CreateTable(args.words[0], fields, &problem)) {
    // The reason is printed here from problem, because tablink has not been asked anything yet and
    // so has no message to show.
    std::printf("  %s cannot create '%s': %s\n", Failed().c_str(), args.words[0].c_str(), problem.c_str());
    return Outcome::kFailed;
  }
  std::printf("  created %s (%zu fields, no records)\n", args.words[0].c_str(), fields.size());
  return OpenFile(args.words[0]) ? Outcome::kOk : Outcome::kFailed;
}

}  // namespace host

namespace host {

// The code page of a table's texts: --encoding's, else the one its language
// driver byte names, else 1252; a page it names that qhost lacks is said.
void TableShell::ChooseCodePage(uint16_t slot, SlotView* view) {
  // A code page given for the whole run wins over the header, which is then not looked at, so
  // neither the note nor the warning below appears.
  if (settings_.encoding) {
    view->codePage = *settings_.encoding;
    return;
  }
  bool known = true;
  // A false result covers two cases that known tells apart: a header that names no code page,
  // which quietly means 1252, and one that names a page qhost lacks, which also gets the warning.
  if (CodePageOfDriver(view->layout.languageDriver, &view->codePage, &known)) {
    // 1252 is what is used without any choice, so only another page is worth a line, and quietOpen
    // silences that too.
    if (view->codePage != CodePage::k1252 && !settings_.quietOpen)
      std::printf("  (slot %u: texts in code page %s, as the table's header says)\n", slot,
                  CodePageName(view->codePage));
    return;
  }
  // Set outright rather than left alone, since a slot opened again may still hold the code page of
  // an earlier open.
  view->codePage = CodePage::k1252;
  if (!known) {
    // One byte prints as four characters, 10 as 0x0A for example, so eight leave room for the
    // terminating null.
    char driver[8];
    std::snprintf(driver, sizeof driver, "0x%02X", view->layout.languageDriver);
    Warning("the table names a code page qhost does not know (language driver " + std::string(driver) +
            "); its texts are read as 1252 (--encoding chooses)");
  }
}

}  // namespace host
