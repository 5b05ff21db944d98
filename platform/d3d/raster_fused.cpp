// The fused path of the rasteriser: for the states the game draws with most (one texture stage
// or none, 16 and 32-bit RGB textures wrapped at powers of two or clamped, depth tests of 16 and
// 32-bit buffers, the six common blends), each block of eight pixels goes through depth,
// coordinates, lookup, the colour stage, the tests and blending in registers. It computes what
// the stages compute, number for number; a chunk whose numbers would leave the ranges it
// handles goes through the stages instead.
#include "platform/d3d/internal.h"
#include "platform/d3d/raster_impl.h"

namespace win::d3d {

using namespace raster;

#if defined(__SSE2__)

namespace {

using Impl = Rasterizer::Impl;

#define FUSED_INLINE inline __attribute__((always_inline))

FUSED_INLINE __m128i Mul255(__m128i a, __m128i b) {
  // (t + (t >> 8)) >> 8 equals (t * 257) >> 16 for every 16-bit t.
  return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// (s * a + d * (255 - a)) / 255, rounded once.
FUSED_INLINE __m128i Lerp255(__m128i s, __m128i d, __m128i a) {
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), a)));
  return _mm_mulhi_epu16(_mm_add_epi16(t, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}
FUSED_INLINE __m128i Expand5(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); }
FUSED_INLINE __m128i Expand6(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 2), _mm_srli_epi16(v, 4)); }

struct Rgba {
  __m128i r, g, b, a;  // eight 16-bit lanes each, 0..255
};

FUSED_INLINE Rgba Unpack16(__m128i p, bool r555) {
  const __m128i m5 = _mm_set1_epi16(31);
  Rgba c;
  if (r555) {
    c.r = Expand5(_mm_and_si128(_mm_srli_epi16(p, 10), m5));
    c.g = Expand5(_mm_and_si128(_mm_srli_epi16(p, 5), m5));
  } else {
    c.r = Expand5(_mm_srli_epi16(p, 11));
    c.g = Expand6(_mm_and_si128(_mm_srli_epi16(p, 5), _mm_set1_epi16(63)));
  }
  c.b = Expand5(_mm_and_si128(p, m5));
  c.a = _mm_set1_epi16(255);
  return c;
}

FUSED_INLINE Rgba Unpack32(__m128i lo, __m128i hi, bool alpha) {
  const __m128i m8 = _mm_set1_epi32(0xFF);
  Rgba c;
  c.b = _mm_packs_epi32(_mm_and_si128(lo, m8), _mm_and_si128(hi, m8));
  c.g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), m8), _mm_and_si128(_mm_srli_epi32(hi, 8), m8));
  c.r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), m8), _mm_and_si128(_mm_srli_epi32(hi, 16), m8));
  c.a = alpha ? _mm_packs_epi32(_mm_srli_epi32(lo, 24), _mm_srli_epi32(hi, 24)) : _mm_set1_epi16(255);
  return c;
}

FUSED_INLINE __m128i Lerp(__m128i a, __m128i b, __m128i f, __m128i g) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, g), _mm_mullo_epi16(b, f)), 8);
}

FUSED_INLINE __m128i Splat(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }

// The lanes below count.
FUSED_INLINE __m128i FirstLanes(int count) {
  alignas(16) static const int16_t table[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 - count));
}

FUSED_INLINE __m128i Blend(raster::Blend mode, __m128i s, __m128i d, __m128i sa) {
  const __m128i k255 = _mm_set1_epi16(255);
  switch (mode) {
    case raster::Blend::Replace:
      return s;
    case raster::Blend::Alpha:
      return Lerp255(s, d, sa);
    case raster::Blend::AddAlpha:
      return _mm_min_epi16(_mm_add_epi16(Mul255(s, sa), d), k255);
    case raster::Blend::Add:
      return _mm_min_epi16(_mm_add_epi16(s, d), k255);
    case raster::Blend::MulSrc:
      return Mul255(d, s);
    default:
      return Mul255(d, _mm_sub_epi16(k255, s));
  }
}

// Where an argument of a stage comes from.
enum class Src { Texture, Diffuse, Factor, Specular, Current };

Src SourceOf(DWORD arg, int stage) {
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TEXTURE:
      return Src::Texture;
    case D3DTA_TFACTOR:
      return Src::Factor;
    case D3DTA_SPECULAR:
      return Src::Specular;
    case D3DTA_DIFFUSE:
      return Src::Diffuse;
    default:
      // Before the first stage the current colour is the diffuse colour.
      return stage == 0 ? Src::Diffuse : Src::Current;
  }
}

FUSED_INLINE __m128i Op(DWORD op, __m128i a, __m128i b) {
  switch (op) {
    case D3DTOP_MODULATE:
      return Mul255(a, b);
    case D3DTOP_SELECTARG1:
      return a;
    case D3DTOP_SELECTARG2:
      return b;
    default:
      return _mm_min_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(255));  // ADD
  }
}

// Texel indices of one axis in 32-bit lanes: wrapped by a power-of-two mask, or clamped.
FUSED_INLINE __m128i Address(__m128i i, bool clamp, __m128i mask_or_max) {
  if (!clamp) return _mm_and_si128(i, mask_or_max);
  i = _mm_andnot_si128(_mm_srai_epi32(i, 31), i);  // below 0: 0
  __m128i over = _mm_cmpgt_epi32(i, mask_or_max);
  return _mm_or_si128(_mm_andnot_si128(over, i), _mm_and_si128(over, mask_or_max));
}

// Offsets in texels of four (x, y) lanes: x + y * pitch, both below 32768.
FUSED_INLINE __m128i Offsets(__m128i x, __m128i y, __m128i pitch_pairs) {
  return _mm_madd_epi16(_mm_or_si128(x, _mm_slli_epi32(y, 16)), pitch_pairs);
}

