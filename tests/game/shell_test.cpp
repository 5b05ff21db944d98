// The game shell on the headless backend: start-up through the launcher to the main loop and
// back, the notice after an abnormal end, the single copy, the main loop's clock, the main
// window's menu and commands, and the settings dialogs with their registry values.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/files/settings.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "game/shell/dialogs.h"
#include "game/shell/main_window.h"
#include "game/shell/shell.h"
#include "game/shell/single_instance.h"
#include "game/shell/startup.h"
#include "platform/backend/headless/headless.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/files.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/threads.h"
#include "platform/registry/registry.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "engine/sound/music.h"
#include "engine/sound/sound.h"
#include "tests/game/shell_fixture.h"
#include "tests/support/headless_screen.h"
#include "tests/support/picture.h"
#include "tests/support/replay.h"
#include "tools/wav/wav_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace win;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(32); }

  void Start(int bits) {
    backend_ = &testing_support::UseHeadlessScreen(bits, dir_);
    // The game's window and its mutex are seen by other running copies: each test keeps its own.
    globals_.Reset(dir_.str());
    // The close confirmation and every other box: answered Yes, and recorded.
    user::SetMessageBoxPolicy([this](const user::MessageBoxRequest& r) {
      boxes_.push_back(r);
      return IDYES;
    });
  }

  void TearDown() override {
    win::ddraw::SetTestSettings({});
    win::d3d::SetTestSettings({});
    user::SetModalHook(nullptr);
    user::SetMessageBoxPolicy(nullptr);
    globals_.Restore();
  }

  std::string LogText() {
    std::ifstream in(dir_.str() + "/vtrl.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int Setting(const char* name, int missing = -99) {
    int v = missing;
    RegReadValue("Main", name, &v, sizeof v);
    return v;
  }

  // Clicks a control of a dialog by its own message, as the button does on a click.
  static void Click(HWND dialog, int id) { SendDlgItemMessageA(dialog, id, BM_CLICK, 0, 0); }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }
  static bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

  // Runs the program; the hook answers each modal dialog it sees (the launcher, the notice).
  int Run(std::function<void(HWND)> dialogs, const char* command_line = "\"Z:\\vtrl\"") {
    user::SetModalHook(std::move(dialogs));
    // The first script ends the run at once: the window is closed (and the close confirmed).
    Screens().exec_script = [](const char* path, const char* label) {
      g_started.push_back(std::string(path) + "@" + label);
      PostMessageA(TheShell().main_window, WM_CLOSE, 0, 0);
      return 1;
    };
    return RunGame(nullptr, command_line);
  }

  static inline std::vector<std::string> g_started;
  testing_support::TempDir dir_;
  platform::HeadlessBackend* backend_ = nullptr;
  std::vector<user::MessageBoxRequest> boxes_;
  shell_test::ShellGlobals globals_;
};

TEST_F(ShellTest, StartUpInItsOrderThroughTheLauncherToAWindowAndACleanEnd) {
  g_started.clear();
  bool launcher_seen = false;
  int step = 0;
  int code = Run([&](HWND dialog) {
    ASSERT_NE(GetDlgItem(dialog, 1001), nullptr);
    if (step++ == 0) {
      // The mouse over 1001: its help shows in the box.
      RECT r;
      GetWindowRect(GetDlgItem(dialog, 1001), &r);
      POINT o{0, 0};
      ClientToScreen(dialog, &o);
      platform::InputEvent e;
      e.kind = platform::InputKind::MouseMove;
      e.window = backend_->Windows().back();
      e.x = r.left - o.x + 5;
      e.y = r.top - o.y + 5;
      backend_->Inject(e);
      return;
    }
    char help[200] = {};
    GetDlgItemTextA(dialog, 1010, help, sizeof help);
    EXPECT_STREQ(help, "画面全体を使って表示します。");
    launcher_seen = true;
    char caption[64];
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "ヴァントレル Ver.1.12");
    // A window, not the full screen; the help box follows the hover help.
    Click(dialog, 1001);
    EXPECT_FALSE(Enabled(dialog, 1002));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(launcher_seen);
  EXPECT_EQ(g_started, (std::vector<std::string>{std::string(GetPath(PATH_SCRIPT, "start")) + "@logo"}));
  // The launcher's choice is stored; the run ended cleanly; the window's place is kept.
  EXPECT_EQ(Setting("FullScreen"), 0);
  EXPECT_EQ(Setting("SafetyQuit"), 0);
  LONG place[4] = {-1, -1, -1, -1};
  EXPECT_TRUE(RegReadValue("Main", "WindowRect", place, sizeof place));
  // A windowed start on a 32-bit desktop uses 32 bits.
  EXPECT_EQ(TheShell().display_bits, 32);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "本当に終了してもよろしいですか？");
  EXPECT_EQ(boxes_[0].type, MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2);
  // The log in the order of the steps.
  std::string log = LogText();
  size_t report = log.find("[Information]"), version = log.find("Version: vtrl 1.12"),
         sound = log.find("[DirectSound]"), draw = log.find("[DirectDraw]"), d3d = log.find("[Direct3D]");
  ASSERT_NE(report, std::string::npos);
  ASSERT_NE(version, std::string::npos);
  ASSERT_NE(sound, std::string::npos);
  ASSERT_NE(draw, std::string::npos);
  ASSERT_NE(d3d, std::string::npos);
  EXPECT_LT(report, version);
  EXPECT_LT(version, sound);
  EXPECT_LT(sound, draw);
  EXPECT_LT(draw, d3d);
}

