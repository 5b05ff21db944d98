#include "platform/backend/sdl/sdl_backend.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/backend/sdl/sdl_keys.h"

namespace platform {

namespace {

uint64_t SteadyMicroseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Mouse buttons as the virtual-key codes GetAsyncKeyState knows them.
constexpr uint32_t kVkLButton = 0x01, kVkRButton = 0x02, kVkMButton = 0x04, kVkXButton1 = 0x05, kVkXButton2 = 0x06;

struct SdlWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_w = 0, texture_h = 0;
  bool has_picture = false;  // the texture holds a presented frame
  bool fullscreen = false;
  // Without a window manager to carry out full screen, a borderless window covers the display;
  // windowed is the rectangle to go back to.
  bool covering = false;
  SDL_Rect windowed{0, 0, 0, 0};
  int mouse_x = 0, mouse_y = 0;  // the last client position the mouse was seen at
  // A window's renderer draws with a GL context that belongs to the thread that made it: what
  // another thread presents waits here until the owner next looks at the queue.
  std::thread::id owner;
  platform::PixelImage deferred;
  bool deferred_frame = false;
  bool deferred_render = false;
};

// Mesa's drivers keep allocations that only their own globals point at; once SDL closes the
// display and the driver is unloaded, leak checkers report them. A driver that stays loaded
// costs nothing and keeps the program's leak checks meaningful.
void KeepGraphicsDriversLoaded() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* list) {
        std::string path = info->dlpi_name ? info->dlpi_name : "";
        if (path.find("/dri/") != std::string::npos) static_cast<std::vector<std::string>*>(list)->push_back(path);
        return 0;
      },
      &drivers);
  for (const std::string& path : drivers) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool SdlX11HasWindowManager(SDL_Window* window);  // sdl_x11.cpp

// How long a wait for events sleeps between two looks at SDL's queue.
constexpr uint64_t kWaitStepMs = 4;
// How often, and how far apart, the X server is asked for a connection before the video fails.
constexpr int kDisplayTries = 20;
constexpr uint32_t kDisplayRetryMs = 100;

struct SdlBackend::Impl {
  uint64_t clock_start = SteadyMicroseconds();

  // Video: brought up once, on the thread that runs the message loop.
  std::mutex video_lock;
  bool video = false;
  bool video_failed = false;
  std::string video_error;
  std::atomic<bool> video_ready{false};
  std::atomic<bool> woken{false};
  std::mutex wake_lock;  // with wake_signal: ends a WaitEvent step when Wake is called
  std::condition_variable wake_signal;

  // SDL's video is one thread's at a time: a thread that looks for events holds this lock while
  // SDL pumps the X connection, and every other call that reaches SDL's video (windows, frames,
  // cursors, the clipboard, polling) takes it too. Taken before windows_lock, never after it.
  std::recursive_mutex sdl_lock;
  std::mutex windows_lock;
  std::map<BackendWindow, SdlWindow> windows;
  std::map<uint32_t, BackendWindow> by_sdl_id;
  BackendWindow next_window = 1;
  std::deque<InputEvent> pending;  // translated events that WaitEvent took out of SDL's queue

  std::map<CursorShape, SDL_Cursor*> cursors;
  SDL_Cursor* image_cursor = nullptr;

  std::mutex audio_lock;
  bool audio = false;
  SDL_AudioDeviceID audio_device = 0;
  AudioPull audio_pull;
  int audio_channels = 2;

  std::mutex picture_lock;
  std::string last_picture;

  bool EnsureVideo(std::string* error = nullptr);
  // sdl_lock for a call from any thread (a waiting thread holds it only while it pumps).
  std::unique_lock<std::recursive_mutex> LockSdl();
  SdlWindow* Find(BackendWindow window);
  BackendWindow FromSdlId(uint32_t id);
  void Render(SdlWindow& w);
  void ApplyScaling(SdlWindow& w);
  bool ApplyFullscreen(SdlWindow& w, bool on);
  bool EnsureTexture(SdlWindow& w, int width, int height);
  bool Translate(const SDL_Event& e, InputEvent& out);
  // With windows_lock held: the frame into the window's texture, then on the screen.
  void PresentNow(SdlWindow& w, const PixelBuffer& frame);
  // What other threads presented to this thread's windows meanwhile.
  void CatchUp();
  bool TranslateWindowEvent(const SDL_WindowEvent& e, InputEvent& out);
  void DestroyWindow(SdlWindow& w);

