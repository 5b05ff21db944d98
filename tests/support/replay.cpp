/*
 * Turns a text script into timed steps and plays them against a program on the headless backend's
 * frozen clock. Each line goes through Words, then LineParser and ParseStep, and ParseReplay
 * stamps its step with a time that never goes back. Run starts on a whole millisecond, and for
 * each step AdvanceTo runs the frames due up to its time before Carry does it. The program runs
 * through loop_.pump, loop_.frame and loop_.present; once pump or frame returns false,
 * result.ended is set and the run stops. Script errors come back as text with the line number.
 */
#include "tests/support/replay.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "platform/user/user.h"

namespace testing_support {
namespace {

using Kind = ReplayStep::Kind;

// Far beyond any screen test; a slip of the keyboard must not turn into hours of frames.
constexpr uint32_t kLongestReplayMs = 10 * 60 * 1000;

struct KeyName {
  const char* name;
  uint32_t key;
};
constexpr KeyName kKeys[] = {
    {"VK_BACK", win::VK_BACK},     {"VK_TAB", win::VK_TAB},         {"VK_RETURN", win::VK_RETURN},
    {"VK_SHIFT", win::VK_SHIFT},   {"VK_CONTROL", win::VK_CONTROL}, {"VK_MENU", win::VK_MENU},
    {"VK_PAUSE", win::VK_PAUSE},   {"VK_ESCAPE", win::VK_ESCAPE},   {"VK_SPACE", win::VK_SPACE},
    {"VK_PRIOR", win::VK_PRIOR},   {"VK_NEXT", win::VK_NEXT},       {"VK_END", win::VK_END},
    {"VK_HOME", win::VK_HOME},     {"VK_LEFT", win::VK_LEFT},       {"VK_UP", win::VK_UP},
    {"VK_RIGHT", win::VK_RIGHT},   {"VK_DOWN", win::VK_DOWN},       {"VK_INSERT", win::VK_INSERT},
    {"VK_DELETE", win::VK_DELETE}, {"VK_SNAPSHOT", win::VK_SNAPSHOT}, {"VK_F1", win::VK_F1},
    {"VK_F2", win::VK_F2},         {"VK_F3", win::VK_F3},           {"VK_F4", win::VK_F4},
    {"VK_F5", win::VK_F5},         {"VK_F6", win::VK_F6},           {"VK_F7", win::VK_F7},
    {"VK_F8", win::VK_F8},         {"VK_F9", win::VK_F9},           {"VK_F10", win::VK_F10},
    {"VK_F11", win::VK_F11},       {"VK_F12", win::VK_F12},         {"VK_NUMPAD0", win::VK_NUMPAD0},
    {"VK_NUMPAD1", win::VK_NUMPAD1}, {"VK_NUMPAD2", win::VK_NUMPAD2}, {"VK_NUMPAD3", win::VK_NUMPAD3},
    {"VK_NUMPAD4", win::VK_NUMPAD4}, {"VK_NUMPAD5", win::VK_NUMPAD5}, {"VK_NUMPAD6", win::VK_NUMPAD6},
    {"VK_NUMPAD7", win::VK_NUMPAD7}, {"VK_NUMPAD8", win::VK_NUMPAD8}, {"VK_NUMPAD9", win::VK_NUMPAD9},
};

bool KeyCode(const std::string& name, uint32_t* key) {
  // The virtual-key codes of A-Z and 0-9 equal their ASCII values, so "A" gives 65. Lower case is
  // no key: "a" falls through to the table and fails.
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) {
    *key = static_cast<uint8_t>(name[0]);
    return true;
  }
  for (const KeyName& k : kKeys)
    if (name == k.name) {
      *key = k.key;
      return true;
    }
  return false;
}

// The words of a line; a word in double quotes may hold spaces, \" and \\. '#' outside quotes
// ends the line.
bool Words(const std::string& line, std::vector<std::string>* words, std::vector<bool>* quoted, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // A carriage return counts as a blank, so lines ending in CR LF parse too: LoadReplay opens
    // the file in binary mode and ParseReplay cuts only at the line feed.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    std::string word;
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
            *error = "only \\\" and \\\\ may follow a backslash";
            return false;
          }
          d = line[i++];
        }
        word += d;
      }
      if (!closed) {
        *error = "the text has no closing quote";
        return false;
      }
      // Without this, "ab"cd would quietly become two words.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        *error = "the closing quote runs into \"" + line.substr(i) + "\"";
        return false;
      }
      words->push_back(word);
      // The flags run parallel to words and let the parser tell a quoted "at" from the step word
      // at.
      quoted->push_back(true);
      continue;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') word += line[i++];
    words->push_back(word);
    quoted->push_back(false);
  }
  return true;
}

