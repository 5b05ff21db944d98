#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effects/toolkit/billboards.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/nodes.h"
#include "effects/toolkit/triangles.h"
#include "tests/effects/piece_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/recording_device.h"

namespace {

using namespace win;
using effects_test::CountedData;
using testing_support::DrawnIndexed;
using testing_support::Picture;
using testing_support::RecordingDevice;

int g_calls = 0;
// Keeps its item while the life word (a keep flag) is set.
int KeepBillboard(EffectTask*, FxBillboard* b, DWORD) {
  ++g_calls;
  return b->params.life != 0;
}
int LifeBillboard(EffectTask* task, FxBillboard* b, DWORD) { return b->params.life >= task->age; }
int KeepTriangle(EffectTask*, FxTriangle* t, DWORD) {
  ++g_calls;
  return t->params.life != 0;
}

class Batches : public effects_test::PieceTest {
 protected:
  explicit Batches(int bits = 32) : PieceTest(bits) {}
  void SetUp() override {
    PieceTest::SetUp();
    g_calls = 0;
    WriteTexture("a.bmp", 8, 8, 0xFF0000);
    WriteTexture("b.bmp", 8, 8, 0x00FF00);
  }
  // A 1-unit billboard at (x, y, 0), drawn with the blend mode, kept while life is set.
  static EffectTask* Billboard(float x, float y, int blend, const char* texture, DWORD life = 1,
                               FxBillboardBehaviour behaviour = KeepBillboard, FxUserData* data = nullptr) {
    FxBillboardParams p;
    FxBillboardParams_Set(&p, 0xFFFFFFFF, 0, 0, 0, 1, 1, blend, 0, 1, 1, x, y, 0, 1, 1, 1, life, data);
    return FxBillboard_Add(p, behaviour, texture);
  }
  static EffectTask* Triangle(float x, int blend, const char* texture, FxTriangleBehaviour behaviour = KeepTriangle,
                              FxUserData* data = nullptr) {
    FxTriangleParams p;
    FxTriangleParams_Set(&p, 0, 0, 1, -1, 0, -1, 1, 0, -1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0.5f, 0, 0, 1, 1, 1,
                         blend, 0, x, 0, 0, 0, 0, -1, 1, 1, 1, 1, data);
    return Fx_AddTriangle(p, behaviour, texture);
  }
  // The destination factor Fx_SetBlendMode gives a mode.
  static DWORD DestBlendOf(int mode) {
    Fx_SetBlendMode(mode, 0);
    DWORD v = 0;
    D3D_GetRenderState(D3DRENDERSTATE_DESTBLEND, &v);
    Fx_RestoreBlendMode();
    return v;
  }
  std::vector<DrawnIndexed> DrawnBatches() {
    RecordingDevice recording(d3d_);
    DrawFrame();
    return recording.indexed;
  }
};

// Textures A, B, A: two groups, drawn as two indexed lists, the first with both A quads and the
// blend mode of the A in the lower slot.
TEST_F(Batches, BillboardsOfOneTextureShareOneDrawWithTheLowerSlotsBlendMode) {
  Billboard(-2, 0, kBlendAlpha, "a.bmp");
  Billboard(0, 0, kBlendAdditive, "b.bmp");
  EffectTask* task = Billboard(2, 0, kBlendAdditive, "a.bmp");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(FxBillboard_Count(), 3);
  EXPECT_EQ(FxBillboard_TextureUses(), 3);
  const std::vector<DrawnIndexed> draws = DrawnBatches();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(draws[0].fvf, D3DFVF_TLVERTEX);
  EXPECT_EQ(draws[0].vertex_count, 8u);
  EXPECT_EQ(draws[0].index_count, 12u);
  EXPECT_EQ(draws[1].vertex_count, 4u);
  EXPECT_EQ(draws[1].index_count, 6u);
  EXPECT_TRUE(draws[0].texture_bound && draws[1].texture_bound);
  EXPECT_EQ(draws[0].dest_blend, DestBlendOf(kBlendAlpha));
  EXPECT_EQ(draws[1].dest_blend, DestBlendOf(kBlendAdditive));
}

TEST_F(Batches, TrianglesOfOneTextureShareOneDrawWithTheLowerSlotsBlendMode) {
  Triangle(-2, kBlendAlpha, "a.bmp");
  Triangle(0, kBlendAdditive, "b.bmp");
  Triangle(2, kBlendAdditive, "a.bmp");
  const std::vector<DrawnIndexed> draws = DrawnBatches();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].vertex_count, 6u);
  EXPECT_EQ(draws[0].index_count, 6u);
  EXPECT_EQ(draws[1].vertex_count, 3u);
  EXPECT_EQ(draws[0].dest_blend, DestBlendOf(kBlendAlpha));
  EXPECT_EQ(draws[1].dest_blend, DestBlendOf(kBlendAdditive));
  DWORD cull = 0;
  D3D_GetRenderState(D3DRENDERSTATE_CULLMODE, &cull);
  EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CCW)) << "put back";
}

