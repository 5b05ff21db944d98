/*
 * Checks how the camera's global state changes under timed moves, shakes, fades, paths and
 * smoothing. Most tests set a pose, start an effect task, advance time by hand with
 * TickEffectTasks and then compare the state with values worked out beforehand. The state holds a
 * current pose and a goal pose, and much of what is tested is which of them a call writes and
 * when. Times are in milliseconds, and a task still runs at exactly its duration, ending only on a
 * later update.
 */
#include "effects/toolkit/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/files/system_report.h"
#include "engine/tasks/effect_tasks.h"

namespace {

using namespace win;

// Compares component by component within eps; an eps of 0 demands equal values.
void ExpectNear(const D3DVECTOR& a, const D3DVECTOR& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Adds up the flags of the whole pool, so a result of 0 shows that no task of any kind is left,
// not just that the camera's move is over.
int ActiveTasks() {
  int n = 0;
  for (int i = 0; i < kEffectTaskCount; ++i) n += GetEffectTasks()[i].active;
  return n;
}

// Camera state, task pool, 3D switch and random generator are globals shared by the tests, so the
// fixture resets them around each one.
class Camera : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tasks end before the state is reset, because ending one may still write: a scene shake puts
    // its sprites back when it is ended.
    EndEffectTasks();
    Cam_InitState();
    Fx_Set3D(1);
  }
  void TearDown() override {
    EndEffectTasks();
    Cam_InitState();
    Fx_Set3D(1);
    ResetRandomForTest();
  }
  static CameraState& S() { return *Cam_GetState(); }
  // Checks the current pose and the goal together. Where they agree, smoothing has nothing left to
  // ease.
  static void ExpectPose(const D3DVECTOR& point, float yaw, float pitch, float distance) {
    ExpectNear(S().point, point);
    ExpectNear(S().goal.point, point);
    EXPECT_NEAR(S().yaw, yaw, 1e-5f);
    EXPECT_NEAR(S().goal.yaw, yaw, 1e-5f);
    EXPECT_NEAR(S().pitch, pitch, 1e-5f);
    EXPECT_NEAR(S().goal.pitch, pitch, 1e-5f);
    EXPECT_NEAR(S().distance, distance, 1e-4f);
    EXPECT_NEAR(S().goal.distance, distance, 1e-4f);
  }
};

TEST_F(Camera, StartValues) {
  EXPECT_FLOAT_EQ(S().yaw, 7 * kFxPi / 4);
  EXPECT_FLOAT_EQ(S().pitch, kFxPi / 6);
  EXPECT_FLOAT_EQ(S().distance, 40.0f);
  EXPECT_FLOAT_EQ(S().field_of_view, kFxPi / 16);
  EXPECT_EQ(S().angle_divisor, 4);
  D3DVECTOR eye;
  Cam_GetEye(&eye);
  // The eye lies at distance along (cos pitch · cos yaw, sin pitch, cos pitch · sin yaw) from the
  // look-at point. The expected value adds no point, so this also requires the camera to start out
  // looking at the origin.
  ExpectNear(eye, D3DVECTOR(CosF(kFxPi / 6) * CosF(7 * kFxPi / 4), SinF(kFxPi / 6), CosF(kFxPi / 6) * SinF(7 * kFxPi / 4)) * 40.0f,
             1e-4f);
}

TEST_F(Camera, ALinearMoveIsHalfWayAtHalfItsTimeAndEndsOnTheGoal) {
  Cam_SetPose(D3DVECTOR(0, 0, 0), 0.0f, 0.2f, 10.0f);
  EffectTask* move = Cam_MoveTo(300, D3DVECTOR(4, 2, -6), 1.0f, 0.6f, 30.0f, kEaseLinear);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(Cam_GetActiveMove(), move);
  // 150 of 300 ms is half the way: yaw 0 to 1 gives 0.5, pitch 0.2 to 0.6 gives 0.4, distance 10
  // to 30 gives 20.
  TickEffectTasks(150);
  ExpectPose(D3DVECTOR(2, 1, -3), 0.5f, 0.4f, 20.0f);
  TickEffectTasks(150);  // age 300: the goal, and the move still runs
  ExpectPose(D3DVECTOR(4, 2, -6), 1.0f, 0.6f, 30.0f);
  EXPECT_TRUE(move->active);
  TickEffectTasks(1);
  ExpectPose(D3DVECTOR(4, 2, -6), 1.0f, 0.6f, 30.0f);
  EXPECT_FALSE(move->active);
  EXPECT_EQ(Cam_GetActiveMove(), nullptr);
}

