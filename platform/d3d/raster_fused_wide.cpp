// The fused spans again, sixteen pixels a block in 256-bit registers, for processors with AVX2
// (this file alone is compiled for them; the rasteriser asks the processor before it picks these).
// Every block computes what the eight-pixel blocks of raster_fused.cpp compute, number for
// number.
//
// Sixteen 16-bit lanes hold the pixels in the order 0-3, 8-11, 4-7, 12-15: the order in which
// the 256-bit packs leave two registers of eight 32-bit lanes (pixels 0-7 and 8-15), and the
// order from which the 256-bit unpacks bring them back. Pixel memory in 16-bit words is read
// and written through one permutation of its quarters.
#include "platform/d3d/internal.h"
#include "platform/d3d/raster_impl.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace win::d3d {

using namespace raster;

#if defined(__AVX2__)

namespace {

using Impl = Rasterizer::Impl;
using V = __m256i;

#define WIDE_INLINE inline __attribute__((always_inline))

constexpr int kBlock = 16;

WIDE_INLINE V Splat(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
// Pixel order and lane order, either way.
WIDE_INLINE V Quarters(V v) { return _mm256_permute4x64_epi64(v, 0xD8); }

WIDE_INLINE V Mul255(V a, V b) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, b), Splat(128)), Splat(257));
}
WIDE_INLINE V Lerp255(V s, V d, V a) {
  V t = _mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, _mm256_sub_epi16(Splat(255), a)));
  return _mm256_mulhi_epu16(_mm256_add_epi16(t, Splat(128)), Splat(257));
}
WIDE_INLINE V Expand5(V v) { return _mm256_or_si256(_mm256_slli_epi16(v, 3), _mm256_srli_epi16(v, 2)); }
WIDE_INLINE V Expand6(V v) { return _mm256_or_si256(_mm256_slli_epi16(v, 2), _mm256_srli_epi16(v, 4)); }

struct Rgba {
  V r, g, b, a;
};

WIDE_INLINE Rgba Unpack16(V p, bool r555) {
  const V m5 = Splat(31);
  Rgba c;
  if (r555) {
    c.r = Expand5(_mm256_and_si256(_mm256_srli_epi16(p, 10), m5));
    c.g = Expand5(_mm256_and_si256(_mm256_srli_epi16(p, 5), m5));
  } else {
    c.r = Expand5(_mm256_srli_epi16(p, 11));
    c.g = Expand6(_mm256_and_si256(_mm256_srli_epi16(p, 5), Splat(63)));
  }
  c.b = Expand5(_mm256_and_si256(p, m5));
  c.a = Splat(255);
  return c;
}

// Pixels 0-7 and 8-15 as 32-bit lanes into channels.
WIDE_INLINE Rgba Unpack32(V lo, V hi, bool alpha) {
  const V m8 = _mm256_set1_epi32(0xFF);
  Rgba c;
  c.b = _mm256_packs_epi32(_mm256_and_si256(lo, m8), _mm256_and_si256(hi, m8));
  c.g = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 8), m8), _mm256_and_si256(_mm256_srli_epi32(hi, 8), m8));
  c.r =
      _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 16), m8), _mm256_and_si256(_mm256_srli_epi32(hi, 16), m8));
  c.a = alpha ? _mm256_packs_epi32(_mm256_srli_epi32(lo, 24), _mm256_srli_epi32(hi, 24)) : Splat(255);
  return c;
}

WIDE_INLINE V Lerp(V a, V b, V f, V g) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, g), _mm256_mullo_epi16(b, f)), 8);
}

