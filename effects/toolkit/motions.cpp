/*
 * Plays, remembers and puts back the motions of battle units, spawns effect sprites that free
 * themselves, and fills the screen with a colour. The remembered names sit in two static tables by
 * list index, one for targets and one for actors, so a restore needs the lists in the order they
 * had at the save. Spawned sprites that move or time out keep their state in another static table,
 * indexed by their place in the sprite pool. The address of that record is the user word of their
 * callbacks, which step it and finally give it up together with the sprite.
 */
#include "effects/toolkit/motions.h"

#include <cstdio>
#include <cstring>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "platform/win/using.h"

namespace {

// Includes the terminator: a name of more than 31 characters is cut when saved.
constexpr int kNameLength = 32;
char g_target_motions[kFxRememberedUnits][kNameLength];
char g_actor_motions[kFxRememberedUnits][kNameLength];

// A unit saved in one of these motions keeps it when hit; PlayOn checks this.
constexpr const char* kProtectedMotions[] = {"FAINT", "FREEZE", "STONE"};

// Rows: characters 1 to 8; columns: spell kinds 1 to 10. Bits 16-23 the chant number, 8-15 the
// chant loops, 0-7 the cast loops.
constexpr DWORD kMotionTable[8][10] = {
    {0x010001, 0x020001, 0, 0x040100, 0, 0, 0x070100, 0x080001, 0, 0x0A0001},
    {0x010101, 0x020100, 0x030100, 0, 0, 0, 0x070100, 0x080100, 0, 0x0A0100},
    {0x010101, 0x020101, 0x030101, 0, 0x050101, 0x060101, 0x070101, 0x080101, 0x090101, 0x0A0101},
    {0x010000, 0x020100, 0x030100, 0x040100, 0x050100, 0x060000, 0x070000, 0x080000, 0x090101, 0x0A0101},
    {0x010101, 0, 0, 0x040101, 0x050101, 0x060101, 0, 0, 0x090101, 0x0A0101},
    {0x010101, 0, 0x030100, 0x040101, 0x000001, 0, 0, 0x080000, 0x090101, 0x0A0101},
    {0x010101, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A0101},
    {0x010001, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A0101},
};

// The motion names are ASCII; compared without regard to case.
bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    // Folding just a to z by hand keeps the result independent of the locale.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
}

// Keeps loops inside the name tables; a negative count passes through and the loops then do
// nothing.
int Remembered(int count) { return count < kFxRememberedUnits ? count : kFxRememberedUnits; }

// A missing sprite stores an empty name, so no older name stays in its row. A null list leaves the
// table as it was.
void Save(char (*table)[kNameLength], ISprite** sprites, int count) {
  for (int i = 0; sprites && i < Remembered(count); ++i) {
    const char* name = sprites[i] ? sprites[i]->GetAnimation() : "";
    std::snprintf(table[i], kNameLength, "%s", name);
  }
}

void Restore(char (*table)[kNameLength], ISprite** sprites, int count) {
  for (int i = 0; sprites && i < Remembered(count); ++i) {
    if (!sprites[i]) continue;
    // The saved motion loops from here on, whatever way it was played before; the save keeps the
    // name alone.
    sprites[i]->SetAnimation(table[i], kFxPlayLooping, 0);
    // Otherwise a callback set for the effect's own motion could still act on the restored one.
    sprites[i]->SetEndCallback(nullptr, 0);
  }
}

// Limited to the same number of units as the name tables, though it reads no names.
void ResetDrawing(ISprite** sprites, int count) {
  for (int i = 0; sprites && i < Remembered(count); ++i)
    if (sprites[i]) sprites[i]->SetBlendMode(0)->SetAlpha(255);
}

