// Reason lines. The protocol answers a failed command with STATUS_FAILED and
// nothing more, so tablink also writes one line to standard error for every
// command that fails, before the reply goes out:
//
//   tablink: open slot 0: /data/plants.dbf: No such file or directory (202)
//
// the command, its slot, and then the reason: the path and the system's
// error text when a file call failed, the engine's step number in
// parentheses when the engine failed (all of it from the engine's failure(),
// which the engine made at the failing step), or the server's own reason (a
// slot without a table, a value that does not fit).
// TABLINK_QUIET set to anything but "" or "0" silences the lines.
//
// The command loop calls BeginReason before each handler; SendReply calls
// ReportFailure for every failed reply (one per command) and EndReason. A handler that fails for a reason of
// its own, not the engine's, says so with NoteReason before it answers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "server/protocol.h"

namespace server {

struct Server;
struct TableSlot;

constexpr uint16_t NO_FIELD = 0xFFFF;

struct ReasonState {
  ReasonState();  // reads TABLINK_QUIET

  uint16_t command = 0;  // the command being handled
  uint16_t slot = 0;     // its request's first word
  uint16_t field = NO_FIELD;  // the field the command was at, named in its line
  std::string note;      // the server's own reason; empty: the engine's
  bool quiet = false;
  std::string lastLine;  // the last line made, written or not (without its line break)
  // Why each slot's memo file did not open: the reason the memo fields of
  // that slot fail later.
  std::array<std::string, MAX_SLOTS> memoProblem;
};

// A new command arrives: forget the last one's reason and the platform's
// last failure.
void BeginReason(Server& server, uint16_t code);

// The field of the slot the command is at: its name becomes the subject if
// the command fails.
void NoteField(Server& server, uint16_t index);

// The server's own reason for the failure about to be answered.
void NoteReason(Server& server, std::string reason);

// The usual reasons of the server's own.
void NoteOutOfMemory(Server& server);
// Record `n` cannot be made current: 0, past the end, or no record at all.
void NoteRecordOutside(Server& server, uint32_t n, uint32_t count);

// "record 7 is past the end: the table has 5 records" and the like.
[[nodiscard]] std::string RecordOutsideText(uint32_t n, uint32_t count);

// Writes the reason line of the command being handled.
void ReportFailure(Server& server);

// When the slot's memo file had a counter naming no usable block and the
// engine set it to the block after the file's end: a line that says so.
void NoteMemoRepair(Server& server, const TableSlot& slot);

// The reply has been made: the next reason belongs to the next reply.
void EndReason(Server& server);

// The slot's memo file did not open: writes a line that says why (the open
// itself goes on), and keeps the reason for the memo fields of the slot.
void NoteMemoOpenFailure(Server& server, const TableSlot& slot);

// What a person must know of a table that has just opened, one line each:
// that the table or its memo file is open read-only and why, and which
// fields are of a type tablink does not serve.
void ReportOpenNotices(Server& server, const TableSlot& slot);

// "tablink does not serve fields of type G (it serves C, N, F, D, L and M)".
[[nodiscard]] std::string UnservedTypeText(char type);

// The slot's memo file opened: nothing to tell later.
void ClearMemoProblem(Server& server, const TableSlot& slot);

// "field NOTE (M, width 10)": a field of an open slot as a person knows it.
[[nodiscard]] std::string FieldSubject(Server& server, const TableSlot& slot, uint16_t index);

// The reason a memo field of the slot cannot be read or written when the
// slot has no memo file open.
[[nodiscard]] std::string MemoUnavailableReason(const Server& server, const TableSlot& slot);

}  // namespace server
