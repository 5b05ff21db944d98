// The title screen and its extras: the page flow through the labels of the script "title" with
// clicks replayed on the main window (hover, pressed, a press that ends elsewhere, locked and
// seen pictures, a replay, a new game), the music room's picks, and the extras record across a
// restart of the program.
#include "game/scenario/title.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/files/loader.h"
#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "platform/kernel/heap.h"
#include "game/scenario/scene.h"
#include "tests/game/scenario_fixture.h"
#include "tests/support/picture.h"
#include "tests/support/replay.h"
#include "tools/bmp/bmp_writer.h"

namespace {

using namespace win;
using tools::ScriptWriter;

// The colours of the fixture's pictures (0xRRGGBB).
constexpr uint32_t kTitleBack = 0x101010;
// The background of both the gallery (cg_a) and the replay page (re_a), so this colour does not
// tell the two apart; the tests check the page number instead.
constexpr uint32_t kCgBack = 0x000040;
// The fourth band of cg_b and re_b, from column 240 on, which a page shows in place of a thumbnail
// not yet seen.
constexpr uint32_t kLocked = 0x606060;
constexpr uint32_t kBackButton = 0x00C000;
constexpr uint32_t kThumb = 0x200020;  // every cell of the thumbnails
constexpr uint32_t kTrack = 0x800080;
constexpr uint32_t kMusicBack = 0x002000;

// Variables the fixture's scripts set to show where they went.
constexpr int kVarNewGame = 200;
// Stays 0 until a gallery picture is opened: the label "cg" stores 1 and the label "v002b" stores
// 2, so the value tells which label ran.
constexpr int kVarShown = 201;
// Receives a copy of VarSelect at the label "H_aila", which shows the entry number the title
// handed to the script.
constexpr int kVarReplay = 202;

// A hotspot that cannot be hit keeps its place in the array with a rectangle of no area, so tests
// ask for this rather than for a shorter array.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The handler is looked up for each message, so a change of mode in the middle of a replay takes
// effect at the next one. A result of 0 means the mode consumed the message; with another result,
// or no handler, the default procedure gets it.
LRESULT ForwardToMode(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (ModeHandler handler = GetFrameModeRoutines(FrameMode).handler)
    if (handler(window, message, wparam, lparam) == 0) return 0;
  return DefWindowProcA(window, message, wparam, lparam);
}

// Each test gets a window, pictures and two scripts written into the temporary folder. The
// pictures are plain colours, so one pixel of the composite is enough to tell what was drawn
// there.
class TitleTest : public scenario_test::ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    // The static initializer runs once per process, because a window class name can be registered
    // only once while the window itself is made anew for each test.
    static const bool registered = [] {
      WNDCLASSA wc = {};
      wc.lpfnWndProc = ForwardToMode;
      wc.lpszClassName = "vtrl-title-test";
      RegisterClassA(&wc);
      return true;
    }();
    (void)registered;
    // The main window: what the replay clicks on, handing its messages to the frame mode.
    main_ = CreateWindowExA(0, "vtrl-title-test", "title", WS_VISIBLE | WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                            nullptr, nullptr);
    TheShell().main_window = main_;
    // Title state is global to the process, so flags and pages left by an earlier test must go
    // before this one starts.
    ResetTitleForTest();
    InstallScenario();
    dir_.Write("save/.keep", "");
    // The lit area is 288 rows high, six menu rows of 48 starting at y 28. The clicks in the
    // replays follow from that: y 51 is row 0, y 147 is row 2 ((147 - 28) / 48) and y 195 is row
    // 3.
    Picture("title", 640, 480, [](int x, int y) { return x >= 372 && x < 610 && y >= 28 && y < 316 ? 0x300000 + y / 48 : kTitleBack; });
    Picture("cg_a", 640, 480, [](int, int) { return kCgBack; });
    // Three button bands of 80 columns, then a locked cell of 96x72. The thumbnail sheets of
    // 480x288 hold 5 x 4 cells of that size, which is the 20 pictures of a gallery page.
    Picture("cg_b", 336, 72, [](int x, int) { return x < 80 ? 0xC00000 : x < 160 ? kBackButton : x < 240 ? 0x0000C0 : kLocked; });
    Picture("cgsam01", 480, 288, [](int, int) { return kThumb; });
    Picture("cgsam02", 480, 288, [](int, int) { return kThumb; });
    Picture("re_a", 640, 480, [](int, int) { return kCgBack; });
    // Again three bands of 80 columns, but the locked cell is 128x96, so the 384x288 sheet holds 3
    // x 3 replays.
    Picture("re_b", 368, 96, [](int x, int) { return x < 80 ? 0xC00000 : x < 160 ? kBackButton : x < 240 ? 0x0000C0 : kLocked; });
    Picture("resam01", 384, 288, [](int, int) { return kThumb; });
    Picture("mu_a", 640, 480, [](int, int) { return kMusicBack; });
    Picture("mu_b", 80, 64, [](int, int) { return 0xC0C000; });
    Picture("musam", 400, 320, [](int, int) { return kTrack; });
    Picture("v001a", 640, 480, [](int, int) { return 0x00A0A0; });
    Picture("v002b", 640, 480, [](int, int) { return 0xA0A000; });
    ScriptWriter title;
    title.Label("start").Op(11).String("*");
    title.Label("change").Op(11).String("*");
    title.Label("change_v").Op(11).String("*");
    // This label serves pictures without a label of their own, such as v001a.
    title.Label("cg").System(9).Int(1).Op(19).Word(kVarShown).Word(1).Op(11).String("*");
    title.Label("v002b").System(9).Int(1).Op(19).Word(kVarShown).Word(2).Op(10).Word(4).Op(11).String("*");
    title.Label("H_aila").Op(20).Word(kVarReplay).Word(VarSelect).Op(11).String("*");
    WriteScript("title", title);
    // The game: the title, then the new game, which waits.
    ScriptWriter game;
    game.Label("title").System(9).Int(0).Op(19).Word(kVarNewGame).Word(1).Op(10).Word(60000);
    // A scene that marks its replay (route 2 is the first replay page), then the title.
    game.Label("scene").System(7).Int(2).Int(3).System(7).Int(2).Int(7).Op(12).String("title");
    game_ = WriteScript("game", game);
  }
  // The title is reset, open script levels are popped and the window is destroyed while the base
  // fixture is still up; a script left waiting would otherwise reach into the next test.
  void TearDown() override {
    ResetTitleForTest();
    PopAllScriptLevels();
    if (main_) DestroyWindow(main_);
    ScenarioFixture::TearDown();
  }
  // The function is asked for a 0xRRGGBB colour at each pixel, with y counted from the top.
  void Picture(const std::string& name, int w, int h, const std::function<uint32_t(int, int)>& colour) {
    dir_.Write("bmp/" + name + ".bmp", tools::WriteBmp24(w, h, colour));
  }
  // Reads what the title has composed, not what the window shows. The slot is null once the
  // title's pictures are released, so use it only while a page is up.
  static uint32_t Composite(int x, int y) {
    return testing_support::SurfaceRgb(GetTitleView().slots[kSlotComposite], x, y);
  }
  // Runs the frames of the current mode's 2D pass under the replay.
  testing_support::ReplayResult Run(testing_support::Replay& replay, const std::string& steps) {
    return replay.Run(steps);
  }
  // No present routine is set, so these replays look at the state through probes and take no
  // captures.
  testing_support::ReplayLoop Loop() {
    testing_support::ReplayLoop loop;
    // The pass is fetched again for each frame, so it follows the mode, and it gets a fixed 16
    // whatever the replay's clock says. Returning true leaves the end of the run to the steps.
    loop.frame = [](uint32_t) {
      if (FramePass pass = GetFrameModeRoutines(FrameMode).pass_2d) pass(16);
      return true;
    };
    return loop;
  }

  HWND main_ = nullptr;
  std::string game_;
};

