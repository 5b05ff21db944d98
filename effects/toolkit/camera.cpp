/*
 * Keeps one global camera as an orbit pose: a point looked at, plus the yaw, pitch and distance at
 * which the eye stands from it. The state holds a current pose and a goal pose; setters, path
 * functions and timed tasks write them, Cam_Smooth draws the current one toward the goal, and
 * nothing reaches Direct3D until Cam_ApplyToDevice is called. Moves, shakes and ambient fades run
 * as effect tasks, each with a heap block in task->data that its procedure frees on the closing
 * message. Moves and shakes also meet through g_active_move and g_shake, which decide who owns the
 * looked-at point. A second copy of the state and a home pose serve for going back.
 */
#include "effects/toolkit/camera.h"

#include <cmath>
#include <cstring>
#include <new>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "platform/win/using.h"

IMap* StageMap = nullptr;

namespace {

// The home view is 315 degrees of yaw and 30 of pitch. At distance 40, EyeOf puts the eye about
// (24.5, 20, -24.5) from the point.
constexpr float kHomeYaw = 7 * kFxPi / 4;
constexpr float kHomePitch = kFxPi / 6;
constexpr float kHomeDistance = 40.0f;
constexpr int kShakeUnits = 8;

constexpr CameraState kStartState = {
    {1.0f, 1.0f, 1.0f, 1.0f}, 0.1f, 9999.0f, kFxPi / 16, kHomeYaw, kHomePitch, kHomeDistance, 4, 4, 4,
    D3DVECTOR(0, 0, 0),       {D3DVECTOR(0, 0, 0), 0, 0, 0},
};

CameraState g_camera = kStartState;
// Filled and read back whole or in parts by the save and restore functions; Cam_ResetToHome also
// takes its ambient, projection and smoothing from here.
CameraState g_saved = kStartState;
CameraPose g_home = {D3DVECTOR(0, 0, 0), kHomeYaw, kHomePitch, kHomeDistance};

// Each end is held both as a pose and as an eye position, because the path can be interpolated
// either way. The setters write the two together, and they must stay in step.
struct CameraPath {
  CameraPose start;
  D3DVECTOR start_eye;
  CameraPose end;
  D3DVECTOR end_eye;
};
CameraPath g_path = {{D3DVECTOR(0, 0, 0), kHomeYaw, kHomePitch, kHomeDistance},
                     D3DVECTOR(0, 0, 0),
                     {D3DVECTOR(0, 0, 0), kHomeYaw, kHomePitch, kHomeDistance},
                     D3DVECTOR(0, 0, 0)};

// The latest timed move, or null. MoveProc clears it only if it still names the closing task, so
// an older move that ends late does not wipe out its successor.
EffectTask* g_active_move = nullptr;

// Shared by all shakes: the undisturbed places that offsets are added to and that are put back at
// the end. The sprites must stay alive until the shake has closed, since its last step still moves
// them.
struct ShakeState {
  int running;
  int camera_mode;
  D3DVECTOR base_point;
  D3DVECTOR base_goal_point;
  // The listed sprites are kept by pointer, so the caller's array may go before the shake ends.
  ISprite* units[kShakeUnits];
  int count;
  D3DVECTOR saved[kShakeUnits];
};
ShakeState g_shake = {};

struct CameraMove {
  DWORD duration;
  CameraPose start;
  CameraPose goal;
  int ease_kind;
  float amplitude;
};

struct CameraShake {
  DWORD duration;
  float amplitude;
};

struct AmbientFade {
  DWORD duration;
  float from[4];
  float to[4];
};

// Yaw turns about the Y axis starting from +X toward +Z, and pitch lifts the eye above the XZ
// plane. PoseOf is the inverse and has to keep the same convention.
D3DVECTOR EyeOf(const D3DVECTOR& point, float yaw, float pitch, float distance) {
  return point + D3DVECTOR(CosF(pitch) * CosF(yaw), SinF(pitch), CosF(pitch) * SinF(yaw)) * distance;
}

// The pose seen from the eye; an eye on the point itself looks along yaw 0 at pitch 0.
CameraPose PoseOf(const D3DVECTOR& point, const D3DVECTOR& eye) {
  const D3DVECTOR d = eye - point;
  CameraPose pose = {point, 0, 0, Magnitude(d)};
  // The test avoids dividing by a zero distance. As an example, an eye at (0, 3, 4) from the point
  // gives distance 5, pitch asin(0.6), about 0.64, and yaw pi/2.
  if (pose.distance > 0) {
    float s = d.y / pose.distance;
    // Rounding can push the quotient just past 1, where asin would return NaN and spoil the whole
    // pose.
    s = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
    pose.pitch = std::asin(s);
    // The result lies in -pi to pi, so an eye placed with yaw 7 pi/4 comes back as -pi/4: the same
    // view, but a different number to interpolate from.
    pose.yaw = std::atan2(d.z, d.x);
  }
  return pose;
}

void WriteCurrent(const CameraPose& pose) {
  g_camera.point = pose.point;
  g_camera.yaw = pose.yaw;
  g_camera.pitch = pose.pitch;
  g_camera.distance = pose.distance;
}

// With goal and current equal, a following Cam_Smooth finds no difference and leaves the pose
// alone. Writing only the current pose would let it slide back to the old goal.
void WriteBoth(const CameraPose& pose) {
  g_camera.goal = pose;
  WriteCurrent(pose);
}

CameraPose CurrentPose() { return {g_camera.point, g_camera.yaw, g_camera.pitch, g_camera.distance}; }

// Does not free anything: a zero duration makes the move return 0 at its next update before it
// writes a pose, and its block stays valid until the closing message.
void EndActiveMove() {
  if (g_active_move && g_active_move->data) static_cast<CameraMove*>(g_active_move->data)->duration = 0;
}

// The factor is not clamped, so values outside 0 to 1 run past the ends.
template <typename T>
T Lerp(const T& from, const T& to, float t) {
  return from + (to - from) * t;
}

// Angles are blended as plain numbers with no wrap at a full turn: from 0 to 3 pi/2, the halfway
// yaw is 3 pi/4, the long way round.
CameraPose LerpPose(const CameraPose& a, const CameraPose& b, float tp, float ty, float tpi, float td) {
  return {Lerp(a.point, b.point, tp), Lerp(a.yaw, b.yaw, ty), Lerp(a.pitch, b.pitch, tpi),
          Lerp(a.distance, b.distance, td)};
}

// The age is capped so that a late update cannot overshoot. The duration must not be 0; both
// callers return before this when it is.
float EasedFactor(const CameraMove& move, DWORD age) {
  const DWORD capped = age < move.duration ? age : move.duration;
  return Fx_Ease(move.ease_kind, static_cast<float>(capped) / static_cast<float>(move.duration));
}

int MoveProc(EffectTask* task, int message, DWORD) {
  auto* move = static_cast<CameraMove*>(task->data);
  switch (message) {
    case FXMSG_UPDATE: {
      if (move->duration == 0) return 0;
      const float e = EasedFactor(*move, task->age);
      WriteBoth(LerpPose(move->start, move->goal, e, e, e, e));
      // The end is tested with "greater than", so with a duration of 100 an update at age 100
      // writes the pose for a full factor and goes on, and the next later one writes it again and
      // ends.
      return task->age > move->duration ? 0 : 1;
    }
    case FXMSG_DRAW: return 1;
    default:
      // Reached by any message other than update and draw. Clearing data after the delete keeps
      // EndActiveMove from writing into freed memory.
      delete move;
      task->data = nullptr;
      if (g_active_move == task) g_active_move = nullptr;
      return 0;
  }
}

int ShakingMoveProc(EffectTask* task, int message, DWORD ms) {
  auto* move = static_cast<CameraMove*>(task->data);
  // Draw and closing are the same as for a plain move, so the block is freed in one place.
  if (message != FXMSG_UPDATE) return MoveProc(task, message, ms);
  if (move->duration == 0) return 0;
  const float e = EasedFactor(*move, task->age);
  CameraPose pose = LerpPose(move->start, move->goal, e, e, e, e);
  if (task->age > move->duration) {
    // The last update takes the goal point itself, without jitter, so the camera does not come to
    // rest off target.
    pose.point = move->goal.point;
    WriteBoth(pose);
    return 0;
  }
  // The jitter is added to a freshly interpolated point each time, so it never accumulates. Unlike
  // ShakeProc, it does not fade with age.
  pose.point = pose.point + Fx_RandomDirection() * move->amplitude * Fx_Random01();
  WriteBoth(pose);
  return 1;
}

EffectTask* StartMove(DWORD duration, const CameraPose& goal, int ease_kind, float amplitude, EffectTaskProc proc) {
  EffectTask* task = AllocEffectTask();
  if (!task) return nullptr;
  // The move starts from the current pose, not the goal pose, so a camera still being smoothed
  // does not jump.
  auto* move = new (std::nothrow) CameraMove{duration, CurrentPose(), goal, ease_kind, amplitude};
  if (!move) {
    task->active = 0;  // the slot was never given a procedure: hand it back untouched
    return nullptr;
  }
  // Done only after both allocations have succeeded, so a failed start leaves the earlier move
  // running. It must also come before g_active_move is replaced, or the new move would be the one
  // ended.
  EndActiveMove();
  task->data = move;
  task->proc = proc;
  g_active_move = task;
  return task;
}

int ShakeProc(EffectTask* task, int message, DWORD ms) {
  auto* shake = static_cast<CameraShake*>(task->data);
  switch (message) {
    case FXMSG_UPDATE: {
      if (task->age > shake->duration) return 0;
      // When no tick is counted for this update, the previous offset stays in place.
      if (!Fx_CountTicks(10, task->age, ms)) return 1;
      const float theta = static_cast<float>(GetRandom(360)) * kFxDegree;
      const float phi = static_cast<float>(GetRandom(360)) * kFxDegree;
      // The direction built from the two angles has length 1, so r is the length of the offset
      // before fading.
      const float r = static_cast<float>(GetRandom(100)) * shake->amplitude / 100.0f;
      // Falls in a straight line to 0 at the end: at age 100 of 400 the factor is 0.75, so an
      // offset of length 2 becomes 1.5.
      const float fade = 1.0f - static_cast<float>(task->age) / static_cast<float>(shake->duration);
      const D3DVECTOR offset =
          D3DVECTOR(CosF(theta) * CosF(phi) * r, SinF(phi) * r, SinF(theta) * CosF(phi) * r) * fade;
      // Without 3D a scene shake moves the listed sprites instead of the camera. Each is placed
      // from its saved position plus the offset, so the offsets do not add up.
      if (!g_shake.camera_mode && !Fx_Is3D()) {
        for (int i = 0; i < g_shake.count; ++i) {
          const D3DVECTOR p = g_shake.saved[i] + offset;
          if (g_shake.units[i]) g_shake.units[i]->SetPos3D(p.x, p.y, p.z);
        }
        return 1;
      }
      // A running move rewrites the point as it goes, so the shake rides on that point; otherwise
      // it swings about the place recorded at the start.
      const D3DVECTOR base = g_active_move ? g_camera.point : g_shake.base_point;
      // The goal point is displaced as well, so that Cam_Smooth does not pull the point back
      // between ticks.
      g_camera.goal.point = base + offset;
      g_camera.point = g_camera.goal.point;
      return 1;
    }
    case FXMSG_DRAW: return 1;
    default:
      g_shake.running = 0;
      // With a move active, the recorded base is out of date, and restoring it would throw the
      // camera back to where the shake began.
      if (!g_active_move) {
        g_camera.point = g_shake.base_point;
        g_camera.goal.point = g_shake.base_goal_point;
      }
      if (!g_shake.camera_mode)
        for (int i = 0; i < g_shake.count; ++i) {
          const D3DVECTOR& p = g_shake.saved[i];
          if (g_shake.units[i]) g_shake.units[i]->SetPos3D(p.x, p.y, p.z);
        }
      delete shake;
      task->data = nullptr;
      return 0;
  }
}

EffectTask* StartShake(DWORD duration, float amplitude, ISprite** sprites, int count, int camera_mode) {
  EffectTask* task = AllocEffectTask();
  if (!task) return nullptr;
  auto* shake = new (std::nothrow) CameraShake{duration, amplitude};
  if (!shake) {
    task->active = 0;
    return nullptr;
  }
  // Places are recorded only when no shake is running. During one, the camera or sprites are
  // already displaced, and recording them would make that offset permanent.
  if (!g_shake.running) {
    g_shake.base_point = g_camera.point;
    g_shake.base_goal_point = g_camera.goal.point;
    // A camera shake lists no units; a later scene shake joining it keeps that empty list.
    g_shake.count = 0;
    if (!camera_mode) {
      // The saved places hold 8 units; a longer list shakes its first 8.
      for (int i = 0; sprites && i < count && i < kShakeUnits; ++i) {
        g_shake.units[i] = sprites[i];
        // An empty entry keeps its slot with a zero place; the loops in ShakeProc skip it by its
        // null pointer.
        if (sprites[i])
          sprites[i]->GetPos3D(&g_shake.saved[i]);
        else
          g_shake.saved[i] = D3DVECTOR(0, 0, 0);
        g_shake.count = i + 1;
      }
    }
  }
  g_shake.camera_mode = camera_mode;
  g_shake.running = 1;
  task->data = shake;
  task->proc = ShakeProc;
  return task;
}

int FadeProc(EffectTask* task, int message, DWORD) {
  auto* fade = static_cast<AmbientFade*>(task->data);
  switch (message) {
    case FXMSG_UPDATE: {
      float t = 1.0f;
      // A zero duration goes straight to the target colour and avoids dividing by zero.
      if (fade->duration != 0) {
        const DWORD capped = task->age < fade->duration ? task->age : fade->duration;
        t = static_cast<float>(capped) / static_cast<float>(fade->duration);
      }
      // Covers red, green and blue; ambient[3] keeps its value. Fading 1 to 0.5 over 200 ms gives
      // 0.875 at age 50.
      for (int i = 0; i < 3; ++i) g_camera.ambient[i] = Lerp(fade->from[i], fade->to[i], t);
      return task->age > fade->duration ? 0 : 1;
    }
    case FXMSG_DRAW: return 1;
    default:
      delete fade;
      task->data = nullptr;
      return 0;
  }
}

// The parts of the state that are saved and restored on their own.
void CopyPoses(CameraState& to, const CameraState& from) {
  to.point = from.point;
  to.yaw = from.yaw;
  to.pitch = from.pitch;
  to.distance = from.distance;
  to.goal = from.goal;
}

void CopyProjection(CameraState& to, const CameraState& from) {
  to.near_plane = from.near_plane;
  to.far_plane = from.far_plane;
  to.field_of_view = from.field_of_view;
}

void CopySmoothing(CameraState& to, const CameraState& from) {
  to.point_divisor = from.point_divisor;
  to.angle_divisor = from.angle_divisor;
  to.distance_divisor = from.distance_divisor;
}

}  // namespace