// Eight texels at the offsets, in 16-bit lanes (16-bit textures) or two registers of 32-bit lanes.
template <int TB>
FUSED_INLINE void Gather(const uint8_t* bits, __m128i o0, __m128i o1, __m128i& lo, __m128i& hi) {
  alignas(16) int32_t o[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(o), o0);
  _mm_store_si128(reinterpret_cast<__m128i*>(o + 4), o1);
  if constexpr (TB == 2) {
    const uint16_t* t = reinterpret_cast<const uint16_t*>(bits);
    __m128i v = _mm_cvtsi32_si128(t[o[0]]);
    v = _mm_insert_epi16(v, t[o[1]], 1);
    v = _mm_insert_epi16(v, t[o[2]], 2);
    v = _mm_insert_epi16(v, t[o[3]], 3);
    v = _mm_insert_epi16(v, t[o[4]], 4);
    v = _mm_insert_epi16(v, t[o[5]], 5);
    v = _mm_insert_epi16(v, t[o[6]], 6);
    v = _mm_insert_epi16(v, t[o[7]], 7);
    lo = v;
    hi = v;
  } else {
    const uint32_t* t = reinterpret_cast<const uint32_t*>(bits);
    lo = _mm_setr_epi32(static_cast<int>(t[o[0]]), static_cast<int>(t[o[1]]), static_cast<int>(t[o[2]]),
                        static_cast<int>(t[o[3]]));
    hi = _mm_setr_epi32(static_cast<int>(t[o[4]]), static_cast<int>(t[o[5]]), static_cast<int>(t[o[6]]),
                        static_cast<int>(t[o[7]]));
  }
}

// The texels at the offsets and their right-hand neighbours (which lie next to them in memory),
// as two Gathers would give them.
template <int TB>
FUSED_INLINE void GatherPairs(const uint8_t* bits, __m128i o0, __m128i o1, __m128i& left_lo, __m128i& left_hi,
                              __m128i& right_lo, __m128i& right_hi) {
  alignas(16) int32_t o[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(o), o0);
  _mm_store_si128(reinterpret_cast<__m128i*>(o + 4), o1);
  if constexpr (TB == 2) {
    const uint16_t* t = reinterpret_cast<const uint16_t*>(bits);
    int32_t p[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&p[k], t + o[k], 4);
    __m128i v0 = _mm_setr_epi32(p[0], p[1], p[2], p[3]), v1 = _mm_setr_epi32(p[4], p[5], p[6], p[7]);
    // Sign-extended halves pack back exactly.
    left_lo = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
    right_lo = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
    left_hi = left_lo;
    right_hi = right_lo;
  } else {
    const uint32_t* t = reinterpret_cast<const uint32_t*>(bits);
    auto pair = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + o[k])); };
    auto split = [](__m128i a, __m128i b, __m128i& l, __m128i& r) {
      __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
      l = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
      r = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    };
    split(_mm_unpacklo_epi64(pair(0), pair(1)), _mm_unpacklo_epi64(pair(2), pair(3)), left_lo, right_lo);
    split(_mm_unpacklo_epi64(pair(4), pair(5)), _mm_unpacklo_epi64(pair(6), pair(7)), left_hi, right_hi);
  }
}

template <int TB>
FUSED_INLINE Rgba UnpackTexels(__m128i lo, __m128i hi, TexFormat f) {
  if constexpr (TB == 2)
    return Unpack16(lo, f == TexFormat::X1R5G5B5);
  else
    return Unpack32(lo, hi, f == TexFormat::A8R8G8B8);
}

// Lanes whose raw texel equals the key.
template <int TB>
FUSED_INLINE __m128i Keyed(__m128i lo, __m128i hi, uint32_t key, uint32_t mask) {
  if constexpr (TB == 2) {
    return _mm_cmpeq_epi16(_mm_and_si128(lo, Splat(static_cast<uint16_t>(mask))), Splat(static_cast<uint16_t>(key)));
  } else {
    __m128i m = _mm_set1_epi32(static_cast<int>(mask)), k = _mm_set1_epi32(static_cast<int>(key));
    return _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(lo, m), k), _mm_cmpeq_epi32(_mm_and_si128(hi, m), k));
  }
}

// KeyedRecip for every coverage.
struct RecipTable {
  uint16_t v[256];
  constexpr RecipTable() : v() {
    for (uint32_t a = 0; a < 256; ++a) v[a] = KeyedRecip(a);
  }
};
constexpr RecipTable kRecip;

inline __m128i Lanes16(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Blending and writing eight pixels of a 16 or 32-bit target, as the write stage does.
template <raster::Blend B, bool T16>
FUSED_INLINE void WritePixels(uint8_t* dst, const Rgba& s, __m128i live, bool t555, bool t_alpha) {
  __m128i* p = reinterpret_cast<__m128i*>(dst);
  if constexpr (T16) {
    __m128i old = _mm_loadu_si128(p);
    __m128i r = s.r, g = s.g, b = s.b;
    if constexpr (B != raster::Blend::Replace) {
      Rgba d = Unpack16(old, t555);
      r = Blend(B, r, d.r, s.a);
      g = Blend(B, g, d.g, s.a);
      b = Blend(B, b, d.b, s.a);
    }
    __m128i v =
        t555 ? _mm_or_si128(
                   _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(r, 3), 10), _mm_slli_epi16(_mm_srli_epi16(g, 3), 5)),
                   _mm_srli_epi16(b, 3))
             : _mm_or_si128(
                   _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(r, 3), 11), _mm_slli_epi16(_mm_srli_epi16(g, 2), 5)),
                   _mm_srli_epi16(b, 3));
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(live, v), _mm_andnot_si128(live, old)));
  } else {
    __m128i lo = _mm_loadu_si128(p), hi = _mm_loadu_si128(p + 1);
    __m128i r = s.r, g = s.g, b = s.b, a = s.a;
    if constexpr (B != raster::Blend::Replace) {
      Rgba d = Unpack32(lo, hi, t_alpha);
      r = Blend(B, r, d.r, s.a);
      g = Blend(B, g, d.g, s.a);
      b = Blend(B, b, d.b, s.a);
      if (t_alpha) a = Blend(B, a, d.a, s.a);
    }
    if (!t_alpha) a = _mm_setzero_si128();
    __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8)), ra = _mm_or_si128(r, _mm_slli_epi16(a, 8));
    __m128i vlo = _mm_unpacklo_epi16(bg, ra), vhi = _mm_unpackhi_epi16(bg, ra);
    __m128i mlo = _mm_unpacklo_epi16(live, live), mhi = _mm_unpackhi_epi16(live, live);
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(mlo, vlo), _mm_andnot_si128(mlo, lo)));
    _mm_storeu_si128(p + 1, _mm_or_si128(_mm_and_si128(mhi, vhi), _mm_andnot_si128(mhi, hi)));
  }
}

