// One frame of the effect tasks as the frame update draws them: over a black back buffer and a
// cleared depth buffer, in one scene; the back buffer's picture after it.
#pragma once

#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/tasks/effect_tasks.h"
#include "tests/support/picture.h"

namespace testing_support {

inline Picture DrawEffectFrame() {
  IDDSurface* back = DD_GetBackBuffer();
  back->Fill(nullptr, 0);
  D3D_Clear(0, nullptr, win::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  D3D_BeginScene();
  DrawEffectTasks();
  D3D_EndScene();
  return Picture::Of(back);
}

}  // namespace testing_support
