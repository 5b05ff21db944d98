// Message queues: posting and sending, retrieval in Windows' order, waiting, timers, and the
// turning of the backend's input events into window messages on the thread that owns the
// window.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/backend/waits.h"
#include "platform/codepage/codepage.h"
#include "platform/kernel/time.h"
#include "platform/user/internal.h"
#include "platform/user/menu.h"

namespace win {

namespace user::detail {

// Backend input reaches a window in two stages: Pump and RouteEvent leave the raw event on the
// queue of the thread that owns the window, and Convert turns it into messages when that thread
// retrieves. RetrieveLocked is the core of GetMessageA, PeekMessageA and WaitMessage, and
// WaitLocked blocks when it finds nothing. One state lock guards queues and windows; it is
// released around window procedures, so a window must be looked up again afterwards. Notify is
// called with that lock held and wakes a queue's thread in any of its waits: for a sent message's
// answer, in the backend, or beside it.
void Notify(Queue& q) {
  q.poked = true;
  q.wake.notify_all();
  if (S().pump_waiter == &q)
    Backend().Wake();
  else
    platform::waits::Changed();  // a thread waiting beside the backend's wait
}

}  // namespace user::detail

using namespace user::detail;

namespace {

// As a filter this selects only messages that have no window.
HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// A thread blocked in the backend's wait looks again at least this often, so that a test clock
// moves on in bounded steps.
constexpr DWORD kWaitSlice = 100;
// Threads that are not the one in the backend's wait look again this often.
constexpr DWORD kSideWait = 10;

// Two empty looks closer together than this count as polling in PeekMessageA.
constexpr uint64_t kIdleAfterMicroseconds = 1000;
constexpr UINT kTimerMinimum = 10;
constexpr UINT kTimerMaximum = 0x7FFFFFFF;
constexpr DWORD kDoubleClickTime = 500;

POINT CursorPoint() {
  int x = 0, y = 0;
  Backend().MousePosition(x, y);
  return POINT{x, y};
}

// Time and cursor position are taken when the message is made, so GetMessageTime and GetMessagePos
// later report that moment and not the retrieval.
MSG MakeMsg(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  return MSG{h, message, wparam, lparam, timeGetTime(), CursorPoint()};
}

Window* TopByBackend(platform::BackendWindow id) {
  for (auto& [key, w] : S().windows)
    if (!w->destroyed && !w->foreign && w->backend == id) return w.get();
  return nullptr;
}

// With the lock held: hands a backend event to the queue of the thread that owns its window.
void RouteEvent(const platform::InputEvent& e) {
  State& s = S();
  // An event without a window goes to the active one.
  Window* top = e.window != 0 ? TopByBackend(e.window) : Find(s.active);
  if (!top || !top->queue->alive) return;
  Queue& q = *top->queue;
  // Only the latest position of a run of moves matters.
  if (e.kind == platform::InputKind::MouseMove && !q.raw.empty() &&
      q.raw.back().kind == platform::InputKind::MouseMove && q.raw.back().window == e.window)
    q.raw.back() = e;
  else
    q.raw.push_back(e);
  // This thread is the one pumping and will look at its own queue next, so only other threads need
  // waking.
  if (&q != &ThisQueue()) Notify(q);
}

// Any thread that retrieves drains the backend for all of them; RouteEvent passes each event on to
// its owner.
void Pump() {
  platform::InputEvent e;
  while (Backend().PollEvent(e)) RouteEvent(e);
}

bool Matches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter == kThreadMessagesOnly) {
    if (m.hwnd != nullptr) return false;
  } else if (filter != nullptr && m.hwnd != filter) {
    return false;
  }
  // A range of 0 to 0 means no range. WM_QUIT passes every range, but not a filter for a
  // particular window.
  if ((lo == 0 && hi == 0) || m.message == WM_QUIT) return true;
  return m.message >= lo && m.message <= hi;
}

// Takes the first match and leaves the messages before it in place, so their order is kept for a
// later call with another filter.
bool TakeFrom(std::deque<MSG>& list, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!Matches(*it, filter, lo, hi)) continue;
    *out = *it;
    if (remove) list.erase(it);
    return true;
  }
  return false;
}

