// The sample game in a real window: the program the play command builds, started in a copy of
// the game folder on the X display with SDL (the test taking the display for itself), and the
// window's dumps compared with the game's pictures.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/settings.h"
#include "platform/registry/registry.h"
#include "tests/sample/sample_folder.h"
#include "tests/support/game_program.h"
#include "tests/support/golden.h"
#include "tests/support/picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_input.h"
#include "tests/support/xwd.h"

namespace sample_test {

// The titles in UTF-8, as X holds them ("ヴァントレル Ver.1.12", "ヴァントレル").
const std::string kGameTitle = "\xE3\x83\xB4\xE3\x82\xA1\xE3\x83\xB3\xE3\x83\x88\xE3\x83\xAC\xE3\x83\xAB";
const std::string kLauncherTitle = kGameTitle + " Ver.1.12";

// Whether two colours are the same within what a 16-bit display would round away.
inline bool Close(uint32_t a, uint32_t b) {
  for (int s = 0; s <= 16; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > 8) return false;
  return true;
}

// Where the picture's top left stands in the window's dump (the client area lies below the menu
// bar), when the dump shows the picture's upper part there; -1 when it does not.
inline int PictureTop(const testing_support::XwdDump& dump, const GamePicture& picture) {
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

class SampleXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ClaimDisplay(&lock_);
    if (!lock_) return;
    if (!HasScripts()) GTEST_SKIP() << "the sample game has no scripts in " << GameFolder();
    CopyGame(dir_.path(), true);
    // A window rather than the full screen; the rest as a first run has it.
    win::registry::SetStoreFile(dir_.str() + "/registry.txt");
    RegWriteInt("Main", "FullScreen", 0);
    win::registry::SetStoreFile("");
  }

  void TearDown() override {
    testing_support::KillGameProgram(&pid_);
    lock_.reset();
  }

  // The program of the folder, started there as a player starts it; its sound into the file
  // when one is named.
  void Start(const std::string& audio_file = "") {
    audio_file_ = audio_file;
    pid_ = testing_support::StartGameProgram(dir_.str(), audio_file);
  }

  bool Running() { return testing_support::GameProgramRunning(pid_); }

  // The launcher answered with Return (its default button starts the game) and the maker's logo
  // waited for on its white screen: the game window's id, or 0 with the reason in error.
  // Now and then, in a long run of tests, a start shows no window at all, the program waiting
  // in its threads: such a start is reported with what its threads were doing, and the program
  // is started again, up to three times.
  unsigned long PastTheLauncher(std::string* error) {
    std::string stuck;
    bool launcher = false;
    for (int start = 0; start < 3 && !launcher; ++start) {
      if (start > 0) {
        std::fprintf(stderr, "no launcher after %d s; started again%s\n",
                     static_cast<int>(testing_support::kXWait.count()), stuck.c_str());
        testing_support::KillGameProgram(&pid_);
        Start(audio_file_);
      }
      launcher = testing_support::PollUntil([&] { return testing_support::Xwd("-name '" + kLauncherTitle + "'").ok; });
      if (!launcher) stuck += "\nstart " + std::to_string(start + 1) + ":" + WhatItShows() + "; its threads:" +
                              (Running() ? testing_support::ProgramThreads(pid_) : " (ended)");
    }
    if (!launcher) {
      *error = "no launcher" + stuck;
      return 0;
    }
    if (!x11_input::SendKey(kLauncherTitle, "Return", true, error) ||
        !x11_input::SendKey(kLauncherTitle, "Return", false, error))
      return 0;
    testing_support::XwdDump dump;
    if (!testing_support::PollUntil([&] {
          dump = testing_support::Xwd("-name '" + kGameTitle + "'");
          return dump.ok && dump.width >= 640 && Close(dump.At(dump.width - 8, dump.height - 8), 0xFFFFFF);
        })) {
      *error = "no logo: " + dump.error + WhatItShows();
      return 0;
    }
    std::vector<x11_input::ShownWindow> windows;
    if (!x11_input::WindowsOf(pid_, &windows, error)) return 0;
    for (const x11_input::ShownWindow& w : windows)
      if (w.title == kGameTitle) return w.id;
    *error = "no game window";
    return 0;
  }

  // For a failure's message: the program's windows and the end of its log.
  std::string WhatItShows() {
    std::string text, error;
    std::vector<x11_input::ShownWindow> windows;
    if (x11_input::WindowsOf(pid_, &windows, &error, true)) {
      text += "; its windows:";
      for (const x11_input::ShownWindow& w : windows)
        text += " \"" + w.title + "\"" + (w.mapped ? "" : " (unmapped)") + " " + std::to_string(w.width) + "x" +
                std::to_string(w.height) + "+" + std::to_string(w.x) + "+" + std::to_string(w.y);
    }
    std::ifstream log(dir_.str() + "/vtrl.log", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    text += "; its log ends: " + all.substr(all.size() > 600 ? all.size() - 600 : 0);
    return text;
  }

  // A click of the left button at (x, y) of the window, the pointer brought there first.
  static void ClickAt(unsigned long window, int x, int y, std::string* error) {
    x11_input::PointInto(window, x, y, error);
    usleep(50 * 1000);
    x11_input::SendButtonTo(window, 1, true, x, y, error);
    x11_input::SendButtonTo(window, 1, false, x, y, error);
  }

  // What the dump shows of the client area (its top at `top`), kept for a person to look at as
  // <build>/xvfb-out/NAME.png.
  static bool KeepScreenshot(const testing_support::XwdDump& dump, int top, const std::string& name, std::string* error) {
    testing_support::Picture shot(640, 480);
    shot.Fill([&](int x, int y) { return y + top < dump.height && x < dump.width ? dump.At(x, y + top) : 0u; });
    const std::string out = std::string(VTRL_BINARY_DIR) + "/xvfb-out";
    std::filesystem::create_directories(out);
    return testing_support::WritePng(shot, out + "/" + name + ".png", error);
  }

  testing_support::TempDir dir_;
  std::string audio_file_;
  std::unique_ptr<testing_support::DisplayLock> lock_;
  pid_t pid_ = -1;
};

}  // namespace sample_test
