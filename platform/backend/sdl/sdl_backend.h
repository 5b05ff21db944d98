// The SDL2 backend: real windows on the desktop, keyboard and mouse, the desktop clipboard, mouse
// cursors, audio output and opening links. Each SDL subsystem is brought up the first time
// something needs it. No SDL type shows here: everything SDL-related stays in sdl_*.cpp.
//
// Full screen is SDL's desktop full screen, the picture letterboxed with its aspect kept and
// the mouse mapped back into the picture; on an X server without a window manager, which would
// not carry the request out, a borderless window covers the display instead.
//
// Threads: PollEvent and WaitEvent belong to the thread that runs the message loop (the one
// that opens the windows); Wake and ClockMicroseconds may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend/backend.h"

namespace platform {

class SdlBackend : public Backend {
 public:
  SdlBackend();
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  const char* Name() const override { return "sdl"; }

  // Brings up SDL's video; false (with the reason in error) when no display can be opened.
  bool OpenDisplay(std::string* error = nullptr);
  // The name of SDL's video driver ("x11", "wayland", ...), empty before OpenDisplay.
  std::string VideoDriver() const;

  uint64_t ClockMicroseconds() override;
  void SleepMilliseconds(uint32_t ms) override;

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
  void ThreadEnding() override;
  bool IsKeyDown(uint32_t virtual_key) override;
  void MousePosition(int& x, int& y) override;
  void WarpMouse(int x, int y) override;

  void SetCursor(CursorShape shape) override;
  void SetCursorImage(const PixelBuffer& argb, int hot_x, int hot_y) override;
  void ShowCursor(bool visible) override;

  bool SetClipboardText(const std::string& utf8) override;
  bool GetClipboardText(std::string& utf8) override;
  // The desktop clipboard cannot take a picture through SDL, so the picture is saved as
  // "vtrl-YYYYMMDD-HHMMSS.bmp" in the user's pictures folder instead.
  bool SetClipboardImage(const PixelBuffer& frame) override;

  bool OpenAudio(const AudioSpec& wanted, AudioPull pull) override;
  void CloseAudio() override;

  bool OpenUrl(const std::string& url) override;
  void Idle(uint32_t ms) override { WaitEvent(ms); }

  // --- Helpers with no SDL state, public for their tests ---------------------------------------
  // Only web addresses and mail links are handed to the desktop: the address comes from the
  // program's data.
  static bool IsOpenableUrl(const std::string& url);
  // The folder pictures are saved in: $XDG_PICTURES_DIR, else ~/Pictures.
  static std::string PicturesFolder();
  // Where SetClipboardImage saved its last picture (empty before the first).
  std::string last_saved_picture() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
