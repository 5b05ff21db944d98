// The sample game run whole in the test's process: RunGame (launcher to shutdown) on the headless
// backend in a copy of the game folder the build makes, its main loop standing in as a replay of
// clicks at chosen times with the test's probes; and the captured window read back as the
// game's client area, compared with the game's own pictures.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "tests/game/shell_fixture.h"
#include "tests/sample/sample_folder.h"
#include "tests/support/picture.h"
#include "tests/support/replay.h"
#include "tests/support/temp_dir.h"

namespace sample_test {

// The replay that stands in for the program's main loop (RunGame calls it once the first script
// has started), its probes, and what it found.
extern std::string g_replay_text;
extern testing_support::ReplayResult g_result;
extern platform::HeadlessBackend* g_backend;
extern std::function<void(testing_support::Replay&)> g_probes;

// The story's steps name places of the client area; the window's input counts from its top, above
// the menu bar.
std::string BelowMenuBar(const std::string& text);

// The game in a copy of its folder, in a window, with the settings' defaults otherwise; message
// boxes answered yes (and kept), dialogs closed with their OK button.
class SampleGameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string LogText() const { return dir_.Read("vtrl.log"); }

  testing_support::TempDir dir_;
  std::vector<std::string> boxes_;
  shell_test::ShellGlobals globals_;
};

// The client area of a captured window picture: its lowest 640 x 480 pixels (the menu bar lies
// above them).
testing_support::Picture Client(const testing_support::Picture& window);

// The share of the probed pixels of a frame that show the picture (at an offset) exactly.
double Matching(const testing_support::Picture& frame, const GamePicture& picture, int dx, int dy, int x0, int y0,
                int x1, int y1);

}  // namespace sample_test
