// Windows: creation and destruction, geometry and frames, window words, the tree's queries and
// finding the windows of another running copy.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/user/present.h"
#include "tests/platform/user_test_support.h"

namespace user_test {
namespace {

// Exercises the Win32 window calls and checks them from three sides: the return value and last
// error, the messages RecordProc logged, and the state of the headless backend's window. A test
// often calls Clear() just before the step it examines, so that Log and Messages hold what that
// step caused. Where a test must act from inside a window procedure it sets g_hook, which TearDown
// resets before it destroys the windows kept in made_. The last tests look at windows published as
// files under the fixture's own runtime folder, once from a forked process.
TEST_F(UserTest, CreateAnswerOfMinusOneRefusesTheWindowAndDestroysIt) {
  int marker = 0;
  void* seen_param = nullptr;
  HWND seen = nullptr;
  g_hook = [&](HWND h, UINT m, WPARAM, LPARAM l, bool* handled) -> LRESULT {
    // Returning without setting *handled lets RecordProc go on to DefWindowProcA, so other
    // messages keep their default answer.
    if (m != WM_CREATE) return 0;
    seen = h;
    seen_param = reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams;
    *handled = true;
    return -1;
  };
  // lpCreateParams carries the last argument unchanged, so the address of marker must arrive in
  // WM_CREATE.
  HWND h = CreateWindowExA(0, kClass, "refused", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           &marker);
  EXPECT_EQ(h, nullptr);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen_param, &marker);
  EXPECT_FALSE(IsWindow(seen));
  // WM_SHOWWINDOW is among the kinds asked for but not among those expected, so the comparison
  // fails if the refused window was shown.
  EXPECT_EQ(Messages(seen, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY, WM_SHOWWINDOW}),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  // A refused window never reached the screen.
  EXPECT_TRUE(backend_->Windows().empty());
}

TEST_F(UserTest, UnknownClassAndChildWithoutParentFail) {
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_EQ(CreateWindowExA(0, kClass, "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
  WNDCLASSA again{};
  again.lpfnWndProc = RecordProc;
  again.lpszClassName = "usertestwindow";  // class names ignore case
  EXPECT_EQ(RegisterClassA(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

TEST_F(UserTest, DestroyFromInsideItsOwnProcedureAndChildrenFirst) {
  HWND parent = Popup(0, 0, 50, 50);
  HWND child = Child(parent, 0, 0, 10, 10);
  HWND grandchild = Child(child, 0, 0, 5, 5);
  // The nested destroy messages come back through this same hook, which leaves them to the default
  // since they are not WM_USER.
  g_hook = [&](HWND h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m != WM_USER) return 0;
    DestroyWindow(h);
    // The window is gone, but its procedure may still run to its end and ask about it.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SetWindowLongPtrA(h, GWLP_USERDATA, 1), 0);
    *handled = true;
    return 7;
  };
  Clear();
  EXPECT_EQ(SendMessageA(parent, WM_USER, 0, 0), 7);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(grandchild));
  // WM_DESTROY runs from the parent down and WM_NCDESTROY from the innermost child up, so children
  // get their last message before their parent does.
  std::vector<std::pair<HWND, UINT>> order;
  for (const Record& r : Log(nullptr, {WM_DESTROY, WM_NCDESTROY})) order.emplace_back(r.hwnd, r.message);
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{parent, WM_DESTROY},
                                                       {child, WM_DESTROY},
                                                       {grandchild, WM_DESTROY},
                                                       {grandchild, WM_NCDESTROY},
                                                       {child, WM_NCDESTROY},
                                                       {parent, WM_NCDESTROY}}));
  // The backend keeps a closed window in its list and marks it not open. The two children have no
  // backend window, hence one entry.
  ASSERT_EQ(backend_->Windows().size(), 1u);
  EXPECT_FALSE(backend_->Window(backend_->Windows()[0]).open);

  // WM_CLOSE's default destroys the window, also for a message taken from the queue.
  HWND other = Popup(0, 0, 5, 5, false);
  PostMessageA(other, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_FALSE(IsWindow(other));
}

TEST_F(UserTest, FramesFollowWindowsClassicMetrics) {
  struct Case {
    DWORD style, exstyle;
    BOOL menu;
    RECT expected;
  };
  // The numbers are sums of the metrics checked below. A sizing frame of 4 plus a caption of 19
  // gives a top of -23, and a menu of 19 makes it -42; with the fixed frame of 3 the top is -22 or
  // -41. In the last row the sizing frame of 4 and a client edge of 2 give 6.
  const Case cases[] = {
      {WS_OVERLAPPEDWINDOW, 0, FALSE, {-4, -23, 644, 484}},
      {WS_OVERLAPPEDWINDOW, 0, TRUE, {-4, -42, 644, 484}},
      {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, FALSE, {-3, -22, 643, 483}},
      {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, TRUE, {-3, -41, 643, 483}},
      {WS_OVERLAPPED, 0, FALSE, {-3, -22, 643, 483}},  // overlapped windows always have a caption
      {WS_POPUP, 0, FALSE, {0, 0, 640, 480}},
      {WS_POPUP, 0, TRUE, {0, -19, 640, 480}},
      {WS_POPUP | WS_BORDER, 0, FALSE, {-1, -1, 641, 481}},
      {WS_POPUP | WS_THICKFRAME, WS_EX_CLIENTEDGE, FALSE, {-6, -6, 646, 486}},
  };
  for (const Case& c : cases) {
    RECT r{0, 0, 640, 480};
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.exstyle));
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}),
              std::vector<LONG>({c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
        << "style " << std::hex << c.style << " menu " << c.menu;
  }
  EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 19);
  EXPECT_EQ(GetSystemMetrics(SM_CYMENU), 19);
  EXPECT_EQ(GetSystemMetrics(SM_CXFIXEDFRAME), 3);
  EXPECT_EQ(GetSystemMetrics(SM_CXSIZEFRAME), 4);
  EXPECT_EQ(GetSystemMetrics(SM_CXBORDER), 1);
  platform::ScreenInfo screen{1280, 720, 16};
  backend_->SetScreen(screen);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
}

