/*
 * Runs the whole program under a timed script of mouse steps instead of a live message loop, and
 * compares the captured frames with the game's pictures. The fixture installs a replay as the main
 * loop; a test then sets the script and its probes, starts the program, and reads the result from
 * the shared globals. Script positions count from the top of the 640x480 game picture, so they are
 * moved down on the way in and captures are cropped on the way out.
 */
#include "tests/sample/sample_run.h"

#include <cstring>
#include <sstream>

#include "engine/files/settings.h"
#include "game/shell/startup.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "tests/support/headless_screen.h"

namespace sample_test {

using namespace win;
using testing_support::Picture;
using testing_support::Replay;
using testing_support::ReplayLoop;
using testing_support::ReplayResult;

std::string g_replay_text;
ReplayResult g_result;
platform::HeadlessBackend* g_backend = nullptr;
std::function<void(Replay&)> g_probes;

// Adds the menu bar's height to y: with a bar of 20, "click left 320 240" becomes "click left 320
// 260". Lines without a readable position pass unchanged; text after y is dropped.
std::string BelowMenuBar(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* step : {"mouse ", "click left ", "click right ", "down left ", "up left "}) {
      const size_t at = line.find(step);
      if (at == std::string::npos) continue;
      std::istringstream place(line.substr(at + std::strlen(step)));
      int x = 0, y = 0;
      if (place >> x >> y)
        line = line.substr(0, at) + step + std::to_string(x) + " " + std::to_string(y + GetSystemMetrics(SM_CYMENU));
      break;
    }
    out += line + "\n";
  }
  return out;
}

namespace {

int ReplayMainLoop() {
  ReplayLoop loop;
  // The program's own loop pass: the messages are taken by the driver, so this is its frame.
  loop.frame = [](uint32_t) {
    int code = 0;
    return RunLoopOnce(&code);
  };
  Replay replay(*g_backend, loop);
  replay.SetFrameInterval(40);
  // Probes must be registered before Run, which plays the script to its end.
  if (g_probes) g_probes(replay);
  g_result = replay.Run(BelowMenuBar(g_replay_text));
  return g_result.exit_code;
}

}  // namespace

void SampleGameTest::SetUp() {
  if (!HasScripts()) GTEST_SKIP() << "the sample game has no scripts in " << GameFolder();
  CopyGame(dir_.path());
  g_backend = &testing_support::UseHeadlessScreen(32, dir_);
  // The program's globals as a fresh process has them (the tests run it more than once).
  globals_.Reset(dir_.str());
  RegWriteInt("Main", "FullScreen", 0);
  user::SetMessageBoxPolicy([this](const user::MessageBoxRequest& r) {
    boxes_.push_back(r.text);
    return IDYES;
  });
  user::SetModalHook([](HWND dialog) { SendDlgItemMessageA(dialog, IDOK, BM_CLICK, 0, 0); });
  SetMainLoopForTest(ReplayMainLoop);
  // Cleared so that a run that never reaches the main loop can't show an earlier test's result.
  g_result = ReplayResult();
  g_probes = nullptr;
}

void SampleGameTest::TearDown() {
  SetMainLoopForTest(nullptr);
  user::SetModalHook(nullptr);
  user::SetMessageBoxPolicy(nullptr);
  // Probes may hold references to the test body's locals, which are gone by now.
  g_probes = nullptr;
  // The last script level only sends the window WM_DESTROY: the window itself stays.
  globals_.Restore();
}

// Keeps the bottom 480 rows: in a window 500 high, row 0 is read from row 20. A window too small
// gives the picture unfilled.
Picture Client(const Picture& window) {
  Picture p(640, 480);
  const int top = window.height() - 480;
  if (window.width() < 640 || top < 0) return p;
  p.Fill([&](int x, int y) { return window.Rgb(x, y + top); });
  return p;
}

// Share of exactly equal pixels, sampled every 7th way across and down; (dx, dy) is where the
// picture's origin falls on the frame. A 200x32 name gives 29 x 5 = 145 samples. Points outside
// the picture don't count, and none at all gives 0, so the match fails.
double Matching(const Picture& frame, const GamePicture& picture, int dx, int dy, int x0, int y0, int x1, int y1) {
  int same = 0, all = 0;
  for (int y = y0; y < y1; y += 7)
    for (int x = x0; x < x1; x += 7) {
      const int px = x - dx, py = y - dy;
      if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
      ++all;
      same += frame.Rgb(x, y) == picture.At(px, py);
    }
  return all ? static_cast<double>(same) / all : 0.0;
}

}  // namespace sample_test
