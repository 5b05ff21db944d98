#include "engine/tasks/effect_tasks.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "tests/support/d3d_fixture.h"

namespace {

struct Event {
  int slot;
  int message;
  win::DWORD ms;
  win::DWORD age;
  bool operator==(const Event&) const = default;
};
void PrintTo(const Event& e, std::ostream* out) {
  *out << "{slot " << e.slot << ", message " << e.message << ", " << e.ms << " ms, age " << e.age << "}";
}

std::vector<Event> g_events;
// What the next message to a slot answers; tasks go on unless told otherwise.
std::function<int(EffectTask*, int)> g_answer;

int SlotOf(const EffectTask* task) { return static_cast<int>(task - GetEffectTasks()); }

int Recorder(EffectTask* task, int message, win::DWORD ms) {
  g_events.push_back({SlotOf(task), message, ms, task->age});
  return g_answer ? g_answer(task, message) : 1;
}

EffectTask* Start() {
  EffectTask* task = AllocEffectTask();
  if (task) task->proc = Recorder;
  return task;
}

// The log of the draw walk's device calls goes to the fixture's folder; the pool starts and
// ends empty.
class EffectTaskPool : public testing_support::DisplayFixture {
 protected:
  bool SetUpDisplay() override { return false; }
  void SetUp() override {
    DisplayFixture::SetUp();
    g_answer = nullptr;
    EndEffectTasks();
    g_events.clear();
  }
  void TearDown() override {
    g_answer = nullptr;
    EndEffectTasks();
    DisplayFixture::TearDown();
  }
};

TEST_F(EffectTaskPool, TicksWalkInSlotOrderAndAZeroStepDoesNothing) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SlotOf(Start()), i);
  TickEffectTasks(16);
  TickEffectTasks(0);
  TickEffectTasks(17);
  EXPECT_EQ(g_events, (std::vector<Event>{{0, FXMSG_UPDATE, 16, 16},
                                          {1, FXMSG_UPDATE, 16, 16},
                                          {2, FXMSG_UPDATE, 16, 16},
                                          {0, FXMSG_UPDATE, 17, 33},
                                          {1, FXMSG_UPDATE, 17, 33},
                                          {2, FXMSG_UPDATE, 17, 33}}));
  // The draw walk still runs after a zero step.
  g_events.clear();
  TickEffectTasks(0);
  DrawEffectTasks();
  EXPECT_EQ(g_events, (std::vector<Event>{{0, FXMSG_DRAW, 0, 33}, {1, FXMSG_DRAW, 0, 33}, {2, FXMSG_DRAW, 0, 33}}));
}

TEST_F(EffectTaskPool, AnEndedTaskIsFreedOnceInTheSameWalkAndItsSlotReused) {
  std::vector<EffectTask*> tasks;
  for (int i = 0; i < kEffectTaskCount; ++i) {
    EffectTask* task = Start();
    ASSERT_NE(task, nullptr);
    tasks.push_back(task);
  }
  EXPECT_EQ(AllocEffectTask(), nullptr);

  // Slot 5 ends on its update, slot 9 on its draw.
  g_answer = [](EffectTask* task, int message) {
    if (message == FXMSG_UPDATE && SlotOf(task) == 5) return 0;
    if (message == FXMSG_DRAW && SlotOf(task) == 9) return 0;
    return 1;
  };
  TickEffectTasks(10);
  DrawEffectTasks();
  g_answer = nullptr;
  std::vector<Event> slot5, slot9;
  for (const Event& e : g_events) {
    if (e.slot == 5) slot5.push_back(e);
    if (e.slot == 9) slot9.push_back(e);
  }
  EXPECT_EQ(slot5, (std::vector<Event>{{5, FXMSG_UPDATE, 10, 10}, {5, FXMSG_FREE, 0, 10}}));
  EXPECT_EQ(slot9, (std::vector<Event>{{9, FXMSG_UPDATE, 10, 10}, {9, FXMSG_DRAW, 0, 10}, {9, FXMSG_FREE, 0, 10}}));
  // The free message follows its own update at once, before the next slot's.
  EXPECT_EQ(g_events[5], (Event{5, FXMSG_UPDATE, 10, 10}));
  EXPECT_EQ(g_events[6], (Event{5, FXMSG_FREE, 0, 10}));
  EXPECT_EQ(g_events[7].slot, 6);
  EXPECT_EQ(tasks[5]->active, 0);
  EXPECT_EQ(tasks[9]->active, 0);

  // Neither gets another message; the first free slot is handed out next, zeroed.
  g_events.clear();
  TickEffectTasks(10);
  for (const Event& e : g_events) {
    EXPECT_NE(e.slot, 5);
    EXPECT_NE(e.slot, 9);
  }
  EXPECT_EQ(g_events.size(), 62u);
  tasks[5]->data = &g_events;
  EffectTask* again = AllocEffectTask();
  EXPECT_EQ(again, tasks[5]);
  EXPECT_EQ(again->active, 1);
  EXPECT_EQ(again->age, 0u);
  EXPECT_EQ(again->data, nullptr);
  EXPECT_EQ(again->proc, nullptr);
  EXPECT_EQ(AllocEffectTask(), tasks[9]);
  EXPECT_EQ(AllocEffectTask(), nullptr);
}

