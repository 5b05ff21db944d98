/*
 * Blends one block of pixels onto another by alpha mix, saturating add or saturating subtract, and
 * adds or subtracts one colour over a block, for 16-, 24- and 32-bit pixels. Each public call
 * picks a template instance, which checks the depth and colour masks, accepts an empty block as
 * done, and then hands the rows to a plain integer loop or an SSE2 loop. The SSE2 loops take whole
 * groups of pixels and finish each row one pixel at a time with the same arithmetic, so both paths
 * must round and saturate alike. The only state kept between calls is the processor answer and the
 * value that may override it, which matter when the path is left on automatic.
 */
#include "engine/graphics/blitters.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/kernel/sysinfo.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VTRL_BLIT_VECTOR 1
#else
// Without SSE2 at build time the vector loops don't exist, and even an explicit request for the
// vector path runs the plain one.
#define VTRL_BLIT_VECTOR 0
#endif

namespace {

// -1 lets the processor decide; 0 or 1 replaces its answer. Atomic because it may be set while
// another thread blends.
std::atomic<int> g_mmx_answer{-1};

enum class Op { Alpha, Add, Sub };

// Pixels go through memcpy because a row may start at any address; the copy avoids misaligned and
// wrongly typed access and still becomes a plain load.
inline uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint32_t v) {
  uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// The first byte lands in bits 0 to 7 and bits 24 to 31 are 0, so the result compares directly
// with a key cut to 24 bits.
inline uint32_t Load24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
inline void Store24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

// A 16-bit colour field: its value is (pixel >> shift) & max.
struct Field {
  int shift = 0;
  int width = 0;
  // Equals 2^width - 1. It is 0 for an absent channel, which the loops use as the sign to skip it.
  uint32_t max = 0;
};

struct Format16 {
  Field field[3];
  // All bits that belong to some channel. The black test looks through it, so a stray bit outside
  // the channels doesn't make a black pixel count as coloured.
  uint32_t colour_mask = 0;
};

// Fields are one run of at most 8 bits inside the low 16, so that every product of the loops
// (field × 256 at most) fits a 16-bit lane.
bool MakeField(uint32_t mask, Field* f) {
  *f = Field{};
  // An empty mask is accepted as a channel the format lacks; the field stays all zero.
  if (!mask) return true;
  if (mask > 0xFFFF) return false;
  int shift = 0;
  while (!((mask >> shift) & 1u)) ++shift;
  uint32_t run = mask >> shift;
  // Adding 1 to an unbroken run of ones clears all of them, so any overlap means a gap. 0x07E0
  // gives run 0x3F, and 0x3F & 0x40 is 0; a run of 101 binary gives 5 & 6 = 4 and is refused.
  if (run & (run + 1)) return false;
  int width = 0;
  while ((run >> width) & 1u) ++width;
  // The fills rely on this limit as well: they shift by 8 - width, which must not go negative.
  if (width > 8) return false;
  *f = Field{shift, width, run};
  return true;
}

// On false, out may be partly filled and must not be used.
bool MakeFormat16(const PixelLayout& pf, Format16* out) {
  if (!MakeField(pf.r_mask, &out->field[0]) || !MakeField(pf.g_mask, &out->field[1]) ||
      !MakeField(pf.b_mask, &out->field[2]))
    return false;
  out->colour_mask = (pf.r_mask | pf.g_mask | pf.b_mask) & 0xFFFF;
  return true;
}

inline const uint8_t* SourceRow(const BlitBlock& b, int row) {
  // Only the source is read bottom up; the destination still runs from the top. With height 4, row
  // 0 takes source row 3.
  int r = (b.mirror & kBlitMirrorUpDown) ? b.height - 1 - row : row;
  // The product is formed at pointer width, so a tall surface can't overflow int and a negative
  // pitch works.
  return b.src + static_cast<intptr_t>(r) * b.src_pitch;
}
inline uint8_t* DestRow(uint8_t* base, int pitch, int row) { return base + static_cast<intptr_t>(row) * pitch; }

// --- Plain path ---------------------------------------------------------------------------------

// Two 16-bit pixels in one 32-bit word, each field taken down to bit 0 of its half; every
// intermediate stays below 2^16 in its half, so the halves never carry into each other.
template <Op op>
uint32_t Combine16x2(uint32_t sw, uint32_t dw, const Format16& f, uint32_t a) {
  // Starts from 0 and collects only channel bits, so a drawn pixel loses any destination bit
  // outside the three masks. A lone pixel may be passed with the upper half 0; the caller stores
  // the low half.
  uint32_t out = 0;
  for (const Field& fl : f.field) {
    if (!fl.max) continue;
    uint32_t m2 = fl.max | (fl.max << 16);
    uint32_t s = (sw >> fl.shift) & m2;
    uint32_t d = (dw >> fl.shift) & m2;
    uint32_t v;
    if constexpr (op == Op::Alpha) {
      // The shift by 8 pushes low bits of the upper half into the top of the lower one, and the
      // mask removes them. The two weights add up to 256, so the result can't exceed the field: s
      // = 31, d = 0, a = 128 gives 3968 >> 8 = 15.
      v = ((s * a + d * (256 - a)) >> 8) & m2;
    } else {
      uint32_t sa = ((s * a) >> 8) & m2;
      uint32_t ones = 1u | (1u << 16);
      if constexpr (op == Op::Add) {
        uint32_t sum = d + sa;
        // The sum is below 2^(width + 1), so the bit just above the field tells of overflow.
        // Multiplied by max it becomes a field of ones: with width 5, 20 + 15 = 35 has bit 5 set
        // and the result is 31.
        uint32_t over = (sum >> fl.width) & ones;
        v = (sum | (over * fl.max)) & m2;
      } else {
        // A guard bit above each field absorbs the borrow, so one half never borrows from the
        // other. It survives only when d >= sa. With width 5, 20 - 15 is 52 - 15 = 37, guard set,
        // result 5; 10 - 15 is 42 - 15 = 27, guard gone, result 0.
        uint32_t t = (d | (ones << fl.width)) - sa;
        uint32_t keep = (t >> fl.width) & ones;
        v = t & (keep * fl.max);
      }
    }
    out |= v << fl.shift;
  }
  return out;
}

template <Op op>
inline bool Skip16(uint32_t s, const BlitBlock& b, const Format16& f) {
  // The key is compared with the whole 16-bit pixel, including bits outside the channels, and only
  // when the block is keyed.
  if constexpr (op == Op::Alpha) return b.keyed && s == (b.key & 0xFFFF);
  // Add and subtract ignore the key: black has nothing to give, so it is what they pass over.
  return (s & f.colour_mask) == 0;
}

template <Op op>
void Plain16(const BlitBlock& b, const Format16& f, uint32_t a) {
  const bool lr = b.mirror & kBlitMirrorLeftRight;
  const int w = b.width;
  for (int y = 0; y < b.height; ++y) {
    const uint8_t* s = SourceRow(b, y);
    uint8_t* d = DestRow(b.dst, b.dst_pitch, y);
    // Left-right mirroring changes only the source column; pixels are always written from left to
    // right.
    auto src_at = [&](int i) { return Load16(s + 2 * (lr ? w - 1 - i : i)); };
    int i = 0;
    for (; i + 1 < w; i += 2) {
      uint32_t s0 = src_at(i), s1 = src_at(i + 1);
      bool k0 = Skip16<op>(s0, b, f), k1 = Skip16<op>(s1, b, f);
      if (k0 && k1) continue;
      uint32_t dw = Load32(d + 2 * i);
      uint32_t r = Combine16x2<op>(s0 | (s1 << 16), dw, f, a);
      // Pixel i is the low half of the word, as the first two bytes in memory are the low ones. A
      // skipped pixel gets its destination half back unchanged, including bits outside the
      // channels.
      uint32_t keep = (k0 ? 0xFFFFu : 0u) | (k1 ? 0xFFFF0000u : 0u);
      Store32(d + 2 * i, (r & ~keep) | (dw & keep));
    }
    // An odd last pixel is read and written as two bytes, since a 32-bit access would reach past
    // the row.
    if (i < w) {
      uint32_t s0 = src_at(i);
      if (!Skip16<op>(s0, b, f)) Store16(d + 2 * i, Combine16x2<op>(s0, Load16(d + 2 * i), f, a));
    }
  }
}

template <Op op>
inline void Pixel8(const uint8_t* s, uint8_t* d, uint32_t a, const BlitBlock& b) {
  uint32_t sv = Load24(s);
  if constexpr (op == Op::Alpha) {
    // Only three bytes are compared and written, so at 32 bits the source's fourth byte has no
    // influence and the destination's keeps its value.
    if (b.keyed && sv == (b.key & 0xFFFFFF)) return;
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (256 - a)) >> 8);
  } else {
    if (sv == 0) return;
    for (int c = 0; c < 3; ++c) {
      // The source is scaled and rounded down before the sum is limited. For s = 200 and a = 128,
      // sa is 100, so 180 becomes 255 on add and 80 on subtract.
      int sa = static_cast<int>((s[c] * a) >> 8);
      d[c] = static_cast<uint8_t>(op == Op::Add ? std::min(255, d[c] + sa) : std::max(0, d[c] - sa));
    }
  }
}

