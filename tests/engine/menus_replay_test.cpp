// A popup menu chosen with the mouse, replayed on the test clock through the message loop: the
// hovered row glowing (a golden frame), the click reaching the owner, and the menu gone from the
// frames after its owner closed it.
#include <gtest/gtest.h>

#include <vector>

#include "engine/frames/frames.h"
#include "engine/frames/menus.h"
#include "engine/graphics/display.h"
#include "tests/engine/frame_picture.h"
#include "tests/support/display_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/replay.h"

using namespace win;
using testing_support::MatchesGolden;
using testing_support::Picture;
using testing_support::Replay;
using testing_support::ReplayLoop;
using testing_support::ReplayResult;

namespace {

constexpr uint32_t kBackground = 0x203048;

std::vector<int> g_events;
int g_chosen = -1;
IMenu* g_menu = nullptr;

// The owner: remembers the clicked item and closes the menu.
int ChooseAndClose(IMenu* menu, int event, int, uintptr_t) {
  g_events.push_back(event);
  if (event != kMenuLeftClick) return 1;
  g_chosen = menu->hover;
  IMenu::Delete(menu);
  g_menu = nullptr;
  return 0;
}

class MenusReplayTest : public testing_support::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    dir_.Write("bmp/frame.bmp", frame_test::FramePicture());
    SetWindowLongPtrA(window_, GWLP_HINSTANCE, static_cast<LONG_PTR>(0x400000));
    g_events.clear();
    g_chosen = -1;
  }
  void TearDown() override {
    if (g_menu) IMenu::Delete(g_menu);
    g_menu = nullptr;
    DisplayFixture::TearDown();
  }

  // The screen's frame: the background, the frames over it, then the flip.
  ReplayLoop Loop() {
    ReplayLoop loop;
    loop.frame = [this](uint32_t now) {
      frame_test::Pixels(DD_GetBackBuffer()).FillWith([](int, int) { return kBackground; });
      DrawAllFrames(now - last_frame_);
      last_frame_ = now;
      return true;
    };
    loop.present = [] { DD_Flip(1); };
    return loop;
  }

  uint32_t last_frame_ = 0;
};

TEST_F(MenusReplayTest, TheRowUnderTheMouseGlowsAndAClickChoosesIt) {
  const IMenuItem items[] = {IMenuItem("one"), IMenuItem("two"), IMenuItem("three")};
  g_menu = IMenu::New(window_, 100, 100, 10, -1, 3, items, ChooseAndClose);
  ASSERT_NE(g_menu, nullptr);

  Replay replay(*backend_, Loop());
  replay.OnProbe("chosen", [] {
    EXPECT_EQ(g_chosen, 1);
    EXPECT_EQ(g_menu, nullptr);
  });
  // Rows begin 24 below the menu's top, 24 pixels each; the second row's middle is at y 160.
  ReplayResult result = replay.Run(
      "at 100 mouse 150 160\n"
      "at 400 capture hover\n"
      "click left 150 160\n"
      "probe chosen\n"
      "wait 50\n"
      "capture closed\n");
  ASSERT_TRUE(result.ok) << result.error;

  EXPECT_TRUE(MatchesGolden(result.Capture("hover"), "engine/menu_hover"));
  const std::vector<int> clicked = {kMenuLeftDown, kMenuLeftUp, kMenuLeftClick};
  ASSERT_GE(g_events.size(), 3u);
  EXPECT_EQ(std::vector<int>(g_events.end() - 3, g_events.end()), clicked);

  const Picture& closed = result.Capture("closed");
  ASSERT_EQ(closed.width(), 640);
  for (int y = 90; y < 260; y += 7)
    for (int x = 90; x < 360; x += 7) ASSERT_EQ(closed.Rgb(x, y), kBackground) << x << ", " << y;
}

}  // namespace
