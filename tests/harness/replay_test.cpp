// The replay driver: the form read strictly with errors naming the line, and a run on a plain
// window of the platform: input at its times through the message loop, frames on the test clock,
// captures of what the window shows, probes in between, and the end of the program.
#include "tests/support/replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/time.h"
#include "platform/user/present.h"
#include "platform/user/user.h"

using namespace win;
using testing_support::ParseReplay;
using testing_support::Picture;
using testing_support::Replay;
using testing_support::ReplayLoop;
using testing_support::ReplayResult;
using testing_support::ReplayScript;
using testing_support::ReplayStep;
using Kind = ReplayStep::Kind;

namespace {

TEST(ReplayParse, ReadsEveryStepWithItsTime) {
  std::string error;
  ReplayScript script = ParseReplay(
      "# a comment\n"
      "\n"
      "mouse 320 240\n"
      "at 120 click left 10 -5   # trailing\n"
      "wait 30\n"
      "down right 1 2\n"
      "up middle 1 2\n"
      "wheel -120 3 4\n"
      "key down VK_RETURN\n"
      "at 500 key up A\n"
      "key press 7\n"
      "text \"say \\\"hi\\\" \\\\ # not a comment\"\n"
      "capture menu-open\n"
      "at 600\n"
      "probe chosen_1.b\n",
      &error);
  ASSERT_EQ(error, "");
  struct Want {
    Kind kind;
    uint32_t at;
    int line;
  };
  // "at 600" with nothing after it becomes a Wait step, which lets a replay run on past its last
  // input.
  const std::vector<Want> want = {{Kind::Mouse, 0, 3},     {Kind::Click, 120, 4},  {Kind::Wait, 150, 5},
                                  {Kind::Down, 150, 6},    {Kind::Up, 150, 7},     {Kind::Wheel, 150, 8},
                                  {Kind::KeyDown, 150, 9}, {Kind::KeyUp, 500, 10}, {Kind::KeyPress, 500, 11},
                                  {Kind::Text, 500, 12},   {Kind::Capture, 500, 13}, {Kind::Wait, 600, 14},
                                  {Kind::Probe, 600, 15}};
  ASSERT_EQ(script.steps.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(script.steps[i].kind, want[i].kind) << i;
    EXPECT_EQ(script.steps[i].at_ms, want[i].at) << i;
    EXPECT_EQ(script.steps[i].line, want[i].line) << i;
  }
  // The end is the last time reached, not the time of the last input.
  EXPECT_EQ(script.end_ms, 600u);
  const ReplayStep& click = script.steps[1];
  // Buttons are numbered 0 for left and 2 for middle. A negative coordinate is valid, and the
  // comment after the step is dropped.
  EXPECT_EQ(std::vector<int>({click.button, click.x, click.y}), std::vector<int>({0, 10, -5}));
  EXPECT_EQ(script.steps[4].button, 2);
  EXPECT_EQ(script.steps[5].wheel, -120);
  EXPECT_EQ(script.steps[6].key, VK_RETURN);
  // Letters and digits stand for their own character codes, as Windows virtual keys do.
  EXPECT_EQ(script.steps[7].key, static_cast<uint32_t>('A'));
  EXPECT_EQ(script.steps[8].key, static_cast<uint32_t>('7'));
  // The escapes are undone, and a # inside the quotes belongs to the text.
  EXPECT_EQ(script.steps[9].text, "say \"hi\" \\ # not a comment");
  // Captures and probes keep their name in the same field as typed text.
  EXPECT_EQ(script.steps[10].text, "menu-open");
}

// Each case holds one fault and the whole message expected for it. Limits apply to the sum as well
// as to each number: waits of 400000 and 300000 are both in range, but together they pass 600000.
TEST(ReplayParse, RefusesWhatItDoesNotKnowNamingTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clik left 1 2", "line 1: \"clik\" is not a step"},
      {"mouse 1\n", "line 1: expected a y coordinate"},
      {"\nmouse 1 2 3", "line 2: unexpected \"3\" at the end of the line"},
      {"mouse 1 x", "line 1: \"x\" is not a y coordinate (a whole number from -32768 to 32767)"},
      {"mouse 40000 1", "line 1: \"40000\" is not an x coordinate (a whole number from -32768 to 32767)"},
      {"click lefty 1 2", "line 1: \"lefty\" is not a button (left, right or middle)"},
      {"key hold VK_RETURN", "line 1: \"hold\" is not down, up or press"},
      {"key down VK_ENTER", "line 1: \"VK_ENTER\" is not a key (a VK_ name, A-Z or 0-9)"},
      {"key down a", "line 1: \"a\" is not a key (a VK_ name, A-Z or 0-9)"},
      {"text abc", "line 1: expected a text in double quotes"},
      {"text \"abc", "line 1: the text has no closing quote"},
      {"text \"a\\nb\"", "line 1: only \\\" and \\\\ may follow a backslash"},
      {"text \"\"", "line 1: the text is empty"},
      {"text \"a\"b", "line 1: the closing quote runs into \"b\""},
      {"at 100\nat 50 mouse 1 2", "line 2: at 50 is before the time already reached (100 ms)"},
      {"wait -1", "line 1: \"-1\" is not a time in ms (a whole number from 0 to 600000)"},
      {"wait 1.5", "line 1: \"1.5\" is not a time in ms (a whole number from 0 to 600000)"},
      {"wait 400000\nwait 300000", "line 2: the replay runs past 600000 ms"},
      {"wait 10 mouse 1 2", "line 1: unexpected \"mouse\" at the end of the line"},
      {"capture a/b", "line 1: \"a/b\" is not a name (letters, digits, _ - .)"},
      {"capture x\ncapture x", "line 2: a second capture named \"x\""},
      {"probe", "line 1: expected a name"},
      {"frames 0", "line 1: \"0\" is not a frame interval in ms (a whole number from 1 to 60000)"},
  };
  for (const auto& [text, want] : cases) {
    std::string error;
    ReplayScript script = ParseReplay(text, &error);
    EXPECT_EQ(error, want) << text;
    // A fault anywhere leaves no steps at all, even when the lines before it were good, so half a
    // replay cannot run.
    EXPECT_TRUE(script.steps.empty()) << text;
  }
}

