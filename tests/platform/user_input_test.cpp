// Input: the backend's events become mouse, keyboard and character messages for the right
// window with the right coordinates; hit testing, capture, activation and focus; cursors.
#include "tests/platform/user_test_support.h"

namespace user_test {
namespace {

using K = platform::InputKind;

// The defaulted comparison lets one EXPECT_EQ check both coordinates of a message together.
struct Point {
  int x, y;
  bool operator==(const Point&) const = default;
};
// GET_X_LPARAM and GET_Y_LPARAM sign-extend each 16-bit half, so a point left of or above the
// client area stays negative. An x of -15 read with LOWORD would come out as 65521.
Point At(LPARAM l) { return Point{GET_X_LPARAM(l), GET_Y_LPARAM(l)}; }

TEST_F(UserTest, TheTopmostVisibleEnabledChildTakesTheMouse) {
  HWND top = Popup(0, 0, 200, 100);
  platform::BackendWindow bw = LastBackendWindow();
  // The children overlap: a covers x 0 to 99 and b covers 50 to 149. A click at x = 60 hits both,
  // so stacking, enabling and visibility decide who gets it, while x = 150 lies just past b and
  // reaches only top.
  HWND a = Child(top, 0, 0, 100, 100);
  HWND b = Child(top, 50, 0, 100, 100);  // newer, so above a
  // Clearing first means that the log holds the messages of the latest click alone, so the counts
  // below are per click.
  auto click = [&](int x, int y) {
    Clear();
    Inject(K::MouseDown, bw, x, y);
    Inject(K::MouseUp, bw, x, y);
    Pump();
  };

  click(60, 10);
  std::vector<Record> got = Log(b, {WM_SETCURSOR, WM_LBUTTONDOWN});
  ASSERT_EQ(got.size(), 3u);  // the release has its WM_SETCURSOR too
  EXPECT_EQ(got[0].message, WM_SETCURSOR);  // WM_SETCURSOR comes before the mouse message
  EXPECT_EQ(got[0].wparam, reinterpret_cast<WPARAM>(b));
  EXPECT_EQ(got[0].lparam, static_cast<LPARAM>(MAKELONG(HTCLIENT, WM_LBUTTONDOWN)));
  EXPECT_EQ(got[1].wparam, MK_LBUTTON);
  // Mouse points are relative to the window that receives them: 60 less b's left edge of 50 gives
  // 10.
  EXPECT_EQ(At(got[1].lparam), (Point{10, 10}));
  EXPECT_TRUE(Log(a, {WM_LBUTTONDOWN}).empty());
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{60, 10}), b);
  EXPECT_EQ(WindowFromPoint(POINT{60, 10}), b);

  // A disabled window lets the mouse through to what lies beneath it.
  EnableWindow(b, FALSE);
  click(60, 10);
  ASSERT_EQ(Log(a, {WM_LBUTTONDOWN}).size(), 1u);
  EXPECT_EQ(At(Log(a, {WM_LBUTTONDOWN})[0].lparam), (Point{60, 10}));
  click(150, 10);
  ASSERT_EQ(Log(top, {WM_LBUTTONDOWN}).size(), 1u);
  EXPECT_EQ(At(Log(top, {WM_LBUTTONDOWN})[0].lparam), (Point{150, 10}));
  EXPECT_TRUE(Log(b, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE}).empty());
  EnableWindow(b, TRUE);

  // Raising a to the top of its siblings.
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // b is enabled again by now, so the new stacking order is the only reason the same point goes to
  // a.
  click(60, 10);
  EXPECT_EQ(Log(a, {WM_LBUTTONDOWN}).size(), 1u);
  EXPECT_TRUE(Log(b, {WM_LBUTTONDOWN}).empty());

  // A hidden window takes nothing either.
  ShowWindow(a, SW_HIDE);
  click(60, 10);
  EXPECT_EQ(Log(b, {WM_LBUTTONDOWN}).size(), 1u);
}

