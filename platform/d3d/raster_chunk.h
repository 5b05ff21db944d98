// The fused spans of the rasteriser, written once for any width of SIMD registers: W gives the
// registers (V: a block of 16-bit lanes, one a pixel; F: half a block of floats) and the
// operations on them. raster_fused.cpp instantiates them for SSE2 (eight pixels a block),
// raster_fused_wide.cpp for AVX2 (sixteen). Each block goes through depth, coordinates, lookup,
// the colour stages, the tests and blending in registers, computing what the generic stages
// compute, number for number. Internal to those two files: everything here is a template over
// their own register types.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "platform/d3d/internal.h"
#include "platform/d3d/raster_impl.h"

namespace win::d3d::chunk {

using Impl = Rasterizer::Impl;
using ChunkFn = raster::Fused::Fn;
using raster::Blend;

#define CHUNK_INLINE inline __attribute__((always_inline))

// Where an argument of a stage comes from.
enum class Src { Texture, Diffuse, Factor, Specular, Current };

template <class W>
struct Rgba {
  typename W::V r, g, b, a;  // 0..255 in every lane
};

// a * b / 255, rounded: (t + (t >> 8)) >> 8 equals (t * 257) >> 16 for every 16-bit t.
template <class W>
CHUNK_INLINE typename W::V Mul255(typename W::V a, typename W::V b) {
  return W::MulhiU16(W::Add16(W::Mullo16(a, b), W::Splat16(128)), W::Splat16(257));
}
// (s * a + d * (255 - a)) / 255, rounded once.
template <class W>
CHUNK_INLINE typename W::V Lerp255(typename W::V s, typename W::V d, typename W::V a) {
  auto t = W::Add16(W::Mullo16(s, a), W::Mullo16(d, W::Sub16(W::Splat16(255), a)));
  return W::MulhiU16(W::Add16(t, W::Splat16(128)), W::Splat16(257));
}
template <class W>
CHUNK_INLINE typename W::V Lerp(typename W::V a, typename W::V b, typename W::V f, typename W::V g) {
  return W::Srli16(W::Add16(W::Mullo16(a, g), W::Mullo16(b, f)), 8);
}

// The channels of 16-bit pixels, widened as the write stage widens them: (c << 3) | (c >> 2) of
// five bits is 33c / 4 rounded down, and (c << 2) | (c >> 4) of six bits 65c / 16, so that a
// channel at the top of its lane (c << 11, or c << 10) widens with one multiply by 264 (or 260)
// keeping the high half.
template <class W>
CHUNK_INLINE Rgba<W> Unpack16(typename W::V p, bool r555) {
  const auto top5 = W::Splat16(0xF800), k5 = W::Splat16(264);
  Rgba<W> c;
  if (r555) {
    c.r = W::MulhiU16(W::And(W::Slli16(p, 1), top5), k5);
    c.g = W::MulhiU16(W::And(W::Slli16(p, 6), top5), k5);
  } else {
    c.r = W::MulhiU16(W::And(p, top5), k5);
    c.g = W::MulhiU16(W::And(W::Slli16(p, 5), W::Splat16(0xFC00)), W::Splat16(260));
  }
  c.b = W::MulhiU16(W::Slli16(p, 11), k5);
  c.a = W::Splat16(255);
  return c;
}

// The first and second half of a block's pixels, as 32-bit values, into channels.
template <class W>
CHUNK_INLINE Rgba<W> Unpack32(typename W::V lo, typename W::V hi, bool alpha) {
  Rgba<W> c;
  c.b = W::template Byte32<0>(lo, hi);
  c.g = W::template Byte32<1>(lo, hi);
  c.r = W::template Byte32<2>(lo, hi);
  c.a = alpha ? W::template Byte32<3>(lo, hi) : W::Splat16(255);
  return c;
}

template <class W>
CHUNK_INLINE typename W::V BlendLanes(Blend mode, typename W::V s, typename W::V d, typename W::V sa) {
  const auto k255 = W::Splat16(255);
  switch (mode) {
    case Blend::Replace:
      return s;
    case Blend::Alpha:
      return Lerp255<W>(s, d, sa);
    case Blend::AddAlpha:
      return W::Min16(W::Add16(Mul255<W>(s, sa), d), k255);
    case Blend::Add:
      return W::Min16(W::Add16(s, d), k255);
    case Blend::MulSrc:
      return Mul255<W>(d, s);
    default:
      return Mul255<W>(d, W::Sub16(k255, s));
  }
}

template <class W>
CHUNK_INLINE typename W::V Op(DWORD op, typename W::V a, typename W::V b) {
  switch (op) {
    case D3DTOP_MODULATE:
      return Mul255<W>(a, b);
    case D3DTOP_SELECTARG1:
      return a;
    case D3DTOP_SELECTARG2:
      return b;
    default:
      return W::Min16(W::Add16(a, b), W::Splat16(255));  // ADD
  }
}

// Texel indices of one axis in 32-bit lanes: wrapped by a power-of-two mask, or clamped.
template <class W>
CHUNK_INLINE typename W::V Address(typename W::V i, bool clamp, typename W::V mask_or_max) {
  if (!clamp) return W::And(i, mask_or_max);
  i = W::AndNot(W::Srai32(i, 31), i);  // below 0: 0
  auto over = W::CmpGt32(i, mask_or_max);
  return W::Or(W::AndNot(over, i), W::And(over, mask_or_max));
}

// Offsets in texels of (x, y) lanes: x + y * pitch, both below 32768.
template <class W>
CHUNK_INLINE typename W::V Offsets(typename W::V x, typename W::V y, typename W::V pitch_pairs) {
  return W::Madd16(W::Or(x, W::Slli32(y, 16)), pitch_pairs);
}

template <class W, int TB>
CHUNK_INLINE Rgba<W> UnpackTexels(typename W::V lo, typename W::V hi, TexFormat f) {
  if constexpr (TB == 2)
    return Unpack16<W>(lo, f == TexFormat::X1R5G5B5);
  else
    return Unpack32<W>(lo, hi, f == TexFormat::A8R8G8B8);
}

// Lanes whose raw texel equals the key.
template <class W, int TB>
CHUNK_INLINE typename W::V Keyed(typename W::V lo, typename W::V hi, uint32_t key, uint32_t mask) {
  if constexpr (TB == 2) {
    return W::CmpEq16(W::And(lo, W::Splat16(static_cast<uint16_t>(mask))), W::Splat16(static_cast<uint16_t>(key)));
  } else {
    auto m = W::Splat32(static_cast<int32_t>(mask)), k = W::Splat32(static_cast<int32_t>(key));
    return W::Packs32(W::CmpEq32(W::And(lo, m), k), W::CmpEq32(W::And(hi, m), k));
  }
}

// KeyedRecip of coverages of 128 to 255 in 32-bit lanes (the lanes of lower ones are not drawn,
// and get any value): the whole part of (65279 + a) / a. That quotient lies at least 1 / a from
// the next whole number above it (or is whole), much further than the float division's rounding
// error (below 2^-15 under 512), so truncating the float quotient gives it exactly.
template <class W>
CHUNK_INLINE typename W::V Recip32(typename W::V a) {
  const auto fa = W::FloatOf(a);
  return W::Truncate(W::DivF(W::AddF(fa, W::SplatF(65279.0f)), fa));
}
// The same of 16-bit lanes.
template <class W>
CHUNK_INLINE typename W::V Recip(typename W::V a) {
  const typename W::V zero = W::Zero();
  return W::Packs32(Recip32<W>(W::UnpackLo16(a, zero)), Recip32<W>(W::UnpackHi16(a, zero)));
}

// Blending and writing a block of a 16 or 32-bit target, as the write stage does. Half: the
// block's second half is not drawn (a 32-bit target's is neither read nor written).
template <class W, Blend B, bool T16, bool Half = false>
CHUNK_INLINE void WritePixels(uint8_t* dst, const Rgba<W>& s, typename W::V live, bool t555, bool t_alpha) {
  using V = typename W::V;
  if constexpr (T16) {
    V old = W::LoadWords(dst);
    V r = s.r, g = s.g, b = s.b;
    if constexpr (B != Blend::Replace) {
      Rgba<W> d = Unpack16<W>(old, t555);
      r = BlendLanes<W>(B, r, d.r, s.a);
      g = BlendLanes<W>(B, g, d.g, s.a);
      b = BlendLanes<W>(B, b, d.b, s.a);
    }
    V v = t555 ? W::Or(W::Or(W::Slli16(W::Srli16(r, 3), 10), W::Slli16(W::Srli16(g, 3), 5)), W::Srli16(b, 3))
               : W::Or(W::Or(W::Slli16(W::Srli16(r, 3), 11), W::Slli16(W::Srli16(g, 2), 5)), W::Srli16(b, 3));
    W::StoreWords(dst, W::Select(live, v, old));
  } else if constexpr (B == Blend::Add || B == Blend::AddAlpha) {
    // Added: each byte of the source's contribution saturates on the target's, as the channels'
    // clamped sums do; a target without alpha takes an alpha of 0.
    V lo = W::Load(dst), hi = Half ? lo : W::Load(dst + sizeof(V));
    V r = s.r, g = s.g, b = s.b, a = t_alpha ? s.a : W::Zero();
    if constexpr (B == Blend::AddAlpha) {
      r = Mul255<W>(r, s.a);
      g = Mul255<W>(g, s.a);
      b = Mul255<W>(b, s.a);
      if (t_alpha) a = Mul255<W>(a, s.a);
    }
    V bg = W::Or(b, W::Slli16(g, 8)), ra = W::Or(r, W::Slli16(a, 8));
    const V keep = t_alpha ? W::Splat32(-1) : W::Splat32(0x00FFFFFF);
    V vlo = W::AddsU8(W::And(lo, keep), W::UnpackLo16(bg, ra));
    V vhi = W::AddsU8(W::And(hi, keep), W::UnpackHi16(bg, ra));
    W::Store(dst, W::Select(W::UnpackLo16(live, live), vlo, lo));
    if constexpr (!Half) W::Store(dst + sizeof(V), W::Select(W::UnpackHi16(live, live), vhi, hi));
  } else {
    V lo = W::Load(dst), hi = Half ? lo : W::Load(dst + sizeof(V));
    V r = s.r, g = s.g, b = s.b, a = s.a;
    if constexpr (B != Blend::Replace) {
      Rgba<W> d = Unpack32<W>(lo, hi, t_alpha);
      r = BlendLanes<W>(B, r, d.r, s.a);
      g = BlendLanes<W>(B, g, d.g, s.a);
      b = BlendLanes<W>(B, b, d.b, s.a);
      if (t_alpha) a = BlendLanes<W>(B, a, d.a, s.a);
    }
    if (!t_alpha) a = W::Zero();
    V bg = W::Or(b, W::Slli16(g, 8)), ra = W::Or(r, W::Slli16(a, 8));
    V vlo = W::UnpackLo16(bg, ra), vhi = W::UnpackHi16(bg, ra);
    V mlo = W::UnpackLo16(live, live), mhi = W::UnpackHi16(live, live);
    W::Store(dst, W::Select(mlo, vlo, lo));
    if constexpr (!Half) W::Store(dst + sizeof(V), W::Select(mhi, vhi, hi));
  }
}

// An alpha blend of a source with full alpha leaves the source as it is, exactly: such blocks
// are written without reading the target.
template <class W, Blend B, bool T16, bool Half = false>
CHUNK_INLINE void Write(uint8_t* dst, const Rgba<W>& s, typename W::V live, bool t555, bool t_alpha) {
  if constexpr (B == Blend::Alpha) {
    if (W::All(W::CmpEq16(s.a, W::Splat16(255)))) {
      WritePixels<W, Blend::Replace, T16, Half>(dst, s, live, t555, t_alpha);
      return;
    }
  }
  WritePixels<W, B, T16, Half>(dst, s, live, t555, t_alpha);
}

// The coordinates of the block from pixel i, in 1/256 texels, in the halves' 32-bit lanes. fi
// and inv are the halves' pixel indices and 256 / q (perspective only). Half: the block's
// second half is not drawn, and takes the first half's coordinates.
template <class W, bool Half>
CHUNK_INLINE void Coords(const raster::FusedTexture& g, int i, bool affine, const typename W::F (&fi)[2],
                         const typename W::F (&inv)[2], typename W::V (&su)[2], typename W::V (&tv)[2]) {
  using V = typename W::V;
  constexpr int kHalf = W::kBlock / 2;
  if (affine) {
    const int32_t ds = static_cast<int32_t>(g.ds), dt = static_cast<int32_t>(g.dt);
    const V ls = W::Lanes32(g.ls[0]), lt = W::Lanes32(g.lt[0]);
    su[0] = W::Srai32(W::Add32(W::Splat32(g.s0 + ds * i), ls), 8);
    tv[0] = W::Srai32(W::Add32(W::Splat32(g.t0 + dt * i), lt), 8);
    su[1] = Half ? su[0] : W::Srai32(W::Add32(W::Splat32(g.s0 + ds * (i + kHalf)), ls), 8);
    tv[1] = Half ? tv[0] : W::Srai32(W::Add32(W::Splat32(g.t0 + dt * (i + kHalf)), lt), 8);
  } else {
    V res[4];
    const auto smin = W::SplatF(g.smin), smax = W::SplatF(g.smax), tmin = W::SplatF(g.tmin), tmax = W::SplatF(g.tmax);
    if constexpr (Half) res[1] = res[3] = W::Zero();
    for (int h = 0; h < (Half ? 1 : 2); ++h) {
      auto uu = W::MulF(W::AddF(W::SplatF(g.u0), W::MulF(fi[h], W::SplatF(g.du))), inv[h]);
      auto vv = W::MulF(W::AddF(W::SplatF(g.v0), W::MulF(fi[h], W::SplatF(g.dv))), inv[h]);
      res[h] = W::CvtF(W::MinF(W::MaxF(uu, smin), smax));
      res[2 + h] = W::CvtF(W::MinF(W::MaxF(vv, tmin), tmax));
    }
    su[0] = res[0];
    su[1] = Half ? su[0] : res[1];
    tv[0] = res[2];
    tv[1] = Half ? tv[0] : res[3];
  }
}

// Where the texels of a row drawn one texel a pixel along a texel row lie (unit_step): the
// texel row, and the column of the row's first pixel before it wraps or clamps. Worked out once
// a row: pixel i's column is (s0 + 65536 i) >> 16, which is that column plus i.
struct PointRun {
  const uint8_t* row = nullptr;  // null: not drawn so
  int32_t sx = 0;
};
template <int TB>
CHUNK_INLINE PointRun RunOf(const raster::FusedTexture& g) {
  PointRun run;
  if (g.unit_step) {
    const int32_t th1 = g.addr_v, ty = g.t0 >> 16;
    const int32_t yw = g.clamp_v ? (ty < 0 ? 0 : (ty > th1 ? th1 : ty)) : (ty & th1);
    run.row = g.texels + static_cast<intptr_t>(yw) * (g.pitch_pairs >> 16) * TB;
    run.sx = g.s0 >> 16;
  }
  return run;
}

// The unfiltered texels of the block from pixel i, raw; m: the pixels of the row in the block,
// live: those drawn. fi and inv as Coords takes them: the coordinates are worked out only where
// the texels are not read as one run (run: the row's, RunOf).
template <class W, int TB, bool Half>
CHUNK_INLINE void PointTexels(const raster::FusedTexture& g, const PointRun& run, int i, int m, typename W::V live,
                              bool affine, const typename W::F (&fi)[2], const typename W::F (&inv)[2],
                              typename W::V& lo, typename W::V& hi) {
  using V = typename W::V;
  if (run.row) {
    // The block's texels lie side by side unless the row wraps or clamps within them.
    const int32_t tw1 = g.addr_u, sx = run.sx + i;
    const int32_t xw = g.clamp_u ? sx : (sx & tw1);
    // Where W reads the drawn lanes alone, a row that ends on the texture's last column reads
    // one run as well.
    constexpr bool kMasked = W::kMaskedRuns && TB == 4;
    if (xw >= 0 && xw + (kMasked ? m : W::kBlock) - 1 <= tw1) {
      const uint8_t* texels = run.row + static_cast<intptr_t>(xw) * TB;
      if constexpr (kMasked) {
        if (xw + W::kBlock - 1 > tw1) {
          W::MaskedRun(texels, live, lo, hi);
          return;
        }
      }
      W::template LoadRun<TB>(texels, lo, hi);
      return;
    }
  }
  const bool clamp_u = g.clamp_u, clamp_v = g.clamp_v;
  const V pitch_pairs = W::Splat32(g.pitch_pairs), addr_u = W::Splat32(g.addr_u), addr_v = W::Splat32(g.addr_v);
  const uint8_t* bits = g.texels;
  V su[2], tv[2];
  Coords<W, Half>(g, i, affine, fi, inv, su, tv);
  V x0 = Address<W>(W::Srai32(su[0], 8), clamp_u, addr_u), x1 = Address<W>(W::Srai32(su[1], 8), clamp_u, addr_u);
  V y0 = Address<W>(W::Srai32(tv[0], 8), clamp_v, addr_v), y1 = Address<W>(W::Srai32(tv[1], 8), clamp_v, addr_v);
  W::template Gather<TB, Half>(bits, Offsets<W>(x0, y0, pitch_pairs), Offsets<W>(x1, y1, pitch_pairs), lo, hi);
}

// The texels of one stage for the block from pixel i, filtered; keyed texels clear their lanes
// of live. fi and inv are the halves' pixel indices and 256 / q (perspective only); run: where
// the row's texels lie, if read in runs (RunOf, point sampled only). The stage's values are read where they are used: a short row has one block, and a copy
// made once for the row would cost more than it spares. Half: the block's second half is not
// drawn, and takes the first half's coordinates and texels.
template <class W, int TB, bool Linear, bool UseKey, bool Half = false>
CHUNK_INLINE Rgba<W> Sample(const raster::FusedTexture& g, const PointRun& run, int i, int m, bool affine,
                            const typename W::F (&fi)[2], const typename W::F (&inv)[2], typename W::V& live) {
  using V = typename W::V;
  Rgba<W> texel;
  const bool clamp_u = g.clamp_u, clamp_v = g.clamp_v;
  const TexFormat tformat = g.tformat;
  if constexpr (!Linear) {
    V lo, hi;
    PointTexels<W, TB, Half>(g, run, i, m, live, affine, fi, inv, lo, hi);
    texel = UnpackTexels<W, TB>(lo, hi, tformat);
    if constexpr (UseKey) live = W::AndNot(Keyed<W, TB>(lo, hi, g.key, g.key_mask), live);
  } else {
    V su[2], tv[2];
    Coords<W, Half>(g, i, affine, fi, inv, su, tv);
    const V su0 = su[0], su1 = su[1], tv0 = tv[0], tv1 = tv[1];
    const V pitch_pairs = W::Splat32(g.pitch_pairs), addr_u = W::Splat32(g.addr_u), addr_v = W::Splat32(g.addr_v);
    const uint8_t* bits = g.texels;
    const V k128 = W::Splat32(128), k255 = W::Splat32(255), one = W::Splat32(1);
    V u0v = W::Sub32(su0, k128), u1v = W::Sub32(su1, k128);
    V v0v = W::Sub32(tv0, k128), v1v = W::Sub32(tv1, k128);
    V fx = W::Packs32(W::And(u0v, k255), W::And(u1v, k255));
    V fy = W::Packs32(W::And(v0v, k255), W::And(v1v, k255));
    V xa0 = W::Srai32(u0v, 8), xa1 = W::Srai32(u1v, 8);
    V ya0 = W::Srai32(v0v, 8), ya1 = W::Srai32(v1v, 8);
    V xl0 = Address<W>(xa0, clamp_u, addr_u), xl1 = Address<W>(xa1, clamp_u, addr_u);
    V xr0 = Address<W>(W::Add32(xa0, one), clamp_u, addr_u), xr1 = Address<W>(W::Add32(xa1, one), clamp_u, addr_u);
    V yt0 = Address<W>(ya0, clamp_v, addr_v), yt1 = Address<W>(ya1, clamp_v, addr_v);
    V yb0 = Address<W>(W::Add32(ya0, one), clamp_v, addr_v), yb1 = Address<W>(W::Add32(ya1, one), clamp_v, addr_v);
    V raw[4][2];
    const V lt = Offsets<W>(xl0, yt0, pitch_pairs), lt_hi = Offsets<W>(xl1, yt1, pitch_pairs);
    const V lb = Offsets<W>(xl0, yb0, pitch_pairs), lb_hi = Offsets<W>(xl1, yb1, pitch_pairs);
    V next = W::And(W::CmpEq32(xr0, W::Add32(xl0, one)), W::CmpEq32(xr1, W::Add32(xl1, one)));
    if (W::All(next)) {
      // No lane wraps or clamps across: each right texel follows its left one.
      W::template GatherPairs<TB, Half>(bits, lt, lt_hi, raw[0][0], raw[0][1], raw[1][0], raw[1][1]);
      W::template GatherPairs<TB, Half>(bits, lb, lb_hi, raw[2][0], raw[2][1], raw[3][0], raw[3][1]);
    } else {
      W::template Gather<TB, Half>(bits, lt, lt_hi, raw[0][0], raw[0][1]);
      W::template Gather<TB, Half>(bits, Offsets<W>(xr0, yt0, pitch_pairs), Offsets<W>(xr1, yt1, pitch_pairs),
                                   raw[1][0], raw[1][1]);
      W::template Gather<TB, Half>(bits, lb, lb_hi, raw[2][0], raw[2][1]);
      W::template Gather<TB, Half>(bits, Offsets<W>(xr0, yb0, pitch_pairs), Offsets<W>(xr1, yb1, pitch_pairs),
                                   raw[3][0], raw[3][1]);
    }
    const V k256 = W::Splat16(256);
    V gx = W::Sub16(k256, fx), gy = W::Sub16(k256, fy);
    V k00 = W::Zero(), k10 = k00, k01 = k00, k11 = k00;
    bool any_keyed = false;
    if constexpr (UseKey) {
      // Keyed texels are transparent black (KeyedBilinear): cleared before they are unpacked.
      V km[4], k32[4][2];
      for (int q = 0; q < 4; ++q) {
        if constexpr (TB == 2) {
          km[q] = k32[q][0] = k32[q][1] = Keyed<W, TB>(raw[q][0], raw[q][1], g.key, g.key_mask);
        } else {
          const V m = W::Splat32(static_cast<int32_t>(g.key_mask)), k = W::Splat32(static_cast<int32_t>(g.key));
          k32[q][0] = W::CmpEq32(W::And(raw[q][0], m), k);
          k32[q][1] = W::CmpEq32(W::And(raw[q][1], m), k);
          km[q] = W::Packs32(k32[q][0], k32[q][1]);
        }
      }
      k00 = km[0];
      k10 = km[1];
      k01 = km[2];
      k11 = km[3];
      any_keyed = !W::None(W::And(live, W::Or(W::Or(k00, k10), W::Or(k01, k11))));
      if (any_keyed)
        for (int q = 0; q < 4; ++q)
          for (int h = 0; h < 2; ++h) raw[q][h] = W::AndNot(k32[q][h], raw[q][h]);
    }
    Rgba<W> c00 = UnpackTexels<W, TB>(raw[0][0], raw[0][1], tformat);
    Rgba<W> c10 = UnpackTexels<W, TB>(raw[1][0], raw[1][1], tformat);
    Rgba<W> c01 = UnpackTexels<W, TB>(raw[2][0], raw[2][1], tformat);
    Rgba<W> c11 = UnpackTexels<W, TB>(raw[3][0], raw[3][1], tformat);
    if (any_keyed && tformat != TexFormat::A8R8G8B8) {
      // Formats without alpha unpack to an opaque alpha.
      c00.a = W::AndNot(k00, c00.a);
      c10.a = W::AndNot(k10, c10.a);
      c01.a = W::AndNot(k01, c01.a);
      c11.a = W::AndNot(k11, c11.a);
    }
    texel.r = Lerp<W>(Lerp<W>(c00.r, c10.r, fx, gx), Lerp<W>(c01.r, c11.r, fx, gx), fy, gy);
    texel.g = Lerp<W>(Lerp<W>(c00.g, c10.g, fx, gx), Lerp<W>(c01.g, c11.g, fx, gx), fy, gy);
    texel.b = Lerp<W>(Lerp<W>(c00.b, c10.b, fx, gx), Lerp<W>(c01.b, c11.b, fx, gx), fy, gy);
    if (tformat == TexFormat::A8R8G8B8 || UseKey)
      texel.a = Lerp<W>(Lerp<W>(c00.a, c10.a, fx, gx), Lerp<W>(c01.a, c11.a, fx, gx), fy, gy);
    else
      texel.a = W::Splat16(255);  // four opaque texels filter to opaque
    if (any_keyed) {
      // The colour divided by the coverage; the pixel goes below half a coverage.
      const V full = W::Splat16(255);
      V cover = Lerp<W>(Lerp<W>(W::AndNot(k00, full), W::AndNot(k10, full), fx, gx),
                        Lerp<W>(W::AndNot(k01, full), W::AndNot(k11, full), fx, gx), fy, gy);
      live = W::And(live, W::CmpGt16(cover, W::Splat16(127)));
      const V rcv = Recip<W>(cover);
      // (v * r) >> 8 for r of 256 to 510, in 16 bits: v + ((v * (r - 256)) >> 8).
      const V rc = W::Sub16(rcv, W::Splat16(256));
      V* out[4] = {&texel.r, &texel.g, &texel.b, &texel.a};
      for (int j = 0; j < 4; ++j) *out[j] = W::Min16(W::Add16(*out[j], W::Srli16(W::Mullo16(*out[j], rc), 8)), full);
    }
  }
  return texel;
}

// The effects' blocks where W has quads (W::kQuads, raster_fused_wide.cpp's NarrowAvx2): four
// pixels to a register, each pixel's channels side by side. A block of a short row, most often
// of four pixels or fewer, then takes one or two registers for what takes four channel by
// channel. They compute what the blocks above compute, number for number.

// The four texels of each of four pixels, as QuadFiltered takes them: each pixel's left and
// right texels of the upper and the lower texel row, the weights of the right and lower ones in
// every lane of their pixel, and the same weights in the 32-bit lanes of fx and fy.
template <class W>
struct QuadTaps {
  typename W::Q top, bottom, wx, wy;
  typename W::V fx, fy;
};

// The taps of four pixels at coordinates su, tv (Coords).
template <class W>
CHUNK_INLINE QuadTaps<W> TapsOf(const raster::FusedTexture& g, typename W::V su, typename W::V tv) {
  using V = typename W::V;
  QuadTaps<W> taps;
  const V k128 = W::Splat32(128), k255 = W::Splat32(255), one = W::Splat32(1);
  const V u = W::Sub32(su, k128), v = W::Sub32(tv, k128);
  const V fx = W::And(u, k255), fy = W::And(v, k255);
  const V xa = W::Srai32(u, 8), ya = W::Srai32(v, 8);
  const V addr_u = W::Splat32(g.addr_u), addr_v = W::Splat32(g.addr_v), pitch_pairs = W::Splat32(g.pitch_pairs);
  const V xl = Address<W>(xa, g.clamp_u, addr_u), xr = Address<W>(W::Add32(xa, one), g.clamp_u, addr_u);
  const V yt = Address<W>(ya, g.clamp_v, addr_v), yb = Address<W>(W::Add32(ya, one), g.clamp_v, addr_v);
  const V lt = Offsets<W>(xl, yt, pitch_pairs), lb = Offsets<W>(xl, yb, pitch_pairs);
  const uint8_t* bits = g.texels;
  if (W::All(W::CmpEq32(xr, W::Add32(xl, one)))) {
    // No lane wraps or clamps across: each right texel follows its left one.
    taps.top = W::QPairs(bits, lt);
    taps.bottom = W::QPairs(bits, lb);
  } else {
    V l, r, unused;
    W::template Gather<4, true>(bits, lt, lt, l, unused);
    const V rt = Offsets<W>(xr, yt, pitch_pairs);
    W::template Gather<4, true>(bits, rt, rt, r, unused);
    taps.top = W::QPairsOf(l, r);
    W::template Gather<4, true>(bits, lb, lb, l, unused);
    const V rb = Offsets<W>(xr, yb, pitch_pairs);
    W::template Gather<4, true>(bits, rb, rb, r, unused);
    taps.bottom = W::QPairsOf(l, r);
  }
  taps.wx = W::QSpread(fx);
  taps.wy = W::QSpread(fy);
  taps.fx = fx;
  taps.fy = fy;
  return taps;
}

// The taps of four pixels at coordinates st: their u in the first four 32-bit lanes, their v in
// the last four (QuadCoords). Both axes go through each step in one register: the columns and
// rows of the upper left texels ([xl | yt]) in one, those of the lower right ones ([xr | yb]) in
// another. two: only the first two pixels are drawn; their pairs are read one by one, which
// costs less than a gather of four, and the others take theirs.
template <class W>
CHUNK_INLINE QuadTaps<W> TapsOf(const raster::FusedTexture& g, typename W::Q st, bool two) {
  using V = typename W::V;
  using Q = typename W::Q;
  using QW = typename W::QW;
  QuadTaps<W> taps;
  const Q a = QW::Sub32(st, QW::Splat32(128));
  const Q frac = QW::And(a, QW::Splat32(255)), c = QW::Srai32(a, 8);
  auto address = [&g](Q i) __attribute__((always_inline)) {
    if (!g.clamp_u && !g.clamp_v) return QW::And(i, QW::Load(g.uv_addr));
    return W::QOf(Address<W>(W::QLow(i), g.clamp_u, W::Splat32(g.addr_u)),
                  Address<W>(W::QHigh(i), g.clamp_v, W::Splat32(g.addr_v)));
  };
  const Q first = address(c), second = address(QW::Add32(c, QW::Splat32(1)));
  // xl + yt * pitch and xl + yb * pitch, both below 32768.
  const Q offsets = QW::Madd16(QW::Or(W::QLowTwice(first), QW::Slli32(W::QHighs(first, second), 16)),
                               QW::Splat32At(&g.pitch_pairs));
  const V lt = W::QLow(offsets), lb = W::QHigh(offsets);
  const V xl = W::QLow(first), xr = W::QLow(second);
  const uint8_t* bits = g.texels;
  if (W::All(W::CmpEq32(xr, W::Add32(xl, W::Splat32(1))))) {
    // No lane wraps or clamps across: each right texel follows its left one.
    if (two) {
      taps.top = W::QPairsOfTwo(bits, lt);
      taps.bottom = W::QPairsOfTwo(bits, lb);
    } else {
      taps.top = W::QPairs(bits, lt);
      taps.bottom = W::QPairs(bits, lb);
    }
  } else {
    const V pitch_pairs = W::Splat32(g.pitch_pairs);
    V l, r, unused;
    W::template Gather<4, true>(bits, lt, lt, l, unused);
    const V rt = Offsets<W>(xr, W::QHigh(first), pitch_pairs);
    W::template Gather<4, true>(bits, rt, rt, r, unused);
    taps.top = W::QPairsOf(l, r);
    W::template Gather<4, true>(bits, lb, lb, l, unused);
    const V rb = Offsets<W>(xr, W::QHigh(second), pitch_pairs);
    W::template Gather<4, true>(bits, rb, rb, r, unused);
    taps.bottom = W::QPairsOf(l, r);
  }
  W::QSpreadBoth(frac, taps.wx, taps.wy);
  taps.fx = W::QLow(frac);
  taps.fy = W::QHigh(frac);
  return taps;
}

// The filtered texels of four pixels from their taps; pass: the 32-bit lanes of pixels at half a
// coverage or more next to keyed texels (all set without a key).
template <class W, bool UseKey>
CHUNK_INLINE typename W::Q QuadFiltered(const raster::FusedTexture& g, QuadTaps<W> taps, bool opaque,
                                        typename W::V& pass) {
  using V = typename W::V;
  using Q = typename W::Q;
  using QW = typename W::QW;
  Q top = taps.top, bottom = taps.bottom;
  const V fx = taps.fx, fy = taps.fy;
  Q key_top = QW::Zero(), key_bottom = QW::Zero();
  bool keyed = false;
  if constexpr (UseKey) {
    // Formats without alpha read as opaque, and are keyed as they read (EffectKey); keyed texels
    // are transparent black (KeyedBilinear).
    const Q a = opaque ? QW::Splat32(static_cast<int32_t>(0xFF000000u)) : QW::Zero();
    top = QW::Or(top, a);
    bottom = QW::Or(bottom, a);
    const Q k = QW::Or(QW::Splat32(static_cast<int32_t>(g.key)), a);
    key_top = QW::CmpEq32(top, k);
    key_bottom = QW::CmpEq32(bottom, k);
    // Lanes not drawn may count: without keyed texels the division below leaves every value.
    keyed = !QW::None(QW::Or(key_top, key_bottom));
  }
  if (keyed) {
    top = QW::AndNot(key_top, top);
    bottom = QW::AndNot(key_bottom, bottom);
  }
  const Q k256 = QW::Splat16(256), wx = taps.wx, wy = taps.wy;
  const Q gx = QW::Sub16(k256, wx), gy = QW::Sub16(k256, wy);
  Q texel = Lerp<QW>(Lerp<QW>(W::QLeft(top), W::QRight(top), wx, gx),
                     Lerp<QW>(W::QLeft(bottom), W::QRight(bottom), wx, gx), wy, gy);
  // Without a key, opaque texels filter to an alpha of 255 whatever they hold there: a filtered
  // alpha is at most 255, and 255 | a is 255 (alpha_fill holds 255 for formats without alpha).
  if constexpr (!UseKey) texel = QW::Or(texel, QW::Load(g.alpha_fill));
  pass = W::Splat32(-1);
  if (keyed) {
    // The colour divided by the coverage, filtered as the colour is (two products a lerp); the
    // pixel goes below half a coverage.
    const Q full = QW::Splat16(255);
    V cover;
    if (opaque) {
      // Without alpha in the format every texel's alpha is 255, or 0 where keyed: its filtered
      // alpha is the coverage.
      cover = W::QAlpha32(texel);
    } else {
      const Q corners = QW::AndNot(W::QPack32(key_top, key_bottom), full);
      auto weights = [&](V f) { return W::QPairLanes(W::Or(W::Sub32(W::Splat32(256), f), W::Slli32(f, 16))); };
      const Q across = W::QSrli32(W::QMadd16(corners, weights(fx)), 8);
      cover = W::QFirstTwo(W::QSrli32(W::QMadd16(W::QTopsAndBottoms(across), weights(fy)), 8));
    }
    pass = W::CmpGt32(cover, W::Splat32(127));
    // (v * r) >> 8 for r of 256 to 510, in 16 bits: v + ((v * (r - 256)) >> 8).
    const Q rc = W::QSpread(W::Sub32(Recip32<W>(cover), W::Splat32(256)));
    texel = QW::Min16(QW::Add16(texel, QW::Srli16(QW::Mullo16(texel, rc), 8)), full);
  }
  return texel;
}

// The perspective coordinates of the N quads from pixel i, as Coords and the 256 / q of Blocks
// give them, operation for operation: u and v of a quad's pixels side by side in one register.
template <class W, int N>
CHUNK_INLINE void QuadCoords(const raster::Fused& f, const raster::FusedTexture& g, int i, typename W::Q (&st)[N]) {
  using QW = typename W::QW;
  const auto q0 = QW::SplatF(f.q0), dq = QW::SplatF(f.dq), uv0 = W::QSides(&g.u0);
  for (int h = 0; h < N; ++h) {
    const auto fi = W::QIndexF(i + 4 * h);
    const auto inv = QW::DivF(QW::SplatF(static_cast<float>(raster::kSub)),
                              QW::MaxF(QW::AddF(q0, QW::MulF(fi, dq)), QW::SplatF(1e-30f)));
    const auto uv = QW::MulF(QW::AddF(uv0, QW::MulF(fi, W::QLoadF(g.uv_step))), inv);
    st[h] = QW::CvtF(QW::MinF(QW::MaxF(uv, W::QLoadF(g.uv_min)), W::QLoadF(g.uv_max)));
  }
}

// The effects' block from pixel i after the depth test: N quads (1: its second half is not
// drawn), its texels, texture times diffuse, the alpha test and the blend into dst.
template <class W, bool T16, bool Linear, bool UseKey, Blend B, int N>
CHUNK_INLINE void EffectQuads(const raster::Fused& f, const PointRun& run, int i, int m, bool affine,
                              bool flat_colour, const typename W::F (&fi)[2], const typename W::F (&inv)[2],
                              typename W::V& live, uint8_t* dst) {
  using V = typename W::V;
  using Q = typename W::Q;
  using QW = typename W::QW;
  constexpr bool Half = N == 1;
  const raster::FusedTexture& g = f.tx[0];
  const bool opaque = g.tformat != TexFormat::A8R8G8B8;
  Q out[N];
  if constexpr (Linear) {
    V pass[2];
    if (affine) {
      V su[2], tv[2];
      Coords<W, Half>(g, i, affine, fi, inv, su, tv);
      for (int h = 0; h < N; ++h) out[h] = QuadFiltered<W, UseKey>(g, TapsOf<W>(g, su[h], tv[h]), opaque, pass[h]);
    } else {
      Q st[N];
      QuadCoords<W, N>(f, g, i, st);
#pragma GCC unroll 2
      for (int h = 0; h < N; ++h)
        out[h] = QuadFiltered<W, UseKey>(g, TapsOf<W>(g, st[h], Half && m <= 2), opaque, pass[h]);
    }
    if constexpr (UseKey) live = W::And(live, W::Packs32(pass[0], pass[N - 1]));
  } else {
    V texels[2];
    PointTexels<W, 4, Half>(g, run, i, m, live, affine, fi, inv, texels[0], texels[1]);
    if constexpr (UseKey) live = W::AndNot(Keyed<W, 4>(texels[0], texels[1], g.key, g.key_mask), live);
    for (int h = 0; h < N; ++h) {
      out[h] = W::QTexels(texels[h]);
      if (opaque) out[h] = QW::Or(out[h], W::QFlat(0, 0, 0, 255));
    }
  }
  // Without a key the lanes are those drawn on entry, at least one.
  if constexpr (UseKey)
    if (W::None(live)) return;

  // Times the diffuse colour (white leaves a channel as it is: a * 255 / 255 is a).
  for (int h = 0; h < N; ++h) {
    const Q diffuse = flat_colour ? W::Every64(f.flat_bgra) : W::QGouraud(f.c0, f.dc, i + 4 * h);
    out[h] = Mul255<QW>(out[h], diffuse);
  }
  // Alpha tested GREATEREQUAL.
  const V alphas = Half ? W::QAlphaLanes(out[0]) : W::QJoin(W::QAlphaLanes(out[0]), W::QAlphaLanes(out[N - 1]));
  live = W::AndNot(W::CmpGt16(W::Lanes16(f.alpha_ref), alphas), live);
  if (W::None(live)) return;

  // Added, or added by alpha, onto a target without alpha.
  const Q k255 = QW::Splat16(255);
  auto source = [&](Q c) {
    if constexpr (B == Blend::AddAlpha)
      return Mul255<QW>(c, W::QAlphas(c));  // alpha times 0 in the a lanes
    else
      return QW::And(c, W::QFlat(255, 255, 255, 0));
  };
  if constexpr (T16) {
    const V old = W::LoadWords(dst);
    V v[2];
    for (int h = 0; h < N; ++h) {
      const Q d = W::QUnpack16(h ? W::QUpper(old) : old, f.t555);
      v[h] = W::QPack16(QW::Min16(QW::Add16(source(out[h]), d), k255), f.t555);
    }
    W::StoreWords(dst, W::Select(live, Half ? v[0] : W::QJoin(v[0], v[N - 1]), old));
  } else {
    const V keep = W::Splat32(0x00FFFFFF);
    for (int h = 0; h < N; ++h) {
      uint8_t* p = dst + 16 * h;
      const V old = W::Load(p);
      const V v = W::AddsU8(W::And(old, keep), W::QPixels(source(out[h])));
      W::Store(p, W::Select(h ? W::UnpackHi16(live, live) : W::UnpackLo16(live, live), v, old));
    }
  }
}

// The four texels of each of the eight pixels of half a block of an affine row, as EffectPairs
// gathers them (left and right of the upper texel row, then of the lower), read through texel
// windows (W::Window) where the eight share their two texel rows and their columns, as they are
// addressed, lie in three aligned blocks of eight texels of the row: s and t are the first
// lane's coordinates less half a texel (1/65536 texels), xa its columns before they are
// addressed and xl, xr the left and right ones addressed. false where they do not: the caller
// gathers them. The lanes' coordinates step evenly (RowStart keeps them in range), so that the
// first and the last lane bound the rest.
template <class W>
CHUNK_INLINE bool WindowTexels(const raster::FusedTexture& g, int32_t s, int32_t t, typename W::V xa,
                               typename W::V xl, typename W::V xr, typename W::V (&raw)[4]) {
  using V = typename W::V;
  const int32_t ds = static_cast<int32_t>(g.ds), dt = static_cast<int32_t>(g.dt);
  const int32_t ya = t >> 16;
  if ((t + 7 * dt) >> 16 != ya) return false;  // a lane crosses a texel row
  const int32_t first = s >> 16, last = (s + 7 * ds) >> 16;
  int32_t lo = first < last ? first : last, hi = (first < last ? last : first) + 1;
  const int32_t tw1 = g.addr_u;
  if (g.clamp_u) {
    // Clamped columns keep their order, and lie in the row.
    lo = lo < 0 ? 0 : (lo > tw1 ? tw1 : lo);
    hi = hi < 0 ? 0 : (hi > tw1 ? tw1 : hi);
  }
  const int32_t start = lo & ~7;
  if (hi - start > 23) return false;
  // Wrapped, the block of a column c is that of c & tw1 (a power of two of eight or more); a
  // clamped row's blocks past its last one are read from the row's end, and never picked.
  int32_t starts[3];
  for (int k = 0; k < 3; ++k) starts[k] = g.clamp_u ? std::min(start + 8 * k, tw1 - 7) : (start + 8 * k) & tw1;
  const int32_t th1 = g.addr_v;
  auto row = [&g, th1](int32_t y) {
    y = g.clamp_v ? (y < 0 ? 0 : (y > th1 ? th1 : y)) : (y & th1);
    return g.texels + static_cast<intptr_t>(y) * (g.pitch_pairs >> 16) * 4;
  };
  const auto top = W::LoadWindow(row(ya), starts), bottom = W::LoadWindow(row(ya + 1), starts);
  const V at = W::Splat32(start);
  const V left = W::Sub32(g.clamp_u ? xl : xa, at);
  const V right = g.clamp_u ? W::Sub32(xr, at) : W::Add32(left, W::Splat32(1));
  raw[0] = W::FromWindow(top, left);
  raw[1] = W::FromWindow(top, right);
  raw[2] = W::FromWindow(bottom, left);
  raw[3] = W::FromWindow(bottom, right);
  return true;
}

// The effects' blocks of keyed, filtered textures where W has pairs (W::kPairs,
// raster_fused_wide.cpp's Wide): each pixel in a 32-bit lane of two registers, its blue and red
// side by side in 16-bit halves in one and its green and alpha in the other, which is how a
// texel's bytes fall apart with one operation each. Pixels 0-7 take one register of each, pixels
// 8-15 another (H: 1 where the block's second half is not drawn). The keyed coverage is then
// the filtered alpha of a texture without alpha, and the reciprocal is worked out in the lanes it
// divides. They compute what the blocks above compute, number for number.
template <class W, bool T16, Blend B, int H>
CHUNK_INLINE void EffectPairs(const raster::Fused& f, int i, bool affine, bool flat_colour, const typename W::F (&fi)[2],
                              const typename W::F (&inv)[2], typename W::V& live, uint8_t* dst) {
  using V = typename W::V;
  constexpr bool Half = H == 1;
  const raster::FusedTexture& g = f.tx[0];
  // The coordinates less half a texel, whose fractions weigh the texels right and below: affine,
  // in 1/65536 texels ((s >> 8) - 128 is (s - 32768) >> 8), the fraction in each lane's second
  // byte; with 1/w, in 1/256 texels, the fraction in its first.
  V cu[2], cv[2];
  int32_t s_first[2] = {0, 0}, t_first[2] = {0, 0};
  if (affine) {
    const int32_t ds = static_cast<int32_t>(g.ds), dt = static_cast<int32_t>(g.dt);
    const V ls = W::Lanes32(g.ls[0]), lt = W::Lanes32(g.lt[0]);
    for (int h = 0; h < H; ++h) {
      const int p = i + W::kBlock / 2 * h;
      s_first[h] = g.s0 - 32768 + ds * p;
      t_first[h] = g.t0 - 32768 + dt * p;
      cu[h] = W::Add32(W::Splat32(s_first[h]), ls);
      cv[h] = W::Add32(W::Splat32(t_first[h]), lt);
    }
  } else {
    V su[2], tv[2];
    Coords<W, Half>(g, i, false, fi, inv, su, tv);
    for (int h = 0; h < H; ++h) {
      cu[h] = W::Sub32(su[h], W::Splat32(128));
      cv[h] = W::Sub32(tv[h], W::Splat32(128));
    }
  }
  const int whole = affine ? 16 : 8;
  const bool opaque = g.tformat != TexFormat::A8R8G8B8, white = f.modulate_white;
  const V ref = W::Slli32(W::Lanes16(f.alpha_ref), 16);
  V live32[2] = {W::UnpackLo16(live, live), W::UnpackHi16(live, live)};
  V d_rb = W::Zero(), d_ga = W::Zero();
  if (flat_colour) {
    d_rb = W::UnpackLo16(W::Lanes16(f.flat[2]), W::Lanes16(f.flat[0]));
    d_ga = W::UnpackLo16(W::Lanes16(f.flat[1]), W::Lanes16(f.flat[3]));
  }
  V rb[2], ga[2];
  // Half by half, to keep what each needs in registers.
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) {
    // The four texels of each pixel (left and right of the upper texel row, then of the lower),
    // and the weights of the right and lower ones in both halves of each lane.
    const V one = W::Splat32(1), w256 = W::Splat32(0x01000100);
    const V wx = W::PairFraction(cu[h], affine), wy = W::PairFraction(cv[h], affine);
    const V gx = W::Sub16(w256, wx), gy = W::Sub16(w256, wy);
    const V addr_u = W::Splat32(g.addr_u), addr_v = W::Splat32(g.addr_v), pitch_pairs = W::Splat32(g.pitch_pairs);
    const V xa = W::Srai32(cu[h], whole), ya = W::Srai32(cv[h], whole);
    const V xl = Address<W>(xa, g.clamp_u, addr_u), xr = Address<W>(W::Add32(xa, one), g.clamp_u, addr_u);
    const V yt = Address<W>(ya, g.clamp_v, addr_v), yb = Address<W>(W::Add32(ya, one), g.clamp_v, addr_v);
    // y * pitch + x, both below 32768.
    const V top = W::Madd16(W::Slli32(yt, 16), pitch_pairs), bottom = W::Madd16(W::Slli32(yb, 16), pitch_pairs);
    const V offsets[4] = {W::Add32(top, xl), W::Add32(top, xr), W::Add32(bottom, xl), W::Add32(bottom, xr)};
    // Keyed texels are transparent black (KeyedBilinear); formats without alpha read as opaque,
    // and are keyed as they read (EffectKey).
    const V alpha = opaque ? W::Splat32(static_cast<int32_t>(0xFF000000u)) : W::Zero();
    const V key = W::Or(W::Splat32(static_cast<int32_t>(g.key)), alpha);
    V raw[4], keyed[4], unused;
    V any = W::Zero();
    bool windowed = false;
    if constexpr (W::kWindows)
      windowed = affine && g.windows && WindowTexels<W>(g, s_first[h], t_first[h], xa, xl, xr, raw);
    if (!windowed)
      for (int q = 0; q < 4; ++q) W::template Gather<4, true>(g.texels, offsets[q], offsets[q], raw[q], unused);
    for (int q = 0; q < 4; ++q) {
      raw[q] = W::Or(raw[q], alpha);
      keyed[q] = W::CmpEq32(raw[q], key);
      raw[q] = W::AndNot(keyed[q], raw[q]);
      any = W::Or(any, keyed[q]);
    }
    const V low_bytes = W::Splat32(0x00FF00FF);
    auto across = [&](const V& left, const V& right, V& out_rb, V& out_ga) __attribute__((always_inline)) {
      out_rb = Lerp<W>(W::And(left, low_bytes), W::And(right, low_bytes), wx, gx);
      out_ga = Lerp<W>(W::Srli16(left, 8), W::Srli16(right, 8), wx, gx);
    };
    V top_rb, top_ga, bottom_rb, bottom_ga;
    across(raw[0], raw[1], top_rb, top_ga);
    across(raw[2], raw[3], bottom_rb, bottom_ga);
    rb[h] = Lerp<W>(top_rb, bottom_rb, wy, gy);
    ga[h] = Lerp<W>(top_ga, bottom_ga, wy, gy);
    // Lanes not drawn may count: without keyed texels the division below leaves every value.
    if (!W::None(any)) {
      // The colour divided by the coverage; the pixel goes below half a coverage.
      V cover;
      if (opaque) {
        // Every texel's alpha is 255, or 0 where keyed: the filtered alpha is the coverage.
        cover = W::Srli32(ga[h], 16);
      } else {
        const V k255 = W::Splat32(255);
        const V c[4] = {W::AndNot(keyed[0], k255), W::AndNot(keyed[1], k255), W::AndNot(keyed[2], k255),
                        W::AndNot(keyed[3], k255)};
        cover = Lerp<W>(Lerp<W>(c[0], c[1], wx, gx), Lerp<W>(c[2], c[3], wx, gx), wy, gy);
      }
      live32[h] = W::And(live32[h], W::CmpGt32(cover, W::Splat32(127)));
      // (v * r) >> 8 for r of 256 to 510, in 16 bits: v + ((v * (r - 256)) >> 8).
      const V rc = W::PairLow(W::Sub32(Recip32<W>(cover), W::Splat32(256)));
      const V full = W::Splat16(255);
      rb[h] = W::Min16(W::Add16(rb[h], W::Srli16(W::Mullo16(rb[h], rc), 8)), full);
      ga[h] = W::Min16(W::Add16(ga[h], W::Srli16(W::Mullo16(ga[h], rc), 8)), full);
    }

    // Times the diffuse colour (white leaves a channel as it is: a * 255 / 255 is a).
    if (!flat_colour) {
      // Each channel's value << 16 in its lane (RowStart keeps it in [0, 256 << 16)).
      V c[4];
      for (int j = 0; j < 4; ++j)
        c[j] = W::Add32(W::Splat32(f.c0[j] + f.dc[j] * (i + W::kBlock / 2 * h)), W::Lanes32(f.lc[j][0]));
      const V high = W::Splat32(static_cast<int32_t>(0xFFFF0000u));
      d_rb = W::Or(W::Srli32(c[2], 16), W::And(c[0], high));
      d_ga = W::Or(W::Srli32(c[1], 16), W::And(c[3], high));
    }
    if (!white) rb[h] = Mul255<W>(rb[h], d_rb);
    ga[h] = Mul255<W>(ga[h], d_ga);
    // Alpha tested GREATEREQUAL: alpha << 16 plus green is below ref << 16 just where alpha is
    // below ref.
    live32[h] = W::AndNot(W::CmpGt32(ref, ga[h]), live32[h]);

    if constexpr (!T16) {
      // Added, or added by alpha, onto a target without alpha.
      V s_rb = rb[h], s_ga;
      if constexpr (B == Blend::AddAlpha) {
        s_rb = Mul255<W>(rb[h], W::PairAlphas(ga[h]));
        s_ga = Mul255<W>(ga[h], W::PairAlphaLow(ga[h]));  // alpha times 0
      } else {
        s_ga = W::And(ga[h], W::Splat32(0xFFFF));
      }
      uint8_t* p = dst + sizeof(V) * h;
      const V old = W::Load(p);
      const V sum = W::AddsU8(W::And(old, W::Splat32(0x00FFFFFF)), W::Or(s_rb, W::Slli32(s_ga, 8)));
      W::Store(p, W::Select(live32[h], sum, old));
    }
  }
  if constexpr (T16) {
    const V lanes = W::Packs32(live32[0], Half ? W::Zero() : live32[1]);
    if (W::None(lanes)) return;
    Rgba<W> s;
    W::Halves(rb[0], rb[H - 1], s.b, s.r);
    W::Halves(ga[0], ga[H - 1], s.g, s.a);
    Write<W, B, true>(dst, s, lanes, f.t555, false);
  }
}