// A window whose procedure notes the input it gets with the clock's time, and a frame that shows
// the number of left clicks so far as its colour.
struct Noted {
  UINT message;
  DWORD at;
  // Positions for mouse messages only; for keys and characters they are just the two halves of
  // lParam.
  int x, y;
  WPARAM wparam;
};
// Global because the window procedure is a plain function with no access to the fixture; SetUp
// empties both for each test.
std::vector<Noted> g_noted;
int g_clicks = 0;

// Only the listed messages are noted, so those that come with creating, showing or destroying the
// window do not disturb the expected sequences.
LRESULT NotingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
      g_noted.push_back({m, timeGetTime(), GET_X_LPARAM(l), GET_Y_LPARAM(l), w});
      // Counted at the release, so the picture changes only after a whole click.
      if (m == WM_LBUTTONUP) ++g_clicks;
      // Ends the message loop as a program closing itself would, with an exit code the test can
      // recognise.
      if (m == WM_KEYDOWN && w == VK_ESCAPE) PostQuitMessage(7);
      return 0;
    default: return DefWindowProcA(h, m, w, l);
  }
}

class ReplayRun : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    // The clock starts away from zero, so tests must take message times relative to a start they
    // read themselves, while the replay's own times begin at 0.
    backend_->SetClock(5'000'000);
    g_noted.clear();
    g_clicks = 0;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = NotingProc;
    wc.lpszClassName = "ReplayTestWindow";
    RegisterClassA(&wc);
    // A popup without a border, so its 8x4 client area starts right at (10, 20) on the screen, the
    // place the present routine paints to.
    window_ = CreateWindowExA(0, "ReplayTestWindow", "replay", WS_POPUP | WS_VISIBLE, 10, 20, 8, 4, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
  }
  // The frame notes the replay time it was given and never ends the run. Tests replace single
  // members of the returned loop to try other behaviour.
  ReplayLoop Loop() {
    ReplayLoop loop;
    loop.frame = [this](uint32_t now) {
      frames_.push_back(now);
      return true;
    };
    loop.present = [this] {
      platform::PixelImage picture(8, 4, platform::PixelFormat::Xrgb8888());
      // The whole picture gets one grey: black before the first click, 0x101010 after one. A
      // capture thus tells how many clicks came before the frame it shows.
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) picture.view().WritePixel(x, y, 0x101010u * static_cast<uint32_t>(g_clicks));
      win::user::PresentOnScreen(window_, picture.view(), 0, 0, 8, 4, 10, 20);
    };
    return loop;
  }
  // Leaves only the message numbers, so that order and completeness can be compared in one step.
  std::vector<UINT> Messages() const {
    std::vector<UINT> out;
    for (const Noted& n : g_noted) out.push_back(n.message);
    return out;
  }

  platform::HeadlessBackend* backend_ = nullptr;
  HWND window_ = nullptr;
  // Grows over every replay of a test that uses the default frame; nothing empties it between two
  // runs.
  std::vector<uint32_t> frames_;
};

