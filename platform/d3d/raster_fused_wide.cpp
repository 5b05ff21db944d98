// The fused spans in blocks of sixteen pixels in 256-bit registers, for processors with AVX2
// (this file alone is compiled for them; the rasteriser asks the processor before it takes
// these). The blocks are those of raster_chunk.h. The rows of at most eight pixels take the
// blocks of eight (raster_narrow.h), built here for the same processors.
//
// Sixteen 16-bit lanes hold the pixels in the order 0-3, 8-11, 4-7, 12-15: the order in which
// the 256-bit packs leave two registers of eight 32-bit lanes (pixels 0-7 and 8-15), and the
// order from which the 256-bit unpacks bring them back. Pixel memory in 16-bit words is read
// and written through one permutation of its quarters.
#include "platform/d3d/raster_chunk.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "platform/d3d/raster_narrow.h"
#endif

namespace win::d3d {

#if defined(__AVX2__)

namespace {

#define WIDE_INLINE static inline __attribute__((always_inline))

struct Wide {
  using V = __m256i;
  using F = __m256;
  static constexpr int kBlock = 16;
  static constexpr bool kQuads = false;
  static constexpr bool kPairs = true;  // raster_chunk.h's EffectPairs

  WIDE_INLINE V Splat16(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  WIDE_INLINE V Splat32(int32_t v) { return _mm256_set1_epi32(v); }
  // The same of a value in memory, broadcast from there.
  WIDE_INLINE V Splat32At(const int32_t* p) {
    return _mm256_castps_si256(_mm256_broadcast_ss(reinterpret_cast<const float*>(p)));
  }
  WIDE_INLINE V Zero() { return _mm256_setzero_si256(); }
  WIDE_INLINE V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
  WIDE_INLINE V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  WIDE_INLINE V Mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
  WIDE_INLINE V MulhiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  WIDE_INLINE V Min16(V a, V b) { return _mm256_min_epi16(a, b); }
  WIDE_INLINE V Slli16(V a, int n) { return _mm256_slli_epi16(a, n); }
  WIDE_INLINE V Srli16(V a, int n) { return _mm256_srli_epi16(a, n); }
  WIDE_INLINE V CmpEq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
  WIDE_INLINE V CmpGt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
  WIDE_INLINE V And(V a, V b) { return _mm256_and_si256(a, b); }
  WIDE_INLINE V Or(V a, V b) { return _mm256_or_si256(a, b); }
  WIDE_INLINE V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
  WIDE_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  WIDE_INLINE V AddsU8(V a, V b) { return _mm256_adds_epu8(a, b); }
  // a where the mask's lanes are set, else b (the mask's lanes all set or all clear).
  WIDE_INLINE V Select(V mask, V a, V b) { return _mm256_blendv_epi8(b, a, mask); }
  WIDE_INLINE V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  WIDE_INLINE V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
  WIDE_INLINE V Srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
  WIDE_INLINE V Slli32(V a, int n) { return _mm256_slli_epi32(a, n); }
  WIDE_INLINE V Srli32(V a, int n) { return _mm256_srli_epi32(a, n); }
  WIDE_INLINE V CmpEq32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
  WIDE_INLINE V CmpGt32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
  // Lanes where a <= b, unsigned.
  WIDE_INLINE V LeU32(V a, V b) { return _mm256_cmpeq_epi32(_mm256_max_epu32(a, b), b); }
  WIDE_INLINE V Madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
  WIDE_INLINE V Packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
  WIDE_INLINE V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  WIDE_INLINE V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  // Of masks (lanes all set or all clear): whether none is set, or all are.
  WIDE_INLINE bool None(V v) { return _mm256_testz_si256(v, v); }
  WIDE_INLINE bool All(V v) { return _mm256_testc_si256(v, _mm256_set1_epi32(-1)); }

  WIDE_INLINE F SplatF(float v) { return _mm256_set1_ps(v); }
  WIDE_INLINE F AddF(F a, F b) { return _mm256_add_ps(a, b); }
  WIDE_INLINE F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  WIDE_INLINE F DivF(F a, F b) { return _mm256_div_ps(a, b); }
  WIDE_INLINE F MaxF(F a, F b) { return _mm256_max_ps(a, b); }
  WIDE_INLINE F MinF(F a, F b) { return _mm256_min_ps(a, b); }
  WIDE_INLINE V CvtF(F a) { return _mm256_cvtps_epi32(a); }
  WIDE_INLINE F IndexF() { return _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7); }
  WIDE_INLINE F FloatOf(V a) { return _mm256_cvtepi32_ps(a); }
  WIDE_INLINE V Truncate(F a) { return _mm256_cvttps_epi32(a); }
  WIDE_INLINE V CmpEqF(F a, F b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_EQ_OQ)); }