  static void AudioCallback(void* self, Uint8* stream, int len);
};

namespace {

// SDL's video on the desktop the environment names. Left to itself, SDL takes its offscreen
// driver when the X server cannot be reached, and the program's windows would then open where
// nobody sees them: so the desktop's driver is asked for by name (X, then Wayland), and the X
// server, which refuses a connection for a moment now and then while it lets go of clients that
// ended, is given a few tries. A driver that SDL_VIDEODRIVER names is taken as it is.
bool StartVideo(std::string* error) {
  auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
  };
  auto start = [&] {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    *error = SDL_GetError();
    return false;
  };
  if (named("SDL_VIDEODRIVER")) return start();
  std::vector<const char*> drivers;
  if (named("DISPLAY")) drivers.push_back("x11");
  if (named("WAYLAND_DISPLAY")) drivers.push_back("wayland");
  for (const char* driver : drivers) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    const int tries = std::strcmp(driver, "x11") == 0 ? kDisplayTries : 1;
    for (int i = 0; i < tries; ++i) {
      if (start()) {
        if (i > 0) std::fprintf(stderr, "sdl: %s answered only after %d tries (%s)\n", driver, i + 1, error->c_str());
        error->clear();
        return true;
      }
      if (i + 1 < tries) SDL_Delay(kDisplayRetryMs);
    }
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
  if (!drivers.empty()) return false;
  // No desktop in the environment (the caller asked for SDL all the same): SDL's choice among the
  // console's drivers, but not one that shows nothing.
  if (!start()) return false;
  const char* chosen = SDL_GetCurrentVideoDriver();
  if (chosen && std::strcmp(chosen, "offscreen") != 0 && std::strcmp(chosen, "dummy") != 0) return true;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  *error = std::string("no display; SDL found only its ") + (chosen ? chosen : "") + " driver";
  return false;
}

}  // namespace

bool SdlBackend::Impl::EnsureVideo(std::string* error) {
  std::lock_guard<std::mutex> l(video_lock);
  if (video) return true;
  if (video_failed) {
    if (error) *error = video_error;
    return false;
  }
  if (!StartVideo(&video_error)) {
    video_failed = true;
    std::fprintf(stderr, "sdl: cannot start the video: %s\n", video_error.c_str());
    if (error) *error = video_error;
    return false;
  }
  // Typed characters arrive as text events, as WM_CHAR would bring them.
  SDL_StartTextInput();
  video = true;
  video_ready.store(true);
  return true;
}

std::unique_lock<std::recursive_mutex> SdlBackend::Impl::LockSdl() {
  return std::unique_lock<std::recursive_mutex>(sdl_lock);
}

SdlWindow* SdlBackend::Impl::Find(BackendWindow window) {
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : &it->second;
}

BackendWindow SdlBackend::Impl::FromSdlId(uint32_t id) {
  auto it = by_sdl_id.find(id);
  return it == by_sdl_id.end() ? 0 : it->second;
}

void SdlBackend::Impl::ApplyScaling(SdlWindow& w) {
  if (w.fullscreen && w.texture_w > 0 && w.texture_h > 0) {
    // Letterboxed to the display with the picture's aspect; SDL maps mouse events back into
    // the picture's coordinates while a logical size is set.
    SDL_RenderSetLogicalSize(w.renderer, w.texture_w, w.texture_h);
    if (w.texture) SDL_SetTextureScaleMode(w.texture, SDL_ScaleModeLinear);
  } else {
    // Turning the logical size off leaves SDL's scale and viewport behind: reset them too.
    SDL_RenderSetLogicalSize(w.renderer, 0, 0);
    SDL_RenderSetScale(w.renderer, 1.0f, 1.0f);
    SDL_RenderSetViewport(w.renderer, nullptr);
    if (w.texture) SDL_SetTextureScaleMode(w.texture, SDL_ScaleModeNearest);
  }
}