// The lanes of the pixels below count.
WIDE_INLINE V FirstLanes(int count) {
  alignas(32) static const int16_t table[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  return Quarters(_mm256_loadu_si256(reinterpret_cast<const V*>(table + 16 - count)));
}

WIDE_INLINE V Blend(raster::Blend mode, V s, V d, V sa) {
  const V k255 = Splat(255);
  switch (mode) {
    case raster::Blend::Replace:
      return s;
    case raster::Blend::Alpha:
      return Lerp255(s, d, sa);
    case raster::Blend::AddAlpha:
      return _mm256_min_epi16(_mm256_add_epi16(Mul255(s, sa), d), k255);
    case raster::Blend::Add:
      return _mm256_min_epi16(_mm256_add_epi16(s, d), k255);
    case raster::Blend::MulSrc:
      return Mul255(d, s);
    default:
      return Mul255(d, _mm256_sub_epi16(k255, s));
  }
}

// Where an argument of a stage comes from (as raster_fused.cpp numbers them).
enum class Src { Texture, Diffuse, Factor, Specular, Current };

WIDE_INLINE V Op(DWORD op, V a, V b) {
  switch (op) {
    case D3DTOP_MODULATE:
      return Mul255(a, b);
    case D3DTOP_SELECTARG1:
      return a;
    case D3DTOP_SELECTARG2:
      return b;
    default:
      return _mm256_min_epi16(_mm256_add_epi16(a, b), Splat(255));  // ADD
  }
}

WIDE_INLINE V Address(V i, bool clamp, V mask_or_max) {
  if (!clamp) return _mm256_and_si256(i, mask_or_max);
  i = _mm256_andnot_si256(_mm256_srai_epi32(i, 31), i);
  V over = _mm256_cmpgt_epi32(i, mask_or_max);
  return _mm256_or_si256(_mm256_andnot_si256(over, i), _mm256_and_si256(over, mask_or_max));
}

WIDE_INLINE V Offsets(V x, V y, V pitch_pairs) {
  return _mm256_madd_epi16(_mm256_or_si256(x, _mm256_slli_epi32(y, 16)), pitch_pairs);
}

// Sixteen texels at the offsets of pixels 0-7 (o0) and 8-15 (o1): 16-bit texels in lanes (lo
// and hi alike), 32-bit ones as pixels 0-7 and 8-15.
template <int TB>
WIDE_INLINE void Gather(const uint8_t* bits, V o0, V o1, V& lo, V& hi) {
  alignas(32) int32_t o[16];
  _mm256_store_si256(reinterpret_cast<V*>(o), o0);
  _mm256_store_si256(reinterpret_cast<V*>(o + 8), o1);
  if constexpr (TB == 2) {
    const uint16_t* t = reinterpret_cast<const uint16_t*>(bits);
    V a = _mm256_setr_epi32(t[o[0]], t[o[1]], t[o[2]], t[o[3]], t[o[4]], t[o[5]], t[o[6]], t[o[7]]);
    V b = _mm256_setr_epi32(t[o[8]], t[o[9]], t[o[10]], t[o[11]], t[o[12]], t[o[13]], t[o[14]], t[o[15]]);
    lo = hi = _mm256_packus_epi32(a, b);
  } else {
    const int32_t* t = reinterpret_cast<const int32_t*>(bits);
    lo = _mm256_setr_epi32(t[o[0]], t[o[1]], t[o[2]], t[o[3]], t[o[4]], t[o[5]], t[o[6]], t[o[7]]);
    hi = _mm256_setr_epi32(t[o[8]], t[o[9]], t[o[10]], t[o[11]], t[o[12]], t[o[13]], t[o[14]], t[o[15]]);
  }
}

// The texels at the offsets and their right-hand neighbours, as two Gathers would give them.
template <int TB>
WIDE_INLINE void GatherPairs(const uint8_t* bits, V o0, V o1, V& left_lo, V& left_hi, V& right_lo, V& right_hi) {
  alignas(32) int32_t o[16];
  _mm256_store_si256(reinterpret_cast<V*>(o), o0);
  _mm256_store_si256(reinterpret_cast<V*>(o + 8), o1);
  if constexpr (TB == 2) {
    const uint16_t* t = reinterpret_cast<const uint16_t*>(bits);
    int32_t p[16];
    for (int k = 0; k < 16; ++k) std::memcpy(&p[k], t + o[k], 4);
    V v0 = _mm256_setr_epi32(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    V v1 = _mm256_setr_epi32(p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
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
    eight(8, left_hi, right_hi);
  }
}

template <int TB>
WIDE_INLINE Rgba UnpackTexels(V lo, V hi, TexFormat f) {
  if constexpr (TB == 2)
    return Unpack16(lo, f == TexFormat::X1R5G5B5);
  else
    return Unpack32(lo, hi, f == TexFormat::A8R8G8B8);
}

template <int TB>
WIDE_INLINE V Keyed(V lo, V hi, uint32_t key, uint32_t mask) {
  if constexpr (TB == 2) {
    return _mm256_cmpeq_epi16(_mm256_and_si256(lo, Splat(static_cast<uint16_t>(mask))), Splat(static_cast<uint16_t>(key)));
  } else {
    V m = _mm256_set1_epi32(static_cast<int>(mask)), k = _mm256_set1_epi32(static_cast<int>(key));
    return _mm256_packs_epi32(_mm256_cmpeq_epi32(_mm256_and_si256(lo, m), k),
                              _mm256_cmpeq_epi32(_mm256_and_si256(hi, m), k));
  }
}

struct RecipTable {
  uint16_t v[256];
  constexpr RecipTable() : v() {
    for (uint32_t a = 0; a < 256; ++a) v[a] = KeyedRecip(a);
  }
};
constexpr RecipTable kRecip;

template <raster::Blend B, bool T16>
WIDE_INLINE void WritePixels(uint8_t* dst, const Rgba& s, V live, bool t555, bool t_alpha) {
  V* p = reinterpret_cast<V*>(dst);
  if constexpr (T16) {
    V old = Quarters(_mm256_loadu_si256(p));
    V r = s.r, g = s.g, b = s.b;
    if constexpr (B != raster::Blend::Replace) {
      Rgba d = Unpack16(old, t555);
      r = Blend(B, r, d.r, s.a);
      g = Blend(B, g, d.g, s.a);
      b = Blend(B, b, d.b, s.a);
    }
    V v = t555 ? _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(r, 3), 10),
                                                 _mm256_slli_epi16(_mm256_srli_epi16(g, 3), 5)),
                                 _mm256_srli_epi16(b, 3))
               : _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(r, 3), 11),
                                                 _mm256_slli_epi16(_mm256_srli_epi16(g, 2), 5)),
                                 _mm256_srli_epi16(b, 3));
    _mm256_storeu_si256(p, Quarters(_mm256_or_si256(_mm256_and_si256(live, v), _mm256_andnot_si256(live, old))));
  } else {
    V lo = _mm256_loadu_si256(p), hi = _mm256_loadu_si256(p + 1);
    V r = s.r, g = s.g, b = s.b, a = s.a;
    if constexpr (B != raster::Blend::Replace) {
      Rgba d = Unpack32(lo, hi, t_alpha);
      r = Blend(B, r, d.r, s.a);
      g = Blend(B, g, d.g, s.a);
      b = Blend(B, b, d.b, s.a);
      if (t_alpha) a = Blend(B, a, d.a, s.a);
    }
    if (!t_alpha) a = _mm256_setzero_si256();
    V bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8)), ra = _mm256_or_si256(r, _mm256_slli_epi16(a, 8));
    V vlo = _mm256_unpacklo_epi16(bg, ra), vhi = _mm256_unpackhi_epi16(bg, ra);
    V mlo = _mm256_unpacklo_epi16(live, live), mhi = _mm256_unpackhi_epi16(live, live);
    _mm256_storeu_si256(p, _mm256_or_si256(_mm256_and_si256(mlo, vlo), _mm256_andnot_si256(mlo, lo)));
    _mm256_storeu_si256(p + 1, _mm256_or_si256(_mm256_and_si256(mhi, vhi), _mm256_andnot_si256(mhi, hi)));
  }
}