TEST_F(Camera, ASecondMoveEndsTheFirstAndASetPoseEndsTheSecond) {
  Cam_SetPose(D3DVECTOR(0, 0, 0), 0.0f, 0.0f, 10.0f);
  EffectTask* first = Cam_MoveTo(1000, D3DVECTOR(100, 0, 0), 0, 0, 10, kEaseLinear);
  // A tenth of the time covers a tenth of the 100 units, so x is 10.
  TickEffectTasks(100);
  ExpectNear(S().point, D3DVECTOR(10, 0, 0));
  // The second starts from where the first has brought the camera.
  EffectTask* second = Cam_MoveTo(200, D3DVECTOR(10, 20, 0), 0, 0, 10, kEaseLinear);
  ASSERT_NE(second, nullptr);
  TickEffectTasks(100);
  EXPECT_FALSE(first->active);  // ended without writing
  ExpectNear(S().point, D3DVECTOR(10, 10, 0));
  EXPECT_EQ(Cam_GetActiveMove(), second);

  Cam_SetPose(D3DVECTOR(-1, -1, -1), 0, 0, 5);
  // The replaced move must be gone after the next update without having written its own pose over
  // the new one.
  TickEffectTasks(10);
  EXPECT_FALSE(second->active);
  ExpectPose(D3DVECTOR(-1, -1, -1), 0, 0, 5);
  EXPECT_EQ(ActiveTasks(), 0);

  // A move of no duration writes nothing, but has ended the move before it all the same.
  EffectTask* third = Cam_MoveTo(1000, D3DVECTOR(50, 0, 0), 0, 0, 5, kEaseLinear);
  EffectTask* empty = Cam_MoveTo(0, D3DVECTOR(9, 9, 9), 3, 3, 3, kEaseLinear);
  TickEffectTasks(10);
  EXPECT_FALSE(third->active);
  EXPECT_FALSE(empty->active);
  ExpectPose(D3DVECTOR(-1, -1, -1), 0, 0, 5);
}

TEST_F(Camera, AGoalSetDuringAMoveIsOverwrittenAtItsNextUpdate) {
  Cam_SetPose(D3DVECTOR(0, 0, 0), 0, 0, 10);
  Cam_MoveTo(100, D3DVECTOR(10, 0, 0), 0, 0, 10, kEaseIn);
  Cam_SetGoalPose(D3DVECTOR(0, 99, 0), 2, 2, 2);
  // The move writes both poses, so the goal's 99 is lost as well as its angles.
  TickEffectTasks(50);
  ExpectPose(D3DVECTOR(2.5f, 0, 0), 0, 0, 10);  // eased in: 0.5² of the way
}

TEST_F(Camera, TheShakingMoveEndsExactlyOnItsGoalPoint) {
  SetRandomSeed(7);
  Cam_SetPose(D3DVECTOR(0, 0, 0), 0, 0, 10);
  Cam_MoveToShaking(100, 0.5f, D3DVECTOR(10, 0, 0), 1, 0, 10, kEaseLinear);
  TickEffectTasks(50);
  // Linear half-way is (5, 0, 0), and the shake may stray from it by at most its strength of 0.5.
  EXPECT_LE(Magnitude(S().point - D3DVECTOR(5, 0, 0)), 0.5f + 1e-5f);
  EXPECT_EQ(S().point, S().goal.point);
  // Age 110 is past the 100 ms duration, so the last write is the goal itself with no offset left
  // on it.
  TickEffectTasks(60);
  ExpectPose(D3DVECTOR(10, 0, 0), 1, 0, 10);
  EXPECT_EQ(Cam_GetActiveMove(), nullptr);
}

