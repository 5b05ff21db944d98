// The display on a real X display (Xvfb in CI) through the SDL backend: a frame composed with a
// keyed blit, an alpha blit and text is presented with DD_Flip, read back from the X server and
// compared pixel for pixel with the back buffer. Skipped without a display, except in CI.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "platform/backend/headless/headless.h"
#include "platform/backend/sdl/sdl_backend.h"
#include "platform/user/user.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xwd.h"

using namespace win;

namespace {

LRESULT Procedure(HWND window, UINT message, WPARAM w, LPARAM l) { return DefWindowProcA(window, message, w, l); }

class DisplayXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ClaimDisplay(&lock_);
    if (!lock_) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    auto backend = std::make_unique<platform::SdlBackend>();
    std::string error;
    ASSERT_TRUE(backend->OpenDisplay(&error)) << error;
    platform::InstallBackend(std::move(backend));
    sdl_ = true;
    SetProgramFolderForTest(dir_.windows().c_str());
    SetSecondDataRoot("");
    ResetLogForTest();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Procedure;
    wc.lpszClassName = "vtrl-xvfb";
    RegisterClassA(&wc);
    title_ = "vtrl-display-" + std::to_string(getpid());
    window_ = CreateWindowExA(0, "vtrl-xvfb", title_.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 200, 160,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ASSERT_NE(DD_Init(window_, 0), nullptr);
    ASSERT_EQ(DD_ChangeDisplayMode(0, 160, 120, 0, 0), 0);
  }
  void TearDown() override {
    if (DD_GetContext()) DD_Release();
    if (window_) DestroyWindow(window_);
    if (sdl_) platform::InstallHeadlessBackend();
    lock_.reset();
  }

  // Lets the window's messages through (mapping, exposure).
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }

  testing_support::TempDir dir_;
  std::unique_ptr<testing_support::DisplayLock> lock_;
  bool sdl_ = false;
  HWND window_ = nullptr;
  std::string title_;
};

}  // namespace

TEST_F(DisplayXvfbTest, AComposedFrameReachesTheScreenExactly) {
  IDDSurface* back = DD_GetBackBuffer();
  ASSERT_NE(back, nullptr);
  back->Fill(nullptr, 0x00402010);

  // A sprite keyed on magenta: a red square whose corners are the key.
  IDDSurface* sprite = nullptr;
  ASSERT_EQ(DD_CreateSurface(32, 32, 0, &sprite), 0);
  sprite->Fill(nullptr, 0x00FF00FF);
  RECT inner = {4, 4, 28, 28};
  sprite->Fill(&inner, 0x000000FF);
  sprite->SetColorKeyRGB(0x00FF00FF);
  EXPECT_EQ(back->BltFast(8, 8, sprite, nullptr, DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT), 0);

  // White at half strength over the background.
  IDDSurface* white = nullptr;
  ASSERT_EQ(DD_CreateSurface(40, 20, 0, &white), 0);
  white->Fill(nullptr, 0x00FFFFFF);
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwAlphaSrcConst = 127;
  EXPECT_EQ(back->BltAlpha(60, 10, white, nullptr, &fx), 0);

  LOGFONTA font;
  std::memset(&font, 0, sizeof font);
  font.lfWeight = 400;
  font.lfCharSet = 128;
  font.lfQuality = 4;
  std::strcpy(font.lfFaceName, "ＭＳ ゴシック");
  ASSERT_EQ(back->SetFont(&font, 20), 0);
  EXPECT_EQ(DrawText(back, 8, 70, "%s", "Vantrell 表示"), 1);
  back->ReleaseFont();

  // What the back buffer holds is what the screen must show.
  const testing_support::Picture expected = testing_support::Picture::Of(back);
  ASSERT_EQ(expected.width(), 160);
  ASSERT_EQ(expected.height(), 120);
  EXPECT_EQ(expected.Rgb(9, 9), 0x102040u);     // keyed corner: background
  EXPECT_EQ(expected.Rgb(20, 20), 0xFF0000u);   // the sprite
  EXPECT_EQ(expected.Rgb(70, 15), 0x878F9Fu);   // (255·128 + d·128) >> 8

  // The window's own picture as the X server holds it (by its title, so that nothing else on
  // the screen can stand in the way).
  // Flipped until the X server has mapped the window and the frame reached it.
  std::string mismatch = "never compared";
  testing_support::PollUntil([&] {
    Pump();
    if (DD_Flip(1) != 0) {
      mismatch = "DD_Flip failed";
      return true;
    }
    testing_support::XwdDump shown = testing_support::Xwd("-name " + title_);
    if (!shown.ok) {
      mismatch = shown.error;
      return false;
    }
    if (shown.width != 160 || shown.height != 120) {
      mismatch = "window of " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
      return false;
    }
    mismatch.clear();
    for (int y = 0; y < 120 && mismatch.empty(); ++y)
      for (int x = 0; x < 160 && mismatch.empty(); ++x)
        if (expected.Rgb(x, y) != shown.At(x, y))
          mismatch = "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") differs";
    return mismatch.empty();
  });
  EXPECT_EQ(mismatch, "");
  // The text left ink on the frame.
  int ink = 0;
  for (int y = 70; y < 90; ++y)
    for (int x = 8; x < 150; ++x) ink += expected.Rgb(x, y) != 0x102040u;
  EXPECT_GT(ink, 40);
  sprite->Release();
  white->Release();
}