template <Op op>
void Plain8(const BlitBlock& b, int bpp, uint32_t a) {
  const bool lr = b.mirror & kBlitMirrorLeftRight;
  const int w = b.width;
  for (int y = 0; y < b.height; ++y) {
    const uint8_t* s = SourceRow(b, y);
    uint8_t* d = DestRow(b.dst, b.dst_pitch, y);
    for (int i = 0; i < w; ++i) Pixel8<op>(s + bpp * (lr ? w - 1 - i : i), d + bpp * i, a, b);
  }
}

// --- Vector path --------------------------------------------------------------------------------

#if VTRL_BLIT_VECTOR

#define VTRL_INLINE inline __attribute__((always_inline))

// Lanes 0 to 7 become 3 2 1 0 7 6 5 4 after the two shuffles within the halves, then 7 6 5 4 3 2 1
// 0 when the halves change places.
VTRL_INLINE __m128i Reverse16(__m128i v) {
  v = _mm_shufflelo_epi16(v, 0x1B);
  v = _mm_shufflehi_epi16(v, 0x1B);
  return _mm_shuffle_epi32(v, 0x4E);
}

// Where the fields of a 16-bit pixel lie. The two formats the display gives are fixed, so that
// their shifts and masks become constants of the loops; any other comes from the surface.
struct Layout565 {
  static constexpr int Shift(int c) { return c == 0 ? 11 : c == 1 ? 5 : 0; }
  static constexpr int Width(int c) { return c == 1 ? 6 : 5; }
};
struct Layout555 {
  static constexpr int Shift(int c) { return c == 0 ? 10 : c == 1 ? 5 : 0; }
  static constexpr int Width(int c) { return 5 + 0 * c; }
};
// Offers the same calls as the fixed layouts. An absent channel has width 0, and the row loops
// must test that before they build a field.
struct LayoutAny {
  explicit LayoutAny(const Format16& f) {
    for (int c = 0; c < 3; ++c) {
      shift[c] = f.field[c].shift;
      width[c] = f.field[c].width;
    }
  }
  int Shift(int c) const { return shift[c]; }
  int Width(int c) const { return width[c]; }
  int shift[3], width[3];
};