// DAMAGE plays once and other names loop. The protected motions are looked up in the saved names,
// not in what the sprite plays now, so the result depends on the last save. A protected unit
// reports 1 although nothing was started.
int PlayOn(char (*table)[kNameLength], const char* name, ISprite** sprites, int i) {
  if (!sprites || !name || i < 0 || !sprites[i]) return 0;
  if (!SameName(name, "DAMAGE")) return sprites[i]->SetAnimation(name, kFxPlayLooping, 0);
  // Units beyond the tables have no saved name and so take the DAMAGE motion unchecked.
  if (i < kFxRememberedUnits)
    for (const char* p : kProtectedMotions)
      if (SameName(table[i], p)) return 1;
  return sprites[i]->SetAnimation("DAMAGE", kFxPlayOnce, 0);
}

// The table entry of the sprite's character for a spell kind; false without one.
bool MotionEntry(const ISprite* sprite, int kind, DWORD* entry) {
  // Characters and spell kinds count from 1, the table from 0. An entry of 0 still counts as
  // found; the callers judge its bytes.
  if (!sprite || sprite->character_id < 1 || sprite->character_id > 8 || kind < 1 || kind > 10) return false;
  *entry = kMotionTable[sprite->character_id - 1][kind - 1];
  return true;
}

// Looping motions lose their end callback; motions played once stop on their last frame.
void Play(ISprite* sprite, const char* name, bool loop) {
  // When the motion cannot be set, the sprite keeps its present end callback.
  if (!sprite->SetAnimation(name, loop ? kFxPlayLooping : kFxPlayOnce, 0)) return;
  if (loop)
    sprite->SetEndCallback(nullptr, 0);
  else
    sprite->SetEndCallback(Fx_MotionEndClearFlag, 0);
}

// --- Records of the self-freeing sprites ------------------------------------------------------------
// One per record of the sprite pool, so a sprite released by anyone (the end of a battle,
// shutdown) leaves nothing allocated behind.
struct MotionSlot {
  FxSpriteMotion motion;
  int in_use;
};
MotionSlot g_records[kSpritePoolSize];

// The record follows from the sprite's place in the pool, so no search is needed. Clearing it
// drops what an earlier sprite in that place left; a pointer outside the pool gives null.
FxSpriteMotion* NewRecord(ISprite* sprite) {
  const ptrdiff_t i = sprite - GetSpritePool();
  if (i < 0 || i >= kSpritePoolSize) return nullptr;
  g_records[i] = MotionSlot{};
  g_records[i].in_use = 1;
  return &g_records[i].motion;
}

// Compares addresses and never follows the word, so a value that names no record changes nothing.
void FreeRecord(uintptr_t user) {
  for (MotionSlot& slot : g_records)
    if (reinterpret_cast<uintptr_t>(&slot.motion) == user) slot.in_use = 0;
}

FxSpriteMotion* RecordOf(uintptr_t user) { return reinterpret_cast<FxSpriteMotion*>(user); }

// Velocity is updated first and the new value moves the position: from rest with acceleration 10,
// a step of 100 ms gives velocity 1 and a move of 0.1. The position is kept in the record, so one
// set on the sprite from elsewhere is overwritten at the next step.
void Move(ISprite* sprite, FxSpriteMotion* m, int ms) {
  const float t = static_cast<float>(ms) / 1000.0f;
  m->velocity = m->velocity + m->acceleration * t;
  m->position = m->position + m->velocity * t;
  sprite->SetPos3D(m->position.x, m->position.y, m->position.z);
}

int TimedStep(ISprite* sprite, int ms, uintptr_t user) {
  FxSpriteMotion* m = RecordOf(user);
  m->age += static_cast<DWORD>(ms);
  // A sprite with a lifetime of 1000 is still there at age 1000 and ends on the first step after
  // it.
  if (m->age <= m->lifetime) return 1;
  if (m->end_callback) {
    // The callback may release the sprite itself, and a new sprite may take its record.
    const uint32_t serial = sprite->serial;
    // Runs before the release, so the callback still has a live sprite and its record to work
    // with.
    m->end_callback(sprite, ms, user);
    // An empty def is taken as a released sprite, another serial as a new one in the same place.
    // Either way, releasing here would hit a sprite this step no longer owns.
    if (!sprite->def || sprite->serial != serial) {
      FreeRecord(user);
      return 0;
    }
  }
  return Fx_FreeSpriteCallback(sprite, ms, user);
}

