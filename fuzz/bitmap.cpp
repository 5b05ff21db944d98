// Bitmaps: any file as a ".bmp" loads as a surface of its own, into an existing surface (which
// stretches it), as a texture and as a bump map, or is refused; every surface a load hands back
// is released again.
#include "engine/graphics/surface.h"
#include "engine/graphics/textures.h"
#include "fuzz/support/fuzz_support.h"

using namespace win;
using fuzz_support::Expect;

namespace {
IDDSurface* g_existing = nullptr;

void Drop(IDDSurface*& surface) {
  if (surface) surface->Release();
  surface = nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kDirect3D);
  Expect(DD_CreateSurface(8, 6, 0, &g_existing) == 0 && g_existing, "a surface to load into");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_support::WriteInput("bmp/input.bmp", data, size);
  IDDSurface* surface = nullptr;
  if (DD_LoadBitmap(path.c_str(), 0, &surface) == 0) Expect(surface != nullptr, "a loaded bitmap has its surface");
  Drop(surface);
  g_existing->LoadBitmap(path.c_str(), 0);
  IDDSurface* texture = nullptr;
  if (D3D_LoadTexture(path.c_str(), &texture) == 0) Expect(texture != nullptr, "a loaded texture has its surface");
  Drop(texture);
  IDDSurface* bump = nullptr;
  D3D_LoadEnvBump(path.c_str(), &bump);
  Drop(bump);
  return 0;
}
