// The game program in a real window: the built vtrl started on the X display with SDL in a folder
// of its own (no game data), its launcher read back from the screen and answered from the
// keyboard as a player would (the window chosen instead of the full screen), then its 640 x 480
// window with the menu bar above the picture, and the close confirmation that Alt+F4 brings,
// answered for a clean end.
// Screenshots are kept in <build>/xvfb-out/ (shell-launcher.png, shell-window.png,
// shell-confirm.png) for a person to look at.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "engine/files/settings.h"
#include "platform/registry/registry.h"
#include "tests/support/game_program.h"
#include "tests/support/golden.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_input.h"
#include "tests/support/xwd.h"

namespace {

using testing_support::XwdDump;

// The titles in UTF-8, as X holds them ("ヴァントレル", "ヴァントレル Ver.1.12", "確認").
const std::string kGameTitle = "\xE3\x83\xB4\xE3\x82\xA1\xE3\x83\xB3\xE3\x83\x88\xE3\x83\xAC\xE3\x83\xAB";
const std::string kLauncherTitle = kGameTitle + " Ver.1.12";
const std::string kConfirmTitle = "\xE7\xA2\xBA\xE8\xAA\x8D";

// The launcher's client area (resources/vtrl.res).
constexpr int kLauncherWidth = 320, kLauncherHeight = 212;

// The face colour of the platform's dialogs and menu bar.
constexpr uint32_t kFace = 0xF0F0F0;

// Pixels of the dump's block that are dark enough to be ink of text on the light face.
int Ink(const XwdDump& d, int x0, int y0, int x1, int y1) {
  int ink = 0;
  for (int y = y0; y < y1 && y < d.height; ++y)
    for (int x = x0; x < x1 && x < d.width; ++x) ink += (d.At(x, y) & 0xFF) < 0x60;
  return ink;
}

class ShellXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ClaimDisplay(&lock_);
    if (!lock_) return;
    // The program and its resources in a folder of their own: its log and nothing else lands
    // there.
    const std::filesystem::path build = VTRL_BINARY_DIR;
    std::error_code ec;
    std::filesystem::create_hard_link(build / "vtrl", dir_.path() / "vtrl", ec);
    if (ec) std::filesystem::copy_file(build / "vtrl", dir_.path() / "vtrl");
    std::filesystem::create_directory_symlink(build / "resources", dir_.path() / "resources");
    // The pointer in the middle of the screen, over the launcher, which then takes the keyboard
    // (no window manager gives it the focus); put back there at the end for the tests that come
    // after.
    XwdDump screen = testing_support::Xwd("-root");
    ASSERT_TRUE(screen.ok) << screen.error;
    centre_ = {screen.width / 2, screen.height / 2};
    CentrePointer();
  }

  void CentrePointer() {
    std::string error;
    // The X server may refuse a connection for a moment while a killed program's go away.
    EXPECT_TRUE(testing_support::PollUntil([&] { return x11_input::WarpPointer(centre_.first, centre_.second, &error); }))
        << error;
  }

  void TearDown() override {
    testing_support::KillGameProgram(&pid_);
    if (lock_) CentrePointer();
    lock_.reset();
  }

  // The program of the folder, started there as a player starts it.
  void Start() { pid_ = testing_support::StartGameProgram(dir_.str()); }

  bool Running() { return testing_support::GameProgramRunning(pid_); }

  // The exit status once the program ended within the wait, else -1.
  int AwaitExit() {
    int status = 0;
    if (!testing_support::PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A value of section "Main" in the program's registry file (-1 when missing).
  int Setting(const char* name) {
    int value = -1;
    win::registry::SetStoreFile(dir_.str() + "/registry.txt");
    RegReadValue("Main", name, &value, sizeof value);
    win::registry::SetStoreFile("");
    return value;
  }

  void Key(const std::string& window, const char* keysym) {
    std::string error;
    EXPECT_TRUE(x11_input::SendKey(window, keysym, true, &error)) << error;
    EXPECT_TRUE(x11_input::SendKey(window, keysym, false, &error)) << error;
  }
  static void Keep(const XwdDump& dump, const std::string& name) {
    testing_support::Picture shot(dump.width, dump.height);
    shot.Fill([&](int x, int y) { return dump.At(x, y); });
    const std::string out = std::string(VTRL_BINARY_DIR) + "/xvfb-out";
    std::filesystem::create_directories(out);
    std::string error;
    EXPECT_TRUE(testing_support::WritePng(shot, out + "/" + name, &error)) << error;
  }

  // Starts the program and answers its launcher for a window (Space on the check box that has
  // the focus first, then Return for the default button); the game window's dump once its menu
  // bar is drawn. The launcher's dump goes to *launcher.
  XwdDump StartInAWindow(XwdDump* launcher) {
    Start();
    EXPECT_GT(pid_, 0);
    XwdDump shown;
    if (!testing_support::PollUntil([&] {
          shown = testing_support::Xwd("-name '" + kLauncherTitle + "'");
          return shown.ok && shown.width == kLauncherWidth && shown.height == kLauncherHeight &&
                 shown.At(2, 2) == kFace && Ink(shown, 40, 14, 236, 32) > 40;
        })) {
      ADD_FAILURE() << "no launcher: " << shown.error;
      return XwdDump();
    }
    if (launcher) *launcher = shown;
    Key(kLauncherTitle, "space");
    Key(kLauncherTitle, "Return");
    XwdDump window;
    // The menu bar's titles ("ファイル(&F)", "設定(&C)", "ヘルプ(&H)") on its face above the picture.
    if (!testing_support::PollUntil([&] {
          window = testing_support::Xwd("-name '" + kGameTitle + "'");
          return window.ok && window.width == 640 && window.height > 480 && window.At(600, 2) == kFace &&
                 Ink(window, 0, 0, 240, window.height - 480) > 60;
        })) {
      ADD_FAILURE() << "no game window with its menu bar: " << window.error << "; the window is " << window.width
                    << "x" << window.height;
      return XwdDump();
    }
    return window;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<testing_support::DisplayLock> lock_;
  pid_t pid_ = -1;
  std::pair<int, int> centre_;
};

TEST_F(ShellXvfbTest, TheProgramShowsItsLauncherThenItsWindowWithTheMenuBar) {
  // The launcher, drawn: its check boxes and buttons carry their texts.
  XwdDump launcher;
  XwdDump window = StartInAWindow(&launcher);
  ASSERT_TRUE(window.ok);
  Keep(launcher, "shell-launcher.png");
  for (int row : {14, 36, 58, 80}) EXPECT_GT(Ink(launcher, 40, row, 236, row + 18), 40) << "check box at " << row;
  EXPECT_GT(Ink(launcher, 16, 168, 154, 198), 40);   // "ゲームの起動"
  EXPECT_GT(Ink(launcher, 166, 168, 304, 198), 40);  // "Windowsに戻る"
  // The window: 640 x 480 below its menu bar, the picture black (no script runs without game
  // data).
  const int bar = window.height - 480;
  EXPECT_GE(bar, 16);
  EXPECT_LE(bar, 40);
  Keep(window, "shell-window.png");
  EXPECT_EQ(window.At(320, bar + 240), 0u);
  EXPECT_EQ(window.At(639, window.height - 1), 0u);

  // Alt+F4 asks before the program ends.
  std::string error;
  ASSERT_TRUE(x11_input::SendKey(kGameTitle, "Alt_L", true, &error)) << error;
  Key(kGameTitle, "F4");
  ASSERT_TRUE(x11_input::SendKey(kGameTitle, "Alt_L", false, &error)) << error;
  XwdDump confirm;
  ASSERT_TRUE(testing_support::PollUntil([&] {
    confirm = testing_support::Xwd("-name '" + kConfirmTitle + "'");
    return confirm.ok && confirm.width > 100 && confirm.At(2, 2) == kFace;
  })) << "no close confirmation";
  Keep(confirm, "shell-confirm.png");
  EXPECT_TRUE(Running());
  // The running game has marked its run as not yet ended cleanly, and the launcher's choice is
  // stored.
  EXPECT_EQ(Setting("SafetyQuit"), 1);
  EXPECT_EQ(Setting("FullScreen"), 0);
  // The pointer over the box gives it the keyboard (no window manager does here); Tab goes from
  // "いいえ" (the default) to "はい", and Return answers it.
  ASSERT_TRUE(x11_input::WarpPointer(confirm.window_x + confirm.width / 2, confirm.window_y + 10, &error)) << error;
  Key(kConfirmTitle, "Tab");
  Key(kConfirmTitle, "Return");
  EXPECT_EQ(AwaitExit(), 0);
  // A clean end; the window's place kept for the next start.
  EXPECT_EQ(Setting("SafetyQuit"), 0);
  win::LONG place[4] = {};
  win::registry::SetStoreFile(dir_.str() + "/registry.txt");
  EXPECT_TRUE(RegReadValue("Main", "WindowRect", place, sizeof place));
  win::registry::SetStoreFile("");
}

TEST_F(ShellXvfbTest, AClickOnTheMenuBarOpensItsPopup) {
  XwdDump window = StartInAWindow(nullptr);
  ASSERT_TRUE(window.ok);
  const int bar = window.height - 480;
  // "設定(&C)", the second title: the pointer there and a click.
  const int x = 90, y = bar / 2;
  std::string error;
  ASSERT_TRUE(x11_input::WarpPointer(window.window_x + x, window.window_y + y, &error)) << error;
  ASSERT_TRUE(x11_input::SendButton(kGameTitle, 1, true, x, y, &error)) << error;
  ASSERT_TRUE(x11_input::SendButton(kGameTitle, 1, false, x, y, &error)) << error;
  // Its popup below the title, white, with the items' texts.
  XwdDump screen;
  const int left = window.window_x + 60, top = window.window_y + bar;
  const bool shown = testing_support::PollUntil([&] {
    screen = testing_support::Xwd("-root");
    return screen.ok && screen.At(left + 20, top + 6) == 0xFFFFFFu && Ink(screen, left + 10, top + 4, left + 150, top + 80) > 150;
  });
  if (screen.ok) Keep(screen, "shell-menu.png");
  ASSERT_TRUE(shown) << "no popup under the menu bar";
  EXPECT_TRUE(Running());
}

}  // namespace
