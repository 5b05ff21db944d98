/*
 * Builds a dome's vertices at creation and its index list afresh at each draw. Fx_CreateDome
 * settles the shape, has BuildMesh fill the locked buffer and starts a task on DomeProc, which
 * hands updates to the behaviour, draws while the spare word is 1 and frees the mesh on other
 * messages. FxDome_BuildIndices counts in the grid that BuildMesh lays out, so the two must change
 * together.
 */
#include "effects/toolkit/domes.h"

#include <algorithm>
#include <cmath>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/graphics/d3d_layer.h"
#include "platform/win/using.h"

namespace {

// Writes the rows from the top down, slices + 1 vertices a row, so v needs room for (slices + 1) ×
// (last − first + 1). The rows must differ, since the texture step divides by last − first. With
// 16 stacks a row spans 11.25°, so row 4 lies at 90 − 45 = 45° of latitude.
void BuildMesh(D3DLVERTEX* v, const FxDomeParams& p) {
  const int s = p.slices, n = p.stacks, f = p.first_row, l = p.last_row;
  for (int r = f; r <= l; ++r) {
    const float phi = (90.0f - 180.0f / static_cast<float>(n) * static_cast<float>(r)) * kFxDegree;
    // The cosine of a rounded 90° is not exactly 0; forcing it closes each pole to a point.
    const float rho = r == 0 || r == n ? 0.0f : std::cos(phi) * p.radius;
    const float y = std::sin(phi) * p.radius;
    const float tv = p.tv0 + (p.tv1 - p.tv0) / static_cast<float>(l - f) * static_cast<float>(r - f);
    for (int j = 0; j <= s; ++j) {
      // The last column sits exactly on the first but carries tu1, so the texture reaches its end
      // at the seam instead of running back to tu0.
      const float lambda = j == s ? 0.0f : 2 * kFxPi * static_cast<float>(j) / static_cast<float>(s);
      const float tu = j == s ? p.tu1 : p.tu0 + (p.tu1 - p.tu0) / static_cast<float>(s) * static_cast<float>(j);
      *v++ = D3DLVERTEX(D3DVECTOR(std::cos(lambda) * rho, y, std::sin(lambda) * rho), p.diffuse, p.specular, tu, tv);
    }
  }
}

void DrawDome(const FxDome& dome, DWORD flags) {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device || !dome.vertex_buffer) return;
  const FxDomeParams& p = dome.params;
  D3D_SetTexture(0, dome.texture);
  Fx_SetBlendMode(p.blend_mode, p.depth_test);
  DWORD lighting = 0;
  D3D_GetRenderState(D3DRENDERSTATE_LIGHTING, &lighting);
  // The vertices carry finished colours, so lighting is off for the draw and put back only if it
  // was on.
  if (lighting) D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  D3DMATRIX m;
  Fx_PlacementMatrix(m, p.position, p.direction, p.scale);
  WORD indices[kFxDomeMaxIndices];
  const int count = FxDome_BuildIndices(indices, p.slices, p.stacks, p.first_row, p.last_row, true);
  FxNode_DrawIndexed(d3d->device, m, dome.vertex_buffer, FxNode_VertexCount(dome.vertex_buffer), indices,
                     static_cast<DWORD>(count), flags);
  if (lighting) D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  D3D_SetTexture(0, nullptr);
}

int DomeProc(EffectTask* task, int message, DWORD ms) {
  auto* dome = static_cast<FxDome*>(task->data);
  switch (message) {
    case FXMSG_UPDATE:
      if (Fx_IsPaused()) {
        // Paused time is taken off the age and the behaviour is not called; drawing stops as well.
        task->age -= ms;
        return 1;
      }
      return dome->behaviour ? dome->behaviour(task, dome, ms) : 0;
    case FXMSG_DRAW:
      if (!Fx_IsPaused() && dome->spare == 1) DrawDome(*dome, 0);
      return 1;
    default:
      return FxNode_FreeMesh(task, dome);
  }
}

}  // namespace