// One chunk of a row. TB is the texel size of the first stage's texture (0: no texture); TB1
// that of a second stage (0: one stage), filtered as the first, both without a key. Effect: the
// state the effects draw with is known before the chunk runs (one stage, texture times diffuse
// in colour and alpha, no specular, no depth writes, alpha tested GREATEREQUAL, a target without
// alpha), which leaves the rest of the state's tests out of the loop.
// Kind: what is known of the primitive before its rows are drawn (Open: nothing, the
// primitive's flags decide; Known: depth, affine coordinates and a flat colour, fixed).
struct Open {
  static constexpr bool kFixed = false, kZ = false, kAffine = false, kFlat = false;
};
template <bool Z, bool Affine, bool Flat>
struct Known {
  static constexpr bool kFixed = true, kZ = Z, kAffine = Affine, kFlat = Flat;
};

// One: the row is one block at most (n <= W::kBlock).
template <class W, bool Effect, bool T16, int TB, bool Linear, bool UseKey, Blend B, int TB1, class Kind,
          bool One = false>
CHUNK_INLINE void Blocks(Impl& r, int y, int x, int n) {
  using V = typename W::V;
  using F = typename W::F;
  constexpr int kBlock = W::kBlock, kHalf = kBlock / 2;
  constexpr bool Two = TB1 != 0;
  static_assert(!Effect || !Two, "the effects' state has one stage");
  // What the loop reads of the state and the primitive is read where it is used, the flags
  // the effects' state leaves open as well (the loop's stores go through byte pointers, which
  // may alias anything in memory, so that a copy held in locals would be kept on the stack).
  const raster::Fused& f = r.fz;
  const bool need_z = Kind::kFixed ? Kind::kZ : r.need_z;
  const bool affine = Kind::kFixed ? Kind::kAffine : f.affine;
  const bool flat_colour = Kind::kFixed ? Kind::kFlat : f.flat_colour;
  const bool &z_test = f.z_test, &z_less = f.z_less;
  const bool &white = f.modulate_white, &t555 = f.t555;
  const int& zbytes = f.zbytes;
  const bool z_write = !Effect && f.z_write, alpha_test = Effect || f.alpha_test,
             add_specular = !Effect && f.add_specular, modulate = Effect || f.modulate, t_alpha = !Effect && f.t_alpha;
  const DWORD alpha_func = Effect ? static_cast<DWORD>(D3DCMP_GREATEREQUAL) : f.alpha_func;
  const int direct = f.direct_width - x;  // blocks ending here or before are read and written in place

  constexpr int kBpp = T16 ? 2 : 4;
  uint8_t* trow = r.tbits + static_cast<intptr_t>(y) * r.tpitch + static_cast<intptr_t>(x) * kBpp;
  uint8_t* zrow = need_z ? r.zbits + static_cast<intptr_t>(y) * r.zpitch + static_cast<intptr_t>(x) * zbytes : nullptr;
  const V sign16 = W::Splat16(0x8000);
  const V bias32 = W::Splat32(32768);
  const F sub = W::SplatF(static_cast<float>(raster::kSub)), tiny = W::SplatF(1e-30f);
  // The depth of the next pixels, << 16; layers and billboards face the screen: one depth for
  // the whole row.
  typename W::DepthRun zrun{};
  V zlevel = W::Zero();
  const bool level = f.dz == 0;
  if (need_z) {
    if (!level) zrun = W::DepthStart(f.z0, f.dz);
    zlevel = W::Splat32(static_cast<int32_t>(static_cast<uint32_t>(f.z0 >> 16)));
  }
  // Point-sampled texels read in runs: where, once for the row.
  PointRun run0, run1;
  if constexpr (TB != 0 && !Linear) run0 = RunOf<TB>(f.tx[0]);
  if constexpr (Two && !Linear) run1 = RunOf<TB1>(f.tx[1]);
  const V all = W::Splat16(0xFFFF);
  for (int i = 0; One ? i == 0 : i < n; i += kBlock) {
    const int m = n - i < kBlock ? n - i : kBlock;
    // A short last block reads and writes whole blocks where the row goes on past it (the lanes
    // past the span keep what they held), else it goes through copies.
    const bool in_place = m == kBlock || i + kBlock <= direct;
    V live = m == kBlock ? all : W::FirstLanes(m);
    // The effects' short rows: a block whose second half is not drawn samples, shades and writes
    // only its first.
    const bool half = Effect && m <= kHalf;

    // --- Depth
    V zlo = W::Zero(), zhi = W::Zero();
    alignas(32) uint8_t zbuf[4 * kBlock];
    uint8_t* zp = zrow ? zrow + i * zbytes : nullptr;
    if (need_z) {
      if (level) {
        zlo = zhi = zlevel;
      } else {
        W::DepthNext(zrun, zlo, zhi);
      }
      if (!in_place) {
        std::memset(zbuf, 0, sizeof zbuf);
        for (int j = 0; j < m * zbytes; ++j) zbuf[j] = zp[j];
        zp = zbuf;
      }
      if (z_test) {
        if (zbytes == 4) {
          // LESSEQUAL passes where the new depth is at most the old one, LESS fails where the
          // old one is at most the new one.
          const V o0 = W::Load(zp), o1 = W::Load(zp + sizeof(V));
          if (z_less)
            live = W::AndNot(W::Packs32(W::LeU32(o0, zlo), W::LeU32(o1, zhi)), live);
          else
            live = W::And(W::Packs32(W::LeU32(zlo, o0), W::LeU32(zhi, o1)), live);
        } else {
          // 16-bit values compared as signed numbers less 32768.
          V nz = W::Packs32(W::Sub32(zlo, bias32), W::Sub32(zhi, bias32));
          V oz = W::Xor(W::LoadWords(zp), sign16);
          V fail = W::CmpGt16(nz, oz);
          if (z_less) fail = W::Or(fail, W::CmpEq16(nz, oz));
          live = W::AndNot(fail, live);
        }
        if (W::None(live)) continue;
      }
    }

    // --- Textures
    Rgba<W> texel = {W::Splat16(255), W::Splat16(255), W::Splat16(255), W::Splat16(255)};
    Rgba<W> texel1 = texel;
    if constexpr (TB != 0) {
      F fi[2] = {W::SplatF(0), W::SplatF(0)}, inv[2] = {W::SplatF(0), W::SplatF(0)};
      if (!affine) {
        const F q0 = W::SplatF(f.q0), dq = W::SplatF(f.dq);
        for (int h = 0; h < (half ? 1 : 2); ++h) {
          fi[h] = W::AddF(W::SplatF(static_cast<float>(i + kHalf * h)), W::IndexF());
          F qq = W::MaxF(W::AddF(q0, W::MulF(fi[h], dq)), tiny);
          inv[h] = W::DivF(sub, qq);
        }
      }
      if constexpr (Effect && (W::kQuads || (W::kPairs && Linear && UseKey))) {
        uint8_t* dst = trow + i * kBpp;
        auto draw = [&](uint8_t* to) __attribute__((always_inline)) {
          if constexpr (W::kQuads) {
            if (half)
              EffectQuads<W, T16, Linear, UseKey, B, 1>(f, run0, i, m, affine, flat_colour, fi, inv, live, to);
            else
              EffectQuads<W, T16, Linear, UseKey, B, 2>(f, run0, i, m, affine, flat_colour, fi, inv, live, to);
          } else {
            if (half)
              EffectPairs<W, T16, B, 1>(f, i, affine, flat_colour, fi, inv, live, to);
            else
              EffectPairs<W, T16, B, 2>(f, i, affine, flat_colour, fi, inv, live, to);
          }
        };
        if (in_place) {
          draw(dst);
        } else {
          alignas(32) uint8_t pbuf[4 * kBlock];
          for (int j = 0; j < m * kBpp; ++j) pbuf[j] = dst[j];
          draw(pbuf);
          for (int j = 0; j < m * kBpp; ++j) dst[j] = pbuf[j];
        }
        continue;
      } else if constexpr (Effect) {
        if (half)
          texel = Sample<W, TB, Linear, UseKey, true>(f.tx[0], run0, i, m, affine, fi, inv, live);
        else
          texel = Sample<W, TB, Linear, UseKey>(f.tx[0], run0, i, m, affine, fi, inv, live);
      } else {
        texel = Sample<W, TB, Linear, UseKey>(f.tx[0], run0, i, m, affine, fi, inv, live);
      }
      if constexpr (Two) texel1 = Sample<W, TB1, Linear, false>(f.tx[1], run1, i, m, affine, fi, inv, live);
      if (W::None(live)) continue;
    }

    // --- Colour stages
    Rgba<W> diffuse;
    if (flat_colour) {
      diffuse = {W::Lanes16(f.flat[0]), W::Lanes16(f.flat[1]), W::Lanes16(f.flat[2]), W::Lanes16(f.flat[3])};
    } else {
      V* lanes[4] = {&diffuse.r, &diffuse.g, &diffuse.b, &diffuse.a};
      if (half) {
        for (int j = 0; j < 4; ++j) {
          const V lo = W::Srai32(W::Add32(W::Splat32(f.c0[j] + f.dc[j] * i), W::Lanes32(f.lc[j][0])), 16);
          *lanes[j] = W::Packs32(lo, lo);
        }
      } else {
        for (int j = 0; j < 4; ++j) {
          const V lc = W::Lanes32(f.lc[j][0]);
          V lo = W::Add32(W::Splat32(f.c0[j] + f.dc[j] * i), lc);
          V hi = W::Add32(W::Splat32(f.c0[j] + f.dc[j] * (i + kHalf)), lc);
          *lanes[j] = W::Packs32(W::Srai32(lo, 16), W::Srai32(hi, 16));
        }
      }
    }
    const Rgba<W> specular = {W::Lanes16(f.flat[4]), W::Lanes16(f.flat[5]), W::Lanes16(f.flat[6]),
                              W::Lanes16(f.flat[7])};
    const Rgba<W> factor = {W::Lanes16(f.factor[0]), W::Lanes16(f.factor[1]), W::Lanes16(f.factor[2]),
                            W::Lanes16(f.factor[3])};
    Rgba<W> out;
    if (white) {
      // Times a white diffuse colour, a channel keeps its value.
      out = {texel.r, texel.g, texel.b, Mul255<W>(texel.a, diffuse.a)};
    } else if (modulate) {
      out = {Mul255<W>(texel.r, diffuse.r), Mul255<W>(texel.g, diffuse.g), Mul255<W>(texel.b, diffuse.b),
             Mul255<W>(texel.a, diffuse.a)};
    } else {
      // Picked by value: a reference would keep every candidate in memory for the whole loop.
      auto pick = [&](Src src) -> Rgba<W> {
        switch (src) {
          case Src::Texture:
            return texel;
          case Src::Factor:
            return factor;
          case Src::Specular:
            return specular;
          default:
            return diffuse;  // DIFFUSE, and CURRENT at the first stage
        }
      };
      const DWORD cop = f.cop[0], aop = f.aop[0];
      const Rgba<W> x1 = pick(static_cast<Src>(f.c1[0])), x2 = pick(static_cast<Src>(f.c2[0]));
      out = {Op<W>(cop, x1.r, x2.r), Op<W>(cop, x1.g, x2.g), Op<W>(cop, x1.b, x2.b),
             Op<W>(aop, pick(static_cast<Src>(f.a1[0])).a, pick(static_cast<Src>(f.a2[0])).a)};
    }
    if constexpr (Two) {
      const Rgba<W> current = out;
      auto pick = [&](Src src) -> Rgba<W> {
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
      const DWORD cop1 = f.cop[1], aop1 = f.aop[1];
      const Rgba<W> x1 = pick(static_cast<Src>(f.c1[1])), x2 = pick(static_cast<Src>(f.c2[1]));
      out = {Op<W>(cop1, x1.r, x2.r), Op<W>(cop1, x1.g, x2.g), Op<W>(cop1, x1.b, x2.b),
             Op<W>(aop1, pick(static_cast<Src>(f.a1[1])).a, pick(static_cast<Src>(f.a2[1])).a)};
    }
    if (add_specular) {
      const V k255 = W::Splat16(255);
      out.r = W::Min16(W::Add16(out.r, specular.r), k255);
      out.g = W::Min16(W::Add16(out.g, specular.g), k255);
      out.b = W::Min16(W::Add16(out.b, specular.b), k255);
    }

    // --- Alpha test
    if (alpha_test) {
      const V alpha_ref = W::Lanes16(f.alpha_ref);
      // The lanes that pass, or those that fail where that takes one compare.
      V a = out.a, pass = all, fail = all;
      bool failing = false;
      switch (alpha_func) {
        case D3DCMP_NEVER:
          pass = W::Zero();
          break;
        case D3DCMP_LESS:
          pass = W::CmpGt16(alpha_ref, a);
          break;
        case D3DCMP_EQUAL:
          pass = W::CmpEq16(a, alpha_ref);
          break;
        case D3DCMP_LESSEQUAL:
          fail = W::CmpGt16(a, alpha_ref);
          failing = true;
          break;
        case D3DCMP_GREATER:
          pass = W::CmpGt16(a, alpha_ref);
          break;
        case D3DCMP_NOTEQUAL:
          fail = W::CmpEq16(a, alpha_ref);
          failing = true;
          break;
        case D3DCMP_GREATEREQUAL:
          fail = W::CmpGt16(alpha_ref, a);
          failing = true;
          break;
        default:
          break;
      }
      live = failing ? W::AndNot(fail, live) : W::And(live, pass);
      if (W::None(live)) continue;
    }

    // --- Depth write
    if (z_write) {
      if (zbytes == 4) {
        V m0 = W::UnpackLo16(live, live), m1 = W::UnpackHi16(live, live);
        V o0 = W::Load(zp), o1 = W::Load(zp + sizeof(V));
        W::Store(zp, W::Select(m0, zlo, o0));
        W::Store(zp + sizeof(V), W::Select(m1, zhi, o1));
      } else {
        V nz = W::Xor(W::Packs32(W::Sub32(zlo, bias32), W::Sub32(zhi, bias32)), sign16);
        V o = W::LoadWords(zp);
        W::StoreWords(zp, W::Select(live, nz, o));
      }
      if (!in_place)
        for (int j = 0; j < m * zbytes; ++j) zrow[i * zbytes + j] = zbuf[j];
    }

    // --- Blend and write
    uint8_t* dst = trow + i * kBpp;
    if (in_place) {
      if (Effect && !T16 && half)
        Write<W, B, T16, Effect && !T16>(dst, out, live, t555, t_alpha);
      else
        Write<W, B, T16>(dst, out, live, t555, t_alpha);
    } else {
      alignas(32) uint8_t pbuf[4 * kBlock];
      for (int j = 0; j < m * kBpp; ++j) pbuf[j] = dst[j];
      Write<W, B, T16>(pbuf, out, live, t555, t_alpha);
      for (int j = 0; j < m * kBpp; ++j) dst[j] = pbuf[j];
    }
  }
}

template <class W, bool Effect, bool T16, int TB, bool Linear, bool UseKey, Blend B, int TB1>
bool Chunk(Impl& r, int y, int x, int n) {
  Blocks<W, Effect, T16, TB, Linear, UseKey, B, TB1, Open>(r, y, x, n);
  return true;
}

// Where the planes start on a row, as the stages compute them (the same sums in the same order,
// two at a time); false where the numbers would leave the ranges the chunk
// handles: the row takes the stages. Z: with depth; Affine: without 1/w; Flat: one colour;
// Stages: the textures sampled, 0 to 2. inside: the affine coordinates are known to stay in
// their range on this row (CoordinatesInside), and are not tested. level: the depth is level,
// its start already in f.z0 and in range (LevelDepth).
template <bool Z, bool Affine, bool Flat, int Stages>
CHUNK_INLINE bool RowStart(Impl& r, int y, int x, int n, bool inside = false, bool level = false) {
  raster::Fused& f = r.fz;
  const double px = x - r.ox, py = y - r.oy;
  if (Z && !level) {
    double zs = r.z.c + r.z.dx * px + r.z.dy * py;
    int64_t z0 = raster::Round(zs) + 32768 - r.zbias;
    int64_t zl = z0 + f.dz * (n - 1);
    // Both in [0, zlim].
    const auto lim = static_cast<uint64_t>(f.zlim);
    if (static_cast<uint64_t>(z0) > lim || static_cast<uint64_t>(zl) > lim) return false;
    f.z0 = z0;
  }
  if constexpr (!Affine) f.q0 = static_cast<float>(r.q.c + r.q.dx * px + r.q.dy * py);
  const __m128d vpx = _mm_set1_pd(px), vpy = _mm_set1_pd(py);
  auto at = [&](const double* c, const double* dx, const double* dy) {
    return _mm_add_pd(_mm_add_pd(_mm_load_pd(c), _mm_mul_pd(_mm_load_pd(dx), vpx)), _mm_mul_pd(_mm_load_pd(dy), vpy));
  };
  for (int k = 0; k < Stages; ++k) {
    raster::FusedTexture& tx = f.tx[k];
    const __m128d uv = at(f.uv_c[k], f.uv_dx[k], f.uv_dy[k]);
    if constexpr (Affine) {
      // Both rounded to whole numbers in 32-bit lanes, as a 64-bit conversion rounds them, and
      // moved by 128. Past 32 bits a lane comes out as -2^31 (or wraps past 2^31 - 1 when moved):
      // outside the range tested below, as the whole number is; inside it both agree.
      const __m128i st = _mm_add_epi32(_mm_cvtpd_epi32(_mm_mul_pd(uv, _mm_set1_pd(65536.0))), _mm_set1_epi32(128));
      if (!inside) {
        const int64_t S = _mm_cvtsi128_si32(st), T = _mm_cvtsi128_si32(_mm_shuffle_epi32(st, 1));
        // Inside (-2^30, 2^30), with the lanes of the last block of sixteen.
        auto out = [](int64_t a) {
          return static_cast<uint64_t>(a + ((int64_t{1} << 30) - 1)) >= (uint64_t{1} << 31) - 1;
        };
        const int64_t last = n + 15;
        if (out(S) | out(S + tx.ds * last) | out(T) | out(T + tx.dt * last)) return false;
      }
      static_assert(offsetof(raster::FusedTexture, t0) == offsetof(raster::FusedTexture, s0) + 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&tx.s0), st);  // s0 and t0
    } else {
      const __m128 u = _mm_cvtpd_ps(uv);
      tx.u0 = _mm_cvtss_f32(u);
      tx.v0 = _mm_cvtss_f32(_mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 1, 1)));
    }
  }
  if constexpr (!Flat) {
    // Each channel's first and last value in [0, 256 << 16), counted in doubles, which hold
    // them exactly.
#if defined(__AVX2__)
    // The four channels in one register, each lane as the pairs below take it.
    const __m256d vpx4 = _mm256_set1_pd(px), vpy4 = _mm256_set1_pd(py);
    const __m256d at4 = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(f.col_c), _mm256_mul_pd(_mm256_loadu_pd(f.col_dx), vpx4)),
                                      _mm256_mul_pd(_mm256_loadu_pd(f.col_dy), vpy4));
    const __m256d v4 = _mm256_max_pd(_mm256_min_pd(at4, _mm256_set1_pd(1.0e9)), _mm256_set1_pd(-1.0e9));
    const __m128i start4 = _mm256_cvttpd_epi32(v4);
    const __m256d first4 = _mm256_add_pd(_mm256_cvtepi32_pd(start4), _mm256_set1_pd(32768.0));
    const __m256d last4 = _mm256_add_pd(first4, _mm256_mul_pd(_mm256_loadu_pd(f.col_step), _mm256_set1_pd(n - 1)));
    const __m256d bad4 =
        _mm256_or_pd(_mm256_cmp_pd(_mm256_min_pd(first4, last4), _mm256_setzero_pd(), _CMP_LT_OS),
                     _mm256_cmp_pd(_mm256_max_pd(first4, last4), _mm256_set1_pd(256 << 16), _CMP_GE_OS));
    if (_mm256_movemask_pd(bad4)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f.c0), _mm_add_epi32(start4, _mm_set1_epi32(32768)));
