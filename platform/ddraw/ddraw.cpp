// DirectDraw 7 over pixel memory (being written: every entry fails for now).
#include "platform/ddraw/ddraw.h"

#include <cstdio>

#include "platform/ddraw/surface_access.h"

namespace win {

HRESULT DirectDrawCreateEx(GUID*, LPVOID* ddraw, REFIID, IUnknown*) {
  std::fprintf(stderr, "ddraw: DirectDrawCreateEx is not implemented yet\n");
  if (ddraw) *ddraw = nullptr;
  return E_NOTIMPL;
}

HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA, LPVOID) {
  std::fprintf(stderr, "ddraw: DirectDrawEnumerateA is not implemented yet\n");
  return E_NOTIMPL;
}

namespace ddraw {
platform::PixelBuffer* SurfacePixels(IDirectDrawSurface7*) { return nullptr; }
bool IsEmulationOnly(IDirectDraw7*) { return false; }
void LoseAllSurfaces() {}
void SetDirectDrawQueryHook(DirectDrawQueryHook) {}
void SetSurfaceQueryHook(SurfaceQueryHook) {}
}  // namespace ddraw

}  // namespace win
