/*
 * Shows the colour-kind glows: a sprite whose alpha rises and falls with its age, and 32 triangles
 * that spread and turn around the same point. Each flash keeps its life and age in a static table
 * indexed by the sprite's place in the sprite pool, and its step callback gets that record as the
 * user word. A burst starts a flash, then hands its rays to the triangle batch with their speed
 * and spin as user data. The ray callback changes the triangle's parameters in place, so growth
 * and rotation build up from step to step.
 */
#include "effects/toolkit/light_flash.h"

#include <algorithm>
#include <cmath>

#include "effects/toolkit/camera.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/motions.h"
#include "effects/toolkit/twinkles.h"
#include "engine/files/system_report.h"
#include "engine/graphics/vector_math.h"
#include "platform/win/using.h"

namespace {

constexpr const char* kFlashFiles[9] = {"light_r.kel", "light_g.kel", "light_b.kel", "light_y.kel", "light_p.kel",
                                        "light_o.kel", "light_w.kel", "light_s.kel", "light_w.kel"};

struct FlashRecord {
  DWORD life;
  DWORD age;
  int mode;  // 2, or 3 (subtract) for kind 8
};
constexpr DWORD kGlow[9][3] = {
    {0xCC3333, 0xCC3333, 0xCC3333}, {0x197F19, 0x197F19, 0x197F19}, {0x3333CC, 0x3333CC, 0x3333CC},
    {0x7F7F19, 0x7F7F19, 0x7F7F19}, {0x993399, 0x993399, 0x993399}, {0xB26633, 0xB26633, 0xB26633},
    {0x7F7F7F, 0x4C4C4C, 0x999999}, {0x194CCC, 0x194CCC, 0x000000}, {0xFFFFFFFF, 0x4C4C4C, 0x000000},
};

// The flash's result is dropped, so the rays appear even where no flash could be made. Returns the
// task of the last ray that was added, or null when none was.
EffectTask* Burst(DWORD flash_life, DWORD ray_life, float speed_factor, int spin_range, int column, float x, float y,
                  float z, int kind) {
  Fx_LightFlash(flash_life, x, y, z, kind);
  const D3DVECTOR at(x, y, z);
  if (!Fx_Is3D()) {
    Fx_TwinkleBurst(at, 0, 0, kind);
    return Fx_TwinkleBurst(at, 0, 0, kind);
  }
  const DWORD colour = Fx_GlowColour(kind, column);
  EffectTask* last = nullptr;
  for (int i = 0; i < 32; ++i) {
    float theta = static_cast<float>(GetRandom(360)) * kFxDegree;
    const D3DVECTOR c1(0.1f * std::cos(theta), 0, 0.1f * std::sin(theta));
    // The added 7 degrees keeps the two outer corners apart, so a ray has width even when the
    // random part is 0.
    theta += static_cast<float>(GetRandom(13) + 7) * kFxDegree;
    const D3DVECTOR c2(0.1f * std::cos(theta), 0, 0.1f * std::sin(theta));
    // Owned by the triangle from here on: the item batch deletes the user data on removal and when
    // an add fails.
    auto* ray = new FxBurstRay;
    ray->speed = static_cast<float>(GetRandom(60) + 40) * speed_factor;
    // Subtracting the range centres the spin on 0, so that rays turn both ways.
    ray->spin = static_cast<float>(GetRandom(spin_range * 2) - spin_range) * kFxDegree;
    ray->kind = kind;
    FxTriangleParams p;
    FxTriangleParams_Set(&p, 0, 0, 0, c1.x, c1.y, c1.z, c2.x, c2.y, c2.z, colour, colour, colour, 0, 0.5f, 0, 0, 1, 1,
                         1, kind == 8 ? kBlendInverseColour : kBlendAdditive, 0, x, y, z, 0, 1, 0, 1, 1, 1, ray_life,
                         ray);
    // A ray that finds no place is skipped, and last keeps the task of an earlier one.
    if (EffectTask* t = Fx_AddTriangle(p, Fx_LightBurstRayUpdate, nullptr)) last = t;
  }
  return last;
}

// One record per record of the sprite pool: a flash released by anyone leaves nothing allocated.
FlashRecord g_records[kSpritePoolSize];

}  // namespace

ISprite* Fx_LightFlash(DWORD life, float x, float y, float z, int kind) {
  // Must come first, as kind indexes the file table.
  if (kind < 0 || kind > 8) return nullptr;
  ISprite* sprite = CreateSprite(kFlashFiles[kind], 1);
  if (!sprite) return nullptr;
  if (!sprite->SetAnimation("L", kFxPlayLooping, 0)) {
    ISprite::Release(sprite);  // it could never end
    return nullptr;
  }
  sprite->SetPos3D(x, y, z);
  sprite->SetAlpha(0);
  const int mode = kind == 8 ? 3 : 2;
  if (mode == 3) sprite->SetBlendMode(3);
  // No two live sprites share a pool place, so the record can be overwritten whole; that also
  // clears the age an earlier flash left there.
  FlashRecord& record = g_records[sprite - GetSpritePool()];
  record = FlashRecord{life, 0, mode};
  sprite->SetUpdateCallback(Fx_LightFlashUpdate, reinterpret_cast<uintptr_t>(&record));
  return sprite;
}

