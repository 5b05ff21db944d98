// Grid sheets: a flat textured rectangle divided into a grid of cells in a vertex buffer (a floor
// of light, a sheet of cloud, a flat wave). It lies in its own X-Z plane, turned so that its +Y
// points along a direction, scaled and moved to a position, and can scroll its texture; its
// behaviour animates it and decides how long it lives. A node of kind 3. Main thread only.
#pragma once

#include "effects/toolkit/nodes.h"
#include "engine/graphics/surface.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

struct FxSheetParams {
  int columns = 0, rows = 0;  // at most 32 each
  float width = 0, depth = 0;  // extents along X and Z
  win::DWORD colour = 0, specular = 0;
  float tu0 = 0, tv0 = 0;  // the texture offset of the first vertex
  float du = 0, dv = 0;    // the texture step per column and per row
  int blend_mode = 0;
  int depth_test = 0;
  win::D3DVECTOR position{0, 0, 0};
  win::D3DVECTOR direction{0, 1, 0};
  win::D3DVECTOR scale{1, 1, 1};
  win::DWORD life = 0;
  FxUserData* user_data = nullptr;  // owned
};

FxSheetParams* FxSheetParams_Set(FxSheetParams* block, int columns, int rows, float width, float depth,
                                 win::DWORD colour, win::DWORD specular, float tu0, float tv0, float du, float dv,
                                 int blend_mode, int depth_test, float x, float y, float z, float dir_x, float dir_y,
                                 float dir_z, float scale_x, float scale_y, float scale_z, win::DWORD life,
                                 FxUserData* user_data);

struct FxSheet;
using FxSheetBehaviour = int (*)(EffectTask* task, FxSheet* sheet, win::DWORD ms);

struct FxSheet : FxNodeHead {
  FxSheetBehaviour behaviour = nullptr;
  IDDSurface* texture = nullptr;
  win::IDirect3DVertexBuffer7* vertex_buffer = nullptr;  // (columns + 1) × (rows + 1), row by row
  FxSheetParams params;
  int lighting = 1;
};

// The task, or null (the block's user data freed) when the pool is full, the grid has no cells or
// the vertex buffer cannot be made or filled.
EffectTask* Fx_CreateSheet(const FxSheetParams& params, FxSheetBehaviour behaviour, const char* texture_name);
FxSheet* Fx_SheetOf(EffectTask* task);
void FxSheet_SetLighting(FxSheet* sheet, int on);
void FxSheet_SetLighting(EffectTask* task, int on);
