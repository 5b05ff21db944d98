/*
 * Keeps the state of windows, input, cursor, clipboard and audio in memory under lock_, while the
 * clock lives in two atomics read without it. Input travels from Inject through one queue to
 * WaitEvent, which reports it, and PollEvent, which removes it. Real-time waiters sleep on wake_
 * and test-clock waiters in waits, so whatever ends a wait has to notify both. WaitEvent takes
 * lock_ while it holds waits::Mutex(), so lock_ must be let go before calling into waits.
 */
#include "platform/backend/headless/headless.h"

#include "platform/backend/waits.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {
uint64_t SteadyMicroseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Virtual-key codes of the mouse buttons, as GetAsyncKeyState knows them.
uint32_t ButtonKey(int button) { return button == 1 ? 0x02u : button == 2 ? 0x04u : 0x01u; }
}  // namespace

HeadlessBackend::HeadlessBackend() : start_(SteadyMicroseconds()) {}

uint64_t HeadlessBackend::ClockMicroseconds() {
  if (frozen_.load()) return now_.load();
  return SteadyMicroseconds() - start_;
}

void HeadlessBackend::SleepMilliseconds(uint32_t ms) { waits::Sleep(ms); }

void HeadlessBackend::MoveTestClock(uint64_t microseconds) {
  if (!frozen_.load()) return;
  uint64_t now = now_.load();
  // Moves forward only: a failed exchange reloads now, so if another thread has already set a
  // later reading the loop ends and keeps it. With the clock at 5000, a call with 3000 changes
  // nothing.
  while (now < microseconds && !now_.compare_exchange_weak(now, microseconds)) {
  }
}

void HeadlessBackend::FreezeClock() {
  if (frozen_.load()) return;
  // The reading is stored before the flag; the other way round, another thread could see the clock
  // frozen and read a stale now_, 0 at first.
  now_.store(SteadyMicroseconds() - start_);
  frozen_.store(true);
  waits::Changed();  // real-time waits now wait for the test clock
}

void HeadlessBackend::SetClock(uint64_t microseconds) {
  // Unlike MoveTestClock, this may also set the clock back.
  now_.store(microseconds);
  frozen_.store(true);
  waits::Changed();
  waits::Settle(waits::kSettleBoundMs);
}

bool HeadlessBackend::SettleThreads(uint32_t bound_ms) { return waits::Settle(bound_ms); }

void HeadlessBackend::AdvanceClock(uint64_t microseconds) {
  // Brings now_ up to the real reading if the clock still runs; the sums below start from it.
  FreezeClock();
  if (&CurrentBackend() != this) {
    now_.fetch_add(microseconds);  // no wait runs on a clock that is not installed
    return;
  }
  // PassTime gets an absolute reading, not a span: at 2000, advancing by 500 passes 2500.
  waits::PassTime(now_.load() + microseconds);
}

ScreenInfo HeadlessBackend::Screen() {
  std::lock_guard<std::mutex> l(lock_);
  return screen_;
}

void HeadlessBackend::SetScreen(const ScreenInfo& screen) {
  std::lock_guard<std::mutex> l(lock_);
  screen_ = screen;
}

BackendWindow HeadlessBackend::OpenWindow(const WindowDesc& desc) {
  std::lock_guard<std::mutex> l(lock_);
  // Numbers start at 1, since 0 means no window, and a closed window's number is not handed out
  // again.
  BackendWindow id = next_window_++;
  WindowState& state = windows_[id];
  state.desc = desc;
  state.open = true;
  order_.push_back(id);
  return id;
}

void HeadlessBackend::CloseWindow(BackendWindow window) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = windows_.find(window);
  // The record stays, so Window() can still return the last frame and the present count after
  // closing.
  if (it != windows_.end()) it->second.open = false;
}

void HeadlessBackend::SetWindowTitle(BackendWindow window, const std::string& title_utf8) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = windows_.find(window);
  if (it != windows_.end()) it->second.desc.title_utf8 = title_utf8;
}

void HeadlessBackend::SetWindowRect(BackendWindow window, int x, int y, int width, int height) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  it->second.desc.x = x;
  it->second.desc.y = y;
  it->second.desc.width = width;
  it->second.desc.height = height;
}