// The signed difference survives the wrap of the tick count: due at 0xFFFFFFF0 and now 0x10 differ
// by 32, so the timer is due.
bool Due(const Timer& t, DWORD now) { return static_cast<int32_t>(now - t.due) >= 0; }

bool TakeTimer(Queue& q, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  DWORD now = timeGetTime();
  Timer* best = nullptr;
  for (Timer& t : q.timers) {
    if (!Due(t, now)) continue;
    MSG probe{t.hwnd, WM_TIMER, t.id, 0, 0, {}};
    if (!Matches(probe, filter, lo, hi)) continue;
    // The timer that has been due longest wins, so a fast timer cannot keep a slower one from its
    // turn.
    if (!best || static_cast<int32_t>(t.due - best->due) < 0) best = &t;
  }
  if (!best) return false;
  *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), now, CursorPoint()};
  if (remove) {
    // The next one keeps the rhythm, but a late timer does not catch up with a burst.
    best->due += best->period;
    // With a period of 50, a timer due at 1000 and taken at 1020 is next due at 1050. Taken at
    // 1200, 1050 has passed as well, so it becomes 1250.
    if (Due(*best, now)) best->due = now + best->period;
  }
  return true;
}

// Returns 0 when a timer is due already and INFINITE when there are none.
DWORD NextTimerDelay(Queue& q) {
  DWORD now = timeGetTime();
  DWORD best = INFINITE;
  for (const Timer& t : q.timers) {
    DWORD d = Due(t, now) ? 0 : t.due - now;
    best = std::min(best, d);
  }
  return best;
}

void AnswerOneSent(Guard& lk, Queue& q) {
  std::shared_ptr<SentItem> item = q.sent.front();
  // Removed before the lock is released: the procedure may retrieve messages itself and would
  // otherwise run this item again.
  q.sent.pop_front();
  lk.unlock();
  LRESULT result = CallProc(item->hwnd, item->message, item->wparam, item->lparam);
  lk.lock();
  item->result = result;
  // The result is stored before done is set, and the sender is woken last.
  item->done = true;
  Notify(*item->sender);
}

void Convert(const platform::InputEvent& e);

// With the lock held (released while procedures run). Retrieval order: sent, posted, input,
// quit, timers.
bool RetrieveLocked(Guard& lk, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  Queue& q = ThisQueue();
  for (;;) {
    Pump();
    // Starts over after each sent message, because its procedure ran without the lock and may have
    // changed the queue.
    if (!q.sent.empty()) {
      AnswerOneSent(lk, q);
      continue;
    }
    bool found = TakeFrom(q.posted, out, filter, lo, hi, remove) || TakeFrom(q.input, out, filter, lo, hi, remove);
    // Raw input is converted one event at a time, and only when no ready message matches. The key
    // state thus moves on in step with the messages. Convert takes the lock itself, so it must be
    // free here.
    if (!found && !q.raw.empty()) {
      platform::InputEvent e = q.raw.front();
      q.raw.pop_front();
      lk.unlock();
      Convert(e);
      lk.lock();
      continue;
    }
    // Quit is a flag and not a queued message, so matching posted messages and input are delivered
    // before it.
    if (!found && q.quit && (filter == nullptr || filter == kThreadMessagesOnly)) {
      *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
      if (remove) q.quit = false;
      found = true;
    }
    if (!found) found = TakePaint(q, out, filter, lo, hi);
    if (!found) found = TakeTimer(q, out, filter, lo, hi, remove);
    if (!found) ComposeWaiting(q);
    // A look that does not remove the message leaves the values of GetMessageTime and
    // GetMessagePos alone.
    if (found && remove) {
      q.last_time = out->time;
      q.last_pt = out->pt;
    }
    return found;
  }
}

