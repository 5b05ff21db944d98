// What the billboard and the triangle batch share: a fixed table of items with their ages, the
// texture groups, the one shared task and the steps that add, age and remove items. An item type
// has slot, group, serial, behaviour, texture and params.user_data fields. Main thread only.
#pragma once

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/nodes.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/win/types.h"

template <typename Item, int N>
struct FxItemBatch {
  Item* slots[N] = {};
  win::DWORD ages[N] = {};
  int count = 0;
  EffectTask* task = nullptr;
  FxTextureGroups groups;
  win::DWORD next_serial = 1;

  // A new item in the first free slot, or null when all N are taken.
  Item* Alloc() {
    if (count >= N) return nullptr;
    for (int i = 0; i < N; ++i) {
      if (slots[i]) continue;
      Item* item = new Item;
      item->slot = i;
      item->serial = next_serial++;
      if (next_serial == 0) next_serial = 1;
      slots[i] = item;
      ages[i] = 0;
      ++count;
      return item;
    }
    return nullptr;
  }

  // Out of the batch: its group use, user data, texture and record; a handle naming it names none.
  void Remove(Item* item) {
    groups.Remove(item->group);
    slots[item->slot] = nullptr;
    --count;
    FxNode_Release(item->params.user_data, item->texture, nullptr);
    if (task && task->data == item) task->data = nullptr;
    delete item;
  }

  // The item registered in a group and in the shared task (made with proc on the first add); on
  // a full pool the item is removed again and null returned.
  EffectTask* Enter(Item* item, EffectTaskProc proc) {
    item->group = groups.Add(item->texture);
    if (!task) {
      EffectTask* t = AllocEffectTask();
      if (!t) {
        Remove(item);
        return nullptr;
      }
      task = t;
      FxNode_Start(t, item, proc);
    }
    task->data = item;
    return task;
  }

  // A new item of that node kind with the params, the texture load(texture_name) gives and the
  // behaviour, entered with proc; null (the params' user data freed) when all N slots or the pool
  // are taken.
  template <typename Params, typename Behaviour>
  EffectTask* Add(const Params& params, int kind, IDDSurface* (*load)(const char*), const char* texture_name,
                  Behaviour behaviour, EffectTaskProc proc) {
    Item* item = Alloc();
    if (!item) {
      delete params.user_data;
      return nullptr;
    }
    item->params = params;
    FxNode_SetHead(item, kind, &item->params.life, &item->params.position);
    item->texture = load(texture_name);
    item->behaviour = behaviour;
    return Enter(item, proc);
  }

  // What the shared task's procedure does with a message: frees everything, ages the items, or
  // calls draw; while paused only the free message is heard, and a movie's timing draws nothing.
  template <typename Draw>
  int Run(EffectTask* t, int message, win::DWORD ms, Draw draw) {
    if (message == FXMSG_FREE) {
      FreeAll(t);
      return 0;
    }
    if (Fx_IsPaused()) return 1;
    if (message == FXMSG_UPDATE) return Update(t, ms);
    if (!Fx_IsMovieTiming()) draw();
    return 1;
  }

  // Ages every item with a behaviour and calls it with its age in the task's age word; 0 removes
  // it. The task goes on while its age word is not 0 at the end (some behaviour ran).
  int Update(EffectTask* t, win::DWORD ms) {
    t->age = 0;
    int kept = 0;
    for (int i = 0; i < N && kept < count; ++i) {
      Item* item = slots[i];
      if (!item || !item->behaviour) continue;
      ages[i] += ms;
      t->age = ages[i];
      const int go_on = item->behaviour(t, item, ms);
      ages[i] = t->age;
      if (go_on)
        ++kept;
      else
        Remove(item);
    }
    return t->age != 0 ? 1 : 0;
  }

  // Every item goes with the task (also during a cut-in pause).
  void FreeAll(EffectTask* t) {
    for (int i = 0; i < N && count > 0; ++i)
      if (slots[i]) Remove(slots[i]);
    task = nullptr;
    t->data = nullptr;
  }

  // For each group in use, in order: append(item) for each of its items in slot order (the first
  // one sets the blend mode and depth test of the whole group), then draw(texture). Stops once as
  // many items were drawn as the batch holds.
  template <typename Append, typename DrawGroup>
  void DrawGroups(Append append, DrawGroup draw) const {
    int drawn = 0;
    for (int g = 0; g < FxTextureGroups::kCount && drawn < count; ++g) {
      const int uses = groups.uses[g];
      if (uses <= 0) continue;
      int taken = 0;
      for (int i = 0; i < N && taken < uses; ++i) {
        const Item* item = slots[i];
        if (!item || item->group != g) continue;
        if (taken == 0) Fx_SetBlendMode(item->params.blend_mode, item->params.depth_test);
        append(*item);
        ++taken;
      }
      draw(groups.texture[g]);
      drawn += taken;
    }
  }

  FxItemRef LastRef() const {
    const Item* item = task ? static_cast<const Item*>(task->data) : nullptr;
    return item ? FxItemRef{item->slot, item->serial} : FxItemRef{};
  }
  Item* Get(FxItemRef ref) const {
    if (ref.slot < 0 || ref.slot >= N) return nullptr;
    Item* item = slots[ref.slot];
    return item && item->serial == ref.serial ? item : nullptr;
  }
};
