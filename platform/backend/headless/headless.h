// The headless backend: no display and no devices. Windows are records whose presented frames
// tests read back; input is injected; the clipboard, cursor and audio are state that tests
// inspect. Its clock runs in real time until a test takes hold of it (SetClock, AdvanceClock,
// FreezeClock); from then on time moves only when the test moves it or when the program sleeps
// or waits, so every run sees the same times.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/backend/backend.h"

namespace platform {

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();

  const char* Name() const override { return "headless"; }
  uint64_t ClockMicroseconds() override;
  void SleepMilliseconds(uint32_t ms) override;
  bool IsTestClock() override { return frozen_.load(); }
  void MoveTestClock(uint64_t microseconds) override;

  ScreenInfo Screen() override;
  BackendWindow OpenWindow(const WindowDesc& desc) override;
  void CloseWindow(BackendWindow window) override;
  void SetWindowTitle(BackendWindow window, const std::string& title_utf8) override;
  void SetWindowRect(BackendWindow window, int x, int y, int width, int height) override;
  void ShowWindow(BackendWindow window, bool visible) override;
  void SetFullscreen(BackendWindow window, bool on) override;
  void Present(BackendWindow window, const PixelBuffer& frame) override;

  bool PollEvent(InputEvent& event) override;
  bool WaitEvent(uint32_t timeout_ms) override;
  void Wake() override;
  bool IsKeyDown(uint32_t virtual_key) override;
  void MousePosition(int& x, int& y) override;
  void WarpMouse(int x, int y) override;

  void SetCursor(CursorShape shape) override;
  void SetCursorImage(const PixelBuffer& argb, int hot_x, int hot_y) override;
  void ShowCursor(bool visible) override;

  bool SetClipboardText(const std::string& utf8) override;
  bool GetClipboardText(std::string& utf8) override;
  bool SetClipboardImage(const PixelBuffer& frame) override;

  bool OpenAudio(const AudioSpec& wanted, AudioPull pull) override;
  void CloseAudio() override;

  bool OpenUrl(const std::string& url) override;

  // --- For tests -----------------------------------------------------------------------------
  // Stops the real clock at its current reading; time then moves only by the calls below.
  void FreezeClock();
  // Sets the test clock (and freezes it) to an absolute reading.
  void SetClock(uint64_t microseconds);
  // Lets time pass as a wait of the test's thread would: threads started by CreateThread see
  // each of their deadlines on the way and have settled when it returns (platform/backend/waits.h).
  void AdvanceClock(uint64_t microseconds);
  bool IsClockFrozen() const { return frozen_.load(); }
  // Waits (real time, at most bound_ms) until every thread started by CreateThread waits for
  // the test clock or has ended; false if one has not (a test fails rather than hangs).
  bool SettleThreads(uint32_t bound_ms = 5000);

  void SetScreen(const ScreenInfo& screen);

  struct WindowState {
    WindowDesc desc;
    bool open = false;
    int presents = 0;
    PixelImage frame;  // the last presented picture, as 32-bit X8R8G8B8
  };
  // A copy of a window's state (open false for an unknown window).
  WindowState Window(BackendWindow window);
  // The backend windows opened so far, in order (closed ones included).
  std::vector<BackendWindow> Windows();

  // Queues an input event. Key and button events also update the state IsKeyDown reports, mouse
  // events the mouse position (client coordinates plus the window's position).
  void Inject(const InputEvent& event);

  CursorShape cursor() { std::lock_guard<std::mutex> l(lock_); return cursor_; }
  bool cursor_visible() { std::lock_guard<std::mutex> l(lock_); return cursor_visible_; }
  bool has_clipboard_image() { std::lock_guard<std::mutex> l(lock_); return clipboard_image_.width() > 0; }
  PixelImage clipboard_image() { std::lock_guard<std::mutex> l(lock_); return clipboard_image_; }
  std::vector<std::string> opened_urls() { std::lock_guard<std::mutex> l(lock_); return urls_; }

  // Audio: with audio_available (the default) OpenAudio succeeds; MixAudio pulls frames from the
  // mixer as the device would.
  void SetAudioAvailable(bool available);
  bool IsAudioOpen();
  std::vector<int16_t> MixAudio(int frame_count);

 private:
  std::atomic<bool> frozen_{false};
  std::atomic<uint64_t> now_{0};
  uint64_t start_ = 0;

  std::mutex lock_;
  std::condition_variable wake_;
  bool woken_ = false;
  ScreenInfo screen_;
  std::map<BackendWindow, WindowState> windows_;
  std::vector<BackendWindow> order_;
  BackendWindow next_window_ = 1;
  std::deque<InputEvent> events_;
  std::set<uint32_t> keys_down_;
  int mouse_x_ = 0, mouse_y_ = 0;
  CursorShape cursor_ = CursorShape::Arrow;
  bool cursor_visible_ = true;
  std::string clipboard_text_;
  PixelImage clipboard_image_;
  std::vector<std::string> urls_;
  bool audio_available_ = true;
  bool audio_open_ = false;
  AudioSpec audio_spec_;
  AudioPull audio_pull_;
};

// Installs a fresh headless backend and returns it (for tests).
HeadlessBackend& InstallHeadlessBackend();

}  // namespace platform
