// D3DVALUE and D3DVECTOR as Direct3D declares them. DirectSound's 3D interfaces take them, so
// they live here, and the Direct3D layer's header includes this one instead of declaring them
// again.
#pragma once

namespace win {

using D3DVALUE = float;
using LPD3DVALUE = D3DVALUE*;

struct D3DVECTOR {
  union {
    D3DVALUE x;
    D3DVALUE dvX;
  };
  union {
    D3DVALUE y;
    D3DVALUE dvY;
  };
  union {
    D3DVALUE z;
    D3DVALUE dvZ;
  };
};
using LPD3DVECTOR = D3DVECTOR*;

}  // namespace win
