// The rasteriser's internals, shared by its generic stages (raster.cpp) and its SIMD stages
// (raster_fast.cpp). Internal to platform/d3d.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE4_2__)
#include <nmmintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/d3d/raster.h"

namespace win::d3d {

namespace raster {

constexpr int kSpan = 64;
constexpr double kSub = 256.0;  // sub-pixel and sub-texel steps

struct alignas(16) Chan {
  uint16_t r[kSpan], g[kSpan], b[kSpan], a[kSpan];
};

inline void Fill(Chan& c, uint32_t argb, int n) {
  uint16_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF, a = argb >> 24;
  for (int i = 0; i < n; ++i) {
    c.r[i] = r;
    c.g[i] = g;
    c.b[i] = b;
    c.a[i] = a;
  }
}

// a * b / 255, rounded, for a and b in 0..255.
inline uint16_t Mul255(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return static_cast<uint16_t>((t + (t >> 8)) >> 8);
}

inline void MulArrays(const uint16_t* a, const uint16_t* b, uint16_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    uint32_t t = static_cast<uint32_t>(a[i]) * b[i] + 128;
    out[i] = static_cast<uint16_t>((t + (t >> 8)) >> 8);
  }
}

// Rounds to the nearest integer, halves to even, as llrint does in the default rounding mode.
inline int64_t Round(double v) {
#if defined(__SSE2__)
  return _mm_cvtsd_si64(_mm_set_sd(v));
#else
  return std::llrint(v);
#endif
}

// a / b rounded down, b > 0, and the remainder, in [0, b): a double estimate, made exact by its
// remainder (much cheaper than a 64-bit division; off by one at most for |a| < 2^52).
inline int64_t FloorDiv(int64_t a, int64_t b, int64_t& r) {
  int64_t q = static_cast<int64_t>(static_cast<double>(a) / static_cast<double>(b));
  r = a - q * b;
  while (r < 0) {
    --q;
    r += b;
  }
  while (r >= b) {
    ++q;
    r -= b;
  }
  return q;
}

#if defined(__SSE2__)
// std::floor of both lanes, signed zeros, infinities and NaNs alike, without SSE4.1: below 2^52
// adding and taking away 2^52 rounds the magnitude to a whole number, which comes down by one
// where it rounded up.
inline __m128d FloorPair(__m128d x) {
  const __m128d sign = _mm_set1_pd(-0.0), big = _mm_set1_pd(4503599627370496.0);
  const __m128d magnitude = _mm_andnot_pd(sign, x);
  __m128d r = _mm_or_pd(_mm_sub_pd(_mm_add_pd(magnitude, big), big), _mm_and_pd(sign, x));
  r = _mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(r, x), _mm_set1_pd(1.0)));
  const __m128d small = _mm_cmplt_pd(magnitude, big);  // false for NaNs: they stay
  return _mm_or_pd(_mm_and_pd(small, r), _mm_andnot_pd(small, x));
}

#endif

inline bool IsPow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

inline uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }

// A texel as 0xAARRGGBB.
template <TexFormat F>
inline uint32_t Unpack(uint32_t p) {
  if constexpr (F == TexFormat::R5G6B5) {
    return 0xFF000000u | (Expand5((p >> 11) & 31) << 16) | (Expand6((p >> 5) & 63) << 8) | Expand5(p & 31);
  } else if constexpr (F == TexFormat::X1R5G5B5) {
    return 0xFF000000u | (Expand5((p >> 10) & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5(p & 31);
  } else if constexpr (F == TexFormat::A1R5G5B5) {
    return ((p & 0x8000) ? 0xFF000000u : 0u) | (Expand5((p >> 10) & 31) << 16) | (Expand5((p >> 5) & 31) << 8) |
           Expand5(p & 31);
  } else if constexpr (F == TexFormat::A4R4G4B4) {
    return (((p >> 12) & 15) * 17u << 24) | (((p >> 8) & 15) * 17u << 16) | (((p >> 4) & 15) * 17u << 8) |
           ((p & 15) * 17u);
  } else if constexpr (F == TexFormat::X8R8G8B8) {
    return p | 0xFF000000u;
  } else if constexpr (F == TexFormat::A8R8G8B8) {
    return p;
  } else if constexpr (F == TexFormat::DuDv88) {
    // Read as a colour: (du, dv, 1, 1) with negative values as 0.
    int du = static_cast<int8_t>(p & 0xFF), dv = static_cast<int8_t>((p >> 8) & 0xFF);
    uint32_t r = du > 0 ? static_cast<uint32_t>(du * 255 / 127) : 0;
    uint32_t g = dv > 0 ? static_cast<uint32_t>(dv * 255 / 127) : 0;
    return 0xFF0000FFu | (r << 16) | (g << 8);
  } else {
    return p;
  }
}

template <TexFormat F>
constexpr int TexelBytes() {
  if constexpr (F == TexFormat::X8R8G8B8 || F == TexFormat::A8R8G8B8) return 4;
  return 2;
}

template <TexFormat F>
inline uint32_t ReadTexel(const uint8_t* row, int x) {
  if constexpr (TexelBytes<F>() == 4)
    return reinterpret_cast<const uint32_t*>(row)[x];
  else
    return reinterpret_cast<const uint16_t*>(row)[x];
}

// Linear interpolation of the four 8-bit channels of two colours, f in 0..255.
inline uint32_t Lerp8888(uint32_t a, uint32_t b, uint32_t f) {
  uint32_t g = 256 - f;
  uint32_t rb = ((((a & 0x00FF00FFu) * g) + ((b & 0x00FF00FFu) * f)) >> 8) & 0x00FF00FFu;
  uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * g) + (((b >> 8) & 0x00FF00FFu) * f)) & 0xFF00FF00u;
  return rb | ag;
}

// 65280 / a rounded up, for a coverage a in 1..255: (p * KeyedRecip(a)) >> 8 undoes it.
constexpr uint16_t KeyedRecip(uint32_t a) { return a ? static_cast<uint16_t>((65280 + a - 1) / a) : 0; }

inline uint32_t Lerp1(uint32_t a, uint32_t b, uint32_t f) { return (a * (256 - f) + b * f) >> 8; }

// Linear filtering next to colour-keyed texels: keyed texels are transparent black, the
// filtered colour is divided by the filtered coverage, and the pixel is not drawn (false) when
// that coverage is below half. Without keyed texels it is plain bilinear filtering.
inline bool KeyedBilinear(const uint32_t c[4], const bool keyed[4], uint32_t fx, uint32_t fy, uint32_t& argb) {
  uint32_t k[4], p[4];
  for (int q = 0; q < 4; ++q) {
    k[q] = keyed[q] ? 0 : 255;
    p[q] = keyed[q] ? 0 : c[q];
  }
  uint32_t cover = Lerp1(Lerp1(k[0], k[1], fx), Lerp1(k[2], k[3], fx), fy);
  if (cover < 128) return false;
  uint32_t mixed = Lerp8888(Lerp8888(p[0], p[1], fx), Lerp8888(p[2], p[3], fx), fy);
  uint32_t r = KeyedRecip(cover);
  argb = 0;
  for (int j = 0; j < 4; ++j) {
    uint32_t v = (((mixed >> (8 * j)) & 0xFF) * r) >> 8;
    argb |= (v > 255 ? 255 : v) << (8 * j);
  }
  return true;
}

inline void Store(Chan& c, int i, uint32_t argb) {
  c.r[i] = (argb >> 16) & 0xFF;
  c.g[i] = (argb >> 8) & 0xFF;
  c.b[i] = argb & 0xFF;
  c.a[i] = argb >> 24;
}