CameraState* Cam_GetState() { return &g_camera; }

void Cam_InitState() {
  g_camera = kStartState;
  g_saved = kStartState;
  g_home = {D3DVECTOR(0, 0, 0), kHomeYaw, kHomePitch, kHomeDistance};
  g_path.start = g_path.end = g_home;
  g_path.start_eye = g_path.end_eye = D3DVECTOR(0, 0, 0);
  g_active_move = nullptr;
  g_shake = ShakeState{};
}

void Cam_ShowStageMap(int visible) {
  if (StageMap) StageMap->SetVisible(visible);
}

// --- Current state -------------------------------------------------------------------------------

void Cam_GetPoint(D3DVECTOR* out) { *out = g_camera.point; }
float Cam_GetYaw() { return g_camera.yaw; }
float Cam_GetPitch() { return g_camera.pitch; }
float Cam_GetDistance() { return g_camera.distance; }
void Cam_GetEye(D3DVECTOR* out) { *out = EyeOf(g_camera.point, g_camera.yaw, g_camera.pitch, g_camera.distance); }
void Cam_GetPose(CameraPose* out) { *out = CurrentPose(); }

void Cam_SetPose(const D3DVECTOR& point, float yaw, float pitch, float distance) {
  // Without this, a move in progress would overwrite the new pose at its next update.
  EndActiveMove();
  WriteBoth({point, yaw, pitch, distance});
}

