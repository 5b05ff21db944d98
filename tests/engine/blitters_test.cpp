/*
 * Checks the pixel blits (alpha, add, subtract) and the colour fills on both the plain and the
 * vector path. Pictures sit inside guard bytes, and small helpers wrap them in the descriptors
 * that the functions under test take. Tables of worked pixels come first and test the functions
 * and the reference formulas together. The random tests then use those formulas as the expected
 * result and compare whole buffers, so a stray write shows up as well as a wrong colour. The
 * remaining tests pin down mirroring, skipped pixels, refusals and the choice of path.
 */
#include "engine/graphics/blitters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Kind { Alpha, Add, Sub };

// Only used in failure messages; a value other than Vector, Auto included, reads as "plain".
const char* PathName(BlitPath p) { return p == BlitPath::Vector ? "vector" : "plain"; }
// Auto is left out because it would only repeat one of these two; the last test covers how it
// resolves.
constexpr BlitPath kPaths[] = {BlitPath::Plain, BlitPath::Vector};

// Pixel memory with rows padded to an odd pitch (unaligned rows) and a frame of one pixel
// around the block, which must come out untouched.
struct Picture {
  Picture(int w, int h, const PixelLayout& f) : width(w), height(h), format(f) {
    bpp = static_cast<int>(f.bits / 8);
    pitch = (w + 2) * bpp + 3;
    // The extra byte is there because At() starts one byte into the buffer. For 17×2 pixels of 4
    // bytes the pitch is 19 * 4 + 3 = 79 and the buffer 79 * 4 + 1 = 317 bytes.
    bytes.assign(static_cast<size_t>(pitch) * (h + 2) + 1, 0xA5);
  }
  // Coordinates from -1 up to width or height are valid and reach the frame. The address is worked
  // out from the vector on each call and no pointer is stored, so a copied Picture refers to its
  // own bytes.
  uint8_t* At(int x, int y) { return bytes.data() + 1 + static_cast<size_t>(y + 1) * pitch + (x + 1) * bpp; }
  uint32_t Get(int x, int y) {
    // Starts at zero because only bpp bytes are copied in: a 16- or 24-bit pixel comes back with
    // its upper bits clear on a little-endian machine. memcpy also copes with rows that are not
    // aligned.
    uint32_t v = 0;
    std::memcpy(&v, At(x, y), bpp);
    return v;
  }
  void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, bpp); }
  int width, height, bpp, pitch;
  PixelLayout format;
  std::vector<uint8_t> bytes;
};

bool RunBlit(Kind k, const BlitBlock& b, BlitPath p) {
  switch (k) {
    case Kind::Alpha:
      return BltAlphaPixels(b, p);
    case Kind::Add:
      return BltAddPixels(b, p);
    case Kind::Sub:
      return BltSubPixels(b, p);
  }
  // Reached only by a value outside the three enumerators; the callers' ASSERT_TRUE would then
  // fail.
  return false;
}

// Size and format come from the destination, so the source must have the same format and be at
// least as large. The block holds raw pointers into both pictures, which must outlive it. Alpha is
// a weight in 256ths, where 256 means the full source.
BlitBlock Block(Picture& src, Picture& dst, int alpha, uint32_t mirror = 0, bool keyed = false, uint32_t key = 0) {
  BlitBlock b;
  b.src = src.At(0, 0);
  b.src_pitch = src.pitch;
  b.dst = dst.At(0, 0);
  b.dst_pitch = dst.pitch;
  b.width = dst.width;
  b.height = dst.height;
  b.format = dst.format;
  b.alpha = alpha;
  b.mirror = mirror;
  b.keyed = keyed;
  b.key = key;
  return b;
}

// Covers the whole picture; a test that wants a smaller area changes dst and width afterwards and
// leaves the pitch alone.
FillBlock Fill(Picture& dst, uint32_t colour) {
  FillBlock b;
  b.dst = dst.At(0, 0);
  b.pitch = dst.pitch;
  b.width = dst.width;
  b.height = dst.height;
  b.format = dst.format;
  b.colour = colour;
  return b;
}