// Keeps no age: this sprite ends through its end callback when the motion has played.
int MovingStep(ISprite* sprite, int ms, uintptr_t user) {
  Move(sprite, RecordOf(user), ms);
  return 1;
}

int TimedMovingStep(ISprite* sprite, int ms, uintptr_t user) {
  FxSpriteMotion* m = RecordOf(user);
  m->age += static_cast<DWORD>(ms);
  // Tested before the move, so the sprite makes no step beyond its lifetime. Unlike TimedStep,
  // this does not call end_callback.
  if (m->age > m->lifetime) return Fx_FreeSpriteCallback(sprite, ms, user);
  Move(sprite, m, ms);
  return 1;
}

// A sprite of the shared definition at the position playing the motion; null (and nothing kept)
// when it cannot be made or has no such motion.
ISprite* Spawn(const char* file, const char* motion, const D3DVECTOR& position, DWORD flags) {
  ISprite* sprite = CreateSprite(file, 1);
  if (!sprite) return nullptr;
  sprite->SetPos3D(position.x, position.y, position.z);
  // Without its motion a play-once sprite would have no end to wait for, so it is given back at
  // once.
  if (!motion || !sprite->SetAnimation(motion, flags, 0)) {
    ISprite::Release(sprite);
    return nullptr;
  }
  return sprite;
}

// Sets no callbacks: the caller attaches them with the word from user_out, which is written only
// on success.
ISprite* SpawnWithRecord(const char* file, const char* motion, const D3DVECTOR& position, DWORD flags,
                         const FxSpriteMotion& init, uintptr_t* user_out) {
  ISprite* sprite = Spawn(file, motion, position, flags);
  if (!sprite) return nullptr;
  FxSpriteMotion* record = NewRecord(sprite);
  *record = init;
  // The callers fill in no position; without this the first Move would start from the origin.
  record->position = position;
  *user_out = reinterpret_cast<uintptr_t>(record);
  return sprite;
}

}  // namespace

// --- Motions of units ------------------------------------------------------------------------------

void Fx_SaveMotions(ISprite** targets, int target_count, ISprite** actors, int actor_count) {
  // Belongs before the effect's own motions, since the restore and the DAMAGE check both use these
  // names.
  Save(g_target_motions, targets, target_count);
  Save(g_actor_motions, actors, actor_count);
}

void Fx_RestoreTargetMotions(ISprite** targets, int count) { Restore(g_target_motions, targets, count); }
void Fx_RestoreActorMotions(ISprite** actors, int count) { Restore(g_actor_motions, actors, count); }

void Fx_RestoreMotions(ISprite** targets, int target_count, ISprite** actors, int actor_count) {
  Fx_RestoreTargetMotions(targets, target_count);
  Fx_RestoreActorMotions(actors, actor_count);
}

void Fx_ResetUnitDrawing(ISprite** targets, int target_count, ISprite** actors, int actor_count) {
  ResetDrawing(targets, target_count);
  ResetDrawing(actors, actor_count);
}

int Fx_PlayTargetMotion(const char* name, ISprite** targets, int index) {
  return PlayOn(g_target_motions, name, targets, index);
}

int Fx_PlayActorMotion(const char* name, ISprite** actors, int index) {
  return PlayOn(g_actor_motions, name, actors, index);
}

void Fx_ShowUnitList(int show, ISprite** sprites, int count) {
  // Goes through the whole count, as no name table is involved.
  for (int i = 0; sprites && i < count; ++i)
    if (sprites[i]) sprites[i]->Show(show);
}

void Fx_PlayAria(ISprite* sprite, int spell_kind) {
  DWORD entry = 0;
  if (!MotionEntry(sprite, spell_kind, &entry)) return;
  const int chant = static_cast<int>((entry >> 16) & 0xFF);
  // No chant for this spell: the sprite keeps its present motion.
  if (chant == 0) return;
  char name[kNameLength];
  std::snprintf(name, sizeof name, "ARIA%d", chant);
  // Entry 0x020100 plays ARIA2 and loops it, because the middle byte is 1.
  Play(sprite, name, ((entry >> 8) & 0xFF) != 0);
}

