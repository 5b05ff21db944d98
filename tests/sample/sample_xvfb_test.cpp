// The sample game in a real window: the program the play command builds, started in a copy of
// the game folder on the X display with SDL, answered at its launcher with Return, its logo cut
// short with a click, the title screen's first button clicked, its first scene read back from
// the screen; then a cleared game saved at the festival is loaded from the menu bar, and the
// ending's staff roll (ended by a click, the game being cleared) leads back to the title screen
// (screenshots kept in <build>/xvfb-out/sample-*.png).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "tests/sample/sample_window.h"

namespace {

using sample_test::Close;
using sample_test::GamePicture;
using sample_test::kGameTitle;
using sample_test::PictureTop;
using sample_test::SampleXvfbTest;
using testing_support::XwdDump;

// The share of the probed pixels of the staff roll's picture box (32, 64)-(320, 416) of the
// client area that show the route's picture stretched into it.
double RoutePictureShown(const XwdDump& dump, int top, const GamePicture& picture) {
  int same = 0, all = 0;
  for (int y = 64; y < 416 && top + y < dump.height; y += 9)
    for (int x = 32; x < 320 && x < dump.width; x += 9) {
      ++all;
      same += Close(dump.At(x, top + y), picture.At((x - 32) * picture.width / 288, (y - 64) * picture.height / 352));
    }
  return all ? static_cast<double>(same) / all : 0.0;
}

TEST_F(SampleXvfbTest, TheGameGoesFromItsTitleToTheFirstSceneAndFromTheEndingsStaffRollBack) {
  const GamePicture village = sample_test::LoadGamePicture("bmp/village.bmp");
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  const GamePicture ending = sample_test::LoadGamePicture("bmp/ending.bmp");
  const GamePicture first_of_route = sample_test::LoadGamePicture("bmp/y011.bmp");
  ASSERT_FALSE(village.rgb.empty());
  ASSERT_FALSE(title.rgb.empty());
  ASSERT_FALSE(first_of_route.rgb.empty());
  // A game begun after the ending, saved at the festival with the forest first (route 2).
  {
    std::ofstream save(dir_.str() + "/save/save20.dat", std::ios::binary);
    const std::string bytes = sample_test::ClearedGameSave(1);
    save.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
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

  // The menu bar's first menu (a click on it), then with the keys its Load submenu and the
  // automatic slot, its last item.
  ClickAt(game, 24, top / 2, &error);
  for (const char* key : {"Down", "Right", "Up", "Return"}) {
    usleep(300 * 1000);
    ASSERT_TRUE(x11_input::SendKey(kGameTitle, key, true, &error)) << error;
    ASSERT_TRUE(x11_input::SendKey(kGameTitle, key, false, &error)) << error;
  }
  // The loaded game goes on at the dawn: the night's movie leaves the village, the morning brings
  // it back with Mina's last line, and clicks go on to the ending's picture.
  ASSERT_TRUE(testing_support::PollUntil([&] {
    dump = testing_support::Xwd("-name '" + kGameTitle + "'");
    return dump.ok && PictureTop(dump, village) < 0;
  })) << "the saved game did not load; running: " << Running();
  ASSERT_TRUE(testing_support::PollUntil(
      [&] {
        dump = testing_support::Xwd("-name '" + kGameTitle + "'");
        if (dump.ok && PictureTop(dump, ending) >= 0) return true;
        if (dump.ok && PictureTop(dump, village) >= 0) ClickAt(game, 320, top + 400, &error);
        return false;
      },
      std::chrono::milliseconds(500)))
      << "no ending picture; running: " << Running();
  // The ending's picture waits for a click, then fades to white, where the staff roll begins.
  ASSERT_TRUE(testing_support::PollUntil(
      [&] {
        dump = testing_support::Xwd("-name '" + kGameTitle + "'");
        if (dump.ok && Close(dump.At(160, top + 240), 0xFFFFFF) && Close(dump.At(480, top + 240), 0xFFFFFF)) return true;
        ClickAt(game, 320, top + 400, &error);
        return false;
      },
      std::chrono::milliseconds(700)))
      << "the ending did not fade to white; running: " << Running();
  // The roll follows its music: 26 s of the theme before the first picture of the route fades in
  // on the left and the list comes up on the right.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  ASSERT_TRUE(testing_support::PollUntil([&] {
    dump = testing_support::Xwd("-name '" + kGameTitle + "'");
    return dump.ok && RoutePictureShown(dump, top, first_of_route) > 0.9;
  })) << "no picture of the route in the staff roll; running: " << Running();
  int ink = 0;
  for (int y = top + 300; y < top + 480 && y < dump.height; ++y)
    for (int x = 320; x < 640 && x < dump.width; ++x) ink += (dump.At(x, y) & 0xFF) < 0x80;
  EXPECT_GT(ink, 20) << "no line of the staff list near the bottom";
  EXPECT_TRUE(Close(dump.At(10, top + 10), 0xFFFFFF));
  EXPECT_TRUE(KeepScreenshot(dump, top, "sample-staff-roll", &error)) << error;
  // The game is cleared, so a click ends the roll; the title screen comes back.
  ClickAt(game, 320, top + 240, &error);
  int title_top = -1;
  ASSERT_TRUE(testing_support::PollUntil([&] {
    dump = testing_support::Xwd("-name '" + kGameTitle + "'");
    return dump.ok && (title_top = PictureTop(dump, title)) >= 0;
  })) << "the title screen did not come back; running: " << Running();
  EXPECT_TRUE(Running());
  EXPECT_TRUE(KeepScreenshot(dump, title_top, "sample-title-again", &error)) << error;
}

}  // namespace