TEST_F(UserTest, CaptureTakesTheMouseAlsoOutsideTheWindow) {
  HWND top = Popup(10, 20, 200, 100);
  platform::BackendWindow bw = LastBackendWindow();
  HWND a = Child(top, 20, 30, 50, 40);
  HWND b = Child(top, 120, 0, 50, 40);
  EXPECT_EQ(SetCapture(a), nullptr);
  EXPECT_EQ(GetCapture(), a);
  Clear();
  // The point is relative to top's client area. Capture sends it to a, whose corner is at (20,
  // 30), giving (130, 50), and the next one, (5, 5), gives (-15, -25). Each move is pumped before
  // the next is injected, because Windows merges moves that are still waiting in the queue.
  Inject(K::MouseMove, bw, 150, 80);
  Pump();
  Inject(K::MouseMove, bw, 5, 5);
  Pump();
  std::vector<Record> moves = Log(a, {WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(At(moves[0].lparam), (Point{130, 50}));
  EXPECT_EQ(At(moves[1].lparam), (Point{-15, -25}));  // signed 16-bit pairs
  EXPECT_TRUE(Log(a, {WM_SETCURSOR}).empty());      // no WM_SETCURSOR while captured
  EXPECT_TRUE(Log(b, {WM_MOUSEMOVE}).empty());

  // SetCapture returns the window that held the capture before. That window is told of its loss
  // through WM_CAPTURECHANGED, whose lParam names the new holder, or is 0 when ReleaseCapture
  // leaves nobody holding it.
  EXPECT_EQ(SetCapture(b), a);
  std::vector<Record> changed = Log(a, {WM_CAPTURECHANGED});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].lparam, reinterpret_cast<LPARAM>(b));
  Clear();
  ReleaseCapture();
  ASSERT_EQ(Log(b, {WM_CAPTURECHANGED}).size(), 1u);
  EXPECT_EQ(Log(b, {WM_CAPTURECHANGED})[0].lparam, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  // This is the first move's point again, now without capture. It lies below b, which ends at y =
  // 40, and to the right of a, which ends at x = 70, so hit testing falls back to top.
  Inject(K::MouseMove, bw, 150, 80);
  Pump();
  EXPECT_TRUE(Log(a, {WM_MOUSEMOVE}).empty());
  EXPECT_EQ(Log(top, {WM_MOUSEMOVE}).size(), 1u);
}

TEST_F(UserTest, MouseMessagesCarryClientPointsButtonsAndKeys) {
  // A framed window: its client area starts at (104, 123) on the screen.
  HWND top = Keep(CreateWindowExA(0, kClass, "framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 208, 127, nullptr,
                                  nullptr, nullptr, nullptr));
  platform::BackendWindow bw = LastBackendWindow();
  // The backend window is placed at the client area, not at the outer frame: the frame takes 4
  // pixels on the left and 23 at the top. Injected points are therefore client points already.
  EXPECT_EQ(backend_->Window(bw).desc.x, 104);
  EXPECT_EQ(backend_->Window(bw).desc.y, 123);
  Key(K::KeyDown, bw, VK_SHIFT);
  Inject(K::MouseDown, bw, 10, 20, 1);
  Inject(K::MouseUp, bw, 10, 20, 1);
  Key(K::KeyUp, bw, VK_SHIFT);
  platform::InputEvent wheel;
  wheel.kind = K::MouseWheel;
  wheel.window = bw;
  wheel.x = 10;
  wheel.y = 20;
  wheel.wheel = -120;
  backend_->Inject(wheel);
  // The messages are examined as taken from the queue, because pt is a member of MSG and is not
  // among the arguments of a window procedure.
  std::vector<MSG> taken = Pump();
  std::vector<MSG> mouse;
  // The Shift presses come through the same queue, so only the mouse range is kept. It includes
  // the wheel.
  for (const MSG& m : taken)
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) mouse.push_back(m);
  ASSERT_EQ(mouse.size(), 3u);
  EXPECT_EQ(mouse[0].message, WM_RBUTTONDOWN);
  EXPECT_EQ(mouse[0].hwnd, top);
  // On a press wParam already includes the button going down. On the release that button is gone
  // from it and only the held Shift remains.
  EXPECT_EQ(mouse[0].wParam, MK_RBUTTON | MK_SHIFT);
  EXPECT_EQ(At(mouse[0].lParam), (Point{10, 20}));
  // pt is in screen coordinates: 104 + 10 = 114 and 123 + 20 = 143.
  EXPECT_EQ(mouse[0].pt.x, 114);
  EXPECT_EQ(mouse[0].pt.y, 143);
  EXPECT_EQ(mouse[1].message, WM_RBUTTONUP);
  EXPECT_EQ(mouse[1].wParam, MK_SHIFT);
  // The wheel goes to the focus window with the point on the screen.
  EXPECT_EQ(mouse[2].message, WM_MOUSEWHEEL);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(mouse[2].wParam), -120);
  EXPECT_EQ(At(mouse[2].lParam), (Point{114, 143}));
}

