// Replays: a screen driven by input over time. The driver runs the program's message loop on the
// headless backend with the clock held by the test: frames come every frame_ms of test time
// (messages taken and dispatched, then the program's frame, then its present), and the steps of
// a replay happen at their times in between, as input injected through the backend. A test of a
// screen is a replay plus probes: captured frames (compared with goldens), and probe steps that
// call the test back to look at values or the log at that moment.
//
// The replay form, one step a line; '#' begins a comment; blank lines are skipped.
//   at 120 <step>          the step happens 120 ms after the start (not before the time reached)
//   at 120                 time runs on to 120 ms
//   wait 500               500 ms pass
//   mouse 320 240          the mouse moves to (320, 240) of the window's client area
//   down left 320 240      a button (left, right, middle) goes down there; "up" lets it go
//   click right 320 240    down and up there
//   wheel -120 320 240     the wheel turns there (positive: away from the user; 120 a notch)
//   key down VK_RETURN     a key goes down: a VK_ name, a letter A-Z or a digit; "key up" lets it
//   key press VK_ESCAPE    go; "key press" is both
//   text "abc"             typed text, UTF-8 (\" and \\ inside the quotes)
//   capture menu-open      keeps the frame the window shows now under that name
//   probe chosen           calls the test's probe of that name
//   frames 1000            frames come every 1000 ms from here on (a long stretch where only the
//                          end state matters: the program's clocks run on between its frames)
// A button step away from the mouse's last place moves the mouse there first, as a real mouse
// would. Input goes to the window the test names, or else to the newest visible window.
//
// The loop is given as functions so that the program's own main loop (its message step and frame
// update) can stand in for a test's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "tests/support/picture.h"

namespace testing_support {

struct ReplayStep {
  enum class Kind { Wait, Mouse, Down, Up, Click, Wheel, KeyDown, KeyUp, KeyPress, Text, Capture, Probe, Frames };
  Kind kind = Kind::Wait;
  int line = 0;
  uint32_t at_ms = 0;  // from the start of the replay
  int x = 0, y = 0;
  int button = 0;      // 0 left, 1 right, 2 middle
  int wheel = 0;
  uint32_t frame_ms = 0;  // the interval of a "frames" step
  uint32_t key = 0;
  std::string text;    // typed text, or the name of a capture or probe
};

struct ReplayScript {
  std::vector<ReplayStep> steps;
  uint32_t end_ms = 0;
};

// Strict: anything not in the form above is an error naming its line ("line 3: ..."), and an
// empty script comes back.
ReplayScript ParseReplay(const std::string& text, std::string* error);
ReplayScript LoadReplay(const std::string& path, std::string* error);

// The message step of the platform's loop: every waiting message taken, translated and
// dispatched; false when WM_QUIT came (its wParam in *exit_code).
bool PumpMessages(int* exit_code);

struct ReplayLoop {
  // Takes and dispatches the waiting messages; false when the program is to end.
  std::function<bool(int* exit_code)> pump = PumpMessages;
  // One frame of the program at now_ms of the replay; false ends the program.
  std::function<bool(uint32_t now_ms)> frame;
  // Shows the frame (may be empty when the frame presents itself).
  std::function<void()> present;
};

struct ReplayResult {
  bool ok = false;
  std::string error;  // a step that could not be carried out, naming its line
  std::map<std::string, Picture> captures;
  bool ended = false;  // the program ended (WM_QUIT or its frame said so)
  int exit_code = 0;
  int ended_line = 0;  // the step during which it ended (0 before the first)
  uint32_t end_ms = 0;

  // The capture of that name (an empty picture when there is none).
  const Picture& Capture(const std::string& name) const;
};

class Replay {
 public:
  Replay(platform::HeadlessBackend& backend, ReplayLoop loop) : backend_(backend), loop_(std::move(loop)) {}

  void SetWindow(platform::BackendWindow window) { window_ = window; }
  void SetFrameInterval(uint32_t ms) { frame_ms_ = ms ? ms : 1; }
  void OnProbe(const std::string& name, std::function<void()> probe) { probes_[name] = std::move(probe); }

  // Freezes the clock, runs a first frame at 0 ms, then the steps, then frames up to the last
  // step's time.
  ReplayResult Run(const ReplayScript& script);
  // Parses and runs; a parse error comes back as the result's error.
  ReplayResult Run(const std::string& text);

 private:
  uint32_t Now() const;
  bool RunFrame(ReplayResult& result);
  bool AdvanceTo(uint32_t ms, ReplayResult& result);
  bool Carry(const ReplayStep& step, ReplayResult& result);
  platform::BackendWindow Target() const;
  void Send(platform::InputEvent event, ReplayResult& result);

  platform::HeadlessBackend& backend_;
  ReplayLoop loop_;
  platform::BackendWindow window_ = 0;
  uint32_t frame_ms_ = 16;
  std::map<std::string, std::function<void()>> probes_;
  uint64_t start_us_ = 0;
  uint32_t next_frame_ms_ = 0;
  uint32_t last_frame_ms_ = 0;
  int line_ = 0;
  bool mouse_known_ = false;
  platform::BackendWindow mouse_window_ = 0;
  int mouse_x_ = 0, mouse_y_ = 0;
};

}  // namespace testing_support