void Cam_SetPointAndEye(const D3DVECTOR& point, const D3DVECTOR& eye) {
  EndActiveMove();
  WriteBoth(PoseOf(point, eye));
}

// Only sets the target; the visible pose follows through repeated calls of Cam_Smooth. A timed
// move writes the goal too and so replaces it.
void Cam_SetGoalPose(const D3DVECTOR& point, float yaw, float pitch, float distance) {
  g_camera.goal = {point, yaw, pitch, distance};
}

void Cam_SetGoalPointAndEye(const D3DVECTOR& point, const D3DVECTOR& eye) { g_camera.goal = PoseOf(point, eye); }

void Cam_SetSmoothing(int point_divisor, int angle_divisor, int distance_divisor) {
  g_camera.point_divisor = point_divisor;
  g_camera.angle_divisor = angle_divisor;
  g_camera.distance_divisor = distance_divisor;
}

void Cam_SetAmbient(float r, float g, float b) {
  g_camera.ambient[0] = r;
  g_camera.ambient[1] = g;
  g_camera.ambient[2] = b;
}

void Cam_SetAmbientRGBA(float r, float g, float b, float a) {
  Cam_SetAmbient(r, g, b);
  g_camera.ambient[3] = a;
}

void Cam_GetAmbient(float rgba_out[4]) { std::memcpy(rgba_out, g_camera.ambient, sizeof g_camera.ambient); }

