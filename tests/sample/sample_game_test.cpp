// The sample game end to end: the whole program (RunGame, launcher to shutdown) on the headless
// backend, in a copy of the game folder the build makes, driven by a replay of clicks and a
// choice from the maker's logo through every scene and the ending's staff roll back to the title,
// its frames captured at chosen times (kept in <build>/sample-out/) and probed against the game's
// own pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "engine/files/paths.h"
#include "game/scenario/scene.h"
#include "game/scenario/staff_roll.h"
#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "game/shell/startup.h"
#include "platform/user/user.h"
#include "tests/sample/sample_run.h"
#include "tests/support/golden.h"

namespace {

using namespace win;
using sample_test::GamePicture;
using testing_support::Picture;
using testing_support::Replay;
using testing_support::ReplayResult;
using sample_test::Client;
using sample_test::g_probes;
using sample_test::g_replay_text;
using sample_test::g_result;
using sample_test::Matching;
using sample_test::SampleGameTest;

// The share of a sprite picture's own (not black) pixels that a frame shows at the place of its
// top left corner, above the message window.
double MatchingSprite(const Picture& frame, const GamePicture& sprite, int left, int top) {
  int same = 0, all = 0;
  for (int y = 0; y < sprite.height; y += 3)
    for (int x = 0; x < sprite.width; x += 3) {
      const int fx = left + x, fy = top + y;
      if (!sprite.At(x, y) || fx < 0 || fy < 0 || fx >= 640 || fy >= 300) continue;
      ++all;
      same += frame.Rgb(fx, fy) == sprite.At(x, y);
    }
  return all ? static_cast<double>(same) / all : 0.0;
}

// Pixels of a frame's rectangle near a colour (text drawn over the message window).
int Near(const Picture& frame, uint32_t colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t p = frame.Rgb(x, y);
      int d = 0;
      for (int s = 0; s <= 16; s += 8) d = std::max(d, std::abs(static_cast<int>((p >> s) & 0xFF) - static_cast<int>((colour >> s) & 0xFF)));
      n += d <= 24;
    }
  return n;
}

// The share of the probed pixels of the staff roll's picture box (32, 64)-(320, 416) that show the
// route's picture stretched into it, whitened by the level (added to each channel, saturating).
double MatchingRoutePicture(const Picture& frame, const GamePicture& picture, int white) {
  int same = 0, all = 0;
  for (int y = 64; y < 416; y += 5)
    for (int x = 32; x < 320; x += 5) {
      const uint32_t p = picture.At((x - 32) * picture.width / 288, (y - 64) * picture.height / 352);
      uint32_t want = 0;
      for (int s = 0; s <= 16; s += 8) want |= static_cast<uint32_t>(std::min(255, static_cast<int>((p >> s) & 0xFF) + white)) << s;
      ++all;
      same += frame.Rgb(x, y) == want;
    }
  return all ? static_cast<double>(same) / all : 0.0;
}

// The staff list's half (x 320-639) as the roll time places it: the first line at
// 480 - time * 4812 / 248000, one line every 24 rows; every line with text that stands wholly on
// the screen has dark rows, and no dark row lies outside a line with text. The count of those lines.
int ExpectStaffList(const Picture& frame, uint32_t time) {
  std::vector<bool> ink(480, false);
  for (int y = 0; y < 480; ++y)
    for (int x = 320; x < 640 && !ink[y]; ++x) ink[y] = (frame.Rgb(x, y) & 0xFF) < 0x80;
  const int top = 480 - static_cast<int>(static_cast<uint64_t>(std::min<uint32_t>(time, 248000)) * 4812 / 248000);
  std::vector<bool> text_rows(480, false);
  int lines_seen = 0;
  for (int i = 0; i < kStaffLineCount; ++i) {
    const int y = top + 24 * i;
    if (!kStaffList[i][0] || y + 24 <= 0 || y >= 480) continue;
    for (int row = std::max(y, 0); row < std::min(y + 24, 480); ++row) text_rows[row] = true;
    if (y < 0 || y + 24 > 480) continue;
    ++lines_seen;
    bool dark = false;
    for (int row = y; row < y + 24; ++row) dark = dark || ink[row];
    EXPECT_TRUE(dark) << "line " << i << " (\"" << kStaffList[i] << "\") at y " << y << ", roll time " << time;
  }
  for (int y = 0; y < 480; ++y)
    if (ink[y] && !text_rows[y]) {
      ADD_FAILURE() << "ink at row " << y << " of the staff list, where no line stands (roll time " << time << ")";
      break;
    }
  return lines_seen;
}

