/*
 * Tests the effect pieces built from vertices: rings, domes, ribbon trails and grid sheets. A test
 * creates a piece as a task, advances it with TickEffectTasks, then reads its parameters and
 * vertex buffer or records the draw calls of a frame. For rings, domes and sheets a behaviour
 * callback that answers 0 ends the task; a ribbon only loses its behaviour and lasts until its
 * points have expired. CountedData counts live user data, which shows that a piece frees it both
 * at its end and when creation fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/toolkit/camera.h"
#include "effects/toolkit/domes.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/nodes.h"
#include "effects/toolkit/ribbons.h"
#include "effects/toolkit/rings.h"
#include "effects/toolkit/sheets.h"
#include "tests/effects/piece_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/recording_device.h"

namespace {

using namespace win;
using effects_test::CountedData;
using testing_support::DrawnIndexed;
using testing_support::RecordingDevice;

using effects_test::Vertices;

class Meshes : public effects_test::PieceTest {
 protected:
  // The pictures are colour gradients, so a shifted or mirrored texture shows in the golden
  // pictures. The base SetUp comes first because it provides the directory.
  void SetUp() override {
    PieceTest::SetUp();
    for (const char* name : {"effect06.bmp", "effect07.bmp", "effect12.bmp", "effect24.bmp"})
      dir_.Write(std::string("texture/") + name,
                 tools::WriteBmp24(32, 32, [](int x, int y) { return ((x * 8) << 16) | ((y * 8) << 8) | 0x80; }));
  }
  // Collects the indexed draws of one full frame, so pieces that draw themselves are included.
  // Ribbons are recorded under primitives and do not appear here.
  std::vector<DrawnIndexed> Drawn() {
    RecordingDevice recording(d3d_);
    DrawFrame();
    return recording.indexed;
  }
  static FxRingParams Ring(DWORD life, FxUserData* data = nullptr) {
    FxRingParams p;
    FxRingParams_Set(&p, 8, 0, 0.5f, 1.0f, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 1, 1, kBlendAdditive, 0, 0, 0, 0, 0, 1, 0, 0,
                     1, 1, 1, life, data);
    return p;
  }
  // Life serves as a switch here, not as a duration: any value but 0 keeps the ring going, however
  // old it is, and 0 ends it at the next update.
  static int Keep(EffectTask*, FxRing* ring, DWORD) { return ring->params.life != 0; }
  static int KeepDome(EffectTask*, FxDome* dome, DWORD) { return dome->params.life != 0; }
  // First and last are rows of the sphere, counted from the top pole; a last of 0 stands for the
  // bottom one. The piece takes over the user data.
  static FxDomeParams Dome(int slices, int stacks, int first, int last, FxUserData* data = nullptr) {
    FxDomeParams p;
    FxDomeParams_Set(&p, slices, stacks, first, last, 1.0f, 0xFFFFFFFF, 0, 0, 0, 1, 1, kBlendAdditive, 0, 0, 0, 0, 0,
                     1, 0, 1, 1, 1, 1, data);
    return p;
  }
};

// The ring flash: 400 ms, scale 0 → 10 at the default field of view (factor 1), alpha falling
// linearly; still drawn at age = life (alpha 0) and ended by the first update past it.
TEST_F(Meshes, RingFlashAlphaAndScaleByAge) {
  EffectTask* task = Fx_RingFlash(D3DVECTOR(0, 0, 0), D3DVECTOR(0, 1, 0), 1.0f, 0);
  ASSERT_NE(task, nullptr);
  FxRing* ring = Fx_RingOf(task);
  ASSERT_NE(ring, nullptr);
  // 33 pairs of an inner and an outer vertex.
  EXPECT_EQ(Vertices(ring->vertex_buffer).size(), 66u);
  const struct {
    DWORD step;
    float scale;
    DWORD alpha;
  } table[] = {{100, 2.5f, 191}, {100, 5.0f, 127}, {200, 10.0f, 0}};
  for (const auto& row : table) {
    // At 100 of 400 ms the scale is 10 · 0.25 = 2.5 and the alpha 255 · 0.75 = 191.25, cut to 191.
    TickEffectTasks(row.step);
    EXPECT_NEAR(ring->params.scale.x, row.scale, 1e-4f) << task->age;
    EXPECT_EQ(Vertices(ring->vertex_buffer)[0].color, row.alpha << 24 | 0xFF6666) << task->age;
    EXPECT_EQ(ring->params.up, D3DVECTOR(0, 1, 0));
  }
  EXPECT_EQ(Drawn().size(), 1u);
  TickEffectTasks(1);
  EXPECT_FALSE(task->active);
  // Once the task has ended the ring pointer must not be used. The task slot can still be read,
  // and asking it for its ring gives null.
  EXPECT_EQ(Fx_RingOf(task), nullptr);
  EXPECT_EQ(Fx_DrawRingTask(task), 0);
}

// Rise, hold, fall: alpha at a quarter, the middle and seven eighths of the life; a field of view
// twice the default doubles the scale.
TEST_F(Meshes, RingFadeModesAndFieldOfView) {
  Cam_SetProjection(0.1f, 9999.0f, kFxPi / 8);
  EffectTask* task = Fx_RingFlashEx(800, D3DVECTOR(0, 0, 0), 2.0f, 2.0f, 1.0f, 0, 1.0f, 1);
  FxRing* ring = Fx_RingOf(task);
  ASSERT_NE(ring, nullptr);
  const float y0 = ring->params.y_angle;
  const struct {
    DWORD step;
    DWORD alpha;
    float height;
  } table[] = {{200, 127, 0.25f}, {200, 255, 0.5f}, {300, 127, 0.875f}};
  // The alphas fit a rise over the first half and a fall over the last quarter: 200 of 400 ms
  // gives 127, and at 700 ms half of the last 200 ms is left, 127 again. The height is age / 800.
  // The scale of 2 becomes 4 by the ratio of the view angles; a ratio of tangents would give about
  // 4.04 and fail.
  for (const auto& row : table) {
    TickEffectTasks(row.step);
    const std::vector<D3DLVERTEX> v = Vertices(ring->vertex_buffer);
    EXPECT_EQ(v[1].color >> 24, row.alpha) << task->age;
    EXPECT_NEAR(v[0].y, row.height, 1e-5f);
    EXPECT_NEAR(ring->params.scale.x, 4.0f, 1e-4f);
  }
  EXPECT_LT(ring->params.y_angle, y0) << "u scroll B 0: the ring spins with falling angle";
}

TEST_F(Meshes, RingFlashFacingAndColourKinds) {
  EffectTask* facing = Fx_RingFlash(D3DVECTOR(0, 0, 0), D3DVECTOR(0, 0, 0), 1.0f, 8);
  FxRing* ring = Fx_RingOf(facing);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->params.blend_mode, kBlendInverseColour);
  TickEffectTasks(10);
  D3DVECTOR eye, point;
  Cam_GetEye(&eye);
  Cam_GetPoint(&point);
  // A zero direction makes the ring face the camera: its up vector is the line from the point
  // looked at to the eye.
  EXPECT_EQ(ring->params.up, eye - point);
  EXPECT_EQ(ring->params.colour_b & 0xFFFFFF, 0xFFFFFFu);

  FxRingFlash12Args args;
  args.life = 300;
  // Too short to count as a direction. This preset then falls back to straight up instead of
  // facing the camera.
  args.direction = D3DVECTOR(1e-7f, 0, 0);
  args.scale_from = 1;
  args.scale_to = 2;
  args.kind = 8;
  // Kind 8 is not the same in all presets: here it is black and additive, while Fx_RingFlash above
  // makes it white with the inverse colour blend.
  FxRing* tube = Fx_RingOf(Fx_RingFlash12(args));
  ASSERT_NE(tube, nullptr);
  EXPECT_EQ(tube->params.up, D3DVECTOR(0, 1, 0));
  EXPECT_EQ(tube->params.colour_b & 0xFFFFFF, 0u);
  EXPECT_EQ(tube->params.blend_mode, kBlendAdditive);

  // A colour outside the kinds is an RGB colour.
  EXPECT_EQ(Fx_RingColour(0x123456, kRingFlashColours), 0x123456u);
  EXPECT_EQ(Fx_RingColour(2, kRingFlashExColours), 0x6666FFu);
  EXPECT_EQ(Fx_RingWaveColour(6), 0x999999u);
  FxRing* wave = Fx_RingOf(Fx_RingWave(D3DVECTOR(0, 0, 0), 1, 1.0f, 0x204060));
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->params.colour_b, 0x204060u);
  // No update has run yet, so this is the scale the wave starts with.
  EXPECT_EQ(wave->params.scale.x, 1.0f);
}

// The effect07 rings rise at their speed, their inner circle clear and the outer one at 0.3 of
// the fade; the first five rise faster than the other seven.
TEST_F(Meshes, Flash07RingsRiseAndFade) {
  Fx_Flash07(D3DVECTOR(0, 0, 0), 1);
  std::vector<FxRing*> rings;
  // The search goes in pool order, and the check k < 5 below relies on it matching the order of
  // creation.
  for (int i = 0; i < kEffectTaskCount; ++i)
    if (FxRing* r = Fx_RingOf(&GetEffectTasks()[i])) rings.push_back(r);
  ASSERT_EQ(rings.size(), 12u);
  std::vector<float> y0;
  // Starting heights are kept per ring, so that only the rise since then is compared.
  for (FxRing* r : rings) y0.push_back(Vertices(r->vertex_buffer)[1].y);
  for (int i = 0; i < 6; ++i) TickEffectTasks(100);  // 600 of 2400 ms: e = 0.5
  for (size_t k = 0; k < rings.size(); ++k) {
    const std::vector<D3DLVERTEX> v = Vertices(rings[k]->vertex_buffer);
    EXPECT_EQ(v[0].color, 0u);
    // 255 · 0.5 · 0.3 = 38.25, cut to 38. The rises of 0.51 and 0.18 in 600 ms are speeds of 0.85
    // and 0.3 a second.
    EXPECT_EQ(v[1].color, 38u << 24 | 0x4CCC4C);
    EXPECT_NEAR(v[1].y - y0[k], k < 5 ? 0.51f : 0.18f, 1e-4f) << k;
  }
  // 1900 ms more make 2500, past the life of 2400.
  for (int i = 0; i < 19; ++i) TickEffectTasks(100);
  EXPECT_EQ(ActiveTasks(), 0);
}

TEST_F(Meshes, RingPresetsNeedThreeD) {
  Fx_Set3D(0);
  const D3DVECTOR p(0, 0, 0);
  EXPECT_EQ(Fx_RingWave(p, 0, 1, 0), nullptr);
  EXPECT_EQ(Fx_RingFlash(p, p, 1, 0), nullptr);
  EXPECT_EQ(Fx_RingFlash12(FxRingFlash12Args{}), nullptr);
  EXPECT_EQ(Fx_RingFlash24(100, p, 1, 1, 1, 2, 0), nullptr);
  EXPECT_EQ(Fx_RingFlashEx(100, p, 1, 2, 1, 0, 1, 0), nullptr);
  EXPECT_EQ(Fx_RingFlashEx1(100, p, 1, 0, 1, 0), nullptr);
  EXPECT_EQ(ActiveTasks(), 0);
  // Without 3D this preset also answers null but still starts two tasks, so null does not mean
  // that nothing runs.
  EXPECT_EQ(Fx_Flash07(p, 0), nullptr);
  EXPECT_EQ(ActiveTasks(), 2) << "two light spirals";
}

// Every preset runs and ends by itself, its control record freed with it.
TEST_F(Meshes, RingPresetsRunToTheirEnd) {
  const D3DVECTOR p(0, 0, 0);
  FxRingFlash12Args args;
  args.life = 500;
  args.scale_from = 1;
  args.scale_to = 3;
  ASSERT_NE(Fx_RingWave(p, 0, 1, 2), nullptr);
  ASSERT_NE(Fx_RingFlash(p, D3DVECTOR(0, 1, 0), 1, 3), nullptr);
  ASSERT_NE(Fx_RingFlash12(args), nullptr);
  ASSERT_NE(Fx_RingFlash24(600, p, 1.5f, 0.5f, 1, 2, 4), nullptr);
  ASSERT_NE(Fx_RingFlashEx1(700, p, -1, 0, 2, 5), nullptr);
  ASSERT_NE(Fx_Flash07(p, 6), nullptr);
  // Five single rings and the twelve of Fx_Flash07.
  EXPECT_EQ(ActiveTasks(), 17);
  // The 2600 ms reach past the 2400 of the effect07 rings, and drawing after each update also
  // covers the frames near a ring's end.
  for (int ms = 0; ms < 2600; ms += 50) {
    TickEffectTasks(50);
    DrawFrame();
  }
  EXPECT_EQ(ActiveTasks(), 0);
}

TEST_F(Meshes, RingPauseAutoDrawAndFailures) {
  EffectTask* task = Fx_CreateRing(Ring(1, new CountedData), Keep, nullptr);
  FxRing* ring = Fx_RingOf(task);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(Drawn().size(), 1u);
  Fx_SetPaused(1);
  TickEffectTasks(500);
  EXPECT_EQ(task->age, 0u) << "no ageing in the pause";
  EXPECT_TRUE(Drawn().empty());
  Fx_SetPaused(0);
  // With spare at 0 the frame skips the ring, and only an explicit Fx_DrawRingTask draws it.
  ring->spare = 0;  // drawn by its owner
  EXPECT_TRUE(Drawn().empty());
  RecordingDevice recording(d3d_);
  EXPECT_EQ(Fx_DrawRingTask(task), 1);
  EXPECT_EQ(recording.indexed.size(), 1u);
  // FxNode_End takes the address of a handle, so it gets a copy and task stays usable for the
  // checks below.
  EffectTask* handle = task;
  FxNode_End(&handle);
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);
  EXPECT_EQ(CountedData::live, 0);

  // No mesh, no ring: the user data is freed and no slot stays taken.
  EXPECT_EQ(Fx_CreateRing(FxRingParams{}, Keep, nullptr), nullptr);
  d3d::TestSettings failing;
  failing.fail_vertex_buffers = true;
  d3d::SetTestSettings(failing);
  EXPECT_EQ(Fx_CreateRing(Ring(1, new CountedData), Keep, nullptr), nullptr);
  // The failure setting must be taken back, or later vertex buffers would fail as well.
  d3d::SetTestSettings(d3d::TestSettings());
  FillPool();
  // A full pool is the third way to fail, and here too the user data must be freed.
  EXPECT_EQ(Fx_CreateRing(Ring(1, new CountedData), Keep, nullptr), nullptr);
  EmptyPool();
  EXPECT_EQ(CountedData::live, 0);
  EXPECT_EQ(ActiveTasks(), 0);
}

// Vertex and index counts of a sphere, its upper half and a belt.
TEST_F(Meshes, DomeCountsByRows) {
  // A row has 17 columns, so rows 0 to 8 make 17 · 9 vertices. A band between two rows has 16
  // quads, 96 indices, and counts twice, 192; a band at a pole has one triangle per slice and
  // counts 96. The whole sphere is 2 · 96 + 14 · 192 = 2880.
  const struct {
    int first, last;
    DWORD vertices, indices;
  } table[] = {{0, 16, 17 * 17, 2880}, {0, 8, 17 * 9, 96 + 7 * 192}, {4, 12, 17 * 9, 8 * 192}, {0, 0, 17 * 17, 2880}};
  for (const auto& row : table) {
    EffectTask* task = Fx_CreateDome(Dome(16, 16, row.first, row.last), KeepDome, nullptr);
    ASSERT_NE(task, nullptr);
    const std::vector<DrawnIndexed> draws = Drawn();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(draws[0].vertex_count, row.vertices) << row.first << "-" << row.last;
    EXPECT_EQ(draws[0].index_count, row.indices) << row.first << "-" << row.last;
    EndEffectTasks();
  }
  FxDome* big = Fx_DomeOf(Fx_CreateDome(Dome(20, 20, 0, 0), KeepDome, nullptr));
  ASSERT_NE(big, nullptr);
  // Slices and stacks above 16 are cut to 16, and a last row of 0 becomes the number of stacks
  // after the cut.
  EXPECT_EQ(big->params.slices, 16);
  EXPECT_EQ(big->params.stacks, 16);
  EXPECT_EQ(big->params.last_row, 16);
  const std::vector<D3DLVERTEX> v = Vertices(big->vertex_buffer);
  // Vertices lie row by row, so row r and column c are at r · 17 + c. The 17th column repeats the
  // place of the first with tu at 1, which closes the texture at the seam.
  EXPECT_EQ(v[0].x, 0.0f);  // the poles have no ring radius
  EXPECT_FLOAT_EQ(v[0].y, 1.0f);
  EXPECT_EQ(v[16 * 17].x, 0.0f);
  EXPECT_FLOAT_EQ(v[8 * 17].x, 1.0f);  // the equator, first column
  EXPECT_FLOAT_EQ(v[8 * 17 + 16].tu, 1.0f);
}

// Shapes without faces are refused with null (and their user data freed): no slices or stacks,
// rows out of range or the first not above the last.
TEST_F(Meshes, DomesWithoutFacesAreRefused) {
  const int shapes[][4] = {{0, 16, 0, 16}, {16, 0, 0, 0}, {16, 16, 8, 8}, {16, 16, 10, 4}, {16, 16, -1, 8},
                           {16, 16, 0, 17}};
  for (const auto& s : shapes) {
    // Each attempt brings its own user data, so the live count below would reveal one refusal that
    // leaks.
    EXPECT_EQ(Fx_CreateDome(Dome(s[0], s[1], s[2], s[3], new CountedData), KeepDome, nullptr), nullptr)
        << s[0] << " " << s[1] << " " << s[2] << " " << s[3];
  }
  EXPECT_EQ(CountedData::live, 0);
  EXPECT_EQ(ActiveTasks(), 0);
}

TEST_F(Meshes, DomeAutoDrawLightingAndPause) {
  EffectTask* task = Fx_CreateDome(Dome(8, 8, 0, 0, new CountedData), KeepDome, nullptr);
  FxDome* dome = Fx_DomeOf(task);
  ASSERT_NE(dome, nullptr);
  // The draw may change the lighting state but must put back what it found, so it is tried from
  // both values.
  for (DWORD lighting : {TRUE, FALSE}) {
    D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, lighting);
    D3D_BeginScene();
    EXPECT_EQ(Fx_DrawDomeTask(task, 0), 1);
    D3D_EndScene();
    // Neither TRUE nor FALSE, so a read that writes nothing cannot pass.
    DWORD now = 2;
    D3D_GetRenderState(D3DRENDERSTATE_LIGHTING, &now);
    EXPECT_EQ(now, lighting);
  }
  dome->spare = 0;
  EXPECT_TRUE(Drawn().empty());
  // A dome that is no longer drawn by the frame still ages.
  TickEffectTasks(100);
  EXPECT_EQ(task->age, 100u);
  Fx_SetPaused(1);
  TickEffectTasks(100);
  EXPECT_EQ(task->age, 100u);
  Fx_SetPaused(0);
  // KeepDome now answers 0, so the next update ends the task and frees the user data.
  dome->params.life = 0;
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);
  EXPECT_EQ(Fx_DrawDomeTask(task, 0), 0);
  EXPECT_EQ(CountedData::live, 0);
}

// No update runs before the frame, so the picture shows both pieces as created: a tilted additive
// ring on the left and a dome of rows 0 to 10 on the right, blended by alpha.
TEST_F(Meshes, GoldenPictures) {
  FxRingParams ring;
  FxRingParams_Set(&ring, 32, 0.5f, 1.0f, 2.0f, 0xFFFF8000, 0xFF0080FF, 0, 0, 1, 1, kBlendAdditive, 0, -2.5f, 0, 0, 0,
                   0, -1, 0.3f, 1, 1, 1, 1, nullptr);
  Fx_CreateRing(ring, Keep, "effect06.bmp");
  FxDomeParams dome = Dome(16, 16, 0, 10);
  dome.position = D3DVECTOR(2.5f, -0.5f, 0);
  dome.radius = 1.5f;
  dome.blend_mode = kBlendAlpha;
  dome.diffuse = 0xC0FFFFFF;
  dome.tv1 = 2;
  dome.direction = D3DVECTOR(0, 1, -0.5f);
  Fx_CreateDome(dome, KeepDome, "effect06.bmp");
  EXPECT_TRUE(testing_support::MatchesGolden(DrawFrame(), "effects/ring_and_dome"));
}

// --- Ribbon trails -------------------------------------------------------------------------------

int g_ribbon_calls = 0;
// The count is global because the behaviour is a plain function and has no other place to keep it;
// the test sets it to 0 first.
int RibbonOnce(EffectTask*, FxRibbon*, DWORD) {
  ++g_ribbon_calls;
  return 0;
}

FxRibbonParams RibbonParams(DWORD point_life, float tu1 = 1.0f) {
  FxRibbonParams p;
  p.point_life = point_life;
  p.start = D3DVECTOR(-3, 0, 0);
  p.width = 0.5f;
  // The top byte is 0 and does not show: the drawn alpha comes from the age of each point, as the
  // test below sees with 0xFF80FF40.
  p.colour = 0x0080FF40;
  p.tu1 = tu1;
  p.tv1 = 1;
  p.blend_mode = kBlendAdditive;
  p.life = 1;
  return p;
}

TEST_F(Meshes, RibbonFadesItsPointsAndEnds) {
  g_ribbon_calls = 0;
  EffectTask* task = FxRibbon_Create(RibbonParams(800), RibbonOnce, "effect06.bmp");
  FxRibbon* r = FxRibbon_Of(task);
  ASSERT_NE(r, nullptr);
  D3DVECTOR at;
  // The start is already the first point, and the position of a ribbon is that of its newest
  // point.
  EXPECT_EQ(*FxNode_GetPosition(&at, task), D3DVECTOR(-3, 0, 0));
  {
    RecordingDevice recording(d3d_);
    DrawFrame();
    EXPECT_TRUE(recording.primitives.empty()) << "one point draws nothing";
  }
  TickEffectTasks(400);  // the first point is 400 ms old
  FxRibbon_AddPoint(r, D3DVECTOR(0, 0, 0));
  FxRibbon_AddPoint(r, D3DVECTOR(3, 1, 0));
  EXPECT_EQ(*FxNode_GetPosition(&at, task), D3DVECTOR(3, 1, 0));
  RecordingDevice recording(d3d_);
  DrawFrame();
  ASSERT_EQ(recording.primitives.size(), 1u);
  const auto& strip = recording.primitives[0];
  EXPECT_EQ(strip.type, D3DPT_TRIANGLESTRIP);
  ASSERT_EQ(strip.vertices.size(), 6u);
  // 400 of 800 ms leave alpha 127; the oldest point is dimmed further, 127 · 200 / 255 = 99. Three
  // points give six vertices, two for each.
  EXPECT_EQ(strip.vertices[0].color, (127u * 200 / 255) << 24 | 0x80FF40) << "the oldest at 200/255";
  EXPECT_EQ(strip.vertices[2].color, 0xFF80FF40u);
  EXPECT_FLOAT_EQ(strip.vertices[0].tv, 0.4f) << "scrolled by tv1 - tv0 a second";
  // The points lie 3 apart, so one unit of distance is one unit of v.
  EXPECT_FLOAT_EQ(strip.vertices[2].tv - strip.vertices[0].tv, 3.0f) << "v by distance";

  TickEffectTasks(300);
  EXPECT_EQ(g_ribbon_calls, 1) << "a behaviour that answers 0 is dropped";
  TickEffectTasks(200);  // the first point is past its 800 ms
  // The two later points are now 1100 ms old, past their 800, and the task is still active: it
  // ends at a later update than the one in which its last points expire.
  TickEffectTasks(600);
  EXPECT_TRUE(task->active);
  TickEffectTasks(100);  // all past: counted dead at the next update
  TickEffectTasks(1);
  EXPECT_FALSE(task->active);
  EXPECT_EQ(g_ribbon_calls, 1);
}

TEST_F(Meshes, RibbonHoldsAtMost129Points) {
  FxRibbon* r = FxRibbon_Of(FxRibbon_Create(RibbonParams(5000), nullptr, nullptr));
  ASSERT_NE(r, nullptr);
  for (int i = 1; i <= 200; ++i) FxRibbon_AddPoint(r, D3DVECTOR(static_cast<float>(i) * 0.01f, 0, 0));
  // The start and 200 more make 201 points, and the oldest 72 are dropped. Index 0 then holds the
  // point of i = 72, at 0.72. The field newest is an index, so 128 means 129 points.
  EXPECT_EQ(r->newest, 128);
  EXPECT_FLOAT_EQ(r->points[0].x, 0.72f);
  EXPECT_FLOAT_EQ(r->points[128].x, 2.0f);
}

// A texture rectangle without width and a point appended twice in one place give finite vertices.
TEST_F(Meshes, RibbonDegenerateInputStaysFinite) {
  FxRibbon* r = FxRibbon_Of(FxRibbon_Create(RibbonParams(800, 0.0f), nullptr, nullptr));
  ASSERT_NE(r, nullptr);
  // Same place as the start, so the strip has a piece of zero length at both ends. Dividing by
  // that length, or by the texture width of 0, would give infinity or NaN.
  FxRibbon_AddPoint(r, D3DVECTOR(-3, 0, 0));
  FxRibbon_AddPoint(r, D3DVECTOR(1, 0, 0));
  FxRibbon_AddPoint(r, D3DVECTOR(1, 0, 0));
  RecordingDevice recording(d3d_);
  DrawFrame();
  ASSERT_EQ(recording.primitives.size(), 1u);
  for (const D3DTLVERTEX& v : recording.primitives[0].vertices) {
    EXPECT_TRUE(std::isfinite(v.sx) && std::isfinite(v.sy) && std::isfinite(v.tv));
  }
}

TEST_F(Meshes, RibbonWithoutThreeDDrawsNothingAndEnds) {
  Fx_Set3D(0);
  // Unlike the ring presets, a ribbon is still created without 3D: it gets no texture and draws
  // nothing, but takes points and ends by their age.
  EffectTask* task = FxRibbon_Create(RibbonParams(100), nullptr, "effect06.bmp");
  FxRibbon* r = FxRibbon_Of(task);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->texture, nullptr);
  FxRibbon_AddPoint(r, D3DVECTOR(1, 0, 0));
  RecordingDevice recording(d3d_);
  DrawFrame();
  EXPECT_TRUE(recording.primitives.empty());
  // Both points pass their 100 ms here, and the extra update then ends the task.
  TickEffectTasks(150);
  TickEffectTasks(1);
  EXPECT_FALSE(task->active);
  FillPool();
  FxRibbonParams p = RibbonParams(100);
  p.user_data = new CountedData;
  EXPECT_EQ(FxRibbon_Create(p, nullptr, nullptr), nullptr);
  EmptyPool();
}

// --- Grid sheets ---------------------------------------------------------------------------------

int ScrollSheet(EffectTask*, FxSheet* sheet, DWORD ms) {
  // Scrolls by 0.02 a second, scaled by the step, so the frame rate does not matter. Only the
  // parameter changes here, not the vertices.
  sheet->params.tv0 += 0.02f * static_cast<float>(ms) / 1000;
  return sheet->params.life != 0;
}

FxSheetParams SheetParams(int columns, int rows, FxUserData* data = nullptr) {
  FxSheetParams p;
  // The sheet is 4 by 3, and the texture advances by 0.25 per cell, so two rows reach v = 0.5.
  FxSheetParams_Set(&p, columns, rows, 4, 3, 0xFFFFFFFF, 0, 0, 0, 0.25f, 0.25f, kBlendAdditive, 0, 0, 0, 0, 0, 0, -1,
                    1, 1, 1, 1, data);
  return p;
}

TEST_F(Meshes, SheetGridSizes) {
  // Columns and rows are cut to 32. A grid of 3 by 2 cells has 4 · 3 = 12 vertices and 3 · 2 · 6 =
  // 36 indices.
  const struct {
    int columns, rows;
    DWORD vertices, indices;
  } table[] = {{40, 50, 33 * 33, 32 * 32 * 6}, {1, 1, 4, 6}, {3, 2, 12, 36}};
  for (const auto& row : table) {
    EffectTask* task = Fx_CreateSheet(SheetParams(row.columns, row.rows), ScrollSheet, nullptr);
    FxSheet* sheet = Fx_SheetOf(task);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Vertices(sheet->vertex_buffer).size(), row.vertices);
    const std::vector<DrawnIndexed> draws = Drawn();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertex_count, row.vertices);
    EXPECT_EQ(draws[0].index_count, row.indices);
    EndEffectTasks();
  }
  for (int bad : {0, -1}) {
    EXPECT_EQ(Fx_CreateSheet(SheetParams(bad, 4, new CountedData), ScrollSheet, nullptr), nullptr);
    EXPECT_EQ(Fx_CreateSheet(SheetParams(4, bad, new CountedData), ScrollSheet, nullptr), nullptr);
  }
  EXPECT_EQ(ActiveTasks(), 0);
}

TEST_F(Meshes, SheetScrollsLightingAndEnds) {
  EffectTask* task = Fx_CreateSheet(SheetParams(2, 2, new CountedData), ScrollSheet, nullptr);
  FxSheet* sheet = Fx_SheetOf(task);
  ASSERT_NE(sheet, nullptr);
  const std::vector<D3DLVERTEX> before = Vertices(sheet->vertex_buffer);
  EXPECT_FLOAT_EQ(before[0].x, -2.0f);
  EXPECT_FLOAT_EQ(before[0].z, 1.5f);
  // The last of the 3 · 3 vertices, at the corner opposite the first. The sheet is centred, so x
  // starts at -2 and z runs from 1.5 to -1.5.
  EXPECT_FLOAT_EQ(before[8].z, -1.5f);
  EXPECT_FLOAT_EQ(before[8].tv, 0.5f);
  TickEffectTasks(1000);
  EXPECT_FLOAT_EQ(Vertices(sheet->vertex_buffer)[0].tv, 0.0f) << "the vertices change at the draw";
  DrawFrame();
  // The draw has taken over the scrolled tv0: 0.5 + 0.02 after one second.
  EXPECT_NEAR(Vertices(sheet->vertex_buffer)[8].tv, 0.52f, 1e-5f);

  FxSheet_SetLighting(task, 0);
  RecordingDevice recording(d3d_);
  DrawFrame();
  bool lighting_off = false;
  // The last lighting state set in the frame decides.
  for (const auto& c : recording.RenderStateSets())
    if (c.what == D3DRENDERSTATE_LIGHTING) lighting_off = c.value == 0;
  EXPECT_TRUE(lighting_off);

  // A ribbon may go without a behaviour and live on its points, but a sheet without one has
  // nothing to keep it.
  EffectTask* plain = Fx_CreateSheet(SheetParams(1, 1), nullptr, nullptr);
  TickEffectTasks(10);
  EXPECT_FALSE(plain->active) << "no behaviour: ends at its first update";
  EffectTask* handle = task;
  FxNode_End(&handle);
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);
}

TEST_F(Meshes, RibbonAndSheetGoldenPicture) {
  FxRibbon* r = FxRibbon_Of(FxRibbon_Create(RibbonParams(2000), nullptr, "effect06.bmp"));
  ASSERT_NE(r, nullptr);
  // The trail is one full sine wave from x = -3 to 3. Its 900 ms stay below the point life of
  // 2000, so all 31 points are still there, faded by age.
  for (int i = 1; i <= 30; ++i) {
    const float t = static_cast<float>(i) / 30;
    FxRibbon_AddPoint(r, D3DVECTOR(-3 + 6 * t, 2.0f * std::sin(t * kFxPi * 2), 0));
    TickEffectTasks(30);
  }
  FxSheetParams p = SheetParams(8, 8);
  p.position = D3DVECTOR(0, -2, 0);
  p.direction = D3DVECTOR(0, 1, -0.6f);
  p.width = 6;
  p.blend_mode = kBlendAlpha;
  p.colour = 0xA0FFFFFF;
  // Created after the last update, so the sheet is drawn before its first scroll.
  EffectTask* sheet = Fx_CreateSheet(p, ScrollSheet, "effect06.bmp");
  FxSheet_SetLighting(sheet, 0);
  EXPECT_TRUE(testing_support::MatchesGolden(DrawFrame(), "effects/ribbon_and_sheet"));
}

}  // namespace
