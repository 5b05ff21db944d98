/*
 * Runs domes that swell, hold and shrink while their texture scrolls, and reshapes a dome into a
 * column. The control record travels as the dome's user data; from it and the task's age
 * Fx_DomeFlashUpdate works out scale and fade afresh each frame, while the scroll adds up in the
 * vertex buffer. In the two presets the phase times add up to the dome's life. A control with the
 * break flag hands the dome to Fx_BreakDome in the update that ends it.
 */
#include "effects/toolkit/dome_flash.h"

#include <algorithm>
#include <cmath>

#include "effects/toolkit/dome_break.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/light_flash.h"
#include "engine/files/system_report.h"
#include "engine/graphics/vector_math.h"
#include "platform/win/using.h"

namespace {

constexpr int kColumns = 17;  // a 16-slice dome's row

// The height share of a vertex between the bottom (y = −1) and the top (y = 1) alpha.
float HeightShare(const FxDomeFlashCtrl& c, float y) {
  // The alphas may lie outside 0..1 to shift where the fade begins. With top 1 and bottom -0.6 the
  // share is 0.2 at y = 0 and reaches zero at y = -0.25; everything below is clear.
  return std::clamp(c.bottom_alpha + (c.top_alpha - c.bottom_alpha) * (y + 1) / 2, 0.0f, 1.0f);
}

FxDomeFlashCtrl* Control(DWORD grow, DWORD hold, DWORD shrink, float start, float middle, float end, float v_scroll,
                         float top, float bottom, int flags) {
  auto* c = new FxDomeFlashCtrl;
  c->grow = grow;
  c->hold = hold;
  c->shrink = shrink;
  c->start_scale = start;
  c->middle_scale = middle;
  c->end_scale = end;
  c->v_scroll = v_scroll;
  c->top_alpha = top;
  c->bottom_alpha = bottom;
  c->flags = flags;
  return c;
}

// A null unit gives the origin.
D3DVECTOR UnitPosition(ISprite* unit) {
  D3DVECTOR p(0, 0, 0);
  if (unit) unit->GetPos3D(&p);
  return p;
}

}  // namespace

EffectTask* Fx_DomeFlash(const FxDomeParams& params, const char* texture_name) {
  return Fx_CreateDome(params, Fx_DomeFlashUpdate, texture_name);
}

EffectTask* Fx_DomeFlash06(const FxDomeParams& params) { return Fx_DomeFlash(params, "effect06.bmp"); }

EffectTask* Fx_DomeFlashWith(FxDomeParams params, FxDomeFlashCtrl* control, const char* texture_name) {
  // The old record is freed although params is a copy, so the caller's own pointer to it is dead
  // afterwards, and control must not be that same record.
  delete params.user_data;  // replaced by the control record
  params.user_data = control;
  return Fx_DomeFlash(params, texture_name);
}

EffectTask* Fx_DomeFlash06With(FxDomeParams params, FxDomeFlashCtrl* control) {
  return Fx_DomeFlashWith(params, control, "effect06.bmp");
}

