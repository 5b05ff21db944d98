// The script interpreter: the opcodes on the variables and the flags, jumps, calls, chains and
// returns across files, waits that carry their remainder from frame to frame, skipping with
// Ctrl, and bad scripts that end their level with a log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/frames/menus.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "engine/media/movie.h"
#include "game/scenario/scene.h"
#include "tests/game/scenario_fixture.h"
#include "tools/avi/avi_writer.h"
#include "tools/bsf/bsf_text.h"

namespace {

using namespace std::string_literals;
using scenario_test::ScenarioFixture;

class InterpreterTest : public ScenarioFixture {
 protected:
  void TearDown() override {
    HoldCtrl(false);
    ScenarioFixture::TearDown();
  }
  // Assembles the text form into script\<name>.scr; its path.
  std::string Source(const std::string& name, const std::string& text) {
    std::string file, error;
    EXPECT_TRUE(tools::AssembleScript(text, &file, &error)) << error;
    return WriteBytes(name, file);
  }
  void Start(const std::string& text, const char* label = "a") {
    const std::string path = Source("main", text);
    ASSERT_EQ(ExecScript(path.c_str(), label), 1);
  }
  void HoldCtrl(bool down) {
    platform::InputEvent e;
    e.kind = down ? platform::InputKind::KeyDown : platform::InputKind::KeyUp;
    e.key = win::VK_CONTROL;
    e.window = backend_->Windows().empty() ? 0 : backend_->Windows().back();
    backend_->Inject(e);
  }
  static int Var(int n) { return GetScriptVar(n); }
};

// Each case runs one frame of a script beginning at label "a" and reads variables 1-3 and the
// compare flags afterwards. "idle" ends the frame.
TEST_F(InterpreterTest, OpcodeTable) {
  struct Case {
    const char* what;
    const char* source;
    int v1, v2, v3;
    int equal = -1, less = -1;
  } cases[] = {
      {"set and copy", ":a\nset 1 7\ncopy 2 1\nidle", 7, 7, 0},
      {"add floors at 0", ":a\nset 1 3\nadd 1 -5\nidle", 0, 0, 0},
      {"sub floors at 0", ":a\nset 1 3\nsub 1 5\nsub 2 -4\nidle", 0, 4, 0},
      {"stores keep 16 bits", ":a\nset 1 65535\nadd 1 2\nset 2 -1\naddvar 3 2\naddvar 3 2\nidle", 1, 65535, 65534},
      {"subvar floors at 0", ":a\nset 1 3\nset 2 10\nsubvar 1 2\nsubvar 2 1\nidle", 0, 10, 0},
      {"65535 is not -1", ":a\nset 1 65535\ncmp 1 -1\nidle", 65535, 0, 0, 0, 0},
      {"65535 is above 32767", ":a\nset 1 65535\ncmp 1 32767\nidle", 65535, 0, 0, 0, 0},
      {"less", ":a\nset 1 5\ncmp 1 6\nidle", 5, 0, 0, 0, 1},
      {"equal variables", ":a\nset 1 5\nset 2 5\ncmpvar 1 2\nidle", 5, 5, 0, 1, 0},
      {"less variables", ":a\nset 1 4\nset 2 5\ncmpvar 1 2\nidle", 4, 5, 0, 0, 1},
      {"jump", ":a\njump \"b\"\nset 1 1\n:b\nset 2 1\nidle", 0, 1, 0},
      {"jeq taken", ":a\ncmp 1 0\njeq \"b\"\nset 1 1\n:b\nset 2 1\nidle", 0, 1, 0},
      {"jne not taken", ":a\ncmp 1 0\njne \"b\"\nset 1 1\n:b\nset 2 1\nidle", 1, 1, 0},
      {"jlt taken", ":a\ncmp 1 3\njlt \"b\"\nset 1 1\n:b\nset 2 1\nidle", 0, 1, 0},
      {"jge not taken", ":a\ncmp 1 3\njge \"b\"\nset 1 1\n:b\nset 2 1\nidle", 1, 1, 0},
      {"switch on Select", ":a\nset 7 1\nswitch \"b\" \"c\" \"*\"\n:b\nset 1 1\n:c\nset 2 1\nidle", 0, 1, 0},
      {"switch on a star", ":a\nset 7 2\nswitch \"b\" \"c\" \"*\"\nset 3 1\n:b\nset 1 1\n:c\nset 2 1\nidle", 1, 1, 1},
      {"switch past its labels", ":a\nset 7 9\nswitch \"b\"\nset 3 1\n:b\nidle", 0, 0, 1},
      {"numbers outside 0-511", ":a\nset 600 1\nset 1 2\ncopy 2 600\naddvar 1 9999\nidle", 2, 0, 0},
      {"call into the own file and back", ":a\ncall \"*\" \"s\"\nset 2 1\nidle\n:s\nset 1 1\nreturn \"*\"", 1, 1, 0},
      {"return to a label", ":a\ncall \"*\" \"s\"\nset 2 1\n:r\nset 3 1\nidle\n:s\nreturn \"r\"", 0, 0, 1},
      {"call of a file that is missing", ":a\ncall \"none\" \"s\"\nset 1 1\nidle", 1, 0, 0},
  };
  for (const Case& c : cases) {
    ResetScene();
    for (uint16_t& v : ScriptVars) v = 0;
    Scenario().equal = Scenario().less = -1;
    Start(c.source);
    RunScript(16);
    EXPECT_EQ(Var(1), c.v1) << c.what;
    EXPECT_EQ(Var(2), c.v2) << c.what;
    EXPECT_EQ(Var(3), c.v3) << c.what;
    if (c.equal >= 0) {
      EXPECT_EQ(Scenario().equal, c.equal) << c.what;
    }
    if (c.less >= 0) {
      EXPECT_EQ(Scenario().less, c.less) << c.what;
    }
    EXPECT_EQ(Scripts().count, 1) << c.what;
  }
  EXPECT_NE(Log().find("script:SetScriptVar: variable 600 is not one of 0-511."), std::string::npos);
  EXPECT_NE(Log().find("script:GetScriptVar: variable 600 is not one of 0-511."), std::string::npos);
}

TEST_F(InterpreterTest, CallsChainsAndReturnsAcrossFiles) {
  Source("other", ":s\nset 1 1\nreturn \"back\"\n:c\nset 3 1\nidle\nreturn \"*\"");
  Start(":a\ncall \"other\" \"s\"\nset 9 9\n:back\nset 2 1\nchain \"other\" \"c\"\nset 4 1\nidle");
  FrameMode = ModeScenario;
  RunScript(16);
  EXPECT_EQ(Var(1), 1);
  EXPECT_EQ(Var(9), 0);  // the return went to "back"
  EXPECT_EQ(Var(2), 1);
  EXPECT_EQ(Var(3), 1);
  ASSERT_EQ(Scripts().count, 1);  // the chain replaced the caller's level
  EXPECT_NE(std::string(Scripts().levels[0].path).find("other.scr"), std::string::npos);
  EXPECT_EQ(Scripts().levels[0].caller_mode, ModeScenario);
  RunScript(16);  // the chained script returns: the last level ends the program
  EXPECT_EQ(Scripts().count, 0);
  EXPECT_EQ(Var(4), 0);
  EXPECT_EQ(scenario_test::g_destroyed, 1);
}

TEST_F(InterpreterTest, ReturnGivesTheCallersModeBack) {
  const std::string path = Source("main", ":a\nset 1 1\nreturn \"*\"\nset 2 1");
  FrameMode = ModeTitle;
  Scripts().count = 0;
  ASSERT_EQ(ExecScript(path.c_str(), "a"), 1);
  FrameMode = ModeScenario;
  // The title pushed an inner level onto a running one: its return gives the title back and the
  // outer level waits.
  ASSERT_EQ(ExecScript(path.c_str(), "a"), 1);
  Scripts().levels[1].caller_mode = ModeTitle;
  RunScript(16);
  EXPECT_EQ(FrameMode, ModeTitle);
  EXPECT_EQ(Var(2), 0);
  EXPECT_EQ(Scripts().count, 1);
}

TEST_F(InterpreterTest, WaitsCarryTheirRemainderAcrossFrames) {
  Start(":a\nwait 5\nset 1 1\nwait 5\nset 2 1\nidle");
  RunScript(300);  // the wait begins
  EXPECT_EQ(Scenario().wait_time, 500u);
  RunScript(300);
  EXPECT_EQ(Scenario().wait_time, 200u);
  EXPECT_EQ(Var(1), 0);
  RunScript(300);  // 200 end the wait, and the second wait begins with 100 of this frame left
  EXPECT_EQ(Var(1), 1);
  EXPECT_EQ(Scenario().wait_time, 500u);
  RunScript(499);
  EXPECT_EQ(Scenario().wait_time, 1u);
  RunScript(1);
  EXPECT_EQ(Var(2), 1);
}

TEST_F(InterpreterTest, CtrlSkipsWaitsAndClicksUnlessSkippingIsOff) {
  Start(":a\nwait 50\nset 1 1\n> Hello\nclick\nset 2 1\nwait 50\nset 3 1\nidle");
  HoldCtrl(true);
  RunScript(16);  // the wait is 1 ms when skipping, and skipping spends no time
  EXPECT_EQ(Var(1), 0);
  EXPECT_EQ(Scenario().wait_time, 1u);
  RunScript(16);
  EXPECT_EQ(Var(1), 1);
  EXPECT_EQ(Var(2), 0);  // the click yields its frame, but does not wait
  EXPECT_EQ(Scenario().waiting, 0);
  EXPECT_EQ(Scenario().line, -1);
  // No-skip in force (system command 52): Ctrl is only a key, the wait counts.
  Scenario().no_skip = 1;
  Flags().text_skip = 1;
  RunScript(16);
  EXPECT_EQ(Flags().text_skip, 0);
  EXPECT_EQ(IsSkipping(), 0);
  EXPECT_EQ(Var(2), 1);
  EXPECT_EQ(Scenario().wait_time, 5000u);
  RunScript(16);
  EXPECT_EQ(Scenario().wait_time, 5000u - 16u);
  // The menu's text skip alone skips too.
  Scenario().no_skip = 0;
  HoldCtrl(false);
  Flags().text_skip = 1;
  RunScript(16);
  RunScript(16);
  EXPECT_EQ(Var(3), 1);
}

TEST_F(InterpreterTest, AClickWaitsUntilTheWaitingEnds) {
  Start(":a\n> Hello\nclick\nset 1 1\nidle");
  RunScript(16);
  EXPECT_EQ(Scenario().waiting, 1);
  EXPECT_EQ(Scenario().message_visible, 1);
  EXPECT_EQ(Scenario().line, 2);  // no name: the text starts on the second line
  RunScript(16);
  EXPECT_EQ(Var(1), 0);
  Scenario().waiting = 0;  // as the scenario's click does
  RunScript(16);
  EXPECT_EQ(Var(1), 1);
}

// A text whose rest reads like an opcode is still text: a line that fills exactly before its
// zero, and a one-byte continuation of 0x2F or less.
TEST_F(InterpreterTest, TheRestOfATextIsNeverTakenForACommand) {
  const std::string full = "あいうえおかきくけこさしすせそたちつてとな";  // 21 characters: one line
  tools::ScriptWriter w;
  w.Label("a").Text("\x81\x40" + full.substr(0, 40)).Op(19).Word(1).Word(1);  // fills the line exactly
  w.Text(full + "!").Op(19).Word(2).Word(1).Op(41);
  ASSERT_EQ(ExecScript(WriteScript("main", w).c_str(), "a"), 1);
  RunScript(16);
  EXPECT_EQ(Var(1), 1);
  EXPECT_EQ(Var(2), 1);
  EXPECT_EQ(Scripts().count, 1);
  EXPECT_EQ(Log().find("ExecSystemCommand"), std::string::npos);
}

TEST_F(InterpreterTest, BadScriptsEndTheirLevelWithALogLine) {
  struct Case {
    const char* what;
    std::string code;
    const char* says;
  } cases[] = {
      {"an operand cut off", "\x13\x00\x01\x00"s, "operand at"},
      {"a string without its zero", "\x0C\x00" "abc"s, "operand at"},
      {"a jump to a missing label", "\x0C\x00nowhere\x00\x29\x00"s, "the label \"nowhere\" is not in"},
      {"a text without its zero", "\x82\xA0\x82\xA2"s, ""},
      {"a script that never waits", "\x0C\x00" "a\x00"s, "runs on without waiting"},
  };
  for (const Case& c : cases) {
    ResetLogForTest();
    ResetScene();
    tools::ScriptWriter w;
    w.Label("a").Bytes(c.code);
    ASSERT_EQ(ExecScript(WriteScript("bad", w).c_str(), "a"), 1) << c.what;
    Scripts().levels[0].caller_mode = ModeScenario;
    for (int frame = 0; frame < 3 && Scripts().count; ++frame) RunScript(16);
    EXPECT_NE(Log().find(c.says), std::string::npos) << c.what << "\n" << Log();
    if (std::string(c.what) != "a script that never waits") {
      EXPECT_EQ(Scripts().count, 0) << c.what;
    }
  }
}

}  // namespace

