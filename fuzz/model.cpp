// Models ("BQM0100"): any file in the model folder loads with its textures, optimises and draws
// with and without its blend states, or is refused with an empty model.
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/vector_math.h"
#include "engine/terrain/model.h"
#include "fuzz/support/fuzz_support.h"
#include "tools/bmp/bmp_writer.h"

using namespace win;
using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kDirect3D);
  // The texture the seeds name.
  fuzz_support::WriteInput("model/t.bmp", tools::WriteBmp24(4, 4, [](int x, int y) { return x == y ? 0u : 0x80FF40u; }));
  D3DMATRIX identity;
  Matrix_SetIdentity(identity);
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
  D3D_SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
  D3D_SetTransform(D3DTRANSFORMSTATE_PROJECTION, &identity);
  // A small viewport keeps the drawing of a model that covers the screen cheap.
  D3D_SetViewportSize(16, 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::WriteInput("model/input.bqm", data, size);
  IModel model;
  if (!model.Load("input.bqm")) {
    Expect(model.vertex_count == 0 && model.triangle_count == 0, "a refused model is empty");
    return 0;
  }
  model.GetColor();
  model.SetColor(0xFF808080u);
  if (D3D_BeginScene() == 0) {
    model.Draw(1);
    model.Optimize();
    model.SetRenderMode(2);
    model.Draw(1);
    model.Draw(0);
    D3D_EndScene();
  }
  model.Release();
  return 0;
}
