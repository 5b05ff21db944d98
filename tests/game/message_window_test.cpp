// The message window on the screen: lines laid out onto the text surface, by pixels and as a
// golden picture of a composed scene, and the scenario mode's handling of clicks and keys.
#include <gtest/gtest.h>

#include <string>

#include "engine/frames/menus.h"
#include "game/shell/main_window.h"
#include "platform/registry/registry.h"
#include "platform/user/user.h"
#include "tests/game/scene_fixture.h"
#include "tests/support/golden.h"

namespace scene_test {
namespace {

using namespace win;

// The box of the pixels that are not black within a band of rows (and columns) of a surface.
struct Box {
  int left = 9999, top = 9999, right = -1, bottom = -1;
  uint32_t brightest = 0;  // the colour with the largest sum of channels
};
Box Ink(IDDSurface* surface, int top, int bottom, int from_x = 0, int to_x = 9999) {
  const testing_support::Picture picture = testing_support::Picture::Of(surface);
  Box box;
  int best = -1;
  for (int y = top; y < bottom && y < picture.height(); ++y)
    for (int x = from_x; x < to_x && x < picture.width(); ++x) {
      const uint32_t rgb = picture.Rgb(x, y);
      if (rgb == 0) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
      const int sum = static_cast<int>((rgb >> 16) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF));
      if (sum > best) best = sum, box.brightest = rgb;
    }
  return box;
}

// The glyphs' cores (antialiased, so not always the full colour): light cyan for the name (the
// colour value 0xFFFF80 is blue and green full, red half), bright grey for the text.
bool IsNameColour(uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return g >= 0xE0 && b >= 0xE0 && r <= g - 0x40;
}
bool IsTextColour(uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r >= 0xE0 && r == g && g == b;
}

class MessageWindowTest : public SceneFixture {
 protected:
  // Lays out the script text (with its zero) from its start until the text is done.
  void Show(const std::string& text) {
    script_ = text + '\0';
    size_t position = 0;
    while (LayoutTextLine(EnsureTextSurface(), reinterpret_cast<const uint8_t*>(script_.data()), script_.size(),
                          &position)) {
    }
    EXPECT_EQ(position, script_.size());
  }
  std::string script_;
};

TEST_F(MessageWindowTest, NameAndTextLandOnTheirLinesInTheirColours) {
  SetSpeakerName("ユウ");
  Scenario().line = -1;
  Show("「やあ、こんにちは」(空/そら)");
  IDDSurface* text = Scene().text;
  const Box name = Ink(text, 0, 45, 0, 200);
  EXPECT_GE(name.left, 13);
  EXPECT_LE(name.left, 16);
  EXPECT_GE(name.top, 13);
  EXPECT_TRUE(IsNameColour(name.brightest)) << std::hex << name.brightest;
  // Line 1 from y 51; its reading above it from y 40, centred over the base at 260-286.
  const Box reading = Ink(text, 38, 50, 200);
  EXPECT_GE(reading.top, 40);
  EXPECT_GE(reading.left, 263);
  EXPECT_LE(reading.right, 263 + 20 + 2);
  EXPECT_TRUE(IsTextColour(reading.brightest)) << std::hex << reading.brightest;
  const Box line = Ink(text, 51, 89);
  EXPECT_LE(line.left, 26) << "no indent before the bracket";
  EXPECT_TRUE(IsTextColour(line.brightest)) << std::hex << line.brightest;
  EXPECT_EQ(Scenario().line, 2);
  // A further text without a name goes on line 2; a speaker change clears the window first.
  Show("つぎ");
  EXPECT_GT(Ink(text, 89, 127).right, 0);
  SetSpeakerName("*");
  Scenario().line = -1;
  Show("あ");
  EXPECT_EQ(Ink(text, 0, 45).right, -1) << "no name line";
  EXPECT_EQ(Ink(text, 89, 152).right, -1) << "cleared";
}

TEST_F(MessageWindowTest, BesideAFaceTextStartsAt156) {
  WriteStandingSprite("face", 100, 100, 0x00FF00);
  Scenario().face = Standing("face");
  Scenario().face_shown = 1;
  Scenario().line = -1;
  Show("あいうえおかきくけこさしすせそ");
  const Box first = Ink(Scene().text, 51, 89);
  EXPECT_GE(first.left, 156 + 26) << "the indent, then the text";
  EXPECT_LE(first.left, 156 + 30);
  EXPECT_GT(Ink(Scene().text, 89, 127).right, 0) << "15 characters did not fit on one line";
}

TEST_F(MessageWindowTest, SpeakerNamesAreCutAtACharacterBoundary) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "あ";
  SetSpeakerName(("x" + name).c_str());
  const std::string kept = Scenario().speaker;
  EXPECT_EQ(kept.size(), 63u);
  EXPECT_EQ(kept, ("x" + name).substr(0, 63));
  SetSpeakerName(name.c_str());
  EXPECT_EQ(std::string(Scenario().speaker).size(), 62u);
}

