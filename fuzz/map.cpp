// Terrain maps ("MAP"): any file in the map folder loads with its textures, models and water,
// turned, lit and drawn (with the reflection when it has water), or is refused with an empty map.
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/vector_math.h"
#include "engine/terrain/map.h"
#include "fuzz/support/fuzz_support.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bqm/bqm_writer.h"

using namespace win;
using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kDirect3D);
  // The texture and the model the seeds name.
  fuzz_support::WriteInput("texture/t.bmp", tools::WriteBmp24(4, 4, [](int x, int y) { return (x + y) % 2 ? 0u : 0x40C040u; }));
  std::string model, error;
  Expect(bqm::Compile("vertex -0.5 0 0\nvertex -0.5 1 0\nvertex 0.5 0 0\ntriangle 0 1 2\n", &model, &error), "the model");
  fuzz_support::WriteInput("model/m.bqm", model);
  D3D_SetViewportSize(16, 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::WriteInput("map/input.map", data, size);
  IMap map;
  // The angle and whether the light is applied come from the size, so that both vary.
  const float angle = static_cast<float>(size % 7) * 0.9f;
  if (!map.Load(path.c_str(), static_cast<int>(size & 1), angle)) {
    Expect(map.cells == nullptr && map.textures == nullptr && map.water == nullptr, "a refused map is empty");
    return 0;
  }
  map.SetVisible(1);
  map.SetWaterReflect(static_cast<int>((size >> 1) & 1));
  D3DVECTOR corner;
  map.GetCornerPosition(corner, map.width - 1, map.height - 1, 3);
  const D3DVECTOR eye(1.5f, 3.0f, 2.0f), look_at(1.5f, 0.0f, -1.5f), up(0.0f, 1.0f, 0.0f);
  D3D_SetView(&eye, &look_at, &up);
  if (D3D_BeginScene() == 0) {
    map.Draw(1.0f, 1);
    D3D_EndScene();
  }
  map.Release();
  return 0;
}