template <raster::Blend B, bool T16>
WIDE_INLINE void Write(uint8_t* dst, const Rgba& s, V live, bool t555, bool t_alpha) {
  if constexpr (B == raster::Blend::Alpha) {
    if (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(s.a, Splat(255)))) == 0xFFFFFFFFu) {
      WritePixels<raster::Blend::Replace, T16>(dst, s, live, t555, t_alpha);
      return;
    }
  }
  WritePixels<B, T16>(dst, s, live, t555, t_alpha);
}

WIDE_INLINE V Eight16(const int16_t* p) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}
WIDE_INLINE V Eight32(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
WIDE_INLINE __m256 Four(const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); }
WIDE_INLINE bool None(V live) { return _mm256_movemask_epi8(live) == 0; }

struct StageRegs {
  const uint8_t* bits;
  TexFormat format;
  uint32_t key, key_mask;
  bool clamp_u, clamp_v, unit;
  int32_t tw1, th1, tpitch;
  int32_t s0, ds, t0, dt;
  float u0, du, v0, dv;
  V addr_u, addr_v, pitch_pairs;
  V ls, lt;  // lane offsets of eight pixels
  __m256 smin, smax, tmin, tmax;
};

WIDE_INLINE StageRegs Regs(const raster::FusedTexture& t) {
  StageRegs g;
  g.bits = t.texels;
  g.format = t.tformat;
  g.key = t.key;
  g.key_mask = t.key_mask;
  g.clamp_u = t.clamp_u;
  g.clamp_v = t.clamp_v;
  g.unit = t.unit_step;
  g.tw1 = t.addr_u[0];
  g.th1 = t.addr_v[0];
  g.tpitch = t.pitch_pairs[0] >> 16;
  g.s0 = t.s0;
  g.ds = static_cast<int32_t>(t.ds);
  g.t0 = t.t0;
  g.dt = static_cast<int32_t>(t.dt);
  g.u0 = t.u0;
  g.du = t.du;
  g.v0 = t.v0;
  g.dv = t.dv;
  g.addr_u = _mm256_set1_epi32(t.addr_u[0]);
  g.addr_v = _mm256_set1_epi32(t.addr_v[0]);
  g.pitch_pairs = _mm256_set1_epi32(t.pitch_pairs[0]);
  g.ls = Eight32(t.ls[0]);
  g.lt = Eight32(t.lt[0]);
  g.smin = Four(t.smin);
  g.smax = Four(t.smax);
  g.tmin = Four(t.tmin);
  g.tmax = Four(t.tmax);
  return g;
}