TEST_F(Camera, AShakeIn3DMovesTheLookAtPointAndPutsItBack) {
  SetRandomSeed(3);
  Cam_SetPose(D3DVECTOR(1, 2, 3), 0, 0, 10);
  EffectTask* shake = Cam_Shake(100, 1.0f);
  ASSERT_NE(shake, nullptr);
  EXPECT_TRUE(Cam_IsShaking());
  bool moved = false;
  // Nine steps reach age 90, inside the shake's 100 ms; the step of 20 afterwards takes it past
  // the end.
  for (int i = 0; i < 9; ++i) {
    TickEffectTasks(10);
    moved |= Magnitude(S().point - D3DVECTOR(1, 2, 3)) > 1e-4f;
    EXPECT_LE(Magnitude(S().point - D3DVECTOR(1, 2, 3)), 1.0f);
  }
  EXPECT_TRUE(moved);
  TickEffectTasks(20);
  EXPECT_FALSE(shake->active);
  EXPECT_FALSE(Cam_IsShaking());
  ExpectPose(D3DVECTOR(1, 2, 3), 0, 0, 10);

  Fx_Set3D(0);
  EXPECT_EQ(Cam_Shake(100, 1.0f), nullptr);
  EXPECT_EQ(ActiveTasks(), 0);
}

TEST_F(Camera, ASceneShakeIn2DMovesAtMostEightSpritesAndReturnsThemExactly) {
  Fx_Set3D(0);
  SetRandomSeed(11);
  // One sprite more than a shake takes, so the last can show that it is left alone.
  ISprite sprites[9];
  ISprite* list[9];
  std::memset(static_cast<void*>(sprites), 0, sizeof sprites);
  for (int i = 0; i < 9; ++i) {
    sprites[i].SetPos3D(0.1f * i, 1.5f, -0.3f * i);
    list[i] = &sprites[i];
  }
  const D3DVECTOR camera_point = S().point;
  EffectTask* shake = Cam_ShakeScene(200, 0.5f, list, 9);
  ASSERT_NE(shake, nullptr);

  auto pos = [&](int i) {
    D3DVECTOR p;
    sprites[i].GetPos3D(&p);
    return p;
  };
  const D3DVECTOR home0(0, 1.5f, 0), home1(0.1f, 1.5f, -0.3f);
  // Steps of 5 ms: an offset is drawn only at each 10 ms boundary, and both sprites share it.
  D3DVECTOR last = pos(0);
  int changes = 0;
  // The loop's age mirrors the task's own, which is what lets it predict the 10 ms boundaries. At
  // age 10 the bound is 0.5 · (1 - 10/200) = 0.475, and at 200 it is 0.
  for (DWORD age = 5; age <= 200; age += 5) {
    TickEffectTasks(5);
    const D3DVECTOR now = pos(0);
    if (!(now == last)) {
      ++changes;
      EXPECT_EQ(age % 10, 0u) << "moved between boundaries at " << age;
    }
    last = now;
    ExpectNear(pos(1) - home1, now - home0, 1e-5f);
    // The offset shrinks with the age at which it was drawn.
    EXPECT_LE(Magnitude(now - home0), 0.5f * (1.0f - static_cast<float>(age / 10 * 10) / 200.0f) + 1e-5f);
    EXPECT_EQ(pos(8), D3DVECTOR(0.8f, 1.5f, -2.4f));  // the ninth stays
  }
  EXPECT_GT(changes, 5);
  // In 2D the sprites move instead of the camera, so its point must be exactly unchanged.
  ExpectNear(S().point, camera_point, 0);
  TickEffectTasks(5);
  EXPECT_FALSE(shake->active);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(pos(i), D3DVECTOR(0.1f * i, 1.5f, -0.3f * i)) << i;

  // A step of 25 ms crosses two boundaries but draws one offset: three random draws.
  SetRandomSeed(5);
  Cam_ShakeScene(100, 0.5f, list, 2);
  TickEffectTasks(25);
  // The next number drawn serves as a probe: after the same seed and three draws by hand it must
  // come out the same. An offset for each of the two boundaries would have used up six.
  const int next = GetRandom(1000);
  SetRandomSeed(5);
  GetRandom(360);
  GetRandom(360);
  GetRandom(100);
  EXPECT_EQ(next, GetRandom(1000));
  EXPECT_FALSE(pos(0) == home0);
  // Ending the shake early, at 25 of 100 ms, must restore the sprites too.
  EndEffectTasks();
  EXPECT_EQ(pos(0), home0);
}