// One long replay walks from the title to the gallery, through presses that must open nothing,
// then two pictures, the next page, back and into a new game. Each stage relies on the state the
// one before left, so steps cannot be reordered freely.
TEST_F(TitleTest, PageFlowThroughTheTitleScriptWithClicks) {
  // v001a is picture 0 and v002b picture 2. Picture 1 between them stays unseen, which gives the
  // first row both lit and locked cells.
  ASSERT_EQ(MarkCgSeen("v001a"), 1);
  ASSERT_EQ(MarkCgSeen("v002b"), 1);
  ASSERT_EQ(ExecScript(game_.c_str(), "title"), 1);
  testing_support::Replay replay(*backend_, Loop());
  // All probes are registered before the run, since a replay naming an unknown probe is refused
  // before its first frame. They fire in the order of the steps' times, not in the order written
  // here.
  replay.OnProbe("title", [&] {
    EXPECT_EQ(FrameMode, ModeTitle);
    EXPECT_EQ(GetTitleView().page, kPageTitle);
    EXPECT_EQ(GetTitleView().hotspot_count, 6);
  });
  replay.OnProbe("gallery", [&] {
    TitleView v = GetTitleView();
    EXPECT_EQ(FrameMode, ModeTitle);
    ASSERT_EQ(v.page, kPageCg);
    // 20 cells and 3 buttons. Locked cells are counted too; only their rectangles are empty.
    EXPECT_EQ(v.hotspot_count, 23);
    // Slot 1 (v001b) is not seen: the locked cell and no hotspot; slots 0 and 2 show thumbnails.
    EXPECT_EQ(Composite(208, 76), kLocked);
    EXPECT_TRUE(Empty(v.screen[1]));
    EXPECT_EQ(Composite(96, 76), kThumb);
    EXPECT_EQ(Composite(320, 76), kThumb);
    // Slots beyond nothing: slot 3 is a picture not seen either.
    EXPECT_EQ(Composite(432, 76), kLocked);
  });
  replay.OnProbe("hover", [&] {
    EXPECT_EQ(GetTitleView().hover, 0);
    // Each channel rises by 0x40: 0x200020 becomes 0x604060.
    EXPECT_EQ(Composite(96, 76), kThumb + 0x404040) << "the brightened thumbnail under the mouse";
    EXPECT_EQ(Composite(320, 76), kThumb);
  });
  replay.OnProbe("pressed", [&] {
    EXPECT_EQ(GetTitleView().pressed, 0);
    EXPECT_EQ(GetTitleView().hover, 0);
  });
  replay.OnProbe("pressed-elsewhere", [&] {
    // Pressed on slot 0 and moved to slot 2: slot 2 does not light while slot 0 is held.
    EXPECT_EQ(GetTitleView().hover, -1);
    EXPECT_EQ(Composite(320, 76), kThumb);
    EXPECT_EQ(Composite(96, 76), kThumb) << "the left hotspot went dark again";
  });
  replay.OnProbe("released-elsewhere", [&] {
    EXPECT_EQ(FrameMode, ModeTitle);
    EXPECT_EQ(GetTitleView().pressed, -1);
    EXPECT_EQ(GetScriptVar(kVarShown), 0) << "nothing was opened";
  });
  replay.OnProbe("pressed-outside", [&] {
    // A press that began on no hotspot is kept as kTitleHotspots, one past the last valid index.
    // It differs from -1, no press at all, so that dragging onto slot 0 neither lights it nor
    // opens it on release.
    EXPECT_EQ(GetTitleView().pressed, kTitleHotspots);
    EXPECT_EQ(GetTitleView().hover, -1);
    EXPECT_EQ(Composite(96, 76), kThumb);
  });
  replay.OnProbe("locked-clicked", [&] {
    // The click at (208, 76) falls on slot 1, whose empty rectangle cannot be hit, so no script
    // label runs.
    EXPECT_EQ(FrameMode, ModeTitle);
    EXPECT_EQ(GetScriptVar(kVarShown), 0);
    EXPECT_EQ(GetGalleryPicture(), nullptr);
  });
  replay.OnProbe("own-label", [&] {
    EXPECT_EQ(GetScriptVar(kVarShown), 2) << "v002b has a label of its own";
    EXPECT_EQ(FrameMode, ModeTitle);
    EXPECT_EQ(GetTitleView().page, kPageCg);
  });
  replay.OnProbe("showing", [&] {
    EXPECT_EQ(FrameMode, ModeScenario);
    ASSERT_NE(Scene().background, nullptr);
    EXPECT_EQ(testing_support::SurfaceRgb(Scene().background, 10, 10), 0xA0A000u) << "the script shows the picture";
  });
  // v001a has no label of its own, so "cg" runs and replaces the 2 left by v002b with 1.
  replay.OnProbe("cg-label", [&] { EXPECT_EQ(GetScriptVar(kVarShown), 1); });
  replay.OnProbe("next-page", [&] {
    EXPECT_EQ(GetTitleView().cg_page, 1);
    EXPECT_EQ(Composite(96, 76), kLocked) << "nothing of page 1 is seen";
  });
  replay.OnProbe("back-to-title", [&] {
    EXPECT_EQ(GetTitleView().page, kPageTitle);
    EXPECT_EQ(GetTitleView().cg_page, 1) << "the gallery keeps its page";
    // The game's script is still held at its call of the title; it sets this variable only after a
    // new game is chosen.
    EXPECT_EQ(GetScriptVar(kVarNewGame), 0);
  });
  replay.OnProbe("new-game", [&] {
    EXPECT_EQ(FrameMode, ModeScenario);
    EXPECT_EQ(GetScriptVar(kVarNewGame), 1) << "the game's script went on after the title";
    EXPECT_EQ(GetTitleView().slots[kSlotComposite], nullptr) << "the title's pictures are released";
    EXPECT_EQ(GetTitleView().restart, 1);
  });
  // Frames come every 16 ms, so the 20 ms between an input and its probe hold at least one frame.
  // Clicks that change the page or run a script get longer gaps.
  testing_support::ReplayResult r = Run(replay, R"(
    at 100 probe title
    at 120 click left 490 147
    at 300 probe gallery
    at 320 mouse 96 76
    at 340 probe hover
    at 360 down left 96 76
    at 380 probe pressed
    at 400 mouse 320 76
    at 420 probe pressed-elsewhere
    at 440 up left 320 76
    at 460 probe released-elsewhere
    at 480 down left 10 10
    at 500 mouse 96 76
    at 520 probe pressed-outside
    at 540 up left 96 76
    at 560 click left 208 76
    at 580 probe locked-clicked
    at 600 click left 320 76
    at 700 probe showing
    at 1200 probe own-label
    at 1220 click left 96 76
    at 1400 probe cg-label
    at 1420 click left 434 423
    at 1600 probe next-page
    at 1620 click left 320 423
    at 1800 probe back-to-title
    at 1820 click left 490 51
    at 2000 probe new-game
  )");
  ASSERT_TRUE(r.ok) << r.error;
}