bool Number(const std::string& word, long long low, long long high, long long* value) {
  const char* end = word.data() + word.size();
  // from_chars takes neither a leading space nor a plus sign and reports overflow in ec; comparing
  // stop with end turns down trailing letters, as in 12ms.
  auto [stop, ec] = std::from_chars(word.data(), end, *value);
  return ec == std::errc() && stop == end && *value >= low && *value <= high;
}

bool ValidName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.'))
      return false;
  return true;
}

// Reads one line's words from left to right through at_. Each reader returns false after storing a
// message with Fail, so calls can be chained with && and the first failure stops the chain with
// its message kept.
class LineParser {
 public:
  LineParser(std::vector<std::string> words, std::vector<bool> quoted)
      : words_(std::move(words)), quoted_(std::move(quoted)) {}

  bool Done() const { return at_ >= words_.size(); }
  // The next word, not taken ("" at the end or before a quoted text).
  std::string Peek() const { return Done() || quoted_[at_] ? "" : words_[at_]; }
  bool Word(const char* what, std::string* word) {
    if (Done()) return Fail("expected " + std::string(what));
    if (quoted_[at_]) return Fail("expected " + std::string(what) + ", not a quoted text");
    *word = words_[at_++];
    return true;
  }
  bool Quoted(std::string* text) {
    if (Done() || !quoted_[at_]) return Fail("expected a text in double quotes");
    *text = words_[at_++];
    return true;
  }
  // *value is written before the range is tested, so it means something only when this returns
  // true.
  bool Int(const char* what, long long low, long long high, long long* value) {
    std::string word;
    if (!Word(what, &word)) return false;
    if (!Number(word, low, high, value))
      return Fail("\"" + word + "\" is not " + what + " (a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high) + ")");
    return true;
  }
  bool Point(ReplayStep* step) {
    long long x, y;
    // The limits are those of a signed 16-bit number; || stops at the first bad coordinate, so y's
    // message cannot replace x's.
    if (!Int("an x coordinate", -32768, 32767, &x) || !Int("a y coordinate", -32768, 32767, &y)) return false;
    step->x = static_cast<int>(x);
    step->y = static_cast<int>(y);
    return true;
  }
  bool Button(ReplayStep* step) {
    std::string word;
    if (!Word("a button (left, right or middle)", &word)) return false;
    if (word == "left") step->button = 0;
    else if (word == "right") step->button = 1;
    else if (word == "middle") step->button = 2;
    else return Fail("\"" + word + "\" is not a button (left, right or middle)");
    return true;
  }
  bool End() {
    if (!Done()) return Fail("unexpected \"" + words_[at_] + "\" at the end of the line");
    return true;
  }
  bool Fail(const std::string& error) {
    error_ = error;
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  std::vector<std::string> words_;
  std::vector<bool> quoted_;
  size_t at_ = 0;
  std::string error_;
};

// One step (after any "at"); false with the parser's error.
bool ParseStep(LineParser& p, ReplayStep* step) {
  std::string verb;
  if (!p.Word("a step", &verb)) return false;
  if (verb == "mouse") {
    step->kind = Kind::Mouse;
    return p.Point(step) && p.End();
  }
  if (verb == "down" || verb == "up" || verb == "click") {
    step->kind = verb == "down" ? Kind::Down : verb == "up" ? Kind::Up : Kind::Click;
    return p.Button(step) && p.Point(step) && p.End();
  }
  if (verb == "wheel") {
    step->kind = Kind::Wheel;
    long long wheel;
    if (!p.Int("a wheel turn", -32768, 32767, &wheel)) return false;
    step->wheel = static_cast<int>(wheel);
    return p.Point(step) && p.End();
  }
  if (verb == "key") {
    std::string how, name;
    if (!p.Word("down, up or press", &how)) return false;
    if (how == "down") step->kind = Kind::KeyDown;
    else if (how == "up") step->kind = Kind::KeyUp;
    else if (how == "press") step->kind = Kind::KeyPress;
    else return p.Fail("\"" + how + "\" is not down, up or press");
    if (!p.Word("a key", &name)) return false;
    if (!KeyCode(name, &step->key)) return p.Fail("\"" + name + "\" is not a key (a VK_ name, A-Z or 0-9)");
    return p.End();
  }
  if (verb == "text") {
    step->kind = Kind::Text;
    if (!p.Quoted(&step->text)) return false;
    if (step->text.empty()) return p.Fail("the text is empty");
    return p.End();
  }
  if (verb == "frames") {
    step->kind = Kind::Frames;
    long long ms;
    // The lower limit matters: with an interval of 0, AdvanceTo would find a frame due at the same
    // time again and again and never move the clock.
    if (!p.Int("a frame interval in ms", 1, 60000, &ms)) return false;
    step->frame_ms = static_cast<uint32_t>(ms);
    return p.End();
  }
  if (verb == "capture" || verb == "probe") {
    step->kind = verb == "capture" ? Kind::Capture : Kind::Probe;
    if (!p.Word("a name", &step->text)) return false;
    if (!ValidName(step->text)) return p.Fail("\"" + step->text + "\" is not a name (letters, digits, _ - .)");
    return p.End();
  }
  return p.Fail("\"" + verb + "\" is not a step");
}

}  // namespace

