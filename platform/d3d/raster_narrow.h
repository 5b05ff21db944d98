// The fused spans' blocks of eight pixels in 128-bit registers (raster_chunk.h): the narrow
// path of raster_fused.cpp, built for SSE2, and the short rows of raster_fused_wide.cpp, built
// for AVX2 (the same operations with the newer encodings). Internal to those two files.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace win::d3d {
namespace {

#define NARROW_INLINE static inline __attribute__((always_inline))

// Eight pixels a block: eight 16-bit lanes, or two registers of four 32-bit lanes.
struct Narrow {
  using V = __m128i;
  using F = __m128;
  static constexpr int kBlock = 8;
  static constexpr bool kQuads = false;  // see raster_fused_wide.cpp
  static constexpr bool kPairs = false;
  static constexpr bool kWindows = false;  // see raster_fused_wide.cpp

  NARROW_INLINE V Splat16(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
  NARROW_INLINE V Splat32(int32_t v) { return _mm_set1_epi32(v); }
  NARROW_INLINE V Zero() { return _mm_setzero_si128(); }
  NARROW_INLINE V Add16(V a, V b) { return _mm_add_epi16(a, b); }
  NARROW_INLINE V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
  NARROW_INLINE V Mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
  NARROW_INLINE V MulhiU16(V a, V b) { return _mm_mulhi_epu16(a, b); }
  NARROW_INLINE V Min16(V a, V b) { return _mm_min_epi16(a, b); }
  NARROW_INLINE V Slli16(V a, int n) { return _mm_slli_epi16(a, n); }
  NARROW_INLINE V Srli16(V a, int n) { return _mm_srli_epi16(a, n); }
  NARROW_INLINE V CmpEq16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
  NARROW_INLINE V CmpGt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  NARROW_INLINE V And(V a, V b) { return _mm_and_si128(a, b); }
  NARROW_INLINE V Or(V a, V b) { return _mm_or_si128(a, b); }
  NARROW_INLINE V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  NARROW_INLINE V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  NARROW_INLINE V AddsU8(V a, V b) { return _mm_adds_epu8(a, b); }
  // a where the mask's lanes are set, else b (the mask's lanes all set or all clear).
  NARROW_INLINE V Select(V mask, V a, V b) {
#if defined(__SSE4_1__)
    return _mm_blendv_epi8(b, a, mask);
#else
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
#endif
  }
  NARROW_INLINE V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  NARROW_INLINE V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
  NARROW_INLINE V Srai32(V a, int n) { return _mm_srai_epi32(a, n); }
  NARROW_INLINE V Slli32(V a, int n) { return _mm_slli_epi32(a, n); }
  NARROW_INLINE V Srli32(V a, int n) { return _mm_srli_epi32(a, n); }
  NARROW_INLINE V CmpEq32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
  NARROW_INLINE V CmpGt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
  // Lanes where a <= b, unsigned.
  NARROW_INLINE V LeU32(V a, V b) {
#if defined(__SSE4_1__)
    return _mm_cmpeq_epi32(_mm_max_epu32(a, b), b);
#else
    const V sign = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    return _mm_xor_si128(_mm_cmpgt_epi32(_mm_xor_si128(a, sign), _mm_xor_si128(b, sign)), _mm_set1_epi32(-1));
#endif
  }
  NARROW_INLINE V Madd16(V a, V b) { return _mm_madd_epi16(a, b); }
  NARROW_INLINE V Packs32(V a, V b) { return _mm_packs_epi32(a, b); }
  NARROW_INLINE V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  NARROW_INLINE V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  // Of masks (lanes all set or all clear): whether none is set, or all are.
#if defined(__SSE4_1__)
  NARROW_INLINE bool None(V v) { return _mm_testz_si128(v, v); }
  NARROW_INLINE bool All(V v) { return _mm_testc_si128(v, _mm_set1_epi32(-1)); }
#else
  NARROW_INLINE bool None(V v) { return _mm_movemask_epi8(v) == 0; }
  NARROW_INLINE bool All(V v) { return _mm_movemask_epi8(v) == 0xFFFF; }
#endif

  NARROW_INLINE F SplatF(float v) { return _mm_set1_ps(v); }
  NARROW_INLINE F AddF(F a, F b) { return _mm_add_ps(a, b); }
  NARROW_INLINE F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  NARROW_INLINE F DivF(F a, F b) { return _mm_div_ps(a, b); }
  NARROW_INLINE F MaxF(F a, F b) { return _mm_max_ps(a, b); }
  NARROW_INLINE F MinF(F a, F b) { return _mm_min_ps(a, b); }
  NARROW_INLINE V CvtF(F a) { return _mm_cvtps_epi32(a); }
  NARROW_INLINE F IndexF() { return _mm_setr_ps(0, 1, 2, 3); }
  NARROW_INLINE F FloatOf(V a) { return _mm_cvtepi32_ps(a); }
  NARROW_INLINE V Truncate(F a) { return _mm_cvttps_epi32(a); }
  NARROW_INLINE V CmpEqF(F a, F b) { return _mm_castps_si128(_mm_cmpeq_ps(a, b)); }

  // Byte K of every 32-bit lane of the first (lo) and second half block (hi), in 16-bit lanes.
  template <int K>
  NARROW_INLINE V Byte32(V lo, V hi) {
#if defined(__SSSE3__)
    const V pick = _mm_setr_epi8(K, -1, K + 4, -1, K + 8, -1, K + 12, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm_unpacklo_epi64(_mm_shuffle_epi8(lo, pick), _mm_shuffle_epi8(hi, pick));
#else
    if constexpr (K == 3) return _mm_packs_epi32(_mm_srli_epi32(lo, 24), _mm_srli_epi32(hi, 24));
    const V m8 = _mm_set1_epi32(0xFF);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8 * K), m8), _mm_and_si128(_mm_srli_epi32(hi, 8 * K), m8));
#endif
  }