// The scene marks entries 3 and 7 of route 2. Entry 7 is past the seven of that page and is
// refused, so only cell 3 can be clicked.
TEST_F(TitleTest, AReplayRunsItsPagesLabelWithTheEntry) {
  ASSERT_EQ(ExecScript(game_.c_str(), "scene"), 1);
  testing_support::Replay replay(*backend_, Loop());
  replay.OnProbe("replays", [&] {
    ASSERT_EQ(GetTitleView().page, kPageReplay);
    // Nine cells, two of them beyond the page's seven replays, and three buttons.
    EXPECT_EQ(GetTitleView().hotspot_count, 12);
    EXPECT_FALSE(Empty(GetTitleView().screen[3]));
    EXPECT_TRUE(Empty(GetTitleView().screen[0]));
    EXPECT_TRUE(Empty(GetTitleView().screen[7])) << "page 0 has seven replays";
  });
  replay.OnProbe("played", [&] {
    EXPECT_EQ(GetScriptVar(kVarReplay), 3);
    EXPECT_EQ(FrameMode, ModeTitle);
  });
  testing_support::ReplayResult r = Run(replay, R"(
    at 100 click left 490 195
    at 300 probe replays
    at 320 click left 152 208
    at 500 probe played
  )");
  ASSERT_TRUE(r.ok) << r.error;
}