// An alpha blend of a source with full alpha leaves the source as it is, exactly: such blocks
// are written without reading the target.
template <raster::Blend B, bool T16>
FUSED_INLINE void Write(uint8_t* dst, const Rgba& s, __m128i live, bool t555, bool t_alpha) {
  if constexpr (B == raster::Blend::Alpha) {
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(s.a, Splat(255))) == 0xFFFF) {
      WritePixels<raster::Blend::Replace, T16>(dst, s, live, t555, t_alpha);
      return;
    }
  }
  WritePixels<B, T16>(dst, s, live, t555, t_alpha);
}

FUSED_INLINE __m128i Load16(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
FUSED_INLINE __m128i Load32(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// What the loop reads of one texture stage, held in locals: the loop's stores go through byte
// pointers, which may alias anything in memory.
struct StageRegs {
  const uint8_t* bits;
  TexFormat format;
  uint32_t key, key_mask;
  bool clamp_u, clamp_v, unit;
  int32_t tw1, th1, tpitch;
  int32_t s0, ds, t0, dt;
  float u0, du, v0, dv;
  __m128i addr_u, addr_v, pitch_pairs;
  __m128i ls0, ls1, lt0, lt1;
  __m128 smin, smax, tmin, tmax;
};

FUSED_INLINE StageRegs Regs(const raster::FusedTexture& t) {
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
  g.addr_u = Load32(t.addr_u);
  g.addr_v = Load32(t.addr_v);
  g.pitch_pairs = Load32(t.pitch_pairs);
  g.ls0 = Load32(t.ls[0]);
  g.ls1 = Load32(t.ls[1]);
  g.lt0 = Load32(t.lt[0]);
  g.lt1 = Load32(t.lt[1]);
  g.smin = _mm_load_ps(t.smin);
  g.smax = _mm_load_ps(t.smax);
  g.tmin = _mm_load_ps(t.tmin);
  g.tmax = _mm_load_ps(t.tmax);
  return g;
}

// The texels of one stage for the block of eight from pixel i, filtered; keyed texels clear
// their lanes of live. fi and inv are the block's pixel indices and 256 / q (perspective only).
template <int TB, bool Linear, bool UseKey>
FUSED_INLINE Rgba Sample(const StageRegs& g, int i, bool affine, const __m128 (&fi)[2], const __m128 (&inv)[2],
                         __m128i& live) {
  Rgba texel;
  const bool clamp_u = g.clamp_u, clamp_v = g.clamp_v;
  const TexFormat tformat = g.format;
  __m128i su0, su1, tv0, tv1;  // coordinates in 1/256 texels
  if (affine) {
    __m128i bs = _mm_set1_epi32(g.s0 + g.ds * i), bt = _mm_set1_epi32(g.t0 + g.dt * i);
    su0 = _mm_srai_epi32(_mm_add_epi32(bs, g.ls0), 8);
    su1 = _mm_srai_epi32(_mm_add_epi32(bs, g.ls1), 8);
    tv0 = _mm_srai_epi32(_mm_add_epi32(bt, g.lt0), 8);
    tv1 = _mm_srai_epi32(_mm_add_epi32(bt, g.lt1), 8);
  } else {
    __m128i res[4];
    for (int h = 0; h < 2; ++h) {
      __m128 uu = _mm_mul_ps(_mm_add_ps(_mm_set1_ps(g.u0), _mm_mul_ps(fi[h], _mm_set1_ps(g.du))), inv[h]);
      __m128 vv = _mm_mul_ps(_mm_add_ps(_mm_set1_ps(g.v0), _mm_mul_ps(fi[h], _mm_set1_ps(g.dv))), inv[h]);
      res[h] = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(uu, g.smin), g.smax));
      res[2 + h] = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(vv, g.tmin), g.tmax));
    }
    su0 = res[0];
    su1 = res[1];
    tv0 = res[2];
    tv1 = res[3];
  }
  if constexpr (!Linear) {
    __m128i x0 = Address(_mm_srai_epi32(su0, 8), clamp_u, g.addr_u),
            x1 = Address(_mm_srai_epi32(su1, 8), clamp_u, g.addr_u);
    __m128i y0 = Address(_mm_srai_epi32(tv0, 8), clamp_v, g.addr_v),
            y1 = Address(_mm_srai_epi32(tv1, 8), clamp_v, g.addr_v);
    __m128i lo, hi;
    bool run = false;
    if (g.unit) {
      // One texel a pixel along one texel row: the eight lie side by side unless the row
      // wraps or clamps within them.
      int32_t sx = (g.s0 + g.ds * i) >> 16, ty = g.t0 >> 16;
      int32_t xw = clamp_u ? sx : (sx & g.tw1);
      if (xw >= 0 && xw + 7 <= g.tw1) {
        int32_t yw = clamp_v ? (ty < 0 ? 0 : (ty > g.th1 ? g.th1 : ty)) : (ty & g.th1);
        const uint8_t* p = g.bits + (static_cast<intptr_t>(yw) * g.tpitch + xw) * TB;
        lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        hi = TB == 2 ? lo : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        run = true;
      }
    }
    if (!run) Gather<TB>(g.bits, Offsets(x0, y0, g.pitch_pairs), Offsets(x1, y1, g.pitch_pairs), lo, hi);
    texel = UnpackTexels<TB>(lo, hi, tformat);
    if constexpr (UseKey) live = _mm_andnot_si128(Keyed<TB>(lo, hi, g.key, g.key_mask), live);
  } else {
    const __m128i pitch_pairs = g.pitch_pairs, addr_u = g.addr_u, addr_v = g.addr_v;
    const __m128i k128 = _mm_set1_epi32(128), k255 = _mm_set1_epi32(255), one = _mm_set1_epi32(1);
    __m128i u0v = _mm_sub_epi32(su0, k128), u1v = _mm_sub_epi32(su1, k128);
    __m128i v0v = _mm_sub_epi32(tv0, k128), v1v = _mm_sub_epi32(tv1, k128);
    __m128i fx = _mm_packs_epi32(_mm_and_si128(u0v, k255), _mm_and_si128(u1v, k255));
    __m128i fy = _mm_packs_epi32(_mm_and_si128(v0v, k255), _mm_and_si128(v1v, k255));
    __m128i xa0 = _mm_srai_epi32(u0v, 8), xa1 = _mm_srai_epi32(u1v, 8);
    __m128i ya0 = _mm_srai_epi32(v0v, 8), ya1 = _mm_srai_epi32(v1v, 8);
    __m128i xl0 = Address(xa0, clamp_u, addr_u), xl1 = Address(xa1, clamp_u, addr_u);
    __m128i xr0 = Address(_mm_add_epi32(xa0, one), clamp_u, addr_u),
            xr1 = Address(_mm_add_epi32(xa1, one), clamp_u, addr_u);
    __m128i yt0 = Address(ya0, clamp_v, addr_v), yt1 = Address(ya1, clamp_v, addr_v);
    __m128i yb0 = Address(_mm_add_epi32(ya0, one), clamp_v, addr_v),
            yb1 = Address(_mm_add_epi32(ya1, one), clamp_v, addr_v);
    __m128i raw[4][2];
    const __m128i lt = Offsets(xl0, yt0, pitch_pairs), lt_hi = Offsets(xl1, yt1, pitch_pairs);
    const __m128i lb = Offsets(xl0, yb0, pitch_pairs), lb_hi = Offsets(xl1, yb1, pitch_pairs);
    __m128i next = _mm_and_si128(_mm_cmpeq_epi32(xr0, _mm_add_epi32(xl0, one)),
                                 _mm_cmpeq_epi32(xr1, _mm_add_epi32(xl1, one)));
    if (_mm_movemask_epi8(next) == 0xFFFF) {
      // No lane wraps or clamps across: each right texel follows its left one.
      GatherPairs<TB>(g.bits, lt, lt_hi, raw[0][0], raw[0][1], raw[1][0], raw[1][1]);
      GatherPairs<TB>(g.bits, lb, lb_hi, raw[2][0], raw[2][1], raw[3][0], raw[3][1]);
    } else {
      Gather<TB>(g.bits, lt, lt_hi, raw[0][0], raw[0][1]);
      Gather<TB>(g.bits, Offsets(xr0, yt0, pitch_pairs), Offsets(xr1, yt1, pitch_pairs), raw[1][0], raw[1][1]);
      Gather<TB>(g.bits, lb, lb_hi, raw[2][0], raw[2][1]);
      Gather<TB>(g.bits, Offsets(xr0, yb0, pitch_pairs), Offsets(xr1, yb1, pitch_pairs), raw[3][0], raw[3][1]);
    }
    const __m128i k256 = Splat(256);
    __m128i gx = _mm_sub_epi16(k256, fx), gy = _mm_sub_epi16(k256, fy);
    Rgba c00 = UnpackTexels<TB>(raw[0][0], raw[0][1], tformat);
    Rgba c10 = UnpackTexels<TB>(raw[1][0], raw[1][1], tformat);
    Rgba c01 = UnpackTexels<TB>(raw[2][0], raw[2][1], tformat);
    Rgba c11 = UnpackTexels<TB>(raw[3][0], raw[3][1], tformat);
    __m128i k00 = _mm_setzero_si128(), k10 = k00, k01 = k00, k11 = k00;
    bool any_keyed = false;
    if constexpr (UseKey) {
      k00 = Keyed<TB>(raw[0][0], raw[0][1], g.key, g.key_mask);
      k10 = Keyed<TB>(raw[1][0], raw[1][1], g.key, g.key_mask);
      k01 = Keyed<TB>(raw[2][0], raw[2][1], g.key, g.key_mask);
      k11 = Keyed<TB>(raw[3][0], raw[3][1], g.key, g.key_mask);
      any_keyed = _mm_movemask_epi8(
                      _mm_and_si128(live, _mm_or_si128(_mm_or_si128(k00, k10), _mm_or_si128(k01, k11)))) != 0;
      if (any_keyed) {
        // Keyed texels are transparent black (KeyedBilinear).
        __m128i* ch[4][4] = {{&c00.r, &c00.g, &c00.b, &c00.a},
                             {&c10.r, &c10.g, &c10.b, &c10.a},
                             {&c01.r, &c01.g, &c01.b, &c01.a},
                             {&c11.r, &c11.g, &c11.b, &c11.a}};
        const __m128i km[4] = {k00, k10, k01, k11};
        for (int q = 0; q < 4; ++q)
          for (int j = 0; j < 4; ++j) *ch[q][j] = _mm_andnot_si128(km[q], *ch[q][j]);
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
      // The colour divided by the coverage; the pixel goes below half a coverage.
      const __m128i full = Splat(255);
      __m128i cover = Lerp(Lerp(_mm_andnot_si128(k00, full), _mm_andnot_si128(k10, full), fx, gx),
                           Lerp(_mm_andnot_si128(k01, full), _mm_andnot_si128(k11, full), fx, gx), fy, gy);
      live = _mm_and_si128(live, _mm_cmpgt_epi16(cover, Splat(127)));
      alignas(16) uint16_t a[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(a), cover);
      __m128i rc = _mm_cvtsi32_si128(kRecip.v[a[0]]);
      rc = _mm_insert_epi16(rc, kRecip.v[a[1]], 1);
      rc = _mm_insert_epi16(rc, kRecip.v[a[2]], 2);
      rc = _mm_insert_epi16(rc, kRecip.v[a[3]], 3);
      rc = _mm_insert_epi16(rc, kRecip.v[a[4]], 4);
      rc = _mm_insert_epi16(rc, kRecip.v[a[5]], 5);
      rc = _mm_insert_epi16(rc, kRecip.v[a[6]], 6);
      rc = _mm_insert_epi16(rc, kRecip.v[a[7]], 7);
      __m128i* out[4] = {&texel.r, &texel.g, &texel.b, &texel.a};
      for (int j = 0; j < 4; ++j) {
        __m128i lo = _mm_mullo_epi16(*out[j], rc), hi = _mm_mulhi_epu16(*out[j], rc);
        *out[j] = _mm_min_epi16(_mm_or_si128(_mm_slli_epi16(hi, 8), _mm_srli_epi16(lo, 8)), full);
      }
    }
  }
  return texel;
}

