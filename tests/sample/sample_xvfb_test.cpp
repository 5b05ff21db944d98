// The sample game in a real window, end to end: the program the play command builds, started in a
// copy of the game folder on the X display with SDL, answered at its launcher with Return, its
// logo cut short with a click. From the title screen's load button a cleared game saved at the
// festival is loaded from the popup of save slots, and its ending's staff roll (ended by a click,
// the game being cleared) leads back to the title; there the first button begins a new game,
// which is clicked through every scene, its choice answered with a click on the lake's box, to
// the ending and the staff roll of the lake road, whose click brings the title screen back
// (screenshots kept in <build>/xvfb-out/sample-*.png).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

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

// White pixels of the client area's rectangle that the scene's picture does not have there.
int WhiteOver(const XwdDump& dump, int top, const GamePicture& scene, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1 && top + y < dump.height; ++y)
    for (int x = x0; x < x1 && x < dump.width; ++x)
      n += Close(dump.At(x, top + y), 0xFFFFFF) && !Close(scene.At(x, y), 0xFFFFFF);
  return n;
}

// The text of the choice's two boxes, one below the other from y 264 (24 rows each) in the middle
// of the screen, over the village.
constexpr int kChoiceRowTop = 264;
constexpr int kChoiceRowHeight = 24;

class SampleStoryXvfbTest : public SampleXvfbTest {
 protected:
  XwdDump Dump() { return testing_support::Xwd("-name '" + kGameTitle + "'"); }

  // Polls the window until `shown` answers true of a dump, clicking at the bottom of the client
  // area while `click` is set (each click goes on past one wait of the script). A click comes
  // only once the screen has settled (two dumps alike but for a few pixels: the script waits),
  // and the next one only once the screen has changed after it, or a while later if that click
  // was lost: clicks made while the game is busy would queue and carry it past a picture before
  // a dump could see it. The polls run longer than one wait of the X support where a scene takes
  // its time.
  bool Until(const std::function<bool(const XwdDump&)>& shown, bool click, int polls_of_30s = 1) {
    XwdDump previous, clicked;
    auto clicked_at = std::chrono::steady_clock::now();
    for (int round = 0; round < polls_of_30s; ++round)
      if (testing_support::PollUntil(
              [&] {
                dump_ = Dump();
                if (!dump_.ok) return false;
                if (shown(dump_)) return true;
                if (click) {
                  const bool settled = Alike(dump_, previous);
                  const bool answered = !clicked.ok || !Alike(dump_, clicked) ||
                                        std::chrono::steady_clock::now() - clicked_at > std::chrono::seconds(4);
                  if (settled && answered) {
                    ClickAt(game_, 320, top_ + 400, &error_);
                    clicked = dump_;
                    clicked_at = std::chrono::steady_clock::now();
                  }
                  previous = dump_;
                }
                return false;
              },
              std::chrono::milliseconds(click ? 250 : 200)))
        return true;
    return false;
  }

  // Whether two dumps of the window show the same but for a blinking mark or so (every third
  // pixel of every third row probed).
  static bool Alike(const XwdDump& a, const XwdDump& b) {
    if (!a.ok || !b.ok || a.width != b.width || a.height != b.height) return false;
    int differ = 0, all = 0;
    for (int y = 0; y < a.height; y += 3)
      for (int x = 0; x < a.width; x += 3) {
        ++all;
        differ += a.At(x, y) != b.At(x, y);
      }
    return differ * 1000 <= all * 3;
  }

  bool Shows(const GamePicture& picture) {
    return Until([&](const XwdDump& d) { return PictureTop(d, picture) >= 0; }, true);
  }

  unsigned long game_ = 0;
  int top_ = -1;
  XwdDump dump_;
  std::string error_;
};

