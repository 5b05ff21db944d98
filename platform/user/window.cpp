// Window classes and windows: creation and destruction, geometry, styles and window words,
// titles, the frame metrics and the queries over the window tree.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/user/dialog_internal.h"
#include "platform/user/internal.h"
#include "platform/user/menu.h"
#include "platform/user/present.h"
#include "platform/win/not_implemented.h"

namespace win {

namespace user::detail {

// Windows' classic frame metrics.
constexpr int kCaption = 19;
constexpr int kBorder = 1;
constexpr int kFixedFrame = 3;
constexpr int kSizeFrame = 4;
constexpr int kMenu = 19;
constexpr int kEdge = 2;

// The first call makes one State for the whole process. Its lock is a plain std::mutex, which a
// thread may not take twice, so a helper that runs under the lock must neither lock it again nor
// call anything that does, CallProc included.
State& S() {
  static State* state = new State;  // never destroyed: windows may go during exit
  return *state;
}

platform::Backend& Backend() { return platform::CurrentBackend(); }

// The line buffer is fixed: vsnprintf cuts longer text at 511 characters and still terminates it,
// so a long title costs the end of the message and nothing else.
void Log(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "user: %s\n", line);
}

// Leaves ERROR_CALL_NOT_IMPLEMENTED as the last error, so a caller just returns its failure value.
// Code that carries on with a substitute result calls platform::NotImplemented directly.
void NotImplemented(const std::string& what) {
  platform::NotImplemented("user", what);
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
}

namespace {

// Each thread's queue, made on first use; when the thread ends, senders waiting on it are let go.
struct QueueHolder {
  // Empty until ThisQueueShared fills it; a thread that never needed a queue has nothing to clean
  // up.
  std::shared_ptr<Queue> queue;
  // Runs at thread exit. Messages still waiting in the queue are completed with result 0 and their
  // senders woken, since this thread can no longer answer them. Window records share ownership of
  // the queue, so the object can outlive its entry in the table; `alive` tells those holders that
  // its thread is gone.
  ~QueueHolder() {
    if (!queue) return;
    State& s = S();
    std::lock_guard<std::mutex> l(s.lock);
    queue->alive = false;
    for (auto& item : queue->sent) {
      item->done = true;
      item->result = 0;
      item->sender->wake.notify_all();
    }
    queue->sent.clear();
    s.queues.erase(queue->thread_id);
  }
};
thread_local QueueHolder t_queue;

}  // namespace

// The kernel's thread number serves as the Win32 thread id. It is also the key of the queue table,
// and GetWindowThreadProcessId hands it out.
DWORD ThisThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

// Changes the shared queue table without locking, so the caller holds S().lock, as CreateWindowExA
// and DestroyWindow do. Later calls on the same thread return the same queue, which is what lets
// DestroyWindow compare queues by address to find the owning thread.
std::shared_ptr<Queue> ThisQueueShared() {
  if (!t_queue.queue) {
    auto q = std::make_shared<Queue>();
    q->thread_id = ThisThreadId();
    S().queues[q->thread_id] = q;
    t_queue.queue = q;
  }
  return t_queue.queue;
}

Queue& ThisQueue() { return *ThisQueueShared(); }

// Takes no lock itself: the caller holds S().lock, and the raw pointer is good just as long as
// that lock is held, because Finalize erases records. Foreign windows are found too; Find and
// FindShared leave them out.
Window* FindAny(HWND h) {
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  if (it == S().windows.end() || it->second->destroyed) return nullptr;
  return it->second.get();
}

// Treats a foreign window as not found, so code that moves, styles or destroys windows rejects
// such a handle like an invalid one.
Window* Find(HWND h) {
  Window* w = FindAny(h);
  return w && !w->foreign ? w : nullptr;
}

// For callers that let go of the lock and still need the record: the shared pointer keeps it in
// memory even after Finalize has taken it out of the table.
std::shared_ptr<Window> FindShared(HWND h) {
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  if (it == S().windows.end() || it->second->destroyed || it->second->foreign) return nullptr;
  return it->second;
}

// WS_CHILD alone decides. A popup with an owner is still top-level, with its rect in screen
// coordinates and its place in S().toplevels.
bool IsTopLevel(const Window& w) { return (w.style & WS_CHILD) == 0; }

// Climbs the parent links until a window without WS_CHILD. A null argument, or a parent that is no
// longer found, gives null.
Window* Root(Window* w) {
  while (w && !IsTopLevel(*w)) w = Find(w->parent);
  return w;
}

// A window shows when it and each ancestor up to the top-level one have WS_VISIBLE, so a visible
// button in a hidden panel counts as hidden. A chain that breaks off at a missing parent counts as
// hidden too. Being minimized plays no part here.
bool IsVisibleChain(const Window& w) {
  const Window* p = &w;
  while (p) {
    if ((p->style & WS_VISIBLE) == 0) return false;
    if (IsTopLevel(*p)) return true;
    p = Find(p->parent);
  }
  return false;
}

// One disabled ancestor is enough to disable the window, and so is a parent that can't be found.
bool IsEnabledChain(const Window& w) {
  const Window* p = &w;
  while (p) {
    if ((p->style & WS_DISABLED) != 0) return false;
    if (IsTopLevel(*p)) return true;
    p = Find(p->parent);
  }
  return false;
}

// A window counts as inside itself, which suits the focus checks on hiding and destruction;
// IsChild rules that case out on its own. The climb stops at a top-level window, so an owned popup
// is not inside its owner.
bool IsInside(HWND ancestor, HWND h) {
  Window* w = Find(h);
  while (w) {
    if (w->handle == ancestor) return true;
    if (IsTopLevel(*w)) return false;
    w = Find(w->parent);
  }
  return false;
}

RECT FrameInsets(DWORD style, DWORD exstyle, bool menu) {
  int frame = 0;
  // The frame styles don't add up; the first match wins. WS_CAPTION is made of WS_BORDER and
  // WS_DLGFRAME, so a plain captioned window lands on the fixed frame of 3. With WS_THICKFRAME as
  // well it gets 4, and its top inset with a menu is 4 + 19 + 19 = 42.
  if ((style & WS_THICKFRAME) != 0)
    frame = kSizeFrame;
  else if ((style & WS_DLGFRAME) != 0 || (exstyle & WS_EX_DLGMODALFRAME) != 0)
    frame = kFixedFrame;
  else if ((style & WS_BORDER) != 0)
    frame = kBorder;
  if ((exstyle & WS_EX_CLIENTEDGE) != 0) frame += kEdge;
  if ((exstyle & WS_EX_STATICEDGE) != 0) frame += kBorder;
  RECT r{frame, frame, frame, frame};
  // WS_CAPTION is two bits and both must be set. A test for nonzero would give a caption to a
  // window that has just WS_BORDER.
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += kCaption;
  if (menu) r.top += kMenu;
  return r;
}

// The menu field of a child holds its control id, not a menu, so it must not add a menu row there.
RECT Insets(const Window& w) { return FrameInsets(w.style, w.exstyle, IsTopLevel(w) && w.menu != nullptr); }

// A child's rect is relative to its parent's client area, hence the recursion up to the screen.
// For example, a captioned top-level window at (100, 100) with insets 3 and 22 has its client
// origin at (103, 122), and a frameless child at (10, 10) in it starts at (113, 132).
POINT ClientOrigin(const Window& w) {
  RECT in = Insets(w);
  POINT p{w.rect.left + in.left, w.rect.top + in.top};
  if (!IsTopLevel(w)) {
    if (Window* parent = Find(w.parent)) {
      POINT o = ClientOrigin(*parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

// Window size less the insets: 300 by 200 with a fixed frame and a caption leaves 294 by 175. A
// window smaller than its own frame gives 0, never a negative size.
SIZE ClientSize(const Window& w) {
  RECT in = Insets(w);
  SIZE s{w.rect.right - w.rect.left - in.left - in.right, w.rect.bottom - w.rect.top - in.top - in.bottom};
  if (s.cx < 0) s.cx = 0;
  if (s.cy < 0) s.cy = 0;
  return s;
}

// Must follow each change to the rect, the frame styles or the menu, since all three move the
// client area that the backend window covers. Without a backend window there is nothing to do;
// OpenBackendWindow works out the same rectangle when it opens one.
void SyncBackendRect(Window& w) {
  if (w.backend == 0) return;
  // The backend window shows the menu bar's rows above the client area.
  POINT o = ClientOrigin(w);
  SIZE s = ClientSize(w);
  const int bar = BarRows(w);
  // The client area may be empty, but the backend is asked for at least one pixel each way.
  Backend().SetWindowRect(w.backend, o.x, o.y - bar, std::max<LONG>(s.cx, 1), std::max<LONG>(s.cy, 1) + bar);
}

// The procedure is copied under the lock and called without it, because window procedures call
// back into functions that take the lock. So no caller may hold it. `keep` holds the record in
// memory while the procedure runs, even if that destroys the window. The call is made on the
// current thread and passes through no queue. A window that is gone answers 0, which WM_NCCREATE
// callers read as a refusal.
LRESULT CallProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Window> keep;
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> l(S().lock);
    keep = FindShared(h);
    if (!keep) return 0;
    proc = keep->proc;
  }
  return proc ? proc(h, message, wparam, lparam) : 0;
}

// Sends WM_MOVE and WM_SIZE when the client origin or size differs from what was last reported.
// Call it without the lock, after the new geometry is stored.
void ReportGeometry(HWND h) {
  POINT origin;
  SIZE size;
  bool moved, sized;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w) return;
    // WM_MOVE gives the client area's origin: on the screen for a top-level window, in the
    // parent's client area for a child.
    origin = POINT{w->rect.left + Insets(*w).left, w->rect.top + Insets(*w).top};
    size = ClientSize(*w);
    moved = origin.x != w->reported_origin.x || origin.y != w->reported_origin.y;
    sized = size.cx != w->reported_size.cx || size.cy != w->reported_size.cy;
    // Stored before the messages go out: a handler that moves the window again gets here in a
    // nested call, which must compare with these values or it would repeat the message.
    w->reported_origin = origin;
    w->reported_size = size;
    // A minimized window gets no WM_SIZE from here. ShowImpl sends SIZE_MINIMIZED and, on
    // restoring, SIZE_RESTORED itself.
    if (w->minimized) sized = false;
  }
  if (moved) CallProc(h, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  if (sized) CallProc(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.cx, size.cy));
}

// Folds ASCII letters only. The trail byte of a double-byte character may have the value of a
// letter, so folding it would mix up characters: in code page 932, 83 41 and 83 61 are two
// different ones although 41 and 61 are 'A' and 'a'.
bool SameTextNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (IsDBCSLeadByte(x)) {
      // A double-byte character compares exactly, trail byte included.
      if (x != y || i + 1 >= n || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// Makes the key of the class table. Registering, finding and unregistering must all go through it,
// or a class registered as "Main" would not be found as "MAIN".
std::string LowerAscii(const char* s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name is either a string or an atom carried in the pointer's value. The table is keyed by
// name, so an atom needs a walk through all classes. The caller holds the lock.
std::shared_ptr<Class> FindClass(LPCSTR name) {
  if (name == nullptr) return nullptr;
  State& s = S();
  if (IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    for (auto& [key, cls] : s.classes)
      if (cls->atom == atom) return cls;
    return nullptr;
  }
  auto it = s.classes.find(LowerAscii(name));
  return it == s.classes.end() ? nullptr : it->second;
}

ATOM AddClass(UINT style, WNDPROC proc, int cls_extra, int wnd_extra, HINSTANCE instance, HCURSOR cursor,
              LPCSTR name) {
  // The name must be a real string because it becomes the table key; atoms are handed out here and
  // can't come in as names.
  if (name == nullptr || IS_INTRESOURCE(name) || name[0] == '\0' || proc == nullptr || cls_extra < 0 ||
      wnd_extra < 0 || wnd_extra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> l(S().lock);
  State& s = S();
  std::string key = LowerAscii(name);
  // The key is the name alone, so the same name from another instance is a duplicate as well.
  if (s.classes.count(key) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto cls = std::make_shared<Class>();
  cls->name = name;
  // Taken after the checks, so a refused registration uses up no atom.
  cls->atom = s.next_atom++;
  cls->style = style;
  cls->proc = proc;
  cls->wnd_extra = wnd_extra;
  cls->instance = instance;
  cls->cursor = cursor;
  s.classes[key] = cls;
  return cls->atom;
}

// Window lists run from bottom to top: the end of the vector is the topmost window. Hit testing
// and FindWindowA therefore read them backwards. Caller holds the lock.
void LinkOnTop(Window& w) {
  State& s = S();
  if (IsTopLevel(w)) {
    s.toplevels.push_back(w.handle);
  } else if (Window* parent = Find(w.parent)) {
    parent->children.push_back(w.handle);
  }
}

// Clears both places regardless of the style, since SetWindowLong can change WS_CHILD after the
// window was linked. Removing a handle that isn't in a list does nothing.
void Unlink(Window& w) {
  State& s = S();
  auto drop = [&](std::vector<HWND>& list) { list.erase(std::remove(list.begin(), list.end(), w.handle), list.end()); };
  drop(s.toplevels);
  if (Window* parent = Find(w.parent)) drop(parent->children);
}

// The list that holds the window's z-order. Null for a child whose parent can't be found, so
// callers check it.
std::vector<HWND>* SiblingList(Window& w) {
  if (IsTopLevel(w)) return &S().toplevels;
  Window* parent = Find(w.parent);
  return parent ? &parent->children : nullptr;
}

// The last steps of destruction, after WM_NCDESTROY: the record leaves every table.
void Finalize(HWND h) {
  State& s = S();
  std::lock_guard<std::mutex> l(s.lock);
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(h));
  // Already finalized: a second call does nothing.
  if (it == s.windows.end()) return;
  std::shared_ptr<Window> w = it->second;
  // Done while the child is still in its parent's list; Unlink takes it out next.
  if (!IsTopLevel(*w)) ComposeDue(*w);
  Unlink(*w);
  // What the queue still holds for this handle goes now, so the thread is not handed input or
  // timers for a window that no longer exists.
  if (Queue* q = w->queue.get()) {
    auto mine = [&](const MSG& m) { return m.hwnd == h; };
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), mine), q->posted.end());
    q->input.erase(std::remove_if(q->input.begin(), q->input.end(), mine), q->input.end());
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == h; }),
                    q->timers.end());
    if (q->last_click.hwnd == h) q->last_click = ClickRecord();
  }
  // The shared state keeps bare handles, so each one that names this window is cleared here.
  if (s.capture == h) s.capture = nullptr;
  if (s.focus == h) s.focus = nullptr;
  if (s.active == h) s.active = nullptr;
  if (s.screen_owner == h) s.screen_owner = nullptr;
  Unpublish(*w);
  if (w->backend != 0) {
    Backend().CloseWindow(w->backend);
    w->backend = 0;
  }
  // UnregisterClassA refuses while this count is above 0. Dropping it this late keeps the class
  // registered until WM_NCDESTROY has been handled.
  if (w->cls) --w->cls->windows;
  // Whoever still holds the shared pointer, such as a CallProc further up the stack, can tell by
  // this that the record is dead.
  w->destroyed = true;
  s.windows.erase(it);
}

