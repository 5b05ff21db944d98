// The sample game's music room, heard: the whole program on the headless backend, a player on
// the title's music-room page picking tracks with the mouse, and the mixed sound the audio
// device is handed read back and matched against the picked track's own file, beside the
// frames that show which track is lit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "game/scenario/title.h"
#include "game/shell/shell.h"
#include "game/shell/startup.h"
#include "tests/sample/heard.h"
#include "tests/sample/sample_run.h"
#include "tests/support/golden.h"

namespace {

using sample_test::Client;
using sample_test::g_backend;
using sample_test::g_probes;
using sample_test::g_replay_text;
using sample_test::g_result;
using sample_test::GamePicture;
using sample_test::kOutputRate;
using sample_test::Likeness;
using sample_test::LoadTrack;
using sample_test::Matching;
using sample_test::Rms;
using sample_test::SampleGameTest;
using sample_test::Track;
using testing_support::Picture;
using testing_support::Replay;
using testing_support::ReplayResult;

// What the device plays next: `ms` of the mix, as the left channel's samples.
std::vector<int16_t> Listen(int ms) {
  const std::vector<int16_t> stereo = g_backend->MixAudio(kOutputRate * ms / 1000);
  std::vector<int16_t> left;
  for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
  return left;
}

// Where track i (from 0) lies on the screen and in the picture of the lit names.
struct Place {
  int x, y;
};
Place OnScreen(int i) { return {32 + 216 * (i / 10), 24 + 40 * (i % 10)}; }
Place InLitNames(int i) { return {200 * (i / 10), 32 * (i % 10)}; }

// What the device played and what the title showed at a moment of the replay.
struct Moment {
  std::vector<int16_t> heard;
  int music = 0;
  int page = -1;
  int mode = -1;
};

// The click sound is heard over the first tenth of a second of what follows a click.
constexpr size_t kAfterClick = kOutputRate * 3 / 10;
constexpr int kTitleTheme = 2;

// From the logo, cut short, to the title and its music-room button; tracks picked there (track 5
// the fifth row of the left column, track 13 the third of the right one, track 20, the ending's
// theme, the last);
// back to the title by the back button, into the room again and out by a right click.
const char kMusicRoom[] = R"(
at 2000 click left 320 240
at 3400 mouse 490 243
at 3500 click left 490 243
at 5500 probe room
at 5600 click left 120 200
at 5900 probe fifth
at 5920 capture fifth
at 6000 click left 340 120
at 6150 probe held
at 6170 capture held
at 6300 click left 340 120
at 6600 probe thirteenth
at 6620 capture thirteenth
at 7000 mouse 240 448
at 7020 capture back-lit
at 7100 click left 240 448
at 9000 probe back
at 9020 capture back
at 9200 click left 490 243
at 11200 click left 340 400
at 11500 probe twentieth
at 11700 click right 320 240
at 13700 probe right-click
at 13720 capture right-click
at 14000
)";