bool SdlBackend::Impl::ApplyFullscreen(SdlWindow& w, bool on) {
  if (on) {
    if (SdlX11HasWindowManager(w.window)) {
      if (SDL_SetWindowFullscreen(w.window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        std::fprintf(stderr, "sdl: cannot enter full screen: %s\n", SDL_GetError());
        return false;
      }
    } else {
      SDL_Rect bounds;
      int display = SDL_GetWindowDisplayIndex(w.window);
      if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) {
        std::fprintf(stderr, "sdl: cannot enter full screen: %s\n", SDL_GetError());
        return false;
      }
      SDL_GetWindowPosition(w.window, &w.windowed.x, &w.windowed.y);
      SDL_GetWindowSize(w.window, &w.windowed.w, &w.windowed.h);
      SDL_SetWindowBordered(w.window, SDL_FALSE);
      SDL_SetWindowPosition(w.window, bounds.x, bounds.y);
      SDL_SetWindowSize(w.window, bounds.w, bounds.h);
      SDL_RaiseWindow(w.window);
      w.covering = true;
    }
  } else if (w.covering) {
    SDL_SetWindowSize(w.window, w.windowed.w, w.windowed.h);
    SDL_SetWindowPosition(w.window, w.windowed.x, w.windowed.y);
    SDL_SetWindowBordered(w.window, SDL_TRUE);
    w.covering = false;
  } else if (SDL_SetWindowFullscreen(w.window, 0) != 0) {
    std::fprintf(stderr, "sdl: cannot leave full screen: %s\n", SDL_GetError());
    return false;
  }
  w.fullscreen = on;
  ApplyScaling(w);
  return true;
}

bool SdlBackend::Impl::EnsureTexture(SdlWindow& w, int width, int height) {
  if (w.texture && w.texture_w == width && w.texture_h == height) return true;
  if (w.texture) SDL_DestroyTexture(w.texture);
  w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
  w.has_picture = false;
  if (!w.texture) {
    std::fprintf(stderr, "sdl: cannot make a %dx%d texture: %s\n", width, height, SDL_GetError());
    w.texture_w = w.texture_h = 0;
    return false;
  }
  SDL_SetTextureBlendMode(w.texture, SDL_BLENDMODE_NONE);
  w.texture_w = width;
  w.texture_h = height;
  ApplyScaling(w);
  return true;
}

void SdlBackend::Impl::Render(SdlWindow& w) {
  SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
  SDL_RenderClear(w.renderer);
  if (w.texture && w.has_picture) {
    if (w.fullscreen) {
      SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    } else {
      SDL_Rect dst{0, 0, w.texture_w, w.texture_h};
      SDL_RenderCopy(w.renderer, w.texture, nullptr, &dst);
    }
  }
  SDL_RenderPresent(w.renderer);
}

void SdlBackend::Impl::DestroyWindow(SdlWindow& w) {
  if (w.texture) SDL_DestroyTexture(w.texture);
  if (w.renderer) SDL_DestroyRenderer(w.renderer);
  if (w.window) SDL_DestroyWindow(w.window);
  w = SdlWindow();
}

bool SdlBackend::Impl::TranslateWindowEvent(const SDL_WindowEvent& e, InputEvent& out) {
  std::lock_guard<std::mutex> l(windows_lock);
  BackendWindow id = FromSdlId(e.windowID);
  if (!id) return false;
  out.window = id;
  switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = InputKind::FocusGained; return true;
    case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = InputKind::FocusLost; return true;
    case SDL_WINDOWEVENT_CLOSE: out.kind = InputKind::CloseRequested; return true;
    case SDL_WINDOWEVENT_MINIMIZED: out.kind = InputKind::Minimized; return true;
    case SDL_WINDOWEVENT_RESTORED: out.kind = InputKind::Restored; return true;
    case SDL_WINDOWEVENT_MOVED:
      out.kind = InputKind::Moved;
      out.x = e.data1;
      out.y = e.data2;
      return true;
    case SDL_WINDOWEVENT_EXPOSED: {
      // Put the last picture back at once (or as soon as the window's thread can); the program
      // may present a new one on Exposed.
      if (SdlWindow* w = Find(id)) {
        if (w->owner == std::this_thread::get_id())
          Render(*w);
        else
          w->deferred_render = true;
      }
      out.kind = InputKind::Exposed;
      return true;
    }
    default: return false;
  }
}

