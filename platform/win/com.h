// The base of the COM-style interfaces (DirectDraw, Direct3D, DirectSound): IUnknown and GUID
// comparison.
#pragma once

#include <cstring>

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win {

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Objects go through Release, never delete.
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

}  // namespace win
