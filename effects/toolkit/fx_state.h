// What every battle effect shares: the head of its state record, the four global effect flags and
// the two phase steps. An effect is one task of the effect pool that plays fixed phases: each
// phase acts on entry and then waits a number of milliseconds before the next.
//
// The shape of a battle effect: its starter returns null while Fx_IsBusy() is set or the pool is
// full, fills an FxState (with its own fields behind it), saves the camera and the motions,
// makes its pieces, and calls Fx_SetBusy(1) as its last step; its procedure adds the message's
// milliseconds to the state first (Fx_AdvanceState), plays its phases on FXMSG_UPDATE and, on
// FXMSG_FREE, releases what it holds and calls Fx_SetBusy(0). Main thread only.
#pragma once

#include "engine/sprites/sprite.h"
#include "platform/win/types.h"

// The timing head: small tasks that need only timing (the screen shatter) keep just this.
struct FxPhase {
  win::DWORD total_ms;  // since the effect started
  win::DWORD phase_ms;  // since the current phase began
  int phase;            // from 0
};

struct FxState : FxPhase {
  ISprite** targets;  // the battle's array of the targets' sprites, owned by the battle
  int target_count;
  int target_index;  // as given (the battle passes 0)
  ISprite** actors;
  int actor_count;
  // The actor's index in actors; for a combination attack the low 16 bits hold the actor and
  // the high 16 bits the partner.
  int actor_index;

  int Actor() const { return actor_index & 0xFFFF; }
  int Partner() const { return (actor_index >> 16) & 0xFFFF; }
};

// The flags are plain values: no setter counts nesting.
int Fx_IsBusy();
void Fx_SetBusy(int busy);
int Fx_Is3D();
void Fx_Set3D(int on);
int Fx_IsPaused();
void Fx_SetPaused(int paused);
int Fx_IsMovieTiming();
// Returns the value stored.
int Fx_SetMovieTiming(int on);

// Phase ms to 0 and on to the next phase.
FxPhase* Fx_NextPhase(FxPhase* state);
inline FxState* Fx_NextPhase(FxState* state) {
  Fx_NextPhase(static_cast<FxPhase*>(state));
  return state;
}
// 1 once the phase has lasted ms (and then on to the next phase), else 0 and nothing changes.
// Under movie timing the overshoot is kept, so the phases follow the movie's clock.
int Fx_WaitPhase(FxPhase* state, win::DWORD ms);
// The first step of every message: update passes its milliseconds, draw and free pass 0.
inline void Fx_AdvanceState(FxPhase* state, win::DWORD ms) {
  state->total_ms += ms;
  state->phase_ms += ms;
}
