// The staff roll: the list's scroll and the pictures' fades by the music's position, the click
// that only ends a cleared game, the routes' pictures, the end, and the start from a script.
#include "game/scenario/staff_roll.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "game/scenario/scene.h"
#include "tests/game/scenario_fixture.h"
#include "tests/support/picture.h"
#include "tools/bmp/bmp_writer.h"

namespace {

using namespace win;

DWORD g_position = 0;
DWORD Position() { return g_position; }

class StaffRollTest : public scenario_test::ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    SetStaffRollClockForTest(Position);
    g_position = 0;
    InstallStaffRoll();
  }
  void TearDown() override {
    FreeStaffRoll();
    SetStaffRollClockForTest(nullptr);
    ScenarioFixture::TearDown();
  }
  void Picture(const std::string& name, uint32_t rgb) {
    dir_.Write("bmp/" + name + ".bmp", tools::WriteBmp24(64, 48, [rgb](int, int) { return rgb; }));
  }
  // Starts the roll from the scenario and hands it the start message it posted.
  void Start(int route) {
    FrameMode = ModeScenario;
    ASSERT_EQ(StartStaffRoll(route), 1);
    EXPECT_EQ(FrameMode, ModeStaffRoll);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, game_window_, kStaffRollStartMessage, kStaffRollStartMessage, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(route));
    EXPECT_EQ(m.lParam, 1);
    StaffRollWndProc(game_window_, m.message, m.wParam, m.lParam);
  }
  void Frame(DWORD position) {
    g_position = position;
    UpdateStaffRoll(16);
  }
  static uint32_t Back(int x, int y) { return testing_support::SurfaceRgb(DD_GetBackBuffer(), x, y); }
  // The first row of the staff list's half (from the top) that holds a dark pixel, or 480.
  static int FirstInkRow() {
    for (int y = 0; y < 480; ++y)
      for (int x = 320; x < 640; ++x)
        if ((Back(x, y) & 0xFF) < 0x80) return y;
    return 480;
  }
};

TEST_F(StaffRollTest, TheListScrollsWithTheMusic) {
  Start(2);
  // Before 26 s of music and at 26 s the first line stands at the bottom edge: nothing shows.
  for (DWORD position : {0u, 25000u, 26000u}) {
    Frame(position);
    EXPECT_EQ(FirstInkRow(), 480) << position;
    EXPECT_EQ(Back(400, 200), 0xFFFFFFu);
  }
  // One line's height later the heading's row begins 24 pixels above the edge.
  Frame(26000 + 1237);
  EXPECT_EQ(GetStaffRollView().time, 1237u);
  const int row = FirstInkRow();
  EXPECT_GE(row, 456);
  EXPECT_LT(row, 476);
  // Later the heading has moved up with the music, whatever the frames' own times were.
  Frame(26000 + 20000);
  EXPECT_LT(FirstInkRow(), 480 - 20000 * 4812 / 248000 + 24);
  EXPECT_GE(FirstInkRow(), 480 - 20000 * 4812 / 248000);
}

TEST_F(StaffRollTest, PicturesFadeInAndOutOfWhite) {
  Picture("y011", 0x000000);
  Picture("y012", 0x0000FF);
  Start(2);
  struct Case {
    DWORD position;
    uint32_t in_box;
  } cases[] = {
      {26000, 0xFFFFFF},           // roll time 0: white
      {27000, 0x808080},           // 1 s: half faded in
      {28000, 0x000000},           // 2 s: the picture stands
      {49000, 0x000000},           // 23 s
      {51000, 0x808080},           // 25 s: half faded out
      {52500, 0xFFFFFF},           // 26.5 s: white before the next
      {26000 + 27000 + 2000, 0x0000FF},  // the second picture stands
  };
  for (const Case& c : cases) {
    Frame(c.position);
    const uint32_t got = Back(100, 200);
    EXPECT_NEAR(static_cast<int>(got & 0xFF), static_cast<int>(c.in_box & 0xFF), 2) << c.position;
    EXPECT_NEAR(static_cast<int>(got >> 16), static_cast<int>(c.in_box >> 16), 2) << c.position;
    EXPECT_EQ(Back(10, 10), 0xFFFFFFu) << "outside the box";
  }
}

