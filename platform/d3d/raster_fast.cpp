// SSE2 versions of the rasteriser's busiest stages, for the states the game draws with most:
// depth tests of 16 and 32-bit buffers, affine texture coordinates, point and linear lookups of
// 16 and 32-bit RGB textures with power-of-two wrapping or clamping, one texture stage of
// MODULATE or SELECT, and blending into every target format. Each one computes exactly what its
// generic stage in raster.cpp computes (the tests draw with both); states beyond them take the
// generic stages.
#include "platform/d3d/internal.h"
#include "platform/d3d/raster_impl.h"

namespace win::d3d {

using namespace raster;

#if defined(__SSE2__)

namespace {

// Unaligned forms, so the arrays need no special alignment. Each call touches eight lanes, and the
// loops here step by 8 up to n, so for an n that is no multiple of 8 the channel arrays are read
// and written up to seven lanes past n and must have that room.
inline __m128i Load8(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// a * b / 255 rounded, in 16-bit lanes holding 0..255.
inline __m128i Mul255(__m128i a, __m128i b) {
  // (t + (t >> 8)) >> 8 equals (t * 257) >> 16 for every 16-bit t.
  return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// (s * a + d * (255 - a)) / 255, rounded once.
inline __m128i Lerp255(__m128i s, __m128i d, __m128i a) {
  // The two products add up to at most 255 * 255 = 65025, and 128 more still fits an unsigned
  // 16-bit lane. With s 200, d 100 and a 128 the sum is 38300, and the result is 150.
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), a)));
  return _mm_mulhi_epu16(_mm_add_epi16(t, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// Eight live flags (bytes 0 or 1) as 16-bit lane masks.
inline __m128i LiveMask16(const uint8_t* live) {
  // Reads eight bytes whatever the span's length. Widening with zeros first lets the signed
  // compare turn a 1 into 0xFFFF and a 0 into 0.
  __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(live));
  return _mm_cmpgt_epi16(_mm_unpacklo_epi8(b, _mm_setzero_si128()), _mm_setzero_si128());
}

// The top bits are repeated below, so the full range is reached: 31 gives 248 | 7 = 255, and 16
// gives 128 | 4 = 132.
inline __m128i Expand5(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); }
// The same for six bits: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
inline __m128i Expand6(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 2), _mm_srli_epi16(v, 4)); }

// Eight 16-bit texels or pixels into channels.
template <TexFormat F>
inline void Unpack16(__m128i p, __m128i& r, __m128i& g, __m128i& b, __m128i& a) {
  const __m128i m5 = _mm_set1_epi16(31);
  if constexpr (F == TexFormat::R5G6B5) {
    // No mask is needed here, as the logical shift by 11 leaves just the five red bits.
    r = Expand5(_mm_srli_epi16(p, 11));
    g = Expand6(_mm_and_si128(_mm_srli_epi16(p, 5), _mm_set1_epi16(63)));
  } else {
    // After the shift by 10 the unused top bit is still there above red, so this one has to be
    // masked.
    r = Expand5(_mm_and_si128(_mm_srli_epi16(p, 10), m5));
    g = Expand5(_mm_and_si128(_mm_srli_epi16(p, 5), m5));
  }
  b = Expand5(_mm_and_si128(p, m5));
  a = _mm_set1_epi16(255);
}

// Eight 32-bit pixels (two registers) into channels; without alpha the alpha reads 255.
inline void Unpack32(__m128i lo, __m128i hi, bool alpha, __m128i& r, __m128i& g, __m128i& b, __m128i& a) {
  const __m128i m8 = _mm_set1_epi32(0xFF);
  // The pack saturates as signed 16-bit, which changes nothing for values up to 255. Taking lo
  // before hi keeps the pixels in memory order.
  b = _mm_packs_epi32(_mm_and_si128(lo, m8), _mm_and_si128(hi, m8));
  g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), m8), _mm_and_si128(_mm_srli_epi32(hi, 8), m8));
  r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), m8), _mm_and_si128(_mm_srli_epi32(hi, 16), m8));
  // The logical shift already leaves 0..255, so the alpha needs no mask.
  a = alpha ? _mm_packs_epi32(_mm_srli_epi32(lo, 24), _mm_srli_epi32(hi, 24)) : _mm_set1_epi16(255);
}

// Each channel must be within 0..255, or its upper bits would run into the neighbouring byte. With
// r 0x11, g 0x22, b 0x33 and a 0x44, bg is 0x2233 and ra is 0x4411, and interleaving the words
// gives 0x44112233.
inline void Pack32(__m128i r, __m128i g, __m128i b, __m128i a, __m128i& lo, __m128i& hi) {
  __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
  __m128i ra = _mm_or_si128(r, _mm_slli_epi16(a, 8));
  lo = _mm_unpacklo_epi16(bg, ra);
  hi = _mm_unpackhi_epi16(bg, ra);
}

