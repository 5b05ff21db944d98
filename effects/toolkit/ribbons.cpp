/*
 * Keeps a trail's points, oldest first, in parallel arrays of age, place and texture v, and draws
 * them as one triangle strip built in screen space. Each update ages the points and then calls the
 * behaviour, which can add head points through FxRibbon_AddPoint. Once points stop coming, ageing
 * alone ends the task.
 */
#include "effects/toolkit/ribbons.h"

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/vector_math.h"
#include "platform/win/using.h"

namespace {

int RibbonProc(EffectTask* task, int message, DWORD ms) {
  auto* r = static_cast<FxRibbon*>(task->data);
  switch (message) {
    case FXMSG_UPDATE: {
      // The texture slides by its whole tv range each second: a range of 2 adds 0.032 to v in 16
      // ms.
      const float scroll = (r->params.tv1 - r->params.tv0) * static_cast<float>(ms) / 1000;
      int dead = 0;
      for (int i = 0; i <= r->newest; ++i) {
        if (r->ages[i] > r->params.point_life) {
          ++dead;
        } else {
          r->ages[i] += ms;
          r->v[i] += scroll;
        }
      }
      // Expired points keep their entries and are only counted. The test runs before the
      // behaviour, so a trail given no new point until all have expired ends even if its behaviour
      // would go on.
      if (dead == r->newest + 1) return 0;
      if (r->behaviour && r->behaviour(task, r, ms) == 0) r->behaviour = nullptr;
      return 1;
    }
    case FXMSG_DRAW:
      // Drawing needs two points: with one, the direction of the last point would be taken from
      // screen[-1].
      if (r->newest > 0) {
        D3D_SetTexture(0, r->texture);
        Fx_SetBlendMode(r->params.blend_mode, r->params.depth_test);
        if (Fx_Is3D()) FxRibbon_Draw(r);
        D3D_SetTexture(0, nullptr);
      }
      return 1;
    default:
      FxNode_Release(r->params.user_data, r->texture, nullptr);
      delete r;
      task->data = nullptr;
      return 0;
  }
}

}  // namespace

EffectTask* FxRibbon_Create(const FxRibbonParams& params, FxRibbonBehaviour behaviour, const char* texture_name) {
  EffectTask* task = AllocEffectTask();
  if (!task) {
    delete params.user_data;
    return nullptr;
  }
  auto* r = new FxRibbon;
  r->params = params;
  r->texture = Fx_Is3D() ? FxNode_LoadTexture(texture_name) : nullptr;
  r->behaviour = behaviour;
  r->head = params.start;
  r->newest = 0;
  r->ages[0] = 0;
  r->points[0] = params.start;
  r->v[0] = params.tv0;
  FxNode_SetHead(r, kFxNodeRibbon, &r->params.life, &r->head);
  FxNode_Start(task, r, RibbonProc);
  return task;
}

FxRibbon* FxRibbon_Of(EffectTask* task) { return static_cast<FxRibbon*>(FxNode_Of(task, kFxNodeRibbon)); }

int FxRibbon_AddPoint(FxRibbon* r, const D3DVECTOR& point) {
  r->head = point;
  // With all 129 entries held, the shift drops entry 0 and frees the last one, so entry n - 1
  // below is the previous head in either case.
  if (r->newest == kFxRibbonPoints - 1) {
    for (int k = 1; k < kFxRibbonPoints; ++k) {
      r->ages[k - 1] = r->ages[k];
      r->points[k - 1] = r->points[k];
      r->v[k - 1] = r->v[k];
    }
  } else {
    ++r->newest;
  }
  const int n = r->newest;
  const FxRibbonParams& p = r->params;
  // The texture is laid along the band by distance in the proportions of its rectangle; a
  // rectangle without width has none, and its v stays where it was.
  const float per_unit = p.tu1 != p.tu0 ? (p.tv1 - p.tv0) / (p.tu1 - p.tu0) : 0.0f;
  r->ages[n] = 0;
  r->points[n] = point;
  // With tu from 0 to 1 and tv from 0 to 2, per_unit is 2, and a point 3 world units further on
  // gets a v higher by 6.
  r->v[n] = r->v[n - 1] + Magnitude(point - r->points[n - 1]) * per_unit;
  return 1;
}

void FxRibbon_Draw(FxRibbon* r) {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return;
  const FxRibbonParams& p = r->params;
  float pixel_scale = 0;
  Fx_GetPixelScale(&pixel_scale, d3d->projection);
  const int count = r->newest + 1;
  D3DVECTOR screen[kFxRibbonPoints];
  float depth[kFxRibbonPoints];
  for (int i = 0; i < count; ++i) D3D_ProjectToScreen(screen[i], r->points[i], &depth[i]);
  D3DTLVERTEX vertices[2 * kFxRibbonPoints];
  for (int i = 0; i < count; ++i) {
    DWORD colour = 0;
    // At age 250 of 1000 the alpha is 0.75 * 255, cut to 191; for the oldest point it falls to
    // 149. A point_life of 0 never reaches the division.
    if (r->ages[i] < p.point_life) {
      DWORD a = static_cast<DWORD>(
          TruncateToInt((1.0f - static_cast<float>(r->ages[i]) / static_cast<float>(p.point_life)) * 255));
      if (i == 0) a = a * 200 / 255;
      colour = a << 24 | (p.colour & 0xFFFFFF);
    }
    // Two points in one place give no direction: the band narrows to a point there.
    const D3DVECTOR u =
        Fx_SafeNormalize(i < count - 1 ? screen[i + 1] - screen[i] : screen[i] - screen[i - 1]);
    // Half the band's width on screen, smaller with distance. A depth of 0 or less gives 0, so
    // both vertices fall on the point itself.
    const float k = depth[i] > 0 ? p.width / 2 * pixel_scale / depth[i] : 0.0f;
    const D3DVECTOR s = u * k;
    const D3DVECTOR& q = screen[i];
    vertices[2 * i] = D3DTLVERTEX(D3DVECTOR(q.x - s.y, q.y + s.x, q.z), depth[i], colour, 0, p.tu1, r->v[i]);
    vertices[2 * i + 1] = D3DTLVERTEX(D3DVECTOR(q.x + s.y, q.y - s.x, q.z), depth[i], colour, 0, p.tu0, r->v[i]);
  }
  d3d->device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, vertices, static_cast<DWORD>(2 * count), 0);
}