TEST_F(StaffRollTest, RoutesOutsideTheirRangeShowTheNearest) {
  for (int r = 1; r <= 5; ++r) Picture("y0" + std::to_string(r) + "1", 0x000000);
  struct Case {
    int route;
    const char* first;
  } cases[] = {{0, "y011"}, {1, "y011"}, {2, "y011"}, {4, "y031"}, {6, "y051"}, {9, "y051"}};
  for (const Case& c : cases) {
    Start(c.route);
    StaffRollView view = GetStaffRollView();
    EXPECT_STREQ(view.picture_names[0], c.first) << c.route;
    EXPECT_STREQ(view.picture_names[1], "") << "a missing picture leaves its slot empty";
    FreeStaffRoll();
  }
}

TEST_F(StaffRollTest, AClickEndsOnlyAClearedGame) {
  Start(2);
  Frame(30000);
  EXPECT_EQ(StaffRollWndProc(game_window_, WM_LBUTTONDOWN, 0, 0), 0);
  EXPECT_EQ(StaffRollWndProc(game_window_, WM_RBUTTONDOWN, 0, 0), 0);
  Frame(31000);
  EXPECT_EQ(FrameMode, ModeStaffRoll) << "the click was swallowed";
  SetScriptVar(VarClrFlag, 1);
  EXPECT_EQ(StaffRollWndProc(game_window_, WM_LBUTTONDOWN, 0, 0), 0);
  Frame(32000);
  EXPECT_EQ(FrameMode, ModeScenario);
  EXPECT_EQ(GetStaffRollView().running, 0);
}

TEST_F(StaffRollTest, TheEndCapturesTheSceneAndGivesTheModeBack) {
  Picture("y011", 0x000000);
  Start(2);
  Frame(274000);
  EXPECT_EQ(FrameMode, ModeStaffRoll) << "248 s of roll time still run";
  Frame(274001);
  EXPECT_EQ(FrameMode, ModeScenario);
  EXPECT_EQ(GetStaffRollView().running, 0);
  ASSERT_NE(Scene().background, nullptr);
  EXPECT_EQ(testing_support::SurfaceRgb(Scene().background, 400, 20), Back(400, 20));
  EXPECT_EQ(testing_support::SurfaceRgb(Scene().background, 100, 200), Back(100, 200));
  EXPECT_STREQ(GetStaffRollView().picture_names[0], "") << "the pictures are released";
}

TEST_F(StaffRollTest, NothingMovesBeforeTheStartMessage) {
  FrameMode = ModeScenario;
  ASSERT_EQ(StartStaffRoll(2), 1);
  g_position = 100000;
  UpdateStaffRoll(16);
  EXPECT_EQ(GetStaffRollView().started, 0);
  EXPECT_EQ(GetStaffRollView().time, 0u);
}

TEST_F(StaffRollTest, EndingStopsTheMusicNumberAndTheWindowsEndEndsIt) {
  SetScriptVar(VarMusicNo, 12);
  Start(3);
  StaffRollWndProc(game_window_, WM_DESTROY, 0, 0);
  EXPECT_EQ(GetScriptVar(VarMusicNo), 0);
  EXPECT_EQ(GetStaffRollView().running, 0);
  EXPECT_EQ(FrameMode, ModeScenario);
}

TEST_F(StaffRollTest, TheScriptStartsItWithTheRouteOfAVariable) {
  Picture("y021", 0x000000);
  SetScriptVar(30, 3);
  tools::ScriptWriter script;
  script.Label("a").System(51).Int(30).Op(11);
  const std::string path = WriteScript("ending", script);
  ASSERT_EQ(ExecScript(path.c_str(), "a"), 1);
  RunScript(16);
  EXPECT_EQ(FrameMode, ModeStaffRoll);
  EXPECT_STREQ(GetStaffRollView().picture_names[0], "y021");
  EXPECT_EQ(GetStaffRollView().saved_mode, ModeScenario);
}

TEST(StaffList, HasItsFormAndNoEmptyHeading) {
  int headings = 0, roles = 0, empty = 0;
  for (const char* line : kStaffList) {
    headings += line[0] == '$';
    roles += line[0] == '%';
    empty += line[0] == '\0';
  }
  EXPECT_EQ(headings, 1);
  EXPECT_EQ(roles, 16);
  EXPECT_EQ(empty, 142);
}

}  // namespace