void Cam_SetProjection(float near_plane, float far_plane, float field_of_view) {
  g_camera.near_plane = near_plane;
  g_camera.far_plane = far_plane;
  g_camera.field_of_view = field_of_view;
}

float Cam_GetNearPlane() { return g_camera.near_plane; }
float Cam_GetFarPlane() { return g_camera.far_plane; }
float Cam_GetFieldOfView() { return g_camera.field_of_view; }

// Turns a screen-like offset into world space: x goes along the horizontal direction at right
// angles to the view, y goes up, shortened by the cosine of the pitch, and z is not used. At yaw 0
// and pitch 0, (2, 3, 0) becomes (0, 3, 2).
D3DVECTOR* Cam_ViewOffset(D3DVECTOR* out, const D3DVECTOR& offset) {
  *out = D3DVECTOR(-SinF(g_camera.yaw) * offset.x, CosF(g_camera.pitch) * offset.y, CosF(g_camera.yaw) * offset.x);
  return out;
}

D3DVECTOR Cam_ViewOffset(const D3DVECTOR& offset) {
  D3DVECTOR v;
  return *Cam_ViewOffset(&v, offset);
}

// Multiplies v component by component with the unit direction from the point to the eye; it is not
// a rotation. With all three components equal to the distance, the result is the offset EyeOf
// adds.
D3DVECTOR* Cam_ScaleByEyeDirection(D3DVECTOR* out, const D3DVECTOR& v) {
  *out = D3DVECTOR(CosF(g_camera.yaw) * CosF(g_camera.pitch) * v.x, SinF(g_camera.pitch) * v.y,
                   SinF(g_camera.yaw) * CosF(g_camera.pitch) * v.z);
  return out;
}