TEST_F(MessageWindowTest, ComposedSceneWithNameFaceAndThreeLines) {
  WriteStandingSprite("stand_a", 160, 360, 0x3060C0);
  WriteStandingSprite("stand_b", 160, 340, 0xC06030);
  WriteStandingSprite("face", 140, 150, 0x60C060);
  WritePicture("shade", 640, 24, [](int, int y) { return 0x010101u * static_cast<uint32_t>(255 - y * 255 / 23); });
  IDDSurface* back = nullptr;
  ASSERT_EQ(DD_CreateSurface(640, 480, win::DDSCAPS_SYSTEMMEMORY, &back), 0);
  for (int y = 0; y < 480; y += 8) {
    win::RECT r = {0, y, 640, y + 8};
    back->Fill(&r, Ref(0x202040 + static_cast<uint32_t>(y / 8) * 0x020201));
  }
  IDDSurface* scene = Prepare(0, back);
  Scenario().stand[0] = Standing("stand_a");
  Scenario().stand[1] = Standing("stand_b");
  Scenario().face = Standing("face");
  Scenario().face->SetScreenPos(0, 480);
  Scenario().face_shown = 1;
  SetSpeakerName("ミナ");
  Scenario().line = -1;
  Show("「湖の(畔/ほとり)で待っているね。今日は風が気持ちいいから、");
  Show("みんなも来るよ」");
  EXPECT_EQ(Scenario().line, 4) << "the name and three lines";
  Scenario().message_visible = 1;
  ComposeScene(scene, 0);
  EXPECT_TRUE(MatchesGolden(testing_support::Picture::Of(scene), "game/scene_message"));
}

TEST_F(MessageWindowTest, ClicksEndTheWaitHideAndShowTheWindow) {
  HWND window = window_;
  Scenario().line = 2;
  Scenario().waiting = 1;
  Scenario().message_visible = 1;
  Flags().text_skip = 1;
  EnsureTextSurface()->Fill(nullptr, Ref(0xFFFFFF));

  // Right click: hidden; again: shown; the wait goes on.
  EXPECT_EQ(ScenarioWndProc(window, WM_RBUTTONDOWN, 0, 0), 0);
  EXPECT_EQ(Scenario().message_visible, 0);
  EXPECT_EQ(Scenario().redraw, 1);
  EXPECT_EQ(Flags().text_skip, 0);
  ScenarioWndProc(window, WM_RBUTTONDOWN, 0, 0);
  EXPECT_EQ(Scenario().message_visible, 1);
  EXPECT_EQ(Scenario().waiting, 1);

  // Hidden again, a left click advances the text.
  ScenarioWndProc(window, WM_RBUTTONDOWN, 0, 0);
  Scenario().redraw = 0;
  EXPECT_EQ(ScenarioWndProc(window, WM_LBUTTONDOWN, 0, 0), 0);
  EXPECT_EQ(Scenario().waiting, 0);
  EXPECT_EQ(Scenario().line, -1);
  EXPECT_EQ(Scenario().message_visible, 0);
  EXPECT_EQ(Scenario().redraw, 1);
  EXPECT_EQ(At(Scene().text, 100, 60), 0u) << "the text is cleared";

  // Without a wait a right click does not toggle anything.
  ScenarioWndProc(window, WM_RBUTTONDOWN, 0, 0);
  EXPECT_EQ(Scenario().message_visible, 0);
}