bool SdlBackend::Impl::Translate(const SDL_Event& e, InputEvent& out) {
  out = InputEvent();
  switch (e.type) {
    case SDL_WINDOWEVENT: return TranslateWindowEvent(e.window, out);
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      uint32_t sdl_id = e.type == SDL_MOUSEMOTION ? e.motion.windowID : e.button.windowID;
      int x = e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x;
      int y = e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y;
      std::lock_guard<std::mutex> l(windows_lock);
      BackendWindow id = FromSdlId(sdl_id);
      SdlWindow* w = Find(id);
      if (!w) return false;
      if (w->fullscreen && w->texture_w > 0) {
        // SDL has mapped the point into the picture; the bars beside it belong to its edge.
        x = std::clamp(x, 0, w->texture_w - 1);
        y = std::clamp(y, 0, w->texture_h - 1);
      }
      w->mouse_x = x;
      w->mouse_y = y;
      out.window = id;
      out.x = x;
      out.y = y;
      if (e.type == SDL_MOUSEMOTION) {
        out.kind = InputKind::MouseMove;
        return true;
      }
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: out.button = 0; break;
        case SDL_BUTTON_RIGHT: out.button = 1; break;
        case SDL_BUTTON_MIDDLE: out.button = 2; break;
        default: return false;
      }
      out.kind = e.type == SDL_MOUSEBUTTONDOWN ? InputKind::MouseDown : InputKind::MouseUp;
      return true;
    }
    case SDL_MOUSEWHEEL: {
      std::lock_guard<std::mutex> l(windows_lock);
      BackendWindow id = FromSdlId(e.wheel.windowID);
      SdlWindow* w = Find(id);
      if (!w || e.wheel.y == 0) return false;
      int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      out.kind = InputKind::MouseWheel;
      out.window = id;
      out.x = w->mouse_x;
      out.y = w->mouse_y;
      out.wheel = notches * 120;
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      uint32_t vk = VirtualKeyFromSdl(e.key.keysym.sym, e.key.keysym.mod);
      if (!vk) return false;
      {
        std::lock_guard<std::mutex> l(windows_lock);
        out.window = FromSdlId(e.key.windowID);
      }
      out.kind = e.type == SDL_KEYDOWN ? InputKind::KeyDown : InputKind::KeyUp;
      out.key = vk;
      out.repeat = e.key.repeat != 0;
      return true;
    }
    case SDL_TEXTINPUT: {
      if (!e.text.text[0]) return false;
      {
        std::lock_guard<std::mutex> l(windows_lock);
        out.window = FromSdlId(e.text.windowID);
      }
      out.kind = InputKind::Text;
      out.text_utf8 = e.text.text;
      return true;
    }
    default:
      // SDL_QUIT among them: closing comes as CloseRequested of the window, and signals are
      // left to their default handling.
      return false;
  }
}

void SdlBackend::Impl::AudioCallback(void* self, Uint8* stream, int len) {
  Impl* impl = static_cast<Impl*>(self);
  std::memset(stream, 0, static_cast<size_t>(len));
  int frame_bytes = static_cast<int>(sizeof(int16_t)) * impl->audio_channels;
  if (impl->audio_pull && frame_bytes > 0) impl->audio_pull(reinterpret_cast<int16_t*>(stream), len / frame_bytes);
}

// --- SdlBackend ----------------------------------------------------------------------------------

SdlBackend::SdlBackend() : impl_(std::make_unique<Impl>()) {
  // Ctrl-C and SIGTERM end the program as they would without SDL.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A windowed game should not switch the desktop's compositor off.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The click that activates a window reaches it, as on Windows.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_APP_NAME, "vtrl");
}

