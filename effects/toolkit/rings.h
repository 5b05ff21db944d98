// Rings: a band of triangles between two circles (circle A at a height above circle B), held in
// a vertex buffer and drawn as one triangle strip, running as its own effect task (node kind 5).
// A flat disc or annulus, a tube or a cone band from the same mesh; a behaviour animates it each
// frame. On top: the ring animation with its control record, and the presets the battle effects
// call: ring waves, ring flashes and the "effect07" flash. 3D only: the presets answer null while
// 3D effects are off. Main thread only.
#pragma once

#include "effects/toolkit/nodes.h"
#include "engine/graphics/surface.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

struct FxRingParams {
  int segments = 0;
  float height_a = 0, radius_a = 0, radius_b = 0;
  win::DWORD colour_a = 0, colour_b = 0;  // 0xAARRGGBB
  float tu0 = 0, tv_a = 0, tu1 = 0, tv_b = 0;
  int blend_mode = 0;
  int depth_test = 0;
  win::D3DVECTOR position{0, 0, 0};
  win::D3DVECTOR up{0, 1, 0};
  float y_angle = 0;  // radians about the ring's own Y axis
  win::D3DVECTOR scale{1, 1, 1};
  win::DWORD life = 0;  // ms for the presets, a keep flag for others
  FxUserData* user_data = nullptr;  // owned
};

FxRingParams* FxRingParams_Set(FxRingParams* block, int segments, float height_a, float radius_a, float radius_b,
                               win::DWORD colour_a, win::DWORD colour_b, float tu0, float tv_a, float tu1, float tv_b,
                               int blend_mode, int depth_test, float x, float y, float z, float up_x, float up_y,
                               float up_z, float y_angle, float scale_x, float scale_y, float scale_z, win::DWORD life,
                               FxUserData* user_data);

struct FxRing;
using FxRingBehaviour = int (*)(EffectTask* task, FxRing* ring, win::DWORD ms);

// The head's spare word is the auto-draw flag: 1 after creation; an effect that draws the ring
// itself (Fx_DrawRingTask) sets it to 0.
struct FxRing : FxNodeHead {
  FxRingBehaviour behaviour = nullptr;
  IDDSurface* texture = nullptr;
  win::IDirect3DVertexBuffer7* vertex_buffer = nullptr;  // 2 × segments + 2 lit vertices
  FxRingParams params;
};

// The task, or null (the block's user data freed) when the pool is full, segments is below 1 or
// the vertex buffer cannot be made or filled.
EffectTask* Fx_CreateRing(const FxRingParams& params, FxRingBehaviour behaviour, const char* texture_name);
// The ring of a ring task (null for anything else or an ended ring).
FxRing* Fx_RingOf(EffectTask* task);
// Draws the ring now; 0 for no (live) ring task.
int Fx_DrawRingTask(EffectTask* task);
void Fx_ScaleMatrixOf(win::D3DMATRIX& m, const win::D3DVECTOR& v);
// The placement of a ring (and of a bolt): scaled, turned about Y by the angle, its +Y turned onto
// up, and moved to the position.
void Fx_RingMatrix(win::D3DMATRIX& m, const win::D3DVECTOR& position, const win::D3DVECTOR& up, float y_angle,
                   const win::D3DVECTOR& scale);

// The ring animation's control record (the ring's user data).
struct FxRingAnim : FxUserData {
  int face_camera = 0;  // up = eye − look-at point every frame
  int fade_mode = 0;    // 0 linear fall, else rise, hold, fall
  float scale_from = 0, scale_to = 0;
  float u_scroll_a = 0, u_scroll_b = 0;  // u per second; the sign of B gives the spin direction
  float v_scroll = 0;
  float height_from = 0, height_to = 0;
};
int Fx_RingAnimUpdate(EffectTask* task, FxRing* ring, win::DWORD ms);

struct FxFlash07Ring : FxUserData {
  float u_speed = 0;     // u per second
  float rise_speed = 0;  // units per second
  win::DWORD colour = 0;  // 0x00RRGGBB
};
int Fx_Flash07RingUpdate(EffectTask* task, FxRing* ring, win::DWORD ms);

// The bright ring colours (RGB) of a colour kind for the three columns: 0 the ring flash, 1 the
// flashes 12, 24 and Ex, 2 the effect07 flash. A value outside 0..8 is itself an RGB colour.
enum FxRingColourColumn { kRingFlashColours = 0, kRingFlashExColours = 1, kFlash07Colours = 2 };
win::DWORD Fx_RingColour(int kind, int column);
// The glow colours (RGB) of the ring wave: kinds 0..7; 8 is black; other values are RGB.
win::DWORD Fx_RingWaveColour(int kind);

// --- Presets (null while 3D effects are off) -------------------------------------------------
EffectTask* Fx_RingWave(const win::D3DVECTOR& position, int shrink, float speed, int kind);
EffectTask* Fx_RingWaveOnUnit(ISprite* unit, int shrink, float speed, int kind);
// direction (0, 0, 0) faces the camera.
EffectTask* Fx_RingFlash(const win::D3DVECTOR& position, const win::D3DVECTOR& direction, float tv_b, int kind);
EffectTask* Fx_RingFlashOnUnit(ISprite* unit, const win::D3DVECTOR& direction, float tv_b, int kind);
struct FxRingFlash12Args {
  win::DWORD life = 0;
  win::D3DVECTOR position{0, 0, 0};
  win::D3DVECTOR direction{0, 1, 0};
  float scale_from = 0, scale_to = 0;
  int kind = 0;
};
EffectTask* Fx_RingFlash12(FxRingFlash12Args args);
EffectTask* Fx_RingFlash24(win::DWORD life, const win::D3DVECTOR& position, float height, float scroll,
                           float scale_from, float scale_to, int kind);
EffectTask* Fx_RingFlashEx(win::DWORD life, const win::D3DVECTOR& position, float scale_from, float scale_to,
                           float scroll, float height_from, float height_to, int kind);
EffectTask* Fx_RingFlashEx1(win::DWORD life, const win::D3DVECTOR& position, float scroll, float height_from,
                            float height_to, int kind);
// Twelve spinning rings rising at the point; without 3D effects two light spirals and null.
EffectTask* Fx_Flash07(const win::D3DVECTOR& position, int kind);
EffectTask* Fx_Flash07OnUnit(ISprite* unit, int kind);