// One chunk of a row. TB is the texel size of the first stage's texture (0: no texture); TB1
// that of a second stage (0: one stage), filtered as the first, both without a key.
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
  const int direct = f.direct_width - x;  // blocks ending here or before are read and written in place
  const float q0 = f.q0, dq = f.dq;
  int32_t c0[4], dc[4];
  for (int j = 0; j < 4; ++j) {
    c0[j] = f.c0[j];
    dc[j] = f.dc[j];
  }
  const StageRegs g0 = Regs(f.tx[0]);
  const StageRegs g1 = Two ? Regs(f.tx[1]) : g0;
  const Rgba flat = {Load16(f.flat[0]), Load16(f.flat[1]), Load16(f.flat[2]), Load16(f.flat[3])};
  const Rgba specular = {Load16(f.flat[4]), Load16(f.flat[5]), Load16(f.flat[6]), Load16(f.flat[7])};
  const Rgba factor = {Load16(f.factor[0]), Load16(f.factor[1]), Load16(f.factor[2]), Load16(f.factor[3])};
  const __m128i alpha_ref = Load16(f.alpha_ref);

  constexpr int kBpp = T16 ? 2 : 4;
  uint8_t* trow = r.tbits + static_cast<intptr_t>(y) * r.tpitch + static_cast<intptr_t>(x) * kBpp;
  uint8_t* zrow = need_z ? r.zbits + static_cast<intptr_t>(y) * r.zpitch + static_cast<intptr_t>(x) * zbytes : nullptr;
  const __m128i sign32 = _mm_set1_epi32(static_cast<int>(0x80000000u)), sign16 = Splat(0x8000);
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i zstep = _mm_set1_epi64x(2 * f.dz);

  const __m128 idx = _mm_setr_ps(0, 1, 2, 3);
  const __m128 sub = _mm_set1_ps(static_cast<float>(kSub)), tiny = _mm_set1_ps(1e-30f);
  __m128i zrun = _mm_set_epi64x(f.z0 + f.dz, f.z0);  // the depth of the next two pixels, << 16
  // Layers and billboards face the screen: one depth for the whole row.
  const bool level = f.dz == 0;
  const __m128i zlevel = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(f.z0 >> 16)));
  const __m128i all = _mm_set1_epi16(-1);
  for (int i = 0; i < n; i += 8) {
    const int m = n - i < 8 ? n - i : 8;
    // A short last block reads and writes whole blocks where the row goes on past it (the lanes
    // past the span keep what they held), else it goes through copies.
    const bool in_place = m == 8 || i + 8 <= direct;
    __m128i live = m == 8 ? all : FirstLanes(m);

    // --- Depth
    __m128i zlo = _mm_setzero_si128(), zhi = _mm_setzero_si128();
    alignas(16) uint8_t zbuf[32];
    uint8_t* zp = zrow ? zrow + i * zbytes : nullptr;
    if (need_z) {
      if (level) {
        zlo = zhi = zlevel;
      } else {
        __m128i v01 = zrun, v23 = _mm_add_epi64(v01, zstep), v45 = _mm_add_epi64(v23, zstep),
                v67 = _mm_add_epi64(v45, zstep);
        zrun = _mm_add_epi64(v67, zstep);
        auto two = [](__m128i a, __m128i b) {
          return _mm_unpacklo_epi64(_mm_shuffle_epi32(_mm_srli_epi64(a, 16), _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm_shuffle_epi32(_mm_srli_epi64(b, 16), _MM_SHUFFLE(2, 0, 2, 0)));
        };
        zlo = two(v01, v23);
        zhi = two(v45, v67);
      }
      if (!in_place) {
        std::memset(zbuf, 0, sizeof zbuf);
        for (int j = 0; j < m * zbytes; ++j) zbuf[j] = zp[j];
        zp = zbuf;
      }
      if (z_test) {
        __m128i fail;
        if (zbytes == 4) {
          __m128i o0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zp)), sign32);
          __m128i o1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zp + 16)), sign32);
          __m128i n0 = _mm_xor_si128(zlo, sign32), n1 = _mm_xor_si128(zhi, sign32);
          __m128i g0 = _mm_cmpgt_epi32(n0, o0), g1 = _mm_cmpgt_epi32(n1, o1);
          if (z_less) {
            g0 = _mm_or_si128(g0, _mm_cmpeq_epi32(n0, o0));
            g1 = _mm_or_si128(g1, _mm_cmpeq_epi32(n1, o1));
          }
          fail = _mm_packs_epi32(g0, g1);
        } else {
          __m128i nz = _mm_packs_epi32(_mm_sub_epi32(zlo, bias32), _mm_sub_epi32(zhi, bias32));
          __m128i oz = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zp)), sign16);
          fail = _mm_cmpgt_epi16(nz, oz);
          if (z_less) fail = _mm_or_si128(fail, _mm_cmpeq_epi16(nz, oz));
        }
        live = _mm_andnot_si128(fail, live);
        if (_mm_movemask_epi8(live) == 0) continue;
      }
    }

    // --- Textures
    Rgba texel = {Splat(255), Splat(255), Splat(255), Splat(255)};
    Rgba texel1 = texel;
    if constexpr (TB != 0) {
      __m128 fi[2] = {}, inv[2] = {};
      if (!affine) {
        for (int h = 0; h < 2; ++h) {
          fi[h] = _mm_add_ps(_mm_set1_ps(static_cast<float>(i + 4 * h)), idx);
          __m128 qq = _mm_max_ps(_mm_add_ps(_mm_set1_ps(q0), _mm_mul_ps(fi[h], _mm_set1_ps(dq))), tiny);
          inv[h] = _mm_div_ps(sub, qq);
        }
      }
      texel = Sample<TB, Linear, UseKey>(g0, i, affine, fi, inv, live);
      if constexpr (Two) texel1 = Sample<TB1, Linear, false>(g1, i, affine, fi, inv, live);
      if (_mm_movemask_epi8(live) == 0) continue;
    }

    // --- Colour stages
    Rgba diffuse = flat;
    if (!flat_colour) {
      __m128i* lanes[4] = {&diffuse.r, &diffuse.g, &diffuse.b, &diffuse.a};
      for (int j = 0; j < 4; ++j) {
        __m128i base = _mm_set1_epi32(c0[j] + dc[j] * i);
        *lanes[j] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(base, Load32(f.lc[j][0])), 16),
                                    _mm_srai_epi32(_mm_add_epi32(base, Load32(f.lc[j][1])), 16));
      }
    }
    Rgba out;
    if (white) {
      // Times a white diffuse colour, a channel keeps its value.
      out = {texel.r, texel.g, texel.b, Mul255(texel.a, diffuse.a)};
    } else if (modulate) {
      out = {Mul255(texel.r, diffuse.r), Mul255(texel.g, diffuse.g), Mul255(texel.b, diffuse.b),
             Mul255(texel.a, diffuse.a)};
    } else {
      // Picked by value: a reference would keep every candidate in memory for the whole loop.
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
      const __m128i k255 = Splat(255);
      out.r = _mm_min_epi16(_mm_add_epi16(out.r, specular.r), k255);
      out.g = _mm_min_epi16(_mm_add_epi16(out.g, specular.g), k255);
      out.b = _mm_min_epi16(_mm_add_epi16(out.b, specular.b), k255);
    }

    // --- Alpha test
    if (alpha_test) {
      __m128i a = out.a, pass;
      switch (alpha_func) {
        case D3DCMP_NEVER:
          pass = _mm_setzero_si128();
          break;
        case D3DCMP_LESS:
          pass = _mm_cmplt_epi16(a, alpha_ref);
          break;
        case D3DCMP_EQUAL:
          pass = _mm_cmpeq_epi16(a, alpha_ref);
          break;
        case D3DCMP_LESSEQUAL:
          pass = _mm_or_si128(_mm_cmplt_epi16(a, alpha_ref), _mm_cmpeq_epi16(a, alpha_ref));
          break;
        case D3DCMP_GREATER:
          pass = _mm_cmpgt_epi16(a, alpha_ref);
          break;
        case D3DCMP_NOTEQUAL:
          pass = _mm_andnot_si128(_mm_cmpeq_epi16(a, alpha_ref), Splat(0xFFFF));
          break;
        case D3DCMP_GREATEREQUAL:
          pass = _mm_or_si128(_mm_cmpgt_epi16(a, alpha_ref), _mm_cmpeq_epi16(a, alpha_ref));
          break;
        default:
          pass = Splat(0xFFFF);
          break;
      }
      live = _mm_and_si128(live, pass);
      if (_mm_movemask_epi8(live) == 0) continue;
    }

    // --- Depth write
    if (z_write) {
      __m128i* p = reinterpret_cast<__m128i*>(zp);
      if (zbytes == 4) {
        __m128i m0 = _mm_unpacklo_epi16(live, live), m1 = _mm_unpackhi_epi16(live, live);
        __m128i o0 = _mm_loadu_si128(p), o1 = _mm_loadu_si128(p + 1);
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(m0, zlo), _mm_andnot_si128(m0, o0)));
        _mm_storeu_si128(p + 1, _mm_or_si128(_mm_and_si128(m1, zhi), _mm_andnot_si128(m1, o1)));
      } else {
        __m128i nz = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(zlo, bias32), _mm_sub_epi32(zhi, bias32)), sign16);
        __m128i o = _mm_loadu_si128(p);
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(live, nz), _mm_andnot_si128(live, o)));
      }
      if (!in_place)
        for (int j = 0; j < m * zbytes; ++j) zrow[i * zbytes + j] = zbuf[j];
    }

    // --- Blend and write
    uint8_t* dst = trow + i * kBpp;
    if (in_place) {
      Write<B, T16>(dst, out, live, t555, t_alpha);
    } else {
      alignas(16) uint8_t pbuf[32];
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

// Two stages: replaced or alpha-blended (the water and its reflection).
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
ChunkFn TwoStages(raster::Blend b, int tb, int tb1, bool linear) {
  return b == raster::Blend::Replace ? FirstStage<T16, raster::Blend::Replace>(tb, tb1, linear)
                                     : FirstStage<T16, raster::Blend::Alpha>(tb, tb1, linear);
}

void Splat8(int16_t (&lanes)[8], int v) {
  for (int16_t& l : lanes) l = static_cast<int16_t>(v);
}

template <typename T>
void Splat4(T (&lanes)[4], T v) {
  for (T& l : lanes) l = v;
}

// Lane offsets of the first eight pixels for a step d, in 32-bit lanes (wrapping as the lanes do).
void Steps(int32_t (&lo)[4], int32_t (&hi)[4], int64_t d) {
  for (int j = 0; j < 4; ++j) {
    lo[j] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(d * j)));
    hi[j] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(d * (j + 4))));
  }
}