// With 16 textures in use a 17th has no group: its billboard is updated but never drawn.
TEST_F(Batches, ASeventeenthTextureIsUpdatedButNotDrawn) {
  for (int i = 0; i < 17; ++i) {
    const std::string name = "t" + std::to_string(i) + ".bmp";
    WriteTexture(name, 4, 4, 0x010101u * static_cast<uint32_t>(i + 1));
    ASSERT_NE(Billboard(static_cast<float>(i % 4), 0, kBlendAlpha, name.c_str()), nullptr);
  }
  EXPECT_EQ(FxBillboard_TextureUses(), 16);
  TickEffectTasks(10);
  EXPECT_EQ(g_calls, 17);
  const std::vector<DrawnIndexed> draws = DrawnBatches();
  ASSERT_EQ(draws.size(), 16u);
  for (const DrawnIndexed& d : draws) EXPECT_EQ(d.vertex_count, 4u);
}

// Null is a texture key like any other: untextured items keep drawing when textured ones arrive
// (a free group is one with no uses, not one with no texture).
TEST_F(Batches, UntexturedItemsKeepDrawingBesideTexturedOnes) {
  Billboard(-1, 0, kBlendAdditive, nullptr);
  Billboard(1, 0, kBlendAdditive, "a.bmp");
  Triangle(0, kBlendAdditive, nullptr);
  Triangle(2, kBlendAdditive, "b.bmp");
  EXPECT_EQ(FxBillboard_TextureUses(), 2);
  EXPECT_EQ(FxTriangleBatch_TextureUses(), 2);
  const std::vector<DrawnIndexed> draws = DrawnBatches();
  ASSERT_EQ(draws.size(), 4u);
  int untextured = 0;
  for (const DrawnIndexed& d : draws) untextured += d.texture_bound ? 0 : 1;
  EXPECT_EQ(untextured, 2);
  for (const DrawnIndexed& d : draws) EXPECT_GT(d.vertex_count, 0u);
}

// The batch task goes on in the update that ends its last item (its age word holds that item's
// age) and ends at the next; the next add makes a new task.
TEST_F(Batches, TheTaskEndsOneUpdateAfterTheBatchEmpties) {
  EffectTask* task = Billboard(0, 0, kBlendAlpha, nullptr, 100, LifeBillboard);
  ASSERT_NE(task, nullptr);
  TickEffectTasks(60);
  TickEffectTasks(60);  // age 120 > life 100: the billboard ends
  EXPECT_EQ(FxBillboard_Count(), 0);
  EXPECT_TRUE(task->active);
  EXPECT_EQ(FxBillboard_Task(), task);
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);
  EXPECT_EQ(FxBillboard_Task(), nullptr);
  EXPECT_NE(Billboard(0, 0, kBlendAlpha, nullptr), nullptr);
  EXPECT_NE(FxBillboard_Task(), nullptr);

  EffectTask* triangles = Triangle(0, kBlendAdditive, nullptr, Fx_SparkLifeUpdate);  // life 1
  TickEffectTasks(5);
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
  EXPECT_TRUE(triangles->active);
  TickEffectTasks(5);
  EXPECT_EQ(FxTriangleBatch_Task(), nullptr);
}

