/*
 * Throws a one-shot flash of light along a given direction. Each of the 32 particles gets a random
 * velocity built around the +Y axis, which one shared matrix then turns onto the direction.
 */
#include "effects/toolkit/sparkle_burst.h"

#include "effects/toolkit/comets.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/rings.h"
#include "engine/files/system_report.h"
#include "engine/graphics/vector_math.h"
#include "platform/win/using.h"

ISprite* Fx_SparkleBurst(float x, float y, float z, float dx, float dy, float dz, int kind) {
  const D3DVECTOR position(x, y, z), direction(dx, dy, dz);
  if (Fx_Is3D()) {
    Fx_RingFlash(position, direction, 0.5f, kind);
    Fx_RingFlash(position, direction, 0.5f, 6);
  }
  D3DMATRIX m;
  Fx_RotationBetween(m, D3DVECTOR(0, 1, 0), direction);
  ISprite* last = nullptr;
  for (int i = 0; i < 32; ++i) {
    // Speeds run from 6 to 12, so the particles spread into a band rather than one thin ring.
    const float speed = Fx_Random01() * 6 + 6;
    D3DVECTOR v = Fx_RandomDirectionOnAxes(1, 0, 1) * speed;
    D3D_TransformVector(v, v, m);
    const int colour = GetRandom(2) ? kind : 6;
    const int size = GetRandom(3);
    // A failed spawn keeps the earlier sprite, so null means that none of the 32 was made.
    if (ISprite* s = Fx_SpawnLight(400, &position, v.x, v.y, v.z, 0, 0, 0, colour, size)) last = s;
  }
  return last;
}