template <int TB, bool Linear, bool UseKey>
WIDE_INLINE Rgba Sample(const StageRegs& g, int i, bool affine, const __m256 (&fi)[2], const __m256 (&inv)[2],
                        V& live) {
  Rgba texel;
  const bool clamp_u = g.clamp_u, clamp_v = g.clamp_v;
  const TexFormat tformat = g.format;
  V su0, su1, tv0, tv1;  // pixels 0-7 and 8-15, in 1/256 texels
  if (affine) {
    su0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(g.s0 + g.ds * i), g.ls), 8);
    su1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(g.s0 + g.ds * (i + 8)), g.ls), 8);
    tv0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(g.t0 + g.dt * i), g.lt), 8);
    tv1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(g.t0 + g.dt * (i + 8)), g.lt), 8);
  } else {
    V res[4];
    for (int h = 0; h < 2; ++h) {
      __m256 uu = _mm256_mul_ps(_mm256_add_ps(_mm256_set1_ps(g.u0), _mm256_mul_ps(fi[h], _mm256_set1_ps(g.du))), inv[h]);
      __m256 vv = _mm256_mul_ps(_mm256_add_ps(_mm256_set1_ps(g.v0), _mm256_mul_ps(fi[h], _mm256_set1_ps(g.dv))), inv[h]);
      res[h] = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(uu, g.smin), g.smax));
      res[2 + h] = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(vv, g.tmin), g.tmax));
    }
    su0 = res[0];
    su1 = res[1];
    tv0 = res[2];
    tv1 = res[3];
  }
  if constexpr (!Linear) {
    V x0 = Address(_mm256_srai_epi32(su0, 8), clamp_u, g.addr_u), x1 = Address(_mm256_srai_epi32(su1, 8), clamp_u, g.addr_u);
    V y0 = Address(_mm256_srai_epi32(tv0, 8), clamp_v, g.addr_v), y1 = Address(_mm256_srai_epi32(tv1, 8), clamp_v, g.addr_v);
    V lo, hi;
    bool run = false;
    if (g.unit) {
      // One texel a pixel along one texel row: the sixteen lie side by side unless the row
      // wraps or clamps within them.
      int32_t sx = (g.s0 + g.ds * i) >> 16, ty = g.t0 >> 16;
      int32_t xw = clamp_u ? sx : (sx & g.tw1);
      if (xw >= 0 && xw + 15 <= g.tw1) {
        int32_t yw = clamp_v ? (ty < 0 ? 0 : (ty > g.th1 ? g.th1 : ty)) : (ty & g.th1);
        const uint8_t* p = g.bits + (static_cast<intptr_t>(yw) * g.tpitch + xw) * TB;
        if constexpr (TB == 2) {
          lo = hi = Quarters(_mm256_loadu_si256(reinterpret_cast<const V*>(p)));
        } else {
          lo = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
          hi = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 32));
        }
        run = true;
      }
    }
    if (!run) Gather<TB>(g.bits, Offsets(x0, y0, g.pitch_pairs), Offsets(x1, y1, g.pitch_pairs), lo, hi);
    texel = UnpackTexels<TB>(lo, hi, tformat);
    if constexpr (UseKey) live = _mm256_andnot_si256(Keyed<TB>(lo, hi, g.key, g.key_mask), live);
  } else {
    const V pitch_pairs = g.pitch_pairs, addr_u = g.addr_u, addr_v = g.addr_v;
    const V k128 = _mm256_set1_epi32(128), k255 = _mm256_set1_epi32(255), one = _mm256_set1_epi32(1);
    V u0v = _mm256_sub_epi32(su0, k128), u1v = _mm256_sub_epi32(su1, k128);
    V v0v = _mm256_sub_epi32(tv0, k128), v1v = _mm256_sub_epi32(tv1, k128);
    V fx = _mm256_packs_epi32(_mm256_and_si256(u0v, k255), _mm256_and_si256(u1v, k255));
    V fy = _mm256_packs_epi32(_mm256_and_si256(v0v, k255), _mm256_and_si256(v1v, k255));
    V xa0 = _mm256_srai_epi32(u0v, 8), xa1 = _mm256_srai_epi32(u1v, 8);
    V ya0 = _mm256_srai_epi32(v0v, 8), ya1 = _mm256_srai_epi32(v1v, 8);
    V xl0 = Address(xa0, clamp_u, addr_u), xl1 = Address(xa1, clamp_u, addr_u);
    V xr0 = Address(_mm256_add_epi32(xa0, one), clamp_u, addr_u), xr1 = Address(_mm256_add_epi32(xa1, one), clamp_u, addr_u);
    V yt0 = Address(ya0, clamp_v, addr_v), yt1 = Address(ya1, clamp_v, addr_v);
    V yb0 = Address(_mm256_add_epi32(ya0, one), clamp_v, addr_v), yb1 = Address(_mm256_add_epi32(ya1, one), clamp_v, addr_v);
    V raw[4][2];
    const V lt = Offsets(xl0, yt0, pitch_pairs), lt_hi = Offsets(xl1, yt1, pitch_pairs);
    const V lb = Offsets(xl0, yb0, pitch_pairs), lb_hi = Offsets(xl1, yb1, pitch_pairs);
    V next = _mm256_and_si256(_mm256_cmpeq_epi32(xr0, _mm256_add_epi32(xl0, one)),
                              _mm256_cmpeq_epi32(xr1, _mm256_add_epi32(xl1, one)));
    if (static_cast<uint32_t>(_mm256_movemask_epi8(next)) == 0xFFFFFFFFu) {
      GatherPairs<TB>(g.bits, lt, lt_hi, raw[0][0], raw[0][1], raw[1][0], raw[1][1]);
      GatherPairs<TB>(g.bits, lb, lb_hi, raw[2][0], raw[2][1], raw[3][0], raw[3][1]);
    } else {
      Gather<TB>(g.bits, lt, lt_hi, raw[0][0], raw[0][1]);
      Gather<TB>(g.bits, Offsets(xr0, yt0, pitch_pairs), Offsets(xr1, yt1, pitch_pairs), raw[1][0], raw[1][1]);
      Gather<TB>(g.bits, lb, lb_hi, raw[2][0], raw[2][1]);
      Gather<TB>(g.bits, Offsets(xr0, yb0, pitch_pairs), Offsets(xr1, yb1, pitch_pairs), raw[3][0], raw[3][1]);
    }
    const V k256 = Splat(256);
    V gx = _mm256_sub_epi16(k256, fx), gy = _mm256_sub_epi16(k256, fy);
    Rgba c00 = UnpackTexels<TB>(raw[0][0], raw[0][1], tformat);
    Rgba c10 = UnpackTexels<TB>(raw[1][0], raw[1][1], tformat);
    Rgba c01 = UnpackTexels<TB>(raw[2][0], raw[2][1], tformat);
    Rgba c11 = UnpackTexels<TB>(raw[3][0], raw[3][1], tformat);
    V k00 = _mm256_setzero_si256(), k10 = k00, k01 = k00, k11 = k00;
    bool any_keyed = false;
    if constexpr (UseKey) {
      k00 = Keyed<TB>(raw[0][0], raw[0][1], g.key, g.key_mask);
      k10 = Keyed<TB>(raw[1][0], raw[1][1], g.key, g.key_mask);
      k01 = Keyed<TB>(raw[2][0], raw[2][1], g.key, g.key_mask);
      k11 = Keyed<TB>(raw[3][0], raw[3][1], g.key, g.key_mask);
      any_keyed = !None(_mm256_and_si256(live, _mm256_or_si256(_mm256_or_si256(k00, k10), _mm256_or_si256(k01, k11))));
      if (any_keyed) {
        V* ch[4][4] = {{&c00.r, &c00.g, &c00.b, &c00.a},
                       {&c10.r, &c10.g, &c10.b, &c10.a},
                       {&c01.r, &c01.g, &c01.b, &c01.a},
                       {&c11.r, &c11.g, &c11.b, &c11.a}};
        const V km[4] = {k00, k10, k01, k11};
        for (int q = 0; q < 4; ++q)
          for (int j = 0; j < 4; ++j) *ch[q][j] = _mm256_andnot_si256(km[q], *ch[q][j]);
      }
    }
    texel.r = Lerp(Lerp(c00.r, c10.r, fx, gx), Lerp(c01.r, c11.r, fx, gx), fy, gy);
    texel.g = Lerp(Lerp(c00.g, c10.g, fx, gx), Lerp(c01.g, c11.g, fx, gx), fy, gy);
    texel.b = Lerp(Lerp(c00.b, c10.b, fx, gx), Lerp(c01.b, c11.b, fx, gx), fy, gy);
    if (tformat == TexFormat::A8R8G8B8 || UseKey)
      texel.a = Lerp(Lerp(c00.a, c10.a, fx, gx), Lerp(c01.a, c11.a, fx, gx), fy, gy);
    else
      texel.a = Splat(255);  // four opaque texels filter to opaque
    if (any_keyed) {
      const V full = Splat(255);
      V cover = Lerp(Lerp(_mm256_andnot_si256(k00, full), _mm256_andnot_si256(k10, full), fx, gx),
                     Lerp(_mm256_andnot_si256(k01, full), _mm256_andnot_si256(k11, full), fx, gx), fy, gy);
      live = _mm256_and_si256(live, _mm256_cmpgt_epi16(cover, Splat(127)));
      alignas(32) uint16_t a[16], rc[16];
      _mm256_store_si256(reinterpret_cast<V*>(a), cover);
      for (int j = 0; j < 16; ++j) rc[j] = kRecip.v[a[j]];
      V rcv = _mm256_load_si256(reinterpret_cast<const V*>(rc));
      V* out[4] = {&texel.r, &texel.g, &texel.b, &texel.a};
      for (int j = 0; j < 4; ++j) {
        V lo = _mm256_mullo_epi16(*out[j], rcv), hi = _mm256_mulhi_epu16(*out[j], rcv);
        *out[j] = _mm256_min_epi16(_mm256_or_si256(_mm256_slli_epi16(hi, 8), _mm256_srli_epi16(lo, 8)), full);
      }
    }
  }
  return texel;
}