TEST_F(UserTest, WindowSizedByAdjustWindowRectHasTheClientAreaAskedFor) {
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r{0, 0, 640, 480};
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_APPWINDOW);
  HWND h = Keep(CreateWindowExA(WS_EX_APPWINDOW, kClass, "main", style, 100, 50, r.right - r.left, r.bottom - r.top,
                                nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(h, nullptr);
  RECT client;
  GetClientRect(h, &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  POINT origin{0, 0};
  ClientToScreen(h, &origin);
  // 100 + 3 for the frame across, and 50 + 3 + 19 for the frame and the caption down.
  EXPECT_EQ(origin.x, 103);
  EXPECT_EQ(origin.y, 72);
  POINT back = origin;
  ScreenToClient(h, &back);
  EXPECT_EQ(back.x, 0);
  EXPECT_EQ(back.y, 0);

  // Resizing without moving reports the new client size; the window becomes visible with
  // SWP_SHOWWINDOW and its backend window has the client rectangle.
  Clear();
  SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  std::vector<Record> sizes = Log(h, {WM_SIZE});
  ASSERT_EQ(sizes.size(), 1u);
  // The frame takes 3 + 3 of the width and 3 + 19 + 3 of the height, so 294 by 175 remains.
  EXPECT_EQ(LOWORD(sizes[0].lparam), 300 - 6);
  EXPECT_EQ(HIWORD(sizes[0].lparam), 200 - 25);
  EXPECT_TRUE(Messages(h, {WM_MOVE}).empty());
  EXPECT_TRUE(IsWindowVisible(h));
  platform::WindowDesc desc = backend_->Window(LastBackendWindow()).desc;
  EXPECT_EQ(std::vector<int>({desc.x, desc.y, desc.width, desc.height}), std::vector<int>({103, 72, 294, 175}));

  // A style change without the caption moves the client area when the frame is next applied.
  SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
  Clear();
  // SWP_FRAMECHANGED applies the new style. The window itself stays at (100, 50), but without
  // frame and caption the client corner goes from (103, 72) to (100, 50), so WM_MOVE is sent
  // despite SWP_NOMOVE.
  SetWindowPos(h, nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  std::vector<Record> moves = Log(h, {WM_MOVE});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(moves[0].lparam), 100);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lparam), 50);
  desc = backend_->Window(LastBackendWindow()).desc;
  EXPECT_EQ(std::vector<int>({desc.x, desc.y, desc.width, desc.height}), std::vector<int>({100, 50, 640, 480}));
}