// A triangle without a behaviour is drawn but never aged; alone, it does not keep the task.
TEST_F(Batches, AnItemWithoutBehaviourDoesNotKeepTheTask) {
  EffectTask* task = Triangle(0, kBlendAdditive, nullptr, nullptr, new CountedData);
  EXPECT_EQ(DrawnBatches().size(), 1u);
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
  EXPECT_EQ(CountedData::live, 0);
}

// Movie timing: items age but nothing is drawn. The cut-in pause: nothing ages or draws.
TEST_F(Batches, MovieTimingHidesAndThePauseFreezes) {
  Billboard(0, 0, kBlendAlpha, "a.bmp", 100, LifeBillboard);
  Triangle(0, kBlendAlpha, "a.bmp", [](EffectTask* task, FxTriangle* t, DWORD) {
    return t->params.life * 1000 >= task->age ? 1 : 0;
  });
  Fx_SetMovieTiming(1);
  TickEffectTasks(50);
  EXPECT_TRUE(DrawnBatches().empty());
  Fx_SetMovieTiming(0);
  Fx_SetPaused(1);
  for (int i = 0; i < 10; ++i) TickEffectTasks(100);
  EXPECT_TRUE(DrawnBatches().empty());
  EXPECT_EQ(FxBillboard_Count(), 1);
  EXPECT_EQ(FxTriangleBatch_Count(), 1);
  Fx_SetPaused(0);
  EXPECT_EQ(DrawnBatches().size(), 2u);
  TickEffectTasks(40);  // 90 ms of life
  EXPECT_EQ(FxBillboard_Count(), 1);
  TickEffectTasks(20);
  EXPECT_EQ(FxBillboard_Count(), 0);
  EXPECT_EQ(FxTriangleBatch_Count(), 1);
}

// Ending all tasks during a cut-in pause frees every item all the same.
TEST_F(Batches, EndingDuringThePauseFreesEverything) {
  Billboard(0, 0, kBlendAlpha, "a.bmp", 1, KeepBillboard, new CountedData);
  Triangle(0, kBlendAlpha, "b.bmp", KeepTriangle, new CountedData);
  Fx_SetPaused(1);
  EndEffectTasks();
  EXPECT_EQ(FxBillboard_Count(), 0);
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
  EXPECT_EQ(FxBillboard_Task(), nullptr);
  EXPECT_EQ(FxTriangleBatch_Task(), nullptr);
  EXPECT_EQ(CountedData::live, 0);
  EXPECT_EQ(FxBillboard_TextureUses() + FxTriangleBatch_TextureUses(), 0);
}

// A full batch refuses the next item and frees its user data: the caller never frees it.
TEST_F(Batches, AFullBatchRefusesAndFreesTheUserData) {
  for (int i = 0; i < kFxTriangleSlots; ++i) ASSERT_NE(Triangle(0, kBlendAdditive, nullptr), nullptr) << i;
  EXPECT_EQ(Triangle(0, kBlendAdditive, nullptr, KeepTriangle, new CountedData), nullptr);
  EXPECT_EQ(CountedData::live, 0);
  EXPECT_EQ(FxTriangleBatch_Count(), kFxTriangleSlots);

  for (int i = 0; i < kFxBillboardSlots; ++i) ASSERT_NE(Billboard(0, 0, kBlendAlpha, nullptr), nullptr) << i;
  EXPECT_EQ(Billboard(0, 0, kBlendAlpha, nullptr, 1, KeepBillboard, new CountedData), nullptr);
  EXPECT_EQ(CountedData::live, 0);
}

TEST_F(Batches, AFullPoolGivesNullAndFreesTheItem) {
  FillPool();
  EXPECT_EQ(Billboard(0, 0, kBlendAlpha, "a.bmp", 1, KeepBillboard, new CountedData), nullptr);
  EXPECT_EQ(Triangle(0, kBlendAlpha, "a.bmp", KeepTriangle, new CountedData), nullptr);
  EXPECT_EQ(CountedData::live, 0);
  EXPECT_EQ(FxBillboard_Count(), 0);
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
  EXPECT_EQ(FxBillboard_TextureUses(), 0);
  EmptyPool();
}

