#include "effects/toolkit/smoke.h"

#include <new>

#include "effects/toolkit/helpers.h"
#include "effects/toolkit/motions.h"
#include "engine/files/system_report.h"
#include "platform/win/using.h"

namespace {

// A smoke sprite whose motion has ended stays hidden until its burst ends.
int HideAtEnd(ISprite* sprite, int, uintptr_t) {
  sprite->Show(0);
  sprite->SetAnimating(0);
  return 0;
}

int SmokeProc(EffectTask* task, int message, DWORD ms) {
  auto* burst = static_cast<SmokeBurst*>(task->data);
  if (message == FXMSG_FREE) {
    for (SmokeBurst::Entry& e : burst->entries)
      if (e.sprite) ISprite::Release(e.sprite);
    delete burst;
    task->data = nullptr;
    return 0;
  }
  if (message != FXMSG_UPDATE) return 1;
  if (task->age > burst->life) return 0;
  for (SmokeBurst::Entry& e : burst->entries) {
    if (!e.sprite) continue;
    if (e.start == kSmokeReleased) {
      D3DVECTOR p;
      e.sprite->GetPos3D(&p);
      p = p + burst->velocity * (static_cast<float>(ms) / 1000);
      e.sprite->SetPos3D(p.x, p.y, p.z);
    }
    if (task->age >= e.start) {
      const D3DVECTOR p = burst->position + Fx_RandomDirection() * burst->spread;
      e.sprite->SetPos3D(p.x, p.y, p.z);
      e.sprite->Show(1);
      e.sprite->SetAnimating(1);
      e.start = kSmokeReleased;
    }
  }
  return 1;
}

}  // namespace

EffectTask* Fx_SmokeBurst(const char* file, const char* motion, const D3DVECTOR& position, const D3DVECTOR& velocity,
                          float spread) {
  EffectTask* task = AllocEffectTask();
  if (!task) return nullptr;
  auto* burst = new (std::nothrow) SmokeBurst();
  if (!burst) {
    task->active = 0;
    return nullptr;
  }
  burst->position = position;
  burst->life = kSmokeLife;
  burst->spread = spread;
  burst->velocity = velocity;
  for (int i = 0; i < kSmokeSprites; ++i) {
    SmokeBurst::Entry& e = burst->entries[i];
    e.sprite = CreateSprite(file, 1);
    if (!e.sprite) continue;
    e.sprite->SetAnimation(motion, 0, 0);
    e.sprite->SetEndCallback(HideAtEnd, 0);
    e.start = i == 0 ? 0 : static_cast<DWORD>(GetRandom(600));
  }
  task->data = burst;
  task->proc = SmokeProc;
  return task;
}

EffectTask* Fx_SmokeBurstDefault(const D3DVECTOR& position, const D3DVECTOR& velocity) {
  return Fx_SmokeBurst("smoke_s.kel", "SMOKE", position, velocity, 0.25f);
}

SmokeBurst* Fx_GetSmokeBurst(EffectTask* task) {
  if (!task || !task->active || task->proc != SmokeProc) return nullptr;
  return static_cast<SmokeBurst*>(task->data);
}

EffectTask* Fx_SetSmokeBlend(EffectTask* task, int blend_mode, int alpha) {
  SmokeBurst* burst = Fx_GetSmokeBurst(task);
  if (!burst) return nullptr;
  for (SmokeBurst::Entry& e : burst->entries) {
    if (!e.sprite) continue;
    e.sprite->SetBlendMode(blend_mode);
    e.sprite->SetAlpha(alpha);
  }
  return task;
}

EffectTask* Fx_Shadow(DWORD life, const D3DVECTOR* position, const D3DVECTOR* velocity, float ax, float ay, float az,
                      float size, DWORD colour) {
  const D3DVECTOR at = position ? *position : D3DVECTOR(0, 0, 0);
  auto* motion = new (std::nothrow) FxParticle();
  if (motion) {
    motion->velocity = velocity ? *velocity : D3DVECTOR(0, 0, 0);
    motion->second = D3DVECTOR(ax, ay, az);
  }
  FxBillboardParams block;
  FxBillboardParams_Set(&block, colour, 0, 0, 0, 1, 1, kBlendAdditive, 0, 1.0f, 1.0f, at.x, at.y, at.z, size, size,
                        size, life, motion);
  return FxBillboard_Add(block, Fx_ShadowUpdate, "shadow.bmp");
}

int Fx_ShadowUpdate(EffectTask* task, FxBillboard* billboard, DWORD ms) {
  FxBillboardParams& p = billboard->params;
  if (task->age > p.life) return 0;
  const DWORD faded = p.life == 0 ? 0 : static_cast<DWORD>(static_cast<uint64_t>(task->age) * 255 / p.life);
  p.diffuse = (p.diffuse & 0xFFFFFF) | ((255 - faded) << 24);
  if (auto* motion = dynamic_cast<FxParticle*>(p.user_data)) {
    const float seconds = static_cast<float>(ms) / 1000;
    motion->velocity = motion->velocity + motion->second * seconds;
    p.position = p.position + motion->velocity * seconds;
  }
  return 1;
}

void Fx_ExplosionBurst(DWORD duration, DWORD elapsed, DWORD step, const D3DVECTOR& centre, int size_class) {
  // A blast without duration is over at once: it shows at its widest.
  const float t = duration == 0 ? 1.0f : static_cast<float>(elapsed) / static_cast<float>(duration);
  const char* file = size_class == 2 ? "explode02.kel" : size_class == 4 ? "explode04.kel" : "explode00.kel";
  const auto direction = [] {
    const float theta = static_cast<float>(GetRandom(360)) * kFxDegree;
    return D3DVECTOR(CosF(theta), 0, SinF(theta));
  };
  for (DWORD n = Fx_CountTicks(100, elapsed, step); n > 0; --n) {
    const D3DVECTOR d = direction();
    Fx_SmokeBurst(file, "EXPLODE", centre + d * (3 * t), d * (1 - t), 0.4f);
  }
  for (DWORD n = Fx_CountTicks(30, elapsed, step); n > 0; --n)
    for (int i = 0; i < 4; ++i) Fx_SpawnOneShot(file, "EXPLODE", centre + direction() * (6 * t));
}