TEST_F(EffectTaskPool, ATaskStartedInALaterSlotIsUpdatedInTheSameWalk) {
  Start();  // 0
  Start();  // 1
  static int ending;
  Start()->data = &ending;  // 2, ends in the first tick and frees its slot
  g_answer = [](EffectTask* task, int message) {
    if (message != FXMSG_UPDATE) return 1;
    if (task->data == &ending) return 0;
    // Slot 1 starts a task in the first tick (slot 3), slot 0 one in the second (slot 2, freed
    // in the first): both land after the slot being walked.
    if (SlotOf(task) == 0 && task->age == 20) Start();
    if (SlotOf(task) == 1 && task->age == 10) Start();
    return 1;
  };
  TickEffectTasks(10);
  EXPECT_EQ(g_events, (std::vector<Event>{{0, FXMSG_UPDATE, 10, 10},
                                          {1, FXMSG_UPDATE, 10, 10},
                                          {2, FXMSG_UPDATE, 10, 10},
                                          {2, FXMSG_FREE, 0, 10},
                                          {3, FXMSG_UPDATE, 10, 10}}));  // the whole step at once
  g_events.clear();
  TickEffectTasks(10);
  EXPECT_EQ(g_events, (std::vector<Event>{{0, FXMSG_UPDATE, 10, 20},
                                          {1, FXMSG_UPDATE, 10, 20},
                                          {2, FXMSG_UPDATE, 10, 10},
                                          {3, FXMSG_UPDATE, 10, 20}}));

  // A task started into a slot the walk has passed waits for the next frame.
  g_events.clear();
  GetEffectTasks()[0].proc = nullptr;  // leaves slot 0 in the next walk
  g_answer = [](EffectTask* task, int message) {
    if (message == FXMSG_UPDATE && SlotOf(task) == 3 && task->age == 30) Start();
    return 1;
  };
  TickEffectTasks(10);
  EXPECT_EQ(GetEffectTasks()[0].active, 1);  // taken again by slot 3's task
  EXPECT_EQ(g_events, (std::vector<Event>{{1, FXMSG_UPDATE, 10, 30},
                                          {2, FXMSG_UPDATE, 10, 20},
                                          {3, FXMSG_UPDATE, 10, 30}}));
  g_events.clear();
  TickEffectTasks(5);
  EXPECT_EQ(g_events.front(), (Event{0, FXMSG_UPDATE, 5, 5}));
}

TEST_F(EffectTaskPool, EndFreesEveryActiveTaskOnceInSlotOrder) {
  for (int i = 0; i < 4; ++i) Start();
  g_answer = [](EffectTask* task, int message) { return message == FXMSG_UPDATE && SlotOf(task) == 1 ? 0 : 1; };
  TickEffectTasks(5);
  g_events.clear();
  EndEffectTasks();
  EXPECT_EQ(g_events, (std::vector<Event>{{0, FXMSG_FREE, 0, 5}, {2, FXMSG_FREE, 0, 5}, {3, FXMSG_FREE, 0, 5}}));
  for (int i = 0; i < kEffectTaskCount; ++i) EXPECT_EQ(GetEffectTasks()[i].active, 0) << i;
  g_events.clear();
  EndEffectTasks();
  TickEffectTasks(5);
  DrawEffectTasks();
  EXPECT_TRUE(g_events.empty());
}