void Fx_PlayCast(ISprite* sprite, int spell_kind) {
  DWORD entry = 0;
  if (!MotionEntry(sprite, spell_kind, &entry)) return;
  char name[kNameLength];
  // The number comes from the spell kind itself; the table gives just the loop flag. An entry of 0
  // therefore still plays the cast, once, where Fx_PlayAria does nothing.
  std::snprintf(name, sizeof name, "CAST%d", spell_kind);
  Play(sprite, name, (entry & 0xFF) != 0);
}

int Fx_PlayMotion(ISprite* sprite, const char* name, int loop) {
  if (!sprite || !name || !sprite->SetAnimation(name, loop ? kFxPlayLooping : kFxPlayOnce, 0)) return 0;
  sprite->SetEndCallback(loop ? nullptr : Fx_MotionEndClearFlag, 0);
  return 1;
}

int Fx_MotionEndClearFlag(ISprite* sprite, int, uintptr_t) {
  // Stops the sprite without releasing it, so a unit stays on screen after its motion.
  sprite->SetAnimating(0);
  return 0;
}

void Fx_GroupCentre(D3DVECTOR* centre_out, float* max_distance_out, ISprite** sprites, int count) {
  // Without a centre to write, the distance is not written either.
  if (!centre_out) return;
  D3DVECTOR sum(0, 0, 0);
  int n = 0;
  for (int i = 0; sprites && i < count; ++i) {
    if (!sprites[i]) continue;
    D3DVECTOR p;
    sprites[i]->GetPos3D(&p);
    sum = sum + p;
    ++n;
  }
  *centre_out = n ? sum / static_cast<float>(n) : D3DVECTOR(0, 0, 0);
  if (!max_distance_out) return;
  // Needs a second pass, as distances can be taken only from the finished centre. Two units at x =
  // 0 and x = 4 give centre 2 and distance 2.
  float largest = 0;
  for (int i = 0; sprites && i < count; ++i) {
    if (!sprites[i]) continue;
    D3DVECTOR p;
    sprites[i]->GetPos3D(&p);
    const float d = Magnitude(p - *centre_out);
    if (d > largest) largest = d;
  }
  *max_distance_out = largest;
}

// --- Self-freeing sprites -----------------------------------------------------------------------------

ISprite* Fx_SpawnOneShot(const char* file, const char* motion, const D3DVECTOR& position) {
  ISprite* sprite = Spawn(file, motion, position, kFxPlayOnce);
  // Nothing has to be kept between steps, so there is no record and the user word is 0.
  if (sprite) sprite->SetEndCallback(Fx_FreeSpriteCallback, 0);
  return sprite;
}

int Fx_FreeSpriteCallback(ISprite* sprite, int, uintptr_t user) {
  // Sprites without a record pass 0, which skips the search through the table.
  if (user) FreeRecord(user);
  ISprite::Release(sprite);
  return 0;
}

ISprite* Fx_SpawnTimed(const char* file, const char* motion, DWORD lifetime, const D3DVECTOR& position,
                       SpriteCallback end_callback) {
  FxSpriteMotion init = {};
  init.lifetime = lifetime;
  init.end_callback = end_callback;
  uintptr_t user = 0;
  // Looping leaves the lifetime as what ends the sprite, however short the motion is.
  ISprite* sprite = SpawnWithRecord(file, motion, position, kFxPlayLooping, init, &user);
  if (sprite) sprite->SetUpdateCallback(TimedStep, user);
  return sprite;
}

ISprite* Fx_SpawnTimed(const char* file, const char* motion, DWORD lifetime, const D3DVECTOR& position) {
  return Fx_SpawnTimed(file, motion, lifetime, position, nullptr);
}