// WM_DESTROY goes from parent to children, WM_NCDESTROY the other way. With children A and B, B on
// top, the order is: parent WM_DESTROY, B's two messages, A's two messages, parent WM_NCDESTROY.
// The caller has already set `destroying` on h.
void DestroyTree(HWND h) {
  CallProc(h, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> l(S().lock);
    // A copy, taken after WM_DESTROY because its handler may add or remove children; each child's
    // Finalize also shortens the real list during the loop.
    if (Window* w = Find(h)) children = w->children;
  }
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    {
      std::lock_guard<std::mutex> l(S().lock);
      Window* c = Find(*it);
      // A child whose destruction is already under way further up the stack is left to that call;
      // otherwise it would get WM_DESTROY twice. The flag is tested and set under one lock.
      if (!c || c->destroying) continue;
      c->destroying = true;
    }
    DestroyTree(*it);
  }
  CallProc(h, WM_NCDESTROY, 0, 0);
  Finalize(h);
}

// The backend window covers the client area and the menu bar rows above it, not the frame, and is
// placed by the same sums as in SyncBackendRect. Its title is turned from code page 932 into
// UTF-8.
void OpenBackendWindow(Window& w) {
  POINT o = ClientOrigin(w);
  SIZE size = ClientSize(w);
  const int bar = BarRows(w);
  platform::WindowDesc desc;
  desc.title_utf8 = codepage::Cp932ToUtf8(w.title);
  desc.x = o.x;
  desc.y = o.y - bar;
  desc.width = std::max<LONG>(size.cx, 1);
  desc.height = std::max<LONG>(size.cy, 1) + bar;
  desc.visible = true;
  desc.fullscreen = w.fullscreen;
  w.backend = Backend().OpenWindow(desc);
  // The window lives on without a backend window; other code tests `backend` for 0 before using
  // it.
  if (w.backend == 0) Log("the backend opened no window for \"%s\"", desc.title_utf8.c_str());
  // A window minimized before it had a backend window was just flagged, so the state is passed on
  // here.
  if (w.backend != 0 && w.minimized) Backend().SetWindowMinimized(w.backend, true);
}