int Fx_DomeFlashUpdate(EffectTask* task, FxDome* dome, DWORD ms) {
  FxDomeParams& p = dome->params;
  const DWORD age = task->age;
  auto* c = dynamic_cast<FxDomeFlashCtrl*>(p.user_data);
  if (p.life < age) {
    // Must happen before returning 0, while the dome still has the vertices, texture and scale the
    // fragments are made from.
    if (c && (c->flags & kDomeFlashBreak)) Fx_BreakDome(dome);
    return 0;
  }
  if (!c) return 1;
  float s = c->middle_scale;
  float k = 0;
  if (age < c->grow) {
    // With grow 150, start 0.1 and middle 2.0, age 75 gives 0.1 + 1.9 * 0.5 = 1.05. A grow of 0
    // never gets here, so it cannot divide by zero.
    s = c->start_scale + (c->middle_scale - c->start_scale) * static_cast<float>(age) / static_cast<float>(c->grow);
  } else if (age >= c->grow + c->hold) {
    // A shrink of no time is over at once.
    k = c->shrink ? static_cast<float>(age - c->grow - c->hold) / static_cast<float>(c->shrink) : 1.0f;
    // With grow 150, hold 0, shrink 1500 and scales 2.0 to 2.4, age 900 gives k = 0.5 and scale
    // 2.2.
    s = c->middle_scale + (c->end_scale - c->middle_scale) * k;
  }
  Fx_UniformScale(p.scale, s);
  const bool cubic = (c->flags & kDomeFlashCubicFade) != 0;
  // Without scroll or cubic fade the buffer is not locked at all, so the top and bottom alpha are
  // not applied either.
  if ((c->v_scroll == 0 || !dome->texture) && !cubic) return 1;

  const float dv = static_cast<float>(ms) * c->v_scroll / 1000;
  // The cube holds the brightness for long and drops it late: halfway through the shrink, k = 0.5,
  // the fade is still 0.875.
  const float fade = cubic ? 1 - k * k * k : 1.0f;
  const float a = 255 * fade;
  DWORD n = 0;
  D3DLVERTEX* v = FxNode_LockVertices(dome->vertex_buffer, &n);
  // A failed lock costs this frame's scroll and fade; the dome lives on with its new scale.
  if (!v) return 1;
  // In this blend mode the height share and the fade dim the colour channels as well as the alpha;
  // in the others the diffuse colour stays whole. Both start from p.diffuse, so the dimming does
  // not build up from frame to frame.
  if (p.blend_mode == kBlendInverseColour) {
    const float r = static_cast<float>((p.diffuse >> 16) & 0xFF) / 255 * fade;
    const float g = static_cast<float>((p.diffuse >> 8) & 0xFF) / 255 * fade;
    const float b = static_cast<float>(p.diffuse & 0xFF) / 255 * fade;
    for (DWORD i = 0; i < n; ++i) {
      v[i].tv += dv;
      const float h = HeightShare(*c, v[i].y) * 255;
      v[i].color = ClampedByte(a / 255 * h) << 24 | ClampedByte(r * h) << 16 | ClampedByte(g * h) << 8 |
                   ClampedByte(b * h);
    }
  } else {
    for (DWORD i = 0; i < n; ++i) {
      v[i].tv += dv;
      v[i].color = ClampedByte(a * HeightShare(*c, v[i].y)) << 24 | (p.diffuse & 0xFFFFFF);
    }
  }
  dome->vertex_buffer->Unlock();
  return 1;
}

EffectTask* Fx_DomeFlashAt(float x, float y, float z, const D3DVECTOR& direction, int kind) {
  // Checked before the control record is allocated, so nothing has to be freed on this way out.
  if (!Fx_Is3D()) return nullptr;
  FxDomeParams p;
  FxDomeParams_Set(&p, 16, 16, 0, 10, 1.0f, 0xFF000000 | Fx_GlowColour(kind, kGlowDomeFlash), 0xFF191919, 0, 0, 1.0f,
                   2.0f, kBlendAdditive, 0, x, y, z, direction.x, direction.y, direction.z, 0.1f, 0.1f, 0.1f, 1200,
                   Control(100, 1100, 0, 0.1f, 1.5f, 1.5f, -1.0f, 1.0f, -0.6f, 0));
  return Fx_DomeFlash06(p);
}

EffectTask* Fx_DomeFlashAtUnit(ISprite* unit, const D3DVECTOR& direction, int kind) {
  const D3DVECTOR at = UnitPosition(unit);
  return Fx_DomeFlashAt(at.x, at.y + 0.4f, at.z, direction, kind);
}

EffectTask* Fx_DomeFlashOnUnit(ISprite* unit, int kind) {
  const D3DVECTOR at = UnitPosition(unit);
  const float r = static_cast<float>(GetRandom(100)) / 100;
  FxDomeParams p;
  // The random r shifts both ends of the v range alike, so the flashes start at different places
  // in the texture but keep the same span of 2.
  FxDomeParams_Set(&p, 16, 16, 0, 16, 1.0f, 0xFF000000 | Fx_GlowColour(kind, kGlowDomeFlash), 0xFF191919, 0, r, 1.0f,
                   r + 2, kBlendAdditive, 0, at.x, at.y, at.z, 0, 1, 0, 0.1f, 0.1f, 0.1f, 1650,
                   Control(150, 0, 1500, 0.1f, 2.0f, 2.4f, 0.8f, 1.0f, 0.4f, kDomeFlashBreak));
  return Fx_DomeFlash06(p);
}