// --- The formulas, written out one channel at a time -------------------------------------------

int Shift(uint32_t mask) {
  // Counts the zero bits below the field, for example 5 for 0x07E0. The test on mask in the loop
  // makes an empty mask return 0 instead of looping on.
  int s = 0;
  while (mask && !((mask >> s) & 1)) ++s;
  return s;
}

// Expected value of one destination pixel, where s is the source, d the old destination and a the
// weight from 0 to 256.
uint32_t RefBlit(Kind k, const PixelLayout& f, uint32_t s, uint32_t d, uint32_t a, bool keyed, uint32_t key) {
  if (f.bits == 16) {
    const uint32_t colour = f.r_mask | f.g_mask | f.b_mask;
    // Alpha skips a pixel only when keying is on and all 16 bits equal the key; add and subtract
    // skip a source whose colour bits are all zero. A skipped pixel returns d whole, including
    // bits outside the masks.
    if (k == Kind::Alpha ? (keyed && s == key) : (s & colour) == 0) return d;
    // Built up from zero, so a 16-bit pixel that is written loses any bits outside the three
    // masks, such as the top bit in 5-5-5.
    uint32_t out = 0;
    for (uint32_t mask : {f.r_mask, f.g_mask, f.b_mask}) {
      int sh = Shift(mask);
      uint32_t m = mask >> sh, sf = (s & mask) >> sh, df = (d & mask) >> sh, v;
      // Alpha sums both products before the single shift, so the fraction is dropped once. Add and
      // subtract scale and truncate the source first: 31 at weight 128 gives 15, so subtracting it
      // from 31 leaves 16. Subtract goes through int because an unsigned difference below zero
      // would wrap round instead of stopping at 0.
      if (k == Kind::Alpha)
        v = (sf * a + df * (256 - a)) >> 8;
      else if (k == Kind::Add)
        v = std::min(m, df + ((sf * a) >> 8));
      else
        v = static_cast<uint32_t>(std::max<int>(0, static_cast<int>(df) - static_cast<int>((sf * a) >> 8)));
      out |= v << sh;
    }
    return out;
  }
  // Unlike the 16-bit case, the key is compared on the low three bytes only, so the fourth byte of
  // source or key never decides whether a pixel is drawn.
  if (k == Kind::Alpha ? (keyed && (s & 0xFFFFFF) == (key & 0xFFFFFF)) : (s & 0xFFFFFF) == 0) return d;
  // The fourth byte of the result is the destination's, whatever the source holds there.
  uint32_t out = d & 0xFF000000;
  for (int c = 0; c < 3; ++c) {
    int sb = (s >> (8 * c)) & 0xFF, db = (d >> (8 * c)) & 0xFF, v;
    int sa = (sb * static_cast<int>(a)) >> 8;
    if (k == Kind::Alpha)
      v = (sb * static_cast<int>(a) + db * (256 - static_cast<int>(a))) >> 8;
    else if (k == Kind::Add)
      v = std::min(255, db + sa);
    else
      v = std::max(0, db - sa);
    out |= static_cast<uint32_t>(v) << (8 * c);
  }
  return f.bits == 24 ? out & 0xFFFFFF : out;
}