// Here set picks one of the gathered corners: point lookups use set 0 alone, linear ones 0 to 3.
// Lanes past the span's end hold leftovers, which the live mask keeps out of the target later.
template <TexFormat F>
inline void UnpackTexels(const Rasterizer::Impl::Raw& raw, int set, int i, __m128i& r, __m128i& g, __m128i& b,
                         __m128i& a) {
  if constexpr (F == TexFormat::R5G6B5 || F == TexFormat::X1R5G5B5) {
    Unpack16<F>(Load8(raw.t16[set] + i), r, g, b, a);
  } else {
    const __m128i* p = reinterpret_cast<const __m128i*>(raw.t32[set] + i);
    Unpack32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1), F == TexFormat::A8R8G8B8, r, g, b, a);
  }
}

// Texel indices of one axis, as the generic addressing computes them.
template <bool Clamp>
inline int Wrap(int i, int size, int mask) {
  // The mask is right for negative indices too (-1 & 63 is 63), but only when size is a power of
  // two; ChooseFastStages demands that of an axis that is not clamped.
  if constexpr (Clamp)
    return i < 0 ? 0 : (i > size - 1 ? size - 1 : i);
  else
    return i & mask;
}

// Lookups go one texel at a time and leave raw texels in set 0, for ConvertPoint to decode eight
// at once. The coordinates must already be in w.s and w.t.
template <TexFormat F, bool ClampU, bool ClampV, bool Keyed>
void GatherPoint(Rasterizer::Impl& r, int k, int n) {
  const Tex& t = r.tex[k];
  const uint8_t* bits = t.pb->bits;
  intptr_t pitch = t.pb->pitch;
  const int32_t* s = r.w.s[k];
  const int32_t* tt = r.w.t[k];
  int mw = t.w - 1, mh = t.h - 1;
  for (int i = 0; i < n; ++i) {
    // Coordinates carry eight fraction bits. The arithmetic shift rounds down, so -1 becomes texel
    // -1 and wraps to the last one or clamps to 0.
    int x = Wrap<ClampU>(s[i] >> 8, t.w, mw), y = Wrap<ClampV>(tt[i] >> 8, t.h, mh);
    uint32_t p = ReadTexel<F>(bits + y * pitch, x);
    if constexpr (TexelBytes<F>() == 2)
      r.raw.t16[0][i] = static_cast<uint16_t>(p);
    else
      r.raw.t32[0][i] = p;
    if constexpr (Keyed) {
      // A keyed texel can only clear the flag. The depth test sets the flags afresh, so it has to
      // run before the fetch, or the dropped pixels would come back.
      if ((p & t.key_mask) == t.key) r.w.live[i] = 0;
    }
  }
}

// Gathers the four neighbours of each pixel into sets 0 to 3 (top left, top right, bottom left,
// bottom right) and the fractions into w.fx and w.fy, which ConvertLinear then blends.
template <TexFormat F, bool ClampU, bool ClampV, bool Keyed>
void GatherLinear(Rasterizer::Impl& r, int k, int n) {
  const Tex& t = r.tex[k];
  const uint8_t* bits = t.pb->bits;
  intptr_t pitch = t.pb->pitch;
  const int32_t* s = r.w.s[k];
  const int32_t* tt = r.w.t[k];
  int mw = t.w - 1, mh = t.h - 1;
  auto& raw = r.raw;
  for (int i = 0; i < n; ++i) {
    // Taking off half a texel makes texel centres the points of zero fraction. A coordinate of 640
    // (2.5 texels) gives 512, which is texel 2 with fraction 0; 700 gives 572, texel 2 with
    // fraction 60.
    int u = s[i] - 128, v = tt[i] - 128;
    r.w.fx[i] = static_cast<uint8_t>(u & 255);
    r.w.fy[i] = static_cast<uint8_t>(v & 255);
    // Both neighbours are wrapped separately, so at the right edge x1 goes back to 0 when
    // wrapping, or equals x0 when clamping.
    int x0 = Wrap<ClampU>(u >> 8, t.w, mw), x1 = Wrap<ClampU>((u >> 8) + 1, t.w, mw);
    int y0 = Wrap<ClampV>(v >> 8, t.h, mh), y1 = Wrap<ClampV>((v >> 8) + 1, t.h, mh);
    const uint8_t* row0 = bits + y0 * pitch;
    const uint8_t* row1 = bits + y1 * pitch;
    uint32_t p00 = ReadTexel<F>(row0, x0), p10 = ReadTexel<F>(row0, x1);
    uint32_t p01 = ReadTexel<F>(row1, x0), p11 = ReadTexel<F>(row1, x1);
    if constexpr (TexelBytes<F>() == 2) {
      raw.t16[0][i] = static_cast<uint16_t>(p00);
      raw.t16[1][i] = static_cast<uint16_t>(p10);
      raw.t16[2][i] = static_cast<uint16_t>(p01);
      raw.t16[3][i] = static_cast<uint16_t>(p11);
    } else {
      raw.t32[0][i] = p00;
      raw.t32[1][i] = p10;
      raw.t32[2][i] = p01;
      raw.t32[3][i] = p11;
    }
    if constexpr (Keyed) {
      // One bit for each corner, in the order of the raw sets, which KeyedLinearPixel relies on.
      // The live flag is left alone here, because whether a partly keyed pixel is drawn depends on
      // the fractions as well.
      uint32_t key = t.key, m = t.key_mask;
      raw.keyed[i] =
          ((p00 & m) == key) | (((p10 & m) == key) << 1) | (((p01 & m) == key) << 2) | (((p11 & m) == key) << 3);
    }
  }
}