// Clicks come well after each wait begins: a click while nothing waits is only a click.
const char kWholeStory[] = R"(
# The maker's logo runs its stages to the end (about 17 seconds).
at 1000 capture logo-fading-in
at 6500 capture logo-bird
# The title screen fades in after the logo; its first button begins the evening.
at 18600 capture title
at 18800 mouse 490 51
at 19000 click left 490 51
# Evening in the village: the fade-in, then Mina's line with her name, face and voice.
at 21000 capture village
at 21200 click left 320 400
at 23500 capture two-standing
at 24000 click left 320 400
at 26000 capture narration
at 26500 click left 320 400
at 28500 capture choice
at 28800 mouse 320 268
at 29000 click left 320 268
# The forest slides in (1 s), the lantern is pasted with a dither wipe (1 s).
at 29500 capture slide
at 31500 click left 320 400
at 32000 capture dither
at 34000 click left 320 400
# The lake: closing doors (1 s), a chime waited for.
at 34500 capture doors-closing
at 36500 click left 320 400
at 40000 click left 320 400
# The square at night: a line wipe, then the lanterns' cross-fade and the save point.
at 40300 capture line-wipe
at 42500 click left 320 400
at 44500 click left 320 400
at 45200 capture cross-fade
at 47000 click left 320 400
at 49000 probe saved
at 49000 click left 320 400
# The night passes in the movie (after a 1 s fade-out; 3 s, not skippable).
at 51500 capture movie
at 55000 click left 320 400
at 55500 capture doors-opening
at 58500 click left 320 400
# The ending theme and the staff roll of the forest road (route 2). A click is swallowed, the game
# not being cleared yet; the list comes in after 26 s of the theme. Frames come one a second where
# only the roll's place by the music counts.
at 61000 probe roll-started
at 62000 click left 320 400
at 62500 probe roll-goes-on
at 63000 frames 1000
# At 1 s of roll time the first picture is half faded in; at 10 s it stands, the list coming up.
at 86000 frames 40
at 87100 capture roll-1s
at 87100 probe roll-1s
at 96000 capture roll-10s
at 96000 probe roll-10s
at 97000 frames 1000
at 266000 capture roll-180s
at 266000 probe roll-180s
# The end after 274 s of the theme: the roll's last frame becomes the scene, the game counts as
# cleared, and the title comes back; its last button ends the game.
at 333000 frames 40
at 334700 probe roll-ended
at 340000 capture title-again
at 340000 probe title-again
at 340200 mouse 490 291
at 340400 click left 490 291
at 343000
)";