SdlBackend::~SdlBackend() {
  CloseAudio();
  {
    std::lock_guard<std::mutex> l(impl_->audio_lock);
    if (impl_->audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    impl_->audio = false;
  }
  if (impl_->video) {
    KeepGraphicsDriversLoaded();
    for (auto& [shape, cursor] : impl_->cursors) SDL_FreeCursor(cursor);
    if (impl_->image_cursor) SDL_FreeCursor(impl_->image_cursor);
    for (auto& [id, w] : impl_->windows) impl_->DestroyWindow(w);
    impl_->windows.clear();
    SDL_StopTextInput();
    impl_->video_ready.store(false);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool SdlBackend::OpenDisplay(std::string* error) { return impl_->EnsureVideo(error); }

std::string SdlBackend::VideoDriver() const {
  if (!impl_->video_ready.load()) return std::string();
  const char* name = SDL_GetCurrentVideoDriver();
  return name ? name : "";
}

uint64_t SdlBackend::ClockMicroseconds() { return SteadyMicroseconds() - impl_->clock_start; }

void SdlBackend::SleepMilliseconds(uint32_t ms) { SDL_Delay(ms); }

ScreenInfo SdlBackend::Screen() {
  auto sdl = impl_->LockSdl();
  ScreenInfo info;
  if (!impl_->EnsureVideo()) return info;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
    std::fprintf(stderr, "sdl: cannot read the desktop's display mode: %s\n", SDL_GetError());
    return info;
  }
  info.width = mode.w;
  info.height = mode.h;
  int bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
  // X8R8G8B8 reports 24 bits in 4 bytes; a Windows desktop of that kind says 32.
  if (SDL_BYTESPERPIXEL(mode.format) == 4) bits = 32;
  if (bits > 0) info.bits_per_pixel = bits;
  return info;
}

BackendWindow SdlBackend::OpenWindow(const WindowDesc& desc) {
  auto sdl = impl_->LockSdl();
  if (!impl_->EnsureVideo()) return 0;
  int width = std::max(desc.width, 1), height = std::max(desc.height, 1);
  Uint32 flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  SdlWindow w;
  w.window = SDL_CreateWindow(desc.title_utf8.c_str(), desc.x, desc.y, width, height, flags);
  if (!w.window) {
    std::fprintf(stderr, "sdl: cannot open a %dx%d window: %s\n", width, height, SDL_GetError());
    return 0;
  }
  // Presenting waits for the display's refresh where the desktop offers it, so that a game drawing
  // as fast as it can draws no more frames than are shown; else it presents at once.
  w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, 0);
  if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
  if (!w.renderer) {
    std::fprintf(stderr, "sdl: cannot make a renderer for the window: %s\n", SDL_GetError());
    SDL_DestroyWindow(w.window);
    return 0;
  }
  if (!impl_->EnsureTexture(w, width, height)) {
    impl_->DestroyWindow(w);
    return 0;
  }
  if (desc.fullscreen) impl_->ApplyFullscreen(w, true);
  w.owner = std::this_thread::get_id();
  std::lock_guard<std::mutex> l(impl_->windows_lock);
  BackendWindow id = impl_->next_window++;
  impl_->by_sdl_id[SDL_GetWindowID(w.window)] = id;
  impl_->windows[id] = w;
  return id;
}

void SdlBackend::CloseWindow(BackendWindow window) {
  auto sdl = impl_->LockSdl();
  std::lock_guard<std::mutex> l(impl_->windows_lock);
  SdlWindow* w = impl_->Find(window);
  if (!w) return;
  impl_->by_sdl_id.erase(SDL_GetWindowID(w->window));
  impl_->DestroyWindow(*w);
  impl_->windows.erase(window);
}

void SdlBackend::SetWindowTitle(BackendWindow window, const std::string& title_utf8) {
  auto sdl = impl_->LockSdl();
  std::lock_guard<std::mutex> l(impl_->windows_lock);
  if (SdlWindow* w = impl_->Find(window)) SDL_SetWindowTitle(w->window, title_utf8.c_str());
}

void SdlBackend::SetWindowRect(BackendWindow window, int x, int y, int width, int height) {
  auto sdl = impl_->LockSdl();
  std::lock_guard<std::mutex> l(impl_->windows_lock);
  SdlWindow* w = impl_->Find(window);
  if (!w) return;
  if (w->covering) {
    // Kept for the return from full screen.
    w->windowed = SDL_Rect{x, y, std::max(width, 1), std::max(height, 1)};
    return;
  }
  SDL_SetWindowPosition(w->window, x, y);
  SDL_SetWindowSize(w->window, std::max(width, 1), std::max(height, 1));
}

void SdlBackend::ShowWindow(BackendWindow window, bool visible) {
  auto sdl = impl_->LockSdl();
  std::lock_guard<std::mutex> l(impl_->windows_lock);
  SdlWindow* w = impl_->Find(window);
  if (!w) return;
  if (visible) {
    SDL_ShowWindow(w->window);
  } else {
    SDL_HideWindow(w->window);
  }
}

void SdlBackend::SetFullscreen(BackendWindow window, bool on) {
  auto sdl = impl_->LockSdl();
  std::lock_guard<std::mutex> l(impl_->windows_lock);
  SdlWindow* w = impl_->Find(window);
  if (!w || w->fullscreen == on) return;
  if (impl_->ApplyFullscreen(*w, on)) impl_->Render(*w);
}

void SdlBackend::Impl::PresentNow(SdlWindow& w, const PixelBuffer& frame) {
  if (!EnsureTexture(w, frame.width, frame.height)) return;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(w.texture, nullptr, &pixels, &pitch) != 0) {
    std::fprintf(stderr, "sdl: cannot lock the window's texture: %s\n", SDL_GetError());
    return;
  }
  PixelBuffer target;
  target.bits = static_cast<uint8_t*>(pixels);
  target.width = frame.width;
  target.height = frame.height;
  target.pitch = pitch;
  target.format = PixelFormat::Xrgb8888();
  CopyPixels(frame, 0, 0, frame.width, frame.height, target, 0, 0);
  SDL_UnlockTexture(w.texture);
  w.has_picture = true;
  Render(w);
}