VTRL_INLINE __m128i Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }

// A field taken down to bit 0 of each lane.
VTRL_INLINE __m128i Extract(__m128i v, int k, int n) {
  // The logical shift brings in zeros, so the topmost field needs no mask. A field at bit 0 needs
  // no shift in turn.
  if (k + n == 16) return _mm_srli_epi16(v, k);
  if (k == 0) return _mm_and_si128(v, Set16((1 << n) - 1));
  return _mm_and_si128(_mm_srli_epi16(v, k), Set16((1 << n) - 1));
}

// One field of eight pixels at its place. Alpha works on the field taken down to bit 0 (the
// products need all 16 bits); add and subtract leave the fields in place: with a < 256,
// mulhi(S, a << 8) is (s × a) >> 8 at the field's place plus bits below it, which the mask
// drops, and saturation is against the field's mask.
template <Op op>
VTRL_INLINE __m128i Field16(__m128i s, __m128i d, int k, int n, __m128i a, __m128i ia, __m128i a8, bool full) {
  if constexpr (op == Op::Alpha) {
    // Both products together are at most 255 × 256 = 65280, which fits an unsigned 16-bit lane.
    // The shifted result fits its field, so no mask is needed before it goes back to its place.
    __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(Extract(s, k, n), a), _mm_mullo_epi16(Extract(d, k, n), ia)), 8);
    return k ? _mm_slli_epi16(v, k) : v;
  } else {
    const __m128i mask = Set16(((1 << n) - 1) << k);
    __m128i sa = _mm_and_si128(s, mask);
    if (!full) {
      sa = _mm_mulhi_epu16(sa, a8);
      // A field at bit 0 has no bits below it, and the scaled value is never larger than the
      // source, so the mask is needed only for k above 0.
      if (k) sa = _mm_and_si128(sa, mask);
    }
    const __m128i df = _mm_and_si128(d, mask);
    // Both values are multiples of the field's lowest bit, so the difference stays inside the
    // field, and a negative one saturates to 0.
    if constexpr (op == Op::Sub) return _mm_subs_epu16(df, sa);
    // The top field's sum can pass 16 bits, so the lane's own saturation catches it: 0xF800 +
    // 0x0800 gives 0xFFFF, which the mask cuts to 0xF800.
    if (k + n == 16) return _mm_and_si128(_mm_adds_epu16(df, sa), mask);
    // A lower field's sum fits the lane, and the excess over the mask is taken off. For green in
    // 565, 0x0900 exceeds 0x07E0 by 0x0120, which leaves 0x07E0.
    const __m128i sum = _mm_add_epi16(df, sa);
    return _mm_sub_epi16(sum, _mm_subs_epu16(sum, mask));  // min(sum, mask)
  }
}