template <typename T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Exact stepping of the first pixel column right of (or on) an edge, row by row: the pixel
// bound ceil(x / 256) of the edge's x at each row, x in 1/256 pixels.
struct Edge {
  // Set by Init only (or by raster.cpp's EdgesWide, the same steps on the same numbers): a
  // triangle sets up just the edges of the parts it draws.
  int64_t q, r, qstep, rstep, d;
  void Init(int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t row) {
    int64_t dy = yb - ya, dx = xb - xa;
    d = 256 * dy;
    int64_t m = xa * dy + (row * 256 - ya) * dx + d - 1;
    q = FloorDiv(m, d, r);
    qstep = FloorDiv(256 * dx, d, rstep);
  }
  void Step() {
    // Without a branch: whether the remainder carries follows the edge's slope, not a pattern.
    q += qstep;
    r += rstep;
    const int64_t carry = r >= d;
    q += carry;
    r -= d & -carry;
  }
};

// A triangle's rows, top <= split <= bottom: [top, split) between the edge from its top vertex to
// its middle one (upper) and the long edge from its top vertex to its bottom one, then
// [split, bottom) between the edge from the middle vertex down (lower) and the long edge. Each
// short edge is set up only where its part has rows; mid_left: the middle vertex lies left of
// the long edge, so the short edges are the parts' left edges. The rows' walk moves the edges.
// x: the vertices' columns in 1/256 pixels, between whose pixel bounds every row lies.
struct TriangleRows {
  Edge longe, upper, lower;
  int64_t top, split, bottom;
  int64_t x[3];
  bool mid_left;
};

// draw(y, x, n) for the pixels [xl, xr) of a row, xl < xr, both inside the clip rectangle's
// columns: the draw may take it that n is at least one.
template <class Draw>
inline __attribute__((always_inline)) void DrawSpan(Draw& draw, int64_t y, int64_t xl, int64_t xr) {
  const int n = static_cast<int>(xr - xl);
  if (n <= 0) __builtin_unreachable();
  draw(static_cast<int>(y), static_cast<int>(xl), n);
}