// Depths of eight pixels from four 64-bit lanes pairs (<< 16) into 32-bit lanes.
WIDE_INLINE V DepthLanes(V a, V b) {
  V sa = _mm256_shuffle_epi32(_mm256_srli_epi64(a, 16), _MM_SHUFFLE(2, 0, 2, 0));
  V sb = _mm256_shuffle_epi32(_mm256_srli_epi64(b, 16), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(sa, sb), 0xD8);
}

template <bool T16, int TB, bool Linear, bool UseKey, raster::Blend B, int TB1>
bool Chunk(Impl& r, int y, int x, int n) {
  constexpr bool Two = TB1 != 0;
  const raster::Fused& f = r.fz;
  const bool need_z = r.need_z, z_test = f.z_test, z_less = f.z_less, z_write = f.z_write;
  const bool alpha_test = f.alpha_test, add_specular = f.add_specular;
  const bool affine = f.affine, flat_colour = f.flat_colour, modulate = f.modulate, white = f.modulate_white;
  const bool t555 = f.t555, t_alpha = f.t_alpha;
  const DWORD alpha_func = f.alpha_func, cop = f.cop[0], aop = f.aop[0], cop1 = f.cop[1], aop1 = f.aop[1];
  const Src c1 = static_cast<Src>(f.c1[0]), c2 = static_cast<Src>(f.c2[0]), a1 = static_cast<Src>(f.a1[0]),
            a2 = static_cast<Src>(f.a2[0]);
  const Src s1c1 = static_cast<Src>(f.c1[1]), s1c2 = static_cast<Src>(f.c2[1]), s1a1 = static_cast<Src>(f.a1[1]),
            s1a2 = static_cast<Src>(f.a2[1]);
  const int zbytes = f.zbytes;
  const int direct = f.direct_width - x;
  const float q0 = f.q0, dq = f.dq;
  int32_t c0[4], dc[4];
  V lc[4];
  for (int j = 0; j < 4; ++j) {
    c0[j] = f.c0[j];
    dc[j] = f.dc[j];
    lc[j] = Eight32(f.lc[j][0]);
  }
  const StageRegs g0 = Regs(f.tx[0]);
  const StageRegs g1 = Two ? Regs(f.tx[1]) : g0;
  const Rgba flat = {Eight16(f.flat[0]), Eight16(f.flat[1]), Eight16(f.flat[2]), Eight16(f.flat[3])};
  const Rgba specular = {Eight16(f.flat[4]), Eight16(f.flat[5]), Eight16(f.flat[6]), Eight16(f.flat[7])};
  const Rgba factor = {Eight16(f.factor[0]), Eight16(f.factor[1]), Eight16(f.factor[2]), Eight16(f.factor[3])};
  const V alpha_ref = Eight16(f.alpha_ref);

  constexpr int kBpp = T16 ? 2 : 4;
  uint8_t* trow = r.tbits + static_cast<intptr_t>(y) * r.tpitch + static_cast<intptr_t>(x) * kBpp;
  uint8_t* zrow = need_z ? r.zbits + static_cast<intptr_t>(y) * r.zpitch + static_cast<intptr_t>(x) * zbytes : nullptr;
  const V sign32 = _mm256_set1_epi32(static_cast<int>(0x80000000u)), sign16 = Splat(0x8000);
  const V bias32 = _mm256_set1_epi32(32768);
  const V zstep = _mm256_set1_epi64x(4 * f.dz);

  const __m256 idx = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 sub = _mm256_set1_ps(static_cast<float>(kSub)), tiny = _mm256_set1_ps(1e-30f);
  V zrun = _mm256_set_epi64x(f.z0 + 3 * f.dz, f.z0 + 2 * f.dz, f.z0 + f.dz, f.z0);
  const bool level = f.dz == 0;
  const V zlevel = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(f.z0 >> 16)));
  const V all = _mm256_set1_epi16(-1);
  for (int i = 0; i < n; i += kBlock) {
    const int m = n - i < kBlock ? n - i : kBlock;
    const bool in_place = m == kBlock || i + kBlock <= direct;
    V live = m == kBlock ? all : FirstLanes(m);

    // --- Depth
    V zlo = _mm256_setzero_si256(), zhi = _mm256_setzero_si256();
    alignas(32) uint8_t zbuf[64];
    uint8_t* zp = zrow ? zrow + i * zbytes : nullptr;
    if (need_z) {
      if (level) {
        zlo = zhi = zlevel;
      } else {
        V v0 = zrun, v1 = _mm256_add_epi64(v0, zstep), v2 = _mm256_add_epi64(v1, zstep), v3 = _mm256_add_epi64(v2, zstep);
        zrun = _mm256_add_epi64(v3, zstep);
        zlo = DepthLanes(v0, v1);
        zhi = DepthLanes(v2, v3);
      }
      if (!in_place) {
        std::memset(zbuf, 0, sizeof zbuf);
        for (int j = 0; j < m * zbytes; ++j) zbuf[j] = zp[j];
        zp = zbuf;
      }
      if (z_test) {
        V fail;
        if (zbytes == 4) {
          V o0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const V*>(zp)), sign32);
          V o1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const V*>(zp + 32)), sign32);
          V n0 = _mm256_xor_si256(zlo, sign32), n1 = _mm256_xor_si256(zhi, sign32);
          V g0c = _mm256_cmpgt_epi32(n0, o0), g1c = _mm256_cmpgt_epi32(n1, o1);
          if (z_less) {
            g0c = _mm256_or_si256(g0c, _mm256_cmpeq_epi32(n0, o0));
            g1c = _mm256_or_si256(g1c, _mm256_cmpeq_epi32(n1, o1));
          }
          fail = _mm256_packs_epi32(g0c, g1c);
        } else {
          V nz = _mm256_packs_epi32(_mm256_sub_epi32(zlo, bias32), _mm256_sub_epi32(zhi, bias32));
          V oz = _mm256_xor_si256(Quarters(_mm256_loadu_si256(reinterpret_cast<const V*>(zp))), sign16);
          fail = _mm256_cmpgt_epi16(nz, oz);
          if (z_less) fail = _mm256_or_si256(fail, _mm256_cmpeq_epi16(nz, oz));
        }
        live = _mm256_andnot_si256(fail, live);
        if (None(live)) continue;
      }
    }

    // --- Textures
    Rgba texel = {Splat(255), Splat(255), Splat(255), Splat(255)};
    Rgba texel1 = texel;
    if constexpr (TB != 0) {
      __m256 fi[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()}, inv[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
      if (!affine) {
        for (int h = 0; h < 2; ++h) {
          fi[h] = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i + 8 * h)), idx);
          __m256 qq = _mm256_max_ps(_mm256_add_ps(_mm256_set1_ps(q0), _mm256_mul_ps(fi[h], _mm256_set1_ps(dq))), tiny);
          inv[h] = _mm256_div_ps(sub, qq);
        }
      }
      texel = Sample<TB, Linear, UseKey>(g0, i, affine, fi, inv, live);
      if constexpr (Two) texel1 = Sample<TB1, Linear, false>(g1, i, affine, fi, inv, live);
      if (None(live)) continue;
    }

    // --- Colour stages
    Rgba diffuse = flat;
    if (!flat_colour) {
      V* lanes[4] = {&diffuse.r, &diffuse.g, &diffuse.b, &diffuse.a};
      for (int j = 0; j < 4; ++j) {
        V lo = _mm256_add_epi32(_mm256_set1_epi32(c0[j] + dc[j] * i), lc[j]);
        V hi = _mm256_add_epi32(_mm256_set1_epi32(c0[j] + dc[j] * (i + 8)), lc[j]);
        *lanes[j] = _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
      }
    }
    Rgba out;
    if (white) {
      out = {texel.r, texel.g, texel.b, Mul255(texel.a, diffuse.a)};
    } else if (modulate) {
      out = {Mul255(texel.r, diffuse.r), Mul255(texel.g, diffuse.g), Mul255(texel.b, diffuse.b),
             Mul255(texel.a, diffuse.a)};
    } else {
      auto pick = [&](Src src) -> Rgba {
        switch (src) {
          case Src::Texture:
            return texel;
          case Src::Factor:
            return factor;
          case Src::Specular:
            return specular;
          default:
            return diffuse;
        }
      };
      const Rgba x1 = pick(c1), x2 = pick(c2);
      out.r = Op(cop, x1.r, x2.r);
      out.g = Op(cop, x1.g, x2.g);
      out.b = Op(cop, x1.b, x2.b);
      out.a = Op(aop, pick(a1).a, pick(a2).a);
    }
    if constexpr (Two) {
      const Rgba current = out;
      auto pick = [&](Src src) -> Rgba {
        switch (src) {
          case Src::Texture:
            return texel1;
          case Src::Current:
            return current;
          case Src::Factor:
            return factor;
          case Src::Specular:
            return specular;
          default:
            return diffuse;
        }
      };
      const Rgba x1 = pick(s1c1), x2 = pick(s1c2);
      out.r = Op(cop1, x1.r, x2.r);
      out.g = Op(cop1, x1.g, x2.g);
      out.b = Op(cop1, x1.b, x2.b);
      out.a = Op(aop1, pick(s1a1).a, pick(s1a2).a);
    }
    if (add_specular) {
      const V k255 = Splat(255);
      out.r = _mm256_min_epi16(_mm256_add_epi16(out.r, specular.r), k255);
      out.g = _mm256_min_epi16(_mm256_add_epi16(out.g, specular.g), k255);
      out.b = _mm256_min_epi16(_mm256_add_epi16(out.b, specular.b), k255);
    }

    // --- Alpha test
    if (alpha_test) {
      V a = out.a, pass;
      switch (alpha_func) {
        case D3DCMP_NEVER:
          pass = _mm256_setzero_si256();
          break;
        case D3DCMP_LESS:
          pass = _mm256_cmpgt_epi16(alpha_ref, a);
          break;
        case D3DCMP_EQUAL:
          pass = _mm256_cmpeq_epi16(a, alpha_ref);
          break;
        case D3DCMP_LESSEQUAL:
          pass = _mm256_or_si256(_mm256_cmpgt_epi16(alpha_ref, a), _mm256_cmpeq_epi16(a, alpha_ref));
          break;
        case D3DCMP_GREATER:
          pass = _mm256_cmpgt_epi16(a, alpha_ref);
          break;
        case D3DCMP_NOTEQUAL:
          pass = _mm256_andnot_si256(_mm256_cmpeq_epi16(a, alpha_ref), all);
          break;
        case D3DCMP_GREATEREQUAL:
          pass = _mm256_or_si256(_mm256_cmpgt_epi16(a, alpha_ref), _mm256_cmpeq_epi16(a, alpha_ref));
          break;
        default:
          pass = all;
          break;
      }
      live = _mm256_and_si256(live, pass);
      if (None(live)) continue;
    }

    // --- Depth write
    if (z_write) {
      V* p = reinterpret_cast<V*>(zp);
      if (zbytes == 4) {
        V m0 = _mm256_unpacklo_epi16(live, live), m1 = _mm256_unpackhi_epi16(live, live);
        V o0 = _mm256_loadu_si256(p), o1 = _mm256_loadu_si256(p + 1);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_and_si256(m0, zlo), _mm256_andnot_si256(m0, o0)));
        _mm256_storeu_si256(p + 1, _mm256_or_si256(_mm256_and_si256(m1, zhi), _mm256_andnot_si256(m1, o1)));
      } else {
        V nz = _mm256_xor_si256(_mm256_packs_epi32(_mm256_sub_epi32(zlo, bias32), _mm256_sub_epi32(zhi, bias32)), sign16);
        V o = Quarters(_mm256_loadu_si256(p));
        _mm256_storeu_si256(p, Quarters(_mm256_or_si256(_mm256_and_si256(live, nz), _mm256_andnot_si256(live, o))));
      }
      if (!in_place)
        for (int j = 0; j < m * zbytes; ++j) zrow[i * zbytes + j] = zbuf[j];
    }

    // --- Blend and write
    uint8_t* dst = trow + i * kBpp;
    if (in_place) {
      Write<B, T16>(dst, out, live, t555, t_alpha);
    } else {
      alignas(32) uint8_t pbuf[64];
      for (int j = 0; j < m * kBpp; ++j) pbuf[j] = dst[j];
      Write<B, T16>(pbuf, out, live, t555, t_alpha);
      for (int j = 0; j < m * kBpp; ++j) dst[j] = pbuf[j];
    }
  }
  return true;
}

