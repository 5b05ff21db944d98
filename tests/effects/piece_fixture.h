// The effect pieces' tests: the Direct3D fixture with 3D effects on, no pause or movie timing, a
// camera 10 units in front of the origin looking at it, textures written into the test's texture
// folder, user data that counts itself, and a frame drawn as the frame update draws the tasks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/toolkit/camera.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/nodes.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/tasks/effect_tasks.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/effect_frame.h"
#include "tests/support/picture.h"
#include "tools/bmp/bmp_writer.h"

namespace effects_test {

// A copy of a node's vertices (empty when the buffer cannot be locked).
inline std::vector<win::D3DLVERTEX> Vertices(win::IDirect3DVertexBuffer7* buffer) {
  win::DWORD n = 0;
  win::D3DLVERTEX* v = FxNode_LockVertices(buffer, &n);
  if (!v) return {};
  std::vector<win::D3DLVERTEX> out(v, v + n);
  buffer->Unlock();
  return out;
}

// User data that knows how many of its kind live.
struct CountedData : FxUserData {
  static inline int live = 0;
  CountedData() { ++live; }
  ~CountedData() override { --live; }
};

class PieceTest : public testing_support::D3DFixture {
 protected:
  explicit PieceTest(int bits = 32) : D3DFixture(bits) {}
  void SetUp() override {
    D3DFixture::SetUp();
    EndEffectTasks();
    Fx_Set3D(1);
    Fx_SetPaused(0);
    Fx_SetMovieTiming(0);
    Cam_InitState();
    SetRandomSeed(1234);
    Fx_ForgetViewportForTest();
    const win::D3DVECTOR eye(0, 0, -10), look(0, 0, 0), up(0, 1, 0);
    D3D_SetView(&eye, &look, &up);
    D3D_SetProjection(1.0f, 100.0f, kFxPi / 4);
    CountedData::live = 0;
  }
  void TearDown() override {
    EndEffectTasks();
    EXPECT_EQ(CountedData::live, 0) << "user data left behind";
    Fx_Set3D(1);
    Fx_SetPaused(0);
    Fx_SetMovieTiming(0);
    ResetRandomForTest();
    D3DFixture::TearDown();
  }
  // A picture of one colour (0xRRGGBB) in the texture folder.
  void WriteTexture(const std::string& name, int w, int h, uint32_t rgb) {
    dir_.Write("texture/" + name, tools::WriteBmp24(w, h, [rgb](int, int) { return rgb; }));
  }
  // One frame's drawing over a black back buffer, as the frame update draws the effect tasks.
  static testing_support::Picture DrawFrame() { return testing_support::DrawEffectFrame(); }
  static int ActiveTasks() {
    int n = 0;
    for (int i = 0; i < kEffectTaskCount; ++i) n += GetEffectTasks()[i].active ? 1 : 0;
    return n;
  }
  // Takes every free slot of the pool with a task that idles; EmptyPool gives them back.
  static int Idle(EffectTask*, int message, win::DWORD) { return message == FXMSG_FREE ? 0 : 1; }
  static void FillPool() {
    while (EffectTask* t = AllocEffectTask()) t->proc = Idle;
  }
  static void EmptyPool() {
    for (int i = 0; i < kEffectTaskCount; ++i)
      if (GetEffectTasks()[i].proc == Idle) GetEffectTasks()[i].active = 0;
  }
};

}  // namespace effects_test