// May return before anything has arrived; the callers look again in a loop. A timer that is
// already due means no wait.
void WaitLocked(Guard& lk, Queue& q) {
  DWORD timeout = NextTimerDelay(q);
  if (timeout == 0) return;
  State& s = S();
  if (s.pump_waiter == nullptr) {
    // Only one thread at a time sits in the backend's wait. Recording its queue tells Notify that
    // Backend().Wake() is the way to reach it.
    s.pump_waiter = &q;
    lk.unlock();
    Backend().WaitEvent(std::min(timeout, kWaitSlice));
    lk.lock();
    s.pump_waiter = nullptr;
  } else {
    // A wait on the backend's clock, so that on a test clock a started thread waiting here
    // counts as waiting and the clock can move (platform/backend/waits.h). What was notified
    // before is in the queue already: RetrieveLocked looked under this lock.
    q.poked = false;
    // A Notify after this unlock sets poked again, so the wait below ends even if it had not begun
    // yet.
    lk.unlock();
    {
      std::unique_lock<std::mutex> w(platform::waits::Mutex());
      uint64_t until = Backend().ClockMicroseconds() + uint64_t{std::min(timeout, kSideWait)} * 1000;
      platform::waits::Wait(w, until, [&] { return q.poked.load(); });
    }
    lk.lock();
  }
}

bool FilterValid(HWND filter) {
  if (filter == nullptr || filter == kThreadMessagesOnly) return true;
  Window* w = Find(filter);
  // Messages for another thread's window never enter this queue, so waiting for them here would
  // not end.
  return w && w->queue.get() == &ThisQueue();
}

// --- Input ----------------------------------------------------------------------------------------

UINT GenericKey(UINT vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return vk;
  }
}

// Takes the raw key, since the generic code no longer tells the right Ctrl and Alt keys from the
// left ones.
bool ExtendedKey(UINT vk) {
  switch (vk) {
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_DIVIDE:
    case VK_NUMLOCK:
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
      return true;
    default:
      return false;
  }
}

bool Held(const Queue& q, UINT vk) { return (q.keys[vk & 0xFF] & 0x80) != 0; }

void PressKey(Queue& q, UINT vk, bool down) {
  BYTE& k = q.keys[vk & 0xFF];
  if (down) {
    // Bit 0x01 flips only when the key goes from up to down, so auto-repeat does not toggle it.
    // Bit 0x80 means held.
    if ((k & 0x80) == 0) k ^= 0x01;
    k |= 0x80;
  } else {
    k &= static_cast<BYTE>(~0x80);
  }
}

void UpdateKeyState(Queue& q, UINT raw, bool down) {
  PressKey(q, raw, down);
  UINT generic = GenericKey(raw);
  if (generic == raw) return;
  if (down) {
    PressKey(q, generic, true);
  } else {
    UINT left = generic == VK_SHIFT ? VK_LSHIFT : generic == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    // The generic key stays down until both sides are up: with both Shift keys held, releasing the
    // left one leaves VK_SHIFT set. This relies on each right key's code following the left one's.
    if (!Held(q, left) && !Held(q, left + 1)) PressKey(q, generic, false);
  }
}

// The window that takes keyboard input on this thread: the focus, else the active window
// (which then gets the WM_SYS... forms, as Windows does).
Window* KeyTarget(Queue& q, bool* no_focus) {
  State& s = S();
  // A focus window of another thread does not count. If the active window is not this thread's
  // either, the result is null and the key is dropped.
  Window* f = Find(s.focus);
  if (f && f->queue.get() == &q) {
    *no_focus = false;
    return f;
  }
  *no_focus = true;
  Window* a = Find(s.active);
  return a && a->queue.get() == &q ? a : nullptr;
}