ReplayScript ParseReplay(const std::string& text, std::string* error) {
  ReplayScript script;
  std::set<std::string> captures;
  uint32_t now = 0;
  int number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return ReplayScript();
    };
    std::vector<std::string> words;
    std::vector<bool> quoted;
    std::string word_error;
    if (!Words(line, &words, &quoted, &word_error)) return fail(word_error);
    if (words.empty()) continue;
    LineParser p(std::move(words), std::move(quoted));
    ReplayStep step;
    step.line = number;
    step.at_ms = now;
    const std::string verb = p.Peek();
    if (verb == "at" || verb == "wait") {
      std::string skipped;
      p.Word("a step", &skipped);
      long long ms;
      if (!p.Int("a time in ms", 0, kLongestReplayMs, &ms)) return fail(p.error());
      // With now at 500, wait 250 gives 750, while at 250 stays 250 and is turned down below.
      uint64_t when = verb == "at" ? static_cast<uint64_t>(ms) : uint64_t{now} + static_cast<uint64_t>(ms);
      if (when < now)
        return fail("at " + std::to_string(ms) + " is before the time already reached (" + std::to_string(now) +
                    " ms)");
      if (when > kLongestReplayMs) return fail("the replay runs past " + std::to_string(kLongestReplayMs) + " ms");
      now = static_cast<uint32_t>(when);
      step.at_ms = now;
      // A wait takes the whole line. at 100 alone becomes a Wait step too, while at 100 mouse 5 5
      // goes on to ParseStep with its time set.
      if (verb == "wait" || p.Done()) {
        if (!p.End()) return fail(p.error());
        step.kind = Kind::Wait;
        script.steps.push_back(step);
        continue;
      }
    }
    if (!ParseStep(p, &step)) return fail(p.error());
    if (step.kind == Kind::Capture && !captures.insert(step.text).second)
      return fail("a second capture named \"" + step.text + "\"");
    script.steps.push_back(step);
  }
  script.end_ms = now;
  error->clear();
  return script;
}

ReplayScript LoadReplay(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return ReplayScript();
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ReplayScript script = ParseReplay(text, error);
  if (!error->empty()) *error = path + " " + *error;
  return script;
}

