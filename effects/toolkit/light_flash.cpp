#include "effects/toolkit/light_flash.h"

#include "effects/toolkit/motions.h"
#include "platform/win/using.h"

namespace {

constexpr const char* kFlashFiles[9] = {"light_r.kel", "light_g.kel", "light_b.kel", "light_y.kel", "light_p.kel",
                                        "light_o.kel", "light_w.kel", "light_s.kel", "light_w.kel"};

struct FlashRecord {
  DWORD life;
  DWORD age;
  int mode;  // 2, or 3 (subtract) for kind 8
};
// One record per record of the sprite pool: a flash released by anyone leaves nothing allocated.
FlashRecord g_records[kSpritePoolSize];

}  // namespace

ISprite* Fx_LightFlash(DWORD life, float x, float y, float z, int kind) {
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
  FlashRecord& record = g_records[sprite - GetSpritePool()];
  record = FlashRecord{life, 0, mode};
  sprite->SetUpdateCallback(Fx_LightFlashUpdate, reinterpret_cast<uintptr_t>(&record));
  return sprite;
}

ISprite* Fx_LightFlashOnUnit(DWORD life, ISprite* unit, int kind) {
  D3DVECTOR p(0, 0, 0);
  if (unit) unit->GetPos3D(&p);
  return Fx_LightFlash(life, p.x, p.y + 0.4f, p.z, kind);
}

int Fx_LightFlashUpdate(ISprite* sprite, int ms, uintptr_t user) {
  auto* record = reinterpret_cast<FlashRecord*>(user);
  record->age += static_cast<DWORD>(ms);
  if (record->age > record->life) {
    ISprite::Release(sprite);
    return 0;
  }
  const int64_t top = record->mode == 3 ? 240 : 255;
  const int64_t half = record->life / 2;
  const int64_t age = record->age;
  // A flash shorter than 2 ms has no halves to fade over: it shows at its peak.
  int64_t alpha = top;
  if (half > 0) alpha = age <= half ? top * age / half : top - top * (age - half) / half;
  sprite->SetAlpha(static_cast<int>(alpha));
  return 1;
}