TEST_F(SampleStoryXvfbTest, TheGameGoesFromItsTitleThroughEverySceneAndItsStaffRollBackToTheTitle) {
  const GamePicture village = sample_test::LoadGamePicture("bmp/village.bmp");
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  const GamePicture forest = sample_test::LoadGamePicture("bmp/forest.bmp");
  const GamePicture moon_road = sample_test::LoadGamePicture("bmp/v001b.bmp");
  const GamePicture lights = sample_test::LoadGamePicture("bmp/v002b.bmp");
  const GamePicture ending = sample_test::LoadGamePicture("bmp/ending.bmp");
  const GamePicture first_of_lake_road = sample_test::LoadGamePicture("bmp/y021.bmp");
  for (const GamePicture* p : {&village, &title, &forest, &moon_road, &lights, &ending, &first_of_lake_road})
    ASSERT_FALSE(p->rgb.empty());
  // A game begun after the ending, saved at the festival with the forest first (route 2).
  {
    std::ofstream save(dir_.str() + "/save/save20.dat", std::ios::binary);
    const std::string bytes = sample_test::ClearedGameSave(1);
    save.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Start();
  ASSERT_GT(pid_, 0);
  // The launcher, then the maker's logo on its white screen; a click ends it.
  game_ = PastTheLauncher(&error_);
  ASSERT_NE(game_, 0u) << error_ << "; running: " << Running();
  ClickAt(game_, 320, 240, &error_);

  // The title screen; its second button opens the save slots as a popup at the pointer.
  ASSERT_TRUE(Until([&](const XwdDump& d) { return (top_ = PictureTop(d, title)) >= 0; }, false))
      << "no title screen; running: " << Running();
  // The popup covers a part of column 500 below the button: its last row (the automatic slot, the
  // popup's last item) ends just above its frame's bottom line. Pressed again while the title
  // shows as it is, in case the press came while the page was fading in.
  int popup_bottom = -1;
  ASSERT_TRUE(Until(
      [&](const XwdDump& d) {
        popup_bottom = -1;
        for (int y = 100; y < 480 && top_ + y < d.height; ++y)
          if (!Close(d.At(500, top_ + y), title.At(500, y))) popup_bottom = y;
        if (popup_bottom < 0) ClickAt(game_, 490, top_ + 99, &error_);
        return popup_bottom > 140;
      },
      false))
      << "the load button opened no popup; running: " << Running();
  const int slot_y = top_ + popup_bottom - 10;
  x11_input::PointInto(game_, 500, slot_y, &error_);
  ASSERT_TRUE(Until([&](const XwdDump& d) { return Close(d.At(500, slot_y), 0x0078D7); }, false))
      << "the automatic slot is not lit under the pointer";
  EXPECT_TRUE(KeepScreenshot(dump_, top_, "sample-load-popup", &error_)) << error_;
  ClickAt(game_, 500, slot_y, &error_);

  // The loaded game goes on at the dawn: the night's movie, the morning in the village with Mina's
  // last line, the ending's picture; then the fade to white and the staff roll, which a click
  // ends (the game is cleared), and the title screen comes back.
  ASSERT_TRUE(Until([&](const XwdDump& d) { return PictureTop(d, title) < 0 && PictureTop(d, village) < 0; }, false))
      << "the saved game did not load; running: " << Running();
  ASSERT_TRUE(Shows(village)) << "no morning after the loaded game's night; running: " << Running();
  ASSERT_TRUE(Shows(ending)) << "no ending picture; running: " << Running();
  ASSERT_TRUE(Until([&](const XwdDump& d) { return PictureTop(d, title) >= 0; }, true))
      << "the loaded game's staff roll did not end at a click; running: " << Running();

  // The title's first button begins a new game (pressed again while the title still shows).
  ASSERT_TRUE(Until(
      [&](const XwdDump& d) {
        if (PictureTop(d, village) >= 0) return true;
        const int title_top = PictureTop(d, title);
        if (title_top >= 0) ClickAt(game_, 490, title_top + 51, &error_);
        return false;
      },
      false))
      << "the title screen did not begin the first scene; running: " << Running();
  // The village, faded in, with Mina's first line in the message window: the name's colour and
  // white text in the band.
  ASSERT_TRUE(Until(
      [&](const XwdDump& d) {
        int name = 0, text = 0;
        for (int y = top_ + 309; y < top_ + 480 && y < d.height; ++y)
          for (int x = 0; x < 640 && x < d.width; ++x) {
            const uint32_t p = d.At(x, y);
            name += Close(p, 0x80FFFF);  // the name's COLORREF 0xFFFF80: red 0x80, green and blue 0xFF
            text += Close(p, 0xFFFFFF);
          }
        return name > 20 && text > 100;
      },
      false))
      << "no line of text in the message window";
  EXPECT_TRUE(KeepScreenshot(dump_, top_, "sample-first-scene", &error_)) << error_;

  // Clicks go on through Gard's line and the narration to Mina's question and its two boxes.
  auto box_text = [&](const XwdDump& d, int row) {
    const int y = kChoiceRowTop + kChoiceRowHeight * row;
    return WhiteOver(d, top_, village, 200, y + 2, 440, y + kChoiceRowHeight - 2);
  };
  ASSERT_TRUE(Until([&](const XwdDump& d) { return box_text(d, 0) > 40 && box_text(d, 1) > 40; }, true))
      << "no choice; running: " << Running();
  EXPECT_TRUE(KeepScreenshot(dump_, top_, "sample-choice", &error_)) << error_;
  // The second box: the lake first, then the forest.
  ClickAt(game_, 320, top_ + kChoiceRowTop + kChoiceRowHeight + kChoiceRowHeight / 2, &error_);
  // The wind breaks the moon's road on the lake, the narration's line below it.
  bool forest_before_lake = false;
  ASSERT_TRUE(Until(
      [&](const XwdDump& d) {
        forest_before_lake = forest_before_lake || PictureTop(d, forest) >= 0;
        return PictureTop(d, moon_road) >= 0 && WhiteOver(d, top_, moon_road, 0, 309, 640, 480) > 100;
      },
      true))
      << "no moon's road on the lake; running: " << Running();
  EXPECT_FALSE(forest_before_lake) << "the forest came before the lake chosen";
  EXPECT_TRUE(KeepScreenshot(dump_, top_, "sample-lake", &error_)) << error_;
  ASSERT_TRUE(Shows(forest)) << "no forest after the lake; running: " << Running();
  EXPECT_TRUE(KeepScreenshot(dump_, top_, "sample-forest", &error_)) << error_;
  // The festival in the square: the lanterns rise, the save point, then the night's movie and the
  // morning in the village.
  ASSERT_TRUE(Shows(lights)) << "no lanterns at the festival; running: " << Running();
  EXPECT_TRUE(KeepScreenshot(dump_, top_, "sample-festival", &error_)) << error_;
  ASSERT_TRUE(Shows(village)) << "no morning after the night; running: " << Running();
  ASSERT_TRUE(Shows(ending)) << "no ending picture; running: " << Running();
  // The ending's picture waits for a click, then fades to white. Clicks stop once it fades: the
  // game is cleared, so a click in the staff roll would end it.
  ASSERT_TRUE(Until([&](const XwdDump& d) { return PictureTop(d, ending) < 0; }, true))
      << "the ending's picture did not fade; running: " << Running();
  ASSERT_TRUE(Until([&](const XwdDump& d) { return Close(d.At(160, top_ + 240), 0xFFFFFF) && Close(d.At(480, top_ + 240), 0xFFFFFF); }, false))
      << "the ending did not fade to white; running: " << Running();
  // The roll follows its music: 26 s of the theme before the first picture of the lake road fades
  // in on the left and the list comes up on the right.
  ASSERT_TRUE(Until([&](const XwdDump& d) { return RoutePictureShown(d, top_, first_of_lake_road) > 0.9; }, false, 2))
      << "no picture of the lake road in the staff roll; running: " << Running();
  int ink = 0;
  for (int y = top_ + 300; y < top_ + 480 && y < dump_.height; ++y)
    for (int x = 320; x < 640 && x < dump_.width; ++x) ink += (dump_.At(x, y) & 0xFF) < 0x80;
  EXPECT_GT(ink, 20) << "no line of the staff list near the bottom";
  EXPECT_TRUE(Close(dump_.At(10, top_ + 10), 0xFFFFFF));
  EXPECT_TRUE(KeepScreenshot(dump_, top_, "sample-staff-roll", &error_)) << error_;
  // A click ends the roll; the title screen comes back.
  ClickAt(game_, 320, top_ + 240, &error_);
  int title_top = -1;
  ASSERT_TRUE(Until([&](const XwdDump& d) { return (title_top = PictureTop(d, title)) >= 0; }, false))
      << "the title screen did not come back; running: " << Running();
  EXPECT_TRUE(Running());
  EXPECT_TRUE(KeepScreenshot(dump_, title_top, "sample-title-again", &error_)) << error_;
}

}  // namespace