ISprite* Fx_SpawnMoving(const char* file, const char* motion, const D3DVECTOR& position, const D3DVECTOR& velocity,
                        const D3DVECTOR& acceleration) {
  FxSpriteMotion init = {};
  init.velocity = velocity;
  init.acceleration = acceleration;
  uintptr_t user = 0;
  ISprite* sprite = SpawnWithRecord(file, motion, position, kFxPlayOnce, init, &user);
  if (!sprite) return nullptr;
  sprite->SetUpdateCallback(MovingStep, user);
  // Gets the same word as the update callback, so the end of the motion gives up the record along
  // with the sprite.
  sprite->SetEndCallback(Fx_FreeSpriteCallback, user);
  return sprite;
}

ISprite* Fx_SpawnMoving(const char* file, const char* motion, const D3DVECTOR& position, float vx, float vy, float vz,
                        float ax, float ay, float az) {
  return Fx_SpawnMoving(file, motion, position, D3DVECTOR(vx, vy, vz), D3DVECTOR(ax, ay, az));
}

ISprite* Fx_SpawnTimedMoving(const char* file, const char* motion, DWORD lifetime, const D3DVECTOR& position,
                             const D3DVECTOR& velocity, const D3DVECTOR& acceleration) {
  FxSpriteMotion init = {};
  init.lifetime = lifetime;
  init.velocity = velocity;
  init.acceleration = acceleration;
  uintptr_t user = 0;
  // The motion loops, so the lifetime sets the end, not the last frame as in Fx_SpawnMoving.
  ISprite* sprite = SpawnWithRecord(file, motion, position, kFxPlayLooping, init, &user);
  if (sprite) sprite->SetUpdateCallback(TimedMovingStep, user);
  return sprite;
}

ISprite* Fx_SpawnTimedMoving(const char* file, const char* motion, DWORD lifetime, const D3DVECTOR& position, float vx,
                             float vy, float vz, float ax, float ay, float az) {
  return Fx_SpawnTimedMoving(file, motion, lifetime, position, D3DVECTOR(vx, vy, vz), D3DVECTOR(ax, ay, az));
}

// --- Screen fill -------------------------------------------------------------------------------------

void Fx_FillScreen(DWORD argb) {
  if (Fx_Is3D()) {
    D3DContext* d3d = D3D_GetContext();
    if (!d3d || !d3d->device) return;
    // Without a depth test the quad covers whatever is already drawn, near or far.
    Fx_SetBlendMode(kBlendAlpha, 0);
    // The vertices are already in screen coordinates for a 640 by 480 picture, so no matrix
    // applies. The order left, right, top row before bottom, lets a strip of two triangles fill
    // the rectangle.
    D3DTLVERTEX quad[4] = {
        D3DTLVERTEX(D3DVECTOR(0, 0, 1.0f), 1.0f, argb, 0, 0, 0),
        D3DTLVERTEX(D3DVECTOR(640, 0, 1.0f), 1.0f, argb, 0, 0, 0),
        D3DTLVERTEX(D3DVECTOR(0, 480, 1.0f), 1.0f, argb, 0, 0, 0),
        D3DTLVERTEX(D3DVECTOR(640, 480, 1.0f), 1.0f, argb, 0, 0, 0),
    };
    d3d->device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad, 4, 0);
    return;
  }
  IDDSurface* back = DD_GetBackBuffer();
  if (!back) return;
  // Alpha is multiplied into each channel beforehand: 0x80FF0000 gives r = 255 * 128 / 255 = 128.
  // Opaque black becomes 0 here, whereas the 3D branch paints the screen black.
  const DWORD a = argb >> 24;
  const DWORD r = ((argb >> 16) & 0xFF) * a / 255;
  const DWORD g = ((argb >> 8) & 0xFF) * a / 255;
  const DWORD b = (argb & 0xFF) * a / 255;
  // Red goes into the low byte and blue into the third, the reverse of argb: the example above
  // becomes 0x000080.
  back->FillAdd(nullptr, r | (g << 8) | (b << 16));
}
