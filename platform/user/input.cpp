// Activation, focus, capture and enabled state; the keyboard's state; cursors and the cursor's
// position.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/kernel/paths.h"
#include "platform/user/dialog_internal.h"
#include "platform/user/internal.h"

namespace win {

namespace user::detail {

namespace {

// Call with S().lock held. The result is a copy, so the caller can release the lock and then send
// messages while window procedures create or destroy windows.
std::vector<HWND> ThreadTopLevels() {
  std::vector<HWND> out;
  Queue* me = &ThisQueue();
  for (HWND h : S().toplevels) {
    Window* w = Find(h);
    if (w && w->queue.get() == me && !w->destroying) out.push_back(h);
  }
  return out;
}

}  // namespace

// Accepts a child too and activates its top-level window. The state changes under the lock, but
// messages go out after it is released, because window procedures may call functions here that
// take the same non-recursive lock. A window of another thread, or one being destroyed, is
// ignored.
void Activate(HWND h) {
  std::vector<HWND> app_windows;
  HWND old;
  bool send_app;
  WORD old_minimized = 0, new_minimized;
  {
    std::lock_guard<std::mutex> l(S().lock);
    State& s = S();
    Window* w = Root(Find(h));
    if (!w || w->queue.get() != &ThisQueue() || w->destroying) return;
    h = w->handle;
    send_app = !s.app_active;
    old = s.active;
    // Activating the active window again sends nothing, unless the application itself is only now
    // becoming active.
    if (!send_app && old == h) return;
    s.app_active = true;
    s.active = h;
    if (send_app) app_windows = ThreadTopLevels();
    Window* o = Find(old);
    // A previous window that is gone or belongs to another thread gets no WM_ACTIVATE, and the new
    // window is then told of no predecessor.
    if (!o || o->queue.get() != &ThisQueue()) old = nullptr;
    if (o) old_minimized = o->minimized ? 1 : 0;
    new_minimized = w->minimized ? 1 : 0;
  }
  // The order is fixed: the application's activation first, then the old window's loss, then the
  // new window's gain.
  for (HWND a : app_windows) CallProc(a, WM_ACTIVATEAPP, TRUE, 0);
  if (old && old != h) CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, old_minimized), reinterpret_cast<LPARAM>(h));
  CallProc(h, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, new_minimized), reinterpret_cast<LPARAM>(old));
}

// Active window and focus are cleared before any message goes out, so a procedure that asks for
// them during the messages already gets null.
void DeactivateApp() {
  std::vector<HWND> app_windows;
  HWND old, focus;
  WORD minimized = 0;
  bool had_capture;
  {
    std::lock_guard<std::mutex> l(S().lock);
    State& s = S();
    // A repeated call finds nothing active and sends nothing.
    if (!s.app_active && !s.active) return;
    old = s.active;
    if (Window* o = Find(old)) minimized = o->minimized ? 1 : 0;
    s.active = nullptr;
    s.app_active = false;
    focus = s.focus;
    s.focus = nullptr;
    had_capture = s.capture != nullptr;
    app_windows = ThreadTopLevels();
  }
  // ReleaseCapture takes the lock itself, so it has to wait until the block above has ended.
  if (had_capture) ReleaseCapture();
  if (old) CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, minimized), 0);
  for (HWND a : app_windows) CallProc(a, WM_ACTIVATEAPP, FALSE, 0);
  if (focus) CallProc(focus, WM_KILLFOCUS, 0, 0);
}