// Visibility without messages: the backend window and the registry follow the style.
void ApplyVisibility(Window& w, bool visible) {
  if (visible)
    w.style |= WS_VISIBLE;
  else
    w.style &= ~WS_VISIBLE;
  // A window that appears paints; a child that goes uncovers its parent's picture.
  if (visible) Invalidate(w, true);
  ComposeDue(w);
  // Children get no backend window and are not published; their part ends with the style bit and
  // the repainting.
  if (!IsTopLevel(w)) return;
  if (visible) {
    // The backend window is opened when the window is first shown, and from then on hidden and
    // shown until Finalize closes it.
    if (w.backend == 0)
      OpenBackendWindow(w);
    else
      Backend().ShowWindow(w.backend, true);
    Publish(w);
  } else {
    if (w.backend != 0) Backend().ShowWindow(w.backend, false);
    Unpublish(w);
  }
}

BOOL ShowImpl(HWND h, int cmd) {
  // Every message below runs application code that may destroy the window. So each branch keeps
  // what it needs in locals and looks the handle up again after a message. The result is whether
  // the window was visible before, not whether the call worked.
  bool was_visible, top, was_minimized;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_visible = (w->style & WS_VISIBLE) != 0;
    top = IsTopLevel(*w);
    was_minimized = w->minimized;
  }
  switch (cmd) {
    case SW_HIDE: {
      if (!was_visible) return FALSE;
      CallProc(h, WM_SHOWWINDOW, FALSE, 0);
      HWND parent = nullptr;
      bool had_focus, was_active;
      {
        std::lock_guard<std::mutex> l(S().lock);
        Window* w = Find(h);
        if (!w) return TRUE;
        ApplyVisibility(*w, false);
        // Covers the focus being on a descendant too, since IsInside climbs from the focus window
        // up to h.
        had_focus = S().focus != nullptr && IsInside(h, S().focus);
        was_active = S().active == h;
        parent = w->parent;
      }
      // The focus leaves what is now hidden: to the parent for a child, to no window for a
      // top-level one.
      if (had_focus) SetFocus(top ? nullptr : parent);
      if (was_active) {
        {
          std::lock_guard<std::mutex> l(S().lock);
          // Cleared first, so that the handler of WM_ACTIVATE no longer finds this window active.
          S().active = nullptr;
        }
        CallProc(h, WM_ACTIVATE, WA_INACTIVE, 0);
      }
      return TRUE;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      if (!top) {
        NotImplemented("minimising a child window");
        return was_visible;
      }
      if (!was_visible) {
        CallProc(h, WM_SHOWWINDOW, TRUE, 0);
      }
      {
        std::lock_guard<std::mutex> l(S().lock);
        Window* w = Find(h);
        if (!w) return was_visible;
        // The flag, the style bit and the backend change together. The flag is the one to rely on:
        // ApplyStyle rebuilds the bit from it.
        if (!w->minimized) {
          w->minimized = true;
          w->style |= WS_MINIMIZE;
          if (w->backend != 0) Backend().SetWindowMinimized(w->backend, true);
        }
        // After the flag is set, so that a backend window opened by this call starts out
        // minimized.
        if (!was_visible) ApplyVisibility(*w, true);
      }
      if (!was_minimized) CallProc(h, WM_SIZE, SIZE_MINIMIZED, 0);
      // The other two commands minimize without activating.
      if (cmd == SW_SHOWMINIMIZED) Activate(h);
      return was_visible;
    }
    case SW_SHOWMAXIMIZED:
      platform::NotImplemented("user", "ShowWindow(SW_SHOWMAXIMIZED)", "the window is shown at its size");
      [[fallthrough]];
    case SW_SHOWNORMAL:
    case SW_SHOWNOACTIVATE:
    case SW_SHOW:
    case SW_SHOWNA:
    case SW_RESTORE:
    case SW_SHOWDEFAULT: {
      // SW_SHOW and SW_SHOWNA leave a minimized window minimized; the other commands of this group
      // bring it back.
      bool restore = was_minimized && cmd != SW_SHOW && cmd != SW_SHOWNA;
      if (!was_visible) CallProc(h, WM_SHOWWINDOW, TRUE, 0);
      SIZE size{};
      {
        std::lock_guard<std::mutex> l(S().lock);
        Window* w = Find(h);
        if (!w) return was_visible;
        if (restore) {
          w->minimized = false;
          w->style &= ~WS_MINIMIZE;
          if (w->backend != 0) Backend().SetWindowMinimized(w->backend, false);
          size = ClientSize(*w);
          // Noted as reported because WM_SIZE is sent below; the next ReportGeometry would
          // otherwise send the same size again.
          w->reported_size = size;
        }
        if (!was_visible) ApplyVisibility(*w, true);
      }
      if (restore) CallProc(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.cx, size.cy));
      if (top && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE) Activate(h);
      return was_visible;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

}  // namespace

}  // namespace user::detail