bool PumpMessages(int* exit_code) {
  win::MSG message;
  while (win::PeekMessageA(&message, nullptr, 0, 0, win::PM_REMOVE)) {
    // Quit has to be caught before dispatch, as it belongs to no window; anything queued behind it
    // stays there.
    if (message.message == win::WM_QUIT) {
      *exit_code = static_cast<int>(message.wParam);
      return false;
    }
    win::TranslateMessage(&message);
    win::DispatchMessageA(&message);
  }
  return true;
}

const Picture& ReplayResult::Capture(const std::string& name) const {
  static const Picture none;
  auto it = captures.find(name);
  return it == captures.end() ? none : it->second;
}

// Rounds down: 16,999 microseconds after the start is still 16 ms.
uint32_t Replay::Now() const { return static_cast<uint32_t>((backend_.ClockMicroseconds() - start_us_) / 1000); }

bool Replay::RunFrame(ReplayResult& result) {
  // Input goes first, so the frame sees the messages already waiting; if pump ends the program,
  // neither frame nor present runs.
  if (!loop_.pump(&result.exit_code) || (loop_.frame && !loop_.frame(Now()))) {
    result.ended = true;
    result.ended_line = line_;
    return false;
  }
  if (loop_.present) loop_.present();
  return true;
}

// Frames every frame_ms up to ms. A frame that moves the clock itself (a program that paces its
// frames by sleeping) gets the next one at once when its time has come.
bool Replay::AdvanceTo(uint32_t ms, ReplayResult& result) {
  // With frames every 16 ms from 0 and ms at 40, frames run at 0, 16 and 32; the next is due at
  // 48, so the clock goes on to 40 and the loop returns. A frame due exactly at ms runs before the
  // step.
  for (;;) {
    uint32_t now = Now();
    if (now >= next_frame_ms_ && next_frame_ms_ <= ms) {
      last_frame_ms_ = now;
      if (!RunFrame(result)) return false;
      // A frame due at 16 that sleeps until 66 puts the next at 66 and not 32, so missed frames
      // are not made up in a burst.
      next_frame_ms_ = std::max(next_frame_ms_ + frame_ms_, Now());
      continue;
    }
    if (now >= ms) return true;
    // The difference is above 0: now is before ms here, and before next_frame_ms_ whenever that is
    // not past ms.
    backend_.AdvanceClock(uint64_t{std::min(next_frame_ms_, ms) - now} * 1000);
  }
}

platform::BackendWindow Replay::Target() const {
  // A window set in window_ wins; otherwise the last one in the backend's list that is open and
  // visible takes the input.
  if (window_) return window_;
  std::vector<platform::BackendWindow> windows = backend_.Windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    platform::HeadlessBackend::WindowState state = backend_.Window(*it);
    if (state.open && state.desc.visible) return *it;
  }
  return 0;
}

void Replay::Send(platform::InputEvent event, ReplayResult& result) {
  backend_.Inject(event);
  // Pumped after each event, so the program has handled one before the next is injected.
  if (!loop_.pump(&result.exit_code)) {
    result.ended = true;
    result.ended_line = line_;
  }
}