// The fill as described: each field shifted up to the top of the pixel, C × 256 added or taken
// away with saturation, masked and shifted back.
uint32_t RefFill(bool add, const PixelLayout& f, uint32_t d, uint32_t colour) {
  if (f.bits == 16) {
    uint32_t out = 0;
    const uint32_t masks[3] = {f.r_mask, f.g_mask, f.b_mask};
    for (int c = 0; c < 3; ++c) {
      uint32_t mask = masks[c];
      // Moves the field up until its highest bit is bit 15: by 0 for red, 5 for green and 11 for
      // blue in 5-6-5. The mask must not be empty, or the loop would find no bit to stop at.
      int up = 0;
      while (!((mask << up) & 0x8000)) ++up;
      uint32_t aligned = (mask << up) & 0xFFFF;
      int v = static_cast<int>((d << up) & aligned);
      // The lowest byte of the colour belongs to red and the third to blue. Times 256 it lines up
      // with a field at the top of 16 bits, so the part below the field's lowest bit still takes
      // part in carries and borrows.
      int C = static_cast<int>((colour >> (8 * c)) & 0xFF) * 256;
      // Red 5 in 5-6-5 is 0x2800; taking away 0x0900 gives 0x1F00, which masks to 0x1800, or 3.
      // The borrow from the low bits is what rounds the loss up to 2.
      v = std::clamp(add ? v + C : v - C, 0, 0xFFFF);
      out |= (static_cast<uint32_t>(v) & aligned) >> up;
    }
    return out;
  }
  uint32_t out = d & 0xFF000000;
  // Listed in the order of the pixel's bytes, lowest first, which is the reverse of the colour's
  // own: the pixel's lowest byte takes colour bits 16 to 23.
  const int C[3] = {static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                    static_cast<int>(colour & 0xFF)};
  for (int c = 0; c < 3; ++c) {
    int v = static_cast<int>((d >> (8 * c)) & 0xFF);
    v = std::clamp(add ? v + C[c] : v - C[c], 0, 255);
    out |= static_cast<uint32_t>(v) << (8 * c);
  }
  return f.bits == 24 ? out & 0xFFFFFF : out;
}

struct NamedFormat {
  const char* name;
  PixelLayout format;
};
const NamedFormat kFormats[] = {{"565", PixelLayout::Rgb565()},
                                {"555", PixelLayout::Rgb555()},
                                {"888", PixelLayout::Rgb888()},
                                {"8888", PixelLayout::Xrgb8888()}};

// Takes field values, not bytes: red and blue up to 31, green up to 63. Nothing is masked, so a
// larger value would spill into the next field.
uint32_t Pix565(uint32_t r, uint32_t g, uint32_t b) { return (r << 11) | (g << 5) | b; }
uint32_t Pix555(uint32_t r, uint32_t g, uint32_t b) { return (r << 10) | (g << 5) | b; }

// --- Single-pixel formulas: each row is 17 copies, so the vector loops and the tail both see it.

struct FormulaCase {
  const char* what;
  Kind kind;
  PixelLayout format;
  // The weight as the blit receives it, one more than the alpha named in some labels: "alpha 127"
  // holds 128 and "alpha 255" holds 256.
  int alpha;
  uint32_t src, dst, expected;
};