using namespace user::detail;

// --- Classes --------------------------------------------------------------------------------------

ATOM RegisterClassA(const WNDCLASSA* c) {
  if (c == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddClass(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance, c->hCursor,
                  c->lpszClassName);
}

// Registers just as RegisterClassA does, once cbSize confirms that the caller built the struct
// with the layout read here.
ATOM RegisterClassExA(const WNDCLASSEXA* c) {
  if (c == nullptr || c->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddClass(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance, c->hCursor,
                  c->lpszClassName);
}

// Takes a name or an atom. The instance plays no part, as classes are kept by name alone.
BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  std::lock_guard<std::mutex> l(S().lock);
  std::shared_ptr<Class> cls = FindClass(name);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (cls->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // Uses the name stored in the class, because the argument may have been an atom.
  S().classes.erase(LowerAscii(cls->name.c_str()));
  return TRUE;
}

// --- Creation and destruction ---------------------------------------------------------------------

HWND CreateWindowExA(DWORD exstyle, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Creation has two halves. The record is built, entered in the tables and linked under the lock;
  // then the messages go out without it, each of them free to destroy the window. The platform's
  // classes are registered before the lock is taken and before class_name is looked up.
  RegisterPlatformClasses();
  HWND h;
  bool visible = (style & WS_VISIBLE) != 0;
  CREATESTRUCTA cs{};
  const platform::ScreenInfo screen = user::ScreenMode();
  {
    std::lock_guard<std::mutex> l(S().lock);
    State& s = S();
    std::shared_ptr<Class> cls = FindClass(class_name);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    Window* parent_window = nullptr;
    // One argument, two meanings: the parent for a WS_CHILD window, which can't do without one,
    // and the owner for any other.
    if (parent != nullptr) {
      parent_window = Find(parent);
      if (!parent_window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    } else if (child) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    auto w = std::make_shared<Window>();
    w->handle = reinterpret_cast<HWND>(s.next_handle);
    // Handles only count up, so a stale handle does not come to mean a newer window.
    s.next_handle += 4;
    w->cls = cls;
    // Ties the window to the creating thread; DestroyWindow refuses calls from any other.
    w->queue = ThisQueueShared();
    // Copied from the class, so replacing the procedure through SetWindowLongPtrA affects this one
    // window.
    w->proc = cls->proc;
    // The window stays hidden while WM_NCCREATE and WM_CREATE run. ShowImpl at the end sets the
    // bit along with everything that goes with becoming visible.
    w->style = style & ~WS_VISIBLE;
    w->exstyle = exstyle;
    // Overlapped windows always have a caption; framed windows carry the window edge.
    if (!child && (style & WS_POPUP) == 0) w->style |= WS_CAPTION | WS_CLIPSIBLINGS;
    // Tests w->style and not the argument: the caption added above contains WS_DLGFRAME, so each
    // overlapped window gets the edge.
    if ((w->style & (WS_DLGFRAME | WS_THICKFRAME)) != 0 || (exstyle & WS_EX_DLGMODALFRAME) != 0)
      w->exstyle |= WS_EX_WINDOWEDGE;
    w->title = window_name ? window_name : "";
    // The owner is always a top-level window: a dialog created with a button as its parent is
    // owned by the window around that button.
    if (child)
      w->parent = parent;
    else if (parent_window)
      w->owner = Root(parent_window)->handle;
    w->menu = menu;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(cls->wnd_extra), 0);
    // A default x sets both coordinates, whatever y was.
    if (x == CW_USEDEFAULT) {
      x = 0;
      y = 0;
    }
    // A default width sets the height too. An overlapped window takes three quarters of the
    // screen, 768 by 576 on one of 1024 by 768; a popup or child gets no size at all.
    if (width == CW_USEDEFAULT) {
      if (child || (style & WS_POPUP) != 0) {
        width = 0;
        height = 0;
      } else {
        width = screen.width * 3 / 4;
        height = screen.height * 3 / 4;
      }
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    w->rect = RECT{x, y, x + width, y + height};
    // Nothing reported yet: the first WM_MOVE and WM_SIZE always go out.
    w->reported_origin = POINT{INT32_MIN, INT32_MIN};
    // ClientSize is never below 0, so -1 can't match a real size.
    w->reported_size = SIZE{-1, -1};
    // Undone in Finalize, which the failing paths below reach as well.
    ++cls->windows;
    s.windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
    LinkOnTop(*w);
    h = w->handle;
    // Holds the caller's style, WS_VISIBLE included, and the position and size after the defaults
    // were filled in. The strings are the caller's own pointers.
    cs = CREATESTRUCTA{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), window_name,
                       class_name, exstyle};
  }
  // A refusal here ends with WM_NCDESTROY alone; WM_DESTROY is left out because WM_CREATE was
  // never sent.
  if (!CallProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    CallProc(h, WM_NCDESTROY, 0, 0);
    Finalize(h);
    return nullptr;
  }
  // The handler may have destroyed the window. CallProc would then answer 0 to WM_CREATE, which
  // reads as success, so this has to be asked separately.
  if (!IsWindow(h)) return nullptr;
  // Just -1 refuses. By now the window counts as created, so it goes the full way through
  // DestroyWindow.
  if (CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  // The first WM_MOVE and WM_SIZE come after WM_CREATE and before the window is shown, so it can
  // lay itself out unseen.
  ReportGeometry(h);
  if (visible) ShowImpl(h, SW_SHOW);
  return IsWindow(h) ? h : nullptr;
}

// Owned windows go first, then focus and activation are given up, the window is hidden, and last
// DestroyTree takes it and its children apart. What the messages need is read under one lock at
// the start.
BOOL DestroyWindow(HWND h) {
  std::vector<HWND> owned;
  bool was_active, had_focus, top;
  HWND parent;
  {
    std::lock_guard<std::mutex> l(S().lock);
    State& s = S();
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->queue.get() != &ThisQueue()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that destroys its window again during destruction gets TRUE and no second round of
    // messages.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // Handles are just collected here; destroying them takes the lock again and erases entries
    // from this very table.
    for (auto& [key, other] : s.windows)
      if (!other->destroyed && !other->foreign && other->owner == h) owned.push_back(other->handle);
    was_active = s.active == h;
    had_focus = s.focus != nullptr && IsInside(h, s.focus);
    top = IsTopLevel(*w);
    parent = w->parent;
  }
  for (HWND o : owned) DestroyWindow(o);
  if (had_focus) {
    // The focus goes back to the parent of a child; a top-level window takes it with it.
    if (!top && IsWindow(parent)) {
      SetFocus(parent);
    } else {
      HWND old;
      {
        std::lock_guard<std::mutex> l(S().lock);
        old = S().focus;
        // Cleared before WM_KILLFOCUS, so the handler finds no focus window.
        S().focus = nullptr;
      }
      if (old) CallProc(old, WM_KILLFOCUS, 0, 0);
    }
  }
  if (was_active) {
    {
      std::lock_guard<std::mutex> l(S().lock);
      S().active = nullptr;
    }
    CallProc(h, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  {
    std::lock_guard<std::mutex> l(S().lock);
    // Looked up again, since the handlers that ran above may have changed or finished off the
    // window.
    Window* w = Find(h);
    // Hidden first, so that nothing shows a window that is going.
    if (w && (w->style & WS_VISIBLE) != 0) ApplyVisibility(*w, false);
  }
  DestroyTree(h);
  return TRUE;
}

// Calls the given procedure directly, with no lookup of the window. It is how a subclass procedure
// passes messages on to the one that SetWindowLongPtrA returned.
LRESULT CallWindowProcA(WNDPROC proc, HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(h, message, wparam, lparam) : 0;
}

// The default answers for windows and their procedures. Locks are held for single steps and
// released before anything that sends a message.
LRESULT DefWindowProcA(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> l(S().lock);
      Window* w = Find(h);
      if (!w) return FALSE;
      w->title = lparam ? reinterpret_cast<const char*>(lparam) : "";
      if (IsTopLevel(*w)) {
        if (w->backend != 0) Backend().SetWindowTitle(w->backend, codepage::Cp932ToUtf8(w->title));
        // Publishes the new title for a window that is published already; a hidden one stays
        // unpublished.
        if (!w->published.empty()) Publish(*w);
      }
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> l(S().lock);
      Window* w = Find(h);
      char* out = reinterpret_cast<char*>(lparam);
      if (!w || out == nullptr || wparam == 0) return 0;
      // wparam counts the terminator: for the title "Hello" and a buffer of 4, "Hel" and the zero
      // are stored and 3 is returned. Counts are bytes, not characters.
      size_t n = std::min<size_t>(w->title.size(), wparam - 1);
      std::memcpy(out, w->title.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> l(S().lock);
      Window* w = Find(h);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      HCURSOR cursor = nullptr;
      {
        std::lock_guard<std::mutex> l(S().lock);
        Window* w = Find(h);
        if (!w) return FALSE;
        if (!IsTopLevel(*w)) parent = w->parent;
        // Read together with the parent while the lock is held, because the parent is asked
        // without it.
        if (w->cls) cursor = w->cls->cursor;
      }
      // The parent has the first say.
      if (parent && CallProc(parent, WM_SETCURSOR, wparam, lparam)) return TRUE;
      // The low word is the hit-test code. A nonzero answer tells the sender, or the child that
      // asked, that the cursor is settled.
      if (static_cast<SHORT>(LOWORD(lparam)) == HTCLIENT && cursor) {
        SetCursor(cursor);
        return TRUE;
      }
      return FALSE;
    }
    case WM_ACTIVATE:
      // The high word is nonzero for a minimized window, which does not take the focus.
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) SetFocus(h);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty paint still goes through the BeginPaint and EndPaint pair, which by Win32's
      // rules is what marks the area as painted.
      if (BeginPaint(h, &ps)) EndPaint(h, &ps);
      return 0;
    }
    case WM_NCLBUTTONDOWN:
      if (wparam == HTMENU) SendMessageA(h, WM_SYSCOMMAND, SC_MOUSEMENU, lparam);
      return 0;
    case WM_CANCELMODE:
      if (GetCapture() == h) ReleaseCapture();
      return 0;
    case WM_SYSCOMMAND:
      // Win32 keeps the low four bits of the command for itself, so they are masked off: 0xF061 is
      // still SC_CLOSE, 0xF060.
      switch (wparam & 0xFFF0) {
        case SC_CLOSE:
          // Goes through WM_CLOSE so that the window's own procedure can decline to close.
          CallProc(h, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(h, SW_MINIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(h, SW_RESTORE);
          return 0;
        case SC_MOUSEMENU:
        case SC_KEYMENU:
          RunMenuBar(h, (wparam & 0xFFF0) == SC_MOUSEMENU, lparam);
          return 0;
        default:
          return 0;
      }
    case WM_SYSKEYDOWN:
      // Bit 29 says that Alt is held. Alt+F4 in any child closes the top-level window around it.
      if (wparam == VK_F4 && (lparam & (1 << 29)) != 0) {
        HWND root;
        {
          std::lock_guard<std::mutex> l(S().lock);
          Window* w = Root(Find(h));
          root = w ? w->handle : nullptr;
        }
        if (root) CallProc(root, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_MOUSEWHEEL: {
      HWND parent = nullptr;
      {
        std::lock_guard<std::mutex> l(S().lock);
        Window* w = Find(h);
        if (w && !IsTopLevel(*w)) parent = w->parent;
      }
      // Each unhandled wheel message climbs one parent, until a window handles it or a top-level
      // one answers 0.
      return parent ? CallProc(parent, WM_MOUSEWHEEL, wparam, lparam) : 0;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_NCACTIVATE:
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    default:
      return 0;
  }
}

// --- Showing and placing --------------------------------------------------------------------------

BOOL ShowWindow(HWND h, int cmd) { return ShowImpl(h, cmd); }

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  bool top, visible;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    top = IsTopLevel(*w);
    RECT r = w->rect;
    // A move keeps the size, and the size below is measured from the moved corner. A rect of (10,
    // 10, 110, 60) put at (20, 20) becomes (20, 20, 120, 70), and with a size of 200 by 80 it ends
    // as (20, 20, 220, 100).
    if ((flags & SWP_NOMOVE) == 0) {
      LONG width = r.right - r.left, height = r.bottom - r.top;
      r = RECT{x, y, x + width, y + height};
    }
    if ((flags & SWP_NOSIZE) == 0) {
      r.right = r.left + std::max(cx, 0);
      r.bottom = r.top + std::max(cy, 0);
    }
    w->rect = r;
    if ((flags & SWP_NOZORDER) == 0) {
      if (after == HWND_TOPMOST) w->exstyle |= WS_EX_TOPMOST;
      if (after == HWND_NOTOPMOST) w->exstyle &= ~WS_EX_TOPMOST;
      if (std::vector<HWND>* list = SiblingList(*w)) {
        // Taken out first so that the handle is never listed twice.
        list->erase(std::remove(list->begin(), list->end(), h), list->end());
        if (after == HWND_BOTTOM) {
          list->insert(list->begin(), h);
        } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
          list->push_back(h);
        } else {
          // Just below the given sibling.
          auto it = std::find(list->begin(), list->end(), after);
          // The list runs from bottom to top, so inserting before a sibling puts the window just
          // under it: with [A, B, C], placing A after C gives [B, A, C]. A sibling that isn't in
          // the list puts the window on top.
          list->insert(it == list->end() ? list->end() : it, h);
        }
      }
    }
    SyncBackendRect(*w);
    ComposeDue(*w);
    visible = (w->style & WS_VISIBLE) != 0;
  }
  if ((flags & SWP_SHOWWINDOW) != 0 && !visible) {
    // Children, and windows moved with SWP_NOACTIVATE, are shown by the command that doesn't
    // activate.
    ShowImpl(h, top && (flags & SWP_NOACTIVATE) == 0 ? SW_SHOW : SW_SHOWNA);
    visible = true;
  }
  if ((flags & SWP_HIDEWINDOW) != 0 && visible) {
    ShowImpl(h, SW_HIDE);
    visible = false;
  }
  // Sent last and without the lock, when position, size and visibility have all been settled.
  ReportGeometry(h);
  if (top && visible && (flags & SWP_NOACTIVATE) == 0) Activate(h);
  return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(h, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetClientRect(HWND h, LPRECT r) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w || r == nullptr) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  SIZE s = ClientSize(*w);
  *r = RECT{0, 0, s.cx, s.cy};
  return TRUE;
}

// Always in screen coordinates: a child's stored rect is shifted by its parent's client origin,
// the opposite of how it was given.
BOOL GetWindowRect(HWND h, LPRECT r) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w || r == nullptr) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *r = w->rect;
  if (!IsTopLevel(*w)) {
    if (Window* parent = Find(w->parent)) {
      POINT o = ClientOrigin(*parent);
      r->left += o.x;
      r->right += o.x;
      r->top += o.y;
      r->bottom += o.y;
    }
  }
  return TRUE;
}

// Frame, caption and menu are counted in the origin, so client point (0, 0) is the first pixel
// inside them. ScreenToClient subtracts the same origin.
BOOL ClientToScreen(HWND h, LPPOINT p) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w || p == nullptr) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT o = ClientOrigin(*w);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND h, LPPOINT p) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w || p == nullptr) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT o = ClientOrigin(*w);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT r, DWORD style, BOOL menu, DWORD exstyle) {
  if (r == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A window without WS_POPUP or WS_CHILD is overlapped, and overlapped windows have a caption.
  if ((style & (WS_POPUP | WS_CHILD)) == 0) style |= WS_CAPTION;
  // Grows a client rectangle by the insets that ClientSize later takes off. For an overlapped
  // window without a menu, (0, 0, 640, 480) becomes (-3, -22, 643, 483), and a window of that
  // size, 646 by 505, has a client area of 640 by 480.
  RECT in = FrameInsets(style, exstyle, menu != FALSE);
  r->left -= in.left;
  r->top -= in.top;
  r->right += in.right;
  r->bottom += in.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT r, DWORD style, BOOL menu) { return AdjustWindowRectEx(r, style, menu, 0); }

// Frame, caption and menu sizes come from the constants FrameInsets uses, so an application that
// adds them up itself gets the real frame. An index without a case is reported and answers 0.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXMAXIMIZED:
      return user::ScreenMode().width;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CYMAXIMIZED:
      return user::ScreenMode().height;
    case SM_CYFULLSCREEN:
      return user::ScreenMode().height - kCaption;
    case SM_CYCAPTION:
      return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return kFixedFrame;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return kSizeFrame;
    case SM_CYMENU:
      return kMenu;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return kEdge;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSIZE:
    case SM_CYSIZE:
      return 18;
    case SM_CYSMCAPTION:
      return 15;
    case SM_CXMIN:
      return 112;
    case SM_CYMIN:
      return 27;
    case SM_CXMINTRACK:
      return 112;
    case SM_CYMINTRACK:
      return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_DBCSENABLED:
    case SM_CMONITORS:
      return 1;
    case SM_CMOUSEBUTTONS:
      return 3;
    case SM_DEBUG:
    case SM_SWAPBUTTON:
    case SM_CYKANJIWINDOW:
      return 0;
    default:
      NotImplemented("GetSystemMetrics(" + std::to_string(index) + ")");
      return 0;
  }
}