std::vector<std::string> g_calls;

// Every screen's entry of the teardown and of the way back to the title, recorded by name.
void RecordScreenCalls() {
  g_calls.clear();
  ScreenCalls& c = Screens();
  c.release_title_images = [] { g_calls.push_back("ReleaseTitleImages"); };
  c.end_staff_roll = [] { g_calls.push_back("EndStaffRoll"); };
  c.abort_battle = [](int write_back, int reset) {
    g_calls.push_back("AbortBattle " + std::to_string(write_back) + " " + std::to_string(reset));
  };
  c.leave_place_map = [] { g_calls.push_back("LeavePlaceMap"); };
  c.leave_field = [](int restore) { g_calls.push_back("LeaveField " + std::to_string(restore)); };
  c.reset_scene = [] { g_calls.push_back("ResetScene"); };
}

TEST_F(ShellTest, TheTeardownReleasesTheScreensInItsOrder) {
  g_started.clear();
  Run([&](HWND dialog) {
    RecordScreenCalls();
    Click(dialog, IDOK);
  });
  EXPECT_EQ(g_calls, (std::vector<std::string>{"ReleaseTitleImages", "EndStaffRoll", "AbortBattle 0 1", "LeavePlaceMap",
                                               "LeaveField 1", "ResetScene"}));
}

TEST_F(ShellTest, AFirstScriptThatIsMissingIsLogged) {
  user::SetModalHook([&](HWND dialog) { Click(dialog, IDOK); });
  // The run is ended from the extras record's place, just before the first script.
  Screens().load_extras_record = [] { PostMessageA(TheShell().main_window, WM_CLOSE, 0, 0); };
  EXPECT_EQ(RunGame(nullptr, "\"Z:\\vtrl\" \"Z:\\game\\script\\test.scr\""), 0);
  EXPECT_NE(LogText().find("script:ExecScript:: Z:\\game\\script\\test.scr is not found."), std::string::npos);
}

TEST_F(ShellTest, CancellingTheLauncherEndsWithoutTouchingTheDisplay) {
  EXPECT_EQ(Run([&](HWND dialog) { Click(dialog, IDCANCEL); }), 0);
  EXPECT_EQ(Setting("SafetyQuit"), -99);
  EXPECT_EQ(Setting("FullScreen"), -99);  // nothing written
  EXPECT_EQ(LogText().find("[DirectDraw]"), std::string::npos);
  EXPECT_EQ(D3D_GetContext() == nullptr || D3D_GetContext()->device == nullptr, true);
}

