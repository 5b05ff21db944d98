// Edge maps (".ant" beside a picture): any file loads as a picture's edge map and blends the
// picture's edges onto the back buffer, inside it and across each of its sides.
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "fuzz/support/fuzz_support.h"
#include "tools/bmp/bmp_writer.h"

using namespace win;
using fuzz_support::Expect;

namespace {
IDDSurface* g_picture = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kDisplay);
  const std::string picture = fuzz_support::WriteInput(
      "bmp/edge.bmp", tools::WriteBmp24(12, 9, [](int x, int y) { return (x - 6) * (x - 6) + (y - 4) * (y - 4) < 16 ? 0xE0C080u : 0u; }));
  Expect(DD_LoadBitmap(picture.c_str(), 0, &g_picture) == 0 && g_picture, "the picture");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::WriteInput("bmp/edge.ant", data, size);
  if (g_picture->LoadAntiMap(path.c_str()) != 0) return 0;
  IDDSurface* back = DD_GetBackBuffer();
  Expect(back != nullptr, "a back buffer");
  RECT part = {2, 1, 10, 8};
  for (POINT at : {POINT{100, 100}, POINT{-5, -4}, POINT{634, 475}, POINT{0, 0}}) {
    back->BltAnti(at.x, at.y, g_picture, nullptr);
    back->BltAnti(at.x, at.y, g_picture, &part);
  }
  g_picture->FreeAntiMap();
  return 0;
}