using ChunkFn = raster::Fused::Fn;

template <bool T16, raster::Blend B>
ChunkFn ByTexture(int tb, bool linear, bool keyed) {
  if (tb == 0) return &Chunk<T16, 0, false, false, B, 0>;
  if (tb == 2) {
    if (linear) return keyed ? &Chunk<T16, 2, true, true, B, 0> : &Chunk<T16, 2, true, false, B, 0>;
    return keyed ? &Chunk<T16, 2, false, true, B, 0> : &Chunk<T16, 2, false, false, B, 0>;
  }
  if (linear) return keyed ? &Chunk<T16, 4, true, true, B, 0> : &Chunk<T16, 4, true, false, B, 0>;
  return keyed ? &Chunk<T16, 4, false, true, B, 0> : &Chunk<T16, 4, false, false, B, 0>;
}

template <bool T16>
ChunkFn ByBlend(raster::Blend b, int tb, bool linear, bool keyed) {
  switch (b) {
    case raster::Blend::Replace:
      return ByTexture<T16, raster::Blend::Replace>(tb, linear, keyed);
    case raster::Blend::Alpha:
      return ByTexture<T16, raster::Blend::Alpha>(tb, linear, keyed);
    case raster::Blend::AddAlpha:
      return ByTexture<T16, raster::Blend::AddAlpha>(tb, linear, keyed);
    case raster::Blend::Add:
      return ByTexture<T16, raster::Blend::Add>(tb, linear, keyed);
    case raster::Blend::MulSrc:
      return ByTexture<T16, raster::Blend::MulSrc>(tb, linear, keyed);
    default:
      return ByTexture<T16, raster::Blend::MulInvSrc>(tb, linear, keyed);
  }
}

