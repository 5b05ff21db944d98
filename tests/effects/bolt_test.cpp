#include "effects/toolkit/bolt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/sprites/sprite.h"
#include "tests/effects/effect_sprites.h"
#include "tests/effects/piece_fixture.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/picture.h"
#include "tests/support/recording_device.h"
#include "tools/bmp/bmp_writer.h"

namespace {

using namespace win;
using testing_support::Picture;

// 40×10: row r is red 20 + 20r, so the rows of a tile can be told apart on the screen.
uint32_t StripeColour(int, int y) { return static_cast<uint32_t>(20 + 20 * y) << 16; }

bool Same(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool Finite(const D3DVECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

class Bolts : public effects_test::PieceTest {
 protected:
  void SetUp() override {
    PieceTest::SetUp();
    InitSpritePool();
    SetRandomSeed(77);
    dir_.Write("texture/thunder.bmp", tools::WriteBmp24(40, 10, StripeColour, true));
    for (const char* f : {"shock.kel", "explode3.kel", "explode2.kel", "thunder3.kel"})
      effects_test::WriteSpriteFile(dir_, f, {{"SHOCK", "s100p1-2"}, {"EXPLODE", "s100p1-2"}, {"THUNDER3", "s100p1-2"}});
    WriteTexture("effect06.bmp", 8, 8, 0xFFFFFF);
  }
  void TearDown() override {
    EndEffectTasks();
    ReleaseAllSprites();
    PieceTest::TearDown();
  }
  static int LiveTasks() { return ActiveTasks(); }

  static FxBoltParams Block(const D3DVECTOR& p0, const D3DVECTOR& p1, const D3DVECTOR& p2, int segments,
                            DWORD flicker, float jitter = 0.5f, int blend = kBlendAdditive) {
    FxBoltParams b;
    FxBoltParams_Set(&b, p0, p1, p2, 0.3f, jitter, segments, flicker, 0xFFB2B2FF, 0, 0, 0.5f, 0.2f, blend, 0, 1000,
                     nullptr);
    return b;
  }
  static FxBoltParams Upright(int segments = 8, DWORD flicker = 1000, float jitter = 0.5f, int blend = kBlendAdditive) {
    return Block(D3DVECTOR(0, 3, 0), D3DVECTOR(0.5f, 0, 0), D3DVECTOR(0, -3, 0), segments, flicker, jitter, blend);
  }

  static std::vector<D3DVECTOR> Path(const FxBolt* bolt) {
    return std::vector<D3DVECTOR>(bolt->path, bolt->path + bolt->params.segments + 1);
  }
};

TEST_F(Bolts, CreationKeepsSegmentsAndFlickerInRange) {
  const struct {
    int segments;
    DWORD flicker;
    int kept_segments;
    DWORD kept_flicker;
  } cases[] = {{2, 0, 4, 1}, {50, 30, 32, 30}, {16, 5, 16, 5}, {-3, 1, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segments);
    FxBoltParams b = Upright(c.segments, c.flicker);
    EffectTask* task = Fx_CreateBolt(&b, nullptr, "thunder.bmp");
    ASSERT_NE(task, nullptr);
    FxBolt* bolt = Fx_GetBolt(task);
    ASSERT_NE(bolt, nullptr);
    EXPECT_EQ(bolt->params.segments, c.kept_segments);
    EXPECT_EQ(bolt->params.flicker, c.kept_flicker);
    EXPECT_EQ(bolt->kind, 4);
    EXPECT_NE(bolt->texture, nullptr);
  }
}

TEST_F(Bolts, ThePathRunsFromStartToEndThroughJitteredPoints) {
  FxBoltParams b = Upright(32, 0, 2.0f);
  EffectTask* task = Fx_CreateBolt(&b, nullptr, nullptr);
  FxBolt* bolt = Fx_GetBolt(task);
  ASSERT_NE(bolt, nullptr);
  // Flicker 0 became 1: every update of a millisecond or more draws a new path, and whatever the
  // jitter the ends stay where they were put.
  std::vector<D3DVECTOR> last = Path(bolt);
  for (int frame = 0; frame < 5; ++frame) {
    TickEffectTasks(16);
    const std::vector<D3DVECTOR> path = Path(bolt);
    EXPECT_TRUE(Same(path.front(), b.p0));
    EXPECT_TRUE(Same(path.back(), b.p2));
    bool moved = false, off_curve = false;
    for (int i = 1; i < 32; ++i) {
      moved |= !Same(path[i], last[i]);
      off_curve |= Magnitude(path[i] - bolt->curve[i]) > 0.01f;
      EXPECT_LE(Magnitude(path[i] - bolt->curve[i]), 2.0f + 1e-4f);
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(off_curve);
    last = path;
  }
  // The Hermite curve with tangents toward and from the control point: its middle is pulled a
  // quarter of the way from the ends' midpoint to (0.5, 0, 0).
  EXPECT_NEAR(bolt->curve[16].x, 0.25f, 1e-5f);
  EXPECT_NEAR(bolt->curve[16].y, 0.0f, 1e-5f);
  // v advances by tv1 - tv0 per point from a random start below tv0 + 1.
  EXPECT_GE(bolt->v[0], 0.0f);
  EXPECT_LT(bolt->v[0], 1.0f);
  EXPECT_NEAR(bolt->v[32] - bolt->v[0], 32 * 0.2f, 1e-4f);
}

TEST_F(Bolts, TinyJitterKeepsThePathNearTheCurveAndCoincidingPointsStayFinite) {
  // Below 0.01 the first offsets are 0 and the random change keeps them within half the jitter;
  // without jitter the path is the curve.
  FxBoltParams b = Upright(8, 1000, 0.005f);
  FxBolt* bolt = Fx_GetBolt(Fx_CreateBolt(&b, nullptr, nullptr));
  ASSERT_NE(bolt, nullptr);
  for (int i = 0; i <= 8; ++i) EXPECT_LE(Magnitude(bolt->path[i] - bolt->curve[i]), 0.0025f);
  b.jitter = 0;
  bolt = Fx_GetBolt(Fx_CreateBolt(&b, nullptr, nullptr));
  ASSERT_NE(bolt, nullptr);
  for (int i = 0; i <= 8; ++i) EXPECT_TRUE(Same(bolt->path[i], bolt->curve[i]));
  EndEffectTasks();

  const D3DVECTOR p(1, 1, 1);
  FxBoltParams still = Block(p, p, p, 8, 1, 1.0f);
  EffectTask* task = Fx_CreateBolt(&still, nullptr, "thunder.bmp");
  bolt = Fx_GetBolt(task);
  ASSERT_NE(bolt, nullptr);
  TickEffectTasks(5);
  for (int i = 0; i <= 8; ++i) EXPECT_TRUE(Finite(bolt->path[i]));
  testing_support::RecordingDevice recorder(d3d_);
  DrawFrame();
  ASSERT_EQ(recorder.primitives.size(), 1u);
  for (const D3DTLVERTEX& v : recorder.primitives[0].vertices)
    EXPECT_TRUE(std::isfinite(v.sx) && std::isfinite(v.sy) && std::isfinite(v.rhw));
}

TEST_F(Bolts, WithoutThreeDTheTaskNeverDrawsANewPath) {
  Fx_Set3D(0);
  FxBoltParams b = Upright(8, 1);
  FxBolt* bolt = Fx_GetBolt(Fx_CreateBolt(&b, nullptr, "thunder.bmp"));
  ASSERT_NE(bolt, nullptr);
  const std::vector<D3DVECTOR> first = Path(bolt);
  for (int i = 0; i < 4; ++i) TickEffectTasks(10);
  const std::vector<D3DVECTOR> later = Path(bolt);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(Same(first[i], later[i]));
}

TEST_F(Bolts, ABoltWithoutBehaviourLivesOnAndTheFadeEndsAtItsLife) {
  FxBoltParams b = Upright();
  EffectTask* kept = Fx_CreateBolt(&b, nullptr, nullptr);
  EffectTask* fading = Fx_ThunderBolt(&b);
  ASSERT_NE(fading, nullptr);
  TickEffectTasks(500);
  EXPECT_EQ(Fx_GetBolt(fading)->params.colour, 0x7FB2B2FFu);  // half the life, half the alpha
  TickEffectTasks(500);
  EXPECT_EQ(Fx_GetBolt(fading)->params.colour >> 24, 0u);
  TickEffectTasks(1);
  EXPECT_EQ(Fx_GetBolt(fading), nullptr);
  for (int i = 0; i < 20; ++i) TickEffectTasks(1000);
  EXPECT_NE(Fx_GetBolt(kept), nullptr);

  // As a node: its position is its placement's translation, and ending it zeroes its life word,
  // which the fade reads as its end.
  EffectTask* placed = Fx_ThunderBolt(&b);
  Fx_SetBoltTaskTransform(placed, D3DVECTOR(1, 2, 3), D3DVECTOR(0, 1, 0), 0, D3DVECTOR(1, 1, 1));
  D3DVECTOR at;
  FxNode_GetPosition(&at, placed);
  EXPECT_TRUE(Same(at, D3DVECTOR(1, 2, 3)));
  EffectTask* handle = placed;
  FxNode_End(&handle);
  EXPECT_EQ(handle, nullptr);
  TickEffectTasks(16);
  EXPECT_EQ(Fx_GetBolt(placed), nullptr);
}

TEST_F(Bolts, ThePauseFreezesTheAgeAndHidesTheBolt) {
  FxBoltParams b = Upright();
  EffectTask* task = Fx_ThunderBolt(&b);
  TickEffectTasks(100);
  Fx_SetPaused(1);
  TickEffectTasks(300);
  EXPECT_EQ(task->age, 100u);
  testing_support::RecordingDevice recorder(d3d_);
  DrawFrame();
  EXPECT_TRUE(recorder.primitives.empty());
  Fx_SetPaused(0);
  DrawFrame();
  EXPECT_EQ(recorder.primitives.size(), 1u);
}

TEST_F(Bolts, TheStripFacesTheCameraWithTwoVerticesAPoint) {
  FxBoltParams b = Block(D3DVECTOR(0, 3, 0), D3DVECTOR(0, 0, 0), D3DVECTOR(0, -3, 0), 8, 1000, 0.0f);
  b.width = 1.0f;
  Fx_CreateBolt(&b, nullptr, "thunder.bmp");
  testing_support::RecordingDevice recorder(d3d_);
  const Picture frame = DrawFrame();
  ASSERT_EQ(recorder.primitives.size(), 1u);
  const auto& strip = recorder.primitives[0];
  EXPECT_EQ(strip.type, D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(strip.fvf, 0x1C4u);
  ASSERT_EQ(strip.vertices.size(), 18u);
  // The top pair: across the vertical path, tu1 on the left of the screen, tu0 on the right.
  const D3DTLVERTEX& a = strip.vertices[0];
  const D3DTLVERTEX& c = strip.vertices[1];
  EXPECT_EQ(a.tu, 0.5f);
  EXPECT_EQ(c.tu, 0.0f);
  EXPECT_NEAR(a.sy, c.sy, 1e-3f);
  EXPECT_LT(a.sx, c.sx);
  EXPECT_EQ(a.color, 0xFFB2B2FFu);
  EXPECT_NE(frame.Rgb(320, 240), 0u);
}

TEST_F(Bolts, AJaggedBoltOnTheScreen) {
  // A glow across u: dark edges, a white core.
  dir_.Write("texture/glow.bmp", tools::WriteBmp24(16, 16, [](int x, int) {
               const uint32_t c = static_cast<uint32_t>(255 - 30 * std::abs(2 * x - 15) / 2);
               return c << 16 | c << 8 | c;
             }));
  FxBoltParams b = Block(D3DVECTOR(-3, 3, 0), D3DVECTOR(1, 1, 0), D3DVECTOR(2, -3, 0), 24, 1000, 0.6f);
  b.tu1 = 1.0f;
  b.width = 0.4f;
  ASSERT_NE(Fx_CreateBolt(&b, nullptr, "glow.bmp"), nullptr);
  EXPECT_TRUE(MatchesGolden(DrawFrame(), "effects/bolt_3d"));
}

// Without 3D the bolt is the texture's u band, tiled down from the start's screen height to the
// end's at the end's screen x; with a blend mode the band keeps the texture's own width.
TEST_F(Bolts, TwoDimensionalBoltsTileTheirBandDownward) {
  Fx_Set3D(0);
  FxBoltParams b = Block(D3DVECTOR(0, 1.0f, 0), D3DVECTOR(0, 0, 0), D3DVECTOR(0.5f, -0.5f, 0), 8, 1000);
  EffectTask* task = Fx_CreateBolt(&b, nullptr, "thunder.bmp");
  ASSERT_NE(task, nullptr);
  D3DVECTOR s0, s2;
  D3D_ProjectToScreen(s0, b.p0, nullptr);
  D3D_ProjectToScreen(s2, b.p2, nullptr);
  const int top = static_cast<int>(s0.y), bottom = static_cast<int>(s2.y);
  const int left = static_cast<int>(s2.x - 10), right = static_cast<int>(s2.x + 10);  // 40 × 0.5 / 2
  ASSERT_GT(bottom - top, 25);
  const Picture frame = DrawFrame();
  for (int y = top - 1; y <= bottom; ++y) {
    SCOPED_TRACE(y);
    const uint32_t expected = y < top || y >= bottom ? 0 : StripeColour(0, (y - top) % 10);
    EXPECT_EQ(frame.Rgb(left, y), expected);
    EXPECT_EQ(frame.Rgb(right - 1, y), expected);
    EXPECT_EQ(frame.Rgb(right, y), 0u);
    EXPECT_EQ(frame.Rgb(left - 1, y), 0u);
  }
  EXPECT_TRUE(MatchesGolden(frame, "effects/bolt_2d"));

  // An end above the start and a bolt without texture draw nothing and break nothing.
  FxNode_End(&task);
  EndEffectTasks();
  FxBoltParams upside = Block(b.p2, b.p1, b.p0, 8, 1000);
  Fx_CreateBolt(&upside, nullptr, "thunder.bmp");
  Fx_CreateBolt(&b, nullptr, nullptr);
  const Picture none = DrawFrame();
  EXPECT_EQ(none.Rgb(static_cast<int>(s2.x), (top + bottom) / 2), 0u);
  EXPECT_EQ(none.Rgb(static_cast<int>(s0.x), (top + bottom) / 2), 0u);
}

TEST_F(Bolts, OpaqueTwoDimensionalBoltsAreAsWideAsTheirWorldWidth) {
  Fx_Set3D(0);
  FxBoltParams b = Block(D3DVECTOR(0, 1, 0), D3DVECTOR(0, 0, 0), D3DVECTOR(0, -1, 0), 8, 1000, 0.5f, kBlendOpaque);
  b.width = 1.0f;
  ASSERT_NE(Fx_CreateBolt(&b, nullptr, "thunder.bmp"), nullptr);
  D3DVECTOR s2;
  float z = 0;
  D3D_ProjectToScreen(s2, b.p2, &z);
  const float h = 1.0f * Fx_GetPixelScale(nullptr, d3d_->projection) / z;
  ASSERT_GT(h, 15);
  const Picture frame = DrawFrame();
  EXPECT_NE(frame.Rgb(static_cast<int>(s2.x - h) + 1, 240), 0u);
  EXPECT_NE(frame.Rgb(static_cast<int>(s2.x + h) - 2, 240), 0u);
  EXPECT_EQ(frame.Rgb(static_cast<int>(s2.x + h) + 2, 240), 0u);
}

TEST_F(Bolts, AFullPoolTakesTheUserData) {
  FillPool();
  FxBoltParams b = Upright();
  b.user_data = new effects_test::CountedData();
  EXPECT_EQ(Fx_CreateBolt(&b, nullptr, "thunder.bmp"), nullptr);
  EXPECT_EQ(effects_test::CountedData::live, 0);
  EXPECT_EQ(Fx_BoltHelix(500, 0, 1, D3DVECTOR(0, 0, 0), 1, 1, 2, 1.5f), nullptr);
  EXPECT_EQ(Fx_BoltBurst(500, D3DVECTOR(0, 0, 0), 2), nullptr);
  EmptyPool();
}

TEST_F(Bolts, AHelixOfOneAndAHalfTurnsIsThreeBoltsEndingAtTheTop) {
  EffectTask* last = Fx_BoltHelix(800, 0, kFxPi, D3DVECTOR(1, 0, 2), 1, 1, 3, 1.5f);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(LiveTasks(), 3);
  const FxBolt* bolt = Fx_GetBolt(last);
  EXPECT_TRUE(Same(bolt->params.p2, D3DVECTOR(0, 3, 0)));
  EXPECT_TRUE(Same(bolt->params.translation, D3DVECTOR(1, 0, 2)));
  EXPECT_EQ(bolt->params.transform, 1);
  // It widens from nothing to 0.8 over the first eighth and spins; the height stays.
  TickEffectTasks(50);
  EXPECT_NEAR(bolt->params.scale.x, 0.4f, 1e-5f);
  EXPECT_EQ(bolt->params.scale.y, 1.0f);
  EXPECT_NEAR(bolt->params.y_angle, kFxPi * 0.05f, 1e-5f);
  TickEffectTasks(400);  // past half the life: the second half starts at full size
  EXPECT_NEAR(bolt->params.scale.x, 1.0f - 50.0f / 400, 1e-5f);
}

TEST_F(Bolts, TheBurstsJointMovesAsOnePoint) {
  EffectTask* second = Fx_BoltBurst(1000, D3DVECTOR(0, 0, 0), 4);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(LiveTasks(), 2);
  const FxBolt* a = nullptr;
  for (int i = 0; i < kEffectTaskCount; ++i)
    if (GetEffectTasks()[i].active && &GetEffectTasks()[i] != second) a = Fx_GetBolt(&GetEffectTasks()[i]);
  const FxBolt* b = Fx_GetBolt(second);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->params.segments, 5);
  for (int frame = 0; frame < 5; ++frame) {
    TickEffectTasks(100);
    EXPECT_NEAR(Magnitude(a->path[5] - b->path[0]), 0.0f, 1e-4f);
  }
  EXPECT_GT(Magnitude(a->path[5]), Magnitude(a->params.p2));  // spread away from the centre
}

// Every preset plays to its end in 3D and in 2D and leaves nothing behind (the sanitizer's leak
// check sees the rest).
TEST_F(Bolts, EveryPresetEndsInThreeAndTwoDimensions) {
  for (int three_d : {1, 0}) {
    SCOPED_TRACE(three_d);
    Fx_Set3D(three_d);
    const D3DVECTOR a(-2, 0, 0), b(2, 1, 0), c(0, 0, 0);
    FxBoltParams block = Upright();
    EXPECT_NE(Fx_ThunderBolt(&block), nullptr);
    EXPECT_NE(Fx_StrikeBolt(500, &a, &c, &b, 1.0f, 1), nullptr);
    EXPECT_NE(Fx_BoltAtoB(600, &a, &b, 1.0f, 0, 1.0f), nullptr);
    EXPECT_NE(Fx_BoltHelix(700, 0, 1, c, 1, 1, 2, 2), nullptr);
    EXPECT_NE(Fx_BoltHelixRandom(700, c, 1, 2, 1), nullptr);
    EXPECT_NE(Fx_BoltBurst(900, c, 2), nullptr);
    EXPECT_NE(Fx_ShockStrike(c), nullptr);
    EXPECT_NE(Fx_ExplodeStrike(c), nullptr);
    Fx_ThunderStrike(c);
    for (int frame = 0; frame < 100 && LiveTasks() > 0; ++frame) {
      TickEffectTasks(33);
      UpdateAllSprites(33);
      DrawFrame();
    }
    EXPECT_EQ(LiveTasks(), 0);
    for (int frame = 0; frame < 20; ++frame) UpdateAllSprites(33);
  }
}

// Lives too short for the helix's steps, a strike of no width and an ended task's handle.
TEST_F(Bolts, ShortLivesNoWidthAndEndedHandlesStayHarmless) {
  EffectTask* helix = Fx_BoltHelix(1, 0, 1, D3DVECTOR(0, 0, 0), 1, 1, 2, 0.5f);
  ASSERT_NE(helix, nullptr);
  TickEffectTasks(1);
  const FxBolt* bolt = Fx_GetBolt(helix);
  ASSERT_NE(bolt, nullptr);
  EXPECT_TRUE(Finite(bolt->params.scale));

  const D3DVECTOR top(0, 3, 0), middle(0, 0, 0), bottom(0, -3, 0);
  EffectTask* strike = Fx_StrikeBolt(300, &top, &middle, &bottom, 0, 0);
  ASSERT_NE(strike, nullptr);
  EXPECT_TRUE(std::isfinite(Fx_GetBolt(strike)->v[8]));
  DrawFrame();

  EndEffectTasks();
  EXPECT_EQ(Fx_GetBolt(strike), nullptr);
  EXPECT_EQ(Fx_SetBoltTaskTransform(strike, top, top, 0, top), nullptr);
}

}  // namespace