// False means a script step could not be done, with result.error set. A program that ends during
// the step gives true with result.ended set, which Run checks next.
bool Replay::Carry(const ReplayStep& step, ReplayResult& result) {
  const std::string where = "line " + std::to_string(step.line) + ": ";
  if (step.kind == Kind::Wait) return true;
  if (step.kind == Kind::Frames) {
    // The next frame comes one new interval after the last one, or now when that has passed.
    next_frame_ms_ = std::max(last_frame_ms_ + step.frame_ms, Now());
    frame_ms_ = step.frame_ms;
    return true;
  }
  if (step.kind == Kind::Probe) {
    SCOPED_TRACE("replay " + where + "probe " + step.text);
    // Run has checked that the name is there, so operator[] adds no empty function to call.
    probes_[step.text]();
    return true;
  }
  // Looked up for each step, as the program may open or close windows on the way; Wait, Frames and
  // Probe have returned and need none.
  const platform::BackendWindow window = Target();
  if (!window) {
    result.error = where + "there is no visible window";
    return false;
  }
  if (step.kind == Kind::Capture) {
    platform::HeadlessBackend::WindowState state = backend_.Window(window);
    if (state.presents == 0) {
      result.error = where + "the window has shown no frame to capture";
      return false;
    }
    result.captures[step.text] = Picture(state.frame);
    return true;
  }
  using platform::InputKind;
  platform::InputEvent event;
  event.window = window;
  event.x = step.x;
  event.y = step.y;
  event.button = step.button;
  auto send = [&](InputKind kind) {
    // After a press that ends the program, the release of the same click is not sent.
    if (result.ended) return;
    event.kind = kind;
    Send(event, result);
  };
  const bool at_point = step.kind == Kind::Down || step.kind == Kind::Up || step.kind == Kind::Click ||
                        step.kind == Kind::Wheel;
  // A step at a point moves the mouse there first unless it is there already in the same window,
  // so two clicks at 10 10 send one move; a mouse step sends its move regardless.
  if (step.kind == Kind::Mouse ||
      (at_point && (!mouse_known_ || mouse_window_ != window || mouse_x_ != step.x || mouse_y_ != step.y))) {
    send(InputKind::MouseMove);
    mouse_known_ = true;
    mouse_window_ = window;
    mouse_x_ = step.x;
    mouse_y_ = step.y;
  }
  switch (step.kind) {
    case Kind::Down: send(InputKind::MouseDown); break;
    case Kind::Up: send(InputKind::MouseUp); break;
    case Kind::Click:
      send(InputKind::MouseDown);
      send(InputKind::MouseUp);
      break;
    case Kind::Wheel:
      event.wheel = step.wheel;
      send(InputKind::MouseWheel);
      break;
    case Kind::KeyDown:
    case Kind::KeyUp:
    case Kind::KeyPress:
      event.key = step.key;
      if (step.kind != Kind::KeyUp) send(InputKind::KeyDown);
      if (step.kind != Kind::KeyDown) send(InputKind::KeyUp);
      break;
    case Kind::Text:
      event.text_utf8 = step.text;
      send(InputKind::Text);
      break;
    default: break;
  }
  return true;
}

ReplayResult Replay::Run(const ReplayScript& script) {
  ReplayResult result;
  // Probes are checked before the clock or the program moves, so a misspelt name fails at once and
  // not midway.
  for (const ReplayStep& step : script.steps)
    if (step.kind == Kind::Probe && !probes_.count(step.text)) {
      result.error = "line " + std::to_string(step.line) + ": the test has no probe \"" + step.text + "\"";
      return result;
    }
  // On a whole millisecond, so that the program's millisecond clocks agree with the replay's times.
  backend_.FreezeClock();
  // At 1,234,567 microseconds part is 567 and the clock goes on by 433 to 1,235,000.
  if (uint64_t part = backend_.ClockMicroseconds() % 1000) backend_.AdvanceClock(1000 - part);
  start_us_ = backend_.ClockMicroseconds();
  next_frame_ms_ = 0;
  last_frame_ms_ = 0;
  line_ = 0;
  mouse_known_ = false;
  // The frame at time 0 runs before the first step, so a window can be open and shown by then;
  // line_ is 0 if the program ends here.
  if (AdvanceTo(0, result)) {
    for (const ReplayStep& step : script.steps) {
      // Set before AdvanceTo, so a program that ends on the way to this step is reported with its
      // line.
      line_ = step.line;
      if (!AdvanceTo(step.at_ms, result)) break;
      if (!Carry(step, result)) {
        result.end_ms = Now();
        return result;
      }
      if (result.ended) break;
    }
  }
  result.end_ms = Now();
  // Also true when the program ended by itself before the last step; ended tells the two apart.
  result.ok = true;
  return result;
}

ReplayResult Replay::Run(const std::string& text) {
  std::string error;
  ReplayScript script = ParseReplay(text, &error);
  if (!error.empty()) {
    ReplayResult result;
    result.error = error;
    return result;
  }
  return Run(script);
}

}  // namespace testing_support