void SdlBackend::Impl::CatchUp() {
  std::lock_guard<std::mutex> l(windows_lock);
  const std::thread::id self = std::this_thread::get_id();
  for (auto& [id, w] : windows) {
    if (w.owner != self) continue;
    if (w.deferred_frame) {
      PresentNow(w, w.deferred.view());
      w.deferred = PixelImage();
    } else if (w.deferred_render) {
      Render(w);
    }
    w.deferred_frame = w.deferred_render = false;
  }
}

void SdlBackend::Present(BackendWindow window, const PixelBuffer& frame) {
  if (!frame.Valid()) return;
  auto sdl = impl_->LockSdl();
  std::lock_guard<std::mutex> l(impl_->windows_lock);
  SdlWindow* w = impl_->Find(window);
  if (!w) return;
  if (w->owner != std::this_thread::get_id()) {
    w->deferred = PixelImage(frame.width, frame.height, PixelFormat::Xrgb8888());
    CopyPixels(frame, 0, 0, frame.width, frame.height, w->deferred.view(), 0, 0);
    w->deferred_frame = true;
    return;
  }
  impl_->PresentNow(*w, frame);
}

bool SdlBackend::PollEvent(InputEvent& event) {
  auto sdl = impl_->LockSdl();
  if (impl_->video_ready.load()) impl_->CatchUp();
  if (!impl_->pending.empty()) {
    event = std::move(impl_->pending.front());
    impl_->pending.pop_front();
    return true;
  }
  if (!impl_->video_ready.load()) return false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (impl_->Translate(e, event)) return true;
  }
  return false;
}

bool SdlBackend::WaitEvent(uint32_t timeout_ms) {
  // SDL is not asked to wait itself: its wait keeps a window to wake that may be destroyed
  // meanwhile, and an event pushed from another thread (as Wake did) then reads the window gone.
  // The queue is pumped in short steps instead, with the lock held only while it is pumped, and
  // Wake ends a step at once.
  const bool video = impl_->EnsureVideo();
  const uint64_t start = ClockMicroseconds();
  for (;;) {
    if (video) {
      std::lock_guard<std::recursive_mutex> sdl(impl_->sdl_lock);
      impl_->CatchUp();
      if (impl_->pending.empty()) {
        SDL_PumpEvents();
        SDL_Event e;
        while (impl_->pending.empty() && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
          InputEvent event;
          if (impl_->Translate(e, event)) impl_->pending.push_back(std::move(event));
        }
      }
      if (!impl_->pending.empty()) return true;
    }
    if (impl_->woken.exchange(false)) return false;
    uint64_t spent_ms = (ClockMicroseconds() - start) / 1000;
    if (timeout_ms != kInfinite && spent_ms >= timeout_ms) return false;
    uint64_t step = kWaitStepMs;
    if (timeout_ms != kInfinite) step = std::min<uint64_t>(step, timeout_ms - spent_ms);
    std::unique_lock<std::mutex> l(impl_->wake_lock);
    impl_->wake_signal.wait_for(l, std::chrono::milliseconds(step), [&] { return impl_->woken.load(); });
  }
}

void SdlBackend::Wake() {
  {
    std::lock_guard<std::mutex> l(impl_->wake_lock);
    impl_->woken.store(true);
  }
  impl_->wake_signal.notify_all();
}

void SdlBackend::ThreadEnding() {
  // SDL keeps per-thread data (the current GL window and context among it) that it frees only
  // for threads it made itself; a thread of ours that drew a window would leave it behind.
  if (!impl_->video_ready.load()) return;
  SDL_TLSCleanup();
}

