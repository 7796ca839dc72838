// qhost table: a shell for tablink. One shell command per tablink command,
// with typed values in and decoded values out, plus `fields`, `browse`,
// `find`, `where`, `export`, `blank` and `create`. The class is one; its
// jobs live in files of their own: the command loop (qhost_table_shell.cc),
// the command table and help (qhost_table_commands.cc), fields and values
// (qhost_table_fields.cc), browse and paging (qhost_table_browse.cc), the
// walk over records and export (qhost_table_export.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/qhost_code_page.h"
#include "host/qhost_csv.h"
#include "host/qhost_prompt.h"
#include "host/tablink_client.h"

namespace host {

// How a command went: the reply said OK, the reply said FAILED, or the
// command was not sent (a usage mistake, or tablink has gone).
enum class Outcome { kOk, kFailed, kUsage };

// What the shell knows of a slot: the name it was given here, and the
// field list read from that file when it was opened.
struct SlotView {
  std::string name;
  bool haveLayout = false;
  tablink::TableLayout layout;
  bool unstored = false;  // a write went into the record buffer and was not stored yet
  bool known = false;     // reserved, named or opened from this shell
  CodePage codePage = CodePage::k1252;  // of the table's texts
};

// One command as typed: its name, the slot (given, or the last table
// opened), and its words after the slot.
struct CommandArgs {
  std::string line;                // without a leading "!"
  std::vector<std::string> words;  // the arguments after the slot
  size_t wordsBefore = 0;          // words of `line` before words[0] (for RestOfLine)
  uint16_t slot = 0;
};

// Which records a walk (browse, export) takes: all, or those whose field
// `field` matches.
struct RecordFilter {
  enum class Op { kAll, kEqual, kNotEqual, kLess, kGreater, kContains };
  Op op = Op::kAll;
  uint16_t field = 0;
  std::string value;  // UTF-8, as typed
  double number = 0;  // `value` as a number, for an N field
  CodePage page = CodePage::k1252;  // of the table's texts
  bool Matches(const tablink::FieldValue& got, const tablink::TableField& of) const;
};

// How a walk writes the records it takes.
enum class RowFormat { kColumns, kCsv, kJson };

class TableShell;
// One entry of the command table.
struct TableCommand {
  const char* name;
  const char* synopsis;  // "goto SLOT N"
  const char* summary;   // the help line (more lines after a '\n')
  const char* section;   // the heading it is listed under
  bool slot;             // takes a slot (given or the last table opened)
  int leastWords;        // words after the slot it needs at least
  Outcome (TableShell::*run)(const CommandArgs&);
};

class TableShell {
 public:
  struct Settings {
    bool echo = true;
    bool failFast = false;
    bool color = false;  // FAILED and warnings in colour
    bool quietOpen = false;  // `open FILE` says nothing when it went well
    std::optional<CodePage> encoding;  // the code page of every table's texts (else each table's own, or 1252)
  };
  TableShell(tablink::TablinkClient& client, Settings settings);

  // Runs every line of `input`; the process exit code. A script (input
  // that is not interactive) runs to its end and fails when any of its
  // commands did not go as expected.
  int Run(LineSource& input, bool interactive, const std::string& scriptName);

  // Opens `path` in a free slot as `open FILE` does; false when it did not
  // open (what went wrong is printed).
  bool OpenFile(const std::string& path);
  // The records of the last table opened as CSV into `target` ("-" for
  // standard output), leaving out the deleted ones unless `deleted`; for
  // `qhost export`. The process exit code.
  int ExportLastTable(const std::string& target, bool deleted);
  // Where `export SLOT -` writes (standard output unless set).
  void SetStandardOutput(int fd) { standardOutput_ = fd; }
  // Ends tablink (once).
  void Quit();

  // Completions of the word being typed, `before` being the words ahead of it.
  std::vector<std::string> Complete(const std::vector<std::string>& before, const std::string& partial) const;

  // The command table, in help order.
  static const std::vector<TableCommand>& Commands();
  // The whole help, from the command table.
  static std::string HelpText();
  // One command's help; empty when there is no such command.
  static std::string CommandHelp(const std::string& name);

 private:
  // qhost_table_shell.cc: the loop.
  int Finish(const std::string& scriptName);
  bool RunLine(const std::string& rawLine, bool* unexpected);
  bool RunHelper(const std::string& command, const std::string& line);
  Outcome Dispatch(const std::string& command, const std::vector<std::string>& words, const std::string& line);
  bool ResolveSlot(const TableCommand& entry, const std::vector<std::string>& words, CommandArgs* args);
  void ShowServerMessages();
  void DropServerMessages();
  bool MayDropUnstored(uint16_t slot, const char* command);
  Outcome Usage(const std::string& text);
  void Problem(const std::string& text);
  void Warning(const std::string& text);
  std::string Failed() const;
  Outcome Lost();
  Outcome Status(const std::optional<tablink::Reply>& reply, const std::string& success);
  template <typename Describe>
  Outcome Simple(const std::optional<tablink::Reply>& reply, Describe describe) {
    if (!reply) return Lost();
    return Status(reply, reply->ok() ? describe(*reply) : std::string());
  }
  // A call that qhost makes for its own needs (a count, a position, a
  // return to the record the slot stood at): its reason lines are not the
  // user's and are not shown; what came before it is shown first.
  template <typename Call>
  auto Quietly(Call call) {
    ShowServerMessages();
    auto result = call();
    DropServerMessages();
    return result;
  }
  SlotView* View(uint16_t slot);
  Outcome NoTable(uint16_t slot);