TEST_F(MessageWindowTest, KeysClickOrAreSwallowed) {
  // Return and Space are sent on to the window as clicks: a window of the scenario's handler.
  static const bool registered = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ScenarioWndProc;
    wc.lpszClassName = "vtrl-scenario-keys";
    RegisterClassA(&wc);
    return true;
  }();
  (void)registered;
  HWND window = CreateWindowExA(0, "vtrl-scenario-keys", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  struct Case {
    UINT message;
    WPARAM key;
    LRESULT result;
    int waiting_after;
  };
  const Case cases[] = {
      {WM_KEYDOWN, VK_RETURN, 0, 0},   // a left click
      {WM_KEYDOWN, VK_SPACE, 0, 1},    // a right click: only hides
      {WM_KEYDOWN, VK_PAUSE, 0, 1},    // swallowed: a scene does not pause
      {WM_MOUSEMOVE, 0, 0, 1},
      {WM_LBUTTONUP, 0, 0, 1},
      {WM_PAINT, 0, 1, 1},             // passed on
      {WM_CHAR, 'a', 1, 1},
  };
  for (const Case& c : cases) {
    Scenario().line = 1;
    Scenario().waiting = 1;
    Scenario().message_visible = 1;
    EXPECT_EQ(ScenarioWndProc(window, c.message, c.key, 0), c.result) << c.message << " " << c.key;
    EXPECT_EQ(Scenario().waiting, c.waiting_after) << c.message << " " << c.key;
  }
  DestroyWindow(window);
}

// Through the game's own main window: the scenario's handler takes the keys before the common
// handling, so Pause does not pause a scene and Return clicks.
TEST_F(MessageWindowTest, TheMainWindowGivesTheScenarioItsKeys) {
  registry::SetStoreFile(dir_.str() + "/registry.txt");  // the window keeps its place there
  HWND main = CreateMainWindow(nullptr);
  ASSERT_NE(main, nullptr);
  TheShell().main_window = main;
  Loop() = LoopState();
  Loop().active = 1;
  SetFrameModeRoutines(ModeScenario, {nullptr, nullptr, ScenarioWndProc});
  FrameMode = ModeScenario;
  Scenario().line = 1;
  Scenario().waiting = 1;
  SendMessageA(main, WM_KEYDOWN, VK_PAUSE, 0);
  EXPECT_EQ(Loop().paused, 0);
  SendMessageA(main, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(Scenario().waiting, 0);
  EXPECT_EQ(Scenario().line, -1);

  // Out of the scenario the same key pauses.
  FrameMode = ModeNone;
  SendMessageA(main, WM_KEYDOWN, VK_PAUSE, 0);
  EXPECT_EQ(Loop().paused, 1);
  SetFrameModeRoutines(ModeScenario, {});
  Loop() = LoopState();
  DestroyWindow(main);
  UnregisterClassA("vtrl", nullptr);
  TheShell().main_window = nullptr;
  MSG m;  // the quit that the window's end posts
  while (PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  registry::SetStoreFile("");
}

int g_events[10];
int CountingProc(IMenu*, int event, int, uintptr_t) {
  if (event >= 0 && event < 10) ++g_events[event];
  return 1;
}

TEST_F(MessageWindowTest, OpenNoticesAndListsTakeTheClicks) {
  HWND window = window_;
  Scenario().line = 1;
  Scenario().waiting = 1;
  Scenario().notice_window = ShowNotice(window, -1, -1, "notice", 0);
  ASSERT_NE(Scenario().notice_window, nullptr);
  ScenarioWndProc(window, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(Scenario().notice_window, nullptr);
  EXPECT_EQ(Scenario().waiting, 1) << "closing the notice is all the click does";

  IMenuItem items[] = {IMenuItem("one"), IMenuItem("two")};
  Scenario().list_window = IMenu::New(window, -1, -1, 0, 0, 2, items, CountingProc);
  ASSERT_NE(Scenario().list_window, nullptr);
  for (int& e : g_events) e = 0;
  ScenarioWndProc(window, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(Scenario().waiting, 1);
  ScenarioWndProc(window, WM_RBUTTONDOWN, 0, 0);
  EXPECT_EQ(g_events[kMenuRightDown], 1) << "the list hears the cancel";
  EXPECT_EQ(Scenario().waiting, 1);
  IMenu::Delete(Scenario().list_window);
  Scenario().list_window = nullptr;
}

}  // namespace
}  // namespace scene_test