// Whether the processor runs the sixteen-pixel spans; asked once.
bool WideSpans() {
  static const bool wide = WideChunk(false, raster::Blend::Replace, 0, 0, false, false) != nullptr &&
                           __builtin_cpu_supports("avx2");
  return wide;
}

int TexelBytesOf(TexFormat format) { return format == TexFormat::R5G6B5 || format == TexFormat::X1R5G5B5 ? 2 : 4; }

bool PlainStage(const StageSetup& s) {
  bool colour = PlainOp(s.color_op) && PlainArg(s.color_arg1) && PlainArg(s.color_arg2);
  bool alpha =
      s.alpha_op == D3DTOP_DISABLE || (PlainOp(s.alpha_op) && PlainArg(s.alpha_arg1) && PlainArg(s.alpha_arg2));
  return colour && alpha;
}

}  // namespace

// Whether the fused path can draw with the state, and what it keeps of the state; the filter is
// chosen per primitive.
void Rasterizer::Impl::ChooseFused() {
  fused = false;
  fz.ready = false;
  if (GetTestSettings().generic_pixel_stages) return;
  if (!fast_write || bump) return;
  if (need_z && !fast_depth) return;
  raster::Fused& f = fz;
  f.two = st.stage_count == 2;
  const int stages = f.two ? 2 : 1;
  if (f.two) {
    // Both stages read a texture, neither keyed.
    if (!PlainStage(st.stage[0]) || !PlainStage(st.stage[1])) return;
    if (blend != Blend::Replace && blend != Blend::Alpha) return;
    for (int k = 0; k < 2; ++k)
      if (!tex[k].sampled || !fast_fetch[k] || tex[k].keyed) return;
  } else {
    if (!fast_combine || st.stage_count > 1 || tex[1].sampled) return;
    if (tex[0].sampled && !fast_fetch[0]) return;
  }
  int tbs[2] = {0, 0};
  for (int k = 0; k < stages; ++k) {
    const Tex& t = tex[k];
    if (!t.sampled) continue;
    raster::FusedTexture& x = f.tx[k];
    const int tb = tbs[k] = TexelBytesOf(t.format);
    int pitch = t.pb->pitch / tb;
    if (pitch > 32767 || t.w > 32767 || t.h > 32767 || t.pb->pitch % tb) return;
    Splat4(x.addr_u, t.w - 1);  // the mask of a wrap, the last texel of a clamp
    Splat4(x.addr_v, t.h - 1);
    Splat4(x.pitch_pairs, 1 | (pitch << 16));
    x.texels = t.pb->bits;
    x.tformat = t.format;
    x.key = t.key;
    x.key_mask = t.key_mask;
    x.clamp_u = st.stage[k].clamp_u;
    x.clamp_v = st.stage[k].clamp_v;
  }
  bool t16 = st.target_format == TargetFormat::R5G6B5 || st.target_format == TargetFormat::X1R5G5B5;
  const bool keyed = !f.two && tbs[0] != 0 && tex[0].keyed;
  if (WideSpans() && !GetTestSettings().narrow_fused_spans) {
    f.point = WideChunk(t16, blend, tbs[0], tbs[1], false, keyed);
    f.linear = WideChunk(t16, blend, tbs[0], tbs[1], true, keyed);
  } else if (f.two) {
    f.point = t16 ? TwoStages<true>(blend, tbs[0], tbs[1], false) : TwoStages<false>(blend, tbs[0], tbs[1], false);
    f.linear = t16 ? TwoStages<true>(blend, tbs[0], tbs[1], true) : TwoStages<false>(blend, tbs[0], tbs[1], true);
  } else {
    const int tb = tbs[0];
    f.point = t16 ? ByBlend<true>(blend, tb, false, keyed) : ByBlend<false>(blend, tb, false, keyed);
    f.linear = t16 ? ByBlend<true>(blend, tb, true, keyed) : ByBlend<false>(blend, tb, true, keyed);
  }
  f.t555 = st.target_format == TargetFormat::X1R5G5B5;
  f.t_alpha = st.target_format == TargetFormat::A8R8G8B8;
  f.direct_width = st.target->width;

  f.z_test = st.z_test && st.z_func != D3DCMP_ALWAYS;
  f.z_less = st.z_func == D3DCMP_LESS;
  f.z_write = st.z_write;
  f.zbytes = zbytes;
  if (need_z) {
    f.zlim = static_cast<int64_t>(zmax) << 16;
    f.direct_width = std::min(f.direct_width, st.depth->width);
  }

  // The stages' arguments; texture times diffuse in colour and alpha is the usual first stage.
  for (int k = 0; k < stages; ++k) {
    const StageSetup& sg = st.stage[k];
    bool staged = st.stage_count > k;
    DWORD cop = staged ? sg.color_op : static_cast<DWORD>(D3DTOP_SELECTARG2);
    DWORD aop = staged ? sg.alpha_op : static_cast<DWORD>(D3DTOP_DISABLE);
    Src c1 = SourceOf(sg.color_arg1, k), c2 = staged ? SourceOf(sg.color_arg2, k) : Src::Diffuse;
    Src a1 = SourceOf(sg.alpha_arg1, k), a2 = SourceOf(sg.alpha_arg2, k);
    if (aop == D3DTOP_DISABLE) {
      // The alpha passes on as it came.
      aop = D3DTOP_SELECTARG1;
      a1 = k == 0 ? Src::Diffuse : Src::Current;
    }
    f.cop[k] = cop;
    f.aop[k] = aop;
    f.c1[k] = static_cast<uint8_t>(c1);
    f.c2[k] = static_cast<uint8_t>(c2);
    f.a1[k] = static_cast<uint8_t>(a1);
    f.a2[k] = static_cast<uint8_t>(a2);
  }
  auto is_modulate = [](DWORD op, uint8_t x1, uint8_t x2) {
    const uint8_t t = static_cast<uint8_t>(Src::Texture), d = static_cast<uint8_t>(Src::Diffuse);
    return op == D3DTOP_MODULATE && ((x1 == t && x2 == d) || (x1 == d && x2 == t));
  };
  f.modulate = is_modulate(f.cop[0], f.c1[0], f.c2[0]) && is_modulate(f.aop[0], f.a1[0], f.a2[0]);
  Splat8(f.factor[0], (st.texture_factor >> 16) & 0xFF);
  Splat8(f.factor[1], (st.texture_factor >> 8) & 0xFF);
  Splat8(f.factor[2], st.texture_factor & 0xFF);
  Splat8(f.factor[3], st.texture_factor >> 24);
  Splat8(f.alpha_ref, st.alpha_ref & 0xFF);
  f.alpha_test = st.alpha_test;
  f.alpha_func = st.alpha_func;
  f.add_specular = st.specular;
  fused = true;
}