#else
    const __m128d lo = _mm_set1_pd(-1.0e9), hi = _mm_set1_pd(1.0e9), zero = _mm_setzero_pd();
    const __m128d bias = _mm_set1_pd(32768.0), limit = _mm_set1_pd(256 << 16), steps = _mm_set1_pd(n - 1);
    __m128i start[2];
    __m128d bad = zero;
    for (int p = 0; p < 2; ++p) {
      const __m128d v = _mm_max_pd(_mm_min_pd(at(f.col_c + 2 * p, f.col_dx + 2 * p, f.col_dy + 2 * p), hi), lo);
      start[p] = _mm_cvttpd_epi32(v);
      const __m128d first = _mm_add_pd(_mm_cvtepi32_pd(start[p]), bias);
      const __m128d last = _mm_add_pd(first, _mm_mul_pd(_mm_load_pd(f.col_step + 2 * p), steps));
      bad = _mm_or_pd(bad, _mm_or_pd(_mm_cmplt_pd(_mm_min_pd(first, last), zero),
                                     _mm_cmpge_pd(_mm_max_pd(first, last), limit)));
    }
    if (_mm_movemask_pd(bad)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f.c0),
                     _mm_add_epi32(_mm_unpacklo_epi64(start[0], start[1]), _mm_set1_epi32(32768)));
