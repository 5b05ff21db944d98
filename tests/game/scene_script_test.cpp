// The scene and the message window as a script drives them frame by frame through the
// interpreter: a named line of text on a background, a click, and a cross-fade to the next
// background, read from the back buffer at chosen times.
#include <gtest/gtest.h>

#include <string>

#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "game/scenario/message_window.h"
#include "game/scenario/scene.h"
#include "tests/game/scenario_fixture.h"
#include "tests/support/picture.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bsf/bsf_text.h"

namespace {

using scenario_test::ScenarioFixture;

class SceneScriptTest : public ScenarioFixture {
 protected:
  void SetUp() override {
    ScenarioFixture::SetUp();
    Scene() = SceneState();
  }
  void TearDown() override {
    FreeScenePictures();
    Scene() = SceneState();
    ScenarioFixture::TearDown();
  }
  void Picture(const std::string& name, uint32_t rgb) {
    dir_.Write("bmp/" + name + ".bmp", tools::WriteBmp24(640, 480, [rgb](int, int) { return rgb; }));
  }
  static uint32_t Back(int x, int y) { return testing_support::SurfaceRgb(DD_GetBackBuffer(), x, y); }
  // Pixels of the text surface's place on the back buffer that are neither the band nor black.
  static int TextPixels(int top, int bottom, uint32_t band) {
    const testing_support::Picture picture = testing_support::Picture::Of(DD_GetBackBuffer());
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 26; x < 26 + 572; ++x) {
        const uint32_t rgb = picture.Rgb(x, y);
        if (rgb != band && rgb != 0) ++n;
      }
    return n;
  }
};

TEST_F(SceneScriptTest, ANamedLineThenACrossFadeToTheNextBackground) {
  Picture("red", 0xFF0000);
  Picture("blue", 0x0000FF);
  std::string file, error;
  // The text form is UTF-8.
  const char8_t* source = u8":a\nbg red\nユウ> 「やあ」\nclick\nbg blue\ntransition 3 10\nclick\n";
  ASSERT_TRUE(tools::AssembleScript(reinterpret_cast<const char*>(source), &file, &error)) << error;
  ASSERT_EQ(ExecScript(WriteBytes("main", file).c_str(), "a"), 1);
  TheShell().settings.wnd_color = 0x404040;

  RunScript(16);
  EXPECT_EQ(Scenario().waiting, 1);
  EXPECT_EQ(Scenario().line, 2);
  EXPECT_EQ(Back(10, 10), 0xFF0000u);
  const uint32_t band = 0xBF0000;  // red less the window colour
  EXPECT_EQ(Back(10, 470), band);
  EXPECT_GT(TextPixels(309 + 13, 309 + 45, band), 50) << "the name line";
  EXPECT_GT(TextPixels(309 + 51, 309 + 83, band), 50) << "the text line";
  EXPECT_EQ(TextPixels(309 + 89, 309 + 152, band), 0) << "nothing below";

  // The click ends the wait; the next frame changes the background and starts the fade.
  ScenarioWndProc(TheShell().main_window, win::WM_LBUTTONDOWN, 0, 0);
  RunScript(16);
  EXPECT_EQ(Scene().transition_kind, kTransitionCrossFade);
  // The fade goes from the picture of the last frame, its window included, to the new scene,
  // whose window the click hid.
  EXPECT_EQ(Back(10, 10), 0xFF0000u);
  EXPECT_EQ(Back(10, 470), band);
  RunScript(500);  // the fade's clock starts
  RunScript(500);
  const uint32_t mid = Back(10, 10);
  EXPECT_NEAR(static_cast<int>(mid >> 16), 128, 2);
  EXPECT_NEAR(static_cast<int>(mid & 0xFF), 127, 2);
  RunScript(500);
  EXPECT_EQ(Back(10, 10), 0x0000FFu);
  EXPECT_EQ(Back(10, 470), 0x0000FFu);
  EXPECT_EQ(Scene().transition_kind, kTransitionNone);
}

}  // namespace
