// What the files of the Direct3D layer share. Internal to platform/d3d.
#pragma once

#include "platform/d3d/d3d.h"
#include "platform/ddraw/surface_access.h"

namespace win::d3d {

// The DirectDraw query hook: IID_IDirect3D7 gives a new IDirect3D7 of that DirectDraw object.
HRESULT QueryDirect3D(IDirectDraw7* ddraw, REFIID iid, void** object);

// Logs "d3d: <what> is not implemented" to stderr once per text.
void LogOnce(const char* what);

}  // namespace win::d3d
