// The script's system commands: what each does to the scenario's state, which go on and which
// yield, how far each reads, the money's bounds, the jobs, the return to a label, the flowers,
// and the screen shatter of command 28 by pixels at chosen times.
#include "game/scenario/system_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/toolkit/shatter.h"
#include "engine/frames/menus.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/tasks/effect_tasks.h"
#include "game/scenario/logo.h"
#include "game/scenario/save_files.h"
#include "game/scenario/scene.h"
#include "platform/d3d/d3d.h"
#include "tests/game/scenario_fixture.h"
#include "tests/support/effect_frame.h"
#include "tests/support/picture.h"
#include "tools/bsf/bsf_text.h"
#include "tools/kel/kel_writer.h"

namespace {

using namespace win;
using testing_support::Picture;

constexpr int kContinue = 1;
constexpr int kYield = 0;

class SystemCommands : public scenario_test::ScenarioFixture {
 protected:
  // The Direct3D layer in place of the bare display, for the screen shatter.
  bool SetUpDisplay() override {
    d3d::SetTestSettings(d3d::TestSettings());
    EXPECT_NE(D3D_Init(window_, 0), nullptr);
    EXPECT_EQ(D3D_ChangeDisplayMode(0, 640, 480, 0, 1), 0);
    return false;
  }
  void SetUp() override {
    ScenarioFixture::SetUp();
    FreeScenePictures();  // what an earlier test of the run left behind
    ResetSystemCommands();
    ResetSaveFilesForTest();
    EndEffectTasks();
    Screens() = ScreenCalls();
  }
  void TearDown() override {
    EndEffectTasks();
    ResetSystemCommands();
    Fx_ShatterRelease();
    if (Scenario().notice_window) IMenu::Delete(Scenario().notice_window);
    FreeScenePictures();
    ResetSaveFilesForTest();
    ScenarioFixture::TearDown();
    if (D3D_GetContext()) D3D_Release();
  }

  // Runs the command with the operands that the writer holds (a script of its own at "go"),
  // followed by a marker word; answers continue or yield.
  int Run(int sub, tools::ScriptWriter operands, uint32_t* elapsed = nullptr) {
    Push(operands);
    // The push clears the text-skip flag: a test that wants it set gets it after.
    Flags().text_skip = skip_on_run_;
    uint32_t ms = 16;
    return ExecSystemCommand(sub, elapsed ? elapsed : &ms);
  }
  void Push(tools::ScriptWriter operands) {
    tools::ScriptWriter script;
    script.Label("go");
    const std::string file = operands.Finish();
    // The operands are the writer's code: its file less the magic and its empty label table.
    script.Bytes(file.substr(5));
    script.Word(0xBEEF);
    const std::string path = WriteScript("command", script);
    EXPECT_EQ(ExecScript(path.c_str(), "go"), 1);
  }
  // Whether the running level stands just before the marker, that is, the command read exactly
  // its operands.
  static bool ReadExactly() {
    ScriptLevel* top = TopScriptLevel();
    return top && top->position + 2 == top->size && ReadScriptWord() == 0xBEEF;
  }
  static tools::ScriptWriter Ops() { return tools::ScriptWriter(); }
  static std::string NoticeText() {
    IMenu* n = Scenario().notice_window;
    return n && n->item_count == 1 && n->items[0].text ? n->items[0].text : "";
  }
  // A scene of four coloured quarters (Windows colours).
  static void FillQuarters(IDDSurface* scene) {
    const struct {
      RECT r;
      DWORD colour;
    } quarters[] = {{{0, 0, 320, 240}, 0x0000FF}, {{320, 0, 640, 240}, 0x00FF00},
                    {{0, 240, 320, 480}, 0xFF0000}, {{320, 240, 640, 480}, 0xFFFFFF}};
    for (auto q : quarters) scene->Fill(const_cast<RECT*>(&q.r), q.colour);
  }
  // The black points of a grid of 8 × 8 cells.
  static int Black(const Picture& p) {
    int n = 0;
    for (int y = 0; y < p.height(); y += 8)
      for (int x = 0; x < p.width(); x += 8) n += p.Rgb(x, y) == 0 ? 1 : 0;
    return n;
  }