EffectTask* Fx_DomeColumn(float x, float y, float z, float dx, float dy, float dz, float radius, float length,
                          DWORD colour) {
  FxDomeParams p;
  FxDomeParams_Set(&p, 16, 16, 0, 16, radius, colour, 0, 0, 0, 1.0f, 4.0f, kBlendAdditive, 1, x, y, z, dx, dy, dz, 1,
                   1, 1, 1, nullptr);
  EffectTask* task = Fx_CreateDome(p, Fx_DomeColumnScroll, "effect06.bmp");
  FxDome* dome = Fx_DomeOf(task);
  if (!dome) return nullptr;
  DWORD n = 0;
  D3DLVERTEX* v = FxNode_LockVertices(dome->vertex_buffer, &n);
  // The loop below writes up to row 16 of a grid of 17 by 17, so it needs 289 vertices.
  if (!v || n < kColumns * kColumns) {
    if (v) dome->vertex_buffer->Unlock();
    dome->params.life = 0;  // ends at its next update
    return nullptr;
  }
  const float tv1 = dome->params.tv1;
  // Rows 9 to 16, the lower half, are stretched into the tail: their y runs evenly from -length /
  // 8 to -length, while x and z stay as built.
  for (int w = 9; w <= 16; ++w) {
    const int k = w - 8;
    for (int j = 0; j < kColumns; ++j) {
      D3DLVERTEX& vertex = v[w * kColumns + j];
      // Reads the y of the dome before it is overwritten below; the order matters. The further
      // down a vertex was, the clearer it gets, with alpha 0 at y = -radius. A radius of 0 gives
      // alpha 0 without dividing.
      const float share = radius != 0 ? std::min(std::fabs(vertex.y / radius) * 255, 255.0f) : 255.0f;
      vertex.color = ClampedByte(255 - share) << 24 | (vertex.color & 0xFFFFFF);
      vertex.y = -length * static_cast<float>(k) / 8;
      // Each row advances by tv1 / 8: with tv1 = 4 row 9 gets 3 and row 16 gets 6.5.
      vertex.tv = tv1 / 16 * static_cast<float>(2 * w - 6);
    }
  }
  dome->vertex_buffer->Unlock();
  return task;
}

int Fx_DomeColumnScroll(EffectTask*, FxDome* dome, DWORD ms) {
  DWORD n = 0;
  if (D3DLVERTEX* v = FxNode_LockVertices(dome->vertex_buffer, &n)) {
    // One texture height a second, so 50 ms move it by 0.05. The column has no time limit of its
    // own here: it stays until someone sets its life to 0.
    for (DWORD i = 0; i < n; ++i) v[i].tv -= static_cast<float>(ms) / 1000;
    dome->vertex_buffer->Unlock();
  }
  return dome->params.life != 0 ? 1 : 0;
}

void Fx_DomeAlphaFalloff(FxDome* dome) {
  if (!dome) return;
  const FxDomeParams& p = dome->params;
  // The row arithmetic below fits domes of 16 slices with rows 0 to 16; other shapes are left
  // unchanged.
  if (p.slices != 16 || p.first_row != 0 || p.last_row != 16) return;
  DWORD n = 0;
  D3DLVERTEX* v = FxNode_LockVertices(dome->vertex_buffer, &n);
  if (!v) return;
  if (n >= kColumns * kColumns) {
    for (int row = 9; row <= 16; ++row) {
      const float c = std::cos(static_cast<float>(row) * kFxPi / 16);
      for (int j = 0; j < kColumns; ++j) {
        DWORD& colour = v[row * kColumns + j].color;
        // Starts from the alpha stored in the vertex, so a second call on the same dome applies
        // the factor again.
        const float a = static_cast<float>(colour >> 24) / 255;
        colour = Fx_ByteOf(a * c * 255) << 24 | (colour & 0xFFFFFF);
      }
    }
  }
  dome->vertex_buffer->Unlock();
}
