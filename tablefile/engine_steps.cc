// What the engine's steps mean, in words.
#include "tablefile/engine_failure.h"

namespace tablefile {
namespace {

// Turns the number of a failed engine step into a sentence, and sorts steps into classes.
// StepMeaning tries the table for an exact match, then three ranges of steps, then a general
// sentence. The three predicates below it compare against their own lists and don't consult the
// table, so a new step has to be entered in the table and, separately, in the predicate it belongs
// to. Nothing here keeps state between calls.
struct StepText {
  // The lookup key. The first entry with a given step wins, so a second entry for the same step
  // would never be reached.
  uint16_t step;
  // Points to a string literal, so the pointer StepMeaning hands out stays valid for the whole run
  // and is not to be freed.
  const char* text;
};

// Different steps may share one sentence, as ERR_READ_SEEK and ERR_READ_READ do, so a text can't
// be mapped back to its step. The order of entries with distinct steps has no effect.
constexpr StepText STEP_TEXTS[] = {
    {ERR_OPEN_NO_FREE_SLOT, "all 10 table handles are in use"},
    {ERR_OPEN_FILE, "cannot be opened for reading and writing"},
    // A file too short to be a table is refused with its size (a header
    // refusal); without one the first bytes could not be read at all.
    {ERR_OPEN_FIRST_READ, "the first bytes of the file could not be read"},
    {ERR_OPEN_VERSION, "not a dBASE III table: the first byte (the version) is neither 0x03 nor 0x83"},
    {ERR_OPEN_RECORD_LENGTH, "not a dBASE III table: the header's record length is not 1 + the sum of the field lengths"},
    {ERR_OPEN_RECORD_TOO_LONG, "records longer than 16383 bytes cannot be served"},
    {ERR_OPEN_HEADER_TOO_SHORT, "not a dBASE III table: the header is too short for its field descriptors"},
    {ERR_CLOSE_HEADER_SEEK, "pending changes could not be written back"},
    {ERR_CLOSE_HEADER_WRITE, "the header's date and record count could not be written"},
    {ERR_CLOSE_FILE, "the file could not be closed"},
    {ERR_BAD_TABLE, "the slot's table handle is not valid"},
    {ERR_TABLE_CUT, "the table was cut or replaced by another program: the file is shorter than its records"},
    {ERR_TABLE_REPLACED, "the table was cut or replaced by another program: no name leads to the open file any more"},
    {ERR_READ_RANGE, "the record is not in the table"},
    {ERR_READ_SEEK, "a record could not be read"},
    {ERR_READ_READ, "a record could not be read"},
    {ERR_ADD_RANGE, "a record can only be added from record 1 to one past the last"},
    {ERR_REMOVE_RANGE, "the record is not in the table"},
    {ERR_MODIFY_RANGE, "the record is not in the table"},
    {ERR_FLUSH_WRITE, "a write-back was short (the disk may be full)"},
    {ERR_MEMO_NO_FREE_SLOT, "all 10 memo handles are in use"},
    {ERR_MEMO_OPEN_FILE, "the memo file cannot be opened for reading and writing"},
    {ERR_MEMO_READ_HEADER, "the memo file's header cannot be read"},
    {ERR_MEMO_CLOSE_HEADER, "the memo file's next-free counter could not be written"},
    {ERR_MEMO_CLOSE_FILE, "the memo file could not be closed"},
    {ERR_BAD_MEMO, "no memo file is open for this slot"},
    {ERR_MEMO_FIELD_DIGITS, "the memo field holds a character other than a digit or a blank"},
    {ERR_MEMO_READ_SEEK, "the memo's first block cannot be reached"},
    {ERR_MEMO_READ_BUFFER, "out of memory"},
    {ERR_MEMO_READ, "the memo could not be read"},
    {ERR_MEMO_NO_END, "the memo has no end marker within 5000 characters"},
    {ERR_MEMO_BLOCK_ZERO, "the memo field names block 0, the memo file's header"},
    {ERR_MEMO_SEEK_END, "the end of the memo file cannot be found"},
    {ERR_MEMO_SEEK_FREE, "the memo file's next free block cannot be reached"},
    {ERR_MEMO_FILE_SHORT, "the memo file is shorter than its next-free counter says"},
    {ERR_MEMO_FILL_BUFFER, "out of memory"},
    {ERR_MEMO_FILL_WRITE, "the padding before a new memo was short (the disk may be full)"},
    {ERR_MEMO_STAGING_BUFFER, "out of memory"},
    {ERR_MEMO_WRITE, "a write of the memo text was short (the disk may be full)"},
    {ERR_OPEN_DESCRIPTORS_CUT, "not a dBASE III table: the file ends inside its field descriptors"},
    {ERR_OPEN_TOO_MANY_FIELDS, "the table has more than 128 fields; tablink serves at most 128"},
    {ERR_PACK_READ_ONLY, "open read-only"},
    {ERR_ADD_READ_ONLY, "open read-only"},
    {ERR_REMOVE_READ_ONLY, "open read-only"},
    {ERR_MODIFY_READ_ONLY, "open read-only"},
    {ERR_MEMO_READ_ONLY, "open read-only"},
    {ERR_MEMO_TOO_LONG, "the text would take more than 4999 characters as stored, more than a memo read gives back"},
};

}  // namespace

// Never returns null: a step that neither the table nor a range knows still gets the general
// sentence.
const char* StepMeaning(uint16_t step) {
  // The table has to come before the ranges, or a listed step that also lies in a range would lose
  // its more exact sentence.
  for (const StepText& entry : STEP_TEXTS)
    if (entry.step == step) return entry.text;
  if (MEMORY_STEPS.Holds(step)) return "out of memory";
  if (WRITE_BACK_STEPS.Holds(step)) return "the table file could not be written back or its records moved";
  if (MEMO_STEPS.Holds(step)) return "the memo file could not be read or written";
  return "the table file engine failed";
}

// True for exactly the five steps whose table text is "open read-only", the memo's among them.
bool IsReadOnlyStep(uint16_t step) {
  return step == ERR_ADD_READ_ONLY || step == ERR_REMOVE_READ_ONLY || step == ERR_MODIFY_READ_ONLY ||
         step == ERR_PACK_READ_ONLY || step == ERR_MEMO_READ_ONLY;
}

// Covers failures in reading or accepting the header, including tables over the limits on record
// length and field count. ERR_OPEN_NO_FREE_SLOT and ERR_OPEN_FILE are left out.
bool IsHeaderStep(uint16_t step) {
  return step == ERR_OPEN_FIRST_READ || step == ERR_OPEN_VERSION || step == ERR_OPEN_RECORD_LENGTH ||
         step == ERR_OPEN_RECORD_TOO_LONG || step == ERR_OPEN_HEADER_TOO_SHORT || step == ERR_OPEN_DESCRIPTORS_CUT ||
         step == ERR_OPEN_TOO_MANY_FIELDS;
}

// The bounds behind these steps differ: by the table's texts, with 10 records an add may name
// record 11, while a read may not.
bool IsRangeStep(uint16_t step) {
  return step == ERR_READ_RANGE || step == ERR_ADD_RANGE || step == ERR_REMOVE_RANGE || step == ERR_MODIFY_RANGE;
}

}  // namespace tablefile