// The keyed bilinear rule for one pixel (KeyedBilinear).
template <TexFormat F>
void KeyedLinearPixel(Rasterizer::Impl& r, int i, Chan& out) {
  auto& raw = r.raw;
  uint32_t c[4];
  bool k[4];
  for (int j = 0; j < 4; ++j) {
    c[j] = Unpack<F>(TexelBytes<F>() == 2 ? raw.t16[j][i] : raw.t32[j][i]);
    k[j] = (raw.keyed[i] >> j) & 1;
  }
  uint32_t argb = 0;
  // A false result drops the pixel. The store below still happens, but with its live flag at 0 the
  // pixel never reaches the target.
  if (!KeyedBilinear(c, k, r.w.fx[i], r.w.fy[i], argb)) r.w.live[i] = 0;
  Store(out, i, argb);
}

// Decodes in whole blocks of eight, so the last block may run past n into lanes nobody uses.
template <TexFormat F>
void ConvertPoint(Rasterizer::Impl& r, int n, Chan& out) {
  for (int i = 0; i < n; i += 8) {
    __m128i cr, cg, cb, ca;
    UnpackTexels<F>(r.raw, 0, i, cr, cg, cb, ca);
    Store8(out.r + i, cr);
    Store8(out.g + i, cg);
    Store8(out.b + i, cb);
    Store8(out.a + i, ca);
  }
}

// (a * (256 - f) + b * f) >> 8 in each channel, as Lerp8888 does.
inline __m128i Lerp(__m128i a, __m128i b, __m128i f, __m128i g) {
  // The weights f and g add up to 256, so the sum is at most 255 * 256 = 65280 and fits the lane.
  // The result is cut, not rounded: a 100, b 200 and f 64 give 32000 >> 8 = 125.
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, g), _mm_mullo_epi16(b, f)), 8);
}

// Blends the corners along x and then the two results along y. Each step drops its fraction, so
// swapping the axes or merging the steps could change the low bit and break the match with the
// generic stage.
template <TexFormat F>
void ConvertLinear(Rasterizer::Impl& r, int n, bool keyed, Chan& out) {
  // A fraction of 0 gives the other corner a weight of 256, which no longer fits a byte; hence the
  // 16-bit weights.
  const __m128i k256 = _mm_set1_epi16(256);
  for (int i = 0; i < n; i += 8) {
    __m128i fx = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.w.fx + i)), _mm_setzero_si128());
    __m128i fy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.w.fy + i)), _mm_setzero_si128());
    __m128i gx = _mm_sub_epi16(k256, fx), gy = _mm_sub_epi16(k256, fy);
    __m128i c[4][4];
    // All four channels of a corner are decoded together, so the loop below can treat the channels
    // alike, with c indexed by corner and then channel.
    for (int j = 0; j < 4; ++j) UnpackTexels<F>(r.raw, j, i, c[j][0], c[j][1], c[j][2], c[j][3]);
    uint16_t* dst[4] = {out.r, out.g, out.b, out.a};
    for (int ch = 0; ch < 4; ++ch) {
      __m128i top = Lerp(c[0][ch], c[1][ch], fx, gx), bottom = Lerp(c[2][ch], c[3][ch], fx, gx);
      Store8(dst[ch] + i, Lerp(top, bottom, fy, gy));
    }
  }
  // Pixels with at least one keyed corner are done again by the scalar rule. This has to follow
  // the block loop, which would otherwise overwrite them. The keyed bits are written only by the
  // keyed gather, so the flag must be the one FetchFormat chose the gather with.
  if (keyed)
    for (int i = 0; i < n; ++i)
      if (r.raw.keyed[i]) KeyedLinearPixel<F>(r, i, out);
}

// Turns the filter and key flags into template arguments, so the per-pixel loops don't test them.
// The gather must come first, as the conversion reads what it left in r.raw.
template <TexFormat F, bool ClampU, bool ClampV>
void FetchFormat(Rasterizer::Impl& r, int k, bool linear, int n) {
  bool keyed = r.tex[k].keyed;
  Chan& out = r.w.texel[k];
  if (linear) {
    if (keyed)
      GatherLinear<F, ClampU, ClampV, true>(r, k, n);
    else
      GatherLinear<F, ClampU, ClampV, false>(r, k, n);
    ConvertLinear<F>(r, n, keyed, out);
  } else {
    if (keyed)
      GatherPoint<F, ClampU, ClampV, true>(r, k, n);
    else
      GatherPoint<F, ClampU, ClampV, false>(r, k, n);
    ConvertPoint<F>(r, n, out);
  }
}