TEST_F(Camera, FadesMoveTheColourAndLeaveTheAlpha) {
  Cam_SetAmbientRGBA(1, 1, 1, 0.8f);
  Cam_FadeAmbientRGBA(300, 0.35f, 0.35f, 0.35f, 0.5f);
  TickEffectTasks(150);
  // 1 + (0.35 - 1) · 0.5 = 0.675.
  EXPECT_NEAR(S().ambient[0], 0.675f, 1e-5f);
  TickEffectTasks(151);
  EXPECT_NEAR(S().ambient[1], 0.35f, 1e-6f);
  // The 0.5 passed as the fade's alpha is ignored.
  EXPECT_FLOAT_EQ(S().ambient[3], 0.8f);
  EXPECT_EQ(ActiveTasks(), 0);

  // Unlike a move of no duration, a fade of none does write its target, on its first update.
  EffectTask* at_once = Cam_FadeAmbient(0, 0.1f, 0.2f, 0.3f);
  TickEffectTasks(16);
  EXPECT_FALSE(at_once->active);
  EXPECT_FLOAT_EQ(S().ambient[0], 0.1f);
  EXPECT_FLOAT_EQ(S().ambient[2], 0.3f);
  EXPECT_FLOAT_EQ(S().ambient[3], 0.8f);
}

TEST_F(Camera, PathsSavedStatesAndTheHomePose) {
  CamPath_SetStartEye(D3DVECTOR(0, 0, 0), D3DVECTOR(10, 0, 0));
  CamPath_SetEndEye(D3DVECTOR(0, 4, 0), D3DVECTOR(0, 0, 10));
  CamPath_Apply(1, 0.5f);  // straight lines, not the arc of the angles
  ExpectNear(S().point, D3DVECTOR(0, 2, 0));
  D3DVECTOR eye;
  Cam_GetEye(&eye);
  ExpectNear(eye, D3DVECTOR(5, 0, 5), 1e-4f);
  CamPath_Apply(0, 0.5f);  // by the angles: half-way round at the same distance
  EXPECT_NEAR(S().yaw, kFxPi / 4, 1e-5f);
  // The start eye is 10 from its point and the end eye √(4² + 10²) ≈ 10.77 from its own; the
  // expected distance is their mean, about 10.39.
  EXPECT_NEAR(S().distance, Magnitude(D3DVECTOR(0, -4, 10)) / 2 + 5, 1e-4f);

  // An eye on the point itself has no direction; the pose stays finite.
  Cam_SetPointAndEye(D3DVECTOR(1, 1, 1), D3DVECTOR(1, 1, 1));
  EXPECT_EQ(S().distance, 0.0f);
  EXPECT_FALSE(std::isnan(S().yaw) || std::isnan(S().pitch));

  Cam_SetPose(D3DVECTOR(1, 2, 3), 0.1f, 0.2f, 30);
  Cam_SetProjection(1, 500, 0.5f);
  Cam_SaveState();
  Cam_SetHomePose(D3DVECTOR(0, 0, -2), 1.0f, 0.3f, 40);
  Cam_SetPose(D3DVECTOR(9, 9, 9), 2, 2, 2);
  Cam_SetProjection(2, 3, 4);
  Cam_SetSmoothing(1, 1, 1);
  Cam_ResetToHome();
  ExpectPose(D3DVECTOR(0, 0, -2), 1.0f, 0.3f, 40);
  // Going home resets more than the pose: the far plane is 500 again rather than the 3 just set,
  // and the divisor 4 rather than 1.
  EXPECT_EQ(S().far_plane, 500.0f);
  EXPECT_EQ(S().point_divisor, 4);
  // The saved state is separate from the home pose, so it survives the reset.
  Cam_RestoreState();
  ExpectPose(D3DVECTOR(1, 2, 3), 0.1f, 0.2f, 30);
}

TEST_F(Camera, SmoothingEasesTowardTheGoalOncePerFrame) {
  Cam_SetPose(D3DVECTOR(0, 0, 0), 0, 0, 10);
  Cam_SetGoalPose(D3DVECTOR(8, 0, 0), 1, 0, 18);
  Cam_Smooth(0);
  EXPECT_EQ(S().point.x, 0.0f);
  // With the divisor at 4, one step closes a quarter of each gap: 8/4 = 2, 1/4 = 0.25 and 10 + 8/4
  // = 12.
  Cam_Smooth(16);
  EXPECT_FLOAT_EQ(S().point.x, 2.0f);
  EXPECT_FLOAT_EQ(S().yaw, 0.25f);
  EXPECT_FLOAT_EQ(S().distance, 12.0f);
  Cam_SetSmoothing(0, 0, 0);  // no lag rather than a division by zero
  Cam_Smooth(16);
  EXPECT_FLOAT_EQ(S().point.x, 8.0f);
}

}  // namespace