// In the "alpha 24" row, weight 64 leaves 192 for the destination: the bytes from the top are 255
// * 64 >> 8 = 0x3F, (128 * 64 + 128 * 192) >> 8 = 0x80 and 255 * 192 >> 8 = 0xBF.
const FormulaCase kFormulaCases[] = {
    {"alpha 127 white over black, 32", Kind::Alpha, PixelLayout::Xrgb8888(), 128, 0xFFFFFF, 0x000000, 0x7F7F7F},
    {"alpha 0 black over white keeps 254", Kind::Alpha, PixelLayout::Xrgb8888(), 1, 0x000000, 0xFFFFFF, 0xFEFEFE},
    {"alpha 255 copies", Kind::Alpha, PixelLayout::Xrgb8888(), 256, 0x123456, 0xABCDEF, 0x123456},
    {"alpha keeps the fourth byte", Kind::Alpha, PixelLayout::Xrgb8888(), 128, 0xEEFFFFFF, 0x11000000, 0x117F7F7F},
    {"alpha 24", Kind::Alpha, PixelLayout::Rgb888(), 64, 0xFF8000, 0x0080FF, 0x3F80BF},
    {"alpha 565", Kind::Alpha, PixelLayout::Rgb565(), 128, Pix565(31, 63, 31), Pix565(0, 0, 0), Pix565(15, 31, 15)},
    {"alpha 555", Kind::Alpha, PixelLayout::Rgb555(), 192, Pix555(31, 0, 10), Pix555(0, 31, 20),
     Pix555(31 * 192 >> 8, 31 * 64 >> 8, (10 * 192 + 20 * 64) >> 8)},
    {"add blue saturates, 565", Kind::Add, PixelLayout::Rgb565(), 256, 0x001F, 20, 31},
    {"add scaled, 565", Kind::Add, PixelLayout::Rgb565(), 128, Pix565(31, 63, 31), Pix565(1, 2, 3),
     Pix565(1 + 15, 2 + 31, 3 + 15)},
    {"add saturates each byte, 32", Kind::Add, PixelLayout::Xrgb8888(), 256, 0x80FF01, 0x80FF01, 0xFFFF02},
    {"add scaled, 555", Kind::Add, PixelLayout::Rgb555(), 200, Pix555(31, 31, 31), Pix555(30, 0, 5),
     Pix555(31, 31 * 200 >> 8, 5 + (31 * 200 >> 8))},
    {"add 24", Kind::Add, PixelLayout::Rgb888(), 100, 0x10FF80, 0xF00000, 0xF66332},
    {"sub a=128 white from white, 565", Kind::Sub, PixelLayout::Rgb565(), 128, Pix565(31, 63, 31), Pix565(31, 63, 31),
     Pix565(16, 32, 16)},
    {"sub floors at 0, 32", Kind::Sub, PixelLayout::Xrgb8888(), 256, 0x203040, 0x102050, 0x000010},
    {"sub 555", Kind::Sub, PixelLayout::Rgb555(), 77, Pix555(31, 20, 1), Pix555(31, 31, 31),
     Pix555(31 - (31 * 77 >> 8), 31 - (20 * 77 >> 8), 31)},
    {"sub 24", Kind::Sub, PixelLayout::Rgb888(), 256, 0x010203, 0x020202, 0x010000},
};

TEST(Blitters, FormulasOnEveryPath) {
  for (const FormulaCase& c : kFormulaCases) {
    for (BlitPath p : kPaths) {
      // Fresh pictures for each path, since the blit overwrites its destination. The second row
      // makes the pitches count.
      Picture src(17, 2, c.format), dst(17, 2, c.format);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 17; ++x) {
          src.Set(x, y, c.src);
          dst.Set(x, y, c.dst);
        }
      ASSERT_TRUE(RunBlit(c.kind, Block(src, dst, c.alpha), p));
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 17; ++x)
          ASSERT_EQ(dst.Get(x, y), c.expected) << c.what << " " << PathName(p) << " at " << x << "," << y;
      // Ties the reference to the same table, so that the random tests can rely on it.
      EXPECT_EQ(RefBlit(c.kind, c.format, c.src, c.dst, c.alpha, false, 0), c.expected) << c.what;
    }
  }
}

struct FillCase {
  const char* what;
  bool add;
  PixelLayout format;
  uint32_t colour, dst, expected;
};