TEST_F(TitleTest, TheMusicRoomPlaysThePickedTrackAndKeepsThePickTime) {
  ReturnToTitlePage(kPageMusic);
  ASSERT_EQ(FrameMode, ModeTitle);
  EXPECT_EQ(GetTitleView().hotspot_count, 21);
  // From here time moves only through AdvanceClock, which makes the gap between two picks exact.
  backend_->FreezeClock();
  // Messages go straight to the title's procedure, without queue or frames. The move comes first
  // so that the title knows what is under the mouse when the button goes down.
  auto click = [&](int x, int y) {
    const LPARAM at = MAKELPARAM(x, y);
    TitleWndProc(main_, WM_MOUSEMOVE, 0, at);
    TitleWndProc(main_, WM_LBUTTONDOWN, 0, at);
    TitleWndProc(main_, WM_LBUTTONUP, 0, at);
  };
  // Tracks do not light under the mouse; the back button does.
  TitleWndProc(main_, WM_MOUSEMOVE, 0, MAKELPARAM(100, 140));
  EXPECT_EQ(Composite(100, 140), kMusicBack);
  TitleWndProc(main_, WM_MOUSEMOVE, 0, MAKELPARAM(240, 450));
  EXPECT_EQ(Composite(240, 450), 0xC0C000u);
  TitleWndProc(main_, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(Composite(240, 450), kMusicBack);
  backend_->AdvanceClock(1'000'000);
  click(100, 150);  // track 4 (the fourth row of the first column)
  EXPECT_EQ(GetTitleView().music, 4);
  EXPECT_EQ(Composite(100, 150), kTrack) << "the picked track stays lit";
  backend_->AdvanceClock(400'000);
  // Row 2 of the second column: ten tracks in the first column plus three gives 13.
  click(300, 24 + 40 * 2 + 10);  // track 13, 400 ms later: not taken
  EXPECT_EQ(GetTitleView().music, 4);
  // Now 600 ms have passed since the pick of track 4. The refused click did not restart the wait,
  // or only 200 ms would count and this one would be refused as well.
  backend_->AdvanceClock(200'000);
  click(300, 24 + 40 * 2 + 10);
  EXPECT_EQ(GetTitleView().music, 13);
  EXPECT_EQ(Composite(300, 114), kTrack);
  EXPECT_EQ(Composite(100, 150), kMusicBack) << "the earlier pick is dark again";
}

TEST_F(TitleTest, TheExtrasRecordSurvivesARestart) {
  ASSERT_EQ(MarkCgSeen("V002B"), 1) << "names are found regardless of case";
  // Picture 96, that is page 4, slot 16, at 20 to a page.
  ASSERT_EQ(MarkCgSeen("v100"), 1);
  EXPECT_EQ(MarkCgSeen("v999"), 0);
  EXPECT_EQ(MarkCgSeen("*"), 0) << "an empty slot is no picture";
  // A replay's index is its page times 9 plus the entry. Routes 7 and 8 share page 5, so both give
  // 45, and route 3 with entry 3 gives 4 * 9 + 3 = 39. Index -1 stands for a refused pair: a route
  // without a page, or an entry outside its page.
  struct Case {
    int route, entry, marked, index;
  } cases[] = {
      {8, 0, 1, 5 * 9}, {8, 1, 0, -1}, {7, 0, 1, 5 * 9}, {2, 6, 1, 6}, {2, 7, 0, -1},
      {3, 3, 1, 4 * 9 + 3}, {1, 0, 0, -1}, {9, 0, 0, -1}, {4, -1, 0, -1}, {0x10005, 4, 1, 1 * 9 + 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkReplaySeen(c.route, c.entry), c.marked) << c.route << "," << c.entry;
    if (c.index >= 0) {
      EXPECT_TRUE(IsReplaySeen(c.index));
    }
  }
  DWORD size = 0;
  // No save was asked for: marking alone has already written the file. The block belongs to the
  // caller, who frees it with LocalFree.
  BYTE* bytes = LoadFile(GetPath(PATH_SAVE, kExtrasSlot), &size, 0);
  ASSERT_NE(bytes, nullptr);
  // 174 flags of four bytes each; the pictures come first, so picture 2 starts at byte 8.
  EXPECT_EQ(size, 696u);
  EXPECT_EQ(bytes[2 * 4], 1) << "v002b is the third picture";
  LocalFree(reinterpret_cast<HLOCAL>(bytes));
  // A new run of the program starts with nothing and reads the record.
  ResetTitleForTest();
  // Checked before loading, so that the flags found afterwards can only have come from the file.
  EXPECT_FALSE(IsCgSeen(2));
  EXPECT_EQ(LoadExtrasRecord(), 1);
  EXPECT_TRUE(IsCgSeen(2));
  EXPECT_TRUE(IsCgSeen(4 * 20 + 16));
  EXPECT_FALSE(IsCgSeen(0));
  EXPECT_TRUE(IsReplaySeen(45));
  EXPECT_TRUE(IsReplaySeen(6));
  EXPECT_FALSE(IsReplaySeen(7));
  EXPECT_EQ(Log().find("extras record"), std::string::npos);
}

TEST_F(TitleTest, ARecordOfAnotherSizeIsIgnoredWithALogLine) {
  // One byte short, one byte long and empty. The first flag is set where there is room for it, so
  // a record read in spite of its size would show picture 0 as seen.
  for (size_t size : {695u, 697u, 0u}) {
    std::string record(size, '\0');
    if (size) record[0] = 1;
    dir_.Write("save/save99.dat", record);
    // Without this the line logged for the previous size would satisfy the check below.
    ResetLogForTest();
    EXPECT_EQ(LoadExtrasRecord(), 0) << size;
    EXPECT_FALSE(IsCgSeen(0)) << size;
    EXPECT_NE(Log().find("the extras record"), std::string::npos) << size;
  }
  // A flag counts only when it is 1.
  std::string record(696, '\0');
  record[0] = 2;
  // Byte 4 is the lowest byte of the second little-endian flag, so this makes picture 1 seen.
  record[4] = 1;
  dir_.Write("save/save99.dat", record);
  EXPECT_EQ(LoadExtrasRecord(), 1);
  EXPECT_FALSE(IsCgSeen(0));
  EXPECT_TRUE(IsCgSeen(1));
  // A missing record: nothing seen, no complaint.
  std::filesystem::remove(dir_.path() / "save/save99.dat");
  ResetLogForTest();
  EXPECT_EQ(LoadExtrasRecord(), 0);
  // Picture 1 was seen after the load above; a load that finds no file still clears the earlier
  // flags.
  EXPECT_FALSE(IsCgSeen(1));
}

TEST_F(TitleTest, AMissingPageBitmapKeepsTheTitleOut) {
  std::filesystem::remove(dir_.path() / "bmp/cg_a.bmp");
  // Sets a known mode, so that finding it unchanged afterwards means the title was not entered.
  FrameMode = ModeScenario;
  ReturnToTitlePage(kPageCg);
  EXPECT_EQ(FrameMode, ModeScenario) << "the page is not entered";
  EXPECT_EQ(GetTitleView().page, kPageTitle);
  EXPECT_EQ(GetTitleView().restart, 1);
  EXPECT_EQ(GetTitleView().slots[kSlotComposite], nullptr);
}

TEST_F(TitleTest, ARightClickInTheExtrasGoesBackToTheTitle) {
  ReturnToTitlePage(kPageReplay);
  ASSERT_EQ(FrameMode, ModeTitle);
  // 0 tells the window procedure that the click was consumed.
  EXPECT_EQ(TitleWndProc(main_, WM_RBUTTONDOWN, 0, 0), 0);
  EXPECT_EQ(FrameMode, ModeScenario) << "the label \"change\" runs";
  // The page is already set back although the title is not up: no frame runs in this test, so the
  // script has not yet returned to it.
  EXPECT_EQ(GetTitleView().page, kPageTitle);
  EXPECT_EQ(GetTitleView().restart, 1);
}

}  // namespace