// Each axis picks its own addressing, so a texture can clamp in one direction and wrap in the
// other.
template <TexFormat F>
void FetchAddressing(Rasterizer::Impl& r, int k, bool linear, int n) {
  const StageSetup& s = r.st.stage[k];
  if (s.clamp_u) {
    if (s.clamp_v)
      FetchFormat<F, true, true>(r, k, linear, n);
    else
      FetchFormat<F, true, false>(r, k, linear, n);
  } else {
    if (s.clamp_v)
      FetchFormat<F, false, true>(r, k, linear, n);
    else
      FetchFormat<F, false, false>(r, k, linear, n);
  }
}

// Blending of eight pixels, as BlendWrite in raster.cpp.
template <Blend B>
inline __m128i BlendChannel(__m128i s, __m128i d, __m128i sa) {
  const __m128i k255 = _mm_set1_epi16(255);
  if constexpr (B == Blend::Replace) {
    return s;
  } else if constexpr (B == Blend::Alpha) {
    // Both products are summed before the single rounding; rounding each with Mul255 could come
    // out one off.
    return Lerp255(s, d, sa);
  } else if constexpr (B == Blend::AddAlpha) {
    // The sum is at most 510, well within signed range, so the signed minimum saturates correctly.
    return _mm_min_epi16(_mm_add_epi16(Mul255(s, sa), d), k255);
  } else if constexpr (B == Blend::Add) {
    return _mm_min_epi16(_mm_add_epi16(s, d), k255);
  } else if constexpr (B == Blend::MulSrc) {
    return Mul255(d, s);
  } else {
    // What remains is MulInvSrc, the target times 255 less the source: a source of 255 blacks it
    // out, and a source of 0 leaves it as it was.
    return Mul255(d, _mm_sub_epi16(k255, s));
  }
}

// dst already points at the first of the eight pixels, while i only indexes the channels and the
// flags. All eight pixels are read and stored back, the dead ones with their old value, so all
// eight must be accessible memory; WriteSpan sees to that at the end of a row.
template <TargetFormat T, Blend B>
void WriteBlock(uint8_t* dst, const Chan& c, const uint8_t* live, int i) {
  __m128i sr = Load8(c.r + i), sg = Load8(c.g + i), sb = Load8(c.b + i), sa = Load8(c.a + i);
  __m128i m = LiveMask16(live + i);
  if constexpr (T == TargetFormat::R5G6B5 || T == TargetFormat::X1R5G5B5) {
    constexpr TexFormat F = T == TargetFormat::R5G6B5 ? TexFormat::R5G6B5 : TexFormat::X1R5G5B5;
    __m128i* p = reinterpret_cast<__m128i*>(dst);
    __m128i old = _mm_loadu_si128(p);
    // Replace needs the old pixels only for the merge under the mask, so their decoding is
    // skipped.
    if constexpr (B != Blend::Replace) {
      __m128i dr, dg, db, da;
      Unpack16<F>(old, dr, dg, db, da);
      sr = BlendChannel<B>(sr, dr, sa);
      sg = BlendChannel<B>(sg, dg, sa);
      sb = BlendChannel<B>(sb, db, sa);
    }
    __m128i v;
    // The low bits are cut, not rounded: a red of 135 is stored as 135 >> 3 = 16, as 128 is.
    if constexpr (T == TargetFormat::R5G6B5)
      v = _mm_or_si128(
          _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(sr, 3), 11), _mm_slli_epi16(_mm_srli_epi16(sg, 2), 5)),
          _mm_srli_epi16(sb, 3));
    else
      v = _mm_or_si128(
          _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(sr, 3), 10), _mm_slli_epi16(_mm_srli_epi16(sg, 3), 5)),
          _mm_srli_epi16(sb, 3));
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, old)));
  } else {
    constexpr bool kAlpha = T == TargetFormat::A8R8G8B8;
    __m128i* p = reinterpret_cast<__m128i*>(dst);
    __m128i lo = _mm_loadu_si128(p), hi = _mm_loadu_si128(p + 1);
    if constexpr (B != Blend::Replace) {
      __m128i dr, dg, db, da;
      Unpack32(lo, hi, kAlpha, dr, dg, db, da);
      __m128i a = sa;
      sr = BlendChannel<B>(sr, dr, a);
      sg = BlendChannel<B>(sg, dg, a);
      sb = BlendChannel<B>(sb, db, a);
      // The target's alpha goes through the same blend as the colours, with the source alpha as
      // both value and factor. Under Alpha, 128 over 255 gives (128 * 128 + 255 * 127) / 255,
      // rounded to 191.
      if constexpr (kAlpha) sa = BlendChannel<B>(sa, da, a);
    }
    __m128i vlo, vhi;
    // A target without alpha gets 0 in the top byte of each pixel drawn; dead pixels keep the byte
    // they had.
    Pack32(sr, sg, sb, kAlpha ? sa : _mm_setzero_si128(), vlo, vhi);
    // Doubling each 16-bit mask lane gives a 32-bit mask for each pixel.
    __m128i mlo = _mm_unpacklo_epi16(m, m), mhi = _mm_unpackhi_epi16(m, m);
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(mlo, vlo), _mm_andnot_si128(mlo, lo)));
    _mm_storeu_si128(p + 1, _mm_or_si128(_mm_and_si128(mhi, vhi), _mm_andnot_si128(mhi, hi)));
  }
}