TEST_F(UserTest, WindowWordsLongsAndSubclassing) {
  HWND h = Popup(0, 0, 10, 10, false);  // the class has 16 bytes of window words
  // A return of 0 can be the old value or a failure, so the last error is cleared first to tell
  // them apart.
  SetLastError(0);
  EXPECT_EQ(SetWindowLongA(h, 0, 11), 0);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Offset 12 is the last that fits four bytes into 16; at 13 the value would end at byte 17.
  EXPECT_EQ(SetWindowLongA(h, 12, -5), 0);
  EXPECT_EQ(GetWindowLongA(h, 0), 11);
  EXPECT_EQ(GetWindowLongA(h, 12), -5);
  EXPECT_EQ(GetWindowLongA(h, 13), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  int object = 0;
  // A pointer takes eight bytes here, so 8 is its last valid offset and 9 is refused. This write
  // also replaces the -5 at offset 12.
  SetWindowLongPtrA(h, 8, reinterpret_cast<LONG_PTR>(&object));
  EXPECT_EQ(GetWindowLongPtrA(h, 8), reinterpret_cast<LONG_PTR>(&object));
  EXPECT_EQ(GetWindowLongPtrA(h, 9), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&object));
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&object));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & WS_POPUP, WS_POPUP);

  // Pointers do not fit a LONG: the LONG forms refuse the procedure.
  EXPECT_EQ(GetWindowLongA(h, GWL_WNDPROC), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  // A lambda converts to WNDPROC only if it captures nothing, so its state has to be static. The
  // counter is reset below because statics outlive a repeated run of the test.
  static WNDPROC previous;
  static int subclassed;
  subclassed = 0;
  WNDPROC sub = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER) ++subclassed;
    return CallWindowProcA(previous, w, m, wp, lp);
  };
  // The old procedure must be stored before a message arrives, since sub passes every message on
  // to previous.
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
  EXPECT_EQ(previous, &RecordProc);
  Clear();
  SendMessageA(h, WM_USER, 1, 2);
  EXPECT_EQ(subclassed, 1);
  EXPECT_EQ(Messages(h, {WM_USER}).size(), 1u);  // the old procedure saw it too
}

TEST_F(UserTest, TitlesVisibilityAndTheTree) {
  HWND top = Popup(0, 0, 40, 40, false);
  HWND child = Child(top, 0, 0, 10, 10);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetParent(top), nullptr);
  EXPECT_TRUE(IsChild(top, child));
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
  EXPECT_TRUE(backend_->Windows().empty());
  ShowWindow(top, SW_SHOWNORMAL);
  EXPECT_TRUE(IsWindowVisible(child));
  ASSERT_EQ(backend_->Windows().size(), 1u);

  const char title[] = "\x83\x94\x83\x41\x83\x93 ABC";  // code page 932
  ASSERT_TRUE(SetWindowTextA(top, title));
  char back[64];
  EXPECT_EQ(GetWindowTextA(top, back, sizeof back), static_cast<int>(sizeof title - 1));
  EXPECT_STREQ(back, title);
  // Three bytes hold two of the title and the terminating null, here exactly one double-byte
  // character.
  EXPECT_EQ(GetWindowTextA(top, back, 3), 2);
  EXPECT_EQ(GetWindowTextLengthA(top), static_cast<int>(sizeof title - 1));
  EXPECT_EQ(backend_->Window(LastBackendWindow()).desc.title_utf8, "\xE3\x83\xB4\xE3\x82\xA2\xE3\x83\xB3 ABC");

  // Hidden windows are found too, by class and title (class names without regard to case).
  HWND hidden = Keep(CreateWindowExA(0, kClass, "hidden one", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                     nullptr));
  EXPECT_EQ(FindWindowA("usertestwindow", "hidden one"), hidden);
  EXPECT_EQ(FindWindowA(nullptr, title), top);
  EXPECT_EQ(FindWindowA(kClass, "nobody"), nullptr);

  // Hiding keeps the backend window and clears its visible flag; the child turns invisible though
  // nothing was done to it directly.
  ShowWindow(top, SW_HIDE);
  EXPECT_FALSE(backend_->Window(LastBackendWindow()).desc.visible);
  EXPECT_FALSE(IsWindowVisible(child));
}

