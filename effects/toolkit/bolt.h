// Lightning bolts: a jagged textured band from a start point through a middle control point to an
// end point. Its centre line is a cubic Hermite curve through the three points, cut into 4 to 32
// segments whose inner points are pushed sideways at random; the path is drawn anew once per
// flicker period, which makes the bolt crackle. In 3D the path is drawn as a camera-facing strip;
// without 3D effects the bolt is a vertical band of its texture blitted from the start point's
// screen height down to the end point. Each bolt is its own effect task with an optional
// behaviour; on top of it sit the bolt presets of the battle effects. Main thread only.
#pragma once

#include "effects/toolkit/nodes.h"
#include "engine/graphics/surface.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

constexpr int kBoltMaxSegments = 32;
constexpr int kBoltMinSegments = 4;

struct FxBoltParams {
  win::D3DVECTOR p0;  // start, in world space (or the bolt's own frame when transformed)
  win::D3DVECTOR p1;  // the control point the curve is pulled toward
  win::D3DVECTOR p2;  // end
  float width;        // strip width, world units
  float jitter;       // largest sideways offset of a path point
  int segments;       // kept to 4..32 by the bolt
  win::DWORD flicker;  // ms between new paths; 0 is taken as 1 by the bolt
  win::DWORD colour;   // 0xAARRGGBB of every vertex; the alpha is the 2D blend strength
  float tu0, tv0, tu1, tv1;  // tv1 - tv0 is the v advance per segment
  int blend_mode;            // BlendMode; also chooses the 2D blit
  int depth_test;
  win::DWORD life;   // ms for the presets; FxNode_End zeroes it
  FxUserData* user_data;  // owned; deleted when the bolt ends
  // With transform set, the points are scaled, turned by the Y angle about the own Y axis, turned
  // so that the own +Y lies along up, and moved by the translation.
  int transform;
  win::D3DVECTOR translation;
  win::D3DVECTOR up;
  float y_angle;  // radians
  win::D3DVECTOR scale;
};

struct FxBolt;
// Called on each update with the bolt's age in the task's age word; 0 ends the bolt.
using FxBoltBehaviour = int (*)(EffectTask* task, FxBolt* bolt, win::DWORD ms);

struct FxBolt : FxNodeHead {  // kind 4; its position is the translation
  FxBoltBehaviour behaviour;
  IDDSurface* texture;  // one reference held, or null
  FxBoltParams params;
  win::D3DVECTOR curve[kBoltMaxSegments + 1];  // the Hermite curve at segments + 1 even steps
  float offset_length[kBoltMaxSegments + 1];
  float offset_angle[kBoltMaxSegments + 1];  // radians
  win::D3DVECTOR path[kBoltMaxSegments + 1];  // the drawn centre line, path[0] = p0, path[n] = p2
  float v[kBoltMaxSegments + 1];              // texture v of each path point
};

// Fills the points and the fields up to the user data; no transform.
FxBoltParams* FxBoltParams_Set(FxBoltParams* block, const win::D3DVECTOR& p0, const win::D3DVECTOR& p1,
                               const win::D3DVECTOR& p2, float width, float jitter, int segments, win::DWORD flicker,
                               win::DWORD colour, float tu0, float tv0, float tu1, float tv1, int blend_mode,
                               int depth_test, win::DWORD life, FxUserData* user_data);
// Fills the placement and sets the transform flag; returns the block's scale.
win::D3DVECTOR* FxBoltParams_SetTransform(FxBoltParams* block, const win::D3DVECTOR& translation,
                                          const win::D3DVECTOR& up, float y_angle, const win::D3DVECTOR& scale);
win::D3DVECTOR* FxBolt_SetTransform(FxBolt* bolt, const win::D3DVECTOR& translation, const win::D3DVECTOR& up,
                                    float y_angle, const win::D3DVECTOR& scale);
// The same on the bolt of a live bolt task; null (changing nothing) for anything else.
win::D3DVECTOR* Fx_SetBoltTaskTransform(EffectTask* task, const win::D3DVECTOR& translation,
                                        const win::D3DVECTOR& up, float y_angle, const win::D3DVECTOR& scale);

// A new bolt task from a copy of the block, or null when the pool is full (the block's user data
// is then deleted: from the call on it is the bolt's). texture: a name in the texture folder, or
// null for none.
EffectTask* Fx_CreateBolt(const FxBoltParams* params, FxBoltBehaviour behaviour, const char* texture);
// A new random path.
void Fx_BoltBuildPath(FxBolt* bolt);
// The bolt of a live bolt task, or null.
FxBolt* Fx_GetBolt(EffectTask* task);

// The fading behaviour of the presets: the alpha falls from 255 to 0 over the life, then the
// bolt ends.
int Fx_BoltFade(EffectTask* task, FxBolt* bolt, win::DWORD ms);
int Fx_BoltHelixUpdate(EffectTask* task, FxBolt* bolt, win::DWORD ms);
int Fx_BoltBurstUpdate(EffectTask* task, FxBolt* bolt, win::DWORD ms);

// A "thunder.bmp" bolt from a full block that fades over its life.
EffectTask* Fx_ThunderBolt(const FxBoltParams* params);
// A bolt through three points whose width, jitter and segments follow the distance d from p0 to
// p2; flicker: crackling every min(life / 100, 25) ms, else one path for the whole life.
EffectTask* Fx_StrikeBolt(win::DWORD life, const win::D3DVECTOR* p0, const win::D3DVECTOR* p1,
                          const win::D3DVECTOR* p2, float width_factor, int flicker);
// From a to b through their midpoint.
EffectTask* Fx_BoltAtoB(win::DWORD life, const win::D3DVECTOR* a, const win::D3DVECTOR* b, float width_factor,
                        int flicker, float jitter_factor);

// A spinning helix of half-turn bolts rising around the centre (angles in radians, spin in
// radians a second); the last segment bolt created, or null.
EffectTask* Fx_BoltHelix(win::DWORD life, float start_angle, float spin, const win::D3DVECTOR& centre, float width,
                         float radius, float height, float turns);
EffectTask* Fx_BoltHelixRandom(win::DWORD life, const win::D3DVECTOR& centre, float radius, float height,
                               float turns);
// Two bolts out from the centre and back, spreading and fading; the second bolt, or null.
EffectTask* Fx_BoltBurst(win::DWORD life, const win::D3DVECTOR& centre, float size);

// Strikes from the sky at a point: a sprite and a bolt down from 17 units above.
EffectTask* Fx_ShockStrike(win::D3DVECTOR point);
EffectTask* Fx_ExplodeStrike(win::D3DVECTOR point);
// With a white ring flash, a smoke burst, a sprite and a camera shake before a wide bolt.
void Fx_ThunderStrike(win::D3DVECTOR point);
