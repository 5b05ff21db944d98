// Device contexts that draw into pixel memory owned by another layer (DirectDraw surfaces).
// Not a Windows interface: IDirectDrawSurface7::GetDC and ReleaseDC use it.
#pragma once

#include "platform/pixels/pixels.h"
#include "platform/win/types.h"

namespace win::gdi {

// A device context whose drawing lands in the given memory, which must stay valid (and at the
// same address) until ReleasePixelDC. Null when the format cannot be drawn.
HDC CreatePixelDC(const platform::PixelBuffer& pixels);
void ReleasePixelDC(HDC dc);

}  // namespace win::gdi