TEST_F(ShellTest, AnEightBitDesktopForcesTheFullScreenAtSixteenBits) {
  Start(8);
  RegWriteInt("Main", "FullScreen", 0);
  RegWriteInt("Main", "UseHighColor", 0);
  int code = Run([&](HWND dialog) {
    EXPECT_TRUE(Checked(dialog, 1001));
    EXPECT_TRUE(Checked(dialog, 1002));
    EXPECT_FALSE(Enabled(dialog, 1001));
    EXPECT_FALSE(Enabled(dialog, 1002));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(TheShell().display_bits, 16);
  EXPECT_EQ(Setting("FullScreen"), 1);
  EXPECT_NE(LogText().find("Change fullscreen mode (640 x 480 x 16bit)"), std::string::npos);
}

TEST_F(ShellTest, FullScreenDepthsFollowUseHighColor) {
  // Full screen with "UseHighColor": 16; without it on a 32-bit desktop: 32.
  for (int high : {1, 0}) {
    RegWriteInt("Main", "FullScreen", 1);
    RegWriteInt("Main", "UseHighColor", high);
    EXPECT_EQ(Run([&](HWND dialog) { Click(dialog, IDOK); }), 0);
    EXPECT_EQ(TheShell().display_bits, high ? 16 : 32);
    UnregisterClassA("vtrl", nullptr);
    TheShell() = Shell();
  }
}

TEST_F(ShellTest, EmulationChoosesTheSoftwareDeviceWithoutRendering) {
  RegWriteInt("Main", "UseEmulation", 1);
  RegWriteInt("Main", "FullScreen", 0);
  bool seen = false;
  int code = Run([&](HWND dialog) {
    seen = true;
    EXPECT_TRUE(Checked(dialog, 1003));
    EXPECT_TRUE(Checked(dialog, 1004));
    EXPECT_FALSE(Enabled(dialog, 1004));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(seen);
  EXPECT_EQ(Setting("NoRendering"), 1);
  EXPECT_EQ(TheShell().settings.water_reflect, 0);
  // The software device is the one chosen; drawing without rendering was the player's choice
  // here, so no notice says it.
  EXPECT_NE(LogText().find("* Microsoft Direct3D RGB Software Emulation(RGB Emulation)"), std::string::npos);
  for (const user::MessageBoxRequest& box : boxes_) EXPECT_NE(box.caption, "報告");
}

TEST_F(ShellTest, TheNoticeAfterAnAbnormalEndComesFirst) {
  RegWriteInt("Main", "SafetyQuit", 1);
  CreateDirectoryA(GetPath(PATH_ROOT, "data"), nullptr);
  {
    std::ofstream out(dir_.str() + "/data/emergency.txt", std::ios::binary);
    out << "notice text";
  }
  // "Windowsに戻る" ends the program before anything else and clears the flag.
  std::string shown;
  EXPECT_EQ(Run([&](HWND dialog) {
              ASSERT_NE(GetDlgItem(dialog, 1152), nullptr);
              char text[64];
              GetDlgItemTextA(dialog, 1152, text, sizeof text);
              shown = text;
              Click(dialog, 2);
            }),
            0);
  EXPECT_EQ(shown, "notice text");
  EXPECT_EQ(Setting("SafetyQuit"), 0);
  EXPECT_EQ(LogText().find("[Information]"), std::string::npos);

  // "サポートにメールを送る" puts the log on the clipboard and opens a mail link; the dialog stays.
  RegWriteInt("Main", "SafetyQuit", 1);
  WriteLog("%s", "a log line");
  int step = 0;
  std::vector<std::string> opened;
  EXPECT_EQ(Run([&](HWND dialog) {
              if (GetDlgItem(dialog, 1152) == nullptr) {
                Click(dialog, IDCANCEL);  // the launcher: cancelled
                return;
              }
              if (step++ == 0) {
                Click(dialog, 3);
                opened = backend_->opened_urls();
                EXPECT_TRUE(IsWindowVisible(dialog));
              } else {
                Click(dialog, 1);  // "ゲームを起動する"
              }
            }),
            0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].rfind("mailto:", 0), 0u);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL text = GetClipboardData(CF_TEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(GlobalLock(text))).find("a log line"), std::string::npos);
  GlobalUnlock(text);
  CloseClipboard();
}

TEST_F(ShellTest, AWindowedStartWhoseModeCannotBeSetFallsBackToTheFullScreen) {
  RegWriteInt("Main", "FullScreen", 0);
  win::ddraw::TestSettings refuse;
  refuse.refuse_windowed_primary = true;
  win::ddraw::SetTestSettings(refuse);
  EXPECT_EQ(Run([&](HWND dialog) { Click(dialog, IDOK); }), 0);
  // Full screen for this run, at the depth chosen for the window; the player's choice is kept.
  EXPECT_EQ(TheShell().settings.full_screen, 1);
  EXPECT_EQ(Setting("FullScreen"), 0);
  EXPECT_NE(LogText().find("Change fullscreen mode (640 x 480 x 32bit)"), std::string::npos);
  EXPECT_EQ(Setting("SafetyQuit"), 0);
}

TEST_F(ShellTest, NeitherModeSetEndsWithItsMessageAndLeavesTheNoticeForTheNextStart) {
  // A 24-bit desktop: no full-screen mode of that depth either.
  Start(24);
  RegWriteInt("Main", "FullScreen", 0);
  win::ddraw::TestSettings refuse;
  refuse.refuse_windowed_primary = true;
  win::ddraw::SetTestSettings(refuse);
  g_started.clear();
  EXPECT_EQ(Run([&](HWND dialog) { Click(dialog, IDOK); }), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "フルスクリーンモードで起動できませんでした。");
  EXPECT_EQ(boxes_[0].caption, "エラー");
  EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  EXPECT_EQ(boxes_[0].owner, nullptr);
  EXPECT_TRUE(g_started.empty());
  EXPECT_EQ(Setting("SafetyQuit"), 1);
}

TEST_F(ShellTest, OnlyTheSoftwareDeviceTurnsOnDrawingWithoutRenderingWithItsNotice) {
  win::d3d::TestSettings software;
  software.hide_hal = software.hide_tnl_hal = true;
  win::d3d::SetTestSettings(software);
  RegWriteInt("Main", "FullScreen", 0);
  EXPECT_EQ(Run([&](HWND dialog) { Click(dialog, IDOK); }), 0);
  ASSERT_GE(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "このビデオカードには３Ｄ描画機能がありません。\r\n３Ｄレンダリング無しで実行します。");
  EXPECT_EQ(boxes_[0].caption, "報告");
  EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ(boxes_[0].owner, TheShell().main_window);
  EXPECT_EQ(Setting("NoRendering"), 1);
  EXPECT_EQ(TheShell().settings.water_reflect, 0);
}

TEST_F(ShellTest, ASecondCopyWithTheSameCommandLineIsRefused) {
  // The first copy: another thread holds the mutex of its command line while this one starts.
  const char* line = "\"Z:\\vtrl\" one";
  HANDLE first = nullptr;
  std::thread holder([&] { ASSERT_EQ(TakeInstanceMutex(line, &first), InstanceCheck::First); });
  holder.join();
  ASSERT_NE(first, nullptr);
  bool launcher = false;
  EXPECT_EQ(Run([&](HWND dialog) { launcher = true; Click(dialog, IDCANCEL); }, line), -1);
  EXPECT_FALSE(launcher);
  EXPECT_EQ(LogText().find("[Information]"), std::string::npos);  // nothing started
  // Another command line (another script file) starts beside it.
  EXPECT_EQ(Run([&](HWND dialog) { launcher = true; Click(dialog, IDCANCEL); }, "\"Z:\\vtrl\" two"), 0);
  EXPECT_TRUE(launcher);
  CloseHandle(first);
}

TEST_F(ShellTest, AMutexThatCannotBeMadeIsNoOtherCopy) {
  // The lock files' folder cannot be made: a file stands where it would go.
  {
    std::ofstream block(dir_.str() + "/runtime-file");
    block << "x";
  }
  setenv("XDG_RUNTIME_DIR", (dir_.str() + "/runtime-file").c_str(), 1);
  bool launcher = false;
  EXPECT_EQ(Run([&](HWND dialog) { launcher = true; Click(dialog, IDCANCEL); }), 0);
  EXPECT_TRUE(launcher);
  EXPECT_NE(LogText().find("The single-instance mutex could not be created; starting without it."),
            std::string::npos);
}

// --- The main loop --------------------------------------------------------------------------------

class LoopTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    backend_->FreezeClock();
    HWND window = CreateMainWindow(nullptr);
    ASSERT_NE(window, nullptr);
    TheShell().main_window = window;
    ASSERT_NE(D3D_Init(window, 0), nullptr);
    ASSERT_GE(D3D_ChangeDisplayMode(0, 640, 480, 32, 1), 0);
    SetWindowStyle(window, 1);
    Loop().active = 1;
    Pump();
    g_elapsed.clear();
  }
  void Pump() {
    for (int i = 0; i < 100; ++i) {
      MSG m;
      if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) return;
      int code;
      RunLoopOnce(&code);
    }
  }
  // One pass of the loop after ms of the clock.
  void Pass(uint32_t ms) {
    backend_->AdvanceClock(static_cast<uint64_t>(ms) * 1000);
    Pump();
    int code;
    RunLoopOnce(&code);
  }
  static int Record(uint32_t elapsed) {
    g_elapsed.push_back(elapsed);
    return 1;
  }
  static inline std::vector<uint32_t> g_elapsed;
};

