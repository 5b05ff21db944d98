/*
 * Builds smoke, shadows, clouds and blasts out of the toolkit's sprites, billboards, rings, sheets
 * and domes. A smoke burst is a task of its own: its data is a SmokeBurst and SmokeProc both
 * drives and frees it. The other effects fill a parameter block, attach a user data object and
 * hand both to a node with a behaviour, which finds its state again by dynamic_cast. Cloud rings
 * and puffs change their look only when a caller invokes their update functions, which rewrite the
 * locked vertices.
 */
#include "effects/toolkit/smoke.h"

#include <cmath>
#include <new>

#include "effects/toolkit/dome_flash.h"
#include "effects/toolkit/domes.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/motions.h"
#include "engine/files/paths.h"
#include "engine/files/system_report.h"
#include "engine/sound/sound.h"
#include "engine/graphics/vector_math.h"
#include "platform/win/using.h"

namespace {

// A smoke sprite whose motion has ended stays hidden until its burst ends.
int HideAtEnd(ISprite* sprite, int, uintptr_t) {
  // The sprite is hidden but not released, because its burst entry still points to it; SmokeProc
  // releases it on FXMSG_FREE.
  sprite->Show(0);
  sprite->SetAnimating(0);
  return 0;
}

// Returns 0 once the age has passed the life, and 1 to go on. Messages other than update and free
// change nothing.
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
    // The drift comes before the release test, so a sprite released in this frame is drawn at its
    // random spot and first moves in the next one. In the other order it would jump ahead by one
    // step.
    if (e.start == kSmokeReleased) {
      D3DVECTOR p;
      e.sprite->GetPos3D(&p);
      p = p + burst->velocity * (static_cast<float>(ms) / 1000);
      e.sprite->SetPos3D(p.x, p.y, p.z);
    }
    // Each sprite passes here once: kSmokeReleased is 65535, and the age cannot reach that within
    // the 1800 ms of kSmokeLife. A life above 65535 ms would release the sprites again.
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

// The cloud puff's user data: its alpha factor.
struct CloudPuffAlpha : FxUserData {
  float factor = 1;
};

}  // namespace