template <Op op, bool lr, class L>
void Vector16Rows(const BlitBlock& b, const Format16& f, uint32_t a, const L& l) {
  const __m128i va = Set16(static_cast<int>(a)), via = Set16(static_cast<int>(256 - a));
  // At a = 256 this wraps to 0 and would wipe out the source, so add and subtract at full strength
  // must skip the multiplication; full below selects that.
  const __m128i va8 = Set16(static_cast<int>((a << 8) & 0xFFFF));
  const __m128i key = Set16(static_cast<int>(b.key & 0xFFFF)), colour = Set16(static_cast<int>(f.colour_mask));
  const bool test_skip = op != Op::Alpha || b.keyed;
  const bool full = a == 256;
  const int w = b.width, h = b.height, dst_pitch = b.dst_pitch;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = SourceRow(b, y);
    uint8_t* d = DestRow(b.dst, dst_pitch, y);
    int i = 0;
    for (; i + 8 <= w; i += 8) {
      // Mirrored, group i takes the eight source pixels that end at column w - 1 - i and turns
      // them round. With w = 20, the first group loads columns 12 to 19.
      const __m128i sv = lr ? Reverse16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * (w - 8 - i))))
                            : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
      __m128i skip = _mm_setzero_si128();
      int skipped = 0;
      if (test_skip) {
        skip = op == Op::Alpha ? _mm_cmpeq_epi16(sv, key)
                               : _mm_cmpeq_epi16(_mm_and_si128(sv, colour), _mm_setzero_si128());
        skipped = _mm_movemask_epi8(skip);
        // Leaves before the destination is touched, so wide transparent areas cost only the source
        // read.
        if (skipped == 0xFFFF) continue;  // keyed or black throughout
      }
      __m128i* dp = reinterpret_cast<__m128i*>(d + 2 * i);
      const __m128i dv = _mm_loadu_si128(dp);
      __m128i out = _mm_setzero_si128();
      for (int c = 0; c < 3; ++c)
        if (l.Width(c)) out = _mm_or_si128(out, Field16<op>(sv, dv, l.Shift(c), l.Width(c), va, via, va8, full));
      // Add and subtract need this too: out holds channel bits alone, so a black pixel would
      // otherwise clear destination bits outside the channels.
      if (skipped) out = _mm_or_si128(_mm_and_si128(skip, dv), _mm_andnot_si128(skip, out));
      _mm_storeu_si128(dp, out);
    }
    // Up to seven pixels remain. They use the plain formulas, which round exactly as the lanes do,
    // so no seam shows at the last group.
    for (; i < w; ++i) {
      uint32_t s0 = Load16(s + 2 * (lr ? w - 1 - i : i));
      if (!Skip16<op>(s0, b, f)) Store16(d + 2 * i, Combine16x2<op>(s0, Load16(d + 2 * i), f, a));
    }
  }
}

template <Op op, bool lr>
void Vector16(const BlitBlock& b, const Format16& f, uint32_t a) {
  const PixelLayout& pf = b.format;
  // The choice changes speed, not results: all three layouts run the same loop, and the first two
  // let the compiler fold the shifts and masks.
  if (pf.r_mask == 0xF800 && pf.g_mask == 0x07E0 && pf.b_mask == 0x001F)
    Vector16Rows<op, lr>(b, f, a, Layout565{});
  else if (pf.r_mask == 0x7C00 && pf.g_mask == 0x03E0 && pf.b_mask == 0x001F)
    Vector16Rows<op, lr>(b, f, a, Layout555{});
  else
    Vector16Rows<op, lr>(b, f, a, LayoutAny(f));
}

// Four 24- or 32-bit pixels in 32-bit lanes, colour bytes low. The bytes are split into the
// even ones (blue, red) and the odd ones (green, fourth) in 16-bit lanes by mask and shift,
// which keeps the shuffle unit free; an odd lane's product already has its byte in the high
// half. The factors of the fourth byte are 0 for the source and 256 for the destination, so
// it keeps its value.
struct Factors8 {
  // low picks the even bytes, high the place where an odd lane's result ends up, and colour the
  // three bytes without the fourth.
  __m128i a_even, a_odd, ia_even, ia_odd, low, high, colour;
};

