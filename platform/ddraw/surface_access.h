// Not Windows interfaces: what the 3D rasteriser and the tests need to see behind DirectDraw.
#pragma once

#include "platform/ddraw/ddraw.h"
#include "platform/pixels/fill.h"
#include "platform/pixels/pixels.h"

namespace win::ddraw {

// The pixel memory of a surface made by this layer, or null (another object, or a surface whose
// DirectDraw object is gone). The view stays at the same address for the surface's life; after
// a Flip it describes the memory that has become this surface's. Not a lock: callers draw only
// while they would be allowed to lock.
// A fill of the memory still pending (SurfaceMemory) is done first.
platform::PixelBuffer* SurfacePixels(IDirectDrawSurface7* surface);

// The same memory with its pending fill left as it is, for the 3D device, which starts fills
// of whole depth buffers and has the rows it draws into filled as it reaches them. pending is
// the surface's, at the same address for the surface's life; null with a null result, and
// while the surface is locked or has a device context (its fill is then done first).
platform::PixelBuffer* SurfaceMemory(IDirectDrawSurface7* surface, platform::PendingFill*& pending);

// Whether the DirectDraw object was created for software emulation only.
bool IsEmulationOnly(IDirectDraw7* ddraw);

// Makes every surface lost, as a display-mode change or another program taking the screen does.
// The headless way to lose surfaces; SetDisplayMode and RestoreDisplayMode call it too. Lost
// surfaces keep their memory and its bytes: Restore gives them back as they were.
void LoseAllSurfaces();

// QueryInterface of a surface for an interface that this layer does not implement asks the
// installed hook; without one, or when the hook declines, the answer is E_NOINTERFACE. A hook
// that hands out an object takes its own references (on the object it returns and on `self` if
// it keeps it). (A DirectDraw object answers IID_IDirect3D7 itself.)
using SurfaceQueryHook = HRESULT (*)(IDirectDrawSurface7* self, REFIID iid, void** object);
void SetSurfaceQueryHook(SurfaceQueryHook hook);

}  // namespace win::ddraw
