#include "engine/tasks/effect_tasks.h"

#include "engine/graphics/d3d_layer.h"
#include "platform/d3d/d3d.h"
#include "platform/win/using.h"

namespace {

EffectTask g_tasks[kEffectTaskCount];
DWORD g_last_serial = 0;

void FreeTask(EffectTask* task) {
  task->proc(task, FXMSG_FREE, 0);
  task->active = 0;
}

// A slot in use without a procedure has nothing to call: it is let go as it is.
bool Runnable(EffectTask* task) {
  if (!task->active) return false;
  if (!task->proc) {
    task->active = 0;
    return false;
  }
  return true;
}

}  // namespace

EffectTask* AllocEffectTask() {
  for (EffectTask& task : g_tasks) {
    if (task.active == 0) {
      task = EffectTask{};
      task.active = 1;
      if (++g_last_serial == 0) g_last_serial = 1;
      task.serial = g_last_serial;
      return &task;
    }
  }
  return nullptr;
}

void TickEffectTasks(DWORD ms) {
  if (ms == 0) return;
  for (EffectTask& task : g_tasks) {
    if (!Runnable(&task)) continue;
    task.age += ms;
    if (task.proc(&task, FXMSG_UPDATE, ms) == 0) FreeTask(&task);
  }
}

void DrawEffectTasks() {
  D3D_SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
  D3D_SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  for (EffectTask& task : g_tasks) {
    if (!Runnable(&task)) continue;
    if (task.proc(&task, FXMSG_DRAW, 0) == 0) FreeTask(&task);
  }
  // Only these are put back; every task that draws sets the rest it needs itself.
  D3D_SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_TRUE);
  D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
}

void EndEffectTasks() {
  for (EffectTask& task : g_tasks) {
    if (Runnable(&task)) FreeTask(&task);
  }
}

EffectTask* GetEffectTasks() { return g_tasks; }
