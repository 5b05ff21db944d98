// The effect task pool: 64 fixed slots, each a procedure with its own data record. The frame
// update steps every task once a frame and later asks every task to draw itself; a task that
// answers 0 is over, gets FXMSG_FREE once as its last message and loses its slot. Main thread
// only.
#pragma once

#include "platform/win/types.h"

struct EffectTask;

// (task, message, milliseconds): 0 to an update or a draw ends the task; the free message's
// result is ignored.
using EffectTaskProc = int (*)(EffectTask* task, int message, win::DWORD ms);

enum EffectTaskMessage {
  FXMSG_UPDATE = 0,  // ms: the frame's elapsed time, already added to age
  FXMSG_DRAW = 1,
  FXMSG_FREE = 2,  // release everything the task owns, its data record too
};

struct EffectTask {
  int active;  // 0 free, 1 in use
  win::DWORD age;  // milliseconds since the slot was taken; a procedure may overwrite it
  void* data;  // the task's own record; the pool never reads or frees it
  EffectTaskProc proc;
  // A new number each time the slot is taken (never 0), so a kept pointer can tell whether the
  // slot still runs what it was given for.
  win::DWORD serial;
};

constexpr int kEffectTaskCount = 64;

// The first free slot, zeroed and marked in use, or null when all 64 are taken. The caller
// stores its data and procedure before the pool is next ticked, drawn or ended.
EffectTask* AllocEffectTask();
// Once a frame with the elapsed milliseconds; 0 ms does nothing at all.
void TickEffectTasks(win::DWORD ms);
// Once a frame after the 3D pass.
void DrawEffectTasks();
// Frees every task (the battle's end, shutdown).
void EndEffectTasks();
// The pool's slots in slot order (for inspection).
EffectTask* GetEffectTasks();