bool SdlBackend::IsKeyDown(uint32_t virtual_key) {
  if (!impl_->video_ready.load()) return false;
  switch (virtual_key) {
    case kVkLButton: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    case kVkRButton: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK) != 0;
    case kVkMButton: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_MMASK) != 0;
    case kVkXButton1: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_X1MASK) != 0;
    case kVkXButton2: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_X2MASK) != 0;
    default: break;
  }
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  int32_t keys[4];
  int n = SdlKeysOfVirtualKey(virtual_key, keys, 4);
  for (int i = 0; i < n; ++i) {
    SDL_Scancode code = SDL_GetScancodeFromKey(keys[i]);
    if (code > SDL_SCANCODE_UNKNOWN && code < count && state[code]) return true;
  }
  return false;
}

void SdlBackend::MousePosition(int& x, int& y) {
  x = 0;
  y = 0;
  if (!impl_->video_ready.load()) return;
  auto sdl = impl_->LockSdl();
  SDL_GetGlobalMouseState(&x, &y);
}

void SdlBackend::WarpMouse(int x, int y) {
  auto sdl = impl_->LockSdl();
  if (!impl_->EnsureVideo()) return;
  SDL_WarpMouseGlobal(x, y);
}

void SdlBackend::SetCursor(CursorShape shape) {
  auto sdl = impl_->LockSdl();
  if (!impl_->EnsureVideo()) return;
  SDL_Cursor*& cursor = impl_->cursors[shape];
  if (!cursor) {
    if (shape == CursorShape::None) {
      // An empty picture hides the cursor without touching ShowCursor's count.
      Uint8 data[1] = {0}, mask[1] = {0};
      cursor = SDL_CreateCursor(data, mask, 8, 1, 0, 0);
    } else {
      SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
      switch (shape) {
        case CursorShape::Hand: id = SDL_SYSTEM_CURSOR_HAND; break;
        case CursorShape::Wait: id = SDL_SYSTEM_CURSOR_WAIT; break;
        case CursorShape::IBeam: id = SDL_SYSTEM_CURSOR_IBEAM; break;
        case CursorShape::Cross: id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
        default: break;
      }
      cursor = SDL_CreateSystemCursor(id);
    }
    if (!cursor) {
      std::fprintf(stderr, "sdl: cannot make a cursor: %s\n", SDL_GetError());
      impl_->cursors.erase(shape);
      return;
    }
  }
  SDL_SetCursor(cursor);
  if (impl_->image_cursor) {
    SDL_FreeCursor(impl_->image_cursor);
    impl_->image_cursor = nullptr;
  }
}

void SdlBackend::SetCursorImage(const PixelBuffer& argb, int hot_x, int hot_y) {
  auto sdl = impl_->LockSdl();
  if (!argb.Valid() || !impl_->EnsureVideo()) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, argb.width, argb.height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) {
    std::fprintf(stderr, "sdl: cannot make a cursor picture: %s\n", SDL_GetError());
    return;
  }
  PixelBuffer target;
  target.bits = static_cast<uint8_t*>(surface->pixels);
  target.width = argb.width;
  target.height = argb.height;
  target.pitch = surface->pitch;
  target.format = PixelFormat::Argb8888();
  CopyPixels(argb, 0, 0, argb.width, argb.height, target, 0, 0);
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, std::clamp(hot_x, 0, argb.width - 1),
                                             std::clamp(hot_y, 0, argb.height - 1));
  SDL_FreeSurface(surface);
  if (!cursor) {
    std::fprintf(stderr, "sdl: cannot make a cursor: %s\n", SDL_GetError());
    return;
  }
  SDL_SetCursor(cursor);
  if (impl_->image_cursor) SDL_FreeCursor(impl_->image_cursor);
  impl_->image_cursor = cursor;
}