// In "add 555" red is 0x0800 + 0xFF00, which saturates and masks to 31; green is 0x0800 + 0x1000,
// or 3; blue is 0x0800 + 0x0800, or 2.
const FillCase kFillCases[] = {
    {"add 080808 raises red, blue 1 and green 2", true, PixelLayout::Rgb565(), 0x080808, Pix565(3, 3, 3), Pix565(4, 5, 4)},
    {"add 070707 raises only green", true, PixelLayout::Rgb565(), 0x070707, Pix565(3, 3, 3), Pix565(3, 4, 3)},
    {"add saturates per field", true, PixelLayout::Rgb565(), 0x0000FF, Pix565(30, 60, 30), Pix565(31, 60, 30)},
    {"sub 010101 lowers each non-zero field", false, PixelLayout::Rgb565(), 0x010101, Pix565(5, 0, 1), Pix565(4, 0, 0)},
    {"sub 080808 lowers by 1, 2, 1 (borrow)", false, PixelLayout::Rgb565(), 0x080808, Pix565(5, 5, 5), Pix565(4, 3, 4)},
    {"sub 090909 lowers by the ceiling", false, PixelLayout::Rgb565(), 0x090909, Pix565(5, 5, 5), Pix565(3, 2, 3)},
    {"add 555", true, PixelLayout::Rgb555(), 0x0810FF, Pix555(1, 1, 1), Pix555(31, 3, 2)},
    {"sub 555 keeps top bit 0", false, PixelLayout::Rgb555(), 0x010000, 0x8000 | Pix555(2, 2, 2), Pix555(2, 2, 1)},
    {"add 32 keeps the fourth byte", true, PixelLayout::Xrgb8888(), 0x0102FF, 0x7700FE10, 0x77FFFF11},
    {"sub 32", false, PixelLayout::Xrgb8888(), 0x102030, 0xFF0A2040, 0xFF000030},
    {"add 24", true, PixelLayout::Rgb888(), 0x204060, 0x10F0D0, 0x70FFF0},
    {"sub 24", false, PixelLayout::Rgb888(), 0x010203, 0x030303, 0x000102},
};

TEST(Blitters, FillFormulasOnEveryPath) {
  for (const FillCase& c : kFillCases) {
    for (BlitPath p : kPaths) {
      Picture dst(17, 2, c.format);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 17; ++x) dst.Set(x, y, c.dst);
      ASSERT_TRUE(c.add ? FillAddPixels(Fill(dst, c.colour), p) : FillSubPixels(Fill(dst, c.colour), p));
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 17; ++x)
          ASSERT_EQ(dst.Get(x, y), c.expected) << c.what << " " << PathName(p) << " at " << x << "," << y;
      EXPECT_EQ(RefFill(c.add, c.format, c.dst, c.colour), c.expected) << c.what;
    }
  }
}

// --- Both paths against the formulas on random pixels --------------------------------------------

// Random pixels with some black, some equal to the key, and bits outside the masks set.
void Randomise(Picture& p, std::mt19937& rng, uint32_t key) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint32_t v = rng();
      // A second draw picks the kind of pixel, so about three in eight are forced to black, key or
      // black colour bytes. Purely random values would hardly ever hit the skip rules.
      switch (rng() % 8) {
        case 0:
          v = 0;
          break;
        case 1:
          v = key;
          break;
        case 2:
          v &= 0xFF000000u;  // colour bytes black, fourth byte not
          break;
        default:
          break;
      }
      // Four-byte pixels are kept apart because shifting 1u by 32 is undefined. The others are cut
      // to their size, but the spare top bit of 5-5-5 stays random.
      p.Set(x, y, p.bpp == 4 ? v : v & ((1u << (8 * p.bpp)) - 1));
    }
}