#endif
  }
  return true;
}

// Whether the first stage's affine coordinates stay inside the range RowStart tests on every row
// of the triangle, so that the rows need not test them. A row's start is c + dx * px + dy * py in
// doubles, px and py the row's first column and its row less the origin: at most
// M = |c| + |dx| max |px| + |dy| max |py| in magnitude, times (1 + 2^-53)^3 for the three
// roundings. In 1/256 texels that is 65536 M, rounded to a whole number (half a unit more) and
// moved by 128, and the last lanes RowStart tests lie |ds| (n + 15) further at most. Below 2^29
// as counted here in doubles (a few units in the last place off), the true bounds are far inside
// the range of +-2^30; NaNs count as outside.
CHUNK_INLINE bool CoordinatesInside(const Impl& r, const raster::TriangleRows& t) {
  const raster::Fused& f = r.fz;
  const raster::FusedTexture& tx = f.tx[0];
  // The columns of the rows lie between the pixel bounds of the leftmost and the rightmost
  // vertices: an edge's column on a row is the bound of its x there, between its ends' x.
  const int64_t lo = std::max<int64_t>((std::min({t.x[0], t.x[1], t.x[2]}) + 255) >> 8, r.st.clip_left);
  const int64_t hi = std::min<int64_t>((std::max({t.x[0], t.x[1], t.x[2]}) + 255) >> 8, r.st.clip_right);
  const double px = std::max(std::fabs(static_cast<double>(lo) - r.ox), std::fabs(static_cast<double>(hi) - r.ox));
  const double py =
      std::max(std::fabs(static_cast<double>(t.top) - r.oy), std::fabs(static_cast<double>(t.bottom - 1) - r.oy));
  const double lanes = static_cast<double>(std::max<int64_t>(hi - lo, 0)) + 15.0;
  const __m128d m = _mm_add_pd(_mm_add_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), _mm_load_pd(f.uv_c[0])),
                                          _mm_mul_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), _mm_load_pd(f.uv_dx[0])),
                                                     _mm_set1_pd(px))),
                               _mm_mul_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), _mm_load_pd(f.uv_dy[0])), _mm_set1_pd(py)));
  const __m128d steps = _mm_setr_pd(std::fabs(static_cast<double>(tx.ds)), std::fabs(static_cast<double>(tx.dt)));
  const __m128d bound = _mm_add_pd(_mm_mul_pd(m, _mm_set1_pd(65536.0)), _mm_mul_pd(steps, _mm_set1_pd(lanes)));
  return _mm_movemask_pd(_mm_cmplt_pd(bound, _mm_set1_pd(536870912.0))) == 3;
}

