/*
 * Holds the shared effect flags as plain globals and steps an effect's phase counter.
 */
#include "effects/toolkit/fx_state.h"

namespace {

int g_busy = 0;
int g_3d = 1;
int g_paused = 0;
int g_movie_timing = 0;

}  // namespace

int Fx_IsBusy() { return g_busy; }
void Fx_SetBusy(int busy) { g_busy = busy; }
int Fx_Is3D() { return g_3d; }
void Fx_Set3D(int on) { g_3d = on; }
int Fx_IsPaused() { return g_paused; }
void Fx_SetPaused(int paused) { g_paused = paused; }
int Fx_IsMovieTiming() { return g_movie_timing; }
int Fx_SetMovieTiming(int on) { return g_movie_timing = on; }

FxPhase* Fx_NextPhase(FxPhase* state) {
  state->phase_ms = 0;
  ++state->phase;
  return state;
}

int Fx_WaitPhase(FxPhase* state, win::DWORD ms) {
  if (state->phase_ms < ms) return 0;
  // After 530 ms of a 500 ms phase, the next one starts at 30 under movie timing, otherwise at 0.
  // One call moves on by at most one phase.
  state->phase_ms = g_movie_timing ? state->phase_ms - ms : 0;
  ++state->phase;
  return 1;
}