  // Byte K of every 32-bit lane of pixels 0-7 (lo) and 8-15 (hi), in 16-bit lanes in the order
  // Packs32 leaves them.
  template <int K>
  WIDE_INLINE V Byte32(V lo, V hi) {
    const V pick = _mm256_setr_epi8(K, -1, K + 4, -1, K + 8, -1, K + 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, K, -1,
                                    K + 4, -1, K + 8, -1, K + 12, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm256_unpacklo_epi64(_mm256_shuffle_epi8(lo, pick), _mm256_shuffle_epi8(hi, pick));
  }

  // The low and high 16-bit halves of the 32-bit lanes of pixels 0-7 (lo) and 8-15 (hi), in
  // 16-bit lanes in the order Packs32 leaves them.
  WIDE_INLINE void Halves(V lo, V hi, V& low, V& high) {
    const V pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13, 2,
                                    3, 6, 7, 10, 11, 14, 15);
    const V a = _mm256_shuffle_epi8(lo, pick), b = _mm256_shuffle_epi8(hi, pick);
    low = _mm256_unpacklo_epi64(a, b);
    high = _mm256_unpackhi_epi64(a, b);
  }
  // The second byte of every 32-bit lane (second: else the first) in both 16-bit halves.
  WIDE_INLINE V PairFraction(V v, bool second) {
    const V pick1 = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1, 1, -1, 1, -1, 5, -1, 5,
                                     -1, 9, -1, 9, -1, 13, -1, 13, -1);
    const V pick0 = _mm256_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1, 0, -1, 0, -1, 4, -1, 4,
                                     -1, 8, -1, 8, -1, 12, -1, 12, -1);
    return _mm256_shuffle_epi8(v, second ? pick1 : pick0);
  }
  // The low 16-bit half of every 32-bit lane in both halves.
  WIDE_INLINE V PairLow(V v) {
    const V pick = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8,
                                    9, 12, 13, 12, 13);
    return _mm256_shuffle_epi8(v, pick);
  }
  // The high 16-bit half of every 32-bit lane in both halves, or in the low one with 0 above.
  WIDE_INLINE V PairAlphas(V ga) {
    const V pick = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7, 6, 7, 10,
                                    11, 10, 11, 14, 15, 14, 15);
    return _mm256_shuffle_epi8(ga, pick);
  }
  WIDE_INLINE V PairAlphaLow(V ga) {
    const V pick = _mm256_setr_epi8(2, 3, -1, -1, 6, 7, -1, -1, 10, 11, -1, -1, 14, 15, -1, -1, 2, 3, -1, -1, 6, 7, -1,
                                    -1, 10, 11, -1, -1, 14, 15, -1, -1);
    return _mm256_shuffle_epi8(ga, pick);
  }

  WIDE_INLINE V Load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
  WIDE_INLINE void Store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
  // Pixel order and lane order, either way.
  WIDE_INLINE V Quarters(V v) { return _mm256_permute4x64_epi64(v, 0xD8); }
  WIDE_INLINE V LoadWords(const void* p) { return Quarters(Load(p)); }
  WIDE_INLINE void StoreWords(void* p, V v) { Store(p, Quarters(v)); }
  WIDE_INLINE V Lanes32(const int32_t* p) { return Load(p); }
  WIDE_INLINE V Lanes16(const int16_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }

  WIDE_INLINE V FirstLanes(int count) {
    alignas(32) static const int16_t table[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    return Quarters(Load(table + 16 - count));
  }

  // Depths (<< 16) of the next pixels: four 64-bit lanes at a time, the top bits kept.
  struct DepthRun {
    V next, step;
  };
  WIDE_INLINE DepthRun DepthStart(int64_t z0, int64_t dz) {
    return {_mm256_set_epi64x(z0 + 3 * dz, z0 + 2 * dz, z0 + dz, z0), _mm256_set1_epi64x(4 * dz)};
  }
  WIDE_INLINE V Eight(V a, V b) {
    V sa = _mm256_shuffle_epi32(_mm256_srli_epi64(a, 16), _MM_SHUFFLE(2, 0, 2, 0));
    V sb = _mm256_shuffle_epi32(_mm256_srli_epi64(b, 16), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(sa, sb), 0xD8);
  }
  WIDE_INLINE void DepthNext(DepthRun& d, V& lo, V& hi) {
    V v0 = d.next, v1 = _mm256_add_epi64(v0, d.step), v2 = _mm256_add_epi64(v1, d.step),
      v3 = _mm256_add_epi64(v2, d.step);
    d.next = _mm256_add_epi64(v3, d.step);
    lo = Eight(v0, v1);
    hi = Eight(v2, v3);
  }

  // Sixteen texels at the offsets of pixels 0-7 (o0) and 8-15 (o1): 16-bit texels in lanes (lo
  // and hi alike), 32-bit ones as pixels 0-7 and 8-15.
  // Half: pixels 8-15 are not drawn, and take the texels of 0-7.
  template <int TB, bool Half = false>
  WIDE_INLINE void Gather(const uint8_t* bits, V o0, V o1, V& lo, V& hi) {
    if constexpr (TB == 4) {
      const int* t = reinterpret_cast<const int*>(bits);
      lo = _mm256_i32gather_epi32(t, o0, 4);
      hi = Half ? lo : _mm256_i32gather_epi32(t, o1, 4);
      return;
    }
    alignas(32) int32_t o[16];
    Store(o, o0);
    Store(o + 8, o1);
    if constexpr (TB == 2) {
      const uint16_t* t = reinterpret_cast<const uint16_t*>(bits);
      V a = _mm256_setr_epi32(t[o[0]], t[o[1]], t[o[2]], t[o[3]], t[o[4]], t[o[5]], t[o[6]], t[o[7]]);
      V b = Half ? a : _mm256_setr_epi32(t[o[8]], t[o[9]], t[o[10]], t[o[11]], t[o[12]], t[o[13]], t[o[14]], t[o[15]]);
      lo = hi = _mm256_packus_epi32(a, b);
    } else {
      const int32_t* t = reinterpret_cast<const int32_t*>(bits);
      lo = _mm256_setr_epi32(t[o[0]], t[o[1]], t[o[2]], t[o[3]], t[o[4]], t[o[5]], t[o[6]], t[o[7]]);
      hi = Half ? lo : _mm256_setr_epi32(t[o[8]], t[o[9]], t[o[10]], t[o[11]], t[o[12]], t[o[13]], t[o[14]], t[o[15]]);
    }
  }

  // The texels at the offsets and their right-hand neighbours, as two Gathers would give them.
  template <int TB, bool Half = false>
  WIDE_INLINE void GatherPairs(const uint8_t* bits, V o0, V o1, V& left_lo, V& left_hi, V& right_lo, V& right_hi) {
    if constexpr (TB == 4) {
      // Four pairs a gather, their left texels then their right ones, for pixels 0-3 and 4-7 of
      // the eight at o.
      const long long* t = reinterpret_cast<const long long*>(bits);
      const V order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
      auto eight = [&](V o, V& l, V& r) {
        V a = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(t, _mm256_castsi256_si128(o), 4), order);
        V b = _mm256_permutevar8x32_epi32(_mm256_i32gather_epi64(t, _mm256_extracti128_si256(o, 1), 4), order);
        l = _mm256_permute2x128_si256(a, b, 0x20);
        r = _mm256_permute2x128_si256(a, b, 0x31);
      };
      eight(o0, left_lo, right_lo);
      if constexpr (Half) {
        left_hi = left_lo;
        right_hi = right_lo;
      } else {
        eight(o1, left_hi, right_hi);
      }
      return;
    }
    alignas(32) int32_t o[16];
    Store(o, o0);
    Store(o + 8, o1);
    if constexpr (TB == 2) {
      const uint16_t* t = reinterpret_cast<const uint16_t*>(bits);
      int32_t p[16];
      for (int k = 0; k < (Half ? 8 : 16); ++k) std::memcpy(&p[k], t + o[k], 4);
      V v0 = _mm256_setr_epi32(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
      V v1 = Half ? v0 : _mm256_setr_epi32(p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
      left_lo = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(v0, 16), 16),
                                   _mm256_srai_epi32(_mm256_slli_epi32(v1, 16), 16));
      right_lo = _mm256_packs_epi32(_mm256_srai_epi32(v0, 16), _mm256_srai_epi32(v1, 16));
      left_hi = left_lo;
      right_hi = right_lo;
    } else {
      const uint32_t* t = reinterpret_cast<const uint32_t*>(bits);
      auto pair = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + o[k])); };
      // Pixels k..k+7: lane 0 takes k..k+3, lane 1 k+4..k+7.
      auto eight = [&](int k, V& l, V& r) {
        V a = _mm256_set_m128i(_mm_unpacklo_epi64(pair(k + 4), pair(k + 5)), _mm_unpacklo_epi64(pair(k), pair(k + 1)));
        V b = _mm256_set_m128i(_mm_unpacklo_epi64(pair(k + 6), pair(k + 7)),
                               _mm_unpacklo_epi64(pair(k + 2), pair(k + 3)));
        __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
        l = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
        r = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
      };
      eight(0, left_lo, right_lo);
      if constexpr (Half) {
        left_hi = left_lo;
        right_hi = right_lo;
      } else {
        eight(8, left_hi, right_hi);
      }
    }
  }

  // Texel windows: three blocks of eight 32-bit texels of a texel row, each read where it lies
  // (the blocks of a row that wraps within the window lie apart), from which the texels at
  // offsets 0 to 23 into the window are picked lane by lane, at a fraction of a gather's cost.
  static constexpr bool kWindows = true;
  struct Window {
    V block[3];
  };
  // The window of the blocks from the texels at row + starts[k] (texels, each block inside the
  // texture's memory).
  WIDE_INLINE Window LoadWindow(const uint8_t* row, const int32_t (&starts)[3]) {
    const int* t = reinterpret_cast<const int*>(row);
    return {{Load(t + starts[0]), Load(t + starts[1]), Load(t + starts[2])}};
  }
  // The texels at offsets d (0 to 23 in every lane) into the window.
  WIDE_INLINE V FromWindow(const Window& w, V d) {
    const __m256 a = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(w.block[0], d));
    const __m256 b = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(w.block[1], d));
    const __m256 c = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(w.block[2], d));
    // The sign bit picks: bit 3 of the offset the second block, bit 4 the third.
    const __m256 second = _mm256_castsi256_ps(_mm256_slli_epi32(d, 28));
    const __m256 third = _mm256_castsi256_ps(_mm256_slli_epi32(d, 27));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_blendv_ps(a, b, second), c, third));
  }

  template <int TB>
  WIDE_INLINE void LoadRun(const uint8_t* p, V& lo, V& hi) {
    if constexpr (TB == 2) {
      lo = hi = LoadWords(p);
    } else {
      lo = Load(p);
      hi = Load(p + 32);
    }
  }
  // 32-bit texels of the lanes of live alone (pixels 0-7, then 8-15); the others read as 0.
  static constexpr bool kMaskedRuns = true;
  WIDE_INLINE void MaskedRun(const uint8_t* p, V live, V& lo, V& hi) {
    const int* t = reinterpret_cast<const int*>(p);
    lo = _mm256_maskload_epi32(t, _mm256_unpacklo_epi16(live, live));
    hi = _mm256_maskload_epi32(t + 8, _mm256_unpackhi_epi16(live, live));
  }
};