template <Op op>
VTRL_INLINE __m128i Combine8x4(__m128i s, __m128i d, const Factors8& f, bool full) {
  const __m128i s_even = _mm_and_si128(s, f.low), s_odd = _mm_srli_epi16(s, 8);
  if constexpr (op == Op::Alpha) {
    const __m128i d_even = _mm_and_si128(d, f.low), d_odd = _mm_srli_epi16(d, 8);
    const __m128i even = _mm_add_epi16(_mm_mullo_epi16(s_even, f.a_even), _mm_mullo_epi16(d_even, f.ia_even));
    const __m128i odd = _mm_add_epi16(_mm_mullo_epi16(s_odd, f.a_odd), _mm_mullo_epi16(d_odd, f.ia_odd));
    // Each result sits in the high byte of its product. Even lanes are moved down to their byte,
    // while odd ones are already in place and only lose their low half.
    return _mm_or_si128(_mm_srli_epi16(even, 8), _mm_and_si128(odd, f.high));
  } else {
    __m128i sa;
    if (full) {
      // At full strength the source goes in unscaled. Its fourth byte must be cleared here, or it
      // would be added to or taken from the destination's.
      sa = _mm_and_si128(s, f.colour);
    } else {
      sa = _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(s_even, f.a_even), 8),
                        _mm_and_si128(_mm_mullo_epi16(s_odd, f.a_odd), f.high));
    }
    return op == Op::Add ? _mm_adds_epu8(d, sa) : _mm_subs_epu8(d, sa);
  }
}

// Puts pixel i0 in the lowest lane and each further one step columns on; a step of -1 reads
// mirrored. Only the twelve bytes of the four pixels are read, so the end of a row is never
// passed.
VTRL_INLINE __m128i Gather24(const uint8_t* row, int i0, int step) {
  return _mm_set_epi32(static_cast<int>(Load24(row + 3 * (i0 + 3 * step))), static_cast<int>(Load24(row + 3 * (i0 + 2 * step))),
                       static_cast<int>(Load24(row + 3 * (i0 + step))), static_cast<int>(Load24(row + 3 * i0)));
}

template <Op op, int bpp, bool lr>
void Vector8Rows(const BlitBlock& b, uint32_t a) {
  const short sa = static_cast<short>(a), sia = static_cast<short>(256 - a);
  Factors8 fac;
  fac.a_even = _mm_set1_epi16(sa);
  fac.ia_even = _mm_set1_epi16(sia);
  fac.a_odd = _mm_set1_epi32(sa);  // green a, fourth byte 0
  // The upper half is 256 for the fourth byte and the lower one 256 - a for green.
  fac.ia_odd = _mm_set1_epi32(static_cast<int>((256u << 16) | static_cast<uint16_t>(sia)));
  fac.low = _mm_set1_epi16(0x00FF);
  fac.high = _mm_set1_epi16(static_cast<short>(0xFF00));
  fac.colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i colour = fac.colour;
  const __m128i key = _mm_set1_epi32(static_cast<int>(b.key & 0xFFFFFF));
  const bool test_skip = op != Op::Alpha || b.keyed;
  const bool full = a == 256;
  const int w = b.width, h = b.height, dst_pitch = b.dst_pitch;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = SourceRow(b, y);
    uint8_t* d = DestRow(b.dst, dst_pitch, y);
    int i = 0;
    for (; i + 4 <= w; i += 4) {
      __m128i sv;
      if constexpr (bpp == 4)
        sv = lr ? _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * (w - 4 - i))), 0x1B)
                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
      else
        sv = lr ? Gather24(s, w - 1 - i, -1) : Gather24(s, i, 1);
      __m128i skip = _mm_setzero_si128();
      int skipped = 0;
      if (test_skip) {
        // Keyed (alpha) or black (add, subtract) pixels; a black one would add or take away
        // nothing, so add and subtract need the test only to pass over whole groups.
        skip = _mm_cmpeq_epi32(_mm_and_si128(sv, colour), op == Op::Alpha ? key : _mm_setzero_si128());
        skipped = _mm_movemask_epi8(skip);
        if (skipped == 0xFFFF) continue;
      }
      const __m128i dv = bpp == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i)) : Gather24(d, i, 1);
      __m128i out = Combine8x4<op>(sv, dv, fac, full);
      if (op == Op::Alpha && skipped) out = _mm_or_si128(_mm_and_si128(skip, dv), _mm_andnot_si128(skip, out));
      if constexpr (bpp == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), out);
      } else {
        // Stores pixel by pixel because a 16-byte store would spill four bytes beyond the group,
        // into the next pixels or past the row.
        alignas(16) uint32_t px[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), out);
        for (int j = 0; j < 4; ++j) Store24(d + 3 * (i + j), px[j]);
      }
    }
    for (; i < w; ++i) Pixel8<op>(s + bpp * (lr ? w - 1 - i : i), d + bpp * i, a, b);
  }
}