// The rows of a triangle, each cut to the clip rectangle's columns: draw(y, x, n) for each row
// that keeps pixels, top to bottom.
//
// Where the processor compares 64-bit lanes, the edges walk a batch of rows in a loop of their
// own, the spans kept in a small table, and the rows are drawn from the table after: drawn rows
// need every register, and the edges would otherwise go to the stack and back on each row.
template <class Draw>
inline __attribute__((always_inline)) void EachRow(const RasterState& st, TriangleRows& t, Draw draw) {
#if defined(__SSE4_2__)
  constexpr int kRows = 32;
  // Both edges side by side in 64-bit lanes (left, right), stepped as Edge::Step steps them,
  // and cut to the clip's columns in the same registers: the left the larger of its column and
  // the clip's, the right the smaller.
  alignas(16) int64_t spans[kRows][2];
  for (int64_t row = t.top; row < t.bottom;) {
    // Each batch reads the edges from t afresh, and a batch with rows after it leaves them there:
    // most triangles take one batch, and edges kept in registers would be saved and restored
    // around the rows drawn.
    const __m128i clip = _mm_set_epi64x(st.clip_right, st.clip_left), right_lane = _mm_set_epi64x(-1, 0);
    Edge& shorter = row < t.split ? t.upper : t.lower;
    Edge& left = t.mid_left ? shorter : t.longe;
    Edge& right = t.mid_left ? t.longe : shorter;
    __m128i qstep = _mm_set_epi64x(right.qstep, left.qstep);
    __m128i rstep = _mm_set_epi64x(right.rstep, left.rstep);
    __m128i d = _mm_set_epi64x(right.d, left.d), d1 = _mm_sub_epi64(d, _mm_set1_epi64x(1));
    __m128i q = _mm_set_epi64x(right.q, left.q), r = _mm_set_epi64x(right.r, left.r);
    auto walk = [&](int from, int to) __attribute__((always_inline)) {
      for (int i = from; i < to; ++i) {
        const __m128i keep = _mm_xor_si128(_mm_cmpgt_epi64(q, clip), right_lane);
        _mm_store_si128(reinterpret_cast<__m128i*>(spans[i]), _mm_blendv_epi8(clip, q, keep));
        r = _mm_add_epi64(r, rstep);
        const __m128i carry = _mm_cmpgt_epi64(r, d1);  // all ones where r >= d
        q = _mm_sub_epi64(_mm_add_epi64(q, qstep), carry);
        r = _mm_sub_epi64(r, _mm_and_si128(carry, d));
      }
    };
    const int count = static_cast<int>(std::min<int64_t>(t.bottom - row, kRows));
    const int split = static_cast<int>(std::clamp<int64_t>(t.split - row, 0, count));
    walk(0, split);
    if (split < count) {
      if (split > 0) {
        // The split: the lower edge in the short edge's lane.
        const __m128i lane = t.mid_left ? _mm_set_epi64x(0, -1) : _mm_set_epi64x(-1, 0);
        const Edge& e = t.lower;
        q = _mm_blendv_epi8(q, _mm_set1_epi64x(e.q), lane);
        r = _mm_blendv_epi8(r, _mm_set1_epi64x(e.r), lane);
        qstep = _mm_blendv_epi8(qstep, _mm_set1_epi64x(e.qstep), lane);
        rstep = _mm_blendv_epi8(rstep, _mm_set1_epi64x(e.rstep), lane);
        d = _mm_blendv_epi8(d, _mm_set1_epi64x(e.d), lane);
        d1 = _mm_sub_epi64(d, _mm_set1_epi64x(1));
      }
      walk(split, count);
    }
    if (row + count < t.bottom) {
      // Rows to come: the edges walked, where the next batch starts.
      Edge& walked = split < count ? t.lower : t.upper;
      Edge& next_left = t.mid_left ? walked : t.longe;
      Edge& next_right = t.mid_left ? t.longe : walked;
      alignas(16) int64_t out[2][2];
      _mm_store_si128(reinterpret_cast<__m128i*>(out[0]), q);
      _mm_store_si128(reinterpret_cast<__m128i*>(out[1]), r);
      next_left.q = out[0][0];
      next_right.q = out[0][1];
      next_left.r = out[1][0];
      next_right.r = out[1][1];
    }
    for (int j = 0; j < count; ++j) {
      const int64_t xl = spans[j][0], xr = spans[j][1];
      if (xl < xr) DrawSpan(draw, row + j, xl, xr);
    }
    row += count;
  }
#else
  const bool upper_part = t.top < t.split;
  const int64_t clip_left = st.clip_left, clip_right = st.clip_right;
  Edge shorter = upper_part ? t.upper : t.lower, longe = t.longe;
  auto part = [&](int64_t from, int64_t to) {
    Edge& left = t.mid_left ? shorter : longe;
    Edge& right = t.mid_left ? longe : shorter;
    for (int64_t row = from; row < to; ++row) {
      const int64_t xl = std::max(left.q, clip_left), xr = std::min(right.q, clip_right);
      if (xl < xr) DrawSpan(draw, row, xl, xr);
      left.Step();
      right.Step();
    }
  };
  if (upper_part) part(t.top, t.split);
  if (t.split < t.bottom) {
    if (upper_part) shorter = t.lower;
    part(t.split, t.bottom);
  }
#endif
}

struct Plane {
  double c = 0, dx = 0, dy = 0;  // value at the origin of the setup, and its gradients
};

struct TexPlanes {
  Plane u, v;                                    // texel units (affine) or texel units times rhw (perspective)
  float smin = 0, smax = 0, tmin = 0, tmax = 0;  // 1/256 texel units, set for perspective only
  bool linear = false;
};

enum class Blend { Replace, Alpha, AddAlpha, Add, MulSrc, MulInvSrc, Generic };

struct Tex {
  const platform::PixelBuffer* pb = nullptr;
  TexFormat format = TexFormat::Other;
  int w = 1, h = 1;
  bool keyed = false;
  uint32_t key = 0, key_mask = 0;
  bool sampled = false;  // coordinates and texels are needed
};