namespace {

using namespace std::string_literals;

// The commands that open lists, fade, play and load, on the same set-up.
class InterpreterScreenTest : public InterpreterTest {
 protected:
  static int Var1() { return GetScriptVar(1); }
};

// A choice shows at most 20 texts but reads them all; the list is centred on its longest text.
TEST_F(InterpreterScreenTest, AChoiceShowsTwentyTextsAndReadsThemAll) {
  std::string many = "choice";
  for (int i = 0; i < 22; ++i) many += " t" + std::to_string(i);
  Start(":a\nchoice abcdefghij abcdefghijklmnop abcdef\nset 1 1\n" + many + "\nset 2 1\nidle");
  RunScript(16);
  IMenu* list = Scenario().list_window;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->item_count, 3);
  EXPECT_EQ(list->frame.x, (640 - 8 * 26) / 2);
  EXPECT_EQ(Var1(), 0);  // the script waits for the choice
  list->hover = 1;
  EXPECT_EQ(ChoiceProc(list, kMenuLeftClick, 0, 0), 0);
  EXPECT_EQ(Scenario().list_window, nullptr);
  EXPECT_EQ(GetScriptVar(VarSelect), 2);
  EXPECT_EQ(Scenario().line, -1);
  RunScript(16);
  ASSERT_NE(Scenario().list_window, nullptr);
  EXPECT_EQ(Scenario().list_window->item_count, 20);
  Scenario().list_window->hover = 19;
  ChoiceProc(Scenario().list_window, kMenuLeftClick, 0, 0);
  RunScript(16);
  EXPECT_EQ(GetScriptVar(VarSelect), 20);
  EXPECT_EQ(GetScriptVar(2), 1);  // all 22 strings were read past
}