TEST_F(LoopTest, TheCapHoldsOutsideTheScenarioAndTheStaffRoll) {
  for (int mode : {ModeField, ModeScenario, ModeStaffRoll, ModeTitle}) {
    FrameModeRoutines r;
    r.pass_3d = Record;
    r.pass_2d = Record;
    SetFrameModeRoutines(mode, r);
  }
  FrameMode = ModeField;
  Pass(1);  // the first frame starts the clock
  g_elapsed.clear();
  Pass(500);
  FrameMode = ModeScenario;
  Pass(500);
  FrameMode = ModeStaffRoll;
  Pass(500);
  FrameMode = ModeTitle;
  Pass(500);
  EXPECT_EQ(g_elapsed, (std::vector<uint32_t>{66, 500, 500, 66}));
  for (int mode : {ModeField, ModeScenario, ModeStaffRoll, ModeTitle}) SetFrameModeRoutines(mode, {});
}

TEST_F(LoopTest, PauseOnDeactivationAndSpaceDrawsOneFrameForTheClipboard) {
  FrameModeRoutines r;
  r.pass_2d = Record;
  SetFrameModeRoutines(ModeScenario, r);
  FrameMode = ModeScenario;
  Pass(1);
  g_elapsed.clear();
  HWND window = TheShell().main_window;
  SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_TRUE(Loop().paused);
  Pass(200);
  EXPECT_TRUE(g_elapsed.empty());  // nothing drawn, no time passes
  // Space while paused: one frame of 33 ms whose picture goes to the clipboard.
  SendMessageA(window, WM_KEYDOWN, VK_SPACE, 0);
  Pass(500);
  EXPECT_EQ(g_elapsed, (std::vector<uint32_t>{33}));
  EXPECT_TRUE(backend_->has_clipboard_image());
  EXPECT_TRUE(Loop().paused);
  Pass(500);
  EXPECT_EQ(g_elapsed.size(), 1u);
  // Pause resumes; the clock was pinned meanwhile, so there is no jump.
  SendMessageA(window, WM_KEYDOWN, VK_PAUSE, 0);
  EXPECT_FALSE(Loop().paused);
  EXPECT_FALSE(Loop().single_step);
  Pass(40);
  EXPECT_EQ(g_elapsed.back(), 40u);
  // Activation clears the pause.
  SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
  SendMessageA(window, WM_ACTIVATEAPP, TRUE, 0);
  EXPECT_FALSE(Loop().paused);
  // The clock restarted after a dialog: the next frame gets only the time since then.
  backend_->AdvanceClock(900'000);
  RestartFrameClock();
  Pass(20);
  EXPECT_EQ(g_elapsed.back(), 20u);
  SetFrameModeRoutines(ModeScenario, {});
}

TEST_F(LoopTest, ReplayedPauseSingleStepsAndADialogKeepTheClockFromJumping) {
  TheShell().accelerators = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(104));
  HWND window = TheShell().main_window;
  SetActiveWindow(window);
  // The scenario has no cap: a jump of the clock would show in full.
  FrameModeRoutines r;
  r.pass_2d = Record;
  SetFrameModeRoutines(ModeScenario, r);
  FrameMode = ModeScenario;
  // The sound dialog (F8) stays open for 900 ms of the clock.
  int dialogs = 0;
  user::SetModalHook([&](HWND dialog) {
    ++dialogs;
    backend_->AdvanceClock(900'000);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  testing_support::ReplayLoop loop;
  loop.pump = [](int* code) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE))
      if (!RunLoopOnce(code)) return false;
    return true;
  };
  loop.frame = [](uint32_t) {
    int code;
    return RunLoopOnce(&code);
  };
  testing_support::Replay replay(*backend_, loop);
  size_t at_pause = 0, before_space = 0, after_steps = 0;
  replay.OnProbe("paused", [&] { at_pause = g_elapsed.size(); });
  replay.OnProbe("before-space", [&] { before_space = g_elapsed.size(); });
  replay.OnProbe("stepped", [&] { after_steps = g_elapsed.size(); });
  g_elapsed.clear();
  testing_support::ReplayResult result = replay.Run(R"(
    at 100 key press VK_PAUSE
    at 120 probe paused
    at 290 probe before-space
    at 300 key press VK_SPACE
    at 400 key press VK_SPACE
    at 480 probe stepped
    at 500 key press VK_PAUSE
    at 600 key press VK_F8
    at 700
  )");
  ASSERT_TRUE(result.ok) << result.error;
  // Nothing drawn while paused; each Space one frame of 33 ms; no frame ever got the paused
  // time or the dialog's.
  EXPECT_GT(at_pause, 3u);
  EXPECT_EQ(before_space, at_pause);
  EXPECT_EQ(after_steps, at_pause + 2);
  EXPECT_EQ(std::count(g_elapsed.begin(), g_elapsed.end(), 33u), 2);
  EXPECT_LE(*std::max_element(g_elapsed.begin(), g_elapsed.end()), 33u);
  EXPECT_EQ(dialogs, 1);
  EXPECT_GT(g_elapsed.size(), after_steps + 5);  // the game went on after the dialog
  EXPECT_TRUE(backend_->has_clipboard_image());
  SetFrameModeRoutines(ModeScenario, {});
}