void ConvertMouse(Guard& lk, Window& top, const platform::InputEvent& e) {
  using K = platform::InputKind;
  State& s = S();
  Queue& q = *top.queue;
  // The backend's point counts from the top of the menu bar's rows.
  const int bar = BarRows(top);
  POINT origin = ClientOrigin(top);
  POINT screen{origin.x + e.x, origin.y + e.y - bar};
  // With a bar of 19 rows, a backend y of 10 becomes -9, which is on the bar, and 19 becomes
  // client row 0.
  const POINT client_point{e.x, e.y - bar};
  const UINT vk = e.button == 1 ? VK_RBUTTON : e.button == 2 ? VK_MBUTTON : VK_LBUTTON;
  const WPARAM mk_button = e.button == 1 ? MK_RBUTTON : e.button == 2 ? MK_MBUTTON : MK_LBUTTON;
  // The button state changes before mk is built, so a press reports its own button as down and a
  // release does not. It changes even when the message is dropped later.
  if (e.kind == K::MouseDown) {
    s.buttons |= mk_button;
    PressKey(q, vk, true);
  } else if (e.kind == K::MouseUp) {
    s.buttons &= ~mk_button;
    PressKey(q, vk, false);
  }
  WPARAM mk = s.buttons | (Held(q, VK_SHIFT) ? MK_SHIFT : 0) | (Held(q, VK_CONTROL) ? MK_CONTROL : 0);

  UINT message = WM_MOUSEMOVE;
  static constexpr UINT kDown[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static constexpr UINT kUp[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  int b = e.button >= 0 && e.button <= 2 ? e.button : 0;
  if (e.kind == K::MouseDown) message = kDown[b];
  if (e.kind == K::MouseUp) message = kUp[b];

  Window* target = nullptr;
  WPARAM wparam = mk;
  LPARAM lparam = 0;
  bool captured = false;
  if (e.kind == K::MouseWheel) {
    // The wheel turns for the focus window, with the point on the screen.
    message = WM_MOUSEWHEEL;
    bool no_focus;
    target = KeyTarget(q, &no_focus);
    if (!target) target = &top;
    // The wheel amount goes through SHORT, so a negative turn keeps its sign in the high word.
    wparam = MAKEWPARAM(static_cast<WORD>(mk), static_cast<WORD>(static_cast<SHORT>(e.wheel)));
    lparam = MAKELPARAM(screen.x, screen.y);
  } else if (client_point.y < 0 && !(Find(s.capture) && Find(s.capture)->queue.get() == &q)) {
    // On the menu bar: the non-client messages of the menu.
    static constexpr UINT kNc[3] = {WM_NCMOUSEMOVE, WM_NCLBUTTONDOWN, WM_NCLBUTTONUP};
    // While a window of this thread has the capture, points above the client area go to it and not
    // here. Only moves and the left button count on the bar.
    if (e.kind == K::MouseMove)
      message = kNc[0];
    else if (e.button == 0)
      message = kNc[e.kind == K::MouseDown ? 1 : 2];
    else
      return;
    // The point is in screen coordinates, unlike the client-area messages; the menu loop relies on
    // this.
    q.input.push_back(MSG{top.handle, message, static_cast<WPARAM>(HTMENU), MAKELPARAM(screen.x, screen.y),
                          timeGetTime(), screen});
    return;
  } else {
    POINT client{};
    Window* cap = Find(s.capture);
    if (cap && cap->queue.get() == &q) {
      target = cap;
      POINT o = ClientOrigin(*cap);
      // Relative to the capturing window, so the point can be negative or lie beyond its size.
      client = POINT{screen.x - o.x, screen.y - o.y};
      captured = true;
    } else {
      target = HitTest(top, client_point, &client);
    }
    if (target && e.kind == K::MouseDown && target->cls && (target->cls->style & CS_DBLCLKS) != 0) {
      const ClickRecord& last = q.last_click;
      DWORD now = timeGetTime();
      // A double click needs the same window and button, at most 500 ms between the presses and at
      // most 2 pixels of movement each way.
      if (last.hwnd == target->handle && last.down_message == message && now - last.time <= kDoubleClickTime &&
          std::abs(client.x - last.pt.x) <= 2 && std::abs(client.y - last.pt.y) <= 2) {
        // The distance from press to double click is the same for all three buttons. Clearing the
        // record makes a quick third press an ordinary one again.
        message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
        q.last_click = ClickRecord();
      } else {
        q.last_click = ClickRecord{target->handle, message, now, client};
      }
    }
    lparam = MAKELPARAM(client.x, client.y);
  }
  // Input for a disabled window is dropped, not passed on to another.
  if (!target || !IsEnabledChain(*target)) return;
  HWND th = target->handle;
  if (!captured && message != WM_MOUSEWHEEL) {
    // The procedure picks the cursor before the mouse message is queued. It may destroy the
    // window, hence the second lookup.
    lk.unlock();
    CallProc(th, WM_SETCURSOR, reinterpret_cast<WPARAM>(th),
             static_cast<LPARAM>(MAKELONG(static_cast<WORD>(HTCLIENT), static_cast<WORD>(message))));
    lk.lock();
    if (!Find(th)) return;
  }
  q.input.push_back(MSG{th, message, wparam, lparam, timeGetTime(), screen});
}

void ConvertKey(const platform::InputEvent& e, Queue& q) {
  const bool down = e.kind == platform::InputKind::KeyDown;
  const UINT raw = e.key & 0xFF;
  const UINT vk = GenericKey(raw);
  // A second press without a release counts as a repeat.
  const bool was_down = Held(q, raw);
  // Runs after was_down is read and before alt is, so pressing Alt already carries the Alt bit and
  // releasing it does not. The state is kept up even when no window takes the key.
  UpdateKeyState(q, raw, down);
  const bool alt = Held(q, VK_MENU);
  const bool ctrl = Held(q, VK_CONTROL);
  bool no_focus;
  Window* target = KeyTarget(q, &no_focus);
  if (!target || !IsEnabledChain(*target)) return;
  // Ctrl+Alt together stays an ordinary key; Alt alone makes a system key.
  const bool sys = no_focus || vk == VK_MENU || vk == VK_F10 || (alt && !ctrl);
  UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  DWORD bits = 1;  // repeat count
  if (ExtendedKey(raw)) bits |= 1u << 24;
  if (alt) bits |= 1u << 29;
  if (down) {
    // Holding the right arrow gives 1 + bit 24 + bit 30 = 0x41000001 for each repeat.
    if (e.repeat || was_down) bits |= 1u << 30;
  } else {
    // A release has both the previous-state and the transition bit set.
    bits |= (1u << 30) | (1u << 31);
  }
  // The message names the generic key; which side was pressed stays in the key state only.
  q.input.push_back(MakeMsg(target->handle, message, vk, static_cast<LPARAM>(bits)));
}

void ConvertText(const platform::InputEvent& e, Queue& q) {
  bool no_focus;
  Window* target = KeyTarget(q, &no_focus);
  if (!target || !IsEnabledChain(*target)) return;
  // Windows' ANSI windows get a double-byte character as two WM_CHAR, lead byte first.
  std::string bytes = codepage::Utf8ToCp932(e.text_utf8);
  // The unsigned type keeps bytes of 0x80 and above from turning into negative values.
  for (unsigned char c : bytes) q.input.push_back(MakeMsg(target->handle, WM_CHAR, c, 1));
}

void Convert(const platform::InputEvent& e) {
  using K = platform::InputKind;
  Guard lk(S().lock);
  State& s = S();
  // Looked up again, because the window may have gone since the event was routed.
  Window* top = e.window != 0 ? TopByBackend(e.window) : Find(s.active);
  if (!top) return;
  // The handle is kept for the calls made after the lock is released, when top may no longer be
  // valid.
  HWND th = top->handle;
  Queue& q = *top->queue;
  switch (e.kind) {
    case K::MouseMove:
    case K::MouseDown:
    case K::MouseUp:
    case K::MouseWheel:
      ConvertMouse(lk, *top, e);
      return;
    case K::KeyDown:
    case K::KeyUp:
      ConvertKey(e, q);
      return;
    case K::Text:
      ConvertText(e, q);
      return;
    case K::FocusGained:
      lk.unlock();
      Activate(th);
      return;
    case K::FocusLost:
      lk.unlock();
      DeactivateApp();
      return;
    case K::CloseRequested:
      lk.unlock();
      CallProc(th, WM_SYSCOMMAND, SC_CLOSE, 0);
      return;
    case K::Minimized:
      // A repeated notice is ignored, so the window gets one WM_SIZE for each change.
      if (top->minimized) return;
      top->minimized = true;
      top->style |= WS_MINIMIZE;
      lk.unlock();
      CallProc(th, WM_SIZE, SIZE_MINIMIZED, 0);
      return;
    case K::Restored: {
      if (!top->minimized) return;
      top->minimized = false;
      top->style &= ~WS_MINIMIZE;
      SIZE size = ClientSize(*top);
      top->reported_size = size;
      lk.unlock();
      CallProc(th, WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.cx, size.cy));
      return;
    }
    case K::Moved: {
      RECT in = Insets(*top);
      // Width and height are saved first, so that a move keeps the size. The reported point lies
      // inside the outer rectangle: x = 100 with a left inset of 4 puts the left edge at 96.
      LONG width = top->rect.right - top->rect.left, height = top->rect.bottom - top->rect.top;
      top->rect.left = e.x - in.left;
      top->rect.top = e.y - in.top;
      top->rect.right = top->rect.left + width;
      top->rect.bottom = top->rect.top + height;
      lk.unlock();
      ReportGeometry(th);
      return;
    }
    case K::Exposed:
      if (top->backend != 0 && top->frame.width() > 0) ShowPicture(*top);
      return;
  }
}

}  // namespace