// Operations and arguments the SIMD stages and the fused path take: no modifiers, none of the
// rarer operations.
inline bool PlainArg(DWORD arg) {
  DWORD a = arg & D3DTA_SELECTMASK;
  return !(arg & ~D3DTA_SELECTMASK) && a <= D3DTA_SPECULAR;
}
inline bool PlainOp(DWORD op) {
  return op == D3DTOP_MODULATE || op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_ADD;
}

// One texture stage of the fused path: its texture, its coordinates' steps over the primitive
// and where they start on the row.
struct alignas(16) FusedTexture {
  // The state.
  const uint8_t* texels = nullptr;
  TexFormat tformat = TexFormat::Other;
  uint32_t key = 0, key_mask = 0;
  bool clamp_u = false, clamp_v = false;
  int32_t addr_u = 0, addr_v = 0;  // the mask of a wrap, the last texel of a clamp
  int32_t pitch_pairs = 0;         // 1 | pitch << 16, for the offsets' multiply-add
  // Whether a row's 32-bit texels may be read in aligned blocks of eight (chunk::WindowTexels):
  // at least eight of them, a multiple of eight, and a power of two where they wrap.
  bool windows = false;
  alignas(16) int32_t uv_addr[8] = {};  // addr_u four times over, then addr_v
  // 255 in the alpha of four pixels' channels side by side (16 bits each: b, g, r, a), for
  // formats without alpha; else 0.
  alignas(16) uint64_t alpha_fill[4] = {};
  // The primitive.
  bool unit_step = false;  // affine, one texel a pixel along a texel row
  int64_t ds = 0, dt = 0;
  float du = 0, dv = 0;
  alignas(16) int32_t ls[2][4] = {}, lt[2][4] = {};  // lane offsets of the first eight pixels
  float smin = 0, smax = 0, tmin = 0, tmax = 0;  // perspective coordinates' bounds, 1/256 texels
  // The same steps and bounds four times over for u, then for v, in eight lanes.
  alignas(16) float uv_step[8] = {}, uv_min[8] = {}, uv_max[8] = {};
  // The row.
  int32_t s0 = 0, t0 = 0;
  float u0 = 0, v0 = 0;
};

// What the fused path (raster_fused.cpp) works out once per state and once per primitive, so
// that each row only finds where its planes start.
struct alignas(16) Fused {
  using Fn = bool (*)(Rasterizer::Impl&, int y, int x, int n);
  using RowFn = Fn;
  using RowsFn = void (*)(Rasterizer::Impl&, TriangleRows& rows);
  // The state.
  Fn point = nullptr, linear = nullptr;
  // The same for rows of at most eight pixels: with sixteen-pixel blocks, half of every block
  // of such a row would be read, filtered and blended for nothing.
  Fn point_short = nullptr, linear_short = nullptr;
  // What a primitive draws with, for each filter (point, linear), without or with 1/w and with
  // a varying or a flat colour: PrepareFused takes one.
  struct Path {
    Fn fn = nullptr, fn_short = nullptr;
    RowFn row = nullptr;
    RowsFn rows = nullptr;
  };
  Path paths[2][2][2];  // [linear][affine][flat colour]
  bool two = false;  // two texture stages, the second taking the first's result as CURRENT
  bool z_test = false, z_less = false, z_write = false;
  bool alpha_test = false, add_specular = false, modulate = false;
  bool t555 = false, t_alpha = false;
  DWORD cop[2] = {0, 0}, aop[2] = {0, 0}, alpha_func = 0;
  uint8_t c1[2] = {0, 0}, c2[2] = {0, 0}, a1[2] = {0, 0}, a2[2] = {0, 0};  // where the arguments come from
  int zbytes = 0;
  int direct_width = 0;  // blocks of eight ending at or before this column need no copies
  int64_t zlim = 0;
  alignas(16) int16_t factor[4][8] = {};
  alignas(16) int16_t alpha_ref[8] = {};
  FusedTexture tx[2];
  // The primitive.
  bool ready = false;  // worked out for the primitive being drawn
  bool usable = false;
  Fn fn = nullptr, fn_short = nullptr;
  bool affine = true, flat_colour = true, modulate_white = false;
  int64_t dz = 0;
  float dq = 0;
  int32_t dc[4] = {0, 0, 0, 0};
  alignas(16) int32_t lc[4][2][4] = {};  // lane offsets of the first eight pixels
  alignas(16) int16_t flat[8][8] = {};   // diffuse r, g, b, a, specular r, g, b, 255
  uint64_t flat_bgra = 0;                // the diffuse colour's b, g, r and a, 16 bits each
  // The planes each row starts from, side by side in pairs: u and v of each stage, and the
  // diffuse r, g, b, a with their steps along a row.
  alignas(16) double uv_c[2][2] = {}, uv_dx[2][2] = {}, uv_dy[2][2] = {};
  alignas(16) double col_c[4] = {}, col_dx[4] = {}, col_dy[4] = {}, col_step[4] = {};
  bool sampled[2] = {false, false};
  // A row's start values and chunk, and a triangle's rows, for the primitive's kind.
  RowFn row = nullptr;
  RowsFn rows = nullptr;
  // The row.
  int64_t z0 = 0;
  float q0 = 0;
  int32_t c0[4] = {0, 0, 0, 0};
};

}  // namespace raster