template <TargetFormat T, Blend B>
void WriteSpan(uint8_t* row, const Chan& c, const uint8_t* live, int n) {
  constexpr int bpp = (T == TargetFormat::R5G6B5 || T == TargetFormat::X1R5G5B5) ? 2 : 4;
  // For n = 13, whole is 8: one block goes straight to the row, and the other five pixels go
  // through the copy.
  int whole = n & ~7;
  for (int i = 0; i < whole; i += 8) WriteBlock<T, B>(row + i * bpp, c, live, i);
  if (whole < n) {
    // The last pixels go through a copy, so that nothing past the span is read or written;
    // the lanes past it are masked off.
    alignas(16) uint8_t tmp[8 * 4];
    // WriteBlock indexes the flags from whole on and loads eight of them, so the copy keeps the
    // span's indexing and has eight spare zeros. It holds spans of up to kSpan pixels.
    uint8_t mask[kSpan + 8] = {};
    int rest = n - whole;
    std::memcpy(tmp, row + whole * bpp, rest * bpp);
    std::memcpy(mask + whole, live + whole, rest);
    WriteBlock<T, B>(tmp, c, mask, whole);
    std::memcpy(row + whole * bpp, tmp, rest * bpp);
  }
}

// The default case stands for MulInvSrc. Blend::Generic must not get here, as it would be drawn as
// that; ChooseFastStages leaves fast_write off for it.
template <TargetFormat T>
void WriteTarget(Blend b, uint8_t* row, const Chan& c, const uint8_t* live, int n) {
  switch (b) {
    case Blend::Replace:
      WriteSpan<T, Blend::Replace>(row, c, live, n);
      break;
    case Blend::Alpha:
      WriteSpan<T, Blend::Alpha>(row, c, live, n);
      break;
    case Blend::AddAlpha:
      WriteSpan<T, Blend::AddAlpha>(row, c, live, n);
      break;
    case Blend::Add:
      WriteSpan<T, Blend::Add>(row, c, live, n);
      break;
    case Blend::MulSrc:
      WriteSpan<T, Blend::MulSrc>(row, c, live, n);
      break;
    default:
      WriteSpan<T, Blend::MulInvSrc>(row, c, live, n);
      break;
  }
}

// An op other than the three named is taken as a saturating add, so callers may only pass ops that
// PlainOp accepted in ChooseFastStages. The output is written in whole blocks of eight, past n if
// need be.
void OpArrays(DWORD op, const uint16_t* a, const uint16_t* b, uint16_t* out, int n) {
  for (int i = 0; i < n; i += 8) {
    __m128i x = Load8(a + i), y = Load8(b + i);
    __m128i v = op == D3DTOP_MODULATE     ? Mul255(x, y)
                : op == D3DTOP_SELECTARG1 ? x
                : op == D3DTOP_SELECTARG2 ? y
                                          : _mm_min_epi16(_mm_add_epi16(x, y), _mm_set1_epi16(255));
    Store8(out + i, v);
  }
}

}  // namespace

// Decides stage by stage which fast versions fit the current state. The flags are cleared first,
// so each early exit or failed condition leaves the generic stage in charge.
void Rasterizer::Impl::ChooseFastStages() {
  fast_depth = fast_combine = fast_write = fast_coords = false;
  fast_fetch[0] = fast_fetch[1] = false;
  if (GetTestSettings().generic_pixel_stages) return;
  fast_coords = true;
  // With the depth test off the comparison doesn't matter, and FastDepthTest then only works out
  // the values. With it on, just the three functions it can compare are let through.
  fast_depth = need_z && (zbytes == 2 || zbytes == 4) &&
               (!st.z_test || st.z_func == D3DCMP_LESSEQUAL || st.z_func == D3DCMP_LESS || st.z_func == D3DCMP_ALWAYS);
  for (int k = 0; k < 2; ++k) {
    const Tex& t = tex[k];
    if (!t.sampled || (bump && k == 0)) continue;
    bool format = t.format == TexFormat::R5G6B5 || t.format == TexFormat::X1R5G5B5 || t.format == TexFormat::X8R8G8B8 ||
                  t.format == TexFormat::A8R8G8B8;
    const StageSetup& s = st.stage[k];
    // Only a wrapped axis needs a power of two, because Wrap masks there. A width of 100 is fine
    // when clamped, but 99 as a mask would skip texels.
    bool addressing = (s.clamp_u || IsPow2(t.w)) && (s.clamp_v || IsPow2(t.h));
    fast_fetch[k] = format && addressing;
  }
  if (st.stage_count == 0) {
    fast_combine = true;
  } else if (st.stage_count == 1) {
    // FastCombine reads stage 0 alone, so two stages leave fast_combine off.
    const StageSetup& s = st.stage[0];
    bool colour = PlainOp(s.color_op) && PlainArg(s.color_arg1) && PlainArg(s.color_arg2);
    bool alpha =
        s.alpha_op == D3DTOP_DISABLE || (PlainOp(s.alpha_op) && PlainArg(s.alpha_arg1) && PlainArg(s.alpha_arg2));
    fast_combine = colour && alpha && !bump;
  }
  fast_write = blend != Blend::Generic;
}

