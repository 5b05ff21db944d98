// The menus' records, shared by menu.cpp (the objects and accelerators) and menu_bar.cpp (the
// drawing and the menu loop). Not a public header.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/user/menu.h"

namespace win::user::menus {

struct Item {
  UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
  UINT id = 0;
  HMENU sub = nullptr;
  std::string text;  // code page 932; "\t" separates the shortcut text
};

struct Menu {
  bool popup = false;
  std::vector<Item> items;
};

// Guards every menu; never held while a window procedure runs.
std::recursive_mutex& Lock();
// The live menu behind a handle, or null.
Menu* Get(HMENU h);
// The item by command (searched through submenus; *owner its menu) or by position.
Item* FindItem(HMENU h, UINT which, UINT flags, HMENU* owner = nullptr, int* position = nullptr);
// The submenu that holds the item of a command, searched from h down; null when none.
HMENU PopupOf(HMENU h, UINT id, int* position);

}  // namespace win::user::menus