void HeadlessBackend::ShowWindow(BackendWindow window, bool visible) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = windows_.find(window);
  if (it != windows_.end()) it->second.desc.visible = visible;
}

void HeadlessBackend::SetFullscreen(BackendWindow window, bool on) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = windows_.find(window);
  if (it != windows_.end()) it->second.desc.fullscreen = on;
}

void HeadlessBackend::Present(BackendWindow window, const PixelBuffer& frame) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = windows_.find(window);
  if (it == windows_.end() || !it->second.open) return;
  // The picture is copied and converted, so the record doesn't depend on the caller's buffer or
  // its format.
  PixelImage copy(frame.width, frame.height, PixelFormat::Xrgb8888());
  CopyPixels(frame, 0, 0, frame.width, frame.height, copy.view(), 0, 0);
  it->second.frame = std::move(copy);
  ++it->second.presents;
}

HeadlessBackend::WindowState HeadlessBackend::Window(BackendWindow window) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = windows_.find(window);
  return it == windows_.end() ? WindowState() : it->second;
}

std::vector<BackendWindow> HeadlessBackend::Windows() {
  std::lock_guard<std::mutex> l(lock_);
  return order_;
}

void HeadlessBackend::Inject(const InputEvent& event) {
  {
    std::lock_guard<std::mutex> l(lock_);
    // Key state changes here, not when the event is polled, so IsKeyDown can run ahead of the
    // queue. Keys and buttons share one set; repeated KeyDown events leave one entry, which a
    // single KeyUp clears.
    switch (event.kind) {
      case InputKind::KeyDown: keys_down_.insert(event.key); break;
      case InputKind::KeyUp: keys_down_.erase(event.key); break;
      case InputKind::MouseDown: keys_down_.insert(ButtonKey(event.button)); break;
      case InputKind::MouseUp: keys_down_.erase(ButtonKey(event.button)); break;
      default: break;
    }
    if (event.kind == InputKind::MouseMove || event.kind == InputKind::MouseDown || event.kind == InputKind::MouseUp) {
      auto it = windows_.find(event.window);
      // A window at (100, 50) and an event at (10, 20) put the mouse at (110, 70). An unknown
      // window counts as being at (0, 0).
      int ox = it != windows_.end() ? it->second.desc.x : 0;
      int oy = it != windows_.end() ? it->second.desc.y : 0;
      mouse_x_ = ox + event.x;
      mouse_y_ = oy + event.y;
    }
    events_.push_back(event);
    woken_ = true;
  }
  wake_.notify_all();
  waits::Changed();
}

bool HeadlessBackend::PollEvent(InputEvent& event) {
  std::lock_guard<std::mutex> l(lock_);
  if (events_.empty()) return false;
  event = events_.front();
  events_.pop_front();
  return true;
}

bool HeadlessBackend::WaitEvent(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> l(lock_);
  // woken_ stays set until a wait consumes it, so a Wake that comes before the wait isn't lost.
  // PollEvent leaves it set: after Inject and a poll that empties the queue, the next wait returns
  // false at once.
  if (!events_.empty() || woken_) {
    woken_ = false;
    return !events_.empty();
  }
  if (frozen_.load()) {
    // On the test clock a wait is time passing, up to what another thread posts meanwhile.
    l.unlock();
    std::unique_lock<std::mutex> w(waits::Mutex());
    // Widened to 64 bits before multiplying: 5,000,000 ms is 5,000,000,000 microseconds, too large
    // for 32 bits. The highest timeout value means no deadline.
    uint64_t until = timeout_ms == 0xFFFFFFFFu ? waits::kNoDeadline : now_.load() + uint64_t{timeout_ms} * 1000;
    waits::Wait(w, until, [&] {
      std::lock_guard<std::mutex> g(lock_);
      return woken_ || !events_.empty();
    });
    w.unlock();
    l.lock();
    woken_ = false;
    return !events_.empty();
  }
  wake_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return woken_ || !events_.empty(); });
  woken_ = false;
  return !events_.empty();
}

void HeadlessBackend::Wake() {
  {
    std::lock_guard<std::mutex> l(lock_);
    // Set under lock_, so a waiter can't miss it between checking its condition and going to
    // sleep.
    woken_ = true;
  }
  wake_.notify_all();
  waits::Changed();
}