// --- Window longs ---------------------------------------------------------------------------------

namespace {

// Both accesses return the old value, so one routine serves the Get and Set calls.
enum class LongAccess { Get, Set };

// Window words at byte offsets; `bytes` is 4 for LONG, 8 for LONG_PTR.
bool ExtraWord(Window& w, int offset, size_t bytes, LONG_PTR* value, LongAccess access) {
  // The whole word must fit: with 8 extra bytes, offset 4 is good for a 4-byte word but not for an
  // 8-byte one, as 4 + 8 is more than 8.
  if (offset < 0 || static_cast<size_t>(offset) + bytes > w.extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  // Offsets needn't be aligned, so the words are copied with memcpy rather than read through a
  // cast pointer.
  uint8_t* at = w.extra.data() + offset;
  LONG_PTR old = 0;
  if (bytes == 4) {
    LONG v;
    std::memcpy(&v, at, 4);
    // Widening a LONG keeps its sign, so a stored -1 is read back as -1.
    old = v;
    if (access == LongAccess::Set) {
      LONG n = static_cast<LONG>(*value);
      std::memcpy(at, &n, 4);
    }
  } else {
    std::memcpy(&old, at, sizeof old);
    if (access == LongAccess::Set) std::memcpy(at, value, sizeof *value);
  }
  *value = old;
  return true;
}

void ApplyStyle(Window& w, DWORD style) {
  // A change of WS_VISIBLE must take the backend window and the publishing along, so the old bit
  // is noted first.
  bool was_visible = (w.style & WS_VISIBLE) != 0;
  // Minimising goes through ShowWindow; the bit keeps telling the window's state.
  w.style = w.minimized ? style | WS_MINIMIZE : style & ~WS_MINIMIZE;
  style = w.style;
  if (((style & WS_VISIBLE) != 0) != was_visible) {
    // The old visibility is put back so that ApplyVisibility makes the change itself. It sends no
    // messages, so this way of showing a window gives no WM_SHOWWINDOW.
    w.style = was_visible ? style | WS_VISIBLE : style & ~WS_VISIBLE;
    ApplyVisibility(w, !was_visible);
  }
  // New frame styles change the insets and with them the client area, even if the rect stays the
  // same.
  SyncBackendRect(w);
}

LONG_PTR AccessLong(HWND h, int index, LONG_PTR value, bool pointer_sized, LongAccess access) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // An old value of 0 looks just like a failure; clearing the error first lets the caller tell
  // them apart with GetLastError.
  if (access == LongAccess::Set) SetLastError(ERROR_SUCCESS);
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      if (access == LongAccess::Set) ApplyStyle(*w, static_cast<DWORD>(value));
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exstyle);
      if (access == LongAccess::Set) {
        w->exstyle = static_cast<DWORD>(value);
        SyncBackendRect(*w);
      }
      return old;
    case GWL_ID:
      // The field holds the menu of a top-level window and the control id of a child.
      old = reinterpret_cast<LONG_PTR>(w->menu);
      if (access == LongAccess::Set) w->menu = reinterpret_cast<HMENU>(value);
      return pointer_sized ? old : static_cast<LONG>(old);
    case GWL_USERDATA:
      old = w->user_data;
      if (access == LongAccess::Set) w->user_data = value;
      return pointer_sized ? old : static_cast<LONG>(old);
    case GWL_WNDPROC:
    case GWL_HINSTANCE:
    case GWL_HWNDPARENT:
      if (!pointer_sized) {
        Log("GetWindowLongA/SetWindowLongA(%d): a pointer does not fit a LONG; use the Ptr calls", index);
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      if (index == GWL_WNDPROC) {
        old = reinterpret_cast<LONG_PTR>(w->proc);
        if (access == LongAccess::Set) w->proc = reinterpret_cast<WNDPROC>(value);
      } else if (index == GWL_HINSTANCE) {
        old = reinterpret_cast<LONG_PTR>(w->instance);
        if (access == LongAccess::Set) w->instance = reinterpret_cast<HINSTANCE>(value);
      } else {
        old = reinterpret_cast<LONG_PTR>(IsTopLevel(*w) ? w->owner : w->parent);
        if (access == LongAccess::Set) {
          NotImplemented("SetWindowLongPtrA(GWLP_HWNDPARENT)");
          return 0;
        }
      }
      return old;
    default:
      if (index < 0) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      // A dialog's first word is what its procedure answers for a message it handled.
      if (index == DWLP_MSGRESULT && w->dialog && pointer_sized) {
        old = w->dialog->msg_result;
        if (access == LongAccess::Set) w->dialog->msg_result = value;
        return old;
      }
      // `value` goes in as the new word and comes back as the old one.
      if (!ExtraWord(*w, index, pointer_sized ? sizeof(LONG_PTR) : sizeof(LONG), &value, access)) return 0;
      return value;
  }
}

}  // namespace

