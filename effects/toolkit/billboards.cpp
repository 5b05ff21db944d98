/*
 * Collects textured quads that face the screen into one static batch and draws them texture by
 * texture. Adding a billboard files it in the batch under a shared task, and that task's messages
 * go to the batch's Run with Draw as the drawing step. Draw lets the batch walk its groups:
 * BuildQuad turns a billboard into four screen-space vertices, and a flush sends the collected
 * quads out as one indexed draw in 3D or as blits otherwise. The quad counter links the two steps,
 * so it has to be back at zero before the next group is built.
 */
#include "effects/toolkit/billboards.h"

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/item_batch.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "platform/win/using.h"

namespace {

constexpr int kSlots = kFxBillboardSlots;

// The buffers are sized for one quad per slot. With 2048 slots the highest vertex index is 8191,
// which fits a WORD; a much larger slot count would not.
struct Batch : FxItemBatch<FxBillboard, kSlots> {
  WORD indices[kSlots * 6] = {};
  bool indices_built = false;
  D3DTLVERTEX vertices[kSlots * 4] = {};
  int quads = 0;
  float pixel_scale = 0;
};
Batch g_batch;

// The pattern depends only on the quad's number, so the table is filled once and reused by each
// flush. Quad 1 gets 4, 5, 6, 6, 5, 7: two triangles sharing the edge from its second to its third
// vertex.
void BuildIndices() {
  if (g_batch.indices_built) return;
  for (int q = 0; q < kSlots; ++q) {
    const WORD b = static_cast<WORD>(4 * q);
    const WORD six[6] = {b, static_cast<WORD>(b + 1), static_cast<WORD>(b + 2), static_cast<WORD>(b + 2),
                         static_cast<WORD>(b + 1), static_cast<WORD>(b + 3)};
    for (int k = 0; k < 6; ++k) g_batch.indices[6 * q + k] = six[k];
  }
  g_batch.indices_built = true;
}

// Projects the centre and spreads the corners around it on the screen, in the order top left, top
// right, bottom left, bottom right. BuildIndices and Blit2D both rely on that order.
void BuildQuad(const FxBillboard& b) {
  const FxBillboardParams& p = b.params;
  D3DVECTOR s;
  float d = 0;
  D3D_ProjectToScreen(s, p.position, &d);
  // At the eye (or behind it) there is no size to give; the quad collapses to its point.
  const float k = d > 0 ? g_batch.pixel_scale / d : 0.0f;
  // These are half sizes in pixels. A width of 2 at scale 1, with a pixel scale of 600 and a depth
  // of 10, gives k = 60 and hx = 60, so the quad is 120 pixels wide.
  const float hx = p.width / 2 * p.scale.x * k;
  const float hy = p.height / 2 * p.scale.y * k;
  D3DTLVERTEX* v = &g_batch.vertices[4 * g_batch.quads];
  v[0] = D3DTLVERTEX(D3DVECTOR(s.x - hx, s.y - hy, s.z), d, p.diffuse, p.specular, p.tu0, p.tv0);
  v[1] = D3DTLVERTEX(D3DVECTOR(s.x + hx, s.y - hy, s.z), d, p.diffuse, p.specular, p.tu1, p.tv0);
  v[2] = D3DTLVERTEX(D3DVECTOR(s.x - hx, s.y + hy, s.z), d, p.diffuse, p.specular, p.tu0, p.tv1);
  v[3] = D3DTLVERTEX(D3DVECTOR(s.x + hx, s.y + hy, s.z), d, p.diffuse, p.specular, p.tu1, p.tv1);
  ++g_batch.quads;
}

void Blit2D(IDDSurface* texture) {
  IDDSurface* back = DD_GetBackBuffer();
  if (!back || !texture) return;
  const int mode = Fx_GetBlendMode();
  const float w = static_cast<float>(texture->GetWidth());
  const float h = static_cast<float>(texture->GetHeight());
  for (int q = 0; q < g_batch.quads; ++q) {
    // The first and last vertex are opposite corners, so they alone give both the screen rectangle
    // and the texture rectangle.
    const D3DTLVERTEX& a = g_batch.vertices[4 * q];
    const D3DTLVERTEX& z = g_batch.vertices[4 * q + 3];
    RECT dest = {TruncateToInt(a.sx), TruncateToInt(a.sy), TruncateToInt(z.sx), TruncateToInt(z.sy)};
    RECT src = {TruncateToInt(a.tu * w), TruncateToInt(a.tv * h), TruncateToInt(z.tu * w), TruncateToInt(z.tv * h)};
    // The blended blits take a position but no target size, so the picture keeps its own size and
    // is centred on the quad. A quad from 100 to 140 with a source 64 wide starts at 120 - 32 =
    // 88.
    if (mode != 0) {
      const int sw = src.right - src.left, sh = src.bottom - src.top;
      dest.left = (dest.left + dest.right) / 2 - sw / 2;
      dest.top = (dest.top + dest.bottom) / 2 - sh / 2;
    }
    DDBLTFX fx = {};
    fx.dwSize = sizeof fx;
    fx.dwAlphaSrcConst = a.color >> 24;
    switch (mode) {
      case 0:
        back->Blt(&dest, texture, &src, DDBLT_KEYSRC | DDBLT_WAIT, nullptr);
        break;
      case 1:
        back->BltAlpha(dest.left, dest.top, texture, &src, &fx);
        break;
      case 2:
        back->BltAdd(dest.left, dest.top, texture, &src, &fx);
        break;
      case 3:
        back->BltSub(dest.left, dest.top, texture, &src, &fx);
        break;
      default:
        break;
    }
  }
}

void Draw() {
  D3DContext* d3d = D3D_GetContext();
  const bool in_3d = Fx_Is3D() != 0;
  // Starting at 1 means that outside 3D, where the state is not read, the restoring step at the
  // end does nothing.
  DWORD colour_key = 1;
  if (in_3d) {
    D3D_GetRenderState(D3DRENDERSTATE_COLORKEYENABLE, &colour_key);
    if (!colour_key) D3D_SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
  }
  // The scale has to be fresh before the first BuildQuad, which reads it from the batch.
  if (d3d) Fx_GetPixelScale(&g_batch.pixel_scale, d3d->projection);
  g_batch.quads = 0;
  g_batch.DrawGroups(BuildQuad, [&](IDDSurface* texture) {
    if (in_3d) {
      if (d3d && d3d->device) {
        D3D_SetTexture(0, texture);
        d3d->device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, g_batch.vertices,
                                          static_cast<DWORD>(4 * g_batch.quads), g_batch.indices,
                                          static_cast<DWORD>(6 * g_batch.quads), 0);
        D3D_SetTexture(0, nullptr);
      }
    } else if (texture) {
      Blit2D(texture);
    }
    // The vertices have been used by now, so the next group can overwrite them from the start of
    // the buffer.
    g_batch.quads = 0;
  });
  if (in_3d && !colour_key) D3D_SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, FALSE);
}

}  // namespace

