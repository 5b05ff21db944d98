/*
 * Turns a dome's faces into separate triangles and animates them. Fx_BreakDome reads the corners
 * from the dome's locked vertex buffer through a cached index list and gives each triangle a
 * fragment record with its motion. Fx_DomeFragmentUpdate then moves, turns, shrinks and fades the
 * triangle from that record until its life is over.
 */
#include "effects/toolkit/dome_break.h"

#include <algorithm>
#include <cstring>

#include "effects/toolkit/helpers.h"
#include "engine/files/system_report.h"
#include "platform/win/using.h"

namespace {

// Holds a single shape, so domes of two shapes breaking in turn rebuild the list each time.
struct IndexCache {
  int key[4] = {17, 17, 17, 17};  // no dome has this shape
  WORD indices[kFxDomeMaxIndices] = {};
  int count = 0;
  int builds = 0;
};
IndexCache g_cache;

float RandomSpread() { return static_cast<float>(GetRandom(200)) / 100 - 1; }
float RandomSpin() { return static_cast<float>(GetRandom(100)) / 10000 - 0.005f; }

}  // namespace

int Fx_BreakDome(FxDome* dome) {
  if (!dome) return 0;
  const FxDomeParams& p = dome->params;
  const int key[4] = {p.slices, p.stacks, p.first_row, p.last_row};
  if (std::memcmp(key, g_cache.key, sizeof key) != 0) {
    g_cache.count = FxDome_BuildIndices(g_cache.indices, p.slices, p.stacks, p.first_row, p.last_row, false);
    std::memcpy(g_cache.key, key, sizeof key);
    ++g_cache.builds;
  }
  const char* name = nullptr;
  if (dome->texture) {
    const char* full = dome->texture->GetName();
    const char* slash = std::strrchr(full, '\\');
    // The dome's texture name may carry a path; the part after the last backslash is what the
    // triangles load by.
    name = slash ? slash + 1 : full;
    if (!*name) name = nullptr;  // a texture that failed to load has no name to load again
  }
  DWORD n = 0;
  D3DLVERTEX* v = FxNode_LockVertices(dome->vertex_buffer, &n);
  if (!v) return 0;
  const float start_alpha = static_cast<float>(p.diffuse >> 24) / 255;
  for (int t = 0; t + 2 < g_cache.count; t += 3) {
    const D3DLVERTEX* c[3];
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      const WORD i = g_cache.indices[t + k];
      // Guards the read of the locked buffer: the first face with an index past the n vertices
      // ends the loop, and the faces before it still fly.
      inside = inside && i < n;
      c[k] = inside ? &v[i] : nullptr;
    }
    if (!inside) break;
    auto* fragment = new FxDomeFragment;
    const D3DVECTOR spread = Fx_SafeNormalize(D3DVECTOR(RandomSpread(), RandomSpread(), RandomSpread()));
    // Units per ms, growing with the dome's size: radius 1 and scale 2.4 give 1 / 120 * 2.4 =
    // 0.02.
    fragment->velocity = spread / 120 * p.radius * p.scale;
    const float sx = RandomSpin(), sy = RandomSpin(), sz = RandomSpin();
    fragment->second = D3DVECTOR(sx, sy, sz);
    fragment->start_alpha = start_alpha;
    FxTriangleParams block;
    // The corners stay in the dome's own space and its position, direction and scale are passed
    // on, so each piece starts where its face was.
    FxTriangleParams_Set(&block, c[0]->x, c[0]->y, c[0]->z, c[1]->x, c[1]->y, c[1]->z, c[2]->x, c[2]->y, c[2]->z,
                         p.diffuse, p.diffuse, p.diffuse, p.specular, c[0]->tu, c[0]->tv, c[1]->tu, c[1]->tv,
                         c[2]->tu, c[2]->tv, p.blend_mode, 0, p.position.x, p.position.y, p.position.z,
                         p.direction.x, p.direction.y, p.direction.z, p.scale.x, p.scale.y, p.scale.z, 1500,
                         fragment);
    Fx_AddTriangle(block, Fx_DomeFragmentUpdate, name);
  }
  dome->vertex_buffer->Unlock();
  return 1;
}

int Fx_DomeFragmentUpdate(EffectTask* task, FxTriangle* triangle, DWORD ms) {
  FxTriangleParams& p = triangle->params;
  const DWORD age = task->age;
  if (p.life < age) return 0;
  auto* f = dynamic_cast<FxDomeFragment*>(p.user_data);
  if (!f) return 1;
  const float dt = static_cast<float>(ms);
  p.direction = Fx_SafeNormalize(p.direction + f->second * dt);
  p.position += f->velocity * dt;
  // The drag follows the move, so this frame still used the old speed. A 20 ms frame keeps 0.96 of
  // it; from 500 ms on the clamp stops the piece instead of reversing it.
  f->velocity *= std::clamp(1 - dt * 0.002f, 0.0f, 1.0f);
  p.scale *= 1 - dt * 0.003f;
  if (p.blend_mode == 0) return 1;
  const float s = 1 - static_cast<float>(age) / static_cast<float>(p.life);
  for (DWORD& colour : p.colours) {
    // A new random gain per corner makes the piece flicker: a draw of 0 gives s, 100 gives 2 * s.
    // Colour builds on the last frame's value, whereas alpha is computed afresh from start_alpha.
    const float gain = s * (static_cast<float>(GetRandom(200)) / 100 + 1);
    DWORD out = ClampedByte(s * f->start_alpha * 255) << 24;
    for (int shift = 16; shift >= 0; shift -= 8) {
      const float channel = static_cast<float>((colour >> shift) & 0xFF) / 255;
      out |= ClampedByte(std::min(1.0f, channel * gain) * 255) << shift;
    }
    colour = out;
  }
  return 1;
}

int Fx_DomeBreakIndexBuilds() { return g_cache.builds; }