LONG GetWindowLongA(HWND h, int index) {
  return static_cast<LONG>(AccessLong(h, index, 0, false, LongAccess::Get));
}
LONG SetWindowLongA(HWND h, int index, LONG value) {
  return static_cast<LONG>(AccessLong(h, index, value, false, LongAccess::Set));
}
LONG_PTR GetWindowLongPtrA(HWND h, int index) { return AccessLong(h, index, 0, true, LongAccess::Get); }
LONG_PTR SetWindowLongPtrA(HWND h, int index, LONG_PTR value) {
  return AccessLong(h, index, value, true, LongAccess::Set);
}

// --- Queries --------------------------------------------------------------------------------------

BOOL IsWindow(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = FindAny(h);
  if (!w) return FALSE;
  // A record of a foreign window says nothing certain about the window itself, so ForeignAlive is
  // asked each time.
  return w->foreign ? ForeignAlive(*w) : TRUE;
}

BOOL IsWindowVisible(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = FindAny(h);
  if (!w) return FALSE;
  return w->foreign || IsVisibleChain(*w);
}

BOOL IsIconic(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  return w && w->minimized;
}

BOOL IsChild(HWND parent, HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  // IsInside counts a window as inside itself, hence the separate test.
  return parent != h && IsInside(parent, h);
}

