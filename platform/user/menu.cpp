// Menu objects (created, loaded from resources, changed item by item) and accelerator tables.
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/user/internal.h"
#include "platform/user/menu_internal.h"
#include "platform/user/resource.h"

namespace win {

namespace user::menus {

namespace {

// Keeps menus and accelerator tables as heap objects whose addresses serve as handles, with a set
// of live objects for each kind. A handle is looked up in its set before it is followed, so null
// or a destroyed object's handle is refused without being read. Menus form trees: an item with
// MF_POPUP holds the handle of a submenu, and destroying a menu destroys those below it. One
// recursive lock guards both kinds; the helpers that look up or destroy expect it to be held, and
// TranslateAcceleratorA releases it before sending messages.
std::set<Menu*>& Live() {
  static auto* live = new std::set<Menu*>;
  return *live;
}

HMENU NewMenu(bool popup) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  auto* m = new Menu;
  m->popup = popup;
  Live().insert(m);
  return reinterpret_cast<HMENU>(m);
}

// The menu leaves the live set before its items are visited, so a submenu reached twice, or one
// that leads back to a menu being destroyed, is no longer found and is not deleted again.
void Destroy(Menu* m) {
  Live().erase(m);
  for (Item& i : m->items)
    if (Menu* sub = Get(i.sub)) Destroy(sub);
  delete m;
}

// Builds the tree depth first: each popup's submenu is complete before its item is added. The lock
// is taken again at every level and inside NewMenu, which works because it is recursive.
HMENU Build(const std::vector<resource::MenuItemTemplate>& items, bool popup) {
  HMENU h = NewMenu(popup);
  std::lock_guard<std::recursive_mutex> l(Lock());
  Menu* m = Get(h);
  for (const auto& t : items) {
    Item i;
    i.text = t.text;
    if (t.separator) {
      i.flags = MF_SEPARATOR;
    } else if (t.popup) {
      i.flags = MF_POPUP;
      i.sub = Build(t.items, true);
    } else {
      i.id = static_cast<UINT>(t.id);
      if (t.grayed) i.flags |= MF_GRAYED;
      if (t.checked) i.flags |= MF_CHECKED;
    }
    m->items.push_back(std::move(i));
  }
  return h;
}

}  // namespace

std::recursive_mutex& Lock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Only compares the address with the live set and does not take the lock. Callers hold it for as
// long as they use the result.
Menu* Get(HMENU h) {
  auto* m = reinterpret_cast<Menu*>(h);
  return Live().count(m) ? m : nullptr;
}

// With MF_BYPOSITION it looks only in h itself; otherwise it searches for a command id through all
// submenus, depth first. Popups and separators never match by id. owner and position, where given,
// name the menu that directly holds the item, which may lie below h. The pointer is good only
// until that menu's items change.
Item* FindItem(HMENU h, UINT which, UINT flags, HMENU* owner, int* position) {
  Menu* m = Get(h);
  if (!m) return nullptr;
  if ((flags & MF_BYPOSITION) != 0) {
    if (which >= m->items.size()) return nullptr;
    if (owner) *owner = h;
    if (position) *position = static_cast<int>(which);
    return &m->items[which];
  }
  for (size_t p = 0; p < m->items.size(); ++p) {
    Item& i = m->items[p];
    if ((i.flags & MF_POPUP) != 0) {
      if (Item* deep = FindItem(i.sub, which, flags, owner, position)) return deep;
      continue;
    }
    if ((i.flags & MF_SEPARATOR) == 0 && i.id == which) {
      if (owner) *owner = h;
      if (position) *position = static_cast<int>(p);
      return &i;
    }
  }
  return nullptr;
}

// Finds the popup that directly holds a command. position is the popup's index in its own parent,
// not in h: if the popup at 1 of the bar has a submenu at 2 with the command, the result is that
// submenu and 2. A command lying directly in h gives null.
HMENU PopupOf(HMENU h, UINT id, int* position) {
  Menu* m = Get(h);
  if (!m) return nullptr;
  for (size_t p = 0; p < m->items.size(); ++p) {
    Item& i = m->items[p];
    if ((i.flags & MF_POPUP) == 0) continue;
    if (Menu* sub = Get(i.sub)) {
      for (const Item& inner : sub->items)
        if ((inner.flags & (MF_POPUP | MF_SEPARATOR)) == 0 && inner.id == id) {
          if (position) *position = static_cast<int>(p);
          return i.sub;
        }
      if (HMENU deeper = PopupOf(i.sub, id, position)) return deeper;
    }
  }
  return nullptr;
}

}  // namespace user::menus