TEST_F(UserTest, DoubleClicksOnlyForClassesThatAskForThem) {
  backend_->SetClock(0);
  for (const char* cls : {kClass, kDoubleClickClass}) {
    HWND h = Popup(0, 0, 50, 50, true, cls);
    platform::BackendWindow bw = LastBackendWindow();
    Clear();
    for (int i = 0; i < 3; ++i) {
      Inject(K::MouseDown, bw, 5, 5);
      Inject(K::MouseUp, bw, 5, 5);
      Pump();
      // The test clock counts microseconds. The second click follows the first by 200 ms, close
      // enough for a double click, and the third follows the second by 600 ms. The last 600 ms
      // also keep the next class's first click apart from this one.
      backend_->AdvanceClock((i == 0 ? 200 : 600) * 1000);  // the third click comes too late
    }
    std::vector<UINT> downs = Messages(h, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK});
    if (cls == kClass)
      EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
    else
      EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
    DestroyWindow(h);
  }
}

TEST_F(UserTest, KeysAndTypedTextBecomeKeyAndCharMessages) {
  HWND top = Popup(0, 0, 50, 50);
  platform::BackendWindow bw = LastBackendWindow();
  HWND child = Child(top, 0, 0, 10, 10);
  // Keys are injected on top's backend window, but they are delivered to whichever window has the
  // focus, here the child.
  SetFocus(child);
  Key(K::KeyDown, bw, 'A');
  Text(bw, "a");
  // Nothing has been pumped yet, so the queue still holds the press. GetKeyState is checked only
  // after Pump, since it follows the messages a thread has taken from its queue.
  EXPECT_EQ(GetAsyncKeyState('A'), static_cast<SHORT>(0x8000));  // the backend's state, now
  Key(K::KeyDown, bw, 'A', true);
  Key(K::KeyUp, bw, 'A');
  // The three UTF-8 bytes become the code page 932 pair 0x82 0xA0, and an ANSI window gets them as
  // two WM_CHAR messages, lead byte first.
  Text(bw, "\xE3\x81\x82");  // a hiragana, two bytes in code page 932
  // No text is injected for Return, yet a WM_CHAR of 0x0D is expected: it must come from
  // translating the key press itself.
  Key(K::KeyDown, bw, VK_RETURN);
  Key(K::KeyUp, bw, VK_RETURN);
  // The message carries the general VK_SHIFT in wParam, while the key state is kept for both
  // VK_SHIFT and VK_LSHIFT.
  Key(K::KeyDown, bw, VK_LSHIFT);
  Pump();
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_LT(GetKeyState(VK_LSHIFT), 0);
  EXPECT_EQ(GetKeyState('A') & 0x8000, 0);
  Key(K::KeyUp, bw, VK_LSHIFT);
  Pump();
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);

  std::vector<std::pair<UINT, WPARAM>> got;
  for (const Record& r : Log(child, {WM_KEYDOWN, WM_KEYUP, WM_CHAR})) got.emplace_back(r.message, r.wparam);
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 'A'},
                                                       {WM_CHAR, 'a'},
                                                       {WM_KEYDOWN, 'A'},
                                                       {WM_KEYUP, 'A'},
                                                       {WM_CHAR, 0x82},
                                                       {WM_CHAR, 0xA0},
                                                       {WM_KEYDOWN, VK_RETURN},
                                                       {WM_CHAR, 0x0D},
                                                       {WM_KEYUP, VK_RETURN},
                                                       {WM_KEYDOWN, VK_SHIFT},
                                                       {WM_KEYUP, VK_SHIFT}}));
  std::vector<Record> keys = Log(child, {WM_KEYDOWN, WM_KEYUP});
  EXPECT_EQ(keys[0].lparam & (1 << 30), 0);  // first press
  EXPECT_NE(keys[1].lparam & (1 << 30), 0);  // auto-repeat: it was down before
  // Bit 30 is the previous state and bit 31 the transition, so a release has both set and the
  // shift leaves binary 11. The unsigned cast keeps a sign from being shifted in.
  EXPECT_EQ(static_cast<DWORD>(keys[2].lparam) >> 30, 3u);  // release: previous state and transition

  // With Alt held the keys come as WM_SYSKEY..., with the context bit.
  Clear();
  Key(K::KeyDown, bw, VK_MENU);
  Key(K::KeyDown, bw, 'X');
  Key(K::KeyUp, bw, 'X');
  Key(K::KeyUp, bw, VK_MENU);
  Pump();
  // The plain key messages are asked for as well, so that one wrongly sent in place of a WM_SYSKEY
  // message fails the checks.
  std::vector<Record> sys = Log(child, {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP});
  ASSERT_EQ(sys.size(), 4u);
  EXPECT_EQ(sys[0].message, WM_SYSKEYDOWN);
  EXPECT_EQ(sys[1].message, WM_SYSKEYDOWN);
  EXPECT_EQ(sys[1].wparam, static_cast<WPARAM>('X'));
  EXPECT_NE(sys[1].lparam & (1 << 29), 0);
  EXPECT_EQ(sys[2].message, WM_SYSKEYUP);
  EXPECT_EQ(sys[3].message, WM_SYSKEYUP);
}

