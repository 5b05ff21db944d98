// Small helpers used all over the battle screen, the object library and the battle system:
// integer, unsigned and float minimum, maximum and clamping, range tests, release-and-clear
// helpers for every kind of owned resource, and two code page 932 string steps.
#pragma once

#include <cstdlib>

#include "engine/graphics/surface.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/heap.h"
#include "platform/win/types.h"

// --- Numbers -----------------------------------------------------------------------------------

inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }
inline unsigned MinU(unsigned a, unsigned b) { return a < b ? a : b; }
inline unsigned MaxU(unsigned a, unsigned b) { return a > b ? a : b; }
inline float MinF(float a, float b) { return a >= b ? b : a; }
inline float MaxF(float a, float b) { return a > b ? a : b; }

// high wins when low > high.
inline int Clamp(int v, int low, int high) { return Min(high, Max(low, v)); }
// An index into [low, high): an empty range gives high - 1, which the caller's check refuses.
inline int ClampIndex(int v, int low, int high) { return Min(high - 1, Max(low, v)); }
inline float ClampF(float v, float low, float high) { return MinF(high, MaxF(low, v)); }

inline bool IsInRange(int i, int count) { return i >= 0 && i < count; }
inline bool IsOutOfRange(int i, int count) { return i < 0 || i >= count; }
inline bool IsInside(int v, int low, int high) { return low <= v && v < high; }
inline bool IsOutside(int v, int low, int high) { return v < low || v >= high; }
// Not a number fails every comparison, so it counts as outside.
inline bool IsInsideF(float v, float low, float high) { return low <= v && v < high; }
inline bool IsOutsideF(float v, float low, float high) { return !IsInsideF(v, low, high); }

inline void SwapInts(int* p, int* q) {
  int t = *p;
  *p = *q;
  *q = t;
}

// --- Release and clear -------------------------------------------------------------------------
// Each takes the address of the holder; a held resource is released and the holder cleared, an
// empty holder is left alone.

inline void SafeReleaseSurface(IDDSurface** holder) {
  if (*holder) {
    (*holder)->Release();
    *holder = nullptr;
  }
}

// COM interfaces (DirectDraw, Direct3D, DirectSound).
template <typename T>
inline void SafeRelease(T** holder) {
  if (*holder) {
    (*holder)->Release();
    *holder = nullptr;
  }
}

template <typename T>
inline void SafeFree(T** holder) {
  if (*holder) {
    std::free(*holder);
    *holder = nullptr;
  }
}

// A local-heap block, held as its handle or as a typed pointer to it.
template <typename T>
inline void SafeLocalFree(T** holder) {
  if (*holder) {
    win::LocalFree(reinterpret_cast<win::HLOCAL>(*holder));
    *holder = nullptr;
  }
}

template <typename T>
inline void SafeDelete(T** holder) {
  if (*holder) {
    delete *holder;
    *holder = nullptr;
  }
}

// GDI objects (bitmaps, fonts, pens, brushes).
template <typename H>
inline void SafeDeleteObject(H* holder) {
  if (*holder) {
    win::DeleteObject(*holder);
    *holder = nullptr;
  }
}

// Objects of the object library, destroyed through their Delete slot.
template <typename T>
inline void SafeDeleteIObject(T** holder) {
  if (*holder) {
    (*holder)->Delete();
    *holder = nullptr;
  }
}

// --- Code page 932 text ------------------------------------------------------------------------

// The first character of text that is also in set (double-byte characters match as a whole), or
// null.
const char* MbsPbrk(const char* text, const char* set);
inline char* MbsPbrk(char* text, const char* set) {
  return const_cast<char*>(MbsPbrk(static_cast<const char*>(text), set));
}

// The next character: both bytes of a double-byte character are stepped over, but never the
// terminating zero, not even when it follows a lead byte.
const char* MbsInc(const char* text);
inline char* MbsInc(char* text) { return const_cast<char*>(MbsInc(static_cast<const char*>(text))); }
