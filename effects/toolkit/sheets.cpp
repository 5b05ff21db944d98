/*
 * Runs a flat, textured grid as an effect task. Fx_CreateSheet fills the vertex buffer with
 * positions, colours and texture coordinates, then starts SheetProc, which calls the behaviour on
 * update and DrawSheet on draw. DrawSheet refreshes the texture coordinates from the params at
 * each draw, so a behaviour can scroll the texture by changing tu0 or tv0 alone.
 */
#include "effects/toolkit/sheets.h"

#include <algorithm>

#include "effects/toolkit/helpers.h"
#include "engine/graphics/d3d_layer.h"
#include "platform/win/using.h"

namespace {

constexpr int kMaxCells = 32;
// Scratch space shared by all sheets and refilled at each draw. At 32×32 cells it holds 6144
// indices over 1089 vertices, well within a WORD.
WORD g_indices[kMaxCells * kMaxCells * 6];

// With positions false only tu and tv are written, so changes a behaviour has made to vertex
// positions or colours survive the draw.
void FillVertices(D3DLVERTEX* v, const FxSheetParams& p, bool positions) {
  const int c = p.columns, r = p.rows;
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= c; ++j) {
      D3DLVERTEX& out = v[i * (c + 1) + j];
      if (positions) {
        // Centres the grid on the origin in the XZ plane, with the first row at +depth / 2. A
        // width of 4 over 2 columns gives x = -2, 0 and 2.
        out = D3DLVERTEX(D3DVECTOR(static_cast<float>(j) * p.width / static_cast<float>(c) - p.width / 2, 0,
                                   p.depth / 2 - static_cast<float>(i) * p.depth / static_cast<float>(r)),
                         p.colour, p.specular, 0, 0);
      }
      out.tu = p.tu0 + static_cast<float>(j) * p.du;
      out.tv = p.tv0 + static_cast<float>(i) * p.dv;
    }
  }
}

void DrawSheet(FxSheet& sheet) {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return;
  const FxSheetParams& p = sheet.params;
  D3DMATRIX m;
  Fx_PlacementMatrix(m, p.position, p.direction, p.scale);
  const int c = p.columns;
  int k = 0;
  for (int r = 0; r < p.rows; ++r) {
    for (int col = 0; col < c; ++col) {
      const int a = r * (c + 1) + col;
      // Splits a cell into two triangles sharing a diagonal. With 2 columns, the second cell of
      // row 0 has a = 1 and yields 1, 2, 4 and 2, 5, 4.
      const int six[6] = {a, a + 1, a + c + 1, a + 1, a + c + 2, a + c + 1};
      for (int n : six) g_indices[k++] = static_cast<WORD>(n);
    }
  }
  D3DLVERTEX* v = FxNode_LockVertices(sheet.vertex_buffer, nullptr);
  if (!v) return;
  FillVertices(v, p, false);
  sheet.vertex_buffer->Unlock();
  FxNode_DrawIndexed(d3d->device, m, sheet.vertex_buffer, static_cast<DWORD>((c + 1) * (p.rows + 1)), g_indices,
                     static_cast<DWORD>(k), 0);
}

int SheetProc(EffectTask* task, int message, DWORD ms) {
  auto* sheet = static_cast<FxSheet*>(task->data);
  switch (message) {
    case FXMSG_UPDATE:
      return sheet->behaviour ? sheet->behaviour(task, sheet, ms) : 0;
    case FXMSG_DRAW:
      D3D_SetTexture(0, sheet->texture);
      Fx_SetBlendMode(sheet->params.blend_mode, sheet->params.depth_test);
      D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, sheet->lighting ? TRUE : FALSE);
      DrawSheet(*sheet);
      D3D_SetTexture(0, nullptr);
      return 1;
    default:
      return FxNode_FreeMesh(task, sheet);
  }
}

}  // namespace

FxSheetParams* FxSheetParams_Set(FxSheetParams* block, int columns, int rows, float width, float depth, DWORD colour,
                                 DWORD specular, float tu0, float tv0, float du, float dv, int blend_mode,
                                 int depth_test, float x, float y, float z, float dir_x, float dir_y, float dir_z,
                                 float scale_x, float scale_y, float scale_z, DWORD life, FxUserData* user_data) {
  block->columns = columns;
  block->rows = rows;
  block->width = width;
  block->depth = depth;
  block->colour = colour;
  block->specular = specular;
  block->tu0 = tu0;
  block->tv0 = tv0;
  block->du = du;
  block->dv = dv;
  FxParams_SetPlacement(block, blend_mode, depth_test, D3DVECTOR(x, y, z), D3DVECTOR(dir_x, dir_y, dir_z),
                        D3DVECTOR(scale_x, scale_y, scale_z), life, user_data);
  return block;
}

EffectTask* Fx_CreateSheet(const FxSheetParams& params, FxSheetBehaviour behaviour, const char* texture_name) {
  FxSheetParams p = params;
  // Larger grids are cut down to what g_indices can hold. Width and depth stay the same, so the
  // cells grow, and fewer steps of du and dv are taken.
  p.columns = std::min(p.columns, kMaxCells);
  p.rows = std::min(p.rows, kMaxCells);
  IDirect3DVertexBuffer7* buffer = nullptr;
  D3DLVERTEX* v = nullptr;
  const DWORD count = p.columns >= 1 && p.rows >= 1 ? static_cast<DWORD>((p.columns + 1) * (p.rows + 1)) : 0;
  EffectTask* task = FxNode_BeginMesh(count, params.user_data, &buffer, &v);
  if (!task) return nullptr;
  FillVertices(v, p, true);
  buffer->Unlock();
  auto* sheet = new FxSheet;
  // The limited copy is stored, not the caller's params, because DrawSheet derives its vertex and
  // index counts from it and they must match the buffer.
  sheet->params = p;
  sheet->vertex_buffer = buffer;
  sheet->texture = FxNode_LoadTexture(texture_name);
  sheet->behaviour = behaviour;
  sheet->lighting = 1;
  FxNode_SetHead(sheet, kFxNodeSheet, &sheet->params.life, &sheet->params.position);
  FxNode_Start(task, sheet, SheetProc);
  return task;
}

FxSheet* Fx_SheetOf(EffectTask* task) { return static_cast<FxSheet*>(FxNode_Of(task, kFxNodeSheet)); }

void FxSheet_SetLighting(FxSheet* sheet, int on) {
  // Null is accepted, so the overload below can pass on the result of Fx_SheetOf for a task that
  // is not a sheet.
  if (sheet) sheet->lighting = on;
}

void FxSheet_SetLighting(EffectTask* task, int on) { FxSheet_SetLighting(Fx_SheetOf(task), on); }
