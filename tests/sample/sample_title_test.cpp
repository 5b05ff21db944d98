// The sample game's title screen and its galleries, the whole program driven by clicks: the title
// page's buttons under the mouse, the picture gallery and the scene replays locked before the
// player has seen the lake and open after it, a picture with a label of its own, a replay that
// comes back to its page, the extras record read again by a program started anew, and the last
// button ending the program; and its load button, whose popup of save slots loads a game.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/files/settings.h"
#include "game/scenario/title.h"
#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "game/shell/startup.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "platform/user/user.h"
#include "tests/sample/sample_run.h"
#include "tests/support/golden.h"
#include "tests/support/headless_screen.h"
#include "tests/support/picture.h"

namespace {

using namespace win;
using sample_test::Client;
using sample_test::g_probes;
using sample_test::g_replay_text;
using sample_test::g_result;
using sample_test::GamePicture;
using sample_test::Matching;
using testing_support::Picture;
using testing_support::Replay;
using testing_support::ReplayResult;

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

uint32_t Composite(int x, int y) { return testing_support::SurfaceRgb(GetTitleView().slots[kSlotComposite], x, y); }

// Each channel raised by 0x40 as far as 0xFF: a thumbnail lit under the mouse.
uint32_t Lit(uint32_t rgb) {
  uint32_t out = 0;
  for (int s = 0; s <= 16; s += 8) out |= std::min<uint32_t>(((rgb >> s) & 0xFF) + 0x40, 0xFF) << s;
  return out;
}

class SampleTitleTest : public sample_test::SampleGameTest {
 protected:
  void SetUp() override {
    SampleGameTest::SetUp();
    if (IsSkipped()) return;
    cg_b_ = sample_test::LoadGamePicture("bmp/cg_b.bmp");
    re_b_ = sample_test::LoadGamePicture("bmp/re_b.bmp");
    cgsam_ = sample_test::LoadGamePicture("bmp/cgsam01.bmp");
    ASSERT_FALSE(cg_b_.rgb.empty());
    ASSERT_FALSE(re_b_.rgb.empty());
    ASSERT_FALSE(cgsam_.rgb.empty());
  }

  // The program ended, and started again in the same folder as a fresh process would be: the
  // title's memory of what was seen is gone, and only the extras record on disk is left.
  void Restart() {
    globals_.Restore();
    ResetTitleForTest();
    sample_test::g_backend = &testing_support::UseHeadlessScreen(32, dir_);
    globals_.Reset(dir_.str());
    RegWriteInt("Main", "FullScreen", 0);
    boxes_.clear();
    g_result = ReplayResult();
  }

  const ReplayResult& Run(const std::string& steps) {
    g_replay_text = steps;
    EXPECT_EQ(RunGame(nullptr, "\"Z:\\vtrl\""), 0);
    EXPECT_TRUE(g_result.ok) << g_result.error << LogText();
    EXPECT_TRUE(g_result.ended) << "the title's last button did not end the game; the log:\n" << LogText();
    return g_result;
  }

  // The gallery's slots 0 and 1 (v001a and v001b, both shown at the lake): locked (the locked
  // cell of cg_b, no hotspot) or open.
  void ExpectLakePictures(bool open) {
    const TitleView v = GetTitleView();
    ASSERT_EQ(FrameMode, ModeTitle);
    ASSERT_EQ(v.page, kPageCg);
    for (int slot = 0; slot < 2; ++slot) {
      EXPECT_EQ(Empty(v.screen[slot]), !open) << slot;
      EXPECT_EQ(Composite(48 + 112 * slot + 20, 40 + 30), open ? cgsam_.At(96 * slot + 20, 30) : cg_b_.At(240 + 20, 30))
          << slot;
    }
    // v006 is never shown by the sample: locked always.
    EXPECT_TRUE(Empty(v.screen[3]));
    EXPECT_EQ(Composite(384 + 48, 40 + 36), cg_b_.At(240 + 48, 36));
  }
  // The replay page's entry 0 (the evening at the lake), and entry 1, which the sample lacks.
  void ExpectFirstReplay(bool open) {
    const TitleView v = GetTitleView();
    ASSERT_EQ(FrameMode, ModeTitle);
    ASSERT_EQ(v.page, kPageReplay);
    EXPECT_EQ(Empty(v.screen[0]), !open);
    EXPECT_TRUE(Empty(v.screen[1]));
    EXPECT_EQ(Composite(256 + 64, 32 + 20), re_b_.At(240 + 64, 20)) << "the locked cell";
  }