TEST(Blitters, PathsMatchTheFormulasOnRandomPixels) {
  // A fixed seed, so a failure comes back with the same pixels on the next run.
  std::mt19937 rng(1234);
  const int alphas[] = {1, 2, 77, 128, 200, 255, 256};
  for (const NamedFormat& nf : kFormats) {
    for (Kind k : {Kind::Alpha, Kind::Add, Kind::Sub}) {
      for (int w = 1; w <= 17; ++w) {
        const uint32_t mirror = static_cast<uint32_t>(w % 4) * 2;  // 0, LR, UD, both in turn
        // Mirror, alpha and keying step through the widths with periods of 4, 7 and 3, so their
        // combinations keep changing. Width 6 gets weight 256 and width 7 gets 1.
        const int alpha = alphas[w % 7];
        const bool keyed = k == Kind::Alpha && (w % 3) != 0;
        const int h = 3;
        Picture src(w, h, nf.format), d0(w, h, nf.format);
        // Cut to the bits that are compared: the whole pixel at 16 bits, the three colour bytes
        // otherwise.
        const uint32_t key = nf.format.bits == 16 ? rng() & 0xFFFF : rng() & 0xFFFFFF;
        Randomise(src, rng, key);
        Randomise(d0, rng, key);
        Picture want = d0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Mirroring changes which source pixel is read, not where it lands: at width 5, column
            // 0 takes source column 4.
            int sx = (mirror & kBlitMirrorLeftRight) ? w - 1 - x : x;
            int sy = (mirror & kBlitMirrorUpDown) ? h - 1 - y : y;
            want.Set(x, y, RefBlit(k, nf.format, src.Get(sx, sy), d0.Get(x, y), alpha, keyed, key));
          }
        for (BlitPath p : kPaths) {
          Picture dst = d0;
          ASSERT_TRUE(RunBlit(k, Block(src, dst, alpha, mirror, keyed, key), p));
          // Compares the whole buffer, so a write into the frame or the row padding fails as well.
          ASSERT_EQ(dst.bytes, want.bytes) << nf.name << " kind " << static_cast<int>(k) << " width " << w
                                           << " mirror " << mirror << " alpha " << alpha << " " << PathName(p);
        }
      }
    }
  }
}

TEST(Blitters, FillPathsMatchTheFormulasOnRandomPixels) {
  std::mt19937 rng(99);
  for (const NamedFormat& nf : kFormats) {
    for (bool add : {true, false}) {
      for (int w = 1; w <= 17; ++w) {
        Picture d0(w, 3, nf.format);
        // Key 0 simply adds more black pixels here, as fills have no key.
        Randomise(d0, rng, 0);
        const uint32_t colour = rng();  // top byte ignored
        Picture want = d0;
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < w; ++x) want.Set(x, y, RefFill(add, nf.format, d0.Get(x, y), colour));
        for (BlitPath p : kPaths) {
          Picture dst = d0;
          ASSERT_TRUE(add ? FillAddPixels(Fill(dst, colour), p) : FillSubPixels(Fill(dst, colour), p));
          ASSERT_EQ(dst.bytes, want.bytes) << nf.name << (add ? " add" : " sub") << " width " << w << " "
                                           << PathName(p);
        }
      }
    }
  }
}

// --- Particular rules ----------------------------------------------------------------------------

TEST(Blitters, MirroredColumnsAreReadRightToLeft) {
  // The 32-pixel source blitted at x = -10 with left-right mirroring leaves its columns 0..21,
  // drawn as 21 down to 0.
  for (BlitPath p : kPaths) {
    Picture src(22, 1, PixelLayout::Xrgb8888()), dst(22, 1, PixelLayout::Xrgb8888());
    // Each column gets its own grey, from 1 to 22, so a wrong column shows in the value. Weight
    // 256 copies it exactly.
    for (int x = 0; x < 22; ++x) src.Set(x, 0, 0x010101u * static_cast<uint32_t>(x + 1));
    ASSERT_TRUE(BltAlphaPixels(Block(src, dst, 256, kBlitMirrorLeftRight), p));
    // The fourth byte is masked off because the destination was never set and keeps its 0xA5
    // filler there.
    for (int x = 0; x < 22; ++x) EXPECT_EQ(dst.Get(x, 0) & 0xFFFFFF, 0x010101u * static_cast<uint32_t>(22 - x)) << PathName(p);
  }
}