TEST_F(UserTest, ActivationFocusMinimiseAndCloseComeFromTheBackend) {
  HWND top = Popup(0, 0, 50, 50);
  platform::BackendWindow bw = LastBackendWindow();
  HWND child = Child(top, 0, 0, 10, 10);
  EXPECT_EQ(GetActiveWindow(), top);
  SetFocus(child);
  EXPECT_EQ(GetFocus(), child);

  Clear();
  Inject(K::FocusLost, bw);
  Pump();
  std::vector<std::pair<HWND, UINT>> order;
  // Passing no window collects the messages of all windows in one sequence, which is what makes
  // the order between top and child testable.
  auto collect = [&] {
    order.clear();
    for (const Record& r : Log(nullptr, {WM_ACTIVATE, WM_ACTIVATEAPP, WM_SETFOCUS, WM_KILLFOCUS}))
      order.emplace_back(r.hwnd, r.message);
  };
  collect();
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{top, WM_ACTIVATE}, {top, WM_ACTIVATEAPP}, {child, WM_KILLFOCUS}}));
  EXPECT_EQ(Log(top, {WM_ACTIVATEAPP})[0].wparam, static_cast<WPARAM>(FALSE));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetActiveWindow(), nullptr);

  Clear();
  Inject(K::FocusGained, bw);
  Pump();
  collect();
  // On the way back WM_ACTIVATEAPP comes before WM_ACTIVATE, the reverse of the loss. The focus
  // lands on top and not on the child that had it, as DefWindowProcA gives the focus to the window
  // being activated.
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{top, WM_ACTIVATEAPP}, {top, WM_ACTIVATE}, {top, WM_SETFOCUS}}));
  EXPECT_EQ(LOWORD(Log(top, {WM_ACTIVATE})[0].wparam), WA_ACTIVE);
  EXPECT_EQ(GetActiveWindow(), top);

  // A disabled window gets no input.
  EnableWindow(top, FALSE);
  Clear();
  Inject(K::MouseMove, bw, 20, 20);
  Key(K::KeyDown, bw, 'Q');
  Key(K::KeyUp, bw, 'Q');
  Pump();
  EXPECT_TRUE(Log(nullptr, {WM_MOUSEMOVE, WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SETCURSOR}).empty());
  EnableWindow(top, TRUE);

  Clear();
  Inject(K::Minimized, bw);
  Pump();
  EXPECT_TRUE(IsIconic(top));
  Inject(K::Restored, bw);
  Pump();
  EXPECT_FALSE(IsIconic(top));
  std::vector<Record> sizes = Log(top, {WM_SIZE});
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].wparam, SIZE_MINIMIZED);
  EXPECT_EQ(sizes[1].wparam, SIZE_RESTORED);
  EXPECT_EQ(sizes[1].lparam, MAKELPARAM(50, 50));

  Clear();
  Inject(K::CloseRequested, bw);
  Pump();
  // A close request takes the same path as the system menu: WM_SYSCOMMAND leads to WM_CLOSE, whose
  // default handling destroys the window. A procedure that handles either message can thus stop
  // it.
  EXPECT_EQ(Messages(top, {WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}),
            (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(backend_->Window(bw).open);
}

TEST_F(UserTest, SetCursorPosAtTheSamePlaceGivesAFreshMouseMove) {
  HWND top = Popup(50, 60, 100, 100);
  platform::BackendWindow bw = LastBackendWindow();
  Inject(K::MouseMove, bw, 10, 10);
  Pump();
  Clear();
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 60);
  EXPECT_EQ(p.y, 70);
  // The position does not change, yet a move must still be queued. The window at (50, 60) sees
  // screen point (60, 70) as (10, 10).
  SetCursorPos(p.x, p.y);
  Pump();
  std::vector<Record> moves = Log(top, {WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(At(moves[0].lparam), (Point{10, 10}));
  Clear();
  SetCursorPos(80, 90);
  Pump();
  moves = Log(top, {WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(At(moves[0].lparam), (Point{30, 30}));
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 80);
}

TEST_F(UserTest, CursorsFromResourcesClassesAndTheDisplayCount) {
  HINSTANCE program = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
  HCURSOR empty = LoadCursorA(program, MAKEINTRESOURCEA(101));
  HCURSOR hand = LoadCursorA(program, MAKEINTRESOURCEA(106));
  HCURSOR arrow = LoadCursorA(program, MAKEINTRESOURCEA(123));
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(hand, nullptr);
  ASSERT_NE(arrow, nullptr);
  // Loading the same resource again gives the same handle, so handles can be compared to tell
  // cursors apart.
  EXPECT_EQ(LoadCursorA(program, MAKEINTRESOURCEA(106)), hand);
  EXPECT_EQ(LoadCursorA(program, MAKEINTRESOURCEA(999)), nullptr);
  EXPECT_NE(LoadCursorA(nullptr, IDC_WAIT), nullptr);

  SetCursor(hand);
  EXPECT_EQ(backend_->cursor(), platform::CursorShape::Hand);
  EXPECT_EQ(SetCursor(empty), hand);
  EXPECT_EQ(backend_->cursor(), platform::CursorShape::None);
  // Starting from the arrow ensures that the hand seen below was set by the mouse move over the
  // child.
  SetCursor(arrow);

  // A class cursor shows over the windows of the class (DefWindowProcA's WM_SETCURSOR).
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordProc;
  wc.hCursor = hand;
  wc.lpszClassName = "UserTestHand";
  RegisterClassA(&wc);
  HWND top = Popup(0, 0, 100, 100);
  Child(top, 50, 50, 20, 20, "UserTestHand");
  Inject(K::MouseMove, LastBackendWindow(), 55, 55);
  Pump();
  EXPECT_EQ(backend_->cursor(), platform::CursorShape::Hand);

  // ShowCursor keeps a count, and the cursor shows while it is 0 or more. Two hides take it to -2,
  // so the first show only reaches -1 and the cursor stays hidden until the second.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_FALSE(backend_->cursor_visible());
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_FALSE(backend_->cursor_visible());
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_TRUE(backend_->cursor_visible());
}

}  // namespace
}  // namespace user_test