int g_present_answer = 1;

// Pixels of the frame-rate text's corner that are its green.
int GreenInk() {
  testing_support::Picture back = testing_support::Picture::Of(DD_GetBackBuffer());
  int green = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 80; ++x) {
      const uint32_t p = back.Rgb(x, y);
      green += ((p >> 8) & 0xFF) > 0x80 && (p >> 16) < 0x40;
    }
  return green;
}

TEST_F(LoopTest, WhatAFrameShowsAndWhenItIsPresented) {
  FrameModeRoutines r;
  r.pass_2d = [](uint32_t elapsed) {
    g_elapsed.push_back(elapsed);
    return g_present_answer;
  };
  SetFrameModeRoutines(ModeTitle, r);
  FrameMode = ModeTitle;
  const platform::BackendWindow bw = backend_->Windows().back();
  Pass(1);
  // The title's answer 0 holds the frame back.
  int presents = backend_->Window(bw).presents;
  g_present_answer = 0;
  Pass(16);
  EXPECT_EQ(backend_->Window(bw).presents, presents);
  g_present_answer = 1;
  Pass(16);
  EXPECT_EQ(backend_->Window(bw).presents, presents + 1);
  // The frame rate in green at the top left when switched on, and not for a frame of 0 ms.
  EXPECT_EQ(GreenInk(), 0);
  Loop().frame_rate = 1;
  Pass(20);
  EXPECT_GT(GreenInk(), 10);
  UpdateGameFrame(0);
  EXPECT_EQ(GreenInk(), 0);
  Loop().frame_rate = 0;

  // Full screen: the mouse on the top line brings the menu bar, and nothing is drawn while it
  // shows; away from it the bar goes and the frames come back.
  HWND window = TheShell().main_window;
  ASSERT_GE(D3D_ChangeDisplayMode(1, 640, 480, 16, 1), 0);
  SetWindowStyle(window, 0);
  EXPECT_EQ(GetMenu(window), nullptr);
  g_elapsed.clear();
  SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(200, 0));
  EXPECT_EQ(GetMenu(window), TheShell().menu);
  Pass(16);
  EXPECT_TRUE(g_elapsed.empty());
  SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(200, 40));
  EXPECT_EQ(GetMenu(window), nullptr);
  Pass(16);
  EXPECT_EQ(g_elapsed.size(), 1u);
  // A button held on the top line brings no bar.
  SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 0));
  EXPECT_EQ(GetMenu(window), nullptr);
  // Inactive, the full-screen game draws nothing, even when asked to.
  SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_TRUE(IsIconic(window));
  UpdateGameFrame(16);
  EXPECT_EQ(g_elapsed.size(), 1u);
  SendMessageA(window, WM_ACTIVATEAPP, TRUE, 0);
  UpdateGameFrame(16);
  EXPECT_EQ(g_elapsed.size(), 2u);
  SetFrameModeRoutines(ModeTitle, {});
}

// --- The main window and its menu ---------------------------------------------------------------