using namespace user::menus;

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU h) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Menu* m = Get(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Destroy(m);
  return TRUE;
}

HMENU LoadMenuA(HINSTANCE, LPCSTR name) {
  int id = resource::NumberOf(name);
  const resource::MenuTemplate* t = id >= 0 ? resource::FindMenu(id) : nullptr;
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return Build(t->items, false);
}

HMENU GetSubMenu(HMENU h, int pos) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Menu* m = Get(h);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return nullptr;
  return (m->items[pos].flags & MF_POPUP) != 0 ? m->items[pos].sub : nullptr;
}

int GetMenuItemCount(HMENU h) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Menu* m = Get(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return static_cast<int>(m->items.size());
}

// A popup or a bad position gives -1, a separator 0.
UINT GetMenuItemID(HMENU h, int pos) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Menu* m = Get(h);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return static_cast<UINT>(-1);
  const Item& i = m->items[pos];
  if ((i.flags & MF_POPUP) != 0) return static_cast<UINT>(-1);
  return (i.flags & MF_SEPARATOR) != 0 ? 0 : i.id;
}

UINT GetMenuState(HMENU h, UINT which, UINT flags) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Item* i = FindItem(h, which, flags);
  if (!i) return static_cast<UINT>(-1);
  if ((i->flags & MF_POPUP) != 0) {
    // A popup: its item count in the high byte, as Windows reports it.
    Menu* sub = Get(i->sub);
    // A popup with flags 0x10 and three items gives 0x0310.
    return (i->flags & 0xFF) | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
  }
  return i->flags;
}