// Each call covers a fixed share of the remaining gap, whatever the value of ms; only 0 stops it.
// With a divisor of 4, a distance of 40 heading for 60 goes to 45, then 48.75. A divisor of 1
// arrives at once.
void Cam_Smooth(DWORD ms) {
  if (ms == 0) return;
  // A divisor of 0 would throw the camera to infinity; it follows the goal at once instead.
  const float angle = static_cast<float>(g_camera.angle_divisor ? g_camera.angle_divisor : 1);
  const float distance = static_cast<float>(g_camera.distance_divisor ? g_camera.distance_divisor : 1);
  const float point = static_cast<float>(g_camera.point_divisor ? g_camera.point_divisor : 1);
  g_camera.yaw += (g_camera.goal.yaw - g_camera.yaw) / angle;
  g_camera.pitch += (g_camera.goal.pitch - g_camera.pitch) / angle;
  g_camera.distance += (g_camera.goal.distance - g_camera.distance) / distance;
  g_camera.point = g_camera.point + (g_camera.goal.point - g_camera.point) / point;
}

void Cam_ApplyToDevice() {
  D3DVECTOR eye;
  Cam_GetEye(&eye);
  const D3DVECTOR up(0, 1, 0);
  D3D_SetView(&eye, &g_camera.point, &up);
  const DWORD r = Fx_ByteOf(g_camera.ambient[0] * 255.0f);
  const DWORD g = Fx_ByteOf(g_camera.ambient[1] * 255.0f);
  const DWORD b = Fx_ByteOf(g_camera.ambient[2] * 255.0f);
  // The alpha byte is fixed at 255; ambient[3] is not sent to the device.
  D3D_SetAmbient(0xFF000000u | (r << 16) | (g << 8) | b);
  D3D_SetProjection(g_camera.near_plane, g_camera.far_plane, g_camera.field_of_view);
}

