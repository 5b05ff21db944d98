// The set-up every display test and benchmark shares: the headless backend with a screen of a
// given depth, the program folder in a temporary folder of its own, and the visible 640×480
// main window (656×518 with its frame) that the display layer takes.
#pragma once

#include "engine/files/paths.h"
#include "platform/backend/headless/headless.h"
#include "platform/user/user.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

inline platform::HeadlessBackend& UseHeadlessScreen(int bits, const TempDir& folder) {
  platform::HeadlessBackend& backend = platform::InstallHeadlessBackend();
  platform::ScreenInfo screen;
  screen.bits_per_pixel = bits;
  backend.SetScreen(screen);
  SetProgramFolderForTest(folder.windows().c_str());
  SetSecondDataRoot("");
  return backend;
}

inline win::HWND OpenMainWindow() {
  static const bool registered = [] {
    win::WNDCLASSA wc = {};
    wc.lpfnWndProc = win::DefWindowProcA;
    wc.lpszClassName = "vtrl-test";
    win::RegisterClassA(&wc);
    return true;
  }();
  (void)registered;
  return win::CreateWindowExA(0, "vtrl-test", "test", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 100, 50, 656, 518,
                              nullptr, nullptr, nullptr, nullptr);
}

}  // namespace testing_support
