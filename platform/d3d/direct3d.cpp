// IDirect3D7: devices, z-buffer formats and vertex buffers.
#include <cstdio>

#include "platform/d3d/internal.h"

namespace win::d3d {

HRESULT QueryDirect3D(IDirectDraw7*, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(iid, IID_IDirect3D7)) return E_NOINTERFACE;
  std::fprintf(stderr, "d3d: IDirect3D7 is not implemented yet\n");
  return E_NOTIMPL;
}

}  // namespace win::d3d