// --- Saved copy and home pose --------------------------------------------------------------------

void Cam_SaveState() { g_saved = g_camera; }
void Cam_RestoreState() { g_camera = g_saved; }

void Cam_SavePoses() { CopyPoses(g_saved, g_camera); }
void Cam_RestorePoses() { CopyPoses(g_camera, g_saved); }
void Cam_SaveAmbient() { std::memcpy(g_saved.ambient, g_camera.ambient, sizeof g_camera.ambient); }
void Cam_RestoreAmbient() { std::memcpy(g_camera.ambient, g_saved.ambient, sizeof g_camera.ambient); }
void Cam_SaveProjection() { CopyProjection(g_saved, g_camera); }
void Cam_RestoreProjection() { CopyProjection(g_camera, g_saved); }
// Narrower than Cam_SavePoses: the saved current pose is left as it was.
void Cam_SaveGoalPose() { g_saved.goal = g_camera.goal; }
void Cam_RestoreGoalPose() { g_camera.goal = g_saved.goal; }
void Cam_SaveSmoothing() { CopySmoothing(g_saved, g_camera); }
void Cam_RestoreSmoothing() { CopySmoothing(g_camera, g_saved); }

void Cam_GetSavedAmbient(float rgba_out[4]) { std::memcpy(rgba_out, g_saved.ambient, sizeof g_saved.ambient); }
void Cam_GetSavedPoint(D3DVECTOR* out) { *out = g_saved.point; }
float Cam_GetSavedYaw() { return g_saved.yaw; }
float Cam_GetSavedPitch() { return g_saved.pitch; }
float Cam_GetSavedDistance() { return g_saved.distance; }
void Cam_GetSavedGoalPose(CameraPose* out) { *out = g_saved.goal; }

// Each output may be null when the caller does not want that value.
void Cam_GetSavedProjection(float* near_out, float* far_out, float* field_of_view_out) {
  if (near_out) *near_out = g_saved.near_plane;
  if (far_out) *far_out = g_saved.far_plane;
  if (field_of_view_out) *field_of_view_out = g_saved.field_of_view;
}

void Cam_GetSavedSmoothing(int* point_out, int* angle_out, int* distance_out) {
  if (point_out) *point_out = g_saved.point_divisor;
  if (angle_out) *angle_out = g_saved.angle_divisor;
  if (distance_out) *distance_out = g_saved.distance_divisor;
}

void Cam_SetHomePose(const D3DVECTOR& point, float yaw, float pitch, float distance) {
  g_home = {point, yaw, pitch, distance};
}

void Cam_GetHomePoint(D3DVECTOR* out) { *out = g_home.point; }
float Cam_GetHomeYaw() { return g_home.yaw; }
float Cam_GetHomePitch() { return g_home.pitch; }
float Cam_GetHomeDistance() { return g_home.distance; }

// Only the pose comes from the home pose. Ambient, projection and smoothing come from the saved
// copy, so what was last saved there decides the result.
void Cam_ResetToHome() {
  WriteBoth(g_home);
  Cam_RestoreAmbient();
  Cam_RestoreProjection();
  Cam_RestoreSmoothing();
}

// --- Camera path ---------------------------------------------------------------------------------

void CamPath_SetStart(const D3DVECTOR& point, float yaw, float pitch, float distance) {
  g_path.start = {point, yaw, pitch, distance};
  g_path.start_eye = EyeOf(point, yaw, pitch, distance);
}

void CamPath_SetEnd(const D3DVECTOR& point, float yaw, float pitch, float distance) {
  g_path.end = {point, yaw, pitch, distance};
  g_path.end_eye = EyeOf(point, yaw, pitch, distance);
}

// Keeps the eye as given and derives the pose from it, where CamPath_SetStart does the reverse.
void CamPath_SetStartEye(const D3DVECTOR& point, const D3DVECTOR& eye) {
  g_path.start = PoseOf(point, eye);
  g_path.start_eye = eye;
}

void CamPath_SetEndEye(const D3DVECTOR& point, const D3DVECTOR& eye) {
  g_path.end = PoseOf(point, eye);
  g_path.end_eye = eye;
}

void CamPath_GetStartEye(D3DVECTOR* out) { *out = g_path.start_eye; }