// Fills w.z with the depths and w.live with the results, and returns whether any pixel passed, so
// that false means the chunk draws nothing.
bool Rasterizer::Impl::FastDepthTest(int y, int x, int n) {
  // The plane is evaluated at the span's start, not at x, and then stepped by the rounded integer
  // slope. Every chunk of a span thus continues the same sequence; starting anew at x could round
  // differently.
  double zs = z.c + z.dx * (span_x - ox) + z.dy * (y - oy);
  // Depths have 16 fraction bits here, and 32768 is the half that makes the later shift round to
  // nearest.
  int64_t dz = Round(z.dx), z0 = Round(zs) + 32768 - zbias + dz * (x - span_x);
  int64_t zl = z0 + dz * (n - 1);
  int64_t lim = static_cast<int64_t>(zmax) << 16;
  // Depth is linear along the row, so checking both ends covers the pixels between. Values known
  // to be non-negative also allow the logical shift below, as SSE2 has no arithmetic one for
  // 64-bit lanes.
  if (!(z0 >= 0 && z0 <= lim && zl >= 0 && zl <= lim)) return DepthTest(y, x, n);
  // Depth values: two 64-bit lanes at a time, the top bits kept.
  {
    // The low lane holds the first pixel and the high lane the second, so each step moves on by
    // two pixels.
    __m128i v = _mm_set_epi64x(z0 + dz, z0), step = _mm_set1_epi64x(2 * dz);
    for (int i = 0; i < n; i += 4) {
      __m128i a = _mm_srli_epi64(v, 16);
      v = _mm_add_epi64(v, step);
      __m128i b = _mm_srli_epi64(v, 16);
      v = _mm_add_epi64(v, step);
      // Picks the low half of each 64-bit lane, four depths in pixel order. Groups of four may run
      // past n; those extra depths are never used.
      __m128i packed = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(2, 0, 2, 0)),
                                          _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w.z + i), packed);
    }
  }
  // The depths are worked out before this exit, so w.z is filled even when nothing is compared.
  if (!st.z_test || st.z_func == D3DCMP_ALWAYS) {
    std::memset(w.live, 1, n);
    return true;
  }
  const uint8_t* row = zbits + static_cast<intptr_t>(y) * zpitch + static_cast<intptr_t>(x) * zbytes;
  bool less = st.z_func == D3DCMP_LESS;
  int whole = n & ~7;
  const __m128i one = _mm_set1_epi8(1);
  // Eight pass flags (bytes 0 or 1) of the pixels from i on, against depth values at zrow.
  auto block = [&](const uint8_t* zrow, int i) {
    __m128i fail;  // lanes where the new depth loses
    if (zbytes == 4) {
      // SSE2 compares only signed numbers. Flipping the top bit keeps the unsigned order:
      // 0x7FFFFFFF becomes -1 and 0x80000000 becomes 0.
      const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
      const __m128i* zp = reinterpret_cast<const __m128i*>(zrow);
      __m128i n0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.z + i)), sign);
      __m128i n1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.z + i + 4)), sign);
      __m128i o0 = _mm_xor_si128(_mm_loadu_si128(zp), sign), o1 = _mm_xor_si128(_mm_loadu_si128(zp + 1), sign);
      __m128i g0 = _mm_cmpgt_epi32(n0, o0), g1 = _mm_cmpgt_epi32(n1, o1);
      // Under LESSEQUAL a pixel fails when its depth is greater than the stored one; LESS makes
      // equal depths fail too.
      if (less) {
        g0 = _mm_or_si128(g0, _mm_cmpeq_epi32(n0, o0));
        g1 = _mm_or_si128(g1, _mm_cmpeq_epi32(n1, o1));
      }
      fail = _mm_packs_epi32(g0, g1);
    } else {
      // 16-bit values compared as signed numbers less 32768.
      const __m128i bias = _mm_set1_epi32(32768);
      // The bias has to come off before the pack, which saturates at 32767: 40000 would be
      // clipped, but 7232 passes unchanged. Flipping the top bit of the stored 40000 gives 7232 as
      // well, so the two compare correctly.
      __m128i n0 = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.z + i)), bias);
      __m128i n1 = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.z + i + 4)), bias);
      __m128i nz = _mm_packs_epi32(n0, n1);
      __m128i oz = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zrow)),
                                 _mm_set1_epi16(static_cast<short>(0x8000)));
      fail = _mm_cmpgt_epi16(nz, oz);
      if (less) fail = _mm_or_si128(fail, _mm_cmpeq_epi16(nz, oz));
    }
    // Inverts the fail lanes and narrows them to bytes. The upper eight bytes are zero, so
    // collecting whole registers in any counts nothing but real flags.
    return _mm_and_si128(_mm_packs_epi16(_mm_andnot_si128(fail, _mm_set1_epi16(-1)), _mm_setzero_si128()), one);
  };
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < whole; i += 8) {
    __m128i pass = block(row + i * zbytes, i);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w.live + i), pass);
    any = _mm_or_si128(any, pass);
  }
  bool drawn = _mm_movemask_epi8(_mm_cmpgt_epi8(any, _mm_setzero_si128())) != 0;
  if (whole < n) {
    // The last depth values go through a copy, so that nothing past the span is read.
    alignas(16) uint8_t tmp[8 * 4] = {};
    alignas(16) uint8_t live[16];
    int rest = n - whole;
    std::memcpy(tmp, row + whole * zbytes, rest * zbytes);
    // The block yields a full register, so it goes to a local array and only the first rest flags
    // are copied out. Lanes past the span were compared with zeros and are ignored here, also in
    // the returned result.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(live), block(tmp, whole));
    std::memcpy(w.live + whole, live, rest);
    for (int i = 0; i < rest; ++i) drawn |= live[i] != 0;
  }
  return drawn;
}