// A handle names the item added last, and only while it lives; late ends write nowhere.
TEST_F(Batches, HandlesNameTheLastItemOnlyWhileItLives) {
  EffectTask* first = Billboard(1, 2, kBlendAlpha, nullptr);
  const FxItemRef first_ref = FxBillboard_LastRef();
  EffectTask* handle = Billboard(3, 4, kBlendAlpha, nullptr, 100, LifeBillboard);
  EXPECT_EQ(handle, first);
  D3DVECTOR at;
  EXPECT_EQ(*FxNode_GetPosition(&at, handle), D3DVECTOR(3, 4, 0));
  EXPECT_EQ(*FxNode_GetPosition(&at, nullptr), D3DVECTOR(0, 0, 0));

  TickEffectTasks(150);  // the last one has ended: the handle names nothing
  EXPECT_EQ(*FxNode_GetPosition(&at, handle), D3DVECTOR(0, 0, 0));
  EffectTask* kept = handle;
  FxNode_End(&kept);
  EXPECT_EQ(kept, nullptr);
  ASSERT_NE(FxBillboard_Get(first_ref), nullptr);
  EXPECT_EQ(FxBillboard_Get(first_ref)->params.life, 1u) << "the other billboard is not touched";

  // An item a reference names is found only while it lives, even after its slot is reused.
  FxNode_End(static_cast<EffectTask**>(nullptr));
  EffectTask* again = Billboard(0, 0, kBlendAlpha, nullptr);
  kept = again;
  FxNode_End(&kept);  // zeroes the newest billboard's keep flag
  TickEffectTasks(10);
  EXPECT_EQ(FxBillboard_Count(), 1);
  EXPECT_NE(FxBillboard_Get(first_ref), nullptr);

  EndEffectTasks();
  EXPECT_EQ(FxBillboard_Get(first_ref), nullptr);
  kept = first;
  FxNode_End(&kept);  // after the end of all tasks: nothing
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(*FxNode_GetPosition(&at, first), D3DVECTOR(0, 0, 0));
}

// A node handle kept after its node ended is ignored, also when its slot now runs another task.
TEST_F(Batches, AStaleNodeHandleWritesNowhere) {
  FxCallbackBlock block;
  block.position = D3DVECTOR(1, 2, 3);
  block.life = 1;
  block.user_data = new CountedData;
  EffectTask* task = Fx_StartCallbackTask(block, [](EffectTask*, FxCallbackNode* node, DWORD) {
    return node->block.life != 0 ? 1 : 0;
  });
  ASSERT_NE(task, nullptr);
  D3DVECTOR at;
  EXPECT_EQ(*FxNode_GetPosition(&at, task), D3DVECTOR(1, 2, 3));
  EffectTask* handle = task;
  FxNode_End(&handle);
  EXPECT_EQ(handle, nullptr);
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);
  EXPECT_EQ(CountedData::live, 0);

  // The slot taken again by a task with a record of its own.
  static DWORD foreign[4] = {7, 7, 7, 7};
  EffectTask* other = AllocEffectTask();
  ASSERT_EQ(other, task);
  other->data = foreign;
  other->proc = Idle;
  handle = task;
  FxNode_End(&handle);
  EXPECT_EQ(*FxNode_GetPosition(&at, task), D3DVECTOR(0, 0, 0));
  for (DWORD w : foreign) EXPECT_EQ(w, 7u);
  other->active = 0;

  FillPool();
  block.user_data = new CountedData;
  EXPECT_EQ(Fx_StartCallbackTask(block, nullptr), nullptr);
  EXPECT_EQ(CountedData::live, 0);
  EmptyPool();
}

// A kept FxNodeHandle names only the run of the slot it was made from: a new node in the same
// slot is not touched (a bare task pointer cannot tell the two apart).
TEST_F(Batches, ANodeHandleKnowsItsRunOfTheSlot) {
  FxCallbackBlock block;
  block.life = 1;
  block.position = D3DVECTOR(5, 0, 0);
  const FxCallback keep = [](EffectTask*, FxCallbackNode* node, DWORD) { return node->block.life != 0 ? 1 : 0; };
  FxNodeHandle old = Fx_StartCallbackTask(block, keep);
  ASSERT_NE(old.Get(), nullptr);
  EffectTask* ender = old.task;
  FxNode_End(&ender);
  TickEffectTasks(10);
  EXPECT_EQ(old.Get(), nullptr);
  block.position = D3DVECTOR(6, 0, 0);
  FxNodeHandle now = Fx_StartCallbackTask(block, keep);
  ASSERT_EQ(now.task, old.task) << "the same slot";
  D3DVECTOR at;
  EXPECT_EQ(*FxNode_GetPosition(&at, old), D3DVECTOR(0, 0, 0));
  FxNode_End(&old);
  EXPECT_EQ(old.task, nullptr);
  TickEffectTasks(10);
  EXPECT_TRUE(now.task->active) << "the new node lives on";
  EXPECT_EQ(*FxNode_GetPosition(&at, now), D3DVECTOR(6, 0, 0));
  FxNode_End(&now);
  TickEffectTasks(10);
  EXPECT_EQ(now.Get(), nullptr);
}