TEST_F(UserTest, MinimiseAndRestore) {
  HWND h = Popup(0, 0, 30, 20);
  Clear();
  ShowWindow(h, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(h));
  std::vector<Record> sizes = Log(h, {WM_SIZE});
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].wparam, SIZE_MINIMIZED);
  Clear();
  ShowWindow(h, SW_RESTORE);
  EXPECT_FALSE(IsIconic(h));
  sizes = Log(h, {WM_SIZE});
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].wparam, SIZE_RESTORED);
  EXPECT_EQ(sizes[0].lparam, MAKELPARAM(30, 20));
}

// A second copy of the program is a forked child with a window of its own.
TEST_F(UserTest, FindWindowSeesTheVisibleWindowsOfAnotherRunningCopy) {
  const char title[] = "\x83\x76\x83\x8D\x81\x5B\x83\x75";  // a title in code page 932
  // The child writes to ready once its windows exist; hold keeps it alive while the parent looks.
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  // The child inherits XDG_RUNTIME_DIR, so both processes use the same folder for published
  // windows.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both sides close the pipe ends they do not use. Otherwise the child's read from hold could
    // not see the end of the pipe if the parent dies.
    close(ready[0]);
    close(hold[1]);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ForkProbe";
    RegisterClassA(&wc);
    CreateWindowExA(0, "ForkProbe", title, WS_POPUP | WS_VISIBLE, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExA(0, "ForkProbe", "hidden", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(hold[0], &c, 1) < 0) _exit(1);  // until the parent lets go (or kills us)
    // _exit skips the exit handlers and static destructors the child copied from the test process.
    _exit(0);
  }
  // With this copy of the writing end closed, the read below returns 0 instead of waiting forever
  // if the child dies early.
  close(ready[1]);
  close(hold[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  HWND found = FindWindowA("forkprobe", title);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(IsWindow(found));
  DWORD pid = 0;
  GetWindowThreadProcessId(found, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(child));
  EXPECT_EQ(FindWindowA(nullptr, title), found);
  EXPECT_EQ(FindWindowA("ForkProbe", "hidden"), nullptr);  // only visible windows are published
  EXPECT_FALSE(PostMessageA(found, WM_USER, 0, 0));       // it receives no messages
  EXPECT_EQ(SendMessageA(found, WM_USER, 0, 0), 0);

  // A copy that ends without clean-up leaves a file that is then ignored and removed.
  kill(child, SIGKILL);
  // Until it is waited for, a killed child lingers as a zombie whose process id still exists, so
  // this must come before the checks.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(hold[1]);
  EXPECT_FALSE(IsWindow(found));
  EXPECT_EQ(FindWindowA("ForkProbe", title), nullptr);
  // The test process has no visible window itself, so an empty folder means the killed copy's file
  // was removed.
  EXPECT_TRUE(std::filesystem::is_empty(win::user::WindowRegistryFolder()));
}

TEST_F(UserTest, OwnVisibleWindowsArePublishedUntilHiddenOrDestroyed) {
  namespace fs = std::filesystem;
  // Counts the published windows. The error code overload keeps a folder that does not exist from
  // throwing; the count is then 0.
  auto entries = [] {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(win::user::WindowRegistryFolder(), ec); !ec && it != fs::directory_iterator();
         ++it)
      ++n;
    return n;
  };
  HWND h = Popup(0, 0, 4, 4, false);
  EXPECT_EQ(entries(), 0u);
  ShowWindow(h, SW_SHOW);
  EXPECT_EQ(entries(), 1u);
  HWND child = Child(h, 0, 0, 2, 2);  // children are not published
  (void)child;
  EXPECT_EQ(entries(), 1u);
  DestroyWindow(h);
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace user_test