// Whether the primitive's depth is level, its plane flat (sprites and layers facing the screen):
// then each row's start, c + dx px + dy py with dx and dy zero, is c (a zero in place of a
// negative zero, which rounds alike), without a step along the row (dz: dx rounded, zero). It
// is worked out here once for every row, into f.z0, which nothing else in the rows writes;
// false where it would leave the range RowStart takes, as it would on every row.
CHUNK_INLINE bool LevelDepth(Impl& r) {
  if (r.z.dx != 0 || r.z.dy != 0) return false;
  const int64_t z0 = raster::Round(r.z.c) + 32768 - r.zbias;
  if (static_cast<uint64_t>(z0) > static_cast<uint64_t>(r.fz.zlim)) return false;
  r.fz.z0 = z0;
  return true;
}

// The rows of a triangle in the effects' state, in one function with the chunks inlined: a short
// row takes Short's blocks, a longer one Long's.
// Z, Affine, Flat: the primitive's kind, as RowStart takes them.
template <class Short, class Long, bool T16, bool Linear, bool UseKey, Blend B, bool Z, bool Affine, bool Flat>
void EffectRows(Impl& r, raster::TriangleRows& rows) {
  using Kind = Known<Z, Affine, Flat>;
  // Keyed, filtered rows of five to eight pixels take half a block of Long's pairs of channels
  // where it has them (EffectPairs): less work than two of Short's quads.
  constexpr int kShort = Linear && UseKey && Long::kPairs ? 4 : Short::kBlock;
  const bool inside = Affine && CoordinatesInside(r, rows);
  const bool level = Z && LevelDepth(r);
  // The row's blocks inlined into the loop, with the kind's flags known.
  // Most rows longer than Short's blocks are one of Long's: such a row, as a row of Short's,
  // takes its block without the loop around it.
  raster::EachRow(r.st, rows, [&r, inside, level](int y, int x, int n) __attribute__((always_inline)) {
    if (!RowStart<Z, Affine, Flat, 1>(r, y, x, n, inside, level))
      r.StagedSpan(y, x, n);
    else if (n <= kShort)
      Blocks<Short, true, T16, 4, Linear, UseKey, B, 0, Kind, true>(r, y, x, n);
    else if (n <= Long::kBlock)
      Blocks<Long, true, T16, 4, Linear, UseKey, B, 0, Kind, true>(r, y, x, n);
    else
      Blocks<Long, true, T16, 4, Linear, UseKey, B, 0, Kind>(r, y, x, n);
  });
}