  GamePicture cg_b_, re_b_, cgsam_;
};

// The title page's buttons: the hand over a button (the page shows no other light), a press that
// holds it, and a press that ends on another button doing nothing.
const char kButtons[] = R"(
at 2000 click left 320 240
at 3500 capture title
at 3600 mouse 490 147
at 3700 probe hover-gallery
at 3800 down left 490 147
at 3900 probe pressed-gallery
at 4000 mouse 490 195
at 4100 probe pressed-elsewhere
at 4200 up left 490 195
at 4300 probe released-elsewhere
at 4400 mouse 200 400
at 4500 probe nothing-under
at 5000 click left 490 291
at 6000
)";

TEST_F(SampleTitleTest, TheTitleButtonsHoldAPressAndOneEndingOnAnotherButtonDoesNothing) {
  g_probes = [](Replay& replay) {
    replay.OnProbe("hover-gallery", [] {
      EXPECT_EQ(FrameMode, ModeTitle);
      EXPECT_EQ(GetTitleView().page, kPageTitle);
      EXPECT_EQ(GetTitleView().hotspot_count, 6);
      EXPECT_EQ(GetTitleView().hover, 2);
      EXPECT_EQ(GetTitleView().pressed, -1);
    });
    replay.OnProbe("pressed-gallery", [] {
      EXPECT_EQ(GetTitleView().hover, 2);
      EXPECT_EQ(GetTitleView().pressed, 2);
    });
    replay.OnProbe("pressed-elsewhere", [] {
      // Held on the gallery's button, the replays' button under the mouse does not take it.
      EXPECT_EQ(GetTitleView().hover, -1);
      EXPECT_EQ(GetTitleView().pressed, 2);
    });
    replay.OnProbe("released-elsewhere", [] {
      EXPECT_EQ(FrameMode, ModeTitle);
      EXPECT_EQ(GetTitleView().page, kPageTitle);
      EXPECT_EQ(GetTitleView().restart, 0) << "no label of the script \"title\" runs";
      EXPECT_EQ(GetTitleView().pressed, -1);
    });
    replay.OnProbe("nothing-under", [] { EXPECT_EQ(GetTitleView().hover, -1); });
  };
  const ReplayResult& r = Run(kButtons);
  EXPECT_TRUE(testing_support::MatchesGolden(Client(r.Capture("title")), "sample/title_page"));
  EXPECT_EQ(boxes_, std::vector<std::string>{"本当に終了してもよろしいですか？"});
}

// The first run: the lake's two pictures and the first replay are locked; the evening is
// played as far as the end of the lake (the lake chosen first); back at the title from the menu,
// the first picture opens from the gallery and comes back to it, and the replay stands open.
const char kFirstRun[] = R"(
at 2000 click left 320 240
at 3500 click left 490 147
at 5000 probe gallery-locked
at 5100 click left 96 76
at 5400 probe locked-clicked
at 5500 click right 320 240
at 7200 click left 490 195
at 8800 probe replays-locked
at 9000 click left 320 445
at 10600 click left 490 51
# The evening: Mina's line, Gard's, the narration, then the lake chosen first.
at 12800 click left 320 400
at 15600 click left 320 400
at 18100 click left 320 400
at 20400 mouse 320 292
at 20600 click left 320 292
# The lake: Gard's line, the moon's road (v001a) and the chime, the narration.
at 23200 click left 320 400
at 25500 capture moon-road
at 27700 click left 320 400
at 28700 probe to-title
at 31000 click left 490 147
at 32800 capture gallery
at 32800 probe gallery-open
at 33000 mouse 96 76
at 33200 probe lit
at 33400 click left 96 76
at 35000 capture picture
at 35000 probe picture
at 35300 click left 320 240
at 37000 probe back-in-gallery
at 37200 click left 320 423
at 38900 click left 490 195
at 40600 probe replays-open
at 40800 click left 320 445
at 42500 click left 490 291
at 44000
)";

