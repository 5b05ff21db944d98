// Domes: a band of a sphere between two rows of latitude (all rows a sphere, the upper half a
// dome, a few rows a belt), held in a vertex buffer and drawn double-sided as one indexed list,
// running as its own effect task (node kind 6). Unlike a ring it can be drawn by its owner: the
// head's spare word is its auto-draw flag. Main thread only.
#pragma once

#include "effects/toolkit/nodes.h"
#include "engine/graphics/surface.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

struct FxDomeParams {
  int slices = 0, stacks = 0;  // at most 16 each
  int first_row = 0, last_row = 0;  // last row 0: stacks
  float radius = 0;
  win::DWORD diffuse = 0, specular = 0;
  float tu0 = 0, tv0 = 0, tu1 = 0, tv1 = 0;
  int blend_mode = 0;
  int depth_test = 0;
  win::D3DVECTOR position{0, 0, 0};
  win::D3DVECTOR direction{0, 1, 0};  // the dome's +Y is turned onto it
  win::D3DVECTOR scale{1, 1, 1};
  win::DWORD life = 0;
  FxUserData* user_data = nullptr;  // owned
};

FxDomeParams* FxDomeParams_Set(FxDomeParams* block, int slices, int stacks, int first_row, int last_row, float radius,
                               win::DWORD diffuse, win::DWORD specular, float tu0, float tv0, float tu1, float tv1,
                               int blend_mode, int depth_test, float x, float y, float z, float dir_x, float dir_y,
                               float dir_z, float scale_x, float scale_y, float scale_z, win::DWORD life,
                               FxUserData* user_data);

struct FxDome;
using FxDomeBehaviour = int (*)(EffectTask* task, FxDome* dome, win::DWORD ms);

struct FxDome : FxNodeHead {
  FxDomeBehaviour behaviour = nullptr;
  IDDSurface* texture = nullptr;
  win::IDirect3DVertexBuffer7* vertex_buffer = nullptr;  // (slices + 1) × rows lit vertices
  FxDomeParams params;  // slices, stacks and last row as built
};

// The task, or null (the block's user data freed) when the pool is full, the vertex buffer
// cannot be made, or the shape has no faces: no slices or stacks, or rows not within 0..stacks
// with the first above the last.
EffectTask* Fx_CreateDome(const FxDomeParams& params, FxDomeBehaviour behaviour, const char* texture_name);
FxDome* Fx_DomeOf(EffectTask* task);
// Draws the dome of a dome task now with the device's draw flags; 0 for no (live) dome task.
int Fx_DrawDomeTask(EffectTask* task, win::DWORD flags);

// The triangles of a dome's rows first..last of slices × stacks, as indices into its vertex grid
// (slices + 1 a row); with both windings every triangle twice, once each way. Returns the count;
// out holds at least kFxDomeMaxIndices.
constexpr int kFxDomeMaxIndices = 2880;
int FxDome_BuildIndices(win::WORD* out, int slices, int stacks, int first_row, int last_row, bool both_windings);