// EffectRows for the kinds of primitive the effects draw, indexed by depth * 4 + affine * 2 +
// flat; null for the rest.
template <class Short, class Long, bool T16, bool Linear, bool UseKey, Blend B>
struct EffectRowsTable {
  static constexpr raster::Fused::RowsFn kRows[8] = {
      &EffectRows<Short, Long, T16, Linear, UseKey, B, false, false, false>,  // ribbons, rings, domes
      &EffectRows<Short, Long, T16, Linear, UseKey, B, false, false, true>,
      nullptr,
      &EffectRows<Short, Long, T16, Linear, UseKey, B, false, true, true>,  // billboards
      nullptr,
      nullptr,
      nullptr,
      &EffectRows<Short, Long, T16, Linear, UseKey, B, true, true, true>,  // sprites
  };
};

template <class W, bool T16, Blend B>
ChunkFn ByTexture(int tb, bool linear, bool keyed) {
  if (tb == 0) return &Chunk<W, false, T16, 0, false, false, B, 0>;
  if (tb == 2) {
    if (linear) return keyed ? &Chunk<W, false, T16, 2, true, true, B, 0> : &Chunk<W, false, T16, 2, true, false, B, 0>;
    return keyed ? &Chunk<W, false, T16, 2, false, true, B, 0> : &Chunk<W, false, T16, 2, false, false, B, 0>;
  }
  if (linear) return keyed ? &Chunk<W, false, T16, 4, true, true, B, 0> : &Chunk<W, false, T16, 4, true, false, B, 0>;
  return keyed ? &Chunk<W, false, T16, 4, false, true, B, 0> : &Chunk<W, false, T16, 4, false, false, B, 0>;
}