HWND GetParent(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // For a top-level window this is the owner; null then means there is none and sets no error.
  return IsTopLevel(*w) ? w->owner : w->parent;
}

HWND FindWindowA(LPCSTR class_name, LPCSTR title) {
  std::lock_guard<std::mutex> l(S().lock);
  State& s = S();
  std::shared_ptr<Class> cls;
  if (class_name != nullptr) {
    cls = FindClass(class_name);
    // An atom unknown here can't match any window. A class name unknown here may still be in use
    // elsewhere, so that search goes on to FindForeign.
    if (!cls && IS_INTRESOURCE(class_name)) return nullptr;
  }
  if (cls || class_name == nullptr) {
    // From the top of the z-order down, so the topmost match wins. This process's windows are
    // tried before foreign ones.
    for (auto it = s.toplevels.rbegin(); it != s.toplevels.rend(); ++it) {
      Window* w = Find(*it);
      if (!w || w->destroying) continue;
      if (cls && w->cls != cls) continue;
      if (title != nullptr && !SameTextNoCase(w->title, title)) continue;
      return w->handle;
    }
  }
  if (class_name != nullptr && IS_INTRESOURCE(class_name)) return nullptr;  // atoms are this process's own
  return FindForeign(class_name, title);
}

DWORD GetWindowThreadProcessId(HWND h, LPDWORD pid) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = FindAny(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->foreign) {
    if (pid) *pid = static_cast<DWORD>(w->foreign_pid);
    return w->foreign_thread;
  }
  if (pid) *pid = static_cast<DWORD>(::getpid());
  return w->queue->thread_id;
}