TEST_F(SampleGameTest, TheStoryRunsFromTheLogoThroughEverySceneToItsEnd) {
  const GamePicture village = sample_test::LoadGamePicture("bmp/village.bmp");
  const GamePicture forest = sample_test::LoadGamePicture("bmp/forest.bmp");
  const GamePicture lake = sample_test::LoadGamePicture("bmp/lake.bmp");
  const GamePicture night = sample_test::LoadGamePicture("bmp/night.bmp");
  const GamePicture lights = sample_test::LoadGamePicture("bmp/v002b.bmp");
  const GamePicture ending = sample_test::LoadGamePicture("bmp/ending.bmp");
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  const GamePicture mina = sample_test::LoadGamePicture("sprite/mina.bmp");
  const GamePicture gard = sample_test::LoadGamePicture("sprite/gard.bmp");
  ASSERT_FALSE(village.rgb.empty());
  ASSERT_FALSE(mina.rgb.empty());
  g_replay_text = kWholeStory;
  std::string save_at_probe;
  StaffRollView started = {}, after_click = {};
  std::vector<std::string> route_pictures;
  std::map<std::string, uint32_t> roll_time;
  int mode_after_roll = -1, cleared_after_roll = -1, roll_running_after = -1, cleared_at_title = -1;
  Picture scene_after_roll;
  g_probes = [&](Replay& replay) {
    replay.OnProbe("saved", [&] { save_at_probe = dir_.Read("save/save20.dat"); });
    replay.OnProbe("roll-started", [&] {
      started = GetStaffRollView();
      route_pictures.assign(started.picture_names, started.picture_names + kStaffRollPictures);
    });
    replay.OnProbe("roll-goes-on", [&] { after_click = GetStaffRollView(); });
    for (const char* name : {"roll-1s", "roll-10s", "roll-180s"})
      replay.OnProbe(name, [&roll_time, name] { roll_time[name] = GetStaffRollView().time; });
    replay.OnProbe("roll-ended", [&] {
      roll_running_after = GetStaffRollView().running;
      mode_after_roll = FrameMode;
      cleared_after_roll = GetScriptVar(VarClrFlag);
      scene_after_roll = Picture::Of(Scene().background);
    });
    replay.OnProbe("title-again", [&] { cleared_at_title = GetScriptVar(VarClrFlag); });
  };
  EXPECT_EQ(RunGame(nullptr, "\"Z:\\vtrl\""), 0);
  const ReplayResult& r = g_result;
  ASSERT_TRUE(r.ok) << r.error;
  // The frames, for a person to look at.
  const std::string out = std::string(VTRL_BINARY_DIR) + "/sample-out";
  std::filesystem::create_directories(out);
  for (const auto& [name, picture] : r.captures) testing_support::WritePng(picture, out + "/" + name + ".png", nullptr);
  EXPECT_TRUE(r.ended) << "the story did not reach its end; the log:\n" << LogText();

  // The logo on its white screen: fading in (the white dimmed), then the bird on the logo.
  const Picture fading = Client(r.Capture("logo-fading-in"));
  ASSERT_FALSE(r.Capture("logo-fading-in").empty());
  EXPECT_NE(fading.Rgb(10, 10), 0xFFFFFFu);
  const Picture bird = Client(r.Capture("logo-bird"));
  EXPECT_EQ(bird.Rgb(10, 10), 0xFFFFFFu);
  EXPECT_NE(bird.Rgb(320, 240), 0xFFFFFFu);
  // The title page after the logo, whose first button began the evening.
  EXPECT_GT(Matching(Client(r.Capture("title")), title, 0, 0, 0, 0, 640, 480), 0.95);

  // The village with Mina's line: her name in its colour on line 0 (the value 0xFFFF80 of red
  // 0x80, green and blue 0xFF), the text below.
  const Picture first = Client(r.Capture("village"));
  EXPECT_GT(Matching(first, village, 0, 0, 0, 0, 640, 280), 0.95);
  EXPECT_GT(Near(first, 0x80FFFF, 26 + 13, 309 + 13, 26 + 200, 309 + 13 + 26), 20) << "the speaker's name";
  EXPECT_GT(Near(first, 0xFFFFFF, 26 + 156, 309 + 51, 26 + 572, 309 + 51 + 26), 100) << "the text beside the face";

  // Mina at 160 and Gard at 480 once there are two; the narration's three lines.
  const Picture two = Client(r.Capture("two-standing"));
  EXPECT_GT(MatchingSprite(two, mina, 160 - 100, 480 - 400), 0.95);
  EXPECT_GT(MatchingSprite(two, gard, 480 - 110, 480 - 420), 0.95);
  const Picture narration = Client(r.Capture("narration"));
  for (int line = 1; line <= 3; ++line)
    EXPECT_GT(Near(narration, 0xFFFFFF, 26, 309 + 13 + 38 * line, 26 + 572, 309 + 13 + 38 * line + 26), 100) << "line " << line;

  // The slide brings the forest in from the right: a part of the frame shows it shifted.
  const Picture slide = Client(r.Capture("slide"));
  int shift = -1;
  for (int w = 20; w < 620 && shift < 0; ++w)
    if (Matching(slide, forest, 640 - w, 0, 640 - w, 0, 640, 300) > 0.98) shift = w;
  EXPECT_GT(shift, 0) << "no part of the frame shows the forest sliding in";
  EXPECT_LT(Matching(slide, forest, 0, 0, 0, 0, 640, 300), 0.9);

  // The doors close over the forest with the lake's halves coming in from both sides.
  const Picture closing = Client(r.Capture("doors-closing"));
  int doors = -1;
  for (int w = 10; w < 310 && doors < 0; ++w)
    if (Matching(closing, lake, w - 320, 0, 0, 0, w, 300) > 0.98 && Matching(closing, lake, 640 - w - 320, 0, 640 - w, 0, 640, 300) > 0.98)
      doors = w;
  EXPECT_GT(doors, 0) << "the lake's halves are not closing in";
  EXPECT_LT(Matching(closing, lake, 0, 0, 0, 0, 640, 300), 0.9);
  // The line wipe has uncovered the night at the rows' right ends, not yet at their left.
  const Picture wipe = Client(r.Capture("line-wipe"));
  EXPECT_GT(Matching(wipe, night, 0, 0, 600, 0, 640, 300), 0.98);
  EXPECT_LT(Matching(wipe, night, 0, 0, 0, 0, 40, 300), 0.5);
  // The cross-fade shows neither picture as it is.
  const Picture mix = Client(r.Capture("cross-fade"));
  EXPECT_LT(Matching(mix, night, 0, 0, 0, 0, 640, 300), 0.5);
  EXPECT_LT(Matching(mix, lights, 0, 0, 0, 0, 640, 300), 0.5);

  // The save point wrote the automatic slot: the header, chapter 1, 20 o'clock (Time 7).
  ASSERT_GE(save_at_probe.size(), 1040u);
  EXPECT_EQ(static_cast<uint8_t>(save_at_probe[0]) | (static_cast<uint8_t>(save_at_probe[1]) << 8), 1040);
  EXPECT_EQ(save_at_probe[4], 1);
  EXPECT_EQ(save_at_probe[8], 7);

  // The movie fills the screen; the doors open on the last picture.
  const Picture movie = Client(r.Capture("movie"));
  EXPECT_LT(Matching(movie, night, 0, 0, 0, 0, 640, 480), 0.5);
  EXPECT_NE(movie.Rgb(10, 10), 0u);
  EXPECT_NE(movie.Rgb(10, 10), movie.Rgb(10, 470));
  EXPECT_GT(Matching(Client(r.Capture("doors-opening")), ending, 0, 0, 280, 0, 360, 300), 0.9);

  // The staff roll of the road taken (the forest first: route 2) in the staff roll's mode, its
  // start message taken; the click before the game was cleared ended nothing.
  ASSERT_EQ(started.running, 1);
  EXPECT_EQ(started.started, 1);
  EXPECT_EQ(started.saved_mode, ModeScenario);
  EXPECT_EQ(route_pictures, (std::vector<std::string>{"y011", "y012", "y013", "y014", "y015", "y016", "y017", "y018", "y019"}));
  EXPECT_EQ(after_click.running, 1);
  EXPECT_EQ(after_click.end_requested, 0);
  const GamePicture first_of_route = sample_test::LoadGamePicture("bmp/y011.bmp");
  const GamePicture seventh_of_route = sample_test::LoadGamePicture("bmp/y017.bmp");
  ASSERT_FALSE(first_of_route.rgb.empty());
  // About 1 s into the roll the first picture is half faded in from white, and the list has not
  // come up yet.
  const uint32_t t1 = roll_time["roll-1s"];
  ASSERT_GT(t1, 500u);
  ASSERT_LT(t1, 1500u);
  const Picture fading_in = Client(r.Capture("roll-1s"));
  EXPECT_GT(MatchingRoutePicture(fading_in, first_of_route, static_cast<int>(255 - t1 * 255 / 2000)), 0.98);
  EXPECT_EQ(ExpectStaffList(fading_in, t1), 0);
  // At 10 s it stands as it is beside the list coming up from the bottom edge.
  const uint32_t t10 = roll_time["roll-10s"];
  ASSERT_GT(t10, 2000u);
  ASSERT_LT(t10, 24000u);
  const Picture standing = Client(r.Capture("roll-10s"));
  EXPECT_GT(MatchingRoutePicture(standing, first_of_route, 0), 0.98);
  EXPECT_EQ(standing.Rgb(10, 10), 0xFFFFFFu);
  EXPECT_GT(ExpectStaffList(standing, t10), 0);
  // At 180 s the seventh picture (from 162 s) stands, the list far up.
  const uint32_t t180 = roll_time["roll-180s"];
  ASSERT_GT(t180, 6 * 27000u + 2000);
  ASSERT_LT(t180, 6 * 27000u + 24000);
  const Picture seventh = Client(r.Capture("roll-180s"));
  EXPECT_GT(MatchingRoutePicture(seventh, seventh_of_route, 0), 0.98);
  EXPECT_GT(ExpectStaffList(seventh, t180), 0);
  // After 274 s of the theme the roll has ended: its last frame (the pictures passed into white,
  // the list's last line at the middle) is the scene's background, the scenario's mode is back
  // and the game counts as cleared.
  EXPECT_EQ(roll_running_after, 0);
  EXPECT_EQ(mode_after_roll, ModeScenario);
  EXPECT_EQ(cleared_after_roll, 1);
  ASSERT_FALSE(scene_after_roll.empty());
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {160, 240}, {630, 470}})
    EXPECT_EQ(scene_after_roll.Rgb(x, y), 0xFFFFFFu) << x << "," << y;
  EXPECT_EQ(ExpectStaffList(scene_after_roll, 248000), 1);
  // Then the title screen again, whose last button ends the game.
  EXPECT_GT(Matching(Client(r.Capture("title-again")), title, 0, 0, 0, 0, 640, 480), 0.95);
  // The title keeps Clr_Flag: a game begun from here counts as cleared.
  EXPECT_EQ(cleared_at_title, 1);
  EXPECT_EQ(boxes_, std::vector<std::string>{"本当に終了してもよろしいですか？"});
}


}  // namespace