template <class W, bool T16>
ChunkFn ByBlend(Blend b, int tb, bool linear, bool keyed) {
  switch (b) {
    case Blend::Replace:
      return ByTexture<W, T16, Blend::Replace>(tb, linear, keyed);
    case Blend::Alpha:
      return ByTexture<W, T16, Blend::Alpha>(tb, linear, keyed);
    case Blend::AddAlpha:
      return ByTexture<W, T16, Blend::AddAlpha>(tb, linear, keyed);
    case Blend::Add:
      return ByTexture<W, T16, Blend::Add>(tb, linear, keyed);
    case Blend::MulSrc:
      return ByTexture<W, T16, Blend::MulSrc>(tb, linear, keyed);
    default:
      return ByTexture<W, T16, Blend::MulInvSrc>(tb, linear, keyed);
  }
}

template <class W, bool T16, Blend B, int TB>
ChunkFn SecondStage(int tb1, bool linear) {
  if (tb1 == 2) return linear ? &Chunk<W, false, T16, TB, true, false, B, 2> : &Chunk<W, false, T16, TB, false, false, B, 2>;
  return linear ? &Chunk<W, false, T16, TB, true, false, B, 4> : &Chunk<W, false, T16, TB, false, false, B, 4>;
}

template <class W, bool T16>
ChunkFn ByStages(Blend b, int tb, int tb1, bool linear, bool keyed) {
  if (tb1 == 0) return ByBlend<W, T16>(b, tb, linear, keyed);
  // Two stages: replaced or alpha-blended (the water and its reflection).
  if (b == Blend::Replace)
    return tb == 2 ? SecondStage<W, T16, Blend::Replace, 2>(tb1, linear)
                   : SecondStage<W, T16, Blend::Replace, 4>(tb1, linear);
  return tb == 2 ? SecondStage<W, T16, Blend::Alpha, 2>(tb1, linear) : SecondStage<W, T16, Blend::Alpha, 4>(tb1, linear);
}

