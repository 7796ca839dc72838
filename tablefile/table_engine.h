// The table file engine: dBASE III table files and their memo files, read
// and written through a record buffer per table. One TableEngine holds the
// ten table handles, the ten memo handles and the last error number; the
// program makes one, tests make their own.
//
// Every operation returns an EngineResult and, on failure, leaves the
// number of the step that failed in engineError() (an EngineStep,
// engine_errors.h). A success never clears that number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "tablefile/engine_errors.h"
#include "tablefile/engine_failure.h"

namespace tablefile {

class TableJournal;
struct JournalWrite;

enum [[nodiscard]] EngineResult : uint16_t {
  RESULT_OK = 0,
  RESULT_FAILED = 1,        // a system failure, an invalid handle, a resource not available
  RESULT_NOT_A_TABLE = 2,   // the file is not an acceptable dBASE III table
  RESULT_OUT_OF_RANGE = 3,  // a record number outside the table
  RESULT_WRITE_FAILED = 4,  // buffered changes were not written back
};

// What a table's record buffer holds; exactly one at a time.
enum BufferMode : uint8_t {
  MODE_CLOSED = 0,   // slot free
  MODE_READ = 1,     // records as read from the file, or nothing
  MODE_APPEND = 2,   // new records that follow the last record of the file
  MODE_INSERT = 4,   // new records to go before the existing record firstBuffered
  MODE_UPDATE = 8,   // a run of existing records, some changed
  MODE_DELETE = 16,  // bufferedCount records from firstBuffered on are to be removed
};

// One field of a table, in descriptor order.
struct FieldInfo {
  char name[11];     // zero-terminated, at most 10 characters
  char type;         // type letter as in the file ("C", "N", "D", "L", "M"), unchecked
  uint8_t length;    // bytes in the record
  uint8_t decimals;  // decimal count
};

// File format constants.
constexpr size_t TABLE_HEADER_SIZE = 32;
constexpr size_t TABLE_DESCRIPTOR_SIZE = 32;
constexpr size_t TABLE_MAX_FIELDS = 128;
constexpr uint8_t TABLE_VERSION_PLAIN = 0x03;
constexpr uint8_t TABLE_VERSION_WITH_MEMO = 0x83;
constexpr uint8_t TABLE_DESCRIPTORS_END = 0x0D;
// Some programs end the descriptors with a line feed instead; other readers
// take it, and so does the engine.
constexpr uint8_t TABLE_DESCRIPTORS_END_LF = 0x0A;
constexpr uint8_t TABLE_END_MARKER = 0x1A;
constexpr uint8_t RECORD_ACTIVE = ' ';
constexpr uint8_t RECORD_DELETED = '*';
constexpr size_t TABLE_PROBE_SIZE = 4200;        // header and every descriptor in one read
constexpr size_t TABLE_SMALLEST_FILE = 66;       // header, one descriptor, 0x0D, 0x1A
constexpr uint16_t TABLE_MAX_RECORD_LENGTH = 16383;  // the largest buffer must hold one record
constexpr size_t READ_RUN_MAX = 65536;           // the longest read-ahead of a forward scan

constexpr size_t MEMO_BLOCK_SIZE = 512;
constexpr size_t MEMO_FIELD_WIDTH = 10;
constexpr uint16_t MemoTextLimit = 5000;
constexpr uint8_t MEMO_END = 0x1A;
constexpr uint8_t MEMO_SOFT_RETURN = 0x8D;       // a soft line break is stored as 0x8D 0x0A
constexpr size_t MEMO_STAGING_SIZE = 517;

// The characters MemoRead delivers for `text` once MemoWrite has stored it:
// the text as given, up to its zero byte or two consecutive 0x1A; MemoWrite
// refuses a text for which this exceeds MemoTextLimit - 1.
[[nodiscard]] uint32_t MemoStoredLength(const char* text);

constexpr size_t TABLE_SLOTS = 10;
constexpr size_t MEMO_SLOTS = 10;

// How callers name an open table or memo file: the number of its slot
// (0-9). Any other number, or the number of a free slot, is refused.
// What an engine helper gives: its result and, when a file call failed
// in it, that call's context, for the step's Fail.
struct [[nodiscard]] HelperResult {
  EngineResult result = RESULT_OK;
  platform::FileError error;
};

using TableId = uint16_t;
using MemoId = uint16_t;
constexpr TableId NO_TABLE = 0xFFFF;
constexpr MemoId NO_MEMO = 0xFFFF;

// What every handle of one engine that names the same file (same device
// and inode) shares: the descriptor with its advisory lock, the record
// count and the header-changed flag, and a count of the write-backs by
// which a handle knows that its read-ahead run may be stale.
struct SharedTable {
  platform::OwnedFile file;       // closed when the last handle lets go (or the engine ends)
  platform::FileIdentity identity;
  uint16_t users = 0;             // handles open on it; 0 = entry free
  bool readOnly = false;          // opened for reading only: every change is refused
  std::string readOnlyReason;     // why it could not be opened for writing, as the system said
  uint32_t recordCount = 0;       // records in the file as of the last write-back
  uint16_t headerChanged = 0;     // set by a write-back that changed the file
  uint32_t changes = 0;           // write-backs so far
  int64_t markerOwedAt = -1;      // where an end marker must go back (a failed append's undo)
  // The file's length at open, raised by every append written: a file
  // found shorter than this (or than its records) before a write-back was
  // cut by another program. A file that was short at open stays usable.
  int64_t lengthFloor = INT64_MAX;
};

// The state of one open table.
struct TableHandle {
  platform::FileHandle file = platform::FILE_NO_HANDLE;  // the shared descriptor
  std::string name;               // the file name the caller opened it by
  SharedTable* shared = nullptr;  // the file's state, shared with other handles on it
  BufferMode mode = MODE_CLOSED;
  uint16_t recordLength = 0;      // deletion byte included
  uint16_t bufferSize = 0;
  platform::LockedBlock buffer;   // the record buffer; absent when !buffer.ok()
  uint16_t capacity = 0;          // records collected before a write-back
  uint32_t firstBuffered = 0;     // number of the record at the start of the buffer
  uint16_t bufferedCount = 0;
  uint16_t changedFirst = 0;      // in MODE_UPDATE, the buffered records from changedFirst
  uint16_t changedEnd = 0;        // to before changedEnd hold the changes
  uint32_t runChanges = 0;        // the file's write-back count when the run was read
  uint32_t runBytes = 0;          // what the last read-ahead asked for; grows while reading forward
  uint8_t updateMonth = 0;        // header bytes 2, 3 and 1 as read at open
  uint8_t updateDay = 0;
  uint8_t updateYear = 0;
  uint8_t fieldCount = 0;         // at most 128
  platform::LockedBlock fields;   // fieldCount FieldInfo entries
  uint16_t headerLength = 0;
  // Moves of records: the journal beside the file (its resolved path plus
  // JOURNAL_SUFFIX), and a failed move whose undo failed too: the file is
  // not used again before the undo has been made.
  std::string journalPath;
  bool rollbackOwed = false;