  // qhost_table_commands.cc: the commands that map to one tablink command.
  Outcome Reserve(const CommandArgs& args);
  Outcome Name(const CommandArgs& args);
  Outcome Open(const CommandArgs& args);
  bool OpenFileSteps(const std::string& path);  // reserve, name, open
  Outcome OpenSlot(uint16_t slot);
  void ChooseCodePage(uint16_t slot, SlotView* view);
  Outcome Close(const CommandArgs& args);
  Outcome Next(const CommandArgs& args);
  Outcome Goto(const CommandArgs& args);
  Outcome Position(const CommandArgs& args);
  Outcome Count(const CommandArgs& args);
  Outcome AtEnd(const CommandArgs& args);
  Outcome Delete(const CommandArgs& args);
  Outcome Recall(const CommandArgs& args);
  Outcome Pack(const CommandArgs& args);
  Outcome Store(const CommandArgs& args);
  Outcome Append(const CommandArgs& args);
  Outcome Insert(const CommandArgs& args);
  Outcome Help(const CommandArgs& args);
  Outcome Create(const CommandArgs& args);

  // qhost_table_fields.cc: fields and values.
  Outcome Fields(const CommandArgs& args);
  Outcome Read(const CommandArgs& args);
  Outcome Write(const CommandArgs& args);
  Outcome Blank(const CommandArgs& args);
  bool FindField(const SlotView* view, const std::string& word, uint16_t* index) const;
  Outcome NoField(uint16_t slot, const SlotView* view, const std::string& word);
  bool ReadHereText(const std::string& word, std::string* text);
  void CheckStored(uint16_t slot, uint16_t index, const tablink::TableField& field, const std::string& typed,
                   size_t replaced, CodePage page);

  // qhost_table_browse.cc: browse and paging.
  Outcome Browse(const CommandArgs& args);
  Outcome Find(const CommandArgs& args);
  Outcome Where(const CommandArgs& args);
  Outcome BrowseMatching(const CommandArgs& args, bool isFind);
  bool BrowseRange(uint16_t slot, const std::vector<std::string>& range, uint32_t* from, uint32_t* last,
                   uint32_t* records, Outcome* failure);
  bool MorePages(uint32_t from, uint32_t record, uint32_t last);
  Outcome BrowseRecords(uint16_t slot, const std::vector<std::string>& range, const RecordFilter& filter,
                        RowFormat format, bool wholeMemos);
  void PrintRows(const std::vector<tablink::TableField>& fields, const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& deleted, bool wholeMemos) const;

  // qhost_table_export.cc: the walk over records, and export.
  Outcome Export(const CommandArgs& args);
  struct WalkResult {
    uint32_t visited = 0;  // records loaded
    uint32_t taken = 0;    // records that matched and were handed on
    uint32_t deleted = 0;  // of those, marked deleted
    uint32_t skippedDeleted = 0;  // deleted records left out
    bool lost = false;            // tablink went
    bool interrupted = false;     // Ctrl-C
    std::string problem;          // a record that could not be loaded or read
  };
  // Loads records `from` to `last` one by one and hands each that matches
  // `filter` (and is active, unless `deleted`) to `take` (its number, its
  // deletion mark, its values); `take` returns false to stop. `progress`
  // names the walk in a progress line at a terminal (null: none).
  WalkResult Walk(uint16_t slot, uint32_t from, uint32_t last, const RecordFilter& filter, bool deleted,
                  const char* progress,
                  const std::function<bool(uint32_t, bool, const std::vector<tablink::FieldValue>&)>& take);
  bool RecordCount(uint16_t slot, uint32_t* records, Outcome* failure);
  bool ParseFilter(const SlotView* view, const std::vector<std::string>& words, size_t at, bool isFind,
                   RecordFilter* filter, std::string* problem) const;
  // qhost_table_import.cc
  Outcome Import(const CommandArgs& args);
  bool ReadCsvFile(const std::string& path, std::vector<CsvRow>* rows);
  Outcome ImportRow(uint16_t slot, const CsvRow& row, const std::vector<int>& columns, int deletedColumn,
                    const SlotView& view);
  Outcome ExportRecords(uint16_t slot, const std::string& path, const RecordFilter& filter, bool deleted);
  void ReturnTo(uint16_t slot, const std::optional<tablink::Reply>& position);
  void Progress(const char* what, uint32_t done, uint32_t total);

  tablink::TablinkClient& client_;
  Settings settings_;
  bool interactive_ = false;
  LineSource* input_ = nullptr;
  std::vector<size_t> unexpectedLines_;
  bool gone_ = false;
  bool quitSent_ = false;
  int quitCode_ = 0;
  size_t stderrShown_ = 0;
  std::optional<uint16_t> lastOpened_;
  std::vector<SlotView> views_ = std::vector<SlotView>(10);
  bool progressShown_ = false;
  int standardOutput_ = 1;
};

}  // namespace host
