/*
 * Moves comets and light particles. A comet record belongs to its ribbon trail as user data: the
 * trail's update lets the mover advance the head, lays a trail point there and carries the head
 * billboard or the spark triangles along through their item references. Both the end of the flight
 * and the record's destructor go through EndComet, which tells those items to leave. Light
 * particles are single sprites whose motion records sit in g_lights; their step callback moves
 * them, fades them and releases the sprite.
 */
#include "effects/toolkit/comets.h"

#include <new>

#include "effects/toolkit/billboards.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/motions.h"
#include "effects/toolkit/triangles.h"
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

constexpr float kNoSparkCone = 0.3926991f;  // π / 8: no spark tip within 22.5° of +Y

// For heads and sparks the life is a switch and not a time: they are added with 1, and EndComet
// writes 0 to make these callbacks drop them.
int CometHeadKeep(EffectTask*, FxBillboard* billboard, DWORD) { return billboard->params.life != 0 ? 1 : 0; }
int SparkKeep(EffectTask*, FxTriangle* triangle, DWORD) { return triangle->params.life != 0 ? 1 : 0; }

// The cast gives null when the trail's user data is some other record, so a ribbon that is not a
// comet's is told apart here.
FxComet* CometOfTrail(FxRibbon* trail) { return trail ? dynamic_cast<FxComet*>(trail->params.user_data) : nullptr; }

// The comet's flight is over: its user data goes, its head and sparks end with the next update
// of their batches.
void EndComet(FxComet* comet) {
  delete comet->user_data;
  // EndComet runs again from the destructor after a normal finish; the null makes that second
  // delete do nothing.
  comet->user_data = nullptr;
  if (FxBillboard* head = FxBillboard_Get(comet->head_billboard)) head->params.life = 0;
  for (FxItemRef& ref : comet->sparks)
    if (FxTriangle* spark = FxTriangle_Get(ref)) spark->params.life = 0;
}

// Owns user_data from the call on and frees it even when the record cannot be allocated, so
// callers just return null and must not delete it. A null start or target counts as the origin.
FxComet* NewComet(const D3DVECTOR* start, const D3DVECTOR* target, const D3DVECTOR& velocity, FxCometMover mover,
                  FxUserData* user_data) {
  auto* comet = new (std::nothrow) FxComet();
  if (!comet) {
    delete user_data;
    return nullptr;
  }
  comet->start = start ? *start : D3DVECTOR(0, 0, 0);
  comet->target = target ? *target : D3DVECTOR(0, 0, 0);
  comet->velocity = velocity;
  comet->mover = mover;
  comet->user_data = user_data;
  comet->head = comet->start;
  return comet;
}

FxRibbonParams TrailBlock(FxComet* comet, DWORD lifetime, float width) {
  FxRibbonParams block;
  block.point_life = lifetime;
  block.start = comet->head;
  block.width = width;
  block.colour = 0x00FFFFFF;
  block.tu0 = 0;
  block.tv0 = 0;
  block.tu1 = 0.5f;
  block.tv1 = 0.1f;
  block.blend_mode = kBlendAdditive;
  block.depth_test = 0;
  block.life = 1;
  // From here the trail's parameters carry the comet, and its lifetime is the trail's.
  block.user_data = comet;
  return block;
}

int CometUpdate(EffectTask* task, FxRibbon* trail, DWORD ms) {
  FxComet* comet = CometOfTrail(trail);
  if (!comet) return 0;
  // The mover runs first so that the trail point and the billboard get this frame's head. A comet
  // without a mover ends at its first update.
  if (comet->mover && comet->mover(task, comet, ms)) {
    FxRibbon_AddPoint(trail, comet->head);
    if (FxBillboard* head = FxBillboard_Get(comet->head_billboard)) head->params.position = comet->head;
    return 1;
  }
  EndComet(comet);
  return 0;
}

int SparkCometUpdate(EffectTask* task, FxRibbon* trail, DWORD ms) {
  FxComet* comet = CometOfTrail(trail);
  if (!comet) return 0;
  if (comet->mover && comet->mover(task, comet, ms)) {
    FxRibbon_AddPoint(trail, comet->head);
    // Each spark's +Y is turned against the flight, so the spray trails behind the head.
    const D3DVECTOR back = comet->velocity * -1;
    // The direction was taken after the mover ran, so a change of velocity turns the spray in the
    // same frame. Slots whose spark was never made or is gone are skipped.
    for (FxItemRef& ref : comet->sparks)
      if (FxTriangle* spark = FxTriangle_Get(ref)) {
        spark->params.position = comet->head;
        spark->params.direction = back;
      }
    return 1;
  }
  EndComet(comet);
  return 0;
}

// One spark at the head, or none when its tip would point within 22.5° of +Y.
FxItemRef CometSpark(const D3DVECTOR& head, float size) {
  FxTriangleParams block;
  Fx_MakeSparkTriangle(&block, D3DVECTOR(0, 1, 0));
  D3DVECTOR axis;
  float angle = 0;
  Fx_SparkAxisAngle(&axis, &angle, block.direction, block.corners[0]);
  // There is no second try for a rejected spark: its slot keeps an empty reference, so a spray can
  // hold fewer than kCometSparks triangles.
  if (angle < kNoSparkCone) return FxItemRef();
  block.position = head;
  block.scale = D3DVECTOR(size, size, size);
  block.life = 1;
  return Fx_AddTriangle(block, SparkKeep, "tes.bmp") ? FxTriangle_LastRef() : FxItemRef();
}

}  // namespace