// Overwrites every field. The user data is stored as a bare pointer, so one already in the block
// is not freed here.
FxBillboardParams* FxBillboardParams_Set(FxBillboardParams* block, DWORD diffuse, DWORD specular, float tu0, float tv0,
                                         float tu1, float tv1, int blend_mode, int depth_test, float width,
                                         float height, float x, float y, float z, float scale_x, float scale_y,
                                         float scale_z, DWORD life, FxUserData* user_data) {
  block->diffuse = diffuse;
  block->specular = specular;
  block->tu0 = tu0;
  block->tv0 = tv0;
  block->tu1 = tu1;
  block->tv1 = tv1;
  block->blend_mode = blend_mode;
  block->depth_test = depth_test;
  block->width = width;
  block->height = height;
  block->position = D3DVECTOR(x, y, z);
  block->scale = D3DVECTOR(scale_x, scale_y, scale_z);
  block->life = life;
  block->user_data = user_data;
  return block;
}

// The index table is made ready here, before there can be a billboard to draw.
EffectTask* FxBillboard_Add(const FxBillboardParams& params, FxBillboardBehaviour behaviour, const char* texture_name) {
  BuildIndices();
  return g_batch.Add(params, kFxNodeBillboard, FxNode_LoadPieceTexture, texture_name, behaviour,
                     FxBillboard_TaskProc);
}

FxItemRef FxBillboard_LastRef() { return g_batch.LastRef(); }
FxBillboard* FxBillboard_Get(FxItemRef ref) { return g_batch.Get(ref); }

int FxBillboard_TaskProc(EffectTask* task, int message, DWORD ms) { return g_batch.Run(task, message, ms, Draw); }

int FxBillboard_Count() { return g_batch.count; }
int FxBillboard_TextureUses() { return g_batch.groups.TotalUses(); }
EffectTask* FxBillboard_Task() { return g_batch.task; }