TEST_F(EffectTaskPool, ASlotWithoutAProcedureIsLetGoUncalled) {
  // Left without a procedure before a tick, a draw and an end.
  for (auto walk : {+[] { TickEffectTasks(10); }, +[] { DrawEffectTasks(); }, +[] { EndEffectTasks(); }}) {
    EffectTask* bare = AllocEffectTask();
    ASSERT_NE(bare, nullptr);
    EffectTask* next = Start();
    walk();
    EXPECT_EQ(bare->active, 0);
    EXPECT_EQ(bare->age, 0u);
    EXPECT_FALSE(g_events.empty());  // the task behind it still ran
    EXPECT_EQ(g_events.back().slot, SlotOf(next));
    EndEffectTasks();
    g_events.clear();
  }
}

// The draw walk's device states: linear filters and blending for the tasks, depth on and
// lighting off afterwards, and whatever else the last task set left as it is.
class EffectTaskDraw : public testing_support::D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    EndEffectTasks();
    g_events.clear();
  }
  void TearDown() override {
    g_answer = nullptr;
    EndEffectTasks();
    D3DFixture::TearDown();
  }
};

TEST_F(EffectTaskDraw, TheWalkSetsItsStatesAndPutsBackOnlyDepthAndLighting) {
  ASSERT_NE(d3d_, nullptr);
  ASSERT_NE(d3d_->device, nullptr);
  win::IDirect3DDevice7* device = d3d_->device;
  device->SetTextureStageState(0, win::D3DTSS_MINFILTER, win::D3DTFN_POINT);
  device->SetTextureStageState(0, win::D3DTSS_MAGFILTER, win::D3DTFG_POINT);
  device->SetRenderState(win::D3DRENDERSTATE_ALPHABLENDENABLE, win::FALSE);
  std::vector<win::DWORD> seen;
  g_answer = [&](EffectTask*, int message) {
    if (message != FXMSG_DRAW) return 1;
    win::DWORD v = 0;
    device->GetTextureStageState(0, win::D3DTSS_MINFILTER, &v);
    seen.push_back(v);
    device->GetTextureStageState(0, win::D3DTSS_MAGFILTER, &v);
    seen.push_back(v);
    device->GetRenderState(win::D3DRENDERSTATE_ALPHABLENDENABLE, &v);
    seen.push_back(v);
    device->SetRenderState(win::D3DRENDERSTATE_ZENABLE, win::D3DZB_FALSE);
    device->SetRenderState(win::D3DRENDERSTATE_ZWRITEENABLE, win::FALSE);
    device->SetRenderState(win::D3DRENDERSTATE_LIGHTING, win::TRUE);
    device->SetRenderState(win::D3DRENDERSTATE_DESTBLEND, win::D3DBLEND_ONE);
    return 1;
  };
  Start();
  DrawEffectTasks();
  EXPECT_EQ(seen, (std::vector<win::DWORD>{win::D3DTFN_LINEAR, win::D3DTFG_LINEAR, win::TRUE}));
  win::DWORD v = 0;
  device->GetRenderState(win::D3DRENDERSTATE_ZENABLE, &v);
  EXPECT_EQ(v, static_cast<win::DWORD>(win::D3DZB_TRUE));
  device->GetRenderState(win::D3DRENDERSTATE_ZWRITEENABLE, &v);
  EXPECT_EQ(v, static_cast<win::DWORD>(win::TRUE));
  device->GetRenderState(win::D3DRENDERSTATE_LIGHTING, &v);
  EXPECT_EQ(v, static_cast<win::DWORD>(win::FALSE));
  device->GetRenderState(win::D3DRENDERSTATE_DESTBLEND, &v);
  EXPECT_EQ(v, static_cast<win::DWORD>(win::D3DBLEND_ONE));
}

}  // namespace