// The blocks of eight of short rows, with AVX2's registers of 256 bits for the effects' blocks
// (raster_chunk.h, EffectQuads): a Q holds four pixels, each with its channels b, g, r and a side
// by side in 16-bit lanes (pixels 0 and 1 in the low 128 bits, 2 and 3 in the high ones), so
// that the one or two pixels of a short row take a fraction of a register each where they take
// a lane of eight registers channel by channel. QW: the 16-bit operations on them.
struct NarrowAvx2 : Narrow {
  static constexpr bool kQuads = true;
  using Q = __m256i;
  using QW = Wide;

  // Four 32-bit texels (or pixels) as a Q.
  WIDE_INLINE Q QTexels(V t) { return _mm256_cvtepu8_epi16(t); }
  // The texels at four offsets and their right-hand neighbours, pair by pair: the low 128 bits
  // hold pixels 0 and 1, each left then right, the high ones 2 and 3.
  WIDE_INLINE Q QPairs(const uint8_t* bits, V o) {
    return _mm256_i32gather_epi64(reinterpret_cast<const long long*>(bits), o, 4);
  }
  // The pairs at the first two offsets alone, as QPairs gives them, read with two loads; the
  // last two pixels take the same again. For rows of one or two pixels, where a gather of four
  // pairs costs more than the two loads.
  WIDE_INLINE Q QPairsOfTwo(const uint8_t* bits, V o) {
    const int32_t* t = reinterpret_cast<const int32_t*>(bits);
    const V first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + _mm_cvtsi128_si32(o)));
    const V second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + _mm_extract_epi32(o, 1)));
    return _mm256_broadcastsi128_si256(_mm_unpacklo_epi64(first, second));
  }
  // The same pairs from four left and four right texels.
  WIDE_INLINE Q QPairsOf(V left, V right) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi32(left, right)),
                                   _mm_unpackhi_epi32(left, right), 1);
  }
  // The left or right texels of pairs as a Q.
  WIDE_INLINE Q QLeft(Q pairs) {
    const Q pick = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1, 0, -1, 1, -1, 2, -1, 3,
                                    -1, 8, -1, 9, -1, 10, -1, 11, -1);
    return _mm256_shuffle_epi8(pairs, pick);
  }
  WIDE_INLINE Q QRight(Q pairs) {
    const Q pick = _mm256_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1, 4, -1, 5, -1, 6, -1, 7,
                                    -1, 12, -1, 13, -1, 14, -1, 15, -1);
    return _mm256_shuffle_epi8(pairs, pick);
  }
  // Pairs of 32-bit lanes as the 16-bit lanes (a, b) of pairs in QPairs' order: the low halves
  // of a's four lanes for the first, those of b for the second.
  WIDE_INLINE Q QPack32(Q a, Q b) { return _mm256_packs_epi32(a, b); }
  // Four 32-bit lanes (below 65536) in every lane of their pixel.
  WIDE_INLINE Q QSpread(V v) {
    const Q pick = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9, 0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9,
                                    8, 9, 8, 9);
    return _mm256_shuffle_epi8(_mm256_cvtepu32_epi64(v), pick);
  }
  // The weights of eight 32-bit lanes (below 65536), four pixels' u then their v, each in every
  // lane of its pixel: u's in wx, v's in wy.
  WIDE_INLINE void QSpreadBoth(Q f, Q& wx, Q& wy) {
    // Pixels 0 and 1 in the low 128 bits (u, u, v, v), 2 and 3 in the high ones.
    const Q mixed = _mm256_permute4x64_epi64(f, 0xD8);
    const Q first = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5,
                                     4, 5, 4, 5);
    const Q second = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8, 9, 8, 9, 12,
                                      13, 12, 13, 12, 13, 12, 13);
    wx = _mm256_shuffle_epi8(mixed, first);
    wy = _mm256_shuffle_epi8(mixed, second);
  }
  // A Q of the four lanes lo and the four lanes hi; the first four lanes of a twice; the last
  // four of a, then the last four of b.
  WIDE_INLINE Q QOf(V lo, V hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
  WIDE_INLINE Q QLowTwice(Q a) { return _mm256_permute4x64_epi64(a, 0x44); }
  WIDE_INLINE Q QHighs(Q a, Q b) { return _mm256_permute2x128_si256(a, b, 0x31); }
  // Four 32-bit lanes in the pixel order of QPairs: each pixel's lane in the first and second
  // lane of its pair.
  WIDE_INLINE Q QPairLanes(V v) { return _mm256_permute4x64_epi64(_mm256_castsi128_si256(v), 0x50); }
  WIDE_INLINE Q QMadd16(Q a, Q b) { return _mm256_madd_epi16(a, b); }
  WIDE_INLINE Q QSrli32(Q a, int n) { return _mm256_srli_epi32(a, n); }
  // The first (top) and third (bottom) 32-bit lanes of each pair as 16-bit lanes (top, bottom)
  // of each pixel, in the first half of its 128 bits.
  WIDE_INLINE Q QTopsAndBottoms(Q a) {
    const Q pick = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 8, 9, 4, 5, 12, 13,
                                    -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(a, pick);
  }
  // The first two 32-bit lanes of each 128 bits, as four lanes.
  WIDE_INLINE V QFirstTwo(Q a) { return _mm256_castsi256_si128(_mm256_permute4x64_epi64(a, 0x08)); }
  // Each pixel's alpha in its b, g and r lanes, 0 in its a lane.
  WIDE_INLINE Q QAlphas(Q c) {
    const Q pick = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, -1, -1, 14, 15, 14, 15, 14, 15, -1, -1, 6, 7, 6, 7, 6, 7, -1, -1,
                                    14, 15, 14, 15, 14, 15, -1, -1);
    return _mm256_shuffle_epi8(c, pick);
  }
  // The four alphas as four 32-bit lanes.
  WIDE_INLINE V QAlpha32(Q c) {
    const Q pick = _mm256_setr_epi8(6, 7, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, 14, 15,
                                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return QFirstTwo(_mm256_shuffle_epi8(c, pick));
  }
  // The four alphas as the first four 16-bit lanes.
  WIDE_INLINE V QAlphaLanes(Q c) {
    const Q pick = _mm256_setr_epi8(6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 14, 15, -1, -1,
                                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(c, pick), _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4)));
  }
  // The colour of a diffuse plane's four pixels from pixel p: (c0 + dc * (p + k)) >> 16 for each
  // channel (c0 and dc in the order r, g, b, a), in 32-bit lanes that wrap as the blocks' do.
  WIDE_INLINE Q QGouraud(const int32_t* c0, const int32_t* dc, int p) {
    const V step = Load(dc);
    const Q s = _mm256_broadcastsi128_si256(step);
    const Q first = _mm256_broadcastsi128_si256(_mm_add_epi32(Load(c0), _mm_mullo_epi32(step, _mm_set1_epi32(p))));
    // Pixels 0 and 2 (the second step doubled: a shift by 32 clears the first), then 1 and 3.
    const Q even = _mm256_add_epi32(first, _mm256_sllv_epi32(s, _mm256_setr_epi32(32, 32, 32, 32, 1, 1, 1, 1)));
    const Q odd = _mm256_add_epi32(even, s);
    const Q rgba = _mm256_packs_epi32(_mm256_srai_epi32(even, 16), _mm256_srai_epi32(odd, 16));
    const Q bgra = _mm256_setr_epi8(4, 5, 2, 3, 0, 1, 6, 7, 12, 13, 10, 11, 8, 9, 14, 15, 4, 5, 2, 3, 0, 1, 6, 7, 12, 13,
                                    10, 11, 8, 9, 14, 15);
    return _mm256_shuffle_epi8(rgba, bgra);
  }
  // One colour (r, g, b, a) for the four pixels.
  WIDE_INLINE Q QFlat(int r, int g, int b, int a) {
    return Every64(static_cast<uint64_t>(b) | static_cast<uint64_t>(g) << 16 | static_cast<uint64_t>(r) << 32 |
                   static_cast<uint64_t>(a) << 48);
  }
  // Floats of eight lanes: the first four for u, the last four for v.
  using QF = __m256;
  WIDE_INLINE QF QLoadF(const float* p) { return _mm256_loadu_ps(p); }
  // Two floats side by side, the first in the first four lanes, the second in the last four.
  // (A broadcast of the pair: a load of 64 bits into the low lanes may become a register move
  // that valgrind does not run.)
  WIDE_INLINE QF QSides(const float* pair) {
    const __m256 pairs = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(pair)));
    return _mm256_permutevar8x32_ps(pairs, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
  }
  // Pixels p to p + 3 of each four lanes.
  WIDE_INLINE QF QIndexF(int p) {
    return _mm256_add_ps(_mm256_set1_ps(static_cast<float>(p)), _mm256_setr_ps(0, 1, 2, 3, 0, 1, 2, 3));
  }
  // The first and the last four lanes.
  WIDE_INLINE V QLow(Q a) { return _mm256_castsi256_si128(a); }
  WIDE_INLINE V QHigh(Q a) { return _mm256_extracti128_si256(a, 1); }
  // One value of 64 bits (a pixel's four channels) for the four pixels.
  WIDE_INLINE Q Every64(uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
  // The first four 16-bit lanes of a and of b, as eight; the last four of a as its first.
  WIDE_INLINE V QJoin(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  WIDE_INLINE V QUpper(V a) { return _mm_unpackhi_epi64(a, a); }
  // The pixels as 32-bit values (0..255 in every lane).
  WIDE_INLINE V QPixels(Q c) { return QFirstTwo(_mm256_packus_epi16(c, c)); }
  // Four 16-bit pixels (the first four lanes of p) as channels, as Unpack16 does.
  WIDE_INLINE Q QUnpack16(V p, bool r555) {
    // Each channel to the top of its lane, then widened with one multiply as Unpack16 widens it
    // (264 for five bits, 260 for six); 565, then 555.
    static constexpr uint64_t kUp[2] = {0x0000000100200800u, 0x0000000200400800u};
    static constexpr uint64_t kTop[2] = {0x0000F800FC00F800u, 0x0000F800F800F800u};
    static constexpr uint64_t kWiden[2] = {0x0000010801040108u, 0x0000010801080108u};
    const Q each = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_unpacklo_epi16(p, p)),
                                               _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    const Q x = _mm256_and_si256(_mm256_mullo_epi16(each, Every64(kUp[r555])), Every64(kTop[r555]));
    return _mm256_mulhi_epu16(x, Every64(kWiden[r555]));
  }
  // The pixels (0..255 in every lane) as four 16-bit pixels in the first four lanes, as the
  // write stage packs them.
  WIDE_INLINE V QPack16(Q c, bool r555) {
    // c >> 3 (green of 565: >> 2), then each channel to its place and the two sums of a pixel added.
    static constexpr uint64_t kDown[2] = {0x0000200040002000u, 0x0000200020002000u};
    static constexpr uint64_t kPlace[2] = {0x0000080000200001u, 0x0000040000200001u};
    const Q parts = _mm256_madd_epi16(_mm256_mulhi_epu16(c, Every64(kDown[r555])), Every64(kPlace[r555]));
    const Q sums = _mm256_hadd_epi32(parts, parts);
    const V v = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 1, 4, 5, 0, 1, 4, 5)));
    return _mm_packus_epi32(v, v);
  }
};

}  // namespace

