/*
 * Tests the effect flags, the phase clock and how a running effect holds the busy flag. The flags
 * are shared by the whole program, so the fixture resets them before and after each test. A small
 * effect of two phases runs through the real task pool: its starter claims the flag, updates move
 * its phase on, and its free message releases both its memory and the flag.
 */
#include "effects/toolkit/fx_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/tasks/effect_tasks.h"

namespace {

using win::DWORD;

class FxFlags : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    // Tasks end before the reset, because a task's free message can still change the busy flag.
    EndEffectTasks();
    Reset();
  }
  static void Reset() {
    Fx_SetBusy(0);
    Fx_Set3D(1);
    Fx_SetPaused(0);
    Fx_SetMovieTiming(0);
  }
};

TEST_F(FxFlags, StartValuesAndSettersStoreWhatTheyAreGiven) {
  EXPECT_EQ(Fx_IsBusy(), 0);
  EXPECT_EQ(Fx_Is3D(), 1);
  EXPECT_EQ(Fx_IsPaused(), 0);
  EXPECT_EQ(Fx_IsMovieTiming(), 0);
  Fx_SetBusy(1);
  Fx_SetBusy(1);
  Fx_SetBusy(0);  // no nesting: one clear is enough
  EXPECT_EQ(Fx_IsBusy(), 0);
  // The value is stored as given and not reduced to 0 or 1.
  Fx_SetPaused(7);
  EXPECT_EQ(Fx_IsPaused(), 7);
  EXPECT_EQ(Fx_SetMovieTiming(5), 5);
  EXPECT_EQ(Fx_IsMovieTiming(), 5);
}

TEST_F(FxFlags, WaitPhaseTable) {
  struct Case {
    DWORD phase_ms;
    DWORD wait;
    int movie;
    int advanced;
    DWORD phase_ms_after;
  };
  // Without movie timing a finished phase drops its overshoot, so 1030 of 1000 ms leaves 0; with
  // it the 30 ms carry over into the next phase. A wait of 0 is over at once, and movie timing
  // then keeps all 17 ms.
  const Case cases[] = {
      {999, 1000, 0, 0, 999}, {1000, 1000, 0, 1, 0}, {1030, 1000, 0, 1, 0},
      {999, 1000, 1, 0, 999}, {1000, 1000, 1, 1, 0}, {1030, 1000, 1, 1, 30},
      {0, 0, 0, 1, 0},        {0, 0, 1, 1, 0},       {17, 0, 1, 1, 17},
      // An unsigned comparison: a wait beyond 2^31 ms is still a wait, not a negative number.
      {5, 0x80000000u, 0, 0, 5},
  };
  for (const Case& c : cases) {
    Fx_SetMovieTiming(c.movie);
    FxPhase state = {123, c.phase_ms, 4};
    EXPECT_EQ(Fx_WaitPhase(&state, c.wait), c.advanced) << c.phase_ms << "/" << c.wait << " movie " << c.movie;
    EXPECT_EQ(state.phase, 4 + c.advanced);
    EXPECT_EQ(state.phase_ms, c.phase_ms_after) << c.phase_ms << "/" << c.wait << " movie " << c.movie;
    EXPECT_EQ(state.total_ms, 123u);
  }
}

TEST_F(FxFlags, NextPhaseAndTheActorWord) {
  FxState state = {};
  state.phase_ms = 400;
  EXPECT_EQ(Fx_NextPhase(&state), &state);
  EXPECT_EQ(state.phase, 1);
  EXPECT_EQ(state.phase_ms, 0u);
  Fx_AdvanceState(&state, 25);
  EXPECT_EQ(state.total_ms, 25u);
  EXPECT_EQ(state.phase_ms, 25u);
  // One word holds two indices: the low 16 bits give the actor, 2, and the bits above them the
  // partner, 1.
  state.actor_index = 0x10000 | 2;
  EXPECT_EQ(state.Actor(), 2);
  EXPECT_EQ(state.Partner(), 1);
}

// A battle effect of the standard shape: two phases of 100 ms.
struct ProbeEffect {
  FxState fx;
  int frees;
};
int g_frees = 0;

// The clock advances for each message, before the message is looked at. What is neither update nor
// draw is treated as the free message.
int ProbeProc(EffectTask* task, int message, DWORD ms) {
  auto* state = static_cast<ProbeEffect*>(task->data);
  Fx_AdvanceState(&state->fx, ms);
  switch (message) {
    case FXMSG_UPDATE:
      // The phase is tested before the wait, so the effect ends one update after its second phase
      // is over.
      if (state->fx.phase >= 2) return 0;
      Fx_WaitPhase(&state->fx, 100);
      return 1;
    case FXMSG_DRAW: return 1;
    default:
      ++g_frees;
      std::free(state);
      Fx_SetBusy(0);
      return 0;
  }
}

EffectTask* StartProbe(ISprite** targets, int count) {
  if (Fx_IsBusy()) return nullptr;
  EffectTask* task = AllocEffectTask();
  if (!task) return nullptr;
  // Zeroed memory starts the phase and both times at 0. It comes from calloc because ProbeProc
  // gives it back with std::free.
  auto* state = static_cast<ProbeEffect*>(std::calloc(1, sizeof(ProbeEffect)));
  state->fx.targets = targets;
  state->fx.target_count = count;
  task->data = state;
  task->proc = ProbeProc;
  // Set only once the task is complete, so a start that fails for want of a task does not leave
  // the flag on.
  Fx_SetBusy(1);
  return task;
}

TEST_F(FxFlags, TheBusyFlagRefusesASecondEffectAndItsFreeClearsIt) {
  g_frees = 0;
  EndEffectTasks();
  ASSERT_NE(StartProbe(nullptr, 0), nullptr);
  EXPECT_EQ(Fx_IsBusy(), 1);
  EXPECT_EQ(StartProbe(nullptr, 0), nullptr);
  int active = 0;
  for (int i = 0; i < kEffectTaskCount; ++i) active += GetEffectTasks()[i].active;
  EXPECT_EQ(active, 1);  // the refused starter took no task

  // Played to its end.
  for (int i = 0; i < 4; ++i) TickEffectTasks(50);
  // Updates two and four each finish a phase, so at 200 ms the phase is 2 but the effect still
  // runs. The fifth update sees this and returns 0.
  EXPECT_EQ(Fx_IsBusy(), 1);
  TickEffectTasks(50);
  EXPECT_EQ(Fx_IsBusy(), 0);
  EXPECT_EQ(g_frees, 1);

  // Ended by the pool in the middle of a phase.
  ASSERT_NE(StartProbe(nullptr, 0), nullptr);
  TickEffectTasks(30);
  EndEffectTasks();
  EXPECT_EQ(Fx_IsBusy(), 0);
  // Ending the pool also has to send the free message, or the flag would stay set and refuse later
  // effects.
  EXPECT_EQ(g_frees, 2);
}

}  // namespace