FxComet::~FxComet() { EndComet(this); }

void FxComet_Construct(FxComet* record) {
  if (!record) return;
  record->start = record->target = record->velocity = record->head = D3DVECTOR(0, 0, 0);
}

EffectTask* Fx_Comet(const D3DVECTOR* start, const D3DVECTOR* target, float vx, float vy, float vz, float trail_width,
                     float head_size, const char* texture, FxCometMover mover, FxUserData* user_data) {
  FxComet* comet = NewComet(start, target, D3DVECTOR(vx, vy, vz), mover, user_data);
  if (!comet) return nullptr;
  FxBillboardParams head;
  FxBillboardParams_Set(&head, 0xFFFFFFFF, 0, 0.5f, 0, 1.0f, 0.5f, kBlendAdditive, 0, head_size, head_size,
                        comet->head.x, comet->head.y, comet->head.z, 1, 1, 1, 1, nullptr);
  if (FxBillboard_Add(head, CometHeadKeep, texture)) comet->head_billboard = FxBillboard_LastRef();
  // Without a trail the comet goes at once, and its head with it.
  return FxRibbon_Create(TrailBlock(comet, 800, trail_width), CometUpdate, texture);
}

EffectTask* Fx_CometFrom(FxComet* definition, float trail_width, float head_size, const char* texture) {
  if (!definition) return nullptr;
  FxUserData* user_data = definition->user_data;
  // The pointer is taken out before the call because Fx_Comet frees the user data on failure; a
  // definition that kept it would delete it again in its own destructor.
  definition->user_data = nullptr;
  return Fx_Comet(&definition->start, &definition->target, definition->velocity.x, definition->velocity.y,
                  definition->velocity.z, trail_width, head_size, texture, definition->mover, user_data);
}

EffectTask* Fx_CometSized(const D3DVECTOR* start, const D3DVECTOR* target, float vx, float vy, float vz, float size,
                          const char* texture, FxCometMover mover, FxUserData* user_data) {
  return Fx_Comet(start, target, vx, vy, vz, size, size, texture, mover, user_data);
}

EffectTask* Fx_CometFromSized(FxComet* definition, float size, const char* texture) {
  return Fx_CometFrom(definition, size, size, texture);
}

EffectTask* Fx_SparkComet(const D3DVECTOR* start, const D3DVECTOR* target, float vx, float vy, float vz,
                          float trail_width, const char* texture, FxCometMover mover, FxUserData* user_data) {
  FxComet* comet = NewComet(start, target, D3DVECTOR(vx, vy, vz), mover, user_data);
  if (!comet) return nullptr;
  // The trail width also serves as the size of the sparks.
  for (FxItemRef& ref : comet->sparks) ref = CometSpark(comet->head, trail_width);
  return FxRibbon_Create(TrailBlock(comet, 1000, trail_width), SparkCometUpdate, texture);
}

FxComet* Fx_CometOf(EffectTask* task) {
  return CometOfTrail(static_cast<FxRibbon*>(FxNode_Of(task, kFxNodeRibbon)));
}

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
  // The sprite's index in the pool picks the record, so a reused slot overwrites what its last
  // particle left.
  FxLight& light = g_lights[sprite - GetSpritePool()];
  light = FxLight{life, 0, at, D3DVECTOR(vx, vy, vz), D3DVECTOR(ax, ay, az)};
  sprite->SetUpdateCallback(Fx_LightUpdate, reinterpret_cast<uintptr_t>(&light));
  return sprite;
}

int Fx_LightUpdate(ISprite* sprite, int ms, uintptr_t user) {
  // Leaves before the age is counted, so a pause does not use up the particle's life.
  if (Fx_IsPaused()) return 1;
  auto* light = reinterpret_cast<FxLight*>(user);
  light->age += static_cast<DWORD>(ms);
  // Strictly greater: with a life of 1000 the particle is still stepped at age 1000. After the
  // release the sprite must not be touched, hence the immediate return.
  if (light->age > light->life) {
    ISprite::Release(sprite);
    return 0;
  }
  const float seconds = static_cast<float>(ms) / 1000;
  // The position uses the velocity just updated: from rest with acceleration 10, a step of 100 ms
  // gives velocity 1 and a move of 0.1. Swapping the two lines would alter the flight paths.
  light->velocity = light->velocity + light->acceleration * seconds;
  light->position = light->position + light->velocity * seconds;
  sprite->SetPos3D(light->position.x, light->position.y, light->position.z);
  const DWORD half = light->life / 2;
  // A particle too short to have halves shows at full strength.
  int alpha = 255;
  // With a life of 1000, half is 500, and age 750 gives 250 * 255 / 500 = 127, so alpha 128. The
  // test on half also prevents a division by zero for a life of 0 or 1.
  if (light->age > half && half > 0) alpha = 255 - static_cast<int>((light->age - half) * 255 / half);
  sprite->SetAlpha(alpha);
  return 1;
}