void SdlBackend::ShowCursor(bool visible) {
  auto sdl = impl_->LockSdl();
  if (!impl_->EnsureVideo()) return;
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool SdlBackend::SetClipboardText(const std::string& utf8) {
  auto sdl = impl_->LockSdl();
  if (!impl_->EnsureVideo()) return false;
  if (SDL_SetClipboardText(utf8.c_str()) != 0) {
    std::fprintf(stderr, "sdl: cannot set the clipboard's text: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

bool SdlBackend::GetClipboardText(std::string& utf8) {
  auto sdl = impl_->LockSdl();
  utf8.clear();
  if (!impl_->EnsureVideo() || !SDL_HasClipboardText()) return false;
  char* text = SDL_GetClipboardText();
  if (!text) return false;
  utf8 = text;
  SDL_free(text);
  return !utf8.empty();
}

std::string SdlBackend::PicturesFolder() {
  const char* xdg = std::getenv("XDG_PICTURES_DIR");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (passwd* pw = getpwuid(getuid())) base = pw->pw_dir ? pw->pw_dir : "";
  }
  if (base.empty()) return std::string();
  return base + "/Pictures";
}

std::string SdlBackend::last_saved_picture() const {
  std::lock_guard<std::mutex> l(impl_->picture_lock);
  return impl_->last_picture;
}

bool SdlBackend::SetClipboardImage(const PixelBuffer& frame) {
  if (!frame.Valid()) return false;
  std::string folder = PicturesFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "sdl: no pictures folder to save the picture in (neither XDG_PICTURES_DIR nor HOME)\n");
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "sdl: cannot make the pictures folder %s\n", folder.c_str());
    return false;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // Two pictures within one second keep both.
  std::string path = folder + "/vtrl-" + stamp + ".bmp";
  for (int n = 2; std::filesystem::exists(path, ec) && n < 100; ++n)
    path = folder + "/vtrl-" + stamp + "-" + std::to_string(n) + ".bmp";

  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, frame.width, frame.height, 32, SDL_PIXELFORMAT_RGB888);
  if (!surface) {
    std::fprintf(stderr, "sdl: cannot make a picture to save: %s\n", SDL_GetError());
    return false;
  }
  PixelBuffer target;
  target.bits = static_cast<uint8_t*>(surface->pixels);
  target.width = frame.width;
  target.height = frame.height;
  target.pitch = surface->pitch;
  target.format = PixelFormat::Xrgb8888();
  CopyPixels(frame, 0, 0, frame.width, frame.height, target, 0, 0);
  int result = SDL_SaveBMP(surface, path.c_str());
  SDL_FreeSurface(surface);
  if (result != 0) {
    std::fprintf(stderr, "sdl: cannot save the picture as %s: %s\n", path.c_str(), SDL_GetError());
    return false;
  }
  std::lock_guard<std::mutex> l(impl_->picture_lock);
  impl_->last_picture = path;
  return true;
}

bool SdlBackend::OpenAudio(const AudioSpec& wanted, AudioPull pull) {
  CloseAudio();
  std::lock_guard<std::mutex> l(impl_->audio_lock);
  if (!impl_->audio) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "sdl: no audio: %s\n", SDL_GetError());
      return false;
    }
    impl_->audio = true;
  }
  if (wanted.rate <= 0 || wanted.channels <= 0 || wanted.channels > 8) return false;
  impl_->audio_pull = std::move(pull);
  impl_->audio_channels = wanted.channels;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = wanted.rate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(wanted.channels);
  want.samples = 1024;
  want.callback = &Impl::AudioCallback;
  want.userdata = impl_.get();
  SDL_AudioSpec have;
  // No changes allowed: SDL converts to whatever the device really plays.
  impl_->audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!impl_->audio_device) {
    std::fprintf(stderr, "sdl: cannot open an audio device: %s\n", SDL_GetError());
    impl_->audio_pull = nullptr;
    return false;
  }
  SDL_PauseAudioDevice(impl_->audio_device, 0);
  return true;
}

void SdlBackend::CloseAudio() {
  std::lock_guard<std::mutex> l(impl_->audio_lock);
  if (impl_->audio_device) {
    // Returns once the callback has finished, so the pull can go.
    SDL_CloseAudioDevice(impl_->audio_device);
    impl_->audio_device = 0;
  }
  impl_->audio_pull = nullptr;
}

bool SdlBackend::IsOpenableUrl(const std::string& url) {
  static const char* const kSchemes[] = {"http://", "https://", "mailto:"};
  bool known = false;
  for (const char* scheme : kSchemes) {
    size_t n = std::strlen(scheme);
    if (url.size() > n && strncasecmp(url.c_str(), scheme, n) == 0) known = true;
  }
  if (!known) return false;
  // Spaces and control characters have no place in an address.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

bool SdlBackend::OpenUrl(const std::string& url) {
  if (!IsOpenableUrl(url)) {
    std::fprintf(stderr, "sdl: refused to open an address that is no web or mail link\n");
    return false;
  }
  if (SDL_OpenURL(url.c_str()) != 0) {
    std::fprintf(stderr, "sdl: cannot open the address: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

}  // namespace platform