// Fades of no time end in their first frame; a movie that cannot be opened holds nothing up.
TEST_F(InterpreterScreenTest, FadesOfNoTimeAndMissingMoviesDoNotHold) {
  Start(":a\nfadein_black 0\nset 1 1\nmovie none 0 0\nset 2 1\nidle");
  RunScript(16);  // the fade begins and ends in its first frame
  EXPECT_EQ(Scenario().fade_kind, 0);
  EXPECT_EQ(GetScriptVar(1), 0);
  RunScript(16);
  EXPECT_EQ(GetScriptVar(1), 1);
  EXPECT_EQ(Scenario().suspend, 0);
  EXPECT_EQ(Scenario().movie_open, 0);
  EXPECT_NE(Log().find("script:Movie: none cannot be opened."), std::string::npos);
  RunScript(16);
  EXPECT_EQ(GetScriptVar(2), 1);
}

// A fade steps from black to the scene by the elapsed time, and skipping ends it at once.
TEST_F(InterpreterScreenTest, AFadeInStepsByTimeAndSkippingEndsIt) {
  Start(":a\nclear_bg 1\nfadein_black 10\nset 1 1\nfadeout_black 10\nidle");
  RunScript(16);  // the white picture, the fade begins from black
  IDDSurface* back = DD_GetBackBuffer();
  ASSERT_NE(back, nullptr);
  auto grey = [&] {
    win::DDSURFACEDESC2 d = EmptySurfaceDesc();
    back->Lock(nullptr, &d, win::DDLOCK_WAIT, nullptr);
    const uint32_t p = *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.lpSurface) + 100 * d.lPitch + 100 * 4);
    back->Unlock(nullptr);
    return p & 0xFF;
  };
  EXPECT_EQ(grey(), 0u);  // its first frame with time is its start
  RunScript(500);
  EXPECT_EQ(grey(), 127u);
  RunScript(500);
  EXPECT_EQ(grey(), 255u);
  EXPECT_EQ(Scenario().fade_kind, 0);
  RunScript(16);  // the fade-out begins from the white picture
  EXPECT_EQ(GetScriptVar(1), 1);
  EXPECT_EQ(grey(), 255u);
  Flags().text_skip = 1;
  RunScript(16);
  EXPECT_EQ(Scenario().fade_kind, 0);
  EXPECT_EQ(grey(), 0u);
}

