// Menus: the standard system menu of an overlapped window and the calls
// that change and read menu items.
#include "platform/ui_state.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// The standard system menu of an overlapped window.
std::unique_ptr<MenuObject> StandardSystemMenu() {
  auto menu = std::make_unique<MenuObject>();
  // The separators sit at positions 5 and 7, so Close is position 6 of nine items. Callers that
  // address items by position depend on this order.
  menu->items = {
      {0, SC_RESTORE, "&Restore"},  {0, SC_MOVE, "&Move"},         {0, SC_SIZE, "&Size"},
      {0, SC_MINIMIZE, "Mi&nimize"}, {0, SC_MAXIMIZE, "Ma&ximize"}, {MF_SEPARATOR, 0, ""},
      {0, SC_CLOSE, "&Close"},       {MF_SEPARATOR, 0, ""},         {0, SC_TASKLIST, "S&witch To..."},
  };
  return menu;
}

// The menu item that `item` names by command or (MF_BYPOSITION) position,
// and its position; null when there is none.
MenuItem* FindItem(HMENU menu, UINT item, UINT flags, size_t* position = nullptr) {
  if (menu == nullptr) return nullptr;
  // A position can also name a separator, which the search by command below never returns.
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return nullptr;
    if (position) *position = item;
    return &menu->items[item];
  }
  for (size_t i = 0; i < menu->items.size(); ++i) {
    // A separator's id is ignored, so a command equal to it is not matched by accident, such as 0
    // in the standard menu.
    if (!(menu->items[i].flags & MF_SEPARATOR) && menu->items[i].id == item) {
      if (position) *position = i;
      return &menu->items[i];
    }
  }
  return nullptr;
}

}  // namespace

HMENU GetSystemMenu(HWND window, BOOL revert) {
  if (!Alive(window) || !(window->style & WS_SYSMENU)) return nullptr;
  UiState& state = State();
  if (revert) {
    // The items are copied into the existing object, so a handle taken earlier stays good and
    // shows the standard items again. A window whose menu was never made has nothing to reset.
    if (window->systemMenu) *window->systemMenu = *StandardSystemMenu();
    return nullptr;
  }
  // The menu is made at the first request. The state owns it and the window holds a plain pointer,
  // which stays good when the vector grows because only the unique_ptr moves.
  if (window->systemMenu == nullptr) {
    state.menus.push_back(StandardSystemMenu());
    window->systemMenu = state.menus.back().get();
  }
  return window->systemMenu;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuItem* entry = FindItem(menu, item, flags);
  if (entry == nullptr) return -1;
  int previous = static_cast<int>(entry->flags & (MF_GRAYED | MF_DISABLED));
  // Only the grey and disable bits are replaced, so a separator stays one. Passing neither bit
  // enables the item.
  entry->flags = (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id, const char* text) {
  if (menu == nullptr) return 0;
  // Other flags, such as MF_STRING, are dropped and do not show up in GetMenuState.
  menu->items.push_back({flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR), id, text ? text : ""});
  return 1;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) { return RemoveMenu(menu, item, flags); }

BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
  size_t position = 0;
  if (FindItem(menu, item, flags, &position) == nullptr) return 0;
  // Later items move down one position, so positions a caller remembered past this one are out of
  // date.
  menu->items.erase(menu->items.begin() + static_cast<long>(position));
  return 1;
}

int GetMenuItemCount(HMENU menu) { return menu ? static_cast<int>(menu->items.size()) : -1; }

int GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuItem* entry = FindItem(menu, item, flags);
  return entry ? static_cast<int>(entry->flags) : -1;
}

int GetMenuItemID(HMENU menu, int position) {
  if (menu == nullptr || position < 0 || position >= static_cast<int>(menu->items.size())) return -1;
  const MenuItem& entry = menu->items[static_cast<size_t>(position)];
  return (entry.flags & MF_SEPARATOR) ? 0 : static_cast<int>(entry.id);
}

int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
  MenuItem* entry = FindItem(menu, item, flags);
  if (entry == nullptr || buffer == nullptr || size <= 0) return 0;
  // One byte is kept for the terminator: "About..." has 8 characters, so a size of 16 copies all 8
  // and a size of 6 copies "About".
  int count = std::min<int>(size - 1, static_cast<int>(entry->text.size()));
  std::memcpy(buffer, entry->text.data(), static_cast<size_t>(count));
  buffer[count] = '\0';
  return count;
}

}  // namespace platform