bool HeadlessBackend::IsKeyDown(uint32_t virtual_key) {
  std::lock_guard<std::mutex> l(lock_);
  return keys_down_.count(virtual_key) != 0;
}

void HeadlessBackend::MousePosition(int& x, int& y) {
  std::lock_guard<std::mutex> l(lock_);
  x = mouse_x_;
  y = mouse_y_;
}

// Changes the position only; no MouseMove event is queued.
void HeadlessBackend::WarpMouse(int x, int y) {
  std::lock_guard<std::mutex> l(lock_);
  mouse_x_ = x;
  mouse_y_ = y;
}

void HeadlessBackend::SetCursor(CursorShape shape) {
  std::lock_guard<std::mutex> l(lock_);
  cursor_ = shape;
}

void HeadlessBackend::SetCursorImage(const PixelBuffer&, int, int) {
  std::lock_guard<std::mutex> l(lock_);
  // The picture isn't kept; cursor() reports Arrow from here on.
  cursor_ = CursorShape::Arrow;
}

void HeadlessBackend::ShowCursor(bool visible) {
  std::lock_guard<std::mutex> l(lock_);
  cursor_visible_ = visible;
}

bool HeadlessBackend::SetClipboardText(const std::string& utf8) {
  std::lock_guard<std::mutex> l(lock_);
  clipboard_text_ = utf8;
  return true;
}

bool HeadlessBackend::GetClipboardText(std::string& utf8) {
  std::lock_guard<std::mutex> l(lock_);
  utf8 = clipboard_text_;
  return true;
}

bool HeadlessBackend::SetClipboardImage(const PixelBuffer& frame) {
  std::lock_guard<std::mutex> l(lock_);
  PixelImage copy(frame.width, frame.height, PixelFormat::Xrgb8888());
  CopyPixels(frame, 0, 0, frame.width, frame.height, copy.view(), 0, 0);
  clipboard_image_ = std::move(copy);
  return true;
}

bool HeadlessBackend::OpenAudio(const AudioSpec& wanted, AudioPull pull) {
  std::lock_guard<std::mutex> l(lock_);
  // A refusal leaves an output opened earlier as it was; a success replaces its format and pull.
  if (!audio_available_) return false;
  audio_open_ = true;
  audio_spec_ = wanted;
  audio_pull_ = std::move(pull);
  return true;
}

void HeadlessBackend::CloseAudio() {
  std::lock_guard<std::mutex> l(lock_);
  audio_open_ = false;
  audio_pull_ = nullptr;
}

void HeadlessBackend::SetAudioAvailable(bool available) {
  std::lock_guard<std::mutex> l(lock_);
  // Affects later OpenAudio calls only; an output already open stays open.
  audio_available_ = available;
}

bool HeadlessBackend::IsAudioOpen() {
  std::lock_guard<std::mutex> l(lock_);
  return audio_open_;
}

std::vector<int16_t> HeadlessBackend::MixAudio(int frame_count) {
  AudioPull pull;
  int channels = 2;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (!audio_open_ || frame_count <= 0) return {};
    // Copied so that the pull runs without lock_, which is not recursive: a pull that calls back
    // into this backend would otherwise deadlock.
    pull = audio_pull_;
    channels = audio_spec_.channels;
  }
  // Samples are interleaved: 256 frames of 2 channels make 512 values. They start at zero, so
  // whatever the pull doesn't write is silence.
  std::vector<int16_t> out(static_cast<size_t>(frame_count) * static_cast<size_t>(channels), 0);
  if (pull) pull(out.data(), frame_count);
  return out;
}

bool HeadlessBackend::OpenUrl(const std::string& url) {
  std::lock_guard<std::mutex> l(lock_);
  // The address is only recorded, without a check of its form.
  urls_.push_back(url);
  return true;
}

HeadlessBackend& InstallHeadlessBackend() {
  auto backend = std::make_unique<HeadlessBackend>();
  // Taken before the move empties the pointer. The reference holds until another backend is
  // installed, which destroys this one.
  HeadlessBackend& ref = *backend;
  InstallBackend(std::move(backend));
  return ref;
}

}  // namespace platform