// Names from a script stay in their folders; a call may name a full path.
TEST_F(InterpreterScreenTest, NamesThatLeaveTheirFolderAreRefused) {
  dir_.Write("secret.scr", tools::ScriptWriter().Label("a").Op(19).Word(3).Word(1).Op(41).Finish());
  const std::string full = dir_.windows() + "\\secret.scr";
  Start(":a\nbg ..\\secret\nsound ..\\se\ncall ..\\secret a\nset 1 1\ncall " + full + " a\nset 2 1\nidle");
  RunScript(16);  // the picture that is refused yields its frame
  RunScript(16);
  EXPECT_EQ(GetScriptVar(1), 1);
  EXPECT_EQ(GetScriptVar(3), 1);  // the full path was called
  EXPECT_NE(Log().find("script:Background: the name \"..\\secret\" leaves its folder."), std::string::npos);
  EXPECT_NE(Log().find("script:SoundEffect: the name \"..\\se\" leaves its folder."), std::string::npos);
  EXPECT_NE(Log().find("script:ExecScript: the name \"..\\secret\" leaves its folder."), std::string::npos);
}

// System command 52 stops Ctrl's skipping, 55 gives it back.
TEST_F(InterpreterScreenTest, NoSkipStopsCtrlSkipping) {
  Start(":a\nsys no_skip\nwait 10\nset 1 1\nsys skip_ok\nwait 10\nset 2 1\nidle");
  platform::InputEvent e;
  e.kind = platform::InputKind::KeyDown;
  e.key = win::VK_CONTROL;
  e.window = backend_->Windows().back();
  backend_->Inject(e);
  RunScript(16);
  EXPECT_EQ(Scenario().no_skip, 1);
  EXPECT_EQ(Scenario().wait_time, 1000u);  // the wait counts in full
  RunScript(600);
  EXPECT_EQ(GetScriptVar(1), 0);
  RunScript(400);
  EXPECT_EQ(GetScriptVar(1), 1);
  EXPECT_EQ(Scenario().no_skip, 0);
  EXPECT_EQ(Scenario().wait_time, 1u);  // skipping again
  RunScript(16);
  EXPECT_EQ(GetScriptVar(2), 1);
  e.kind = platform::InputKind::KeyUp;
  backend_->Inject(e);
}

}  // namespace