raster::Fused::Fn WideChunk(bool t16, raster::Blend b, int tb, int tb1, bool linear, bool keyed, bool effect) {
  return chunk::Pick<Wide>(t16, b, tb, tb1, linear, keyed, effect);
}

raster::Fused::Fn WideShortChunk(bool t16, raster::Blend b, int tb, int tb1, bool linear, bool keyed,
                                 bool effect) {
  return chunk::Pick<NarrowAvx2>(t16, b, tb, tb1, linear, keyed, effect);
}

namespace {
template <bool T16, bool Linear, bool UseKey>
const raster::Fused::RowsFn* EffectRowsOf() {
  return chunk::EffectRowsTable<NarrowAvx2, Wide, T16, Linear, UseKey, raster::Blend::AddAlpha>::kRows;
}
}  // namespace

const raster::Fused::RowsFn* WideEffectRows(bool t16, raster::Blend b, bool linear, bool keyed) {
  if (b != raster::Blend::AddAlpha) return nullptr;
  if (t16) {
    if (linear) return keyed ? EffectRowsOf<true, true, true>() : EffectRowsOf<true, true, false>();
    return keyed ? EffectRowsOf<true, false, true>() : EffectRowsOf<true, false, false>();
  }
  if (linear) return keyed ? EffectRowsOf<false, true, true>() : EffectRowsOf<false, true, false>();
  return keyed ? EffectRowsOf<false, false, true>() : EffectRowsOf<false, false, false>();
}

#else

raster::Fused::Fn WideChunk(bool, raster::Blend, int, int, bool, bool, bool) { return nullptr; }
raster::Fused::Fn WideShortChunk(bool, raster::Blend, int, int, bool, bool, bool) { return nullptr; }
const raster::Fused::RowsFn* WideEffectRows(bool, raster::Blend, bool, bool) { return nullptr; }

#endif

}  // namespace win::d3d