EffectTask* Fx_SmokeBurst(const char* file, const char* motion, const D3DVECTOR& position, const D3DVECTOR& velocity,
                          float spread) {
  EffectTask* task = AllocEffectTask();
  if (!task) return nullptr;
  auto* burst = new (std::nothrow) SmokeBurst();
  if (!burst) {
    // The task has neither data nor procedure yet, so clearing the active flag is all it takes to
    // give it up.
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
    // A sprite that cannot be made leaves a null entry and the burst runs with the rest. Loops
    // over the entries must test the pointer first, as the start time is not set here.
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
  // The procedure serves as the type tag: the cast below holds only for tasks whose data was set
  // by Fx_SmokeBurst.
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
  // If this allocation fails the billboard still appears and fades, but stands still, since
  // Fx_ShadowUpdate moves it only when it finds an FxParticle.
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
  // The age is at most the life here, so the result stays within 0..255 and the subtraction below
  // cannot wrap. At 500 ms of 2000 it is 63, which leaves an alpha of 192. The 64-bit product
  // keeps long ages from overflowing, and a life of 0 skips the division.
  const DWORD faded = p.life == 0 ? 0 : static_cast<DWORD>(static_cast<uint64_t>(task->age) * 255 / p.life);
  p.diffuse = (p.diffuse & 0xFFFFFF) | ((255 - faded) << 24);
  if (auto* motion = dynamic_cast<FxParticle*>(p.user_data)) {
    const float seconds = static_cast<float>(ms) / 1000;
    // The velocity is advanced first and the position then uses the new value, so the acceleration
    // already counts in the first frame.
    motion->velocity = motion->velocity + motion->second * seconds;
    p.position = p.position + motion->velocity * seconds;
  }
  return 1;
}

EffectTask* Fx_CloudRing(const D3DVECTOR& position, float size, float radius_a, float radius_b, float brightness_a,
                         float brightness_b) {
  auto* state = new (std::nothrow) FxCloudRingState();
  if (state) state->size = size;
  // One repeat for each 50 units of size, but at least one: a size of 200 gives 4, a size of 20
  // gives 1.
  const float repeat = size / 50 > 1.0f ? size / 50 : 1.0f;
  // Multiplying by 0x10101 copies the byte into red, green and blue: 0x80 becomes 0x808080.
  const DWORD grey_a = 0xFF000000 | Fx_ByteOf(brightness_a * 255) * 0x10101;
  const DWORD grey_b = 0xFF000000 | Fx_ByteOf(brightness_b * 255) * 0x10101;
  FxRingParams block;
  FxRingParams_Set(&block, 32, 0, radius_a, radius_b, grey_a, grey_b, 0, 0, repeat, repeat, kBlendAdditive, 1,
                   position.x, position.y, position.z, 0, 1, 0, 0, 1, 1, 1, 1, state);
  EffectTask* task = Fx_CreateRing(block, Fx_CloudRingKeep, "cloud.bmp");
  // A shift of 0 moves nothing but replaces the ring's first texture coordinates with the polar
  // ones. Without the state object it does nothing.
  if (task) Fx_CloudRingShift(task, 0);
  return task;
}

// The life is a switch here, not a time: Fx_CloudRing passes 1, and the ring stays until the value
// becomes 0.
int Fx_CloudRingKeep(EffectTask*, FxRing* ring, DWORD) { return ring->params.life != 0 ? 1 : 0; }

// Drift and turns add up in the state from call to call, while the vertices are computed afresh
// from the parameters. The colours in the parameters stay untouched, so a call without fade
// restores the alphas an earlier fade lowered.
void FxCloudRing_Advance(FxRing* ring, float drift, float turn_a, float turn_b, int fade) {
  if (!ring) return;
  auto* state = dynamic_cast<FxCloudRingState*>(ring->params.user_data);
  if (!state) return;
  state->drift += drift;
  state->turn_a += turn_a;
  state->turn_b += turn_b;
  const FxRingParams& p = ring->params;
  DWORD count = 0;
  D3DLVERTEX* v = FxNode_LockVertices(ring->vertex_buffer, &count);
  if (!v) return;
  // A ring without a texture period has its pattern at the centre.
  const float k_a = state->size != 0 ? (p.radius_a + state->drift) / state->size : 0.0f;
  // The factor is the distance from the texture's centre in periods. It is clamped for the fade
  // only: radius 3 with drift 2 and size 10 gives 0.5, about half the alpha.
  const float k_b = state->size != 0 ? (p.radius_b + state->drift) / state->size : 0.0f;
  const auto faded = [fade](DWORD colour, float k) {
    if (!fade) return colour;
    const float kept = k < 0 ? 0.0f : k > 1 ? 1.0f : k;
    return Fx_ByteOf((1 - kept) * 255) << 24 | (colour & 0xFFFFFF);
  };
  const DWORD colour_a = faded(p.colour_a, k_a), colour_b = faded(p.colour_b, k_b);
  // Vertices come in pairs, even on circle A and odd on circle B. The last pair repeats the first
  // position at the full angle and closes the ring, so 32 segments need 66 vertices; the second
  // test keeps both writes inside the buffer.
  for (int i = 0; i <= p.segments && static_cast<DWORD>(2 * i + 1) < count; ++i) {
    const float lambda = 2 * kFxPi * static_cast<float>(i) / static_cast<float>(p.segments);
    const float c = CosF(lambda), s = SinF(lambda);
    v[2 * i] = D3DLVERTEX(D3DVECTOR(c * p.radius_a, p.height_a, s * p.radius_a), colour_a, 0,
                          CosF(lambda + state->turn_a) * p.tu1 * k_a, SinF(lambda + state->turn_a) * p.tv_b * k_a);
    v[2 * i + 1] = D3DLVERTEX(D3DVECTOR(c * p.radius_b, 0, s * p.radius_b), colour_b, 0,
                              CosF(lambda + state->turn_b) * p.tu1 * k_b, SinF(lambda + state->turn_b) * p.tv_b * k_b);
  }
  ring->vertex_buffer->Unlock();
}

void Fx_UpdateCloudRing(EffectTask* task, float drift, float turn_a, float turn_b) {
  FxCloudRing_Advance(Fx_RingOf(task), drift, turn_a, turn_b, 1);
}

void Fx_CloudRingShift(EffectTask* task, float drift) { FxCloudRing_Advance(Fx_RingOf(task), drift, 0, 0, 0); }

EffectTask* Fx_CloudPuff(const D3DVECTOR& position, float step, float alpha, const D3DVECTOR& direction) {
  auto* factor = new (std::nothrow) CloudPuffAlpha();
  if (factor) factor->factor = alpha;
  const float u = static_cast<float>(GetRandom(100)) / 100;
  const float v = static_cast<float>(GetRandom(100)) / 100;
  FxSheetParams block;
  FxSheetParams_Set(&block, 5, 5, 1500, 1500, 0x00FFFFFF, 0, u, v, step, step, kBlendAdditive, 0, position.x,
                    position.y, position.z, direction.x, direction.y, direction.z, 1, 1, 1, 1, factor);
  EffectTask* task = Fx_CreateSheet(block, Fx_CloudPuffDrift, "cloud.bmp");
  // The sheet is made with alpha 0 in its colour, so this first call gives the puff its visible
  // alphas.
  Fx_UpdateCloudPuff(task, 1.0f);
  return task;
}

int Fx_CloudPuffDrift(EffectTask*, FxSheet* sheet, DWORD ms) {
  sheet->params.tu0 -= static_cast<float>(ms) * 0.06f / 1000;
  sheet->params.tv0 += static_cast<float>(ms) * 0.02f / 1000;
  return sheet->params.life != 0 ? 1 : 0;
}

// The alphas are computed from the arguments each time and do not build on earlier values, so a
// caller can pass any fade curve frame by frame.
void Fx_UpdateCloudPuff(EffectTask* task, float alpha) {
  FxSheet* sheet = Fx_SheetOf(task);
  if (!sheet) return;
  float a = alpha;
  if (const auto* factor = dynamic_cast<const CloudPuffAlpha*>(sheet->params.user_data)) a *= factor->factor;
  DWORD count = 0;
  D3DLVERTEX* v = FxNode_LockVertices(sheet->vertex_buffer, &count);
  if (!v) return;
  const FxSheetParams& p = sheet->params;
  // For the 1500 × 1500 puff this is 750: full alpha up to 562.5 from the centre, falling to 0 at
  // 750. The grid vertex at (450, 450) lies 636 out and gets about 0.61; the border vertices get
  // 0.
  const float s = std::sqrt(p.width / 2 * p.depth / 2);
  for (DWORD i = 0; i < count; ++i) {
    // The vertices lie in the sheet's own plane, centred on its position.
    const float r = std::sqrt(v[i].x * v[i].x + v[i].z * v[i].z);
    float f = 1;
    if (r > 0.75f * s) {
      const float edge = r - 0.75f * s < s / 4 ? r - 0.75f * s : s / 4;
      f = s > 0 ? 1 - edge / (s / 4) : 0;
    }
    v[i].color = Fx_ByteOf(f * a * 255) << 24 | (v[i].color & 0xFFFFFF);
  }
  sheet->vertex_buffer->Unlock();
}

EffectTask* Fx_DomeFlashBurst(DWORD life, const D3DVECTOR& position, float v_scroll, DWORD colour,
                              const char* texture) {
  if (!Fx_Is3D()) return nullptr;
  auto* control = new (std::nothrow) FxDomeFlashCtrl();
  if (!control) return nullptr;
  // The phases use whole eighths: 3000 ms gives 375 growing and 2625 shrinking. The block's life
  // is their sum, not the argument, so the dome ends with its last phase even when the life is no
  // multiple of 8.
  control->grow = life / 8;
  control->hold = 0;
  control->shrink = life / 8 * 7;
  control->start_scale = 1.5f;
  control->middle_scale = 5.0f;
  control->end_scale = 7.0f;
  control->v_scroll = v_scroll;
  control->top_alpha = 1.0f;
  control->bottom_alpha = 0.4f;
  control->flags = 1;
  const float r = static_cast<float>(GetRandom(100)) / 100;
  FxDomeParams block;
  FxDomeParams_Set(&block, 16, 16, 0, 16, 1.0f, colour, 0, 0, r, 1.0f, r + 2, kBlendAdditive, 0, position.x,
                   position.y, position.z, 0, 1, 0, 1.5f, 1.5f, 1.5f, control->grow + control->hold + control->shrink,
                   control);
  return Fx_DomeFlash(block, texture);
}

void Fx_ImpactFlash(DWORD ring_life, const D3DVECTOR& position) {
  Fx_DomeFlashBurst(3000, position, 0.4f, 0xFFFFFFFF, "effect02.bmp");
  Fx_DomeFlashBurst(3000, position, 0.8f, 0xFF4C4C4C, "effect06.bmp");
  // The lower a ring lies, the wider it opens.
  const struct {
    float height, from, to;
  } rings[4] = {{5, 0, 6}, {4, 1, 7}, {3, 2, 9}, {1, 2, 10}};
  for (const auto& ring : rings) {
    FxRingFlash12Args args;
    args.life = ring_life;
    args.position = position + D3DVECTOR(0, ring.height, 0);
    args.direction = D3DVECTOR(0, 1, 0);
    args.scale_from = ring.from;
    args.scale_to = ring.to;
    args.kind = 5;
    Fx_RingFlash12(args);
  }
  for (const char* sound : {"se929", "se937", "se062", "se077", "se078", "se079"})
    DS_PlaySound(GetPath(PATH_SOUND, sound), SoundVolume * 100 - 10000, nullptr, nullptr);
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
    // One direction serves both offset and velocity, so the smoke flies straight away from the
    // centre. Halfway through the blast it starts 1.5 units out at speed 0.5. The one-shots below
    // draw a new direction each.
    const D3DVECTOR d = direction();
    Fx_SmokeBurst(file, "EXPLODE", centre + d * (3 * t), d * (1 - t), 0.4f);
  }
  for (DWORD n = Fx_CountTicks(30, elapsed, step); n > 0; --n)
    for (int i = 0; i < 4; ++i) Fx_SpawnOneShot(file, "EXPLODE", centre + direction() * (6 * t));
}