// Blends the angles and distance, so the eye swings around the point in an arc instead of cutting
// straight across.
void CamPath_Lerp(float t_point, float t_yaw, float t_pitch, float t_distance) {
  WriteBoth(LerpPose(g_path.start, g_path.end, t_point, t_yaw, t_pitch, t_distance));
}

// Mode 0 gives a to the point and b to yaw, pitch and distance; mode 1 gives a to the point and b
// to the eye; any other mode does nothing.
void CamPath_ApplySplit(int mode, float a, float b) {
  if (mode == 0) {
    CamPath_Lerp(a, b, b, b);
  } else if (mode == 1) {
    // The eye goes in a straight line here. For a fixed point at the origin and eyes at (10, 0, 0)
    // and (-10, 0, 0), halfway lands on the point itself with distance 0, while mode 0 would hold
    // distance 10.
    Cam_SetPointAndEye(Lerp(g_path.start.point, g_path.end.point, a), Lerp(g_path.start_eye, g_path.end_eye, b));
  }
}

void CamPath_Apply(int mode, float t) {
  if (mode == 0)
    CamPath_Lerp(t, t, t, t);
  else if (mode == 1)
    CamPath_ApplySplit(1, t, t);
}

// --- Timed tasks -----------------------------------------------------------------------------------

EffectTask* Cam_MoveTo(DWORD duration, const D3DVECTOR& goal_point, float goal_yaw, float goal_pitch,
                       float goal_distance, int ease_kind) {
  return StartMove(duration, {goal_point, goal_yaw, goal_pitch, goal_distance}, ease_kind, 0, MoveProc);
}

EffectTask* Cam_MoveToPointAndEye(DWORD duration, const D3DVECTOR& point, const D3DVECTOR& eye, int ease_kind) {
  // The goal yaw comes from PoseOf and so lies in -pi to pi, which settles the way the camera
  // turns from its current yaw.
  return StartMove(duration, PoseOf(point, eye), ease_kind, 0, MoveProc);
}

EffectTask* Cam_MoveToShaking(DWORD duration, float amplitude, const D3DVECTOR& goal_point, float goal_yaw,
                              float goal_pitch, float goal_distance, int ease_kind) {
  return StartMove(duration, {goal_point, goal_yaw, goal_pitch, goal_distance}, ease_kind, amplitude,
                   ShakingMoveProc);
}

EffectTask* Cam_Shake(DWORD duration, float amplitude) {
  // A pure camera shake has no sprites to move instead, so without 3D no task is made and the
  // caller gets null.
  if (!Fx_Is3D()) return nullptr;
  return StartShake(duration, amplitude, nullptr, 0, 1);
}

// Which of the two is shaken, camera or sprites, is decided at each tick by Fx_Is3D, not here.
EffectTask* Cam_ShakeScene(DWORD duration, float amplitude, ISprite** sprites, int count) {
  return StartShake(duration, amplitude, sprites, count, 0);
}

EffectTask* Cam_FadeAmbientFrom(DWORD duration, const float from_rgba[4], const float to_rgba[4]) {
  EffectTask* task = AllocEffectTask();
  if (!task) return nullptr;
  auto* fade = new (std::nothrow) AmbientFade{duration, {}, {}};
  if (!fade) {
    task->active = 0;
    return nullptr;
  }
  // Both colours are copied, so the caller's arrays need not outlive the call.
  std::memcpy(fade->from, from_rgba, sizeof fade->from);
  std::memcpy(fade->to, to_rgba, sizeof fade->to);
  task->data = fade;
  task->proc = FadeProc;
  return task;
}

EffectTask* Cam_FadeAmbientRGBA(DWORD duration, const float rgba[4]) {
  // Passing the live ambient works because it is copied at the start; the fade then blends from
  // that fixed colour and not from its own output.
  return Cam_FadeAmbientFrom(duration, g_camera.ambient, rgba);
}

EffectTask* Cam_FadeAmbientRGBA(DWORD duration, float r, float g, float b, float a) {
  const float to[4] = {r, g, b, a};
  return Cam_FadeAmbientRGBA(duration, to);
}

EffectTask* Cam_FadeAmbient(DWORD duration, float r, float g, float b) {
  return Cam_FadeAmbientRGBA(duration, r, g, b, g_camera.ambient[3]);
}

EffectTask* Cam_GetActiveMove() { return g_active_move; }
int Cam_IsShaking() { return g_shake.running; }