// Writes the texture coordinates of a chunk with eight fraction bits, as the gathers expect. On
// false nothing has been written, and the caller must get the coordinates another way.
bool Rasterizer::Impl::FastCoordinates(int k, int y, int x, int n) {
  if (!affine || !fast_coords) return false;
  const TexPlanes& t = tp[k];
  double px = span_x - ox, py = y - oy;
  double u0 = t.u.c + t.u.dx * px + t.u.dy * py;
  double v0 = t.v.c + t.v.dx * px + t.v.dy * py;
  // Sixteen fraction bits are kept while stepping, and 128 is half of what the shift by 8 drops.
  // For u0 = 2.5, S is 163840 + 128, which shifts to 640. As with depth, the steps count from
  // span_x so that chunks join up.
  int64_t dS = Round(t.u.dx * 65536.0), S = Round(u0 * 65536.0) + 128 + dS * (x - span_x);
  int64_t dT = Round(t.v.dx * 65536.0), T = Round(v0 * 65536.0) + 128 + dT * (x - span_x);
  // 32-bit lanes give the generic stage's numbers while nothing overflows them.
  int64_t last = n + 3;
  // The end checked lies beyond the last lane of the final group of four. Coordinates are linear,
  // so both ends bound the rest, and limits of 2^30 leave headroom for the last step after the
  // final store.
  auto fits = [&](int64_t a, int64_t d) {
    int64_t e = a + d * last;
    return a > -(int64_t{1} << 30) && a < (int64_t{1} << 30) && e > -(int64_t{1} << 30) && e < (int64_t{1} << 30);
  };
  if (!fits(S, dS) || !fits(T, dT)) return false;
  int32_t s32 = static_cast<int32_t>(S), ds32 = static_cast<int32_t>(dS);
  int32_t t32 = static_cast<int32_t>(T), dt32 = static_cast<int32_t>(dT);
  __m128i vs = _mm_setr_epi32(s32, s32 + ds32, s32 + 2 * ds32, s32 + 3 * ds32), ss = _mm_set1_epi32(4 * ds32);
  __m128i vt = _mm_setr_epi32(t32, t32 + dt32, t32 + 2 * dt32, t32 + 3 * dt32), st4 = _mm_set1_epi32(4 * dt32);
  for (int i = 0; i < n; i += 4) {
    // The shift must be arithmetic, so that coordinates left of or above the texture stay negative
    // and round down before they are wrapped.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w.s[k] + i), _mm_srai_epi32(vs, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w.t[k] + i), _mm_srai_epi32(vt, 8));
    vs = _mm_add_epi32(vs, ss);
    vt = _mm_add_epi32(vt, st4);
  }
  return true;
}

// Needs the coordinates of stage k in w.s and w.t, and leaves the colours in w.texel[k]. The
// default case is A8R8G8B8, the one format left of the four that ChooseFastStages accepts.
void Rasterizer::Impl::FastFetch(int k, bool linear, int n) {
  switch (tex[k].format) {
    case TexFormat::R5G6B5:
      FetchAddressing<TexFormat::R5G6B5>(*this, k, linear, n);
      break;
    case TexFormat::X1R5G5B5:
      FetchAddressing<TexFormat::X1R5G5B5>(*this, k, linear, n);
      break;
    case TexFormat::X8R8G8B8:
      FetchAddressing<TexFormat::X8R8G8B8>(*this, k, linear, n);
      break;
    default:
      FetchAddressing<TexFormat::A8R8G8B8>(*this, k, linear, n);
      break;
  }
}