template <Op op>
void Vector8(const BlitBlock& b, int bpp, uint32_t a) {
  const bool lr = b.mirror & kBlitMirrorLeftRight;
  if (bpp == 4)
    lr ? Vector8Rows<op, 4, true>(b, a) : Vector8Rows<op, 4, false>(b, a);
  else
    lr ? Vector8Rows<op, 3, true>(b, a) : Vector8Rows<op, 3, false>(b, a);
}

#endif  // VTRL_BLIT_VECTOR

template <Op op>
bool Blit(const BlitBlock& b, BlitPath path) {
  const uint32_t bits = b.format.bits;
  // The format is checked before the size, so an unsupported depth or mask reports false even for
  // an empty block, while an empty block in a good format counts as drawn.
  if (bits != 16 && bits != 24 && bits != 32) return false;
  Format16 f;
  if (bits == 16 && !MakeFormat16(b.format, &f)) return false;
  if (b.width <= 0 || b.height <= 0 || !b.src || !b.dst) return true;
  // Keeps 256 - a from going below 0. An alpha of 0 or less still draws at 1/256 and doesn't
  // switch the blend off; anything over 256 is full strength.
  const uint32_t a = static_cast<uint32_t>(std::clamp(b.alpha, 1, 256));
  const bool vector = ResolveBlitPath(path) == BlitPath::Vector;
#if VTRL_BLIT_VECTOR
  if (vector) {
    if (bits == 16) {
      if (b.mirror & kBlitMirrorLeftRight)
        Vector16<op, true>(b, f, a);
      else
        Vector16<op, false>(b, f, a);
    } else {
      Vector8<op>(b, static_cast<int>(bits / 8), a);
    }
    return true;
  }
#else
  (void)vector;
#endif
  if (bits == 16)
    Plain16<op>(b, f, a);
  else
    Plain8<op>(b, bits / 8, a);
  return true;
}

// --- Fills ----------------------------------------------------------------------------------------

// What one fill adds to (or takes from) each 16-bit field at its own width: the aligned
// saturating step of the fill reduces to C >> k for an add and ⌈C / 2^k⌉ for a subtract.
struct Fill16 {
  Format16 f;
  // In units of the field itself, already limited to its maximum; 0 for an absent channel.
  uint32_t step[3] = {0, 0, 0};
  int align[3] = {0, 0, 0};  // left shift that puts the field's top bit at bit 15
  uint32_t c8[3] = {0, 0, 0};
};

Fill16 MakeFill16(const Format16& f, uint32_t colour, bool add) {
  Fill16 r;
  r.f = f;
  for (int c = 0; c < 3; ++c) {
    const Field& fl = f.field[c];
    uint32_t C = (colour >> (8 * c)) & 0xFF;
    // The rounding matches working at 8 bits and cutting back. For C = 10 and a 5-bit field, k is
    // 3: an add steps by 1 and a subtract by 2. Field value 5 stands for 40, and 40 - 10 = 30 cuts
    // back to 3, which is 5 - 2.
    int k = 8 - fl.width;
    // A step beyond the field's maximum saturates the same and still fits the field.
    r.step[c] = std::min(add ? C >> k : (C + (1u << k) - 1) >> k, fl.max);
    r.align[c] = 16 - fl.shift - fl.width;
    r.c8[c] = C << 8;
  }
  return r;
}

template <bool add>
uint32_t FillWord16(uint32_t dw, const Fill16& fill) {
  const uint32_t ones = 1u | (1u << 16);
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const Field& fl = fill.f.field[c];
    if (!fl.max) continue;
    uint32_t m2 = fl.max | (fl.max << 16);
    uint32_t d = (dw >> fl.shift) & m2;
    // Copies the step into both halves. A lone pixel therefore gets a filled upper half as well,
    // which the 16-bit store drops.
    uint32_t step = fill.step[c] * ones;
    uint32_t v;
    if constexpr (add) {
      uint32_t sum = d + step;
      v = (sum | (((sum >> fl.width) & ones) * fl.max)) & m2;
    } else {
      // Uses the same guard bit as the blend's subtract: a field smaller than the step loses it
      // and becomes 0.
      uint32_t t = (d | (ones << fl.width)) - step;
      v = t & (((t >> fl.width) & ones) * fl.max);
    }
    out |= v << fl.shift;
  }
  return out;
}