// --- Retrieval ------------------------------------------------------------------------------------

BOOL GetMessageA(LPMSG msg, HWND filter, UINT lo, UINT hi) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Guard lk(S().lock);
  for (;;) {
    // Checked on every round, since the filter window can be destroyed during a wait.
    if (!FilterValid(filter)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    if (RetrieveLocked(lk, msg, filter, lo, hi, true)) return msg->message == WM_QUIT ? 0 : 1;
    WaitLocked(lk, ThisQueue());
  }
}

BOOL PeekMessageA(LPMSG msg, HWND filter, UINT lo, UINT hi, UINT flags) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard lk(S().lock);
  if (!FilterValid(filter)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (RetrieveLocked(lk, msg, filter, lo, hi, (flags & PM_REMOVE) != 0)) return TRUE;
  // A loop that polls again and again without anything to do (a paused game, an idle screen)
  // would take a whole core: when the last empty look was only just now, the processor is given
  // up for a millisecond. A loop that draws between its looks never waits here.
  thread_local uint64_t last_empty = 0;
  const uint64_t now = Backend().ClockMicroseconds();
  // Empty looks at 5000 and 5400 microseconds are 400 apart and count as polling; the thread's
  // first one never does.
  const bool polling = last_empty != 0 && now - last_empty < kIdleAfterMicroseconds;
  last_empty = now;
  if (polling) {
    // Other threads can post while this one idles.
    lk.unlock();
    Backend().Idle(1);
    // Measured again after the pause, so that the pause itself does not make the next look seem
    // late.
    last_empty = Backend().ClockMicroseconds();
  }
  return FALSE;
}