FxDomeParams* FxDomeParams_Set(FxDomeParams* block, int slices, int stacks, int first_row, int last_row, float radius,
                               DWORD diffuse, DWORD specular, float tu0, float tv0, float tu1, float tv1,
                               int blend_mode, int depth_test, float x, float y, float z, float dir_x, float dir_y,
                               float dir_z, float scale_x, float scale_y, float scale_z, DWORD life,
                               FxUserData* user_data) {
  block->slices = slices;
  block->stacks = stacks;
  block->first_row = first_row;
  block->last_row = last_row;
  block->radius = radius;
  block->diffuse = diffuse;
  block->specular = specular;
  block->tu0 = tu0;
  block->tv0 = tv0;
  block->tu1 = tu1;
  block->tv1 = tv1;
  FxParams_SetPlacement(block, blend_mode, depth_test, D3DVECTOR(x, y, z), D3DVECTOR(dir_x, dir_y, dir_z),
                        D3DVECTOR(scale_x, scale_y, scale_z), life, user_data);
  return block;
}

int FxDome_BuildIndices(WORD* out, int s, int n, int f, int l, bool both) {
  int k = 0;
  auto tri = [&](int a, int b, int c) {
    out[k++] = static_cast<WORD>(a);
    out[k++] = static_cast<WORD>(b);
    out[k++] = static_cast<WORD>(c);
    if (both) {
      out[k++] = static_cast<WORD>(a);
      out[k++] = static_cast<WORD>(c);
      out[k++] = static_cast<WORD>(b);
    }
  };
  // These limits keep the output within kFxDomeMaxIndices: 16 × 16 gives 32 cap and 448 band
  // triangles, and 480 × 3 × 2 windings = 2880.
  if (s < 1 || s > 16 || n < 1 || n > 16 || f < 0 || l > n || f >= l) return 0;
  // All vertices of row 0 share the pole, so a slice needs one triangle here, not two. With 4
  // slices, slice 0 is 0, 6, 5.
  if (f == 0)
    for (int c = 0; c < s; ++c) tri(c, c + s + 2, c + s + 1);
  // The bands between the caps, two triangles a slice. Rows count from f because the buffer starts
  // at the first row: with 4 slices, f = 2 and e = 3, base is 5 and slice 0 gives 5, 6, 10 and 6,
  // 11, 10.
  for (int e = std::max(f, 1); e < std::min(l, n - 1); ++e) {
    const int base = (s + 1) * (e - f);
    for (int c = 0; c < s; ++c) {
      tri(base + c, base + c + 1, base + c + s + 1);
      tri(base + c + 1, base + c + s + 2, base + c + s + 1);
    }
  }
  if (l == n) {
    const int base = (s + 1) * (l - f);
    for (int c = 0; c < s; ++c) tri(base + c, base + c - s - 1, base + c - s);
  }
  return k;
}

EffectTask* Fx_CreateDome(const FxDomeParams& params, FxDomeBehaviour behaviour, const char* texture_name) {
  FxDomeParams p = params;
  p.slices = std::min(p.slices, 16);
  p.stacks = std::min(p.stacks, 16);
  // Comes after the clamp, so a defaulted last row fits the reduced stacks; an explicit last row
  // of 20 with 20 stacks is refused, as stacks is 16 by then.
  if (p.last_row == 0) p.last_row = p.stacks;
  const bool shaped = p.slices >= 1 && p.stacks >= 1 && p.first_row >= 0 && p.last_row <= p.stacks &&
                      p.first_row < p.last_row;
  IDirect3DVertexBuffer7* buffer = nullptr;
  D3DLVERTEX* v = nullptr;
  const DWORD count = shaped ? static_cast<DWORD>((p.slices + 1) * (p.last_row - p.first_row + 1)) : 0;
  EffectTask* task = FxNode_BeginMesh(count, params.user_data, &buffer, &v);
  if (!task) return nullptr;
  BuildMesh(v, p);
  buffer->Unlock();
  auto* dome = new FxDome;
  dome->params = p;
  dome->vertex_buffer = buffer;
  dome->texture = FxNode_LoadTexture(texture_name);
  dome->behaviour = behaviour;
  // The head keeps addresses inside the dome's own params; the local p would be gone after the
  // return.
  FxNode_SetHead(dome, kFxNodeDome, &dome->params.life, &dome->params.position);
  dome->spare = 1;
  FxNode_Start(task, dome, DomeProc);
  return task;
}

FxDome* Fx_DomeOf(EffectTask* task) { return static_cast<FxDome*>(FxNode_Of(task, kFxNodeDome)); }

// Checks neither the pause flag nor the spare word, so an owner that has cleared the latter
// decides by itself when to draw.
int Fx_DrawDomeTask(EffectTask* task, DWORD flags) {
  FxDome* dome = Fx_DomeOf(task);
  if (!dome) return 0;
  DrawDome(*dome, flags);
  return 1;
}
