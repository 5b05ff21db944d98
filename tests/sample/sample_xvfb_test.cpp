// The sample game in a real window: the program the play command builds, started in a copy of
// the game folder on the X display with SDL, answered at its launcher with Return, its logo cut
// short with a click, the title screen's first button clicked, and its first scene read back
// from the screen (a screenshot kept in <build>/xvfb-out/sample-first-scene.png).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/sample/sample_window.h"

namespace {

using sample_test::Close;
using sample_test::GamePicture;
using sample_test::kGameTitle;
using sample_test::PictureTop;
using sample_test::SampleXvfbTest;
using testing_support::XwdDump;

TEST_F(SampleXvfbTest, TheProgramShowsTheFirstSceneInARealWindow) {
  const GamePicture village = sample_test::LoadGamePicture("bmp/village.bmp");
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  ASSERT_FALSE(village.rgb.empty());
  ASSERT_FALSE(title.rgb.empty());
  Start();
  ASSERT_GT(pid_, 0);
  std::string error;
  // The launcher, then the maker's logo on its white screen; a click ends it.
  const unsigned long game = PastTheLauncher(&error);
  ASSERT_NE(game, 0u) << error;
  ClickAt(game, 320, 240, &error);
  // The title screen: the pointer goes to its first button, which begins the evening (pressed
  // again while the title still shows, in case it came while the page was fading in).
  XwdDump dump;
  int top = -1;
  ASSERT_TRUE(testing_support::PollUntil(
      [&] {
        dump = testing_support::Xwd("-name '" + kGameTitle + "'");
        if (!dump.ok) return false;
        if ((top = PictureTop(dump, village)) >= 0) return true;
        const int title_top = PictureTop(dump, title);
        if (title_top >= 0) ClickAt(game, 490, title_top + 51, &error);
        return false;
      },
      std::chrono::milliseconds(500)))
      << "the title screen did not begin the first scene; running: " << Running();
  // The village, faded in, with Mina's first line in the message window.
  // Let the text come: the name's colour and white text in the band.
  ASSERT_TRUE(testing_support::PollUntil([&] {
    dump = testing_support::Xwd("-name '" + kGameTitle + "'");
    if (!dump.ok) return false;
    int name = 0, text = 0;
    for (int y = top + 309; y < top + 480 && y < dump.height; ++y)
      for (int x = 0; x < 640 && x < dump.width; ++x) {
        const uint32_t p = dump.At(x, y);
        name += Close(p, 0x80FFFF);  // the name's COLORREF 0xFFFF80: red 0x80, green and blue 0xFF
        text += Close(p, 0xFFFFFF);
      }
    return name > 20 && text > 100;
  })) << "no line of text in the message window";
  EXPECT_TRUE(Running());

  EXPECT_TRUE(KeepScreenshot(dump, top, "sample-first-scene", &error)) << error;
}

}  // namespace