BOOL WaitMessage() {
  Guard lk(S().lock);
  // The message is left in the queue for the caller's next retrieval.
  MSG probe;
  while (!RetrieveLocked(lk, &probe, nullptr, 0, 0, false)) WaitLocked(lk, ThisQueue());
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (msg == nullptr) return FALSE;
  // The result only says that this was a key message, not that a character was posted.
  if (msg->message != WM_KEYDOWN && msg->message != WM_KEYUP && msg->message != WM_SYSKEYDOWN &&
      msg->message != WM_SYSKEYUP)
    return FALSE;
  if (msg->message == WM_KEYDOWN) {
    WPARAM c = 0;
    bool ctrl, alt;
    {
      // The lock covers just the two reads, because PostMessageA below takes it too.
      std::lock_guard<std::mutex> l(S().lock);
      ctrl = Held(ThisQueue(), VK_CONTROL);
      alt = Held(ThisQueue(), VK_MENU);
    }
    switch (msg->wParam) {
      case VK_BACK: c = 0x08; break;
      case VK_TAB: c = 0x09; break;
      case VK_RETURN: c = ctrl ? 0x0A : 0x0D; break;
      case VK_ESCAPE: c = 0x1B; break;
      default:
        // Ctrl+C gives 'C' - 'A' + 1 = 3. With Alt held as well, no control character is made.
        if (ctrl && !alt && msg->wParam >= 'A' && msg->wParam <= 'Z') c = msg->wParam - 'A' + 1;
        break;
    }
    // Printable characters arrive from the backend's text input already.
    if (c != 0) PostMessageA(msg->hwnd, WM_CHAR, c, msg->lParam);
  }
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    bool known = false;
    {
      std::lock_guard<std::mutex> l(S().lock);
      Queue* q = &ThisQueue();
      if (msg->hwnd != nullptr) {
        // A window's timers live in the queue of the window's thread.
        Window* w = Find(msg->hwnd);
        q = w ? w->queue.get() : nullptr;
      }
      // Only a live timer's own procedure is called: lParam is not trusted as an address.
      if (q)
        for (const Timer& t : q->timers)
          if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) known = true;
    }
    // Called without the lock, so the procedure may set or kill timers. A timer that was killed
    // after its message was retrieved is skipped quietly.
    if (known) proc(msg->hwnd, WM_TIMER, msg->wParam, timeGetTime());
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(msg->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A procedure runs only on the thread that owns its window.
    if (w->queue.get() != &ThisQueue()) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
  }
  LRESULT result = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // A procedure that leaves its window invalid would get WM_PAINT for ever.
  if (msg->message == WM_PAINT) ValidateRect(msg->hwnd, nullptr);
  return result;
}