  NARROW_INLINE V Load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
  NARROW_INLINE void Store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
  // 16-bit words of pixel memory, in lane order.
  NARROW_INLINE V LoadWords(const void* p) { return Load(p); }
  NARROW_INLINE void StoreWords(void* p, V v) { Store(p, v); }
  // A table of the first half block's 32-bit lanes, and one of eight 16-bit lanes.
  NARROW_INLINE V Lanes32(const int32_t* p) { return Load(p); }
  NARROW_INLINE V Lanes16(const int16_t* p) { return Load(p); }

  // The lanes below count.
  NARROW_INLINE V FirstLanes(int count) {
    alignas(16) static const int16_t table[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    return Load(table + 8 - count);
  }

  // Depths (<< 16) of the next pixels: two 64-bit lanes at a time, the top bits kept.
  struct DepthRun {
    V next, step;
  };
  NARROW_INLINE DepthRun DepthStart(int64_t z0, int64_t dz) {
    return {_mm_set_epi64x(z0 + dz, z0), _mm_set1_epi64x(2 * dz)};
  }
  NARROW_INLINE void DepthNext(DepthRun& d, V& lo, V& hi) {
    V v01 = d.next, v23 = _mm_add_epi64(v01, d.step), v45 = _mm_add_epi64(v23, d.step),
      v67 = _mm_add_epi64(v45, d.step);
    d.next = _mm_add_epi64(v67, d.step);
    auto two = [](V a, V b) {
      return _mm_unpacklo_epi64(_mm_shuffle_epi32(_mm_srli_epi64(a, 16), _MM_SHUFFLE(2, 0, 2, 0)),
                                _mm_shuffle_epi32(_mm_srli_epi64(b, 16), _MM_SHUFFLE(2, 0, 2, 0)));
    };
    lo = two(v01, v23);
    hi = two(v45, v67);
  }

  // Eight texels at the offsets, in 16-bit lanes (16-bit textures, lo and hi alike) or two
  // registers of 32-bit lanes.
  // Half: the second half block is not drawn, and takes the texels of the first.
  template <int TB, bool Half = false>
  NARROW_INLINE void Gather(const uint8_t* bits, V o0, V o1, V& lo, V& hi) {
#if defined(__AVX2__)
    if constexpr (TB == 4) {
      const int* t = reinterpret_cast<const int*>(bits);
      lo = _mm_i32gather_epi32(t, o0, 4);
      hi = Half ? lo : _mm_i32gather_epi32(t, o1, 4);
      return;
    }
#endif
    alignas(16) int32_t o[8];
    Store(o, o0);
    Store(o + 4, o1);
    if constexpr (TB == 2) {
      const uint16_t* t = reinterpret_cast<const uint16_t*>(bits);
      V v = _mm_cvtsi32_si128(t[o[0]]);
      v = _mm_insert_epi16(v, t[o[1]], 1);
      v = _mm_insert_epi16(v, t[o[2]], 2);
      v = _mm_insert_epi16(v, t[o[3]], 3);
      if constexpr (Half) {
        v = _mm_unpacklo_epi64(v, v);
      } else {
        v = _mm_insert_epi16(v, t[o[4]], 4);
        v = _mm_insert_epi16(v, t[o[5]], 5);
        v = _mm_insert_epi16(v, t[o[6]], 6);
        v = _mm_insert_epi16(v, t[o[7]], 7);
      }
      lo = hi = v;
    } else {
      const int32_t* t = reinterpret_cast<const int32_t*>(bits);
      lo = _mm_setr_epi32(t[o[0]], t[o[1]], t[o[2]], t[o[3]]);
      hi = Half ? lo : _mm_setr_epi32(t[o[4]], t[o[5]], t[o[6]], t[o[7]]);
    }
  }

  // The texels at the offsets and their right-hand neighbours (which lie next to them in
  // memory), as two Gathers would give them.
  template <int TB, bool Half = false>
  NARROW_INLINE void GatherPairs(const uint8_t* bits, V o0, V o1, V& left_lo, V& left_hi, V& right_lo, V& right_hi) {
#if defined(__AVX2__)
    if constexpr (TB == 4) {
      // Four pairs a gather, their left texels then their right ones.
      const long long* t = reinterpret_cast<const long long*>(bits);
      const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
      __m256i a = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(t, o0, 4), order);
      left_lo = _mm256_castsi256_si128(a);
      right_lo = _mm256_extracti128_si256(a, 1);
      if constexpr (Half) {
        left_hi = left_lo;
        right_hi = right_lo;
      } else {
        a = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(t, o1, 4), order);
        left_hi = _mm256_castsi256_si128(a);
        right_hi = _mm256_extracti128_si256(a, 1);
      }
      return;
    }
#endif
    alignas(16) int32_t o[8];
    Store(o, o0);
    Store(o + 4, o1);
    if constexpr (TB == 2) {
      const uint16_t* t = reinterpret_cast<const uint16_t*>(bits);
      int32_t p[8];
      for (int k = 0; k < (Half ? 4 : 8); ++k) std::memcpy(&p[k], t + o[k], 4);
      V v0 = _mm_setr_epi32(p[0], p[1], p[2], p[3]), v1 = Half ? v0 : _mm_setr_epi32(p[4], p[5], p[6], p[7]);
      // Sign-extended halves pack back exactly.
      left_lo = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
      right_lo = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
      left_hi = left_lo;
      right_hi = right_lo;
    } else {
      const uint32_t* t = reinterpret_cast<const uint32_t*>(bits);
      auto pair = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const V*>(t + o[k])); };
      auto split = [](V a, V b, V& l, V& r) {
        __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
        l = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
        r = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
      };
      split(_mm_unpacklo_epi64(pair(0), pair(1)), _mm_unpacklo_epi64(pair(2), pair(3)), left_lo, right_lo);
      if constexpr (Half) {
        left_hi = left_lo;
        right_hi = right_lo;
      } else {
        split(_mm_unpacklo_epi64(pair(4), pair(5)), _mm_unpacklo_epi64(pair(6), pair(7)), left_hi, right_hi);
      }
    }
  }

  // A block's texels side by side in memory from p.
  template <int TB>
  NARROW_INLINE void LoadRun(const uint8_t* p, V& lo, V& hi) {
    lo = Load(p);
    hi = TB == 2 ? lo : Load(p + 16);
  }
  // With AVX2: the same of 32-bit texels, reading those of the lanes of live (16-bit) alone;
  // the others read as 0.
#if defined(__AVX2__)
  static constexpr bool kMaskedRuns = true;
  NARROW_INLINE void MaskedRun(const uint8_t* p, V live, V& lo, V& hi) {
    const int* t = reinterpret_cast<const int*>(p);
    lo = _mm_maskload_epi32(t, _mm_unpacklo_epi16(live, live));
    hi = _mm_maskload_epi32(t + 4, _mm_unpackhi_epi16(live, live));
  }
#else
  static constexpr bool kMaskedRuns = false;
  NARROW_INLINE void MaskedRun(const uint8_t*, V, V&, V&) {}
#endif
};

}  // namespace
}  // namespace win::d3d