  int skip_on_run_ = 0;
  int LogCount(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(SystemCommands, PlainCommandsGoOnOrYieldAndReadTheirOperands) {
  struct Case {
    int sub;
    std::vector<int32_t> ints;
    int then;
  };
  // The commands of screens built later read every operand and say once that they are missing.
  const Case later[] = {
      {11, {1, 2, 3}, kContinue},      {12, {1, 2}, kContinue},
      {13, {}, kYield},                {14, {}, kYield},            {15, {}, kContinue},
      {16, {}, kContinue},             {17, {}, kContinue},         {18, {5}, kYield},
      {19, {}, kContinue},             {21, {}, kContinue},         {22, {1, 2, 3, 4}, kContinue},
      {23, {0}, kYield},               {24, {1}, kYield},           {26, {}, kYield},
      {27, {1, 2, 3, 4}, kContinue},   {31, {1}, kContinue},        {32, {}, kContinue},
      {33, {1, 1}, kContinue},         {34, {1, 2, 3}, kContinue},  {35, {2}, kContinue},
      {36, {4}, kContinue},            {37, {4, 2}, kContinue},     {38, {4, 2}, kContinue},
      {43, {9}, kYield},               {44, {}, kContinue},         {46, {90}, kYield},
      {48, {90}, kYield},              {60, {100}, kYield},         {61, {}, kContinue},
      {62, {3}, kContinue},            {63, {9}, kYield},
  };
  for (const Case& c : later) {
    SCOPED_TRACE(c.sub);
    tools::ScriptWriter ops;
    for (int32_t v : c.ints) ops.Int(v);
    if (c.sub == 11) ops.String("港");
    ResetLogForTest();
    EXPECT_EQ(Run(c.sub, ops), c.then);
    EXPECT_TRUE(ReadExactly());
    EXPECT_EQ(LogCount("System command " + std::to_string(c.sub) + " ("), 1) << Log();
    PopAllScriptLevels();
  }
  // Strings among the operands: the field's map and sprite, the battle's field, the encounter.
  const struct {
    int sub;
    tools::ScriptWriter ops;
    int then;
  } with_strings[] = {
      {20, Ops().String("map01").Int(3).Int(4), kYield},
      {25, Ops().Int(10).Int(20).String("enc"), kContinue},
      {30, Ops().Int(1).String("field001.dat"), kYield},
      {49, Ops().Int(1).Int(2).String("tree"), kContinue},
  };
  for (const auto& c : with_strings) {
    SCOPED_TRACE(c.sub);
    EXPECT_EQ(Run(c.sub, c.ops), c.then);
    EXPECT_TRUE(ReadExactly());
    PopAllScriptLevels();
  }
  // The unused numbers and those above 64 only yield.
  for (int sub : {6, 50, 59, 65, 1000, 65535}) {
    EXPECT_EQ(Run(sub, Ops()), kYield) << sub;
    EXPECT_TRUE(ReadExactly());
    PopAllScriptLevels();
  }
}

TEST_F(SystemCommands, FlagsVariablesAndTheLineCounter) {
  for (int i = 0; i < kScriptVarCount; ++i) ScriptVars[i] = static_cast<uint16_t>(i + 1);
  EXPECT_EQ(Run(4, Ops().Int(0)), kContinue);
  EXPECT_EQ(GetScriptVar(6), 7);
  EXPECT_EQ(GetScriptVar(VarSelect), 0);
  EXPECT_EQ(GetScriptVar(511), 0);
  PopAllScriptLevels();
  EXPECT_EQ(Run(4, Ops().Int(1)), kContinue);
  EXPECT_EQ(GetScriptVar(0), 0);
  PopAllScriptLevels();

  EXPECT_EQ(Run(8, Ops().Int(0).Int(1)), kContinue);
  EXPECT_EQ(Flags().load, 1);
  PopAllScriptLevels();
  Run(8, Ops().Int(1).Int(1));
  Run(8, Ops().Int(2).Int(1));
  EXPECT_EQ(Flags().save, 1);
  EXPECT_EQ(Flags().back_to_title, 1);
  PopAllScriptLevels();
  // Another which reads no value.
  EXPECT_EQ(Run(8, Ops().Int(3)), kContinue);
  EXPECT_TRUE(ReadExactly());
  PopAllScriptLevels();

  EXPECT_EQ(Run(39, Ops().Int(1)), kContinue);
  EXPECT_EQ(IsCgRecording(), 1);
  PopAllScriptLevels();

  skip_on_run_ = 1;
  EXPECT_EQ(Run(52, Ops()), kContinue);
  EXPECT_EQ(Scenario().no_skip, 1);
  EXPECT_EQ(Flags().text_skip, 0);
  EXPECT_EQ(IsSkipping(), 0);
  EXPECT_EQ(Run(55, Ops()), kContinue);
  EXPECT_EQ(Scenario().no_skip, 0);
  EXPECT_EQ(Flags().text_skip, 0);
  PopAllScriptLevels();
  skip_on_run_ = 0;

  Scenario().line = 3;
  Scenario().redraw = 0;
  EXPECT_EQ(Run(64, Ops()), kYield);
  EXPECT_EQ(Scenario().line, -1);
  EXPECT_EQ(Scenario().redraw, 1);
  PopAllScriptLevels();

  FrameMode = ModeScenario;
  EXPECT_EQ(Run(3, Ops()), kYield);
  EXPECT_EQ(FrameMode, ModeLogo);
  PopAllScriptLevels();

  // A save point takes the snapshot (Time 2).
  ScriptVars[VarTime] = 2;
  ScriptVars[VarChapter] = 4;
  EXPECT_EQ(Run(5, Ops().Int(0)), kContinue);
  EXPECT_EQ(GetSaveSnapshot().chapter, 4u);
  EXPECT_EQ(GetSaveSnapshot().time_of_day, 2u);
}

TEST_F(SystemCommands, MoneyStaysWithinZeroAndTheCap) {
  const struct {
    int before;
    int32_t amount;
    int after;
    const char* notice;
  } cases[] = {
      {31990, 50, 32000, "50ゼルのお金を手に入れた！（所持金：32000ゼル）"},
      {100, 250, 350, "250ゼルのお金を手に入れた！（所持金：350ゼル）"},
      {30, -100, 0, "現在の所持金は、0ゼルです"},
      {500, 0, 500, "現在の所持金は、500ゼルです"},
      {10, 2147483647, 32000, "2147483647ゼルのお金を手に入れた！（所持金：32000ゼル）"},
      {10, -2147483647 - 1, 0, "現在の所持金は、0ゼルです"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    ScriptVars[VarMoney] = static_cast<uint16_t>(c.before);
    skip_on_run_ = 1;
    EXPECT_EQ(Run(42, Ops().Int(c.amount)), kYield);
    EXPECT_EQ(GetScriptVar(VarMoney), c.after);
    EXPECT_EQ(NoticeText(), c.notice);
    EXPECT_EQ(Flags().text_skip, 0);
    EXPECT_EQ(Scenario().redraw, 1);
    PopAllScriptLevels();
  }
  skip_on_run_ = 0;
  // A plain notice.
  EXPECT_EQ(Run(29, Ops().String("扉が開いた。")), kYield);
  EXPECT_EQ(NoticeText(), "扉が開いた。");
  PopAllScriptLevels();
  // Operands cut off by the end of the file: the level ends and the money stays.
  ScriptVars[VarMoney] = 77;
  tools::ScriptWriter cut;
  cut.Label("go").Bytes("\x05");
  ASSERT_EQ(ExecScript(WriteScript("cut", cut).c_str(), "go"), 1);
  uint32_t ms = 0;
  EXPECT_EQ(ExecSystemCommand(42, &ms), kYield);
  EXPECT_EQ(GetScriptVar(VarMoney), 77);
}

TEST_F(SystemCommands, TheJobBoardAndTheJobDays) {
  // No job listed: Select 2 and the script goes on.
  EXPECT_EQ(Run(40, Ops()), kContinue);
  EXPECT_EQ(GetScriptVar(VarSelect), 2);
  PopAllScriptLevels();
  ScriptVars[VarSelect] = 0;
  ScriptVars[VarJobStates + 3] = 1;
  EXPECT_EQ(Run(40, Ops()), kYield);
  EXPECT_EQ(GetScriptVar(VarSelect), 0);
  PopAllScriptLevels();

  tools::ScriptWriter contract;
  for (const char* label : {"Work05", "Work16"}) contract.Label(label).Op(41);
  WriteScript("contract", contract);
  // Gen_Working 1 with job 4 taken: job 4 is done and the label of job number 5 runs.
  ScriptVars[VarGenWorking] = 1;
  ScriptVars[VarJobStates + 4] = 2;
  ScriptVars[VarJobStates + 6] = 2;
  EXPECT_EQ(Run(41, Ops()), kYield);
  EXPECT_EQ(GetScriptVar(VarGenWorking), 0);
  EXPECT_EQ(GetScriptVar(VarJobStates + 4), 3);
  EXPECT_EQ(GetScriptVar(VarJobStates + 6), 2);
  ASSERT_EQ(Scripts().count, 2);
  EXPECT_NE(std::string(TopScriptLevel()->path).find("contract"), std::string::npos);
  PopAllScriptLevels();
  // Days left only count down; none taken runs "Work16".
  ScriptVars[VarGenWorking] = 2;
  Run(41, Ops());
  EXPECT_EQ(GetScriptVar(VarGenWorking), 1);
  EXPECT_EQ(Scripts().count, 1);
  PopAllScriptLevels();
  for (int job = 0; job < 15; ++job) ScriptVars[VarJobStates + job] = 0;
  ScriptVars[VarGenWorking] = 1;
  Run(41, Ops());
  ASSERT_EQ(Scripts().count, 2);
  const ScriptLevel* top = TopScriptLevel();
  EXPECT_EQ(top->position + 2, top->size) << "at the last label, Work16";
  PopAllScriptLevels();
  ScriptVars[VarGenWorking] = 0;
  Run(41, Ops());
  EXPECT_EQ(GetScriptVar(VarGenWorking), 0);
  EXPECT_EQ(Scripts().count, 1);
}

TEST_F(SystemCommands, ReturnToALabelOfTheCaller) {
  tools::ScriptWriter outer;
  outer.Label("start").Op(41).Label("back").Op(41).Op(41);
  ASSERT_EQ(ExecScript(WriteScript("outer", outer).c_str(), "start"), 1);
  const uint32_t back = TopScriptLevel()->position + 2;
  FrameMode = ModeTitle;  // the inner level's caller mode would be the scenario: it is not restored
  tools::ScriptWriter inner;
  // A label as long as the inner file's end: read from the popped buffer it would be garbage.
  inner.Label("go").Bytes("back").Bytes(std::string(1, '\0'));
  ASSERT_EQ(ExecScript(WriteScript("inner", inner).c_str(), "go"), 1);
  FrameMode = ModeTitle;
  uint32_t ms = 0;
  EXPECT_EQ(ExecSystemCommand(47, &ms), kContinue);
  ASSERT_EQ(Scripts().count, 1);
  EXPECT_EQ(TopScriptLevel()->position, back);
  EXPECT_EQ(FrameMode, ModeTitle);
}

TEST_F(SystemCommands, BackToTheTitleLeavesEveryScreen) {
  static std::vector<std::string> calls;
  calls.clear();
  Screens().leave_field = [](int keep) { calls.push_back("LeaveField " + std::to_string(keep)); };
  Screens().abort_battle = [](int a, int b) { calls.push_back("AbortBattle " + std::to_string(a) + std::to_string(b)); };
  Screens().leave_place_map = [] { calls.push_back("LeavePlaceMap"); };
  Screens().release_title_images = [] { calls.push_back("ReleaseTitleImages"); };
  Screens().end_staff_roll = [] { calls.push_back("EndStaffRoll"); };
  Screens().reset_scene = ResetScene;
  tools::ScriptWriter start;
  start.Label("logo").Op(41).Label("title").Op(41);
  WriteScript("start", start);
  skip_on_run_ = 1;
  EXPECT_EQ(Run(53, Ops()), kYield);
  EXPECT_EQ(calls, (std::vector<std::string>{"LeaveField 1", "AbortBattle 01", "LeavePlaceMap",
                                             "ReleaseTitleImages", "EndStaffRoll"}));
  ASSERT_EQ(Scripts().count, 1);
  EXPECT_NE(std::string(TopScriptLevel()->path).find("start"), std::string::npos);
  EXPECT_EQ(Flags().text_skip, 0) << "the scene was reset";
  EXPECT_EQ(FrameMode, ModeScenario);
}

TEST_F(SystemCommands, TheBackgroundIsCapturedDarkenedAndFadedTo) {
  IDDSurface* scene = EnsureSceneSurface();
  ASSERT_NE(scene, nullptr);
  scene->Fill(nullptr, 0x0000FF);  // red (Windows colour)
  EXPECT_EQ(Run(2, Ops()), kContinue);
  ASSERT_NE(Scene().background, nullptr);
  EXPECT_EQ(testing_support::SurfaceRgb(Scene().background, 10, 10), 0xFF0000u);
  PopAllScriptLevels();

  Scene().background->Fill(nullptr, 0x909090);
  EXPECT_EQ(Run(54, Ops()), kContinue);
  EXPECT_EQ(testing_support::SurfaceRgb(Scene().background, 10, 10), 0x505050u);
  PopAllScriptLevels();

  // The capture fade: the old scene (white) at 255 - level over the new background (black).
  scene->Fill(nullptr, 0xFFFFFF);
  Scene().background->Fill(nullptr, 0);
  uint32_t elapsed = 40;
  EXPECT_EQ(Run(45, Ops().Int(64).Int(5), &elapsed), kYield);
  EXPECT_TRUE(ReadExactly());
  EXPECT_EQ(elapsed, 0u);
  const uint32_t mixed = testing_support::SurfaceRgb(Scene().background, 10, 10) & 0xFF;
  EXPECT_NEAR(static_cast<int>(mixed), 191, 2);
  EXPECT_EQ(Scene().transition_kind, kTransitionCrossFade);
  EXPECT_EQ(Scene().transition_time, 500u);
}

TEST_F(SystemCommands, FlowersFallWhenDroppedAndArrowsGoAtTheirEnd) {
  kel::Source s;
  s.animations = {{"bloom", "s100p1-2"}, {"arrow", "s50p1-2"}};
  std::string bytes, error;
  ASSERT_TRUE(kel::BuildKel(s, bytes, error)) << error;
  dir_.Write("sprite/flower.kel", bytes);
  auto live = [] {
    std::vector<ISprite*> out;
    for (int i = 0; i < kSpritePoolSize; ++i)
      if (GetSpritePool()[i].def) out.push_back(&GetSpritePool()[i]);
    return out;
  };
  EXPECT_EQ(Run(56, Ops().Int(100).Int(200).String("bloom").Int(7)), kYield);
  EXPECT_EQ(Run(56, Ops().Int(300).Int(200).String("bloom").Int(8)), kYield);
  ASSERT_EQ(live().size(), 2u);
  ISprite* seven = live()[0];
  ISprite* eight = live()[1];
  UpdateAllSprites(100);
  int x = 0, y = 0;
  seven->GetScreenPos(&x, &y);
  EXPECT_EQ(y, 200) << "not falling yet";
  EXPECT_EQ(Run(57, Ops().Int(7)), kYield);
  // Falls (t + e)² - t² over 1000 pixels a step, from a fall time of 1 ms.
  UpdateAllSprites(99);
  seven->GetScreenPos(&x, &y);
  EXPECT_EQ(y, 209);
  UpdateAllSprites(100);
  seven->GetScreenPos(&x, &y);
  EXPECT_EQ(y, 239);
  eight->GetScreenPos(&x, &y);
  EXPECT_EQ(y, 200);
  for (int i = 0; i < 20 && live().size() == 2; ++i) UpdateAllSprites(100);
  ASSERT_EQ(live().size(), 1u) << "gone below 960";
  EXPECT_EQ(live()[0], eight);

  EXPECT_EQ(Run(58, Ops().Int(50).Int(60)), kYield);
  EXPECT_EQ(live().size(), 2u);
  UpdateAllSprites(60);
  UpdateAllSprites(60);
  EXPECT_EQ(live().size(), 1u) << "the arrow played once and went";
}

TEST_F(SystemCommands, TheScreenShatterPlaysForASecond) {
  IDDSurface* scene = EnsureSceneSurface();
  ASSERT_NE(scene, nullptr);
  FillQuarters(scene);
  uint32_t elapsed = 30;
  EXPECT_EQ(Run(28, Ops(), &elapsed), kYield);
  ASSERT_EQ(IsScreenEffectRunning(), 1);
  EXPECT_EQ(Scene().transition_kind, kTransitionNone);
  Picture start = testing_support::DrawEffectFrame();
  EXPECT_EQ(start.Rgb(100, 100), 0xFF0000u);
  EXPECT_EQ(start.Rgb(540, 100), 0x00FF00u);
  EXPECT_EQ(start.Rgb(100, 380), 0x0000FFu);
  EXPECT_EQ(start.Rgb(540, 380), 0xFFFFFFu);
  EXPECT_LT(Black(start), 20);
  for (int ms = 100; ms <= 1000; ms += 100) {
    TickEffectTasks(100);
    const Picture p = testing_support::DrawEffectFrame();
    if (ms == 300) {
      EXPECT_GT(Black(p), 20) << "breaking apart";
    } else if (ms == 600) {
      EXPECT_GT(Black(p), 200) << "apart by now";
    } else if (ms == 1000) {
      EXPECT_EQ(Black(p), 80 * 60) << "gone";
    }
    EXPECT_EQ(IsScreenEffectRunning(), 1) << ms;
  }
  TickEffectTasks(16);  // the update after the second ends the effect, which is forgotten
  EXPECT_EQ(IsScreenEffectRunning(), 0);
  EXPECT_EQ(Fx_GetShatterTexture(), nullptr);
}

TEST_F(SystemCommands, WithoutRenderingTheShatterIsALineWipe) {
  ASSERT_NE(EnsureSceneSurface(), nullptr);
  TheShell().settings.no_rendering = 1;
  uint32_t elapsed = 30;
  EXPECT_EQ(Run(28, Ops(), &elapsed), kYield);
  EXPECT_EQ(IsScreenEffectRunning(), 0);
  EXPECT_EQ(Scene().transition_kind, kTransitionLines);
  EXPECT_EQ(Scene().transition_time, 300u);
  EXPECT_EQ(elapsed, 0u);
  int tasks = 0;
  for (int i = 0; i < kEffectTaskCount; ++i) tasks += GetEffectTasks()[i].active;
  EXPECT_EQ(tasks, 0);
}

}  // namespace

namespace {

TEST_F(SystemCommands, TheOpeningSwitchesTheDisplayAndItsEndSwitchesBack) {
  // Skipping: only the music number.
  Push(Ops().Int(12));
  Flags().text_skip = 1;
  uint32_t ms = 16;
  EXPECT_EQ(ExecSystemCommand(0, &ms), kYield);
  EXPECT_TRUE(ReadExactly());
  EXPECT_EQ(GetScriptVar(VarMusicNo), 12);
  EXPECT_EQ(DD_GetContext()->width, 640);
  PopAllScriptLevels();
  Flags().text_skip = 0;
  EXPECT_EQ(Run(0, Ops().Int(3)), kYield);
  EXPECT_EQ(GetScriptVar(VarMusicNo), 3);
  EXPECT_EQ(DD_GetContext()->width, 800);
  EXPECT_EQ(DD_GetContext()->height, 600);
  EXPECT_EQ(Scenario().waiting, 1) << "a click ends it";
  EXPECT_EQ(Scenario().movie_open, 0) << "there is no movie \"opn\" here";
  PopAllScriptLevels();
  EXPECT_EQ(Run(1, Ops()), kYield);
  EXPECT_EQ(DD_GetContext()->width, 640);
  EXPECT_EQ(DD_GetContext()->height, 480);
}

}  // namespace

namespace {

// Command 28 as a script runs it: the scenario holds while the shatter plays its second and goes
// on after it.
TEST_F(SystemCommands, TheScriptsCommand28PlaysTheShatterForASecond) {
  std::string file, error;
  ASSERT_TRUE(tools::AssembleScript(":a\nsys 28\nset 1 1\nidle\n", &file, &error)) << error;
  ASSERT_EQ(ExecScript(WriteBytes("main", file).c_str(), "a"), 1);
  IDDSurface* scene = EnsureSceneSurface();
  ASSERT_NE(scene, nullptr);
  FillQuarters(scene);
  Scene().background = nullptr;
  // One frame as the frame update runs it for the scenario: the tasks step, draw in the scene,
  // then the scenario's 2D pass.
  auto frame = [](uint32_t ms) {
    IDDSurface* back = DD_GetBackBuffer();
    back->Fill(nullptr, 0);
    D3D_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    D3D_BeginScene();
    TickEffectTasks(ms);
    DrawEffectTasks();
    D3D_EndScene();
    Picture p = Picture::Of(back);
    RunScript(ms);
    return p;
  };
  RunScript(16);  // the command starts the effect and yields
  ASSERT_EQ(IsScreenEffectRunning(), 1);
  EXPECT_EQ(GetScriptVar(1), 0);
  const Picture start = frame(0);
  EXPECT_EQ(start.Rgb(100, 100), 0xFF0000u);
  EXPECT_EQ(start.Rgb(540, 380), 0xFFFFFFu);
  for (int ms = 100; ms <= 1000; ms += 100) {
    const Picture p = frame(100);
    if (ms == 300) {
      EXPECT_GT(Black(p), 20);
    } else if (ms == 600) {
      EXPECT_GT(Black(p), 200);
    } else if (ms == 1000) {
      EXPECT_EQ(Black(p), 80 * 60);
    }
    EXPECT_EQ(GetScriptVar(1), 0) << "the script holds at " << ms << " ms";
  }
  frame(16);  // the effect ends with this frame's update
  EXPECT_EQ(IsScreenEffectRunning(), 0);
  RunScript(16);
  EXPECT_EQ(GetScriptVar(1), 1) << "and goes on";
}

}  // namespace

namespace {

// Command 3 as the frame update runs it: the logo mode takes over, a click ends the logo, and
// the scenario goes on from the logo's white picture.
TEST_F(SystemCommands, TheScriptsCommand3RunsTheLogoAndComesBack) {
  InstallScenario();
  std::string file, error;
  ASSERT_TRUE(tools::AssembleScript(":a\nsys 3\nset 1 1\nidle\n", &file, &error)) << error;
  ASSERT_EQ(ExecScript(WriteBytes("main", file).c_str(), "a"), 1);
  UpdateGameFrame(16);
  EXPECT_EQ(FrameMode, ModeLogo);
  EXPECT_EQ(GetScriptVar(1), 0);
  UpdateGameFrame(500);
  UpdateGameFrame(500);
  LogoWndProc(game_window_, WM_LBUTTONDOWN, 0, 0);
  UpdateGameFrame(16);
  EXPECT_EQ(FrameMode, ModeScenario);
  ASSERT_NE(Scene().background, nullptr);
  EXPECT_EQ(testing_support::SurfaceRgb(Scene().background, 5, 5), 0xFFFFFFu);
  UpdateGameFrame(16);
  EXPECT_EQ(GetScriptVar(1), 1);
  SetFrameModeRoutines(ModeScenario, FrameModeRoutines());
  SetFrameModeRoutines(ModeLogo, FrameModeRoutines());
  Screens() = ScreenCalls();
  SetSceneCapture(nullptr);
}

}  // namespace