TEST_F(SampleGameTest, TheMusicRoomPlaysThePickedTrackHoldsASecondPickAndLeavesForTheTitle) {
  const std::string game = dir_.str();
  std::map<int, Track> tracks;
  for (int n : {kTitleTheme, 5, 13, 20}) {
    tracks[n] = LoadTrack(game, n);
    ASSERT_FALSE(tracks[n].samples.empty()) << n;
  }
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  const GamePicture page = sample_test::LoadGamePicture("bmp/mu_a.bmp");
  const GamePicture lit = sample_test::LoadGamePicture("bmp/musam.bmp");
  const GamePicture back = sample_test::LoadGamePicture("bmp/mu_b.bmp");
  ASSERT_FALSE(title.rgb.empty());
  ASSERT_FALSE(page.rgb.empty());
  ASSERT_FALSE(lit.rgb.empty());
  ASSERT_FALSE(back.rgb.empty());
  std::map<std::string, Moment> moments;
  g_probes = [&](Replay& replay) {
    // What every sound so far left for the device goes first, so that a pick is heard alone.
    replay.OnProbe("room", [&moments] {
      moments["room"].page = GetTitleView().page;
      for (int i = 0; i < 30; ++i) Listen(1000);
    });
    for (const char* name : {"fifth", "held", "thirteenth", "back", "twentieth", "right-click"})
      replay.OnProbe(name, [&moments, name] {
        Moment& m = moments[name];
        m.heard = Listen(1300);
        m.music = GetTitleView().music;
        m.page = GetTitleView().page;
        m.mode = FrameMode;
      });
  };
  g_replay_text = kMusicRoom;
  EXPECT_EQ(RunGame(nullptr, "\"Z:\\vtrl\""), 0);
  const ReplayResult& r = g_result;
  ASSERT_TRUE(r.ok) << r.error << LogText();
  const std::string out = std::string(VTRL_BINARY_DIR) + "/sample-out";
  std::filesystem::create_directories(out);
  for (const auto& [name, picture] : r.captures)
    testing_support::WritePng(picture, out + "/music-room-" + name + ".png", nullptr);
  EXPECT_EQ(moments["room"].page, kPageMusic) << "the title's fifth button opens the music room";

  // In the room the picked track is heard, its own samples, and its name is lit. A pick 400 ms
  // after the last one is not taken; one 700 ms after it is, though it comes only 300 ms after
  // the pick that was not taken. Leaving, by the back button or a right click, brings the title
  // page back with its theme in place of the track.
  struct Expect {
    const char* moment;
    int page;
    int heard;      // the music heard
    int not_heard;  // a track heard before, gone
  } kExpected[] = {
      {"fifth", kPageMusic, 5, 13},        {"held", kPageMusic, 5, 13},
      {"thirteenth", kPageMusic, 13, 5},   {"back", kPageTitle, kTitleTheme, 13},
      {"twentieth", kPageMusic, 20, kTitleTheme}, {"right-click", kPageTitle, kTitleTheme, 20},
  };
  for (const Expect& e : kExpected) {
    SCOPED_TRACE(e.moment);
    const Moment& m = moments[e.moment];
    EXPECT_EQ(m.mode, ModeTitle);
    EXPECT_EQ(m.page, e.page);
    EXPECT_GT(Rms(m.heard, kAfterClick), 1000.0) << "the music is heard";
    const double same = Likeness(m.heard, kAfterClick, tracks[e.heard]);
    const double gone = Likeness(m.heard, kAfterClick, tracks[e.not_heard]);
    EXPECT_GT(same, 0.99) << "the music's own samples";
    EXPECT_LT(gone, 0.5);
    if (e.page != kPageMusic) continue;
    EXPECT_EQ(m.music, e.heard);
    if (r.Capture(e.moment).empty()) continue;
    // The picked track's name is lit; the other shows the page's unlit look.
    const Picture frame = Client(r.Capture(e.moment));
    const Place at = OnScreen(e.heard - 1), from = InLitNames(e.heard - 1);
    EXPECT_GT(Matching(frame, lit, at.x - from.x, at.y - from.y, at.x, at.y, at.x + 200, at.y + 32), 0.95);
    const Place dark = OnScreen(e.not_heard - 1);
    EXPECT_GT(Matching(frame, page, 0, 0, dark.x, dark.y, dark.x + 200, dark.y + 32), 0.95);
  }
  // The back button lights under the mouse; the title page shows after either way out.
  EXPECT_GT(Matching(Client(r.Capture("back-lit")), back, 200, 416, 200, 416, 280, 480), 0.95);
  EXPECT_GT(Matching(Client(r.Capture("back")), title, 0, 0, 0, 0, 640, 480), 0.95);
  EXPECT_GT(Matching(Client(r.Capture("right-click")), title, 0, 0, 0, 0, 640, 480), 0.95);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

}  // namespace
