/*
 * Exercises the display layer through its DD_ functions: start-up, presenting, switching between
 * window and full screen, recovery from a refused mode, and release. The tests start from the 640
 * x 480 window display that the fixture has already set up, then judge a call by its return code,
 * the log, the back buffer or the frame the main window received. The log is searched as one text,
 * so lines written during set-up count too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "platform/ddraw/surface_access.h"
#include "tests/support/display_fixture.h"
#include "tests/support/picture.h"

using namespace win;

namespace {

class DisplayTest : public testing_support::DisplayFixture {};

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int BackBufferBits() {
  return static_cast<int>(testing_support::SurfacePixelFormat(DD_GetBackBuffer()).dwRGBBitCount);
}

}  // namespace

TEST_F(DisplayTest, InitWritesTheDriverAndTheWindowMode) {
  const std::string log = Log();
  // With its position limited to 0, rfind can match only at the very start, so the log must open
  // with this heading.
  EXPECT_EQ(log.rfind("\r\n[DirectDraw]\r\n", 0), 0u);
  EXPECT_NE(log.find("Display Driver Name: "), std::string::npos);
  EXPECT_NE(log.find("Driver File Name: "), std::string::npos);
  EXPECT_NE(log.find("Driver Version: "), std::string::npos);
  EXPECT_EQ(log.find("Enumerate Display Drivers."), std::string::npos);
  EXPECT_NE(log.find("ddlib: Change window mode (640 x 480 x 32bit)\r\n"), std::string::npos);
  DDContext* dd = DD_GetContext();
  EXPECT_EQ(dd->width, 640);
  EXPECT_EQ(dd->desktop.bits, 32);
  EXPECT_EQ(DD_GetBackBuffer()->GetWidth(), 640);
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 640);  // the window was sized to the back buffer
  EXPECT_EQ(client.bottom, 480);
}

TEST_F(DisplayTest, FlipShowsTheFrameUnlessMinimised) {
  DD_GetBackBuffer()->Fill(nullptr, 0x0000FF00);  // green
  ASSERT_EQ(DD_Flip(1), 0);
  auto shown = MainWindowFrame();
  ASSERT_EQ(shown.frame.width(), 640);
  EXPECT_EQ(shown.frame.view().ReadArgb(10, 10) & 0xFFFFFF, 0x00FF00u);
  const int presents = shown.presents;

  ShowWindow(window_, SW_MINIMIZE);
  // Fill takes red in the low byte and ReadArgb returns it in bits 16 to 23, so this red reads
  // back as 0xFF0000. It stays in the back buffer while the window is minimised and is what the
  // flip after the restore shows.
  DD_GetBackBuffer()->Fill(nullptr, 0x000000FF);
  EXPECT_EQ(DD_Flip(1), 0);
  EXPECT_EQ(MainWindowFrame().presents, presents);  // nothing presented
  ShowWindow(window_, SW_RESTORE);
  EXPECT_EQ(DD_Flip(0), 0);  // a window always blits
  EXPECT_EQ(MainWindowFrame().frame.view().ReadArgb(10, 10) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(DisplayTest, FullScreenFlipsOrBlitsAndComesBack) {
  ASSERT_EQ(DD_ChangeDisplayMode(1, 640, 480, 16, 0), 0);
  EXPECT_TRUE(DD_IsFullScreen());
  EXPECT_NE(Log().find("\r\n\r\nddlib: Change fullscreen mode (640 x 480 x 16bit)\r\n"), std::string::npos);
  EXPECT_EQ(BackBufferBits(), 16);
  DD_GetBackBuffer()->Fill(nullptr, 0x000000FF);
  EXPECT_EQ(DD_Flip(0), 0);  // flips the chain
  EXPECT_EQ(MainWindowFrame().frame.view().ReadArgb(1, 1) & 0xFFFFFF, 0xFF0000u);
  // Blue differs from the red just shown, so a stale frame cannot pass. Pure colours also survive
  // 16 bits per pixel, where a middle value could come back rounded.
  DD_GetBackBuffer()->Fill(nullptr, 0x00FF0000);
  EXPECT_EQ(DD_Flip(1), 0);  // blits into the client area
  EXPECT_EQ(MainWindowFrame().frame.view().ReadArgb(1, 1) & 0xFFFFFF, 0x0000FFu);

  ASSERT_EQ(DD_ChangeDisplayMode(0, 640, 480, 0, 0), 0);
  EXPECT_FALSE(DD_IsFullScreen());
  EXPECT_EQ(BackBufferBits(), 32);
}

TEST_F(DisplayTest, AFailedSwitchRebuildsTheSetUpThatWasThere) {
  // A window to an unsupported full-screen mode: back to the desktop and the window.
  EXPECT_NE(DD_ChangeDisplayMode(1, 123, 45, 16, 0), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("ddlib: Change display mode failed.\r\n"), std::string::npos);
  // One line comes from the fixture's set-up and the second from the rebuild after the refused
  // mode.
  EXPECT_EQ(Count(log, "ddlib: Change window mode (640 x 480 x 32bit)"), 2);
  EXPECT_FALSE(DD_IsFullScreen());
  EXPECT_EQ(DD_GetBackBuffer()->GetWidth(), 640);
  EXPECT_EQ(BackBufferBits(), 32);

  // Full screen to a window that cannot be made: full screen again at the last mode.
  ASSERT_EQ(DD_ChangeDisplayMode(1, 800, 600, 16, 0), 0);
  EXPECT_NE(DD_ChangeDisplayMode(0, 5000, 5000, 0, 0), 0);
  EXPECT_TRUE(DD_IsFullScreen());
  EXPECT_EQ(DD_GetBackBuffer()->GetWidth(), 800);
  EXPECT_EQ(Count(Log(), "Change fullscreen mode (800 x 600 x 16bit)"), 2);
}

TEST_F(DisplayTest, WindowModeWithoutASizeKeepsTheClientSize) {
  ASSERT_EQ(DD_ChangeDisplayMode(0, 0, 0, 0, 0), 0);
  EXPECT_EQ(DD_GetBackBuffer()->GetWidth(), 640);
  EXPECT_EQ(DD_GetBackBuffer()->GetHeight(), 480);
}

TEST_F(DisplayTest, EmulationDriverAndRelease) {
  ASSERT_EQ(DD_Release(), 0);
  EXPECT_EQ(DD_Release(), E_FAIL);  // nothing left to release
  // The value 2 is DirectDraw's DDCREATE_EMULATIONONLY, passed in the argument that can also carry
  // the address of a driver GUID.
  DDContext* dd = DD_Init(window_, 2);
  ASSERT_NE(dd, nullptr);
  EXPECT_TRUE(win::ddraw::IsEmulationOnly(dd->ddraw));
  EXPECT_EQ(Log().find("Enumerate Display Drivers."), std::string::npos);
  DWORD total = 0, free = 0;
  EXPECT_EQ(DD_GetAvailableVidMem(DDSCAPS_TEXTURE, &total, &free), 0);
  EXPECT_GE(total, free);
}

TEST_F(DisplayTest, ALookedForDriverIsEnumerated) {
  ASSERT_EQ(DD_Release(), 0);
  GUID none = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The result is not checked: the test needs only the search to be logged, with an indented line
  // under the heading.
  DD_Init(window_, reinterpret_cast<uintptr_t>(&none));
  EXPECT_NE(Log().find("Enumerate Display Drivers.\r\n  "), std::string::npos);
  EXPECT_TRUE(GuidEquals(&none, &none));
  EXPECT_TRUE(GuidDiffers(&none, &IID_IDirectDraw7));
}