template <bool T16, raster::Blend B, int TB>
ChunkFn SecondStage(int tb1, bool linear) {
  if (tb1 == 2) return linear ? &Chunk<T16, TB, true, false, B, 2> : &Chunk<T16, TB, false, false, B, 2>;
  return linear ? &Chunk<T16, TB, true, false, B, 4> : &Chunk<T16, TB, false, false, B, 4>;
}

template <bool T16, raster::Blend B>
ChunkFn FirstStage(int tb, int tb1, bool linear) {
  return tb == 2 ? SecondStage<T16, B, 2>(tb1, linear) : SecondStage<T16, B, 4>(tb1, linear);
}

template <bool T16>
ChunkFn Pick(raster::Blend b, int tb, int tb1, bool linear, bool keyed) {
  if (tb1 == 0) return ByBlend<T16>(b, tb, linear, keyed);
  return b == raster::Blend::Replace ? FirstStage<T16, raster::Blend::Replace>(tb, tb1, linear)
                                     : FirstStage<T16, raster::Blend::Alpha>(tb, tb1, linear);
}

}  // namespace

raster::Fused::Fn WideChunk(bool t16, raster::Blend b, int tb, int tb1, bool linear, bool keyed) {
  return t16 ? Pick<true>(b, tb, tb1, linear, keyed) : Pick<false>(b, tb, tb1, linear, keyed);
}

#else

raster::Fused::Fn WideChunk(bool, raster::Blend, int, int, bool, bool) { return nullptr; }

#endif

}  // namespace win::d3d