// The second run, started anew: the pictures and the replay are open from the record; the replay
// runs the evening at the lake again and comes back to its page.
const char kSecondRun[] = R"(
at 2000 click left 320 240
at 3500 click left 490 147
at 5200 probe gallery-open
at 5400 click right 320 240
at 7100 click left 490 195
at 8800 probe replays-open
at 9000 click left 152 80
at 10800 capture replay-lake
at 10800 probe replaying
at 11000 click left 320 400
at 15000 click left 320 400
at 16800 probe back-on-replays
at 17000 click right 320 240
at 18700 click left 490 291
at 20000
)";

TEST_F(SampleTitleTest, TheLakeUnlocksItsPicturesAndReplayAndTheRecordKeepsThemForTheNextRun) {
  const GamePicture v001a = sample_test::LoadGamePicture("bmp/v001a.bmp");
  const GamePicture lake = sample_test::LoadGamePicture("bmp/lake.bmp");
  ASSERT_FALSE(v001a.rgb.empty());
  g_probes = [&](Replay& replay) {
    replay.OnProbe("gallery-locked", [&] { ExpectLakePictures(false); });
    replay.OnProbe("locked-clicked", [&] {
      EXPECT_EQ(FrameMode, ModeTitle) << "no label runs for a locked cell";
      EXPECT_EQ(GetGalleryPicture(), nullptr);
    });
    replay.OnProbe("replays-locked", [&] { ExpectFirstReplay(false); });
    replay.OnProbe("to-title", [&] {
      EXPECT_EQ(IsCgSeen(0), 1) << "v001a was shown";
      EXPECT_EQ(IsCgSeen(1), 1) << "v001b was shown";
      EXPECT_EQ(IsCgSeen(2), 0) << "v002b comes later, at the square";
      EXPECT_EQ(IsReplaySeen(0), 1) << "the lake's end was reached";
      EXPECT_EQ(dir_.Read("save/save99.dat").size(), kExtrasRecordSize);
      PostMessageA(TheShell().main_window, WM_COMMAND, 40012, 0);
    });
    replay.OnProbe("gallery-open", [&] { ExpectLakePictures(true); });
    replay.OnProbe("lit", [&] {
      EXPECT_EQ(GetTitleView().hover, 0);
      EXPECT_EQ(Composite(48 + 20, 40 + 30), Lit(cgsam_.At(20, 30)));
    });
    replay.OnProbe("picture", [&] {
      EXPECT_EQ(FrameMode, ModeScenario) << "the label \"cg\" shows the picture";
      EXPECT_NE(GetGalleryPicture(), nullptr);
    });
    replay.OnProbe("back-in-gallery", [&] {
      EXPECT_EQ(FrameMode, ModeTitle);
      EXPECT_EQ(GetTitleView().page, kPageCg);
    });
    replay.OnProbe("replays-open", [&] { ExpectFirstReplay(true); });
  };
  const ReplayResult& first = Run(kFirstRun);
  EXPECT_GT(Matching(Client(first.Capture("moon-road")), v001a, 0, 0, 0, 0, 640, 300), 0.95);
  EXPECT_TRUE(testing_support::MatchesGolden(Client(first.Capture("gallery")), "sample/cg_gallery_open"));
  EXPECT_GT(Matching(Client(first.Capture("picture")), v001a, 0, 0, 0, 0, 640, 480), 0.95);

  Restart();
  g_probes = [&](Replay& replay) {
    replay.OnProbe("gallery-open", [&] { ExpectLakePictures(true); });
    replay.OnProbe("replays-open", [&] { ExpectFirstReplay(true); });
    replay.OnProbe("replaying", [&] {
      EXPECT_EQ(FrameMode, ModeScenario);
      EXPECT_EQ(GetScriptVar(VarSelect), 0);
    });
    replay.OnProbe("back-on-replays", [&] {
      EXPECT_EQ(FrameMode, ModeTitle);
      EXPECT_EQ(GetTitleView().page, kPageReplay);
      EXPECT_EQ(GetTitleView().restart, 0);
    });
  };
  const ReplayResult& second = Run(kSecondRun);
  EXPECT_GT(Matching(Client(second.Capture("replay-lake")), lake, 0, 0, 0, 0, 200, 300), 0.95) << "the lake, beside Gard";
}


// A record from an earlier run with v002b seen: the picture opens through its own label, which
// shows it with Mina's words at that moment, and comes back to the gallery.
const char kOwnLabel[] = R"(
at 2000 click left 320 240
at 3500 click left 490 147
at 5000 probe gallery
at 5200 click left 320 76
at 7000 capture line
at 7000 probe showing
at 7200 click left 320 400
at 8800 probe back-in-gallery
at 9000 click right 320 240
at 10700 click left 490 291
at 12000
)";