// A 2-unit billboard of scale 1 where pixel scale / depth is 100 is 200 pixels wide.
TEST_F(Batches, BillboardSizeFollowsPixelScaleOverDepth) {
  float pixel_scale = 0;
  Fx_GetPixelScale(&pixel_scale, d3d_->projection);
  ASSERT_GT(pixel_scale, 0);
  // The depth value is sin(fov / 2) × the distance along the view.
  const float distance = pixel_scale / 100.0f / std::sin(kFxPi / 8);
  FxBillboardParams p;
  FxBillboardParams_Set(&p, 0xFFFFFFFF, 0, 0, 0, 1, 1, kBlendAlpha, 0, 2, 1, 0, 0, distance - 10, 1, 1, 1, 1, nullptr);
  FxBillboard_Add(p, KeepBillboard, nullptr);
  const std::vector<DrawnIndexed> draws = DrawnBatches();
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0].vertices.size(), 4u);
  EXPECT_NEAR(draws[0].vertices[1].sx - draws[0].vertices[0].sx, 200.0f, 0.05f);
  EXPECT_NEAR(draws[0].vertices[2].sy - draws[0].vertices[0].sy, 100.0f, 0.05f);
}

// Without 3D effects the billboards are blits: opaque ones stretched to the quad, blended ones at
// the texture's own size centred on it.
TEST_F(Batches, WithoutThreeDBillboardsAreBlits) {
  Fx_Set3D(0);
  Billboard(0, 0, kBlendOpaque, "a.bmp");
  Billboard(2, 0, kBlendAdditive, "b.bmp");
  Billboard(-2, 0, kBlendAdditive, nullptr);  // nothing to blit
  RecordingDevice recording(d3d_);
  Picture frame = DrawFrame();
  EXPECT_TRUE(recording.indexed.empty());
  D3DVECTOR centre;
  D3D_ProjectToScreen(centre, D3DVECTOR(0, 0, 0), nullptr);
  D3DVECTOR right;
  D3D_ProjectToScreen(right, D3DVECTOR(2, 0, 0), nullptr);
  EXPECT_EQ(frame.Rgb(static_cast<int>(centre.x), static_cast<int>(centre.y)), 0xFF0000u);
  EXPECT_EQ(frame.Rgb(static_cast<int>(right.x), static_cast<int>(right.y)), 0x00FF00u);
  EXPECT_EQ(frame.Rgb(static_cast<int>(right.x) + 6, static_cast<int>(right.y)), 0u) << "8 pixels wide";
  EXPECT_TRUE(testing_support::MatchesGolden(frame, "effects/billboards_2d"));
}

TEST_F(Batches, GoldenPictures) {
  Billboard(-2, 1, kBlendOpaque, "a.bmp");
  Billboard(-0.5f, 1, kBlendAlpha, "b.bmp");
  Billboard(1, 1, kBlendAdditive, nullptr);
  EXPECT_TRUE(testing_support::MatchesGolden(DrawFrame(), "effects/billboards"));
  EndEffectTasks();
  Triangle(-2, kBlendOpaque, "a.bmp");
  Triangle(0, kBlendAdditive, nullptr);
  FxTriangleParams spark;
  Fx_MakeSparkTriangle(&spark, D3DVECTOR(1, 1, 0));
  spark.position = D3DVECTOR(2, 0, 0);
  Fx_AddTriangle(spark, KeepTriangle, "b.bmp");
  EXPECT_TRUE(testing_support::MatchesGolden(DrawFrame(), "effects/triangles"));
}

