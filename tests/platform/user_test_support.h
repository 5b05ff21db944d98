// A fixture for the window manager's tests: a fresh headless backend, a window class whose
// procedure records every message, and clean-up of the windows a test made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/user/user.h"
#include "tests/support/temp_dir.h"

namespace user_test {

using namespace win;

struct Record {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

inline std::mutex g_log_lock;
inline std::vector<Record> g_log;
// Answers a message instead of DefWindowProcA when it sets *handled.
inline std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool*)> g_hook;

inline LRESULT RecordProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  {
    std::lock_guard<std::mutex> lock(g_log_lock);
    g_log.push_back(Record{h, m, w, l});
  }
  if (g_hook) {
    bool handled = false;
    LRESULT r = g_hook(h, m, w, l, &handled);
    if (handled) return r;
  }
  return DefWindowProcA(h, m, w, l);
}

constexpr const char* kClass = "UserTestWindow";
constexpr const char* kDoubleClickClass = "UserTestDoubleClick";

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    // Windows published for other running copies go to a folder of this test.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    had_runtime_ = runtime != nullptr;
    if (runtime) old_runtime_ = runtime;
    setenv("XDG_RUNTIME_DIR", runtime_.str().c_str(), 1);
    static bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = RecordProc;
      wc.cbWndExtra = 16;
      wc.lpszClassName = kClass;
      RegisterClassA(&wc);
      wc.style = CS_DBLCLKS;
      wc.lpszClassName = kDoubleClickClass;
      RegisterClassA(&wc);
      return true;
    }();
    (void)registered;
    Drain();
    Clear();
  }

  void TearDown() override {
    g_hook = nullptr;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (IsWindow(*it)) DestroyWindow(*it);
    Drain();
    Clear();
    if (had_runtime_)
      setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

  // A borderless top-level window whose client area is the given rectangle of the screen.
  HWND Popup(int x, int y, int w, int h, bool visible = true, const char* cls = kClass) {
    return Keep(CreateWindowExA(0, cls, "popup", WS_POPUP | (visible ? WS_VISIBLE : 0), x, y, w, h, nullptr,
                                nullptr, nullptr, nullptr));
  }
  HWND Child(HWND parent, int x, int y, int w, int h, const char* cls = kClass) {
    return Keep(CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE, x, y, w, h, parent, nullptr, nullptr, nullptr));
  }
  HWND Keep(HWND h) {
    if (h) made_.push_back(h);
    return h;
  }

  // The backend window opened last (a visible top-level window opens one).
  platform::BackendWindow LastBackendWindow() {
    auto all = backend_->Windows();
    return all.empty() ? 0 : all.back();
  }

  void Inject(platform::InputKind kind, platform::BackendWindow window, int x = 0, int y = 0, int button = 0) {
    platform::InputEvent e;
    e.kind = kind;
    e.window = window;
    e.x = x;
    e.y = y;
    e.button = button;
    backend_->Inject(e);
  }
  void Key(platform::InputKind kind, platform::BackendWindow window, uint32_t key, bool repeat = false) {
    platform::InputEvent e;
    e.kind = kind;
    e.window = window;
    e.key = key;
    e.repeat = repeat;
    backend_->Inject(e);
  }
  void Text(platform::BackendWindow window, const std::string& utf8) {
    platform::InputEvent e;
    e.kind = platform::InputKind::Text;
    e.window = window;
    e.text_utf8 = utf8;
    backend_->Inject(e);
  }

  // Dispatches every waiting message (translating keys) and returns those taken, in order.
  std::vector<MSG> Pump() {
    std::vector<MSG> taken;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      taken.push_back(m);
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    return taken;
  }
  void Drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(g_log_lock);
    g_log.clear();
  }
  // The recorded messages of a window among the given kinds (all kinds when empty).
  static std::vector<Record> Log(HWND h, std::vector<UINT> kinds = {}) {
    std::lock_guard<std::mutex> lock(g_log_lock);
    std::vector<Record> out;
    for (const Record& r : g_log) {
      if (h && r.hwnd != h) continue;
      if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), r.message) == kinds.end()) continue;
      out.push_back(r);
    }
    return out;
  }
  static std::vector<UINT> Messages(HWND h, std::vector<UINT> kinds = {}) {
    std::vector<UINT> out;
    for (const Record& r : Log(h, kinds)) out.push_back(r.message);
    return out;
  }

  platform::HeadlessBackend* backend_ = nullptr;
  testing_support::TempDir runtime_;
  bool had_runtime_ = false;
  std::string old_runtime_;
  std::vector<HWND> made_;
};

}  // namespace user_test
