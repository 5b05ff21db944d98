// Messages: posting, sending, WM_QUIT, filters, timers on the test clock, and queues per thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/kernel/time.h"
#include "tests/platform/user_test_support.h"

namespace user_test {
namespace {

DWORD ThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

TEST_F(UserTest, PostedSentAndQuitMessagesInWindowsOrder) {
  HWND h = Popup(0, 0, 10, 10, false);
  struct Reply {
    int value;
  } reply{0};
  g_hook = [&](HWND, UINT m, WPARAM w, LPARAM l, bool* handled) -> LRESULT {
    if (m != WM_USER + 2) return 0;
    reinterpret_cast<Reply*>(l)->value = static_cast<int>(w) * 2;  // a pointer travels in lParam
    *handled = true;
    return 99;
  };
  PostQuitMessage(3);
  PostMessageA(h, WM_USER + 1, 5, 6);
  PostMessageA(nullptr, WM_APP, 0, 0);  // a thread message
  // Sent to a window of this thread: its procedure runs at once.
  EXPECT_EQ(SendMessageA(h, WM_USER + 2, 21, reinterpret_cast<LPARAM>(&reply)), 99);
  EXPECT_EQ(reply.value, 42);

  MSG m;
  // A filter picks the thread message out of the middle; WM_QUIT waits for an empty queue.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_EQ(m.lParam, 6);
  EXPECT_EQ(DispatchMessageA(&m), 0);
  EXPECT_EQ(Messages(h, {WM_USER + 1}).size(), 1u);
  // A window filter does not see WM_QUIT, which belongs to the thread.
  EXPECT_FALSE(PeekMessageA(&m, h, 0, 0, PM_NOREMOVE));
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // A destroyed window as filter is an error.
  DestroyWindow(h);
  EXPECT_EQ(GetMessageA(&m, h, 0, 0), -1);
}

TEST_F(UserTest, WindowTimersRunOnTheTestClock) {
  backend_->SetClock(1000000);  // 1000 ms
  HWND h = Popup(0, 0, 10, 10, false);
  EXPECT_EQ(SetTimer(h, 7, 100, nullptr), 7u);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  std::vector<DWORD> times;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);  // waiting moves the test clock on
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.wParam, 7u);
    times.push_back(timeGetTime());
    DispatchMessageA(&m);
  }
  EXPECT_EQ(times, (std::vector<DWORD>{1100, 1200}));
  EXPECT_EQ(Messages(h, {WM_TIMER}).size(), 2u);

  // Re-arming the id changes its period, counted from now.
  SetTimer(h, 7, 30, nullptr);
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(timeGetTime(), 1230u);

  // However long nobody looks, one WM_TIMER waits per timer.
  backend_->AdvanceClock(1000 * 1000);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

  EXPECT_TRUE(KillTimer(h, 7));
  EXPECT_FALSE(KillTimer(h, 7));
  backend_->AdvanceClock(1000 * 1000);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

std::vector<std::pair<UINT_PTR, DWORD>> g_proc_calls;
void RecordTimer(HWND h, UINT m, UINT_PTR id, DWORD time) {
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(m, WM_TIMER);
  g_proc_calls.emplace_back(id, time);
}

TEST_F(UserTest, TimerProceduresAreCalledByDispatch) {
  backend_->SetClock(0);
  g_proc_calls.clear();
  UINT_PTR a = SetTimer(nullptr, 0, 50, RecordTimer);
  UINT_PTR b = SetTimer(nullptr, 0, 80, RecordTimer);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  MSG m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&RecordTimer));
    DispatchMessageA(&m);
  }
  EXPECT_EQ(g_proc_calls, (std::vector<std::pair<UINT_PTR, DWORD>>{{a, 50}, {b, 80}, {a, 100}}));
  // A WM_TIMER that no live timer stands behind calls nothing.
  MSG fake{nullptr, WM_TIMER, 12345, reinterpret_cast<LPARAM>(&RecordTimer), 0, {}};
  DispatchMessageA(&fake);
  EXPECT_EQ(g_proc_calls.size(), 3u);
  KillTimer(nullptr, a);
  KillTimer(nullptr, b);
}

TEST_F(UserTest, EachThreadHasItsOwnQueue) {
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> worker_id{0};
  std::atomic<DWORD> handled_on{0};
  // The hook is in place before the worker's window exists.
  g_hook = [&](HWND, UINT m, WPARAM w, LPARAM, bool* handled) -> LRESULT {
    if (m == WM_USER) {
      handled_on = ThreadId();
      *handled = true;
    }
    if (m == WM_USER + 1) {
      *handled = true;
      return static_cast<LRESULT>(w + ThreadId());  // answered on the worker's thread
    }
    if (m == WM_USER + 2) {
      PostQuitMessage(0);
      *handled = true;
    }
    return 0;
  };
  std::thread worker([&] {
    worker_id = ThreadId();
    HWND h = CreateWindowExA(0, kClass, "worker", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    window = h;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    DestroyWindow(h);
  });
  while (!window) std::this_thread::yield();
  HWND h = window;
  DWORD tid = GetWindowThreadProcessId(h, nullptr);
  EXPECT_EQ(tid, worker_id.load());

  ASSERT_TRUE(PostMessageA(h, WM_USER, 0, 0));
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // not this thread's
  for (int i = 0; i < 2000 && handled_on == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(handled_on.load(), tid);
  EXPECT_EQ(SendMessageA(h, WM_USER + 1, 1000, 0), static_cast<LRESULT>(1000 + tid));
  ASSERT_TRUE(PostThreadMessageA(tid, WM_USER + 5, 0, 0));
  ASSERT_TRUE(PostMessageA(h, WM_USER + 2, 0, 0));
  worker.join();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostThreadMessageA(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

}  // namespace
}  // namespace user_test