// fill is read for 16-bit pixels only; at the other depths the colour's bytes are used directly.
template <bool add>
void FillPlain(const FillBlock& b, const Fill16* fill) {
  const int bpp = static_cast<int>(b.format.bits / 8);
  const uint8_t C[3] = {static_cast<uint8_t>(b.colour >> 16), static_cast<uint8_t>(b.colour >> 8),
                        static_cast<uint8_t>(b.colour)};  // blue, green, red as the pixel's bytes
  for (int y = 0; y < b.height; ++y) {
    uint8_t* d = DestRow(b.dst, b.pitch, y);
    if (bpp == 2) {
      int i = 0;
      for (; i + 1 < b.width; i += 2) Store32(d + 2 * i, FillWord16<add>(Load32(d + 2 * i), *fill));
      if (i < b.width) Store16(d + 2 * i, FillWord16<add>(Load16(d + 2 * i), *fill));
    } else {
      for (int i = 0; i < b.width; ++i) {
        uint8_t* p = d + bpp * i;
        // Three bytes per pixel, so at 32 bits the fourth keeps its value.
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(add ? std::min(255, p[c] + C[c]) : std::max(0, p[c] - C[c]));
      }
    }
  }
}

#if VTRL_BLIT_VECTOR
// Fields in place: adding min(m, d + step) and taking max(0, d − step), the steps at each
// field's place.
template <bool add, class L>
void Fill16Rows(const FillBlock& b, const Fill16& fill, const L& l) {
  __m128i step[3];
  // The step never exceeds the field's maximum, so shifted to its place it stays inside the field
  // and can't disturb a neighbour.
  for (int c = 0; c < 3; ++c) step[c] = Set16(static_cast<int>((fill.step[c] << fill.f.field[c].shift) & 0xFFFF));
  const int w = b.width, h = b.height, pitch = b.pitch;
  for (int y = 0; y < h; ++y) {
    uint8_t* d = DestRow(b.dst, pitch, y);
    int i = 0;
    for (; i + 8 <= w; i += 8) {
      __m128i* p = reinterpret_cast<__m128i*>(d + 2 * i);
      const __m128i v = _mm_loadu_si128(p);
      __m128i out = _mm_setzero_si128();
      for (int c = 0; c < 3; ++c) {
        const int k = l.Shift(c), n = l.Width(c);
        if (!n) continue;
        const __m128i mask = Set16(((1 << n) - 1) << k);
        const __m128i df = _mm_and_si128(v, mask);
        __m128i r;
        if (!add) {
          r = _mm_subs_epu16(df, step[c]);
        } else if (k + n == 16) {
          r = _mm_and_si128(_mm_adds_epu16(df, step[c]), mask);
        } else {
          // Takes the smaller of sum and mask, which fits the lane because this field ends below
          // bit 15.
          const __m128i sum = _mm_add_epi16(df, step[c]);
          r = _mm_sub_epi16(sum, _mm_subs_epu16(sum, mask));
        }
        out = _mm_or_si128(out, r);
      }
      _mm_storeu_si128(p, out);
    }
    for (; i < w; ++i) Store16(d + 2 * i, FillWord16<add>(Load16(d + 2 * i), fill));
  }
}

