// Opening and describing tables; the engine's slots and last error.
#include <cstring>
#include <string>

#include "platform/host_path.h"
#include "tablefile/little_endian.h"
#include "tablefile/table_engine.h"
#include "tablefile/table_header.h"
#include "tablefile/table_versions.h"

namespace tablefile {
namespace {

// Record buffer size by the bytes of field data per record.
uint16_t BufferSizeFor(uint16_t dataLength) {
  if (dataLength <= 64) return 512;
  if (dataLength <= 128) return 1024;
  if (dataLength <= 256) return 2048;
  if (dataLength <= 512) return 4096;
  if (dataLength <= 1024) return 8192;
  return 16384;
}

// Runs `action` when it goes out of scope, unless dismissed first.
template <typename Action>
class ScopeGuard {
 public:
  explicit ScopeGuard(Action action) : action_(action) {}
  ~ScopeGuard() {
    if (armed_) action_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool EndsDescriptors(uint8_t byte) { return byte == TABLE_DESCRIPTORS_END || byte == TABLE_DESCRIPTORS_END_LF; }

// Descriptor offsets.
constexpr size_t DESCRIPTOR_NAME_SIZE = 11;
constexpr size_t DESCRIPTOR_TYPE = 11;
constexpr size_t DESCRIPTOR_LENGTH = 16;
constexpr size_t DESCRIPTOR_DECIMALS = 17;
constexpr size_t FIELD_NAME_MAX = 10;

}  // namespace

TableEngine::TableEngine(platform::FileSystem& files, platform::Memory& memory, platform::Clock& clock)
    : files_(files), memory_(memory), clock_(clock) {}

TableEngine::~TableEngine() {
  for (TableHandle& table : tables_) {
    if (table.mode != MODE_CLOSED) FreeSlot(table, true);
  }
  for (MemoHandle& memo : memos_) {
    if (memo.inUse && memo.shared != nullptr && --memo.shared->users == 0) {
      *memo.shared = SharedMemo{};  // closes the file: a destructor has nobody to tell of a failure
    }
    memo = MemoHandle{};
  }
}

EngineResult TableEngine::Fail(EngineResult result, EngineStep error, const platform::FileError& cause,
                               const char* file, uint32_t line) {
  failure_.step = error;
  failure_.cause = cause.context();
  failure_.path = subject_.name != nullptr ? *subject_.name : std::string();
  // A header refusal's findings are added by Refuse.
  failure_.found = IsReadOnlyStep(error) && subject_.readOnlyReason != nullptr ? *subject_.readOnlyReason : std::string();
  failure_.meaning = StepMeaning(error);
#ifndef NDEBUG
  failure_.sourceFile = file;
  failure_.sourceLine = line;
#else
  static_cast<void>(file);
  static_cast<void>(line);
#endif
  return result;
}

void TableEngine::About(const TableHandle& table) {
  subject_ = Subject{&table.name, table.shared != nullptr ? &table.shared->readOnlyReason : nullptr};
}

void TableEngine::About(const MemoHandle& memo) {
  subject_ = Subject{&memo.name, memo.shared != nullptr ? &memo.shared->readOnlyReason : nullptr};
}

// A file refused for what its header holds: the step, and the values found.
EngineResult TableEngine::Refuse(EngineStep error, std::string why) {
  const EngineResult refused = Fail(RESULT_NOT_A_TABLE, error);
  failure_.found = std::move(why);
  return refused;
}

TableHandle* TableEngine::Valid(TableId handle) {
  if (handle >= TABLE_SLOTS || tables_[handle].mode == MODE_CLOSED) {
    subject_ = Subject{};
    return nullptr;
  }
  About(tables_[handle]);
  return &tables_[handle];
}

MemoHandle* TableEngine::ValidMemo(MemoId handle) {
  if (handle >= MEMO_SLOTS || !memos_[handle].inUse) {
    subject_ = Subject{};
    return nullptr;
  }
  About(memos_[handle]);
  return &memos_[handle];
}

const TableHandle* TableEngine::table(TableId handle) const {
  if (handle >= TABLE_SLOTS || tables_[handle].mode == MODE_CLOSED) return nullptr;
  return &tables_[handle];
}

const MemoHandle* TableEngine::memo(MemoId handle) const {
  if (handle >= MEMO_SLOTS || !memos_[handle].inUse) return nullptr;
  return &memos_[handle];
}

// Releases the slot's memory, lets go of its file when asked (closing it
// when no other handle shares it), and frees the slot.
void TableEngine::FreeSlot(TableHandle& table, bool closeFile) {
  // Only the paths that give up after a failure close here; TableClose
  // releases the file itself and reports a failed close.
  if (closeFile) (void)ReleaseShared(table);
  table = TableHandle{};
}

// Lets go of the slot's shared file state; the last handle closes the file
// (which releases its lock) and gives the close's status.
platform::StatusResult TableEngine::ReleaseShared(TableHandle& table) {
  SharedTable* shared = table.shared;
  table.shared = nullptr;
  table.file = platform::FILE_NO_HANDLE;
  if (shared == nullptr || --shared->users > 0) return platform::FILE_OK;
  platform::StatusResult closed = shared->file.Close();
  *shared = SharedTable{};
  return closed;
}

// Opens the table file, for reading only when writing is refused, and
// either joins the shared state of the same file open in another slot or
// takes the file's lock (exclusive, or shared for reading only) and a fresh
// shared state. Another program's lock fails the open with ERR_OPEN_FILE.
EngineResult TableEngine::OpenShared(const char* fileName, SharedTable** out) {
  platform::FileHandle opened = platform::FILE_NO_HANDLE;
  bool readOnly = false;
  std::string readOnlyReason;  // kept for every change refused later
  const platform::StatusResult status =
      platform::OpenHostFileReadWriteOrReadOnly(files_, fileName, &opened, &readOnly, &readOnlyReason);
  if (!status.ok()) return Fail(RESULT_FAILED, ERR_OPEN_FILE, status.error);
  // Closed on every way out but the last, which hands it to the shared state.
  platform::OwnedFile file(files_, opened);
  platform::FileIdentity identity;
  if (const platform::StatusResult identified = files_.Identify(file.get(), &identity); !identified.ok()) {
    return Fail(RESULT_FAILED, ERR_OPEN_IDENTIFY, identified.error);
  }
  SharedTable* free = nullptr;
  for (SharedTable& shared : sharedTables_) {
    if (shared.users > 0 && shared.identity == identity) {
      // The slot uses the shared descriptor; its own is not needed.
      if (const platform::StatusResult closed = file.Close(); !closed.ok()) {
        return Fail(RESULT_FAILED, ERR_OPEN_CLOSE_SECOND, closed.error);
      }
      ++shared.users;
      *out = &shared;
      return RESULT_OK;
    }
    if (shared.users == 0 && free == nullptr) free = &shared;
  }
  // There are as many shared entries as slots, so one is free.
  if (free == nullptr) return Fail(RESULT_FAILED, ERR_OPEN_FILE);
  if (const platform::StatusResult locked = files_.Lock(file.get(), !readOnly); !locked.ok()) {
    return Fail(RESULT_FAILED, ERR_OPEN_FILE, locked.error);
  }
  *free = SharedTable{};
  free->file = std::move(file);
  free->identity = identity;
  free->users = 1;
  free->readOnly = readOnly;
  free->readOnlyReason = readOnlyReason;
  *out = free;
  return RESULT_OK;
}

EngineResult TableEngine::TableOpen(const char* fileName, TableId* handle) {
  opening_ = fileName;
  subject_ = Subject{&opening_, nullptr};
  TableId slot = NO_TABLE;
  for (TableId i = 0; i < TABLE_SLOTS; ++i) {
    if (tables_[i].mode == MODE_CLOSED) {
      slot = i;
      break;
    }
  }
  if (slot == NO_TABLE) return Fail(RESULT_FAILED, ERR_OPEN_NO_FREE_SLOT);
  TableHandle& table = tables_[slot];
  table.mode = MODE_READ;
  // Every failure from here on frees the slot again, letting go of the file
  // once the slot has one.
  bool slotHasFile = false;
  ScopeGuard freeSlot([&] { FreeSlot(table, slotHasFile); });
  SharedTable* shared = nullptr;
  if (OpenShared(fileName, &shared) != RESULT_OK) return RESULT_FAILED;  // its step, set by OpenShared
  const bool joined = shared->users > 1;
  table.shared = shared;
  table.file = shared->file.get();
  slotHasFile = true;
  // A move that was interrupted is finished or undone before the open,
  // under the lock, so that another program's move in progress is never
  // taken for an interrupted one; a slot that joins a file open here finds
  // no journal the other slot has not settled.
  if (EngineResult recovered = PrepareJournal(table, fileName); recovered != RESULT_OK) return recovered;
  if (joined && CatchUpWithSiblings(slot) != RESULT_OK) return RESULT_FAILED;

  size_t got = 0;
  if (EngineResult probed = ReadProbe(table, &got); probed != RESULT_OK) return probed;
  const uint8_t* probe = table.buffer.data();
  // A file already open in another slot keeps the count that slot knows.
  if (!joined) {
    shared->recordCount = Get32(probe + HEADER_RECORD_COUNT);
    shared->headerChanged = 0;
    // The length against which a later cut by another program is told
    // (unknown: the records' end alone is the measure).
    int64_t size = 0;
    uint64_t links = 0;
    shared->lengthFloor = files_.SizeAndLinks(table.file, &size, &links) == platform::FILE_OK ? size : INT64_MAX;
  }
  table.updateMonth = probe[HEADER_MONTH];
  table.updateDay = probe[HEADER_DAY];
  table.updateYear = probe[HEADER_YEAR];

  uint16_t sum = 0;
  if (EngineResult taken = TakeFieldList(table, got, &sum); taken != RESULT_OK) return taken;
  if (EngineResult checked = CheckRecordLayout(table, sum); checked != RESULT_OK) return checked;

  ReleaseBuffer(table);
  if (AllocateBuffer(table) != RESULT_OK) return RESULT_FAILED;  // ERR_NO_BUFFER, set by AllocateBuffer
  table.capacity = static_cast<uint16_t>((table.bufferSize - 1) / table.recordLength);
  table.name = fileName;
  freeSlot.Dismiss();
  *handle = slot;
  return RESULT_OK;
}

// A slot that joins a file open in other slots: the changes they hold back
// reach the file first, so that this slot reads what they made; from now
// on every change of a shared file is written back at once.
EngineResult TableEngine::CatchUpWithSiblings(TableId slot) {
  TableHandle& table = tables_[slot];
  for (TableId other = 0; other < TABLE_SLOTS; ++other) {
    TableHandle& sibling = tables_[other];
    if (other == slot || sibling.shared != table.shared || sibling.bufferedCount == 0 || sibling.mode == MODE_READ) {
      continue;
    }
    const EngineResult written = WriteBack(other);
    subject_ = Subject{&opening_, nullptr};  // the write-back was about the sibling
    if (written != RESULT_OK) {
      // The write-back's own step has told its cause; the open keeps it.
      const platform::FileError cause =
          failure_.cause.empty() ? platform::FileError() : platform::FileError(failure_.cause);
      return Fail(RESULT_FAILED, ERR_OPEN_SIBLING_WRITE_BACK, cause);
    }
  }
  const platform::OffsetResult rewound = files_.Seek(table.file, 0, platform::SeekFrom::kStart);
  if (!rewound.ok()) return Fail(RESULT_FAILED, ERR_OPEN_FIRST_READ, rewound.error);
  return RESULT_OK;
}

// The probe: the header and every descriptor in one read into the slot's
// buffer (`got` the bytes the file gave), and the version byte checked.
EngineResult TableEngine::ReadProbe(TableHandle& table, size_t* got) {
  // Zero-filled, so that descriptor slots beyond what the file holds read as
  // zeros rather than as whatever the memory held.
  table.buffer = platform::LockedBlock(memory_, TABLE_PROBE_SIZE, true);
  if (!table.buffer.ok()) return Fail(RESULT_FAILED, ERR_NO_BUFFER);
  const uint8_t* probe = table.buffer.data();
  const platform::ReadResult read = files_.Read(table.file, table.buffer.data(), TABLE_PROBE_SIZE);
  if (!read.ok() || read.count < TABLE_SMALLEST_FILE) {
    // A read that failed is told by its own context; a short file by its size.
    const EngineResult failed = Fail(RESULT_FAILED, ERR_OPEN_FIRST_READ, read.error);
    if (read.ok()) {
      failure_.found = "not a dBASE III table: " + Plural(read.count, "byte", "bytes") +
                       ", shorter than the smallest table (" + std::to_string(TABLE_SMALLEST_FILE) + " bytes)";
    }
    return failed;
  }
  *got = read.count;
  const uint8_t version = probe[HEADER_VERSION];
  if (version != TABLE_VERSION_PLAIN && version != TABLE_VERSION_WITH_MEMO) return Refuse(ERR_OPEN_VERSION, VersionRefusal(version));
  return RESULT_OK;
}

// Counts the field descriptors in the probe. The list ends at a slot that
// starts with 0x0D or 0x0A, or where the header ends by its header length
// (a header without a terminator); more than 128 descriptors, or a file that
// ends inside one, are refused.
EngineResult TableEngine::CountDescriptors(const TableHandle& table, size_t got, uint16_t* fieldCount) {
  const uint8_t* probe = table.buffer.data();
  const size_t headerLength = Get16(probe + HEADER_LENGTH);
  size_t count = 0;
  for (;; ++count) {
    const size_t at = TABLE_HEADER_SIZE + count * TABLE_DESCRIPTOR_SIZE;
    if (at >= headerLength || EndsDescriptors(probe[at])) break;
    // A 129th descriptor only when one fits whole in the header: the last
    // bytes of a header of 128 descriptors may be left unterminated.
    if (count == TABLE_MAX_FIELDS) {
      if (at + TABLE_DESCRIPTOR_SIZE > headerLength) break;
      return Refuse(ERR_OPEN_TOO_MANY_FIELDS,
                    "the table has more than " + std::to_string(TABLE_MAX_FIELDS) + " fields (its header has room for " +
                        std::to_string((headerLength - TABLE_HEADER_SIZE) / TABLE_DESCRIPTOR_SIZE) +
                        " field descriptors); tablink serves at most " + std::to_string(TABLE_MAX_FIELDS));
    }
    if (at + TABLE_DESCRIPTOR_SIZE > got) {
      return Refuse(ERR_OPEN_DESCRIPTORS_CUT,
                    "not a dBASE III table: the file ends at byte " + std::to_string(got) + ", inside field descriptor " +
                        std::to_string(count + 1) + " (the header gives a header length of " +
                        std::to_string(headerLength) + ")");
    }
  }
  *fieldCount = static_cast<uint16_t>(count);
  return RESULT_OK;
}

// Copies the field descriptors into the slot's field list and gives the sum
// of their lengths.
EngineResult TableEngine::TakeFieldList(TableHandle& table, size_t got, uint16_t* sum) {
  uint16_t fieldCount = 0;
  if (EngineResult counted = CountDescriptors(table, got, &fieldCount); counted != RESULT_OK) return counted;
  const uint8_t* probe = table.buffer.data();
  table.fields = platform::LockedBlock(memory_, fieldCount * sizeof(FieldInfo), true);
  if (!table.fields.ok()) return Fail(RESULT_FAILED, ERR_NO_FIELD_LIST);
  table.fieldCount = static_cast<uint8_t>(fieldCount);
  auto* fields = reinterpret_cast<FieldInfo*>(table.fields.data());
  *sum = 0;
  for (uint16_t i = 0; i < fieldCount; ++i) {
    const uint8_t* descriptor = probe + TABLE_HEADER_SIZE + i * TABLE_DESCRIPTOR_SIZE;
    FieldInfo& field = fields[i];
    size_t n = 0;
    while (n < FIELD_NAME_MAX && n < DESCRIPTOR_NAME_SIZE && descriptor[n] != 0) {
      field.name[n] = static_cast<char>(descriptor[n]);
      ++n;
    }
    field.name[n] = '\0';
    field.type = static_cast<char>(descriptor[DESCRIPTOR_TYPE]);
    field.length = descriptor[DESCRIPTOR_LENGTH];
    field.decimals = descriptor[DESCRIPTOR_DECIMALS];
    *sum = static_cast<uint16_t>(*sum + field.length);
  }
  return RESULT_OK;
}

// Checks the header's record and header lengths against the field list
// (`sum` the field lengths) and takes them, with the buffer size they call
// for.
EngineResult TableEngine::CheckRecordLayout(TableHandle& table, uint16_t sum) {
  const uint8_t* probe = table.buffer.data();
  uint16_t recordLength = Get16(probe + HEADER_RECORD_LENGTH);
  const uint32_t fieldsAddUpTo = static_cast<uint32_t>(sum) + 1;
  if (recordLength != fieldsAddUpTo) {
    return Refuse(ERR_OPEN_RECORD_LENGTH, "not a dBASE III table: the header gives a record length of " +
                                              std::to_string(recordLength) + ", the fields add up to " +
                                              std::to_string(fieldsAddUpTo) + " (" +
                                              Plural(table.fieldCount, "field", "fields") + " and the deletion mark)");
  }
  // The largest buffer (16384 bytes, one kept for the end marker) must hold
  // at least one record.
  if (recordLength > TABLE_MAX_RECORD_LENGTH) {
    return Refuse(ERR_OPEN_RECORD_TOO_LONG, "records of " + std::to_string(recordLength) + " bytes are longer than the " +
                                                std::to_string(TABLE_MAX_RECORD_LENGTH) + " bytes tablink serves");
  }
  uint16_t headerLength = Get16(probe + HEADER_LENGTH);
  // The header must hold the descriptors it names; records would otherwise
  // lie over them. (The terminator may be left out when the header ends
  // right behind the last descriptor.)
  const size_t descriptorsEnd = TABLE_HEADER_SIZE + table.fieldCount * TABLE_DESCRIPTOR_SIZE;
  if (headerLength < descriptorsEnd) {
    return Refuse(ERR_OPEN_HEADER_TOO_SHORT, "not a dBASE III table: the header gives a header length of " +
                                                 std::to_string(headerLength) + ", its " +
                                                 Plural(table.fieldCount, "field descriptor", "field descriptors") +
                                                 " end at byte " + std::to_string(descriptorsEnd));
  }
  table.headerLength = headerLength;
  table.recordLength = recordLength;
  table.bufferSize = BufferSizeFor(sum);
  return RESULT_OK;
}

EngineResult TableEngine::TableDescribe(TableId handle, uint16_t* dataLength, uint8_t* updateMonth,
                                        uint8_t* updateDay, uint8_t* updateYear, uint8_t* fieldCount,
                                        FieldInfo* fields) {
  TableHandle* table = Valid(handle);
  if (table == nullptr) return Fail(RESULT_FAILED, ERR_BAD_TABLE);
  *dataLength = static_cast<uint16_t>(table->recordLength - 1);
  *updateMonth = table->updateMonth;
  *updateDay = table->updateDay;
  *updateYear = table->updateYear;
  *fieldCount = table->fieldCount;
  const FieldInfo* list = table->fieldList();
  for (uint16_t i = 0; i < table->fieldCount; ++i) {
    std::memcpy(fields[i].name, list[i].name, sizeof fields[i].name);
    fields[i].type = list[i].type;
    fields[i].length = list[i].length;
    fields[i].decimals = list[i].decimals;
  }
  return RESULT_OK;
}

}  // namespace tablefile