// A spark toward no direction is the plain sliver; toward +Y a tip already along +Y is stretched
// by 1 + π/2 and not turned.
TEST_F(Batches, SparkShapes) {
  FxTriangleParams p;
  Fx_MakeSparkTriangle(&p, D3DVECTOR(0, 0, 0));
  EXPECT_NEAR(Magnitude(p.corners[0]), 1.0f, 1e-5f);
  EXPECT_NEAR(Magnitude(p.corners[1]), 0.1f, 1e-5f);
  EXPECT_EQ(p.corners[2], -p.corners[1]);
  EXPECT_EQ(p.colours[0], 0x7FFFFFFFu);
  EXPECT_EQ(p.blend_mode, kBlendAdditive);

  D3DVECTOR axis;
  float angle = 0;
  Fx_SparkAxisAngle(&axis, &angle, D3DVECTOR(0, 1, 0), D3DVECTOR(0, 1, 0));
  EXPECT_EQ(angle, 0.0f);
  EXPECT_EQ(axis, D3DVECTOR(1, 0, 0));
  Fx_SparkAxisAngle(&axis, &angle, D3DVECTOR(1, 0, 0), D3DVECTOR(-1, 0, 0));
  EXPECT_FLOAT_EQ(angle, kFxPi);
  Fx_SparkAxisAngle(&axis, &angle, D3DVECTOR(1, 0, 0), D3DVECTOR(0, 0, 2));
  EXPECT_FLOAT_EQ(angle, kFxPi / 2);

  // Bent toward d, the tip is stretched by (π/2 − θ0)·min(|d|, 1) + 1 with θ0 its angle to d
  // (1 + π/2 for a tip already along d), and turned toward d.
  for (int seed : {1, 7, 99}) {
    SetRandomSeed(seed);
    FxTriangleParams plain;
    Fx_MakeSparkTriangle(&plain, D3DVECTOR(0, 0, 0));
    const D3DVECTOR d(0, 1, 0);
    const float theta0 = std::acos(DotProduct(plain.corners[0], d));
    SetRandomSeed(seed);
    Fx_MakeSparkTriangle(&p, d);
    EXPECT_NEAR(Magnitude(p.corners[0]), kFxPi / 2 - theta0 + 1, 1e-4f) << seed;
    EXPECT_GE(DotProduct(Normalize(p.corners[0]), d), DotProduct(plain.corners[0], d) - 1e-5f) << seed;
  }
}

// On a 16-bit display: the indexed draws and the blits of each blend mode.
class Batches16 : public Batches {
 protected:
  Batches16() : Batches(16) {}
};

TEST_F(Batches16, GoldenPictures) {
  Billboard(-2, 1, kBlendOpaque, "a.bmp");
  Billboard(0, 1, kBlendAlpha, "b.bmp");
  Triangle(2, kBlendAdditive, "a.bmp");
  IDDSurface* back = DD_GetBackBuffer();
  back->Fill(nullptr, 0);
  D3D_BeginScene();
  DrawEffectTasks();
  D3D_EndScene();
  Fx_Set3D(0);
  EndEffectTasks();
  WriteTexture("c.bmp", 8, 8, 0x2040FF);
  WriteTexture("d.bmp", 8, 8, 0x806000);
  const char* textures[] = {"a.bmp", "c.bmp", "d.bmp", "b.bmp"};  // one group each
  for (int blend : {kBlendOpaque, kBlendAlpha, kBlendAdditive, kBlendInverseColour}) {
    FxBillboardParams p;
    FxBillboardParams_Set(&p, 0x80FFFFFF, 0, 0, 0, 1, 1, blend, 0, 1, 1, -3.0f + 2 * static_cast<float>(blend), -1.5f,
                          0, 1, 1, 1, 1, nullptr);
    FxBillboard_Add(p, KeepBillboard, textures[blend]);
  }
  RECT band = {0, 300, 640, 400};
  back->Fill(&band, 0x404040);
  DrawEffectTasks();
  EXPECT_TRUE(testing_support::MatchesGolden(Picture::Of(back), "effects/batches_16"));
}

}  // namespace
