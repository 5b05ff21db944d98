#include "effects/toolkit/comets.h"

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/motions.h"
#include "platform/win/using.h"

namespace {

constexpr const char* kLightSizes[4] = {"SS", "S", "M", "L"};
// By colour kind; kind 8 is white drawn subtractively (the sparkle spirals pair their kinds with
// the files otherwise).
constexpr const char* kLightFiles[10] = {"light_r.kel", "light_g.kel", "light_b.kel", "light_y.kel", "light_p.kel",
                                         "light_o.kel", "light_w.kel", "light_s.kel", "light_w.kel", "light_f.kel"};

// One record per record of the sprite pool: a particle released by anyone (the battle's end
// releases all sprites) leaves nothing allocated.
FxLight g_lights[kSpritePoolSize];

}  // namespace

ISprite* Fx_SpawnLight(DWORD life, const D3DVECTOR* position, float vx, float vy, float vz, float ax, float ay,
                       float az, int kind, int size) {
  if (kind < 0 || kind > 9) return nullptr;
  ISprite* sprite = CreateSprite(kLightFiles[kind], 1);
  if (!sprite) return nullptr;
  if (kind == 8) {
    sprite->SetBlendMode(3);
    sprite->SetAlpha(240);
  }
  const D3DVECTOR at = position ? *position : D3DVECTOR(0, 0, 0);
  sprite->SetAnimation(kLightSizes[size >= 0 && size < 3 ? size : 3], kFxPlayLooping, 0);
  sprite->SetPos3D(at.x, at.y, at.z);
  FxLight& light = g_lights[sprite - GetSpritePool()];
  light = FxLight{life, 0, at, D3DVECTOR(vx, vy, vz), D3DVECTOR(ax, ay, az)};
  sprite->SetUpdateCallback(Fx_LightUpdate, reinterpret_cast<uintptr_t>(&light));
  return sprite;
}

int Fx_LightUpdate(ISprite* sprite, int ms, uintptr_t user) {
  if (Fx_IsPaused()) return 1;
  auto* light = reinterpret_cast<FxLight*>(user);
  light->age += static_cast<DWORD>(ms);
  if (light->age > light->life) {
    ISprite::Release(sprite);
    return 0;
  }
  const float seconds = static_cast<float>(ms) / 1000;
  light->velocity = light->velocity + light->acceleration * seconds;
  light->position = light->position + light->velocity * seconds;
  sprite->SetPos3D(light->position.x, light->position.y, light->position.z);
  const DWORD half = light->life / 2;
  // A particle too short to have halves shows at full strength.
  int alpha = 255;
  if (light->age > half && half > 0) alpha = 255 - static_cast<int>((light->age - half) * 255 / half);
  sprite->SetAlpha(alpha);
  return 1;
}