  const FieldInfo* fieldList() const { return reinterpret_cast<const FieldInfo*>(fields.data()); }
};

// Where record n (from 1; n = count + 1 is where the end marker stands)
// begins in the file, at full width: a table may pass 4 GiB.
inline int64_t RecordOffset(const TableHandle& table, uint64_t n) {
  return static_cast<int64_t>(table.headerLength) + static_cast<int64_t>(n - 1) * static_cast<int64_t>(table.recordLength);
}

// What the memo handles of one memo file share: the descriptor with its
// lock and the next-free counter.
struct SharedMemo {
  platform::OwnedFile file;       // closed when the last handle lets go (or the engine ends)
  platform::FileIdentity identity;
  uint16_t users = 0;
  bool readOnly = false;
  std::string readOnlyReason;     // why it could not be opened for writing, as the system said
  uint32_t nextFreeAsOpened = 0;  // header bytes 0-3 as read at open
  uint32_t nextFreeInFile = 0;    // header bytes 0-3 as last written
  uint32_t nextFree = 0;          // advanced by every MemoWrite
  bool repaired = false;          // the counter named no usable block and was set
  uint32_t repairedFrom = 0;      // to the block after the file's end; what it named
};

// The state of one open memo file.
struct MemoHandle {
  platform::FileHandle file = platform::FILE_NO_HANDLE;  // the shared descriptor
  std::string name;  // the file name the caller opened it by
  uint8_t inUse = 0;
  SharedMemo* shared = nullptr;
};

class TableEngine {
 public:
  explicit TableEngine(platform::FileSystem& files = platform::RealFileSystem(),
                       platform::Memory& memory = platform::RealMemory(),
                       platform::Clock& clock = platform::RealClock());
  // Releases the memory of tables and memo files still open and closes
  // their files, without writing anything back.
  ~TableEngine();
  TableEngine(const TableEngine&) = delete;
  TableEngine& operator=(const TableEngine&) = delete;

  // Tables (opening, describing).