namespace {

std::string g_cursor_folder;  // guarded by S().lock; empty: the program's resources/cursor

// Does not lock; LoadCursorA and CursorResourceFolder reach it with S().lock already held.
std::string CursorFolder() {
  return g_cursor_folder.empty() ? paths::ProgramFolder() + "/resources/cursor" : g_cursor_folder;
}

// A cursor resource from its file; false with a log line when there is none or it is broken.
bool ReadCursorResource(int id, Cursor* out) {
  // Id 101 is looked up as "101.cur" in the cursor folder.
  const std::string path = CursorFolder() + "/" + std::to_string(id) + ".cur";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Log("LoadCursorA: no cursor resource %d (%s)", id, path.c_str());
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  if (!ParseCursorFile(text, out, &error)) {
    Log("LoadCursorA: %s: %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Compares addresses only and never reads through the handle, so a stale or made-up one is simply
// not found.
bool KnownCursor(HCURSOR h) {
  Cursor* c = reinterpret_cast<Cursor*>(h);
  for (auto& [id, known] : S().cursor_resources)
    if (known == c) return true;
  for (auto& [id, known] : S().standard_cursors)
    if (known == c) return true;
  return false;
}

}  // namespace

// Call with S().lock held. A null cursor becomes the shape None; a cursor with an image keeps its
// hot spot, and the others use a stock shape.
void ApplyCursor() {
  State& s = S();
  Cursor* c = reinterpret_cast<Cursor*>(s.current_cursor);
  if (!c)
    Backend().SetCursor(platform::CursorShape::None);
  else if (c->has_image)
    Backend().SetCursorImage(c->image.view(), c->hot_x, c->hot_y);
  else
    Backend().SetCursor(c->shape);
}

}  // namespace user::detail

using namespace user::detail;

// --- Focus, activation, capture -------------------------------------------------------------------

HWND SetFocus(HWND h) {
  // Works in two locked steps with Activate between them, since Activate locks too and runs window
  // procedures. Those may move the focus or destroy the window, so the second step looks
  // everything up again.
  HWND before;
  if (h != nullptr) {
    HWND root;
    bool activate;
    {
      std::lock_guard<std::mutex> l(S().lock);
      Window* w = Find(h);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->queue.get() != &ThisQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // Taken before activation, whose handlers may move the focus; this is what the caller gets
      // back, while WM_KILLFOCUS goes to whoever holds the focus at the change itself.
      before = S().focus;
      root = Root(w)->handle;
      activate = S().active != root;
    }
    // Focus within a window that is not active activates it first.
    if (activate) Activate(root);
  } else {
    std::lock_guard<std::mutex> l(S().lock);
    before = S().focus;
  }
  HWND previous;
  {
    std::lock_guard<std::mutex> l(S().lock);
    // An activation handler may have destroyed the window.
    if (h != nullptr && !Find(h)) return nullptr;
    previous = S().focus;
    // The window may hold the focus already, perhaps given by an activation handler, and then no
    // messages are sent.
    if (previous == h) return before;
    S().focus = h;
    // A dialog remembers its control with the focus, to give it back when it is activated again.
    if (Window* w = h ? Find(h) : nullptr)
      if (Window* top = Root(w); top && top != w && top->dialog) top->dialog->focus = h;
  }
  // The new focus is already recorded, so GetFocus inside either handler reports the new window.
  if (previous) CallProc(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (h) CallProc(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return before;
}

// Answers for the calling thread only: focus in another thread's window reads as null.
HWND GetFocus() {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(S().focus);
  return w && w->queue.get() == &ThisQueue() ? w->handle : nullptr;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(S().active);
  return w && w->queue.get() == &ThisQueue() ? w->handle : nullptr;
}

// Takes top-level windows only, unlike SetForegroundWindow. Null can also mean that this thread
// had no active window before, so it does not prove failure.
HWND SetActiveWindow(HWND h) {
  HWND old = GetActiveWindow();
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w || !IsTopLevel(*w)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  Activate(h);
  return old;
}

// Unlike GetActiveWindow, this reports the active window whichever thread owns it.
HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> l(S().lock);
  return Find(S().active) ? S().active : nullptr;
}

// TRUE says only that the window exists; Activate ignores a window of another thread.
BOOL SetForegroundWindow(HWND h) {
  {
    std::lock_guard<std::mutex> l(S().lock);
    if (!Find(h)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  Activate(h);
  return TRUE;
}

HWND SetCapture(HWND h) {
  HWND old;
  {
    std::lock_guard<std::mutex> l(S().lock);
    if (!Find(h)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    old = S().capture;
    S().capture = h;
  }
  // The loser learns who took the capture. A window that captures again while holding it gets no
  // message.
  if (old && old != h) CallProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(h));
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::mutex> l(S().lock);
    old = S().capture;
    S().capture = nullptr;
  }
  // Sent after the lock is released, and only if there was a holder, so releasing twice is
  // harmless.
  if (old) CallProc(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(S().capture);
  return w && w->queue.get() == &ThisQueue() ? w->handle : nullptr;
}

// Returns whether the window was disabled before, not whether the call worked; FALSE also stands
// for an unknown window.
BOOL EnableWindow(HWND h, BOOL enable) {
  bool was_disabled;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_disabled = (w->style & WS_DISABLED) != 0;
    // Nothing to change: enabling an enabled window compares false with false and returns without
    // messages.
    if (was_disabled == !enable) return was_disabled;
  }
  // Sent while the window still counts as enabled, so it can end what it is doing. Its handler may
  // destroy the window, hence the second lookup below.
  if (!enable) CallProc(h, WM_CANCELMODE, 0, 0);
  bool lose_focus = false;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w) return was_disabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      // The focus may sit on a child of the disabled window, so the whole tree counts. It is
      // dropped only after the lock is released, because SetFocus locks.
      lose_focus = S().focus != nullptr && IsInside(h, S().focus);
    }
  }
  if (lose_focus) SetFocus(nullptr);
  CallProc(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled;
}

// Looks at the window's own flag only, not at its parents; an unknown window counts as disabled.
BOOL IsWindowEnabled(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  return w && (w->style & WS_DISABLED) == 0;
}

UINT GetDoubleClickTime() { return 500; }

// --- Keyboard state -------------------------------------------------------------------------------

SHORT GetAsyncKeyState(int vk) {
  if (vk <= 0 || vk > 0xFF) return 0;
  platform::Backend& b = Backend();
  UINT key = static_cast<UINT>(vk);
  bool down = b.IsKeyDown(key);
  // The backend may know only one side of a modifier, or only the generic key.
  if (!down && key == VK_SHIFT) down = b.IsKeyDown(VK_LSHIFT) || b.IsKeyDown(VK_RSHIFT);
  if (!down && key == VK_CONTROL) down = b.IsKeyDown(VK_LCONTROL) || b.IsKeyDown(VK_RCONTROL);
  if (!down && key == VK_MENU) down = b.IsKeyDown(VK_LMENU) || b.IsKeyDown(VK_RMENU);
  // Only the high bit is ever set; the low bit carries no "pressed since the last call" report.
  return down ? static_cast<SHORT>(0x8000) : static_cast<SHORT>(0);
}

SHORT GetKeyState(int vk) {
  if (vk <= 0 || vk > 0xFF) return 0;
  std::lock_guard<std::mutex> l(S().lock);
  BYTE k = KeyStateByte(static_cast<UINT>(vk));
  // Bit 7 of the state byte is spread over the high byte, so a pressed key reads as negative: 0x81
  // gives 0xFF81, or -127, and 0x01 gives 1, up but toggled.
  return static_cast<SHORT>(((k & 0x80) != 0 ? 0xFF80 : 0) | (k & 0x01));
}

// --- Cursors --------------------------------------------------------------------------------------

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  int id;
  if (name == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // This test must come before name[0] is read, since a numeric id is not a pointer to text. A
  // string such as "#101" names the same id as the number 101.
  if (IS_INTRESOURCE(name)) {
    id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
  } else if (name[0] == '#' && name[1] >= '0' && name[1] <= '9') {
    id = std::atoi(name + 1);
  } else {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Held through the file read as well, so two threads cannot load the same id twice.
  std::lock_guard<std::mutex> l(S().lock);
  State& s = S();
  if (instance == nullptr) {
    platform::CursorShape shape;
    switch (id) {
      case 32512: shape = platform::CursorShape::Arrow; break;
      case 32513: shape = platform::CursorShape::IBeam; break;
      case 32514: shape = platform::CursorShape::Wait; break;
      case 32515: shape = platform::CursorShape::Cross; break;
      case 32648: shape = platform::CursorShape::Arrow; break;
      case 32649: shape = platform::CursorShape::Hand; break;
      case 32650: shape = platform::CursorShape::Wait; break;
      default:
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A new map entry starts as null and is filled on first use; later calls return the same
    // handle.
    Cursor*& c = s.standard_cursors[id];
    if (!c) {
      c = new Cursor;  // cursors live as long as the program, as shared cursors do
      c->shape = shape;
    }
    return reinterpret_cast<HCURSOR>(c);
  }
  auto it = s.cursor_resources.find(id);
  if (it == s.cursor_resources.end()) {
    // Read into a local first, so a failed load leaves no entry and the next call tries the file
    // again.
    Cursor read;
    if (!ReadCursorResource(id, &read)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // Loaded cursors live as long as the program, as shared cursors do.
    it = s.cursor_resources.emplace(id, new Cursor(std::move(read))).first;
  }
  return reinterpret_cast<HCURSOR>(it->second);
}

HCURSOR SetCursor(HCURSOR h) {
  std::lock_guard<std::mutex> l(S().lock);
  State& s = S();
  // Null is allowed and hides the cursor; any other handle must have come from LoadCursorA.
  if (h != nullptr && !KnownCursor(h)) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  HCURSOR previous = s.current_cursor;
  s.current_cursor = h;
  // Told to the backend every time: setting the same cursor is cheap there, and the backend
  // may have shown another meanwhile.
  ApplyCursor();
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> l(S().lock);
  return S().current_cursor;
}

int ShowCursor(BOOL show) {
  std::lock_guard<std::mutex> l(S().lock);
  State& s = S();
  int before = s.cursor_count;
  s.cursor_count += show ? 1 : -1;
  // The backend hears only of changes between -1 and 0. Going 0, -1, -2 hides once, and coming
  // back through -1 to 0 shows once.
  if ((before >= 0) != (s.cursor_count >= 0)) Backend().ShowCursor(s.cursor_count >= 0);
  return s.cursor_count;
}

BOOL GetCursorPos(LPPOINT p) {
  if (p == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int x = 0, y = 0;
  Backend().MousePosition(x, y);
  *p = POINT{x, y};
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> l(S().lock);
  Backend().WarpMouse(x, y);
  SynthesizeMouseMove(x, y);
  return TRUE;
}

namespace user {

// Affects only ids not yet loaded, because LoadCursorA keeps returning the cursors it has cached.
void SetCursorResourceFolder(const std::string& linux_folder) {
  std::lock_guard<std::mutex> l(S().lock);
  g_cursor_folder = linux_folder;
}

std::string CursorResourceFolder() {
  std::lock_guard<std::mutex> l(S().lock);
  return CursorFolder();
}

}  // namespace user

}  // namespace win