TEST_F(SampleTitleTest, APictureWithALabelOfItsOwnShowsWithItsLine) {
  const GamePicture v002b = sample_test::LoadGamePicture("bmp/v002b.bmp");
  ASSERT_FALSE(v002b.rgb.empty());
  std::string record(kExtrasRecordSize, '\0');
  record[4 * 2] = 1;
  dir_.Write("save/save99.dat", record);
  g_probes = [&](Replay& replay) {
    replay.OnProbe("gallery", [&] {
      ExpectLakePictures(false);
      EXPECT_FALSE(Empty(GetTitleView().screen[2])) << "v002b is open";
    });
    replay.OnProbe("showing", [&] { EXPECT_EQ(FrameMode, ModeScenario); });
    replay.OnProbe("back-in-gallery", [&] {
      EXPECT_EQ(FrameMode, ModeTitle);
      EXPECT_EQ(GetTitleView().page, kPageCg);
    });
  };
  const ReplayResult& r = Run(kOwnLabel);
  const Picture line = Client(r.Capture("line"));
  EXPECT_GT(Matching(line, v002b, 0, 0, 0, 0, 640, 300), 0.95);
  int text = 0;
  for (int y = 309 + 51; y < 309 + 51 + 26; ++y)
    for (int x = 26 + 156; x < 26 + 572; ++x) text += line.Rgb(x, y) == 0xFFFFFFu;
  EXPECT_GT(text, 100) << "Mina's line in the message window";
}

// The title's second button: the Load submenu opens as a popup at the mouse, and the automatic
// slot chosen there (with the keys, as a player could) loads the game saved at the festival,
// which goes on at the dawn with the title's pictures released.
const char kLoadButton[] = R"(
at 2000 click left 320 240
at 3500 click left 490 99
at 5000 probe loaded
at 5000 capture movie
at 5200 probe quit
at 6000
)";

TEST_F(SampleTitleTest, TheLoadButtonOpensTheSaveSlotsAndTheChosenSlotLoads) {
  dir_.Write("save/save20.dat", sample_test::FestivalSave(1, 0));
  // The popup's own loop runs the hook while it waits: the keys step down to the automatic slot's
  // item and choose it (without that item, Escape closes the popup).
  static bool s_opened = false, s_enabled = false;
  s_opened = s_enabled = false;
  user::SetModalHook([](HWND window) {
    // The launcher, as the fixture answers it.
    if (window != TheShell().main_window) {
      SendDlgItemMessageA(window, IDOK, BM_CLICK, 0, 0);
      return;
    }
    if (s_opened) return;
    s_opened = true;
    HMENU file = GetSubMenu(TheShell().menu, 0);
    HMENU load = file ? GetSubMenu(file, 0) : nullptr;
    const int count = load ? GetMenuItemCount(load) : 0;
    for (int i = 0; i < count; ++i) {
      PostMessageA(window, WM_KEYDOWN, VK_DOWN, 0);
      if (GetMenuItemID(load, i) != 40092) continue;
      s_enabled = (GetMenuState(load, 40092, MF_BYCOMMAND) & MF_GRAYED) == 0;
      PostMessageA(window, WM_KEYDOWN, VK_RETURN, 0);
      return;
    }
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  g_probes = [&](Replay& replay) {
    replay.OnProbe("loaded", [&] {
      EXPECT_TRUE(s_opened) << "the popup opened";
      EXPECT_TRUE(s_enabled) << "the slot with a game is enabled";
      EXPECT_EQ(FrameMode, ModeScenario);
      EXPECT_EQ(GetScriptVar(VarTime), 7);
      EXPECT_EQ(GetScriptVar(VarChapter), 1);
      EXPECT_EQ(GetTitleView().slots[kSlotComposite], nullptr) << "the title's pictures are released";
    });
    replay.OnProbe("quit", [] { PostMessageA(TheShell().main_window, WM_COMMAND, 40001, 0); });
  };
  const ReplayResult& r = Run(kLoadButton);
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  EXPECT_LT(Matching(Client(r.Capture("movie")), title, 0, 0, 0, 0, 640, 480), 0.5) << "the title is gone";
  EXPECT_EQ(LogText().find("could not be started"), std::string::npos) << LogText();
}

}  // namespace