TEST_F(LoopTest, TheMenuPopupFollowsTheGamesFlags) {
  HWND window = TheShell().main_window;
  HMENU menu = TheShell().menu;
  ASSERT_EQ(GetMenu(window), menu);
  HMENU file = GetSubMenu(menu, 0);
  auto popup = [&] { SendMessageA(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0); };
  // Saving is allowed by the scripts, but Time is still 0: Save stays gray.
  Flags().save = 1;
  Flags().load = 1;
  Flags().text_skip = 1;
  popup();
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(GetMenuState(file, 0, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_EQ(GetMenuState(menu, 40066, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(GetMenuState(menu, 40012, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(GetMenuState(menu, 40084, MF_BYCOMMAND) & MF_GRAYED, 0u);  // windowed
  Screens().script_time = [] { return 3; };
  Flags().back_to_title = 1;
  popup();
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_EQ(GetMenuState(menu, 40012, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // The slot 20 of the Save menu can never be chosen.
  EXPECT_EQ(GetMenuState(menu, 40094, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
}

TEST_F(LoopTest, AcceleratorsOpenTheDialogsAndToggleTheFlags) {
  HACCEL accel = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(104));
  ASSERT_NE(accel, nullptr);
  TheShell().accelerators = accel;
  HWND window = TheShell().main_window;
  std::vector<std::string> opened;
  user::SetModalHook([&](HWND dialog) {
    char caption[64];
    GetWindowTextA(dialog, caption, sizeof caption);
    opened.push_back(caption);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  const platform::BackendWindow bw = backend_->Windows().back();
  auto press = [&](UINT vk, std::vector<UINT> held = {}) {
    for (UINT k : held) {
      platform::InputEvent e;
      e.kind = platform::InputKind::KeyDown;
      e.window = bw;
      e.key = k;
      backend_->Inject(e);
    }
    platform::InputEvent e;
    e.kind = platform::InputKind::KeyDown;
    e.window = bw;
    e.key = vk;
    backend_->Inject(e);
    e.kind = platform::InputKind::KeyUp;
    backend_->Inject(e);
    for (UINT k : held) {
      e.key = k;
      backend_->Inject(e);
    }
    Pump();
  };
  SetActiveWindow(window);
  press(VK_F8);
  press(VK_F9);
  press(VK_F7);
  press(VK_F10);
  EXPECT_EQ(opened, (std::vector<std::string>{"サウンド設定", "背景色設定", "動作環境", "画面効果"}));
  press(VK_F3);
  EXPECT_EQ(Flags().text_skip, 1);
  press('I', {VK_CONTROL});
  EXPECT_EQ(Loop().frame_rate, 1);
  // Alt+F4 asks; a No keeps the window.
  user::SetMessageBoxPolicy([&](const user::MessageBoxRequest& r) {
    boxes_.push_back(r);
    return IDNO;
  });
  press(VK_F4, {VK_MENU});
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().caption, "確認");
  EXPECT_TRUE(IsWindow(window));
  user::SetModalHook(nullptr);
}

TEST_F(LoopTest, TheWindowPlaceIsStoredOnlyInAWindowAndUsedAtTheNextStart) {
  HWND window = TheShell().main_window;
  SetWindowPos(window, nullptr, 120, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RegEraseValue("Main", "WindowRect");
  SendMessageA(window, WM_CLOSE, 0, 0);  // confirmed by the policy
  EXPECT_FALSE(IsWindow(window));
  LONG place[4] = {};
  ASSERT_TRUE(RegReadValue("Main", "WindowRect", place, sizeof place));
  EXPECT_EQ(place[0], 120);
  EXPECT_EQ(place[1], 70);
  D3D_Release();
  UnregisterClassA("vtrl", nullptr);
  HWND again = CreateMainWindow(nullptr);
  ASSERT_NE(again, nullptr);
  RECT r;
  GetWindowRect(again, &r);
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 70);
  // A second window of the game is refused while one exists.
  ShowWindow(again, SW_SHOW);
  EXPECT_EQ(CreateMainWindow(nullptr), nullptr);
  // In full screen the destroy stores nothing.
  TheShell().main_window = again;
  ASSERT_NE(D3D_Init(again, 0), nullptr);
  ASSERT_GE(D3D_ChangeDisplayMode(1, 640, 480, 16, 1), 0);
  RegEraseValue("Main", "WindowRect");
  DestroyWindow(again);
  EXPECT_FALSE(RegReadValue("Main", "WindowRect", place, sizeof place));
}

TEST_F(LoopTest, BackToTheTitleAsksThenLeavesEveryScreenInItsOrder) {
  RecordScreenCalls();
  Screens().exec_script = [](const char* path, const char* label) {
    g_calls.push_back(std::string("ExecScript ") + path + "@" + label);
    return 1;
  };
  HWND window = TheShell().main_window;
  // No: nothing happens.
  user::SetMessageBoxPolicy([&](const user::MessageBoxRequest& r) {
    boxes_.push_back(r);
    return IDNO;
  });
  SendMessageA(window, WM_COMMAND, 40012, 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "タイトルに戻ってもよろしいですか？");
  EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2));
  EXPECT_TRUE(g_calls.empty());
  user::SetMessageBoxPolicy([](const user::MessageBoxRequest&) { return IDYES; });
  SendMessageA(window, WM_COMMAND, 40012, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"LeaveField 1", "AbortBattle 0 1", "LeavePlaceMap", "ResetScene",
                                               "ReleaseTitleImages", "EndStaffRoll",
                                               "ExecScript " + std::string(GetPath(PATH_SCRIPT, "start")) + "@continue"}));
}

TEST_F(LoopTest, TypedWordsMatchTheEndOfTheBuffer) {
  HWND window = TheShell().main_window;
  for (char c : std::string("xxABC")) SendMessageA(window, WM_CHAR, static_cast<WPARAM>(c), 0);
  EXPECT_EQ(MatchTypedWord("abcd"), 0);
  EXPECT_EQ(MatchTypedWord("abc"), 1);
  EXPECT_EQ(MatchTypedWord("abc"), 0);  // emptied by the match
  // The buffer keeps the last 79 characters.
  for (int i = 0; i < 79; ++i) SendMessageA(window, WM_CHAR, 'a', 0);
  SendMessageA(window, WM_CHAR, 'b', 0);
  EXPECT_EQ(MatchTypedWord(std::string(78, 'a').append("b").c_str()), 1);
}

// --- The settings dialogs -------------------------------------------------------------------------

TEST(ShellColour, HsvRoundTripsEveryHueSector) {
  // Grey: hue and saturation 0.
  EXPECT_EQ(HsvToRgb(0, 0, 128), RGB(128, 128, 128));
  Hsv grey = RgbToHsv(RGB(128, 128, 128));
  EXPECT_EQ(std::vector<int>({grey.hue, grey.saturation, grey.value}), std::vector<int>({0, 0, 128}));
  // Pure colours land on their hues (red with green equal to blue is 0, not 360).
  struct Case {
    COLORREF rgb;
    int hue;
  };
  for (Case c : {Case{RGB(255, 0, 0), 0}, Case{RGB(255, 255, 0), 60}, Case{RGB(0, 255, 0), 120},
                 Case{RGB(0, 255, 255), 180}, Case{RGB(0, 0, 255), 240}, Case{RGB(255, 0, 255), 300},
                 Case{RGB(200, 100, 100), 0}})
    EXPECT_EQ(RgbToHsv(c.rgb).hue, c.hue) << std::hex << c.rgb;
  // Blue highest and red lowest is no longer always 240.
  EXPECT_EQ(RgbToHsv(RGB(0, 128, 255)).hue, 209);
  // Hue 360 is hue 0.
  EXPECT_EQ(HsvToRgb(360, 255, 255), HsvToRgb(0, 255, 255));
  // Full saturation and value: every hue of the trackbar comes back (one step of the truncating
  // arithmetic at most).
  for (int h = 0; h < 360; ++h) {
    Hsv back = RgbToHsv(HsvToRgb(h, 255, 255));
    EXPECT_LE(std::abs(back.hue - h), 1) << h;
    EXPECT_EQ(back.saturation, 255);
    EXPECT_EQ(back.value, 255);
  }
  // Every colour comes back through its hue, saturation and value, within what 360 hues can
  // tell apart (a few steps of a channel), in each of the six sectors.
  int worst = 0;
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        Hsv hsv = RgbToHsv(RGB(r, g, b));
        ASSERT_GE(hsv.hue, 0);
        ASSERT_LT(hsv.hue, 360);
        COLORREF back = HsvToRgb(hsv.hue, hsv.saturation, hsv.value);
        worst = std::max({worst, std::abs(GetRValue(back) - r), std::abs(GetGValue(back) - g),
                          std::abs(GetBValue(back) - b)});
      }
  EXPECT_LE(worst, 5);
}

int g_invalidations = 0;

class DialogsTest : public LoopTest {
 protected:
  INT_PTR Open(int id, DLGPROC proc, std::function<void(HWND)> drive) {
    user::SetModalHook([drive](HWND dialog) { drive(dialog); });
    INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(static_cast<WORD>(id)), TheShell().main_window, proc, 0);
    user::SetModalHook(nullptr);
    return r;
  }
  static void Slide(HWND dialog, int id, int pos, WORD code) {
    SendDlgItemMessageA(dialog, id, TBM_SETPOS, TRUE, pos);
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  }
};

TEST_F(DialogsTest, SoundDialogStoresOnCloseOnlyAndKeepsTheVolumesForTheRun) {
  ShellSettings& s = TheShell().settings;
  s.music_volume = 70;
  // The close box: the changed volumes stay for the run, nothing is written.
  Open(137, SoundDlgProc, [&](HWND dialog) {
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1134, TBM_GETPOS, 0, 0), 70);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1134, TBM_GETRANGEMAX, 0, 0), 100);
    Slide(dialog, 1134, 40, TB_THUMBTRACK);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(s.music_volume, 40);
  EXPECT_EQ(Setting("MusicVolume"), -99);
  // The close button writes the five values.
  Open(137, SoundDlgProc, [&](HWND dialog) {
    Slide(dialog, 1135, 30, TB_THUMBTRACK);
    Slide(dialog, 1135, 30, TB_THUMBPOSITION);
    Click(dialog, 1149);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(Setting("MusicVolume"), 40);
  EXPECT_EQ(Setting("SoundVolume"), 30);
  EXPECT_EQ(Setting("VoiceSkip"), 1);
  EXPECT_EQ(Setting("MusicMode"), 1);
  EXPECT_EQ(Setting("VoiceVolume"), 100);
}

std::vector<WPARAM> g_music_volumes;
WNDPROC g_music_proc = nullptr;
LRESULT RecordMusicVolume(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_MUSIC_VOLUME) g_music_volumes.push_back(w);
  return CallWindowProcA(g_music_proc, h, m, w, l);
}

// The loudest sample of the next frames of the mix.
int Loudest(platform::HeadlessBackend* backend) {
  int loudest = 0;
  for (int16_t v : backend->MixAudio(512)) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
  return loudest;
}

TEST_F(DialogsTest, SoundDialogPreviewsWhileDraggingAndSetsTheMusicVolumeAtOnce) {
  HWND window = TheShell().main_window;
  ASSERT_NE(DS_Init(window, nullptr), nullptr);
  ASSERT_TRUE(CreateMusicWindow(window, 1));
  HWND music = FindWindowA("MUSIC", nullptr);
  ASSERT_NE(music, nullptr);
  g_music_volumes.clear();
  g_music_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(music, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordMusicVolume)));
  // The preview of the sound-effect trackbar: "b02", a steady tone.
  CreateDirectoryA(GetPath(PATH_ROOT, "sound"), nullptr);
  {
    std::string samples;
    for (int i = 0; i < 22050; ++i) samples += std::string("\x40\x1F", 2);  // 8000
    std::ofstream out(dir_.str() + "/sound/b02.wav", std::ios::binary);
    out << tools::WriteWav(22050, 1, 16, samples, std::nullopt);
  }
  std::vector<int> loudness;
  Open(137, SoundDlgProc, [&](HWND dialog) {
    EXPECT_TRUE(Enabled(dialog, 1137));
    EXPECT_EQ(Loudest(backend_), 0);
    // The music follows its trackbar while the dialog is still open.
    Slide(dialog, 1134, 40, TB_THUMBTRACK);
    EXPECT_EQ(g_music_volumes, (std::vector<WPARAM>{40}));
    // Dragging the sound trackbar plays the preview at the dragged volume, louder further right.
    Slide(dialog, 1135, 100, TB_THUMBTRACK);
    loudness.push_back(Loudest(backend_));
    Slide(dialog, 1135, 70, TB_THUMBTRACK);
    loudness.push_back(Loudest(backend_));
    // Let go: the preview stops.
    Slide(dialog, 1135, 70, TB_THUMBPOSITION);
    loudness.push_back(Loudest(backend_));
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  ASSERT_EQ(loudness.size(), 3u);
  EXPECT_GT(loudness[0], 4000);
  EXPECT_GT(loudness[1], 0);
  EXPECT_LT(loudness[1], loudness[0]);
  EXPECT_EQ(loudness[2], 0);
  SetWindowLongPtrA(music, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_music_proc));
  DestroyMusicWindow();
  DS_Release();
}

TEST_F(DialogsTest, WithoutDirectSoundOnlyCdMusicIsOffered) {
  ASSERT_EQ(DS_GetDirectSound(), nullptr);
  Open(137, SoundDlgProc, [&](HWND dialog) {
    EXPECT_TRUE(Enabled(dialog, 1136));
    EXPECT_FALSE(Enabled(dialog, 1137));
    EXPECT_FALSE(Enabled(dialog, 1138));
    EXPECT_FALSE(Enabled(dialog, 1149));
    Click(dialog, IDOK);
  });
}

TEST_F(DialogsTest, ColourDialogAppliesAndCancelBringsTheColourBack) {
  ShellSettings& s = TheShell().settings;
  s.wnd_color = RGB(0, 0, 255);
  Screens().invalidate_message_window = [] { ++g_invalidations; };
  g_invalidations = 0;
  Open(115, WndColorDlgProc, [&](HWND dialog) {
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1006, TBM_GETPOS, 0, 0), 240);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1006, TBM_GETRANGEMAX, 0, 0), 359);
    Click(dialog, 1008);  // real time on
    Slide(dialog, 1006, 0, TB_THUMBTRACK);
    EXPECT_EQ(s.wnd_color, RGB(255, 0, 0));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(s.wnd_color, RGB(0, 0, 255));
  EXPECT_EQ(Setting("WndColor"), static_cast<int>(RGB(0, 0, 255)));
  EXPECT_EQ(Setting("WndColorApply"), 1);
  EXPECT_GE(g_invalidations, 2);
  Open(115, WndColorDlgProc, [&](HWND dialog) {
    Slide(dialog, 1108, 0, TB_THUMBTRACK);  // saturation 0: grey of the value
    Click(dialog, IDOK);
  });
  EXPECT_EQ(Setting("WndColor"), static_cast<int>(RGB(255, 255, 255)));
}