BOOL SetWindowTextA(HWND h, LPCSTR text) {
  {
    // The lock covers just the check; the message is sent without it, as handling WM_SETTEXT takes
    // the lock again.
    std::lock_guard<std::mutex> l(S().lock);
    if (!Find(h)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  return SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// `max` counts the terminator. A foreign window's title comes from its record; one of this process
// is asked by message, so its procedure may supply other text.
int GetWindowTextA(HWND h, LPSTR out, int max) {
  if (out == nullptr || max <= 0) return 0;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = FindAny(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      out[0] = '\0';
      return 0;
    }
    if (w->foreign) {
      size_t n = std::min<size_t>(w->title.size(), static_cast<size_t>(max - 1));
      std::memcpy(out, w->title.data(), n);
      out[n] = '\0';
      return static_cast<int>(n);
    }
  }
  // Leaves a valid empty string if the procedure doesn't write to the buffer.
  out[0] = '\0';
  return static_cast<int>(SendMessageA(h, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLengthA(HWND h) {
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = FindAny(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->foreign) return static_cast<int>(w->title.size());
  }
  return static_cast<int>(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0));
}

namespace {

// The deepest visible, enabled window under a point of w's client area.
Window* HitChild(Window& w, POINT p, POINT* client) {
  for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
    Window* c = Find(*it);
    // Hidden and disabled children are passed over, so the point falls to a sibling below or to w
    // itself.
    if (!c || (c->style & WS_VISIBLE) == 0 || (c->style & WS_DISABLED) != 0) continue;
    if (p.x < c->rect.left || p.x >= c->rect.right || p.y < c->rect.top || p.y >= c->rect.bottom) continue;
    RECT in = Insets(*c);
    // The first child hit settles it; lower siblings are not tried again. The point is carried
    // into the child's client area: x = 15 over a child at 10 with an inset of 2 becomes 3.
    return HitChild(*c, POINT{p.x - c->rect.left - in.left, p.y - c->rect.top - in.top}, client);
  }
  *client = p;
  return &w;
}

}  // namespace

namespace user::detail {

// Used by the input routing: the window that takes the mouse at a client point of a top-level
// window, and the point in its client area.
Window* HitTest(Window& top, POINT client_point, POINT* out) {
  // Null means that no window takes the mouse: the top-level window is hidden or disabled, or the
  // point is outside its client area.
  if ((top.style & WS_VISIBLE) == 0 || (top.style & WS_DISABLED) != 0) return nullptr;
  SIZE s = ClientSize(top);
  if (client_point.x < 0 || client_point.y < 0 || client_point.x >= s.cx || client_point.y >= s.cy) return nullptr;
  return HitChild(top, client_point, out);
}

}  // namespace user::detail

HWND WindowFromPoint(POINT p) {
  std::lock_guard<std::mutex> l(S().lock);
  State& s = S();
  for (auto it = s.toplevels.rbegin(); it != s.toplevels.rend(); ++it) {
    Window* w = Find(*it);
    if (!w || (w->style & WS_VISIBLE) == 0 || w->minimized) continue;
    if (p.x < w->rect.left || p.x >= w->rect.right || p.y < w->rect.top || p.y >= w->rect.bottom) continue;
    POINT o = ClientOrigin(*w);
    POINT client;
    Window* hit = HitTest(*w, POINT{p.x - o.x, p.y - o.y}, &client);
    // A point on the frame, or over a disabled window, still belongs to the top-level window.
    return hit ? hit->handle : w->handle;
  }
  return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT p) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(parent);
  if (!w) return nullptr;
  SIZE s = ClientSize(*w);
  if (p.x < 0 || p.y < 0 || p.x >= s.cx || p.y >= s.cy) return nullptr;
  // Looks at direct children only and, unlike HitChild, takes hidden and disabled ones too. The
  // point is in the parent's client area, and the parent itself is the answer when no child is
  // there.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    Window* c = Find(*it);
    if (c && p.x >= c->rect.left && p.x < c->rect.right && p.y >= c->rect.top && p.y < c->rect.bottom)
      return c->handle;
  }
  return parent;
}

HMENU GetMenu(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  // A child's field is its control id, which must not be handed out as a menu.
  return w && IsTopLevel(*w) ? w->menu : nullptr;
}

BOOL SetMenu(HWND h, HMENU menu) {
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!IsTopLevel(*w)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    w->menu = menu;
    // A bar that comes or goes changes the top inset by 19 while the window keeps its rect, so the
    // client area moves and changes height. ReportGeometry tells the window once the lock is
    // released.
    SyncBackendRect(*w);
    ComposeDue(*w);
    if (w->backend != 0 && !w->composed) ShowPicture(*w);
  }
  ReportGeometry(h);
  return TRUE;
}


// --- Rectangles -----------------------------------------------------------------------------------

BOOL PtInRect(const RECT* r, POINT p) {
  // Right and bottom are outside: in (0, 0, 10, 10) a point at 9 is in and one at 10 is not, so
  // two rectangles side by side never share a point.
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

// Each side moves, so the width changes by twice dx. Negative amounts shrink: 10 to 20 with -2
// becomes 12 to 18.
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}

}  // namespace win