bool Rasterizer::Impl::PrepareFused() {
  // Specular that varies over the primitive takes the stages.
  if (need_spec && !flat_colour) return false;
  raster::Fused& f = fz;
  // Two stages filter alike or take the stages.
  if (f.two && tp[0].linear != tp[1].linear) return false;
  f.fn = tex[0].sampled && tp[0].linear ? f.linear : f.point;
  f.affine = affine;
  f.flat_colour = flat_colour;
  if (need_z) f.dz = Round(z.dx);
  if (!affine) f.dq = static_cast<float>(q.dx);
  for (int k = 0; k < (f.two ? 2 : 1); ++k) {
    raster::FusedTexture& x = f.tx[k];
    x.unit_step = false;
    if (!tex[k].sampled) continue;
    const TexPlanes& t = tp[k];
    if (affine) {
      x.ds = Round(t.u.dx * 65536.0);
      x.dt = Round(t.v.dx * 65536.0);
      x.unit_step = x.ds == 65536 && x.dt == 0;
      Steps(x.ls[0], x.ls[1], x.ds);
      Steps(x.lt[0], x.lt[1], x.dt);
    } else {
      x.du = static_cast<float>(t.u.dx);
      x.dv = static_cast<float>(t.v.dx);
      Splat4(x.smin, t.smin);
      Splat4(x.smax, t.smax);
      Splat4(x.tmin, t.tmin);
      Splat4(x.tmax, t.tmax);
    }
  }
  if (!flat_colour) {
    for (int j = 0; j < 4; ++j) {
      f.dc[j] = static_cast<int32_t>(raster::Clamp(col[j].dx, -1.0e8, 1.0e8));
      Steps(f.lc[j][0], f.lc[j][1], f.dc[j]);
    }
  }
  // The flat diffuse colour serves flat primitives; the specular one is all the chunk reads of
  // specular (a varying one took the stages above).
  if (flat_colour)
    for (int j = 0; j < 4; ++j) Splat8(f.flat[j], flat[j]);
  if (need_spec)
    for (int j = 4; j < 7; ++j) Splat8(f.flat[j], flat[j]);
  Splat8(f.flat[7], 255);
  f.modulate_white = f.modulate && flat_colour && flat[0] == 255 && flat[1] == 255 && flat[2] == 255;
  return true;
}