// Leaves the pixel colour in w.cur for FastWrite. It expects the texels of stage 0 to be fetched
// already if the stage reads a texture.
void Rasterizer::Impl::FastCombine(int n) {
  Chan& out = w.cur;
  if (st.stage_count == 0) {
    for (int i = 0; i < n; i += 8) {
      Store8(out.r + i, Load8(w.diffuse.r + i));
      Store8(out.g + i, Load8(w.diffuse.g + i));
      Store8(out.b + i, Load8(w.diffuse.b + i));
      Store8(out.a + i, Load8(w.diffuse.a + i));
    }
  } else {
    const StageSetup& s = st.stage[0];
    // Without a texture buffer there are no fetched texels to read, so white takes their place.
    const Chan* texture = tex[0].pb ? &w.texel[0] : &white;
    auto source = [&](DWORD arg) -> const Chan* {
      switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_TEXTURE:
          return texture;
        case D3DTA_TFACTOR:
          return &tfactor;
        case D3DTA_SPECULAR:
          return &w.specular;
        default:
          return &w.diffuse;  // DIFFUSE, and CURRENT at the first stage
      }
    };
    const Chan* a = source(s.color_arg1);
    const Chan* b = source(s.color_arg2);
    OpArrays(s.color_op, a->r, b->r, out.r, n);
    OpArrays(s.color_op, a->g, b->g, out.g, n);
    OpArrays(s.color_op, a->b, b->b, out.b, n);
    // A disabled alpha op passes the diffuse alpha on; both arguments are given the same array,
    // though SELECTARG1 uses just the first.
    if (s.alpha_op == D3DTOP_DISABLE)
      OpArrays(D3DTOP_SELECTARG1, w.diffuse.a, w.diffuse.a, out.a, n);
    else
      OpArrays(s.alpha_op, source(s.alpha_arg1)->a, source(s.alpha_arg2)->a, out.a, n);
  }
  // Specular is added after the stage and saturates, so 200 + 100 gives 255. Alpha is left as it
  // was.
  if (st.specular) {
    const __m128i k255 = _mm_set1_epi16(255);
    for (int i = 0; i < n; i += 8) {
      Store8(out.r + i, _mm_min_epi16(_mm_add_epi16(Load8(out.r + i), Load8(w.specular.r + i)), k255));
      Store8(out.g + i, _mm_min_epi16(_mm_add_epi16(Load8(out.g + i), Load8(w.specular.g + i)), k255));
      Store8(out.b + i, _mm_min_epi16(_mm_add_epi16(Load8(out.b + i), Load8(w.specular.b + i)), k255));
    }
  }
}

// Draws w.cur under w.live, so it must come after the combine and whatever clears flags. The row
// offset is worked out at pointer width before the pixel offset is added.
void Rasterizer::Impl::FastWrite(int y, int x, int n) {
  switch (st.target_format) {
    case TargetFormat::R5G6B5:
      WriteTarget<TargetFormat::R5G6B5>(blend, tbits + static_cast<intptr_t>(y) * tpitch + x * 2, w.cur, w.live, n);
      break;
    case TargetFormat::X1R5G5B5:
      WriteTarget<TargetFormat::X1R5G5B5>(blend, tbits + static_cast<intptr_t>(y) * tpitch + x * 2, w.cur, w.live, n);
      break;
    case TargetFormat::X8R8G8B8:
      WriteTarget<TargetFormat::X8R8G8B8>(blend, tbits + static_cast<intptr_t>(y) * tpitch + x * 4, w.cur, w.live, n);
      break;
    case TargetFormat::A8R8G8B8:
      WriteTarget<TargetFormat::A8R8G8B8>(blend, tbits + static_cast<intptr_t>(y) * tpitch + x * 4, w.cur, w.live, n);
      break;
  }
}

#else  // without SSE2 every stage is the generic one

// With all flags off no fast stage is chosen; the functions below still give the generic results
// if they are called.
void Rasterizer::Impl::ChooseFastStages() {
  fast_depth = fast_combine = fast_write = fast_coords = false;
  fast_fetch[0] = fast_fetch[1] = false;
}
bool Rasterizer::Impl::FastDepthTest(int y, int x, int n) { return DepthTest(y, x, n); }
bool Rasterizer::Impl::FastCoordinates(int, int, int, int) { return false; }
// The gathers of the SSE2 version wrap or clamp for themselves, whereas the generic fetch needs
// Address to run first.
void Rasterizer::Impl::FastFetch(int k, bool linear, int n) {
  Address(k, linear, n);
  FetchColour(k, linear, n);
}
void Rasterizer::Impl::FastCombine(int n) { Combine(n); }
void Rasterizer::Impl::FastWrite(int y, int x, int n) { WriteColour(y, x, n); }

#endif

}  // namespace win::d3d