// The fused spans of sixteen pixels (raster_fused_wide.cpp), for the same states as those of
// eight; null where the build has no AVX2 code. tb and tb1: the stages' texel sizes (0: none);
// effect: the state is the one the effects draw with (raster_chunk.h's Chunk).
raster::Fused::Fn WideChunk(bool t16, raster::Blend b, int tb, int tb1, bool linear, bool keyed, bool effect);
// The spans of eight for rows of at most eight pixels, built for the same processors.
raster::Fused::Fn WideShortChunk(bool t16, raster::Blend b, int tb, int tb1, bool linear, bool keyed, bool effect);
// A triangle's rows in the effects' state (raster_chunk.h's EffectRows) with those spans, for
// each kind of primitive (EffectRowsTable); null for the blends without them, or where the build
// has no AVX2 code.
const raster::Fused::RowsFn* WideEffectRows(bool t16, raster::Blend b, bool linear, bool keyed);

struct Rasterizer::Impl {
  using Chan = raster::Chan;
  using Plane = raster::Plane;
  using TexPlanes = raster::TexPlanes;
  using Blend = raster::Blend;
  using Tex = raster::Tex;
  static constexpr int kSpan = raster::kSpan;

  RasterState st;
  // The target, the depth buffer and their derived values.
  uint8_t* tbits = nullptr;
  int tpitch = 0;
  uint8_t* zbits = nullptr;
  int zpitch = 0;
  int zbytes = 0;
  uint32_t zmax = 0;
  int64_t zbias = 0;  // in depth units << 16
  bool need_z = false;
  platform::PendingFill* zfill = nullptr;  // st.depth_fill where the primitives need depth
  Tex tex[2];
  bool bump = false;  // stage 0 perturbs stage 1's coordinates
  bool bump_lum = false;
  float bump_m[4] = {0, 0, 0, 0};  // scaled to 1/256 texels of stage 1 per du or dv step
  uint16_t bump_l = 255;
  bool need_spec = false;
  bool gen_blend_needs_dst = true;
  Blend blend = Blend::Replace;
  Chan tfactor, white;

  // The primitive being drawn.
  double ox = 0, oy = 0;  // origin of the planes
  Plane z;
  Plane q;
  bool affine = true;
  TexPlanes tp[2];
  bool flat_colour = true;
  Plane col[7];  // diffuse r, g, b, a, specular r, g, b
  uint16_t flat[7] = {0, 0, 0, 0, 0, 0, 0};
  bool flat_white = false;  // flat's diffuse red, green and blue are 255
  // The bits of the diffuse and specular colours (the fourth lane unused) that flat and fz.flat
  // were worked out from, for the state; flat_known: they were.
  bool flat_known = false;
  alignas(16) uint32_t flat_bits[2][4] = {};