  // Opens the existing table file `fileName` (a host file name) in the first
  // free slot, for reading only when it cannot be opened for writing, and
  // locks it against other programs (ERR_OPEN_FILE when one holds it). A file that
  // another handle of this engine has open shares that handle's state.
  // RESULT_OK, RESULT_FAILED or RESULT_NOT_A_TABLE.
  EngineResult TableOpen(const char* fileName, TableId* handle);

  // The record length minus one, the update date bytes kept at open, the
  // field count, and a copy of the field list into `fields` (room for 128).
  EngineResult TableDescribe(TableId handle, uint16_t* dataLength, uint8_t* updateMonth,
                             uint8_t* updateDay, uint8_t* updateYear, uint8_t* fieldCount,
                             FieldInfo* fields);

  // Write-back and close.

  // Writes back whatever the buffer holds according to its mode.
  EngineResult TableFlush(TableId handle);

  // Writes back pending changes, rewrites header bytes 1-7 (today's date
  // and the record count) when the table was changed, releases everything
  // and frees the slot (in every case once the handle was valid).
  EngineResult TableClose(TableId handle);

  // Records (numbered from 1; data is the record without its deletion byte).

  // The record count including pending buffered changes.
  EngineResult TableCount(TableId handle, uint32_t* count);
  // Copies record n's data (dataLength bytes) and whether it is marked deleted.
  EngineResult TableReadRecord(TableId handle, uint32_t n, uint8_t* data, uint8_t* deleted);
  // Adds an active record at number n (1 to count + 1); later records move up.
  EngineResult TableAddRecord(TableId handle, uint32_t n, const uint8_t* data);
  // Removes record n from the file at once; later records move down.
  EngineResult TableRemoveRecord(TableId handle, uint32_t n);
  // Replaces record n's data and makes it active.
  EngineResult TableWriteRecord(TableId handle, uint32_t n, const uint8_t* data);
  // Sets record n's deletion byte to "*".
  EngineResult TableMarkDeleted(TableId handle, uint32_t n);
  // Sets record n's deletion byte to a blank.
  EngineResult TableRecall(TableId handle, uint32_t n);
  // Removes every record marked deleted in one pass, keeps the others in
  // their order, writes the header (count, today) and the end marker, and
  // cuts the file behind it. `count` is the record count afterwards, or as
  // it was when the pack failed (then nothing was removed).
  EngineResult TablePack(TableId handle, uint32_t* count);

  // Memo files.

  EngineResult MemoOpen(const char* fileName, MemoId* handle);
  // Writes the next-free counter back when it changed, closes, frees the slot.
  EngineResult MemoClose(MemoId handle);
  // The text of the memo that the 10-character field names, zero-terminated,
  // into `text` (MemoTextLimit bytes).
  EngineResult MemoRead(MemoId handle, const char* field, char* text);
  // Appends `text` as a new memo and puts its block number into the 10
  // characters of `field` (all blanks for an empty text). A text too long to
  // be read back whole is refused (ERR_MEMO_TOO_LONG) with nothing written.
  EngineResult MemoWrite(MemoId handle, const char* text, char* field);
  // True once after MemoOpen or MemoWrite found the memo file's counter
  // naming no usable block (block 0, or past the file's end) and set it to
  // the block after the end: `from` is what it named, `to` what it names.
  bool TakeMemoRepair(MemoId handle, uint32_t* from, uint32_t* to);

  // The number of the step that failed last: an EngineStep.
  uint16_t engineError() const { return failure_.step; }

  // The last failure, as the failing step left it: its step (the same as
  // engineError()), the file call that failed, the file it was about, and
  // what the engine found there.
  const EngineFailure& failure() const { return failure_; }

  // The state of an open table or memo file, or null for an invalid handle.
  // For tests and diagnostics; the engine's callers act on results alone.
  const TableHandle* table(TableId handle) const;
  const MemoHandle* memo(MemoId handle) const;