namespace {

// A movie paced by music that does not play follows the time; one that may not be skipped holds
// the script until its last frame, and then its picture becomes the background.
TEST_F(InterpreterScreenTest, AMovieWithoutItsMusicFollowsTheTime) {
  tools::RawAvi avi;
  avi.width = 8;
  avi.height = 8;
  avi.rate = 10;
  for (int f = 0; f < 5; ++f) avi.frames.push_back(std::string(8 * 8 * 3, static_cast<char>(40 * f)));
  dir_.Write("movie/m.avi", avi.Build());
  AVI_Init();
  Start(":a\nmovie m 5 0\nset 1 1\nidle");
  RunScript(16);
  ASSERT_EQ(Scenario().movie_open, 1);
  EXPECT_EQ(Scenario().suspend, 1);
  EXPECT_FLOAT_EQ(Scenario().movie_position, 0.0f);
  RunScript(250);
  EXPECT_FLOAT_EQ(Scenario().movie_position, 2.5f);
  EXPECT_EQ(GetScriptVar(1), 0);
  RunScript(250);  // past the last frame: the movie ends
  EXPECT_EQ(Scenario().movie_open, 0);
  EXPECT_EQ(Scenario().suspend, 0);
  EXPECT_EQ(Scenario().line, -1);
  ASSERT_NE(Scene().background, nullptr);
  RunScript(16);
  EXPECT_EQ(GetScriptVar(1), 1);
  AVI_Exit();
}

}  // namespace