ISprite* Fx_LightFlashOnUnit(DWORD life, ISprite* unit, int kind) {
  D3DVECTOR p(0, 0, 0);
  // Without a unit the flash stands at (0, 0.4, 0).
  if (unit) unit->GetPos3D(&p);
  return Fx_LightFlash(life, p.x, p.y + 0.4f, p.z, kind);
}

int Fx_LightFlashUpdate(ISprite* sprite, int ms, uintptr_t user) {
  auto* record = reinterpret_cast<FlashRecord*>(user);
  record->age += static_cast<DWORD>(ms);
  // The flash lasts through age == life and goes on the first step beyond it.
  if (record->age > record->life) {
    ISprite::Release(sprite);
    return 0;
  }
  // Signed 64-bit values keep top * age from overflowing for long lives. With a life of 2000 and a
  // top of 255, age 500 gives 127, age 1000 gives 255 and age 1500 gives 128.
  const int64_t top = record->mode == 3 ? 240 : 255;
  const int64_t half = record->life / 2;
  const int64_t age = record->age;
  // A flash shorter than 2 ms has no halves to fade over: it shows at its peak.
  int64_t alpha = top;
  if (half > 0) alpha = age <= half ? top * age / half : top - top * (age - half) / half;
  sprite->SetAlpha(static_cast<int>(alpha));
  return 1;
}

DWORD Fx_GlowColour(int kind, int column) {
  // Outside the table the kind is itself the colour, cut to 24 bits: 0xFF8040 comes back
  // unchanged.
  if (kind < 0 || kind > 8 || column < 0 || column > 2) return static_cast<DWORD>(kind) & 0xFFFFFF;
  return kGlow[kind][column];
}

EffectTask* Fx_LightBurst(float x, float y, float z, int kind) { return Burst(2000, 1800, 0.5f, 20, kGlowBurst, x, y, z, kind); }

EffectTask* Fx_LightBurstOnUnit(ISprite* unit, int kind) {
  D3DVECTOR p(0, 0, 0);
  if (unit) unit->GetPos3D(&p);
  return Fx_LightBurst(p.x, p.y + 0.4f, p.z, kind);
}

EffectTask* Fx_LightBurstEx(DWORD life, float x, float y, float z, int kind) {
  return Burst(1800, life, 1.0f, 10, kGlowBurstWithLife, x, y, z, kind);
}

int Fx_LightBurstRayUpdate(EffectTask* task, FxTriangle* triangle, DWORD ms) {
  FxTriangleParams& p = triangle->params;
  const DWORD age = task->age, life = p.life;
  // 0 makes the batch remove the ray, which also frees its user data.
  if (life < age) return 0;
  const auto* ray = dynamic_cast<const FxBurstRay*>(p.user_data);
  if (!ray) return 1;
  D3DVECTOR eye, point;
  Cam_GetEye(&eye);
  Cam_GetPoint(&point);
  // Set anew each step because the camera may move. The corners lie in the XZ plane, so turning +Y
  // towards the eye shows the triangle's full face.
  p.direction = eye - point;
  const float grow = static_cast<float>(ms) * ray->speed / 1000;
  p.scale.x += grow;
  p.scale.z += grow;
  // A life under 2 ms has no halves: the ray shows nothing and stops turning.
  const DWORD half = life / 2;
  // Brightness stays full for the first half and then falls evenly. With a life of 1800, age 450
  // gives 255 and age 1350 gives 450 * 255 / 900 = 127; the spin factor there is 0.5.
  const DWORD rest = life - std::min(age, life);
  const DWORD e = rest >= half ? half : rest;
  const DWORD g = half ? e * 255 / half : 0;
  const float f = !half ? 0.0f : age < half ? 1.0f : static_cast<float>(life - age) / static_cast<float>(half);
  const float t = static_cast<float>(ms) * ray->spin / 1000 * f;
  const float c = std::cos(t), s = std::sin(t);
  // Corner 0 is the origin of the rotation and needs no turning.
  for (int k = 1; k < 3; ++k) {
    D3DVECTOR& v = p.corners[k];
    v = D3DVECTOR(v.x * c - v.z * s, v.y, v.x * s + v.z * c);
  }
  if (ray->kind == 8) {
    // Inverse-colour drawing darkens by the colour, so the fade has to be in the colour channels
    // and not just in alpha. Black outer corners darken nothing.
    p.colours[0] = g << 24 | g << 16 | g << 8 | g;
    p.colours[1] = p.colours[2] = 0;
  } else {
    p.colours[0] = g << 24 | (p.colours[0] & 0xFFFFFF);
    // Black outer corners add no light, so the glow runs out towards the rim.
    p.colours[1] = p.colours[2] = g << 24;
  }
  return 1;
}
