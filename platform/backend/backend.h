// The one seam between the platform layer and the outside world. Everything that touches the
// machine's devices goes through the installed backend: the clock, top-level windows on the
// screen and the frames they show, keyboard and mouse input, the clipboard, the mouse cursor and
// audio output. Two backends exist: SDL (a real window) and headless (tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pixels/pixels.h"

namespace platform {

using BackendWindow = uint32_t;  // 0 is no window

struct ScreenInfo {
  int width = 1920;
  int height = 1080;
  int bits_per_pixel = 32;  // the desktop's colour depth
};

struct WindowDesc {
  std::string title_utf8;
  int x = 0, y = 0;            // top-left of the client area on the screen
  int width = 640, height = 480;  // client area
  bool visible = false;
  bool fullscreen = false;
};

enum class InputKind {
  MouseMove,    // x, y in client coordinates
  MouseDown,    // button 0 left, 1 right, 2 middle
  MouseUp,
  MouseWheel,   // wheel: positive away from the user, in notches of 120
  KeyDown,      // key: Windows virtual-key code; repeat set for auto-repeat
  KeyUp,
  Text,         // text_utf8: typed characters
  FocusGained,
  FocusLost,
  CloseRequested,
  Minimized,
  Restored,
  Moved,        // x, y: new top-left of the client area on the screen
  Exposed,      // the window's picture needs to be shown again
};

struct InputEvent {
  InputKind kind = InputKind::MouseMove;
  BackendWindow window = 0;
  int x = 0, y = 0;
  int button = 0;
  int wheel = 0;
  uint32_t key = 0;
  bool repeat = false;
  std::string text_utf8;
};

// Standard cursor shapes; a picture cursor is passed as pixels with its hot spot.
enum class CursorShape { Arrow, Hand, Wait, IBeam, Cross, None };

// Audio output: the backend pulls interleaved signed 16-bit stereo frames from the mixer.
struct AudioSpec {
  int rate = 44100;
  int channels = 2;
};
using AudioPull = std::function<void(int16_t* frames, int frame_count)>;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual const char* Name() const = 0;

  // --- Clock -------------------------------------------------------------------------------
  // Monotonic clock in microseconds since an arbitrary start. Safe from any thread.
  virtual uint64_t ClockMicroseconds() = 0;
  // Blocks the calling thread (or, on a test clock, moves time on) for ms milliseconds.
  virtual void SleepMilliseconds(uint32_t ms) = 0;
  // A test clock moves only when told (see platform/backend/waits.h for how waits use it).
  virtual bool IsTestClock() { return false; }
  // Sets a test clock forward to a reading; a clock that is not a test clock ignores it.
  virtual void MoveTestClock(uint64_t /*microseconds*/) {}

  // --- Screen and windows ----------------------------------------------------------------------
  virtual ScreenInfo Screen() { return ScreenInfo(); }
  virtual BackendWindow OpenWindow(const WindowDesc&) { return 0; }
  virtual void CloseWindow(BackendWindow) {}
  virtual void SetWindowTitle(BackendWindow, const std::string& /*title_utf8*/) {}
  virtual void SetWindowRect(BackendWindow, int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
  virtual void ShowWindow(BackendWindow, bool /*visible*/) {}
  // Full screen shows the presented picture scaled to the whole display with its aspect kept.
  virtual void SetFullscreen(BackendWindow, bool /*on*/) {}
  // Minimises the window (to the desktop's task bar) or brings it back.
  virtual void SetWindowMinimized(BackendWindow, bool /*minimized*/) {}
  // Shows a picture of the window's client size (any format) in the window.
  virtual void Present(BackendWindow, const PixelBuffer& /*frame*/) {}

  // --- Input ---------------------------------------------------------------------------------
  // Takes the next input event; false when none waits.
  virtual bool PollEvent(InputEvent&) { return false; }
  // Waits until an event may be there or timeout_ms passes (a test clock moves on by the
  // timeout instead). Returns true when an event waits.
  virtual bool WaitEvent(uint32_t timeout_ms) {
    SleepMilliseconds(timeout_ms);
    return false;
  }
  // Gives the processor up for about ms milliseconds, or until input arrives, when a program polls
  // without anything to do. A test clock never sleeps here.
  virtual void Idle(uint32_t /*ms*/) {}
  // Wakes a thread blocked in WaitEvent (a message was posted from another thread).
  virtual void Wake() {}
  // Called on a thread made by CreateThread as it ends: what the backend keeps for that thread
  // alone (its windows' drawing state) is let go.
  virtual void ThreadEnding() {}
  // Whether a key (virtual-key code) or mouse button (VK_LBUTTON...) is down right now.
  virtual bool IsKeyDown(uint32_t /*virtual_key*/) { return false; }
  // The mouse position on the screen.
  virtual void MousePosition(int& x, int& y) {
    x = 0;
    y = 0;
  }
  // Moves the mouse to a point on the screen.
  virtual void WarpMouse(int /*x*/, int /*y*/) {}

  // --- Cursor --------------------------------------------------------------------------------
  virtual void SetCursor(CursorShape) {}
  virtual void SetCursorImage(const PixelBuffer& /*argb*/, int /*hot_x*/, int /*hot_y*/) {}
  virtual void ShowCursor(bool /*visible*/) {}

  // --- Clipboard -----------------------------------------------------------------------------
  virtual bool SetClipboardText(const std::string& /*utf8*/) { return false; }
  virtual bool GetClipboardText(std::string& /*utf8*/) { return false; }
  // A picture for the clipboard; false where the backend cannot take one.
  virtual bool SetClipboardImage(const PixelBuffer& /*frame*/) { return false; }

  // --- Audio ---------------------------------------------------------------------------------
  // Opens the audio output; false when there is no audio device.
  virtual bool OpenAudio(const AudioSpec&, AudioPull) { return false; }
  virtual void CloseAudio() {}

  // --- Shell ---------------------------------------------------------------------------------
  // Hands a web address or a mail link to the desktop.
  virtual bool OpenUrl(const std::string& /*url*/) { return false; }
};

// The installed backend. When none has been installed, the headless backend is installed on
// first use.
Backend& CurrentBackend();
// Replaces the installed backend; the previous one is destroyed. Not safe while other threads
// use the backend.
void InstallBackend(std::unique_ptr<Backend> backend);

}  // namespace platform
