// The scene's composition and its six transitions, by pixels at chosen times: the old picture is
// red, the new one blue (or green and blue halves where it matters which half goes where).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/graphics/display.h"
#include "tests/game/scene_fixture.h"
#include "tests/support/golden.h"

namespace scene_test {
namespace {

constexpr uint32_t kOld = 0xFF0000;
constexpr uint32_t kNew = 0x0000FF;
constexpr uint32_t kLeft = 0x00FF00;
constexpr uint32_t kRight = 0x0000FF;

class SceneTest : public SceneFixture {
 protected:
  // Starts a transition of 1000 ms from red to the fresh background, and composes its first
  // frame (which starts its clock).
  IDDSurface* Begin(int kind, IDDSurface* fresh, uint32_t ms = 1000, int direction = 0) {
    IDDSurface* scene = Prepare(kOld, fresh);
    Scene().transition_time = ms;
    Scene().slide_direction = direction;
    StartTransition(kind);
    EXPECT_EQ(Scene().transition_kind, kind);
    ComposeScene(scene, 16);
    return scene;
  }
  // Sixteen 4 × 4 cells, 8 across and 2 down: cell k makes its first k ÷ 2 pixels (in rows)
  // transparent for the wipe, so that step 8 opens the top row of every cell.
  void WriteDither() {
    WritePicture("dither", 32, 8, [](int x, int y) {
      const int k = (y / 4) * 8 + x / 4;
      const int p = (y % 4) * 4 + x % 4;
      return p < k / 2 ? 0xFF00FFu : 0u;
    });
  }
};

TEST_F(SceneTest, CrossFadeMixesByTimeAndEndsOnTheNewPicture) {
  IDDSurface* scene = Begin(kTransitionCrossFade, Solid(kNew));
  EXPECT_EQ(At(scene, 10, 10), kOld) << "the first frame starts the clock at 0";
  ComposeScene(scene, 500);
  const uint32_t mid = At(scene, 10, 10);
  EXPECT_NEAR(static_cast<int>(mid >> 16), 128, 2);
  EXPECT_NEAR(static_cast<int>(mid & 0xFF), 127, 2);
  ComposeScene(scene, 500);
  EXPECT_EQ(At(scene, 10, 10), kNew);
  EXPECT_EQ(Scene().transition_kind, kTransitionNone);
  EXPECT_EQ(Scene().transition_source, nullptr);
  EXPECT_EQ(Scenario().fade_source, nullptr);
  EXPECT_EQ(Scenario().fade_mix, nullptr);
}

TEST_F(SceneTest, SlidesMoveTheOldPictureOutAndTheNewOneIn) {
  struct Case {
    int direction;
    int x0, y0;  // a pixel of the new picture at 250 ms
    int x1, y1;  // a pixel of the old one beside it
  };
  // At a quarter: 160 across or 120 down.
  const std::vector<Case> cases = {
      {0, 480, 10, 479, 10},  // old leaves to the left, new follows from the right
      {1, 159, 10, 160, 10},  // old moves right, new follows from the left
      {2, 10, 119, 10, 120},  // old moves down, new comes from above
      {3, 10, 360, 10, 359},  // old moves up, new comes from below
  };
  for (const Case& c : cases) {
    IDDSurface* scene = Begin(kTransitionSlide, Solid(kNew), 1000, c.direction);
    ComposeScene(scene, 250);
    EXPECT_EQ(At(scene, c.x0, c.y0), kNew) << "direction " << c.direction;
    EXPECT_EQ(At(scene, c.x1, c.y1), kOld) << "direction " << c.direction;
    ComposeScene(scene, 750);
    EXPECT_EQ(Scene().transition_kind, kTransitionNone);
    EXPECT_EQ(At(scene, c.x1, c.y1), kNew);
    // The finished picture is the background now.
    EXPECT_EQ(At(Scene().background, c.x1, c.y1), kNew);
  }
}

TEST_F(SceneTest, DoorsCloseOverTheOldPictureAndOpenFromIt) {
  IDDSurface* scene = Begin(kTransitionDoorsClose, Halves(kLeft, kRight));
  ComposeScene(scene, 500);  // 160 pixels in from each side
  EXPECT_EQ(At(scene, 100, 10), kLeft);
  EXPECT_EQ(At(scene, 159, 10), kLeft);
  EXPECT_EQ(At(scene, 160, 10), kOld);
  EXPECT_EQ(At(scene, 479, 10), kOld);
  EXPECT_EQ(At(scene, 480, 10), kRight);
  ComposeScene(scene, 500);
  EXPECT_EQ(Scene().transition_kind, kTransitionNone);
  EXPECT_EQ(At(scene, 319, 10), kLeft);
  EXPECT_EQ(At(scene, 320, 10), kRight);

  FreeScenePictures();
  scene = Begin(kTransitionDoorsOpen, Solid(kNew));
  ComposeScene(scene, 500);
  EXPECT_EQ(At(scene, 159, 10), kOld);
  EXPECT_EQ(At(scene, 160, 10), kNew);
  EXPECT_EQ(At(scene, 479, 10), kNew);
  EXPECT_EQ(At(scene, 480, 10), kOld);
  ComposeScene(scene, 500);
  EXPECT_EQ(Scene().transition_kind, kTransitionNone);
  EXPECT_EQ(At(scene, 10, 10), kNew);
}

TEST_F(SceneTest, DitherWipeOpensTheCellOfEachStep) {
  WriteDither();
  IDDSurface* scene = Begin(kTransitionDither, Solid(kNew));
  EXPECT_EQ(At(scene, 0, 0), kOld) << "step 0 opens nothing";
  ComposeScene(scene, 500);  // step 8: the top row of every 4 × 4 cell
  for (int x : {0, 3, 100, 637}) {
    EXPECT_EQ(At(scene, x, 0), kNew) << x;
    EXPECT_EQ(At(scene, x, 1), kOld) << x;
    EXPECT_EQ(At(scene, x, 4), kNew) << x;
  }
  ComposeScene(scene, 500);
  EXPECT_EQ(Scene().transition_kind, kTransitionNone);
  EXPECT_EQ(Scene().dither, nullptr);
  EXPECT_EQ(At(scene, 0, 1), kNew);
}

TEST_F(SceneTest, DitherWipeWithoutItsPictureEndsAtOnce) {
  IDDSurface* scene = Begin(kTransitionDither, Solid(kNew));
  EXPECT_EQ(Scene().transition_kind, kTransitionNone);
  EXPECT_EQ(At(scene, 0, 0), kNew);
}

TEST_F(SceneTest, LineWipeShortensEveryRowByItsRandomStepEachFrame) {
  // The same seed gives the widths the wipe will draw, frame by frame.
  SetRandomSeed(1234);
  std::vector<int> widths(kRowCount);
  for (int& w : widths) w = kSceneWidth + GetRandom(128);
  std::vector<std::vector<int>> frames_widths;
  for (int frame = 0; frame < 40; ++frame) {
    for (int& w : widths) w -= 32 + GetRandom(32);
    frames_widths.push_back(widths);
  }
  SetRandomSeed(1234);
  TheShell().settings.visual_fade = 0;  // the line wipe goes by frames all the same
  IDDSurface* scene = Begin(kTransitionLines, Solid(kNew));
  size_t frame = 0;
  for (;;) {
    const testing_support::Picture picture = testing_support::Picture::Of(scene);
    for (int row = 0; row < kRowCount; ++row) {
      const int w = frames_widths[frame][row];
      if (w > 0) {
        EXPECT_EQ(picture.Rgb(std::min(w, kSceneWidth) - 1, row), kOld) << "frame " << frame << " row " << row;
      }
      if (w < kSceneWidth) {
        EXPECT_EQ(picture.Rgb(std::max(w, 0), row), kNew) << "frame " << frame << " row " << row;
      }
    }
    if (Scene().transition_kind == kTransitionNone || frame + 1 == frames_widths.size()) break;
    ComposeScene(scene, 16);
    ++frame;
  }
  EXPECT_EQ(Scene().transition_kind, kTransitionNone);
  // It ends in the first frame that draws no row: all widths are gone, and not before.
  for (int w : frames_widths[frame]) EXPECT_LE(w, 0);
  ASSERT_GT(frame, 0u);
  EXPECT_GT(*std::max_element(frames_widths[frame - 1].begin(), frames_widths[frame - 1].end()), 0);
  EXPECT_EQ(Scene().row_widths, nullptr);
}

TEST_F(SceneTest, WithoutVisualFadeOrWithNoTimeTransitionsEndInTheirFirstFrame) {
  WriteDither();
  for (int kind : {kTransitionDither, kTransitionCrossFade, kTransitionSlide, kTransitionDoorsClose,
                   kTransitionDoorsOpen}) {
    for (int visual_fade : {0, 1}) {
      TheShell().settings.visual_fade = visual_fade;
      IDDSurface* scene = Begin(kind, Solid(kNew), visual_fade ? 0 : 1000);
      EXPECT_EQ(Scene().transition_kind, kTransitionNone) << "kind " << kind << " visual fade " << visual_fade;
      EXPECT_EQ(At(scene, 320, 240), kNew) << "kind " << kind << " visual fade " << visual_fade;
      FreeScenePictures();
    }
  }
}

TEST_F(SceneTest, StandingCharactersStandAt320OrAt160And480) {
  WriteStandingSprite("one", 40, 100, 0x00FF00);
  WriteStandingSprite("two", 40, 100, 0xFFFF00);
  IDDSurface* scene = Prepare(0, Solid(0x000000));
  Scenario().stand[0] = Standing("one");
  ComposeScene(scene, 0);
  EXPECT_EQ(At(scene, 320, 479), 0x00FF00u);
  EXPECT_EQ(At(scene, 160, 479), 0u);
  EXPECT_EQ(Scenario().stand[0]->IsVisible(), 0) << "hidden between compositions";

  Scenario().stand[1] = Standing("two");
  ComposeScene(scene, 0);
  EXPECT_EQ(At(scene, 160, 479), 0x00FF00u);
  EXPECT_EQ(At(scene, 480, 479), 0xFFFF00u);
  EXPECT_EQ(At(scene, 320, 479), 0u);

  // A captured picture becomes the background and sends the characters away.
  CaptureScene(scene);
  EXPECT_EQ(Scenario().stand[0], nullptr);
  EXPECT_EQ(Scenario().stand[1], nullptr);
  EXPECT_EQ(Scenario().redraw, 1);
  EXPECT_EQ(At(Scene().background, 160, 479), 0x00FF00u);
}

TEST_F(SceneTest, MessageWindowDarkensTheBandByTheWindowColour) {
  // The shaded edge: white at its top (no darkening), black at its bottom (the whole colour).
  WritePicture("shade", 640, 4, [](int, int y) { return y == 0 ? 0xFFFFFFu : y == 3 ? 0u : 0x808080u; });
  IDDSurface* scene = Prepare(0, Solid(0xFFFFFF));
  Scenario().message_visible = 1;
  TheShell().settings.wnd_color = Ref(0x404040);
  ComposeScene(scene, 0);
  EXPECT_EQ(At(scene, 5, 304), 0xFFFFFFu) << "above the edge";
  EXPECT_EQ(At(scene, 5, 305), 0xFFFFFFu) << "white top of the edge";
  EXPECT_EQ(At(scene, 5, 308), 0xBFBFBFu) << "black bottom of the edge";
  EXPECT_EQ(At(scene, 5, 309), 0xBFBFBFu) << "the band";
  EXPECT_EQ(At(scene, 639, 479), 0xBFBFBFu);

  // A new colour shows at the next composition once the window is told.
  TheShell().settings.wnd_color = Ref(0x000080);
  InvalidateMessageWindow();
  EXPECT_EQ(Scenario().redraw, 1);
  ComposeScene(scene, 0);
  EXPECT_EQ(At(scene, 5, 309), 0xFFFF7Fu);
  EXPECT_EQ(At(scene, 5, 308), 0xFFFF7Fu);
  EXPECT_EQ(Scenario().redraw, 0);

  // Hidden, the band is not drawn.
  Scenario().message_visible = 0;
  ComposeScene(scene, 0);
  EXPECT_EQ(At(scene, 5, 400), 0xFFFFFFu);
}

TEST_F(SceneTest, MascotShowsWithTheWindowAndIsMadeAgainAfterAReset) {
  kel::Source source;
  source.animations.push_back({"stand", "s1000p0"});
  std::string bytes, error;
  ASSERT_TRUE(kel::BuildKel(source, bytes, error)) << error;
  dir_.Write("sprite/dibo.kel", bytes);
  IDDSurface* scene = Prepare(0, Solid(0));
  EnsureMascot();
  ASSERT_NE(Scenario().mascot, nullptr);
  Scenario().message_visible = 1;
  ComposeScene(scene, 0);
  EXPECT_EQ(Scenario().mascot->IsVisible(), 1);
  Scenario().message_visible = 0;
  ComposeScene(scene, 0);
  EXPECT_EQ(Scenario().mascot->IsVisible(), 0);

  ResetScene();  // which frees the scene's pictures too
  EXPECT_EQ(Scenario().mascot, nullptr);
  scene = Prepare(0, Solid(0));
  Scenario().message_visible = 1;
  ComposeScene(scene, 0);  // no mascot: the window is drawn all the same
  EnsureMascot();
  EXPECT_NE(Scenario().mascot, nullptr);
}

int SurfaceCount() {
  int n = 0;
  for (IDDSurface* s = DD_GetSurfaceList(); s; s = s->GetNext()) ++n;
  return n;
}

TEST_F(SceneTest, FreeingThePicturesEndsATransitionAndReleasesEverySurface) {
  const int before = SurfaceCount();
  Begin(kTransitionCrossFade, Solid(kNew));
  EnsureTextSurface();
  Scenario().kept_background = Solid(0);
  FreeScenePictures();
  const SceneState& s = Scene();
  EXPECT_EQ(s.transition_kind, kTransitionNone);
  for (IDDSurface* surface : {s.scene, s.background, s.text, s.shade, s.transition_source, s.dither,
                              Scenario().fade_source, Scenario().fade_mix, Scenario().kept_background})
    EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(SurfaceCount(), before);
}

// The same transitions on a 16-bit display.
class SceneTest16 : public SceneTest {
 protected:
  SceneTest16() { screen_bits_ = 16; }
};

TEST_F(SceneTest16, DitherWipeKeysItsMagentaOnSixteenBits) {
  WriteDither();
  IDDSurface* scene = Begin(kTransitionDither, Solid(kNew));
  ComposeScene(scene, 500);
  EXPECT_EQ(At(scene, 100, 0), kNew);
  EXPECT_EQ(At(scene, 100, 1), kOld);
}

TEST_F(SceneTest16, CrossFadeAndSlideOnSixteenBits) {
  IDDSurface* scene = Begin(kTransitionCrossFade, Solid(kNew));
  ComposeScene(scene, 500);
  const uint32_t mid = At(scene, 10, 10);
  EXPECT_NEAR(static_cast<int>(mid >> 16), 128, 9);
  EXPECT_NEAR(static_cast<int>(mid & 0xFF), 127, 9);
  ComposeScene(scene, 500);
  EXPECT_EQ(At(scene, 10, 10), kNew);
  FreeScenePictures();
  scene = Begin(kTransitionSlide, Solid(kNew), 1000, 1);
  ComposeScene(scene, 250);
  EXPECT_EQ(At(scene, 159, 10), kNew);
  EXPECT_EQ(At(scene, 160, 10), kOld);
}

}  // namespace
}  // namespace scene_test