TEST_F(DialogsTest, ScreenEffectsDialogEnablesByTheSettings) {
  ShellSettings& s = TheShell().settings;
  s.stand_fade = 0;
  s.water_reflect = 0;
  s.no_rendering = 0;
  s.field_reso = 3;
  Open(145, EffectsDlgProc, [&](HWND dialog) {
    EXPECT_TRUE(Checked(dialog, 1155));
    EXPECT_FALSE(Enabled(dialog, 1154));
    EXPECT_FALSE(Checked(dialog, 1161));
    EXPECT_FALSE(Enabled(dialog, 1161));
    // Without "NoRendering" the field resolution is not for the player.
    EXPECT_FALSE(Enabled(dialog, 1165));
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1165, TBM_GETPOS, 0, 0), 1);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 1166)));
    Click(dialog, 1155);
    EXPECT_TRUE(Enabled(dialog, 1154));
    Click(dialog, 1160);
    EXPECT_EQ(Enabled(dialog, 1161), TheShell().bump_capable != 0);
    Click(dialog, 2);
  });
  // Every value of the dialog is written on closing.
  struct Stored {
    const char* name;
    int value;
  };
  for (Stored v : {Stored{"StandFade", 1}, Stored{"StandBlend", 1}, Stored{"StandAnti", 0}, Stored{"VisualFade", 1},
                   Stored{"VisualBlend", 1}, Stored{"WaterReflect", 1}, Stored{"WaterBump", 1}, Stored{"AntiAlias", 0},
                   Stored{"FieldReso", 3}})
    EXPECT_EQ(Setting(v.name), v.value) << v.name;
  s.no_rendering = 1;
  Open(145, EffectsDlgProc, [&](HWND dialog) {
    EXPECT_TRUE(Enabled(dialog, 1165));
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1165, TBM_GETPOS, 0, 0), 3);
    Slide(dialog, 1165, 4, TB_THUMBPOSITION);
    Click(dialog, 2);
  });
  EXPECT_EQ(Setting("FieldReso"), 4);
}

TEST_F(DialogsTest, InformationAndAboutShowTheirTexts) {
  TheShell().system = LogSystemInfo();
  Open(143, SysInfoDlgProc, [&](HWND dialog) {
    char text[300];
    GetDlgItemTextA(dialog, 1142, text, sizeof text);
    EXPECT_NE(std::string(text).find(" MHz"), std::string::npos);
    GetDlgItemTextA(dialog, 1145, text, sizeof text);
    EXPECT_NE(std::string(text), " 検出できませんでした");  // Direct3D exists: the device's name
    Click(dialog, IDOK);
  });
  Open(105, AboutDlgProc, [&](HWND dialog) {
    char text[300];
    GetDlgItemTextA(dialog, 1000, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("ヴァントレル Ver.1.12\r\n", 0), 0u);
    Click(dialog, IDOK);
  });
}

}  // namespace