bool Rasterizer::Impl::RunFused(int y, int x, int n) {
  raster::Fused& f = fz;
  if (!f.ready) {
    f.usable = PrepareFused();
    f.ready = true;
  }
  if (!f.usable) return false;
  // Where the planes start on this row, as the stages compute them; numbers that would leave
  // the ranges the chunk handles take the stages.
  const double px = x - ox, py = y - oy;
  if (need_z) {
    double zs = z.c + z.dx * px + z.dy * py;
    int64_t z0 = Round(zs) + 32768 - zbias;
    int64_t zl = z0 + f.dz * (n - 1);
    if (!(z0 >= 0 && z0 <= f.zlim && zl >= 0 && zl <= f.zlim)) return false;
    f.z0 = z0;
  }
  if (!affine) f.q0 = static_cast<float>(q.c + q.dx * px + q.dy * py);
  for (int k = 0; k < (f.two ? 2 : 1); ++k) {
    if (!tex[k].sampled) continue;
    const TexPlanes& t = tp[k];
    raster::FusedTexture& tx = f.tx[k];
    if (affine) {
      double uu = t.u.c + t.u.dx * px + t.u.dy * py, vv = t.v.c + t.v.dx * px + t.v.dy * py;
      int64_t S = Round(uu * 65536.0) + 128, T = Round(vv * 65536.0) + 128;
      auto fits = [&](int64_t a, int64_t d) {
        int64_t e = a + d * (n + 15);  // the lanes of the last block of sixteen
        return a > -(int64_t{1} << 30) && a < (int64_t{1} << 30) && e > -(int64_t{1} << 30) && e < (int64_t{1} << 30);
      };
      if (!fits(S, tx.ds) || !fits(T, tx.dt)) return false;
      tx.s0 = static_cast<int32_t>(S);
      tx.t0 = static_cast<int32_t>(T);
    } else {
      tx.u0 = static_cast<float>(t.u.c + t.u.dx * px + t.u.dy * py);
      tx.v0 = static_cast<float>(t.v.c + t.v.dx * px + t.v.dy * py);
    }
  }
  if (!flat_colour) {
    for (int j = 0; j < 4; ++j) {
      const Plane& p = col[j];
      int64_t start =
          static_cast<int64_t>(static_cast<int32_t>(raster::Clamp(p.c + p.dx * px + p.dy * py, -1.0e9, 1.0e9))) + 32768;
      int64_t last = start + static_cast<int64_t>(f.dc[j]) * (n - 1);
      if (!(start >= 0 && start < (256 << 16) && last >= 0 && last < (256 << 16))) return false;
      f.c0[j] = static_cast<int32_t>(start);
    }
  }
  // Short rows land anywhere in the target: the rows two below are fetched while this one draws.
  if (n <= 64 && y + 2 < st.clip_bottom) {
    int bpp = st.target_format == TargetFormat::R5G6B5 || st.target_format == TargetFormat::X1R5G5B5 ? 2 : 4;
    auto fetch = [](const uint8_t* from, int bytes) {
      uintptr_t a = reinterpret_cast<uintptr_t>(from) & ~uintptr_t{63}, e = reinterpret_cast<uintptr_t>(from) + bytes;
      for (; a < e; a += 64) _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
    };
    fetch(tbits + static_cast<intptr_t>(y + 2) * tpitch + static_cast<intptr_t>(x) * bpp, n * bpp);
    if (need_z) fetch(zbits + static_cast<intptr_t>(y + 2) * zpitch + static_cast<intptr_t>(x) * zbytes, n * zbytes);
  }
  return f.fn(*this, y, x, n);
}

#else

void Rasterizer::Impl::ChooseFused() { fused = false; }
bool Rasterizer::Impl::PrepareFused() { return false; }
bool Rasterizer::Impl::RunFused(int, int, int) { return false; }

#endif

}  // namespace win::d3d