  // The span being drawn.
  struct alignas(16) Work {
    uint8_t live[kSpan];
    uint32_t z[kSpan];
    int32_t s[2][kSpan], t[2][kSpan];
    int32_t ix0[kSpan], ix1[kSpan], iy0[kSpan], iy1[kSpan];
    uint8_t fx[kSpan], fy[kSpan];
    int16_t du[kSpan], dv[kSpan];
    Chan diffuse, specular, texel[2], cur, next, arg1, arg2, dst;
  } w;

  // Which stages take their SIMD versions (raster_fast.cpp), decided in Begin.
  bool fast_depth = false;
  bool fast_coords = false;
  bool fast_fetch[2] = {false, false};
  bool fast_combine = false;
  bool fast_write = false;
  struct alignas(16) Raw {
    uint16_t t16[4][kSpan];
    uint32_t t32[4][kSpan];
    uint8_t keyed[kSpan];
  } raw;

  // The fused path (raster_fused.cpp): a whole chunk in one pass, for the common states.
  bool fused = false;
  raster::Fused fz;
  void ChooseFused();
  bool PrepareFused();  // the primitive's part of fz; false: the primitive takes the stages
  template <bool Wide>
  bool PrepareFusedIn();  // PrepareFused inlined, built for AVX2 where Wide
  // Whether the primitive takes the fused path, prepared on its first row.
  bool FusedUsable() {
    if (!fz.ready) {
      fz.usable = PrepareFused();
      fz.ready = true;
    }
    return fz.usable;
  }
  bool RunFused(int y, int x, int n);  // false: the chunk needs the stages

  void Begin(const RasterState& state);
  void ChooseFastStages();
  bool FastDepthTest(int y, int x, int n);
  bool FastCoordinates(int k, int y, int x, int n);  // false when the numbers need the generic stage
  void FastFetch(int k, bool linear, int n);
  void FastCombine(int n);
  void FastWrite(int y, int x, int n);
  // The vertices' screen positions rounded and tested as Triangle does; false: nothing to draw.
  bool Place(const float x[3], const float y[3], PlacedTriangle& placed) const;
  void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const PlacedTriangle& placed);
  void Line(const RasterVertex& a, const RasterVertex& b);
  // A triangle's set-up is built twice (raster.cpp): for any processor, and for those with AVX2,
  // where its 128-bit steps take the three-operand forms and SSE4.1's rounding. Both take the
  // same steps on the same numbers, so they give the same bits; Begin chooses.
  bool wide_setup = false;
  template <bool Wide>
  bool PlaceIn(const float x[3], const float y[3], PlacedTriangle& placed) const;
  template <bool Wide>
  void TriangleIn(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const PlacedTriangle& placed);

  template <bool Wide = false>
  void SetupAttributes(const RasterVertex* v[3], double ex1, double ey1, double ex2, double ey2, double inv_area,
                       double pixel_area);
  int span_x = 0;  // the first pixel of the span being drawn: every plane is evaluated there
  void Span(int y, int x, int n);
  void StagedSpan(int y, int x, int n);  // through the stages, in chunks of kSpan
  void RunSpan(int y, int x, int n);  // at most kSpan pixels
  bool DepthTest(int y, int x, int n);
  void WriteDepth(int y, int x, int n);
  void Coordinates(int k, int y, int x, int n);
  void Address(int k, bool linear, int n);
  void FetchColour(int k, bool linear, int n);
  void FetchBump(bool linear, int n);
  void Colours(int y, int x, int n);
  void Combine(int n);
  bool AlphaTest(int n);
  void WriteColour(int y, int x, int n);
};

}  // namespace win::d3d