// The effects' state (Chunk's Effect) with 32-bit textures, added or added by alpha.
template <class W, bool T16, Blend B>
ChunkFn EffectChunk(bool linear, bool keyed) {
  if (linear) return keyed ? &Chunk<W, true, T16, 4, true, true, B, 0> : &Chunk<W, true, T16, 4, true, false, B, 0>;
  return keyed ? &Chunk<W, true, T16, 4, false, true, B, 0> : &Chunk<W, true, T16, 4, false, false, B, 0>;
}

template <class W, bool T16>
ChunkFn ForEffect(Blend b, bool linear, bool keyed) {
  return b == Blend::Add ? EffectChunk<W, T16, Blend::Add>(linear, keyed)
                         : EffectChunk<W, T16, Blend::AddAlpha>(linear, keyed);
}

// Whether the effects' blocks key a texture of this format with this key mask: they key a texel
// as it reads, its alpha bits set where the format has none, which tells the keyed texels apart
// just where the mask is the format's colour bits, and its alpha's where it has alpha.
inline bool EffectKey(TexFormat format, uint32_t key_mask) {
  return key_mask == (format == TexFormat::A8R8G8B8 ? 0xFFFFFFFFu : 0x00FFFFFFu);
}

// Whether a state with these texel sizes and this blend has a chunk of its own as the effects'
// state (the rest of that state is the caller's to test).
inline bool EffectBlocks(Blend b, int tb, int tb1) { return tb == 4 && tb1 == 0 && (b == Blend::Add || b == Blend::AddAlpha); }

// The chunk for a state: t16, a 16-bit target; tb and tb1, the stages' texel sizes (0: none);
// effect, the effects' state (Chunk's Effect).
template <class W>
ChunkFn Pick(bool t16, Blend b, int tb, int tb1, bool linear, bool keyed, bool effect) {
  if (effect && EffectBlocks(b, tb, tb1))
    return t16 ? ForEffect<W, true>(b, linear, keyed) : ForEffect<W, false>(b, linear, keyed);
  return t16 ? ByStages<W, true>(b, tb, tb1, linear, keyed) : ByStages<W, false>(b, tb, tb1, linear, keyed);
}

}  // namespace win::d3d::chunk