template <bool add>
void FillVector(const FillBlock& b, const Fill16* fill) {
  const int bpp = static_cast<int>(b.format.bits / 8);
  // The colour has red in its low byte, the pixel blue, so the two change places: 0x00112233
  // becomes 0x332211. The top byte is 0, so a 32-bit pixel's fourth byte is neither raised nor
  // lowered.
  const uint32_t bgr = ((b.colour & 0xFF) << 16) | (b.colour & 0xFF00) | ((b.colour >> 16) & 0xFF);
  auto sat = [](__m128i d, __m128i c) { return add ? _mm_adds_epu8(d, c) : _mm_subs_epu8(d, c); };
  if (bpp == 2) {
    const PixelLayout& pf = b.format;
    if (pf.r_mask == 0xF800 && pf.g_mask == 0x07E0 && pf.b_mask == 0x001F)
      Fill16Rows<add>(b, *fill, Layout565{});
    else if (pf.r_mask == 0x7C00 && pf.g_mask == 0x03E0 && pf.b_mask == 0x001F)
      Fill16Rows<add>(b, *fill, Layout555{});
    else
      Fill16Rows<add>(b, *fill, LayoutAny(fill->f));
    return;
  }
  if (bpp == 4) {
    const __m128i c = _mm_set1_epi32(static_cast<int>(bgr));
    const int w = b.width, h = b.height, pitch = b.pitch;
    for (int y = 0; y < h; ++y) {
      uint8_t* d = DestRow(b.dst, pitch, y);
      int i = 0;
      for (; i + 4 <= w; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(d + 4 * i);
        _mm_storeu_si128(p, sat(_mm_loadu_si128(p), c));
      }
      for (; i < w; ++i) {
        // The last one to three pixels go through the same saturating step in the lowest lane,
        // with no more than four bytes touched.
        __m128i v = _mm_cvtsi32_si128(static_cast<int>(Load32(d + 4 * i)));
        Store32(d + 4 * i, static_cast<uint32_t>(_mm_cvtsi128_si32(sat(v, c))));
      }
    }
    return;
  }
  // 24 bits: the colour's three bytes repeat every 48 bytes, three vectors of them.
  alignas(16) uint8_t pattern[48];
  // 48 is the smallest length that both 3 and 16 divide. The second vector starts with green (16 %
  // 3 = 1) and the third with red (32 % 3 = 2), so the three must be applied in this order.
  for (int j = 0; j < 48; ++j) pattern[j] = static_cast<uint8_t>(bgr >> (8 * (j % 3)));
  const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
  const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16));
  const __m128i c2 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 32));
  const int w = b.width, h = b.height, pitch = b.pitch;
  for (int y = 0; y < h; ++y) {
    uint8_t* d = DestRow(b.dst, pitch, y);
    int i = 0;
    for (; i + 16 <= w; i += 16) {
      __m128i* p = reinterpret_cast<__m128i*>(d + 3 * i);
      _mm_storeu_si128(p, sat(_mm_loadu_si128(p), c0));
      _mm_storeu_si128(p + 1, sat(_mm_loadu_si128(p + 1), c1));
      _mm_storeu_si128(p + 2, sat(_mm_loadu_si128(p + 2), c2));
    }
    // Up to fifteen pixels remain. Each starts on its blue byte, so the first three pattern bytes
    // fit them all.
    for (; i < w; ++i) {
      uint8_t* p = d + 3 * i;
      for (int c = 0; c < 3; ++c) {
        int v = static_cast<int>(p[c]) + (add ? pattern[c] : -static_cast<int>(pattern[c]));
        p[c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
}
#endif

template <bool add>
bool Fill(const FillBlock& b, BlitPath path) {
  const uint32_t bits = b.format.bits;
  if (bits != 16 && bits != 24 && bits != 32) return false;
  Format16 f;
  if (bits == 16 && !MakeFormat16(b.format, &f)) return false;
  if (b.width <= 0 || b.height <= 0 || !b.dst) return true;
  Fill16 fill;
  // Left at its defaults for 24 and 32 bits, where neither fill loop reads it.
  if (bits == 16) fill = MakeFill16(f, b.colour, add);
#if VTRL_BLIT_VECTOR
  if (ResolveBlitPath(path) == BlitPath::Vector) {
    FillVector<add>(b, &fill);
    return true;
  }
#else
  (void)path;
#endif
  FillPlain<add>(b, &fill);
  return true;
}

int AskProcessorForMMX() {
#if VTRL_BLIT_VECTOR
  // Must come first, as the CPUID instruction can't be run on a processor that lacks it.
  if (!win::IsCpuidSupported()) return 0;
  win::DWORD regs[4] = {0, 0, 0, 0};
  win::Cpuid(1, regs);
  // Leaf 1 returns the feature flags; one bit of the last word is the whole answer, as 0 or 1.
  return static_cast<int>((regs[3] >> 26) & 1u);
#else
  return 0;
#endif
}

}  // namespace

int HasMMX() {
  // Relaxed order is enough because no other data depends on this value. It is read on each call,
  // so a forced answer takes effect at once and removing it brings back the stored one.
  int forced = g_mmx_answer.load(std::memory_order_relaxed);
  if (forced >= 0) return forced;
  // Asked once: the answer cannot change while we run, and CPUID is slow where it traps to a
  // hypervisor, while the blends ask on every call.
  static const int answer = AskProcessorForMMX();
  return answer;
}

// Any negative value hands the decision back to the processor, and any positive one counts as 1.
// Only blends on the automatic path notice.
void SetHasMMXForTest(int answer) { g_mmx_answer.store(answer < 0 ? -1 : (answer ? 1 : 0)); }

BlitPath ResolveBlitPath(BlitPath path) {
  // A path named by the caller is passed through without asking the processor, so whoever names
  // the vector path must know that it can run.
  if (path == BlitPath::Auto) return HasMMX() ? BlitPath::Vector : BlitPath::Plain;
  return path;
}

bool BltAlphaPixels(const BlitBlock& block, BlitPath path) { return Blit<Op::Alpha>(block, path); }
bool BltAddPixels(const BlitBlock& block, BlitPath path) { return Blit<Op::Add>(block, path); }
bool BltSubPixels(const BlitBlock& block, BlitPath path) { return Blit<Op::Sub>(block, path); }
// Fills take no key and no alpha: every pixel of the block moves by the full colour.
bool FillAddPixels(const FillBlock& block, BlitPath path) { return Fill<true>(block, path); }
bool FillSubPixels(const FillBlock& block, BlitPath path) { return Fill<false>(block, path); }