 private:
  // Every failure goes through here: the step, and the failed file call's
  // context from that call's result (none for a failure no file call
  // explains). The defaults of
  // `file` and `line` are the caller's (the compilers' builtins, which
  // every compiler here has, unlike std::source_location).
  EngineResult Fail(EngineResult result, EngineStep error, const platform::FileError& cause = {},
                    const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE());
  // The file the steps of the call under way are about: its name as the
  // caller gave it, and why it is open for reading only (null: none).
  struct Subject {
    const std::string* name = nullptr;
    const std::string* readOnlyReason = nullptr;
  };
  void About(const TableHandle& table);
  void About(const MemoHandle& memo);
  TableHandle* Valid(TableId handle);
  TableHandle* RecordInRange(TableId handle, uint32_t n, bool onePast, EngineStep rangeError,
                             EngineResult* result);
  // What every buffered change of record n does first: the slot, n in
  // range (or one past the end), the file writable, and a buffer; a buffer
  // made here (`fresh`) holds an empty run that starts at n.
  TableHandle* StartChange(TableId handle, uint32_t n, bool onePast, EngineStep rangeError, EngineStep readOnlyError,
                           EngineResult* result, bool* fresh);
  MemoHandle* ValidMemo(MemoId handle);
  void FreeSlot(TableHandle& table, bool closeFile);
  EngineResult OpenShared(const char* fileName, SharedTable** shared);
  // The steps of TableOpen.
  EngineResult CatchUpWithSiblings(TableId slot);
  EngineResult ReadProbe(TableHandle& table, size_t* got);
  EngineResult CountDescriptors(const TableHandle& table, size_t got, uint16_t* fieldCount);
  EngineResult TakeFieldList(TableHandle& table, size_t got, uint16_t* sum);
  EngineResult Refuse(EngineStep error, std::string why);
  EngineResult CheckRecordLayout(TableHandle& table, uint16_t sum);
  platform::StatusResult ReleaseShared(TableHandle& table);
  HelperResult WriteHeaderCount(TableHandle& table);
  platform::StatusResult PutMarkerBack(TableHandle& table);
  void DropStaleRun(TableHandle& table);
  EngineResult WriteThroughShared(TableHandle& table, TableId handle);
  platform::StatusResult WriteCounter(SharedMemo& memo, uint32_t nextFree);
  // The steps of MemoOpen.
  MemoId FreeMemoSlot() const;
  SharedMemo* SharedMemoOf(const platform::FileIdentity& identity, SharedMemo** free);
  void RepairCounterPastEnd(SharedMemo& shared);
  void AttachMemo(MemoHandle& memo, SharedMemo& shared, const char* fileName);
  // The steps of MemoWrite.
  EngineResult PositionAtNextFree(SharedMemo& memo, uint32_t* n);
  EngineResult WriteMemoText(SharedMemo& memo, const uint8_t* input, uint32_t length);

  // The steps of TableFlush.
  struct BufferRun {
    uint32_t first;   // number of the first record written
    size_t offset;    // where it starts in the buffer
    uint16_t bytes;   // the records' bytes, the end marker not counted
  };
  static BufferRun RunToWrite(const TableHandle& table);
  EngineResult WriteBackBuffer(TableHandle& table);
  EngineResult PositionForWriteBack(TableHandle& table, int64_t end, const BufferRun& run);
  EngineResult WriteBufferedRecords(TableHandle& table, int64_t end, const BufferRun& run);
  EngineResult CountWrittenRecords(TableHandle& table, int64_t end);
  EngineResult CheckFileIntact(TableHandle& table);

  EngineResult AllocateBuffer(TableHandle& table);
  void ReleaseBuffer(TableHandle& table);
  platform::StatusResult RefillBuffer(TableHandle& table, uint32_t n);
  // TableFlush for the engine's own use: any failure answers
  // RESULT_WRITE_FAILED.
  EngineResult WriteBack(TableId handle);
  // Journaled moves of records (table_shift.cc).
  EngineResult PrepareJournal(TableHandle& table, const char* fileName);
  EngineResult SettleJournal(TableHandle& table);
  EngineResult InsertRecords(TableHandle& table);
  EngineResult RemoveRecords(TableHandle& table);
  EngineResult MoveFailed(TableHandle& table, TableJournal& journal, EngineResult result, EngineStep error,
                          const platform::FileError& cause = {});
  JournalWrite WriteMoveHeader(TableHandle& table, TableJournal& journal, uint32_t count);
  // TablePack's steps, before the chunks and after them.
  EngineResult SettleForPack(TableHandle& table, TableId handle, uint32_t* count);
  EngineResult EndPack(TableHandle& table, TableJournal& journal, int64_t size, int64_t write, uint32_t kept);
  EngineResult ModifyRecord(TableId handle, uint32_t n, const uint8_t* bytes, int kind);

  platform::FileSystem& files_;
  platform::Memory& memory_;
  platform::Clock& clock_;
  std::array<TableHandle, TABLE_SLOTS> tables_{};
  std::array<MemoHandle, MEMO_SLOTS> memos_{};
  std::array<SharedTable, TABLE_SLOTS> sharedTables_{};
  std::array<SharedMemo, MEMO_SLOTS> sharedMemos_{};
  EngineFailure failure_;
  Subject subject_;
  std::string opening_;  // the name a TableOpen or MemoOpen under way was given
};

}  // namespace tablefile