TEST(Blitters, KeyedAndBlackSourcePixelsAreLeftAlone) {
  for (BlitPath p : kPaths) {
    // 5-5-5 destination with its top bit set: skipped pixels keep it, written ones clear it.
    Picture src(9, 1, PixelLayout::Rgb555()), dst(9, 1, PixelLayout::Rgb555());
    for (int x = 0; x < 9; ++x) {
      src.Set(x, 0, x % 2 ? 0x8000 : Pix555(4, 4, 4));  // odd: only the bit outside the masks
      dst.Set(x, 0, 0x8000 | Pix555(1, 1, 1));
    }
    ASSERT_TRUE(BltAddPixels(Block(src, dst, 256), p));
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(dst.Get(x, 0), x % 2 ? 0x8000 | Pix555(1, 1, 1) : Pix555(5, 5, 5)) << x << " " << PathName(p);

    Picture ksrc(9, 1, PixelLayout::Xrgb8888()), kdst(9, 1, PixelLayout::Xrgb8888());
    for (int x = 0; x < 9; ++x) {
      // Two of three pixels match the key in their colour bytes though the fourth byte differs
      // (0x00 against 0xAA). The rest miss it by one in the lowest byte and must be drawn, with
      // the destination's 0x44 kept on top.
      ksrc.Set(x, 0, x % 3 ? 0x00FF00FF : 0x12FF00FE);  // key compared on the colour bytes only
      kdst.Set(x, 0, 0x44000000);
    }
    ASSERT_TRUE(BltAlphaPixels(Block(ksrc, kdst, 256, 0, true, 0xAAFF00FF), p));
    for (int x = 0; x < 9; ++x) EXPECT_EQ(kdst.Get(x, 0), x % 3 ? 0x44000000u : 0x44FF00FEu) << x << " " << PathName(p);
  }
}

TEST(Blitters, OnePixelColumnOfALargerSurface) {
  for (BlitPath p : kPaths) {
    Picture surface(5, 4, PixelLayout::Xrgb8888());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) surface.Set(x, y, 0x10101010);
    FillBlock b = Fill(surface, 0x00010203);
    // Only the start and the width shrink; the pitch is still that of the full surface, so each
    // row step lands on column 2 again. There 0x10 rises by 3, 2 and 1 from the red byte down,
    // giving 0x131211.
    b.dst = surface.At(2, 0);
    b.width = 1;
    ASSERT_TRUE(FillAddPixels(b, p));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(surface.Get(x, y), x == 2 ? 0x10131211u : 0x10101010u) << PathName(p);
  }
}

TEST(Blitters, RefusesWhatItCannotDraw) {
  Picture a(4, 1, PixelLayout::Xrgb8888()), b(4, 1, PixelLayout::Xrgb8888());
  const std::vector<uint8_t> before = b.bytes;
  BlitBlock blk = Block(a, b, 128);
  blk.format = PixelLayout{8, 0, 0, 0, 0};
  EXPECT_FALSE(BltAlphaPixels(blk));
  FillBlock f = Fill(b, 0x010101);
  f.format = PixelLayout{16, 0xF00F, 0x0F00, 0x00F0, 0};  // red not one run of bits
  EXPECT_FALSE(FillSubPixels(f));
  f.format = PixelLayout{16, 0, 0x3FF, 0, 0};  // a field wider than 8 bits
  EXPECT_FALSE(FillSubPixels(f));
  // A refused call must leave the destination as it was, not half drawn.
  EXPECT_EQ(b.bytes, before);
  blk = Block(a, b, 128);
  // An empty block in a supported format counts as success: there is nothing to draw, which is not
  // a refusal.
  blk.width = 0;
  EXPECT_TRUE(BltSubPixels(blk));
}

TEST(Blitters, AutoFollowsHasMMX) {
  // The two paths differ nowhere, so Auto is seen through the override only.
  SetHasMMXForTest(0);
  EXPECT_EQ(HasMMX(), 0);
  EXPECT_EQ(ResolveBlitPath(BlitPath::Auto), BlitPath::Plain);
  SetHasMMXForTest(1);
  EXPECT_EQ(ResolveBlitPath(BlitPath::Auto), BlitPath::Vector);
  // A path asked for by name wins over the override, which is still 1 here.
  EXPECT_EQ(ResolveBlitPath(BlitPath::Plain), BlitPath::Plain);
  // The setting holds from one call to the next, so the test must not end with 1 in force for
  // tests that run later in the process. The checks above are EXPECT, which carry on after a
  // failure, so this line is still reached.
  SetHasMMXForTest(-1);
}

}  // namespace