// Input is delivered at its own time, not rounded to a frame: the click at 40 falls between the
// frames at 32 and 48.
TEST_F(ReplayRun, InputArrivesAtItsTimesBetweenFramesAndCapturesShowTheFrameOfTheirTime) {
  Replay replay(*backend_, Loop());
  int probed = 0;
  replay.OnProbe("one-click", [&] {
    EXPECT_EQ(g_clicks, 1);
    ++probed;
  });
  const DWORD start = timeGetTime();
  ReplayResult result = replay.Run(
      "capture before\n"
      "at 40 click left 3 2\n"
      "wait 20\n"
      "capture after\n"
      "probe one-click\n"
      "at 100 mouse 5 1\n"
      "click left 5 1\n"
      "key press VK_F1\n"
      "text \"ok\"\n"
      "at 130\n");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(result.ended);
  EXPECT_EQ(probed, 1);
  EXPECT_EQ(result.end_ms, 130u);
  // Every 16 ms from 0 up to the end at 130; the next frame would be due at 144.
  EXPECT_EQ(frames_, (std::vector<uint32_t>{0, 16, 32, 48, 64, 80, 96, 112, 128}));

  // The click away from the mouse moved it first; the one where it stands does not.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE, WM_LBUTTONDOWN,
                                           WM_LBUTTONUP, WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_CHAR}));
  EXPECT_EQ(g_noted[0].at - start, 40u);
  EXPECT_EQ(std::vector<int>({g_noted[1].x, g_noted[1].y}), std::vector<int>({3, 2}));
  // This is the explicit mouse step. The second click finds the mouse there already, so only its
  // down and up follow.
  EXPECT_EQ(g_noted[3].at - start, 100u);
  EXPECT_EQ(std::vector<int>({g_noted[3].x, g_noted[3].y}), std::vector<int>({5, 1}));
  EXPECT_EQ(g_noted[6].wparam, VK_F1);
  EXPECT_EQ(g_noted[8].wparam, static_cast<WPARAM>('o'));
  EXPECT_EQ(g_noted[9].wparam, static_cast<WPARAM>('k'));

  // "before" is the first frame; "after" the frame at 48, the first after the click.
  ASSERT_EQ(result.Capture("before").width(), 8);
  EXPECT_EQ(result.Capture("before").Rgb(7, 3), 0x000000u);
  EXPECT_EQ(result.Capture("after").Rgb(0, 0), 0x101010u);
  // Asking for an unknown name gives an empty picture rather than an error.
  EXPECT_TRUE(result.Capture("none").empty());
}

// The program may end by a quit message or by a frame that returns false. Neither is a failure: ok
// stays true, and ended, ended_line and end_ms tell where it happened.
TEST_F(ReplayRun, TheProgramEndingStopsTheReplayWhereItEnded) {
  Replay replay(*backend_, Loop());
  ReplayResult result = replay.Run("wait 50\nkey press VK_ESCAPE\nclick left 1 1\nwait 100\n");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_EQ(result.ended_line, 2);
  // The escape's character was queued before the quit; nothing after it.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
  EXPECT_EQ(result.end_ms, 50u);

  // A frame that says the program is done ends it too.
  ReplayLoop loop = Loop();
  loop.frame = [](uint32_t now) { return now < 30; };
  Replay ending(*backend_, loop);
  result = ending.Run("wait 100\n");
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.ended_line, 1);
  EXPECT_EQ(result.end_ms, 32u);
}

TEST_F(ReplayRun, AFrameThatPacesItselfIsNotPacedTwice) {
  ReplayLoop loop = Loop();
  loop.frame = [this](uint32_t now) {
    frames_.push_back(now);
    // Sleep moves the test clock, so each frame uses up more than the 16 ms interval and the next
    // is due at once. Adding the interval on top would give 36 instead of 20 for the second frame.
    Sleep(20);
    return true;
  };
  Replay replay(*backend_, loop);
  ReplayResult result = replay.Run("wait 100\n");
  ASSERT_TRUE(result.ok) << result.error;
  // The frame due at the end runs too.
  EXPECT_EQ(frames_, (std::vector<uint32_t>{0, 20, 40, 60, 80, 100}));
  // The frame at 100 sleeps too, which carries the end past the last step's time.
  EXPECT_EQ(result.end_ms, 120u);
}

TEST_F(ReplayRun, AFramesStepSpacesTheFramesAfterTheLastOne) {
  Replay replay(*backend_, Loop());
  ReplayResult result = replay.Run("at 40 frames 100\nat 300 frames 10\nat 330\n");
  ASSERT_TRUE(result.ok) << result.error;
  // The new interval counts from the last frame, not from the step: 32 + 100 = 132, then 232. At
  // 300 the interval of 10 makes a frame due since 242, so one runs right away, and the rest
  // follow every 10 ms.
  EXPECT_EQ(frames_, (std::vector<uint32_t>{0, 16, 32, 132, 232, 300, 310, 320, 330}));
}

// Faults that can be found in the text or the list of probes stop the replay before any frame; the
// others show only when their step is reached.
TEST_F(ReplayRun, StepsThatCannotBeCarriedOutFailNamingTheLine) {
  {
    Replay replay(*backend_, Loop());
    ReplayResult result = replay.Run("wait 10\nprobe missing\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "line 2: the test has no probe \"missing\"");
    EXPECT_TRUE(frames_.empty());  // refused before it ran
  }
  {
    ReplayLoop loop = Loop();
    // Without a present routine nothing reaches the window, so there is no picture to capture.
    loop.present = nullptr;
    Replay replay(*backend_, loop);
    ReplayResult result = replay.Run("capture nothing-shown\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "line 1: the window has shown no frame to capture");
  }
  {
    Replay replay(*backend_, Loop());
    ReplayResult result = replay.Run("mouse 1 2\nmous 1 2\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "line 2: \"mous\" is not a step");
  }
  ShowWindow(window_, SW_HIDE);
  Replay replay(*backend_, Loop());
  ReplayResult result = replay.Run("wait 5\nclick left 1 1\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "line 2: there is no visible window");
}

}  // namespace
