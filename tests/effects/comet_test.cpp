/*
 * Drives comets through the effect task pool with small mover callbacks that place the comet's
 * head and return 0 to end it. Each test creates a task, ticks it by hand with chosen steps, and
 * reads the head, trail, billboard or sparks through the comet found from that task. The user data
 * derives from a counted base, so its live count shows when a comet has let go of it. Two tests
 * also compare a drawn frame with a golden picture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "effects/toolkit/billboards.h"
#include "effects/toolkit/comets.h"
#include "effects/toolkit/smoke.h"
#include "effects/toolkit/ribbons.h"
#include "effects/toolkit/triangles.h"
#include "tests/effects/effect_sprites.h"
#include "tests/effects/piece_fixture.h"
#include "tests/support/golden.h"

namespace {

using namespace win;
using effects_test::CountedData;

// Flies along +X at 4 units a second for 400 ms of its own, then stops.
struct Flight : CountedData {
  DWORD flown = 0;
};
// The comet must carry a Flight as its user data. A step of 50 ms moves the head by 4 * 50 / 1000
// = 0.2 units. The time is added before it is tested, so with such steps the eighth call reaches
// 400 and returns 0, having still moved the head.
int FlyRight(EffectTask*, FxComet* comet, DWORD ms) {
  auto* flight = dynamic_cast<Flight*>(comet->user_data);
  flight->flown += ms;
  comet->head = comet->head + D3DVECTOR(4.0f * static_cast<float>(ms) / 1000, 0, 0);
  return flight->flown < 400 ? 1 : 0;
}
int StopAtOnce(EffectTask*, FxComet*, DWORD) { return 0; }
// The head is placed from the task's age and not from the step, so the step size does not alter
// the path: an ellipse about start with radii 2.5 and 1.5, once round in about 1885 ms (300 * 2
// pi). It never ends the comet by itself.
int Circle(EffectTask* task, FxComet* comet, DWORD) {
  const float a = static_cast<float>(task->age) / 300;
  comet->head = comet->start + D3DVECTOR(2.5f * std::cos(a), 1.5f * std::sin(a), 0);
  return 1;
}

class Comets : public effects_test::PieceTest {
 protected:
  void SetUp() override {
    PieceTest::SetUp();
    // The left half is the trail's part and the upper right quarter the head's. This matches the
    // texture coordinates checked in the first test: the trail stops at u 0.5, the head begins at
    // u 0.5 and stops at v 0.5.
    dir_.Write("texture/comet.bmp", tools::WriteBmp24(32, 32, [](int x, int y) {
                 return x < 16 ? 0x3060FFu : (y < 16 ? 0xFFFFFFu : 0u);
               }));
    WriteTexture("tes.bmp", 4, 4, 0xFFD040);
  }
};

TEST_F(Comets, TheMoverDrivesTheHeadTheTrailAndTheHeadBillboard) {
  const D3DVECTOR start(-2, 0, 0), target(2, 0, 0);
  EffectTask* task = Fx_Comet(&start, &target, 1, 0, 0, 0.3f, 0.8f, "comet.bmp", FlyRight, new Flight());
  ASSERT_NE(task, nullptr);
  FxComet* comet = Fx_CometOf(task);
  ASSERT_NE(comet, nullptr);
  EXPECT_EQ(comet->head.x, -2.0f);
  EXPECT_EQ(comet->velocity.x, 1.0f);
  FxBillboard* head = FxBillboard_Get(comet->head_billboard);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->params.tu0, 0.5f);
  EXPECT_EQ(head->params.tv1, 0.5f);
  EXPECT_EQ(head->params.width, 0.8f);
  FxRibbon* trail = FxRibbon_Of(task);
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->params.point_life, 800u);
  EXPECT_EQ(trail->params.tu1, 0.5f);

  // Five steps of 0.2 units take the head from -2 to -1, and the billboard has to follow it there.
  for (int frame = 0; frame < 5; ++frame) TickEffectTasks(50);
  EXPECT_NEAR(comet->head.x, -1.0f, 1e-5f);
  EXPECT_EQ(trail->newest, 5);
  EXPECT_NEAR(head->params.position.x, -1.0f, 1e-5f);
  EXPECT_TRUE(MatchesGolden(DrawFrame(), "effects/comet"));

  // Done: the user data goes at once, the head with its batch's next update, and the trail fades
  // out by itself.
  for (int frame = 0; frame < 4; ++frame) TickEffectTasks(50);
  // Nine ticks have run by now. The eighth brought the flight to 400 ms and made the mover return
  // 0.
  EXPECT_EQ(CountedData::live, 0);
  TickEffectTasks(50);
  EXPECT_EQ(FxBillboard_Get(comet->head_billboard), nullptr);
  // Bounded at 20 ticks, one second, so that a trail which never finished would fail the next
  // check instead of hanging the test.
  for (int frame = 0; frame < 20 && Fx_CometOf(task); ++frame) TickEffectTasks(50);
  EXPECT_EQ(Fx_CometOf(task), nullptr);
  EXPECT_EQ(ActiveTasks(), 0);
}

TEST_F(Comets, ASparkCometSpraysSparksAgainstItsFlight) {
  const D3DVECTOR start(0, 0, 0);
  EffectTask* task = Fx_SparkComet(&start, &start, 0, 0, 1, 0.5f, "comet.bmp", Circle, new CountedData());
  ASSERT_NE(task, nullptr);
  FxComet* comet = Fx_CometOf(task);
  int sparks = 0;
  for (const FxItemRef& ref : comet->sparks) {
    const FxTriangle* spark = FxTriangle_Get(ref);
    // A direction that was left out has a reference that finds no triangle, so only real sparks
    // are counted and measured.
    if (!spark) continue;
    ++sparks;
    D3DVECTOR axis;
    float angle = 0;
    Fx_SparkAxisAngle(&axis, &angle, D3DVECTOR(0, 1, 0), spark->params.corners[0]);
    EXPECT_GE(angle, 0.3926991f);  // none points within 22.5° of +Y
    EXPECT_EQ(spark->params.scale.x, 0.5f);
  }
  EXPECT_GT(sparks, 100);
  EXPECT_LE(sparks, kCometSparks);
  EXPECT_LT(sparks, kCometSparks);  // some fell in the cone
  TickEffectTasks(100);
  // Circle has moved the head away from the start, so an equal x shows that the sparks are carried
  // along with it. Their direction has z -1, opposite to the (0, 0, 1) given at creation.
  for (const FxItemRef& ref : comet->sparks)
    if (const FxTriangle* spark = FxTriangle_Get(ref)) {
      EXPECT_EQ(spark->params.direction.z, -1.0f);
      EXPECT_NEAR(spark->params.position.x, comet->head.x, 1e-6f);
    }
  EXPECT_TRUE(MatchesGolden(DrawFrame(), "effects/spark_comet"));
}

TEST_F(Comets, AMoverThatStopsAtOnceEndsTheCometAndItsSparks) {
  const D3DVECTOR start(0, 0, 0);
  EffectTask* task = Fx_SparkComet(&start, &start, 0, 1, 0, 0.5f, "comet.bmp", StopAtOnce, new CountedData());
  ASSERT_NE(task, nullptr);
  FxComet* comet = Fx_CometOf(task);
  // The first spark may have been left out, which shows as a negative slot; then the second is
  // used. The reference is copied before the ticks, because it is looked up after the comet has
  // ended.
  const FxItemRef first = comet->sparks[0].slot >= 0 ? comet->sparks[0] : comet->sparks[1];
  TickEffectTasks(16);
  EXPECT_EQ(CountedData::live, 0);
  TickEffectTasks(16);
  EXPECT_EQ(FxTriangle_Get(first), nullptr);  // ended on their next batch update
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
}

TEST_F(Comets, NoTrailMeansNoCometAndTheUserDataIsFreed) {
  const D3DVECTOR start(0, 0, 0);
  FillPool();
  // The creators take over the user data even when they return null. The caller keeps no pointer
  // to it, so they have to free it themselves.
  EXPECT_EQ(Fx_Comet(&start, &start, 0, 0, 0, 1, 1, "comet.bmp", FlyRight, new Flight()), nullptr);
  EXPECT_EQ(Fx_SparkComet(&start, &start, 0, 0, 0, 1, "comet.bmp", Circle, new CountedData()), nullptr);
  EXPECT_EQ(CountedData::live, 0);
  EmptyPool();

  // A definition passes its user data to the comet; ending everything frees it with the comet.
  FxComet definition;
  FxComet_Construct(&definition);
  definition.start = D3DVECTOR(1, 0, 0);
  definition.mover = Circle;
  definition.user_data = new CountedData();
  EffectTask* task = Fx_CometFrom(&definition, 0.2f, 0.5f, "comet.bmp");
  ASSERT_NE(task, nullptr);
  // The pointer is cleared in the definition, so that the data has one owner and is not freed
  // twice.
  EXPECT_EQ(definition.user_data, nullptr);
  EXPECT_EQ(Fx_CometOf(task)->head.x, 1.0f);
  TickEffectTasks(16);
  // Circle never returns 0, so the comet is still running here and its data goes only because the
  // whole pool is ended.
  EndEffectTasks();
  EXPECT_EQ(CountedData::live, 0);
}

// The comets and the puff and blast presets play to their end with and without 3D effects and
// leave nothing behind (the sanitizer's leak check sees the rest). Pieces that live until they
// are ended are ended half way.
TEST_F(Comets, ThePresetsEndInThreeAndTwoDimensions) {
  for (const char* t : {"shadow.bmp", "cloud.bmp", "effect02.bmp", "effect06.bmp", "effect12.bmp"})
    WriteTexture(t, 8, 8, 0x808080);
  InitSpritePool();
  // Both files get both labels, so either label can be found in either file. Each animation is two
  // frames of 100 ms.
  for (const char* f : {"smoke_s.kel", "explode00.kel"})
    effects_test::WriteSpriteFile(dir_, f, {{"SMOKE", "s100p1-2"}, {"EXPLODE", "s100p1-2"}});
  for (int three_d : {1, 0}) {
    SCOPED_TRACE(three_d);
    Fx_Set3D(three_d);
    const D3DVECTOR a(-1, 0, 0), b(1, 0, 0), still(0, 0, 0);
    EXPECT_NE(Fx_Comet(&a, &b, 0, 0, 0, 0.3f, 0.5f, "comet.bmp", FlyRight, new Flight()), nullptr);
    EXPECT_NE(Fx_SparkComet(&a, &b, 1, 0, 0, 0.3f, "comet.bmp", FlyRight, new Flight()), nullptr);
    EXPECT_NE(Fx_Shadow(500, &a, &still, 0, 1, 0, 1, 0xFFFFFFFF), nullptr);
    EffectTask* ring = Fx_CloudRing(b, 50, 1, 3, 1, 0.5f);
    EffectTask* puff = Fx_CloudPuff(b, 0.3f, 0.5f, D3DVECTOR(0, 1, 0));
    EXPECT_NE(Fx_SmokeBurstDefault(a, still), nullptr);
    Fx_ImpactFlash(400, b);
    DWORD elapsed = 0;
    // At most 200 frames of 33 ms, or 6.6 seconds; a piece that outlives this fails the task count
    // below.
    for (int frame = 0; frame < 200 && ActiveTasks() > 0; ++frame) {
      elapsed += 33;
      // The burst has no task to drive it here and is called once a frame with the running time.
      // Elapsed is exactly 990 in the thirtieth frame, which is the last call.
      if (elapsed <= 990) Fx_ExplosionBurst(990, elapsed, 33, b, 2);
      if (frame == 30) {
        Fx_UpdateCloudRing(ring, 1, 0.1f, 0.1f);
        Fx_UpdateCloudPuff(puff, 0.5f);
        FxNode_End(&ring);
        FxNode_End(&puff);
      }
      TickEffectTasks(33);
      UpdateAllSprites(33);
      DrawFrame();
    }
    EXPECT_EQ(ActiveTasks(), 0);
    EXPECT_EQ(CountedData::live, 0);
    // Empties the sprite pool, so that the pass without 3D does not start with sprites of the
    // first.
    ReleaseAllSprites();
  }
}

}  // namespace

