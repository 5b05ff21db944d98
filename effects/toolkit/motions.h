// The fighting units' motions during an effect, short-lived sprites that free themselves, and
// the whole-screen flash. Units come as the battle hands them to every effect: arrays of their
// body sprites with a count. Main thread only.
#pragma once

#include <cstdint>

#include "engine/sprites/sprite.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

// At most this many units of each list have their motions remembered.
constexpr int kFxRememberedUnits = 12;
// SetAnimation flags: visible + animating + loop, and visible + animating.
constexpr win::DWORD kFxPlayLooping = kSpriteVisible | kSpriteAnimating | kSpriteLoop;  // 25
constexpr win::DWORD kFxPlayOnce = kSpriteVisible | kSpriteAnimating;                   // 9

// --- Motions of units ----------------------------------------------------------------------------
void Fx_SaveMotions(ISprite** targets, int target_count, ISprite** actors, int actor_count);
// The remembered motions, looping from their start, without end callbacks.
void Fx_RestoreTargetMotions(ISprite** targets, int count);
void Fx_RestoreActorMotions(ISprite** actors, int count);
void Fx_RestoreMotions(ISprite** targets, int target_count, ISprite** actors, int actor_count);
// Blend mode 0 and alpha 255.
void Fx_ResetUnitDrawing(ISprite** targets, int target_count, ISprite** actors, int actor_count);
// "DAMAGE" plays once, and not at all on a unit that showed "FAINT", "FREEZE" or "STONE" before
// the effect (answering 1); any other motion loops. 0 when the sprite has no such motion. Units
// from the 13th on were not remembered and count as unprotected.
int Fx_PlayTargetMotion(const char* name, ISprite** targets, int index);
int Fx_PlayActorMotion(const char* name, ISprite** actors, int index);
// Shows or hides every sprite of the list.
void Fx_ShowUnitList(int show, ISprite** sprites, int count);
// The chant "ARIA%d" and the cast "CAST%d" motions of the sprite's character (1 to 8) for a spell
// kind (1 to 10), looping or once as the motion table says.
void Fx_PlayAria(ISprite* sprite, int spell_kind);
void Fx_PlayCast(ISprite* sprite, int spell_kind);
// Looping (loop non-zero, no end callback) or once (stopping on its last frame). 0 when the
// sprite has no such motion.
int Fx_PlayMotion(ISprite* sprite, const char* name, int loop);
// End callback of motions played once: the motion stops on its last frame.
int Fx_MotionEndClearFlag(ISprite* sprite, int ms, uintptr_t user);
// The mean world position of the sprites and, when asked, the largest distance from it; the
// origin and 0 for an empty list.
void Fx_GroupCentre(win::D3DVECTOR* centre_out, float* max_distance_out, ISprite** sprites, int count);

// --- Self-freeing sprites -------------------------------------------------------------------------
// The record a self-freeing sprite carries as the user value of its callbacks.
struct FxSpriteMotion {
  win::DWORD lifetime;  // ms
  win::DWORD age;       // ms
  win::D3DVECTOR position;
  win::D3DVECTOR velocity;      // world units a second
  win::D3DVECTOR acceleration;  // world units a second squared
  SpriteCallback end_callback;  // or null
};

// Each returns the new sprite (made from a shared definition) or null. A sprite whose motion its
// file lacks could never end, so it is released at once and null comes back too. The sprite
// frees itself later: a caller that keeps the pointer must not use it after that.
ISprite* Fx_SpawnOneShot(const char* file, const char* motion, const win::D3DVECTOR& position);
// Frees the record given as user value (if any), releases the sprite and answers 0.
int Fx_FreeSpriteCallback(ISprite* sprite, int ms, uintptr_t user);
// Loops the motion; after the lifetime calls end_callback (sprite, ms, record) and frees itself.
ISprite* Fx_SpawnTimed(const char* file, const char* motion, win::DWORD lifetime, const win::D3DVECTOR& position,
                       SpriteCallback end_callback);
ISprite* Fx_SpawnTimed(const char* file, const char* motion, win::DWORD lifetime, const win::D3DVECTOR& position);
// Plays the motion once while it moves; freed when the motion ends.
ISprite* Fx_SpawnMoving(const char* file, const char* motion, const win::D3DVECTOR& position, float vx, float vy,
                        float vz, float ax, float ay, float az);
ISprite* Fx_SpawnMoving(const char* file, const char* motion, const win::D3DVECTOR& position,
                        const win::D3DVECTOR& velocity, const win::D3DVECTOR& acceleration);
// Loops the motion while it moves; freed after the lifetime.
ISprite* Fx_SpawnTimedMoving(const char* file, const char* motion, win::DWORD lifetime, const win::D3DVECTOR& position,
                             float vx, float vy, float vz, float ax, float ay, float az);
ISprite* Fx_SpawnTimedMoving(const char* file, const char* motion, win::DWORD lifetime, const win::D3DVECTOR& position,
                             const win::D3DVECTOR& velocity, const win::D3DVECTOR& acceleration);

// --- Screen fill -----------------------------------------------------------------------------------
// Blends argb over the whole 640×480 picture: an alpha-blended quad with 3D effects (the blend
// state and stage 0's texture are left as they are), else a saturating add of the colour
// premultiplied by its alpha onto the back buffer, which can only brighten.
void Fx_FillScreen(win::DWORD argb);
