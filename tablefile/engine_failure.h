// What a failed engine call leaves behind: the step that failed, the file
// call that failed in it (its operation, path, errno and detail), the file
// the step was about as its caller named it, and what the engine found or
// was told (a header it refused, why a file is open for reading only).
// The engine makes it at the failing step; whoever tells a person about the
// failure formats it and looks nothing up elsewhere.
//
//   if (engine.TableOpen(name, &table) != RESULT_OK)
//     std::fprintf(stderr, "%s (%u)\n", engine.failure().cause.Describe().c_str(), engine.failure().step);
#pragma once

#include <cstdint>
#include <string>

#include "platform/error_context.h"
#include "tablefile/engine_errors.h"

namespace tablefile {

struct EngineFailure {
  uint16_t step = 0;             // an EngineStep; 0 before any failure
  platform::ErrorContext cause;  // the file call that failed; empty when none did
  std::string path;              // the table or memo file, as its caller named it; empty when none
  // For a header refusal what the header holds ("the first byte is 0x04");
  // for a read-only refusal why the file could not be opened for writing;
  // empty otherwise.
  std::string found;
  const char* meaning = "";  // what the step is, in words (StepMeaning)
  // Where the engine failed, in builds with assertions; null otherwise.
  const char* sourceFile = nullptr;
  uint32_t sourceLine = 0;
};

// The groups of step numbers (see engine_errors.h), first and one past last.
struct StepRange {
  uint16_t first;
  uint16_t end;
  [[nodiscard]] constexpr bool Holds(uint16_t step) const { return step >= first && step < end; }
};
constexpr StepRange WRITE_BACK_STEPS{1200, 1300};  // write-back of the buffer and moves of records
constexpr StepRange MEMORY_STEPS{3300, 3500};      // memory for buffers and lists
constexpr StepRange MEMO_STEPS{4100, 4500};        // memo files

// What a step means, for a failure that no file call explains (a header
// check, a range, memory); a step without words of its own is described by
// its group.
[[nodiscard]] const char* StepMeaning(uint16_t step);

// Steps that refuse a change because the table or memo file is open for
// reading only.
[[nodiscard]] bool IsReadOnlyStep(uint16_t step);
// Steps of an open refused for what the file's header holds.
[[nodiscard]] bool IsHeaderStep(uint16_t step);
// Steps that refuse a record number outside the table.
[[nodiscard]] bool IsRangeStep(uint16_t step);

}  // namespace tablefile
