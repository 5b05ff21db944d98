// The sample game in a real window: the program the play command builds, started in a copy of
// the game folder on the X display with SDL, answered at its launcher with Return, its logo cut
// short with a click, the title screen's first button clicked, and its first scene read back
// from the screen (a screenshot kept in <build>/xvfb-out/sample-first-scene.png).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/files/settings.h"
#include "platform/registry/registry.h"
#include "tests/support/x11_input.h"
#include "tests/sample/sample_folder.h"
#include "tests/support/game_program.h"
#include "tests/support/golden.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xwd.h"

namespace {

using sample_test::GamePicture;
using testing_support::XwdDump;

// The titles in UTF-8, as X holds them ("ヴァントレル Ver.1.12", "ヴァントレル").
const std::string kGameTitle = "\xE3\x83\xB4\xE3\x82\xA1\xE3\x83\xB3\xE3\x83\x88\xE3\x83\xAC\xE3\x83\xAB";
const std::string kLauncherTitle = kGameTitle + " Ver.1.12";

class SampleXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ClaimDisplay(&lock_);
    if (!lock_) return;
    if (!sample_test::HasScripts()) GTEST_SKIP() << "the sample game has no scripts in " << sample_test::GameFolder();
    sample_test::CopyGame(dir_.path(), true);
    // A window rather than the full screen; the rest as a first run has it.
    win::registry::SetStoreFile(dir_.str() + "/registry.txt");
    RegWriteInt("Main", "FullScreen", 0);
    win::registry::SetStoreFile("");
  }

  void TearDown() override {
    testing_support::KillGameProgram(&pid_);
    lock_.reset();
  }

  // The program of the game folder, started there as the play command starts it.
  // The program of the folder, started there as a player starts it.
  void Start() { pid_ = testing_support::StartGameProgram(dir_.str()); }

  bool Running() { return testing_support::GameProgramRunning(pid_); }

  testing_support::TempDir dir_;
  std::unique_ptr<testing_support::DisplayLock> lock_;
  pid_t pid_ = -1;
};

// Whether two colours are the same within what a 16-bit display would round away.
bool Close(uint32_t a, uint32_t b) {
  for (int s = 0; s <= 16; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > 8) return false;
  return true;
}

// Where the picture's top left stands in the window's dump (the client area lies below the menu
// bar), when the dump shows the picture's upper part there; -1 when it does not.
int PictureTop(const XwdDump& dump, const GamePicture& picture) {
  for (int top = 0; top + 300 <= dump.height && top <= 60; ++top) {
    int same = 0, all = 0;
    for (int y = 0; y < 300; y += 11)
      for (int x = 0; x < 640 && x < dump.width; x += 11) {
        ++all;
        same += Close(dump.At(x, top + y), picture.At(x, y));
      }
    if (all && same * 100 >= all * 95) return top;
  }
  return -1;
}

TEST_F(SampleXvfbTest, TheProgramShowsTheFirstSceneInARealWindow) {
  const GamePicture village = sample_test::LoadGamePicture("bmp/village.bmp");
  const GamePicture title = sample_test::LoadGamePicture("bmp/title.bmp");
  ASSERT_FALSE(village.rgb.empty());
  ASSERT_FALSE(title.rgb.empty());
  Start();
  ASSERT_GT(pid_, 0);
  std::string error;
  // The launcher: Return starts the game with its default button.
  ASSERT_TRUE(testing_support::PollUntil([&] { return testing_support::Xwd("-name '" + kLauncherTitle + "'").ok; }))
      << "no launcher";
  ASSERT_TRUE(x11_input::SendKey(kLauncherTitle, "Return", true, &error)) << error;
  ASSERT_TRUE(x11_input::SendKey(kLauncherTitle, "Return", false, &error)) << error;
  // The maker's logo on its white screen; a click ends it.
  XwdDump dump;
  ASSERT_TRUE(testing_support::PollUntil([&] {
    dump = testing_support::Xwd("-name '" + kGameTitle + "'");
    return dump.ok && dump.width >= 640 && Close(dump.At(dump.width - 8, dump.height - 8), 0xFFFFFF);
  })) << "no logo: " << dump.error;
  ASSERT_TRUE(x11_input::SendButton(kGameTitle, 1, true, 320, 240, &error)) << error;
  ASSERT_TRUE(x11_input::SendButton(kGameTitle, 1, false, 320, 240, &error)) << error;
  // The title screen: the pointer goes to its first button, which begins the evening (pressed
  // again while the title still shows, in case it came while the page was fading in).
  std::vector<x11_input::ShownWindow> windows;
  ASSERT_TRUE(x11_input::WindowsOf(pid_, &windows, &error)) << error;
  unsigned long game = 0;
  for (const x11_input::ShownWindow& w : windows)
    if (w.title == kGameTitle) game = w.id;
  ASSERT_NE(game, 0u) << "no game window";
  int top = -1;
  ASSERT_TRUE(testing_support::PollUntil(
      [&] {
        dump = testing_support::Xwd("-name '" + kGameTitle + "'");
        if (!dump.ok) return false;
        if ((top = PictureTop(dump, village)) >= 0) return true;
        const int title_top = PictureTop(dump, title);
        if (title_top >= 0) {
          x11_input::PointInto(game, 490, title_top + 51, &error);
          usleep(50 * 1000);
          x11_input::SendButtonTo(game, 1, true, 490, title_top + 51, &error);
          x11_input::SendButtonTo(game, 1, false, 490, title_top + 51, &error);
        }
        return false;
      },
      std::chrono::milliseconds(500)))
      << "the title screen did not begin the first scene; running: " << Running();
  // The village, faded in, with Mina's first line in the message window.
  // Let the text come: the name's colour and white text in the band.
  ASSERT_TRUE(testing_support::PollUntil([&] {
    dump = testing_support::Xwd("-name '" + kGameTitle + "'");
    if (!dump.ok) return false;
    int name = 0, text = 0;
    for (int y = top + 309; y < top + 480 && y < dump.height; ++y)
      for (int x = 0; x < 640 && x < dump.width; ++x) {
        const uint32_t p = dump.At(x, y);
        name += Close(p, 0x80FFFF);  // the name's COLORREF 0xFFFF80: red 0x80, green and blue 0xFF
        text += Close(p, 0xFFFFFF);
      }
    return name > 20 && text > 100;
  })) << "no line of text in the message window";
  EXPECT_TRUE(Running());

  // The screenshot, for a person to look at.
  testing_support::Picture shot(640, 480);
  shot.Fill([&](int x, int y) { return y + top < dump.height && x < dump.width ? dump.At(x, y + top) : 0u; });
  const std::string out = std::string(VTRL_BINARY_DIR) + "/xvfb-out";
  std::filesystem::create_directories(out);
  EXPECT_TRUE(testing_support::WritePng(shot, out + "/sample-first-scene.png", &error)) << error;
}

}  // namespace
