// The local heap: fixed blocks (the handle is the address) and moveable blocks (the handle stays,
// LocalLock gives the address).
#pragma once

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win {

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_NOCOMPACT = 0x0010;
constexpr UINT LMEM_NODISCARD = 0x0020;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LMEM_MODIFY = 0x0080;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
constexpr UINT LHND = LMEM_MOVEABLE | LMEM_ZEROINIT;

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
LPVOID LocalLock(HLOCAL hMem);
BOOL LocalUnlock(HLOCAL hMem);
SIZE_T LocalSize(HLOCAL hMem);
// Returns null on success, the handle when it is not a block of this heap.
HLOCAL LocalFree(HLOCAL hMem);

// The address of a fixed block (its handle), typed; null for null.
template <typename T = void>
inline T* LocalPtr(HLOCAL h) {
  return reinterpret_cast<T*>(h);
}

// The global heap is the local heap under its other names: an HGLOBAL is the HLOCAL of the same
// block. GMEM_DDESHARE and GMEM_SHARE are accepted and mean nothing here.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_NOCOMPACT = 0x0010;
constexpr UINT GMEM_NODISCARD = 0x0020;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);

// The same block under the other handle type.
inline HLOCAL LocalFromGlobal(HGLOBAL h) { return reinterpret_cast<HLOCAL>(h); }
inline HGLOBAL GlobalFromLocal(HLOCAL h) { return reinterpret_cast<HGLOBAL>(h); }

}  // namespace win