namespace {

// A game already cleared once, saved at the festival's save point on its second run (the automatic
// slot: chapter 1, 20 o'clock, the lake seen first, Clr_Flag set) is loaded from the menu: the
// script "Main" at "Load" goes on at the dawn, and the ending's staff roll, of the lake road
// (route 3), ends at a click.
const char kLoadAtDawn[] = R"(
# The logo cut short; the title fades in; then Load of the automatic slot from the menu.
at 2000 click left 320 240
at 5000 probe load
at 7500 capture movie
at 10500 capture morning
at 11000 click left 320 400
at 15000 click left 320 400
at 18000 probe roll
at 18000 capture roll
at 18500 click left 320 400
at 19000 probe after-click
at 22000 capture title-again
at 22200 mouse 490 291
at 22400 click left 490 291
at 25000
)";

TEST_F(SampleGameTest, AClearedGameLoadsAtItsSavePointAndAClickEndsItsStaffRoll) {
  dir_.Write("save/save20.dat", sample_test::ClearedGameSave(2));
  const GamePicture village = sample_test::LoadGamePicture("bmp/village.bmp");
  g_replay_text = kLoadAtDawn;
  StaffRollView roll = {}, after_click = {};
  std::vector<std::string> route_pictures;
  int mode_after_click = -1;
  g_probes = [&](Replay& replay) {
    replay.OnProbe("load", [] { PostMessageA(TheShell().main_window, WM_COMMAND, 40092, 0); });
    replay.OnProbe("roll", [&] {
      roll = GetStaffRollView();
      route_pictures.assign(roll.picture_names, roll.picture_names + kStaffRollPictures);
    });
    replay.OnProbe("after-click", [&] {
      after_click = GetStaffRollView();
      mode_after_click = FrameMode;
    });
  };
  EXPECT_EQ(RunGame(nullptr, "\"Z:\\vtrl\""), 0);
  const ReplayResult& r = g_result;
  ASSERT_TRUE(r.ok) << r.error << LogText();
  EXPECT_TRUE(r.ended) << "the loaded story did not reach its end; the log:\n" << LogText();
  EXPECT_EQ(LogText().find("could not be started"), std::string::npos) << LogText();
  // The night's movie, then the morning in the village with Mina's last line.
  const Picture movie = Client(r.Capture("movie"));
  EXPECT_LT(Matching(movie, village, 0, 0, 0, 0, 640, 300), 0.5);
  EXPECT_NE(movie.Rgb(10, 10), 0u);
  const Picture morning = Client(r.Capture("morning"));
  EXPECT_GT(Matching(morning, village, 0, 0, 0, 0, 640, 280), 0.95);
  EXPECT_GT(Near(morning, 0xFFFFFF, 26 + 156, 309 + 51, 26 + 572, 309 + 51 + 26), 100);
  // The roll of the lake road, still in its lead-in (all white); the click ends it at once.
  ASSERT_EQ(roll.running, 1);
  EXPECT_EQ(roll.started, 1);
  EXPECT_EQ(route_pictures, (std::vector<std::string>{"y021", "y022", "y023", "y024", "y025", "y026", "y027", "y028", "y029"}));
  EXPECT_EQ(Client(r.Capture("roll")).Rgb(160, 240), 0xFFFFFFu);
  EXPECT_EQ(after_click.running, 0);
  EXPECT_EQ(mode_after_click, ModeScenario);
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  EXPECT_GT(Matching(Client(r.Capture("title-again")), title, 0, 0, 0, 0, 640, 480), 0.95);
  EXPECT_EQ(boxes_, std::vector<std::string>{"本当に終了してもよろしいですか？"});
}

}  // namespace