int GetMenuStringA(HMENU h, UINT which, LPSTR out, int max, UINT flags) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Item* i = FindItem(h, which, flags);
  if (!i) return 0;
  // Without a buffer the result is the full length. With one, max counts the terminator: "Open"
  // with max 4 is copied as "Ope" and gives 3.
  if (out == nullptr || max <= 0) return static_cast<int>(i->text.size());
  size_t n = std::min<size_t>(i->text.size(), static_cast<size_t>(max - 1));
  std::memcpy(out, i->text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

namespace {

// For a popup, id carries the submenu's handle instead of a command. Lookup flags such as
// MF_BYPOSITION are masked off, so they never end up in the item.
Item MakeItem(UINT flags, UINT_PTR id, LPCSTR text) {
  Item i;
  i.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
  if ((flags & MF_POPUP) != 0)
    i.sub = reinterpret_cast<HMENU>(id);
  else
    i.id = static_cast<UINT>(id);
  if ((flags & MF_SEPARATOR) == 0 && text != nullptr) i.text = text;
  return i;
}

}  // namespace

// A popup must be a live menu before it is attached, since its item will hold nothing but the
// handle.
BOOL AppendMenuA(HMENU h, UINT flags, UINT_PTR id, LPCSTR text) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Menu* m = Get(h);
  if (!m || ((flags & MF_POPUP) != 0 && !Get(reinterpret_cast<HMENU>(id)))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  m->items.push_back(MakeItem(flags, id, text));
  return TRUE;
}

BOOL ModifyMenuA(HMENU h, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Item* i = FindItem(h, position, flags);
  if (!i || ((flags & MF_POPUP) != 0 && !Get(reinterpret_cast<HMENU>(id)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Remembered before the item is overwritten. When the same popup is passed again, for instance
  // to change its text, the handles are equal and the submenu is kept.
  HMENU old_sub = i->sub;
  *i = MakeItem(flags, id, text);
  // A popup replaced by something else is destroyed, as Windows does.
  if (old_sub && old_sub != i->sub)
    if (Menu* gone = Get(old_sub)) Destroy(gone);
  return TRUE;
}

BOOL DeleteMenu(HMENU h, UINT position, UINT flags) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  HMENU owner = nullptr;
  int at = -1;
  Item* i = FindItem(h, position, flags, &owner, &at);
  if (!i) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The submenu goes while i is still valid; the erase below ends that. The erase works on owner,
  // not h, because a command may have been found in a submenu.
  if (Menu* sub = Get(i->sub)) Destroy(sub);
  Menu* m = Get(owner);
  m->items.erase(m->items.begin() + at);
  return TRUE;
}

// enable carries both the way to look the item up and its new state. The old state is returned,
// with 0 for an enabled item and -1 for one not found.
UINT EnableMenuItem(HMENU h, UINT which, UINT enable) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Item* i = FindItem(h, which, enable);
  if (!i) return static_cast<UINT>(-1);
  UINT old = i->flags & (MF_GRAYED | MF_DISABLED);
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU h, UINT which, UINT check) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Item* i = FindItem(h, which, check);
  if (!i) return static_cast<DWORD>(-1);
  DWORD old = i->flags & MF_CHECKED;
  // Only the check mark changes; a grayed item stays grayed.
  i->flags = (i->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

// --- Accelerators ---------------------------------------------------------------------------------

namespace {

struct AccelTable {
  std::vector<ACCEL> entries;
};

std::set<AccelTable*>& LiveTables() {
  static auto* live = new std::set<AccelTable*>;
  return *live;
}

// Like Get for menus: the caller holds the lock, and an unknown handle gives null without being
// read.
AccelTable* GetTable(HACCEL h) {
  auto* t = reinterpret_cast<AccelTable*>(h);
  return LiveTables().count(t) ? t : nullptr;
}

HACCEL NewTable(std::vector<ACCEL> entries) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  auto* t = new AccelTable{std::move(entries)};
  LiveTables().insert(t);
  return reinterpret_cast<HACCEL>(t);
}

}  // namespace

HACCEL LoadAcceleratorsA(HINSTANCE, LPCSTR name) {
  int id = resource::NumberOf(name);
  const resource::AcceleratorTable* t = id >= 0 ? resource::FindAccelerators(id) : nullptr;
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::vector<ACCEL> entries;
  for (const auto& a : t->entries) entries.push_back(ACCEL{a.flags, a.key, a.command});
  return NewTable(std::move(entries));
}

// The entries are copied, so the caller's array is not needed afterwards.
HACCEL CreateAcceleratorTableA(LPACCEL accel, int count) {
  if (accel == nullptr || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewTable(std::vector<ACCEL>(accel, accel + count));
}

BOOL DestroyAcceleratorTable(HACCEL h) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  AccelTable* t = GetTable(h);
  if (!t) return FALSE;
  LiveTables().erase(t);
  delete t;
  return TRUE;
}

// Turns a key press into WM_COMMAND for h. Returns 1 when the key is used up, also when its menu
// item is disabled, and 0 when it should be handled as an ordinary key.
int TranslateAcceleratorA(HWND h, HACCEL table, LPMSG msg) {
  if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
  WORD command = 0;
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> l(Lock());
    AccelTable* t = GetTable(table);
    if (!t) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    for (const ACCEL& a : t->entries) {
      if ((a.fVirt & FVIRTKEY) == 0) continue;  // character accelerators are not used here
      if (a.key != msg->wParam) continue;
      // Modifiers must match exactly, so an entry for Ctrl+S does not answer to Ctrl+Shift+S. The
      // first matching entry wins.
      if (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != ctrl ||
          ((a.fVirt & FALT) != 0) != alt)
        continue;
      // The command is copied out so that the table is not needed once the lock is released; the
      // handlers called below may destroy it.
      command = a.cmd;
      found = true;
      break;
    }
  }
  if (!found || !IsWindow(h)) return 0;
  // An item of the window's menu is brought up to date first, and a disabled one sends nothing.
  HMENU bar = GetMenu(h);
  HMENU popup = nullptr;
  int position = 0;
  {
    std::lock_guard<std::recursive_mutex> l(Lock());
    popup = bar ? PopupOf(bar, command, &position) : nullptr;
  }
  if (bar && !IsIconic(h)) {
    SendMessageA(h, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    if (popup) SendMessageA(h, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(position, 0));
    // Read after the two messages, because their handlers may have just enabled or grayed the
    // item. -1 means the command is not in the menu; it has the gray bits set too, so it is tested
    // separately and the command is still sent.
    UINT state = GetMenuState(bar, command, MF_BYCOMMAND);
    if (state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) != 0) return 1;
  }
  // The 1 in the high word marks the command as coming from an accelerator; a menu choice has 0
  // there.
  SendMessageA(h, WM_COMMAND, MAKEWPARAM(command, 1), 0);
  return 1;
}

}  // namespace win