// --- Posting and sending --------------------------------------------------------------------------

BOOL PostMessageA(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  if (h == HWND_BROADCAST) {
    NotImplemented("PostMessageA to HWND_BROADCAST");
    return FALSE;
  }
  std::lock_guard<std::mutex> l(S().lock);
  Queue* q = nullptr;
  if (h == nullptr) {
    q = &ThisQueue();
  } else {
    Window* w = FindAny(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->foreign) {
      // Windows of other running copies are known by name only.
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    q = w->queue.get();
  }
  if (!q->alive) {
    // The window's record is still there, but its thread no longer takes messages.
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  q->posted.push_back(MakeMsg(h, message, wparam, lparam));
  if (q != &ThisQueue()) Notify(*q);
  return TRUE;
}

BOOL PostThreadMessageA(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard<std::mutex> l(S().lock);
  auto it = S().queues.find(thread);
  // The table does not keep queues alive; an expired entry means the thread is gone.
  std::shared_ptr<Queue> q = it == S().queues.end() ? nullptr : it->second.lock();
  if (!q || !q->alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  q->posted.push_back(MakeMsg(nullptr, message, wparam, lparam));
  if (q.get() != &ThisQueue()) Notify(*q);
  return TRUE;
}

LRESULT SendMessageA(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  if (h == HWND_BROADCAST) {
    NotImplemented("SendMessageA to HWND_BROADCAST");
    return 0;
  }
  Guard lk(S().lock);
  Window* w = FindAny(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->foreign) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Shared ownership keeps both queues alive during the wait, when the lock is not held.
  std::shared_ptr<Queue> me = ThisQueueShared();
  std::shared_ptr<Queue> target = w->queue;
  // On the same thread the procedure is called directly, ahead of anything in the queue.
  if (target == me) {
    lk.unlock();
    return CallProc(h, message, wparam, lparam);
  }
  if (!target->alive) return 0;
  auto item = std::make_shared<SentItem>();
  item->hwnd = h;
  item->message = message;
  item->wparam = wparam;
  item->lparam = lparam;
  item->sender = me;
  target->sent.push_back(item);
  Notify(*target);
  // While waiting, answer what other threads send to this one, so that two threads sending to
  // each other do not lock up.
  while (!item->done) {
    if (!me->sent.empty()) {
      AnswerOneSent(lk, *me);
      continue;
    }
    // Releases the lock while waiting. Being woken proves nothing by itself, so the loop tests
    // done and the sent list again.
    me->wake.wait(lk);
  }
  return item->result;
}

void PostQuitMessage(int code) {
  std::lock_guard<std::mutex> l(S().lock);
  Queue& q = ThisQueue();
  // A second call before retrieval only replaces the exit code.
  q.quit = true;
  q.quit_code = code;
}

DWORD GetMessageTime() {
  std::lock_guard<std::mutex> l(S().lock);
  return ThisQueue().last_time;
}

DWORD GetMessagePos() {
  std::lock_guard<std::mutex> l(S().lock);
  POINT p = ThisQueue().last_pt;
  // x goes into the low word and y into the high word, each cut to 16 bits.
  return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

// --- Timers ---------------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // A period of 0 or 1 becomes 10 ms.
  elapse = std::clamp(elapse, kTimerMinimum, kTimerMaximum);
  std::lock_guard<std::mutex> l(S().lock);
  State& s = S();
  Queue* q;
  if (h != nullptr) {
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    q = w->queue.get();
  } else {
    q = &ThisQueue();
    bool live = false;
    for (const Timer& t : q->timers)
      if (t.hwnd == nullptr && t.id == id) live = true;
    // Without a window, the caller's id counts only if it names a live timer of this thread, which
    // is then replaced. Otherwise a new id is chosen.
    if (id == 0 || !live) {
      // A new id that no window-less timer of any thread uses.
      auto used = [&](UINT_PTR candidate) {
        for (auto& [tid, weak] : s.queues)
          if (auto other = weak.lock())
            for (const Timer& t : other->timers)
              if (t.hwnd == nullptr && t.id == candidate) return true;
        return false;
      };
      do {
        id = s.next_timer_id++;
        // Zero is skipped when the counter wraps, as it means failure.
        if (s.next_timer_id == 0) s.next_timer_id = 1;
      } while (id == 0 || used(id));
    }
  }
  DWORD due = timeGetTime() + elapse;
  bool replaced = false;
  // Setting a timer again restarts its period from now instead of adding a second one.
  for (Timer& t : q->timers) {
    if (t.hwnd == h && t.id == id) {
      t.period = elapse;
      t.proc = proc;
      t.due = due;
      replaced = true;
    }
  }
  if (!replaced) q->timers.push_back(Timer{h, id, elapse, proc, due});
  // The other thread may be waiting for a later moment than this timer's.
  if (q != &ThisQueue()) Notify(*q);
  // Id 0 is allowed for a window's timer, but returning it would look like a failure.
  if (h != nullptr && id == 0) return 1;
  return id;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  std::lock_guard<std::mutex> l(S().lock);
  Queue* q;
  if (h != nullptr) {
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = w->queue.get();
  } else {
    q = &ThisQueue();
  }
  // Window and id must both match. WM_TIMER is made at retrieval, so no message of the erased
  // timer is left in the queue.
  auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

// --- Not Windows: used by the cursor code ---------------------------------------------------------

namespace user::detail {

// With the lock held: a fresh mouse move for the window under a screen point (or the capture),
// as if the mouse had moved there.
void SynthesizeMouseMove(int x, int y) {
  State& s = S();
  Window* top = nullptr;
  if (Window* cap = Find(s.capture)) top = Root(cap);
  if (!top) {
    // Searched from the end of the list; the first visible, not minimized window whose client area
    // contains the point is taken.
    for (auto it = s.toplevels.rbegin(); it != s.toplevels.rend() && !top; ++it) {
      Window* w = Find(*it);
      if (!w || w->backend == 0 || (w->style & WS_VISIBLE) == 0 || w->minimized) continue;
      POINT o = ClientOrigin(*w);
      SIZE size = ClientSize(*w);
      if (x >= o.x && y >= o.y && x < o.x + size.cx && y < o.y + size.cy) top = w;
    }
  }
  if (!top || top->backend == 0) return;
  // The reverse of the step in ConvertMouse: the backend counts y from the top of the bar, so its
  // rows are added back.
  POINT o = ClientOrigin(*top);
  platform::InputEvent e;
  e.kind = platform::InputKind::MouseMove;
  e.window = top->backend;
  e.x = x - o.x;
  e.y = y - o.y + BarRows(*top);
  // Events already waiting in the backend come first.
  Pump();
  RouteEvent(e);
}

// Takes no lock itself. Bit 0x80 is set while the key is held, and 0x01 flips on each press.
BYTE KeyStateByte(UINT vk) { return ThisQueue().keys[vk & 0xFF]; }

}  // namespace user::detail

}  // namespace win
