// Resources and small services: the beep, string tables, icons, cursors,
// the instance handle and segment locks.
#include "platform/ui_state.h"

#include <algorithm>
#include <cstring>

namespace platform {

void MessageBeep(UINT type) {
  State().record.beeps++;
  CurrentBackend().Beep(type);
}

void RegisterStringResources(const StringResource* table, size_t count) {
  // An id registered again takes the newer text, and the map keeps its own copy of it.
  for (size_t i = 0; i < count; ++i) State().strings[table[i].id] = table[i].text;
}

int LoadString(HINSTANCE instance, UINT id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  auto found = State().strings.find(id);
  if (found == State().strings.end()) {
    buffer[0] = '\0';
    return 0;
  }
  // The count leaves room for the terminator: with a size of 6 and a text of 12 characters, min(5,
  // 12) copies 5.
  int count = std::min<int>(size - 1, static_cast<int>(found->second.size()));
  std::memcpy(buffer, found->second.data(), static_cast<size_t>(count));
  buffer[count] = '\0';
  return count;
}

void RegisterIconResource(const IconResource* icon) {
  // The pointer itself is stored and later handed out by LoadIcon, so the icon must outlive its
  // use.
  if (icon && icon->name) State().icons[icon->name] = icon;
}

HICON LoadIcon(HINSTANCE instance, const char* name) {
  if (name == nullptr) return nullptr;
  auto found = State().icons.find(name);
  return found == State().icons.end() ? nullptr : found->second;
}

// The name pointer itself serves as the handle; nothing is looked up.
HCURSOR LoadCursor(HINSTANCE instance, const char* name) { return name; }

HINSTANCE PlatformInstance() {
  // Only the address matters: it is not null and is the same at each call.
  static const char instance = 0;
  return &instance;
}

// One counter serves all segments; the segment number is not looked at.
void LockSegment(int segment) { State().segmentLocks++; }
void UnlockSegment(int segment) { State().segmentLocks--; }
int SegmentLockDepth() { return State().segmentLocks; }

}  // namespace platform