namespace {

// Back to the title from the menu: the script "start" at "continue" shows the title screen
// again, whose last button ends the game.
const char kBackToTitle[] = R"(
# The logo cut short; the title fades in; "はじめから" begins the evening.
at 2000 click left 320 240
at 3500 click left 490 51
at 6000 probe to-title
at 8000 capture title
at 8200 mouse 490 291
at 8400 click left 490 291
at 11000
)";

TEST_F(SampleGameTest, BackToTheTitleShowsTheTitleScreenWhoseLastButtonEndsTheGame) {
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  g_replay_text = kBackToTitle;
  g_probes = [](Replay& replay) {
    replay.OnProbe("to-title", [] {
      EXPECT_EQ(FrameMode, ModeScenario) << "the evening has begun";
      PostMessageA(TheShell().main_window, WM_COMMAND, 40012, 0);
    });
  };
  EXPECT_EQ(RunGame(nullptr, "\"Z:\\vtrl\""), 0);
  const ReplayResult& r = g_result;
  ASSERT_TRUE(r.ok) << r.error << LogText();
  EXPECT_TRUE(r.ended) << "the title's last button did not end the game; the log:\n" << LogText();
  EXPECT_GT(Matching(Client(r.Capture("title")), title, 0, 0, 0, 0, 640, 480), 0.95);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"タイトルに戻ってもよろしいですか？", "本当に終了してもよろしいですか？"}));
}

}  // namespace
