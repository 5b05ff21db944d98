// The battle's camera and scene light: one global CameraState that the battle turns into the
// Direct3D view, projection and ambient light once a frame, and that everything else only reads
// and writes. Timed moves, shakes and ambient fades run as tasks of the effect pool; they and
// the setters share the state in the order they run. Angles are never wrapped here.
// Main thread only.
#pragma once

#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "engine/terrain/map.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

struct CameraPose {
  win::D3DVECTOR point;  // look-at point
  float yaw;
  float pitch;
  float distance;
};

struct CameraState {
  float ambient[4];  // red, green, blue, alpha, 0..1; the alpha is never applied
  float near_plane;
  float far_plane;
  float field_of_view;  // radians
  float yaw;  // the current pose
  float pitch;
  float distance;
  int point_divisor;  // the battle's per-frame smoothing toward the goal
  int angle_divisor;
  int distance_divisor;
  win::D3DVECTOR point;  // the current look-at point
  CameraPose goal;
};

// The state itself: the battle reads and writes it directly.
CameraState* Cam_GetState();
// Everything back to its values at program start (the pose, the saved copy, the home pose, the
// path, no active move, no shake). The pool's tasks are not touched.
void Cam_InitState();

// The battle stage; while its visible flag is clear the battle does not draw it.
extern IMap* StageMap;
void Cam_ShowStageMap(int visible);

// --- Current state ---------------------------------------------------------------------------
// Ending the active move: its duration becomes 0, so it ends at its next update without writing.
void Cam_GetPoint(win::D3DVECTOR* out);
float Cam_GetYaw();
float Cam_GetPitch();
float Cam_GetDistance();
void Cam_GetEye(win::D3DVECTOR* out);
void Cam_GetPose(CameraPose* out);
// End the active move; write goal and current pose.
void Cam_SetPose(const win::D3DVECTOR& point, float yaw, float pitch, float distance);
void Cam_SetPointAndEye(const win::D3DVECTOR& point, const win::D3DVECTOR& eye);
// The goal alone; the battle's smoothing (or a running move) takes it from there.
void Cam_SetGoalPose(const win::D3DVECTOR& point, float yaw, float pitch, float distance);
void Cam_SetGoalPointAndEye(const win::D3DVECTOR& point, const win::D3DVECTOR& eye);
void Cam_SetSmoothing(int point_divisor, int angle_divisor, int distance_divisor);
void Cam_SetAmbient(float r, float g, float b);
void Cam_SetAmbientRGBA(float r, float g, float b, float a);
void Cam_GetAmbient(float rgba_out[4]);
void Cam_SetProjection(float near_plane, float far_plane, float field_of_view);
float Cam_GetNearPlane();
float Cam_GetFarPlane();
float Cam_GetFieldOfView();
// An offset across (x) and up (y) the view as a world offset; z is not used.
win::D3DVECTOR* Cam_ViewOffset(win::D3DVECTOR* out, const win::D3DVECTOR& offset);
win::D3DVECTOR Cam_ViewOffset(const win::D3DVECTOR& offset);
// v scaled component-wise by the eye direction.
win::D3DVECTOR* Cam_ScaleByEyeDirection(win::D3DVECTOR* out, const win::D3DVECTOR& v);

// What the battle does with the state once a frame: eases the current pose toward the goal (in
// frames whose elapsed time is not 0), then sets the device's view, ambient light and projection.
void Cam_Smooth(win::DWORD ms);
void Cam_ApplyToDevice();

// --- Saved copy and home pose ------------------------------------------------------------------
void Cam_SaveState();
// Neither of these ends the active move.
void Cam_RestoreState();
void Cam_SavePoses();
void Cam_RestorePoses();
void Cam_SaveAmbient();
void Cam_RestoreAmbient();
void Cam_SaveProjection();
void Cam_RestoreProjection();
void Cam_SaveGoalPose();
void Cam_RestoreGoalPose();
void Cam_SaveSmoothing();
void Cam_RestoreSmoothing();
void Cam_GetSavedAmbient(float rgba_out[4]);
void Cam_GetSavedPoint(win::D3DVECTOR* out);
float Cam_GetSavedYaw();
float Cam_GetSavedPitch();
float Cam_GetSavedDistance();
void Cam_GetSavedGoalPose(CameraPose* out);
void Cam_GetSavedProjection(float* near_out, float* far_out, float* field_of_view_out);
void Cam_GetSavedSmoothing(int* point_out, int* angle_out, int* distance_out);
void Cam_SetHomePose(const win::D3DVECTOR& point, float yaw, float pitch, float distance);
void Cam_GetHomePoint(win::D3DVECTOR* out);
float Cam_GetHomeYaw();
float Cam_GetHomePitch();
float Cam_GetHomeDistance();
// Current and goal pose to the home pose; ambient, projection and divisors to the saved copy.
// Does not end the active move.
void Cam_ResetToHome();

// --- Camera path -------------------------------------------------------------------------------
void CamPath_SetStart(const win::D3DVECTOR& point, float yaw, float pitch, float distance);
void CamPath_SetEnd(const win::D3DVECTOR& point, float yaw, float pitch, float distance);
void CamPath_SetStartEye(const win::D3DVECTOR& point, const win::D3DVECTOR& eye);
void CamPath_SetEndEye(const win::D3DVECTOR& point, const win::D3DVECTOR& eye);
void CamPath_GetStartEye(win::D3DVECTOR* out);
// Current and goal pose between start and end, each part by its own factor; does not end the
// active move.
void CamPath_Lerp(float t_point, float t_yaw, float t_pitch, float t_distance);
// Mode 0: by the angles; mode 1: point and eye along straight lines (ends the active move).
void CamPath_ApplySplit(int mode, float a, float b);
void CamPath_Apply(int mode, float t);

// --- Timed tasks (null when the pool is full) -------------------------------------------------
EffectTask* Cam_MoveTo(win::DWORD duration, const win::D3DVECTOR& goal_point, float goal_yaw, float goal_pitch,
                       float goal_distance, int ease_kind);
EffectTask* Cam_MoveToPointAndEye(win::DWORD duration, const win::D3DVECTOR& point, const win::D3DVECTOR& eye,
                                  int ease_kind);
EffectTask* Cam_MoveToShaking(win::DWORD duration, float amplitude, const win::D3DVECTOR& goal_point, float goal_yaw,
                              float goal_pitch, float goal_distance, int ease_kind);
// 3D effects only: null while Fx_Is3D() is clear.
EffectTask* Cam_Shake(win::DWORD duration, float amplitude);
// Moves the camera with 3D effects, without them the first 8 of the units' sprites.
EffectTask* Cam_ShakeScene(win::DWORD duration, float amplitude, ISprite** sprites, int count);
// The ambient red, green and blue from where they are to the given colour; alpha stays.
EffectTask* Cam_FadeAmbient(win::DWORD duration, float r, float g, float b);
EffectTask* Cam_FadeAmbientRGBA(win::DWORD duration, float r, float g, float b, float a);
EffectTask* Cam_FadeAmbientRGBA(win::DWORD duration, const float rgba[4]);
EffectTask* Cam_FadeAmbientFrom(win::DWORD duration, const float from_rgba[4], const float to_rgba[4]);

// The camera move that drives the camera now, or null.
EffectTask* Cam_GetActiveMove();
// Whether a shake runs.
int Cam_IsShaking();
