// Comets and light particles. A comet is a head that flies along a path chosen by the calling
// effect and drags a ribbon trail behind it, carrying a glowing head billboard or a spray of spark
// triangles; a mover given by the effect advances the head every frame and says when the comet is
// done. A light particle is a single glow sprite ("light_r.kel" and its siblings) of a colour kind
// and size that flies with a velocity and an acceleration and fades out over the second half of
// its life, the most used small piece of the battle effects. Main thread only.
#pragma once

#include "effects/toolkit/nodes.h"
#include "effects/toolkit/ribbons.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

constexpr int kCometSparks = 256;

struct FxComet;
// (trail task, comet, ms): moves the head (and may change the other fields); 0 when the comet is
// done.
using FxCometMover = int (*)(EffectTask* task, FxComet* comet, win::DWORD ms);

// The comet record, owned by its trail as the trail's user data. The toolkit reads the head, the
// velocity (spark comet), the mover and the user data; the rest is the mover's.
struct FxComet : FxUserData {
  win::D3DVECTOR start{0, 0, 0};
  win::D3DVECTOR target{0, 0, 0};
  win::D3DVECTOR velocity{0, 0, 0};  // the spark comet points its sparks against it
  FxCometMover mover = nullptr;
  FxUserData* user_data = nullptr;  // owned
  win::D3DVECTOR head{0, 0, 0};
  // The comet's items in their batches, found again only while they live.
  FxItemRef sparks[kCometSparks];
  FxItemRef head_billboard;

  // Ends the items that still live and frees the user data.
  ~FxComet() override;
};

// The vector members to zero; nothing else (for the definition records given to Fx_CometFrom).
void FxComet_Construct(FxComet* record);

// A comet with a head billboard of the head size (the texture's upper right quarter) and a trail
// of the width (its left half): the trail task, or null (the user data freed) when no trail can be
// made.
EffectTask* Fx_Comet(const win::D3DVECTOR* start, const win::D3DVECTOR* target, float vx, float vy, float vz,
                     float trail_width, float head_size, const char* texture, FxCometMover mover,
                     FxUserData* user_data);
// Fx_Comet from a definition's start, target, velocity, mover and user data (which passes to the
// comet: the definition no longer owns it).
EffectTask* Fx_CometFrom(FxComet* definition, float trail_width, float head_size, const char* texture);
EffectTask* Fx_CometSized(const win::D3DVECTOR* start, const win::D3DVECTOR* target, float vx, float vy, float vz,
                          float size, const char* texture, FxCometMover mover, FxUserData* user_data);
EffectTask* Fx_CometFromSized(FxComet* definition, float size, const char* texture);
// A comet that sprays up to 256 "tes.bmp" sparks behind its head instead of a head billboard.
EffectTask* Fx_SparkComet(const win::D3DVECTOR* start, const win::D3DVECTOR* target, float vx, float vy, float vz,
                          float trail_width, const char* texture, FxCometMover mover, FxUserData* user_data);
// The comet of a comet's trail task, or null.
FxComet* Fx_CometOf(EffectTask* task);

// The behaviour record of a light particle.
struct FxLight {
  win::DWORD life;  // ms
  win::DWORD age;   // ms
  win::D3DVECTOR position;
  win::D3DVECTOR velocity;      // units a second
  win::D3DVECTOR acceleration;  // units a second squared
};

// The particle's sprite, or null for a kind outside 0..9 or when no sprite can be made. Size 0
// plays "SS", 1 "S", 2 "M", any other "L"; kind 8 is drawn subtractively. It releases itself on
// the first step after its life; the cut-in pause freezes it.
ISprite* Fx_SpawnLight(win::DWORD life, const win::D3DVECTOR* position, float vx, float vy, float vz, float ax,
                       float ay, float az, int kind, int size);
// The particle's step callback.
int Fx_LightUpdate(ISprite* sprite, int ms, uintptr_t light);
