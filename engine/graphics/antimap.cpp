#include "engine/graphics/antimap.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VTRL_ANTI_VECTOR 1
#else
#define VTRL_ANTI_VECTOR 0
#endif

namespace {

constexpr uint8_t kItemUnmarked = 0x00;
constexpr uint8_t kItemRun = 0x0F;
constexpr uint8_t kItemRowEnd = 0xFF;

// --- Building -------------------------------------------------------------------------------------

class Builder {
 public:
  Builder(const platform::PixelBuffer& pic)
      : w_(pic.width), h_(pic.height), opaque_(static_cast<size_t>(w_) * h_), cells_(opaque_.size(), 0) {
    const int bpp = static_cast<int>(pic.format.bits / 8);
    for (int y = 0; y < h_; ++y) {
      const uint8_t* row = pic.Row(y);
      for (int x = 0; x < w_; ++x) {
        const uint8_t* p = row + bpp * x;
        bool any = false;
        for (int i = 0; i < bpp; ++i) any |= p[i] != 0;
        opaque_[Index(x, y)] = any;
      }
    }
  }

  void MarkCorners() {
    for (int y = 1; y < h_ - 1; ++y)
      for (int x = 1; x < w_ - 1; ++x) {
        if (Opaque(x, y)) continue;
        const int up = Opaque(x, y - 1), down = Opaque(x, y + 1), left = Opaque(x - 1, y), right = Opaque(x + 1, y);
        if (up + down + left + right != 2 || (up && down) || (left && right)) continue;
        TraceEdgeDown(x, y, -1, up);
        TraceEdgeDown(x, y, 1, down);
        TraceEdgeAcross(x, y, -1, left);
        TraceEdgeAcross(x, y, 1, right);
        uint8_t& cell = cells_[Index(x, y)];
        if (!cell) cell = static_cast<uint8_t>((up | down << 1 | left << 2 | right << 3) * 16 + 1);
      }
  }

  // Columns 0 to width − 2 of each row; a run still pending at the row's end is dropped.
  void Encode(std::vector<uint8_t>* out) const {
    out->clear();
    out->reserve(static_cast<size_t>(w_) * h_);
    for (int y = 0; y < h_; ++y) {
      int run = 0;
      for (int x = 0; x < w_ - 1; ++x) {
        uint8_t cell = cells_[Index(x, y)];
        if (!cell) {
          ++run;
          continue;
        }
        Flush(run, out);
        run = 0;
        out->push_back(cell);
      }
      out->push_back(kItemRowEnd);
    }
  }

 private:
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * w_ + x; }
  int Opaque(int x, int y) const { return opaque_[Index(x, y)] ? 1 : 0; }

  static void Flush(int run, std::vector<uint8_t>* out) {
    while (run > 3) {
      int n = std::min(run, 0xFFFF);
      out->push_back(kItemRun);
      out->push_back(static_cast<uint8_t>(n));
      out->push_back(static_cast<uint8_t>(n >> 8));
      run -= n;
    }
    for (; run > 0; --run) out->push_back(kItemUnmarked);
  }

  void Mark(int x, int y, uint8_t side, int q, int depth) {
    uint8_t& cell = cells_[Index(x, y)];
    if (!cell) cell = static_cast<uint8_t>(side | (q ? kAntiOpaque : 0) | (depth + 1));
  }

  // Up or down from a corner, at most two pixels, while the pixel keeps the starting opacity
  // and exactly one of its left and right neighbours lies across the outline.
  void TraceEdgeDown(int x, int y, int step, int state) {
    for (int depth = 1; depth <= 2; ++depth) {
      y += step;
      if (y < 0 || y >= h_) return;
      const int q = Opaque(x, y);
      if (q != state) return;
      const bool left = Opaque(x - 1, y) != q, right = Opaque(x + 1, y) != q;
      if (left == right) return;
      Mark(x, y, left ? kAntiLeft : kAntiRight, q, depth);
    }
  }

  void TraceEdgeAcross(int x, int y, int step, int state) {
    for (int depth = 1; depth <= 2; ++depth) {
      x += step;
      if (x < 0 || x >= w_) return;
      const int q = Opaque(x, y);
      if (q != state) return;
      const bool above = Opaque(x, y - 1) != q, below = Opaque(x, y + 1) != q;
      if (above == below) return;
      Mark(x, y, above ? kAntiAbove : kAntiBelow, q, depth);
    }
  }

  int w_, h_;
  std::vector<bool> opaque_;
  std::vector<uint8_t> cells_;
};

// --- Blending -------------------------------------------------------------------------------------

struct Channel {
  int shift = 0;
  int width = 0;  // 0: the channel is absent
};

// 16-bit colour fields: one run of at most 8 bits each, as the blitters take them.
bool MakeChannel(uint32_t mask, Channel* c) {
  *c = Channel{};
  if (!mask) return true;
  if (mask > 0xFFFF) return false;
  while (!((mask >> c->shift) & 1u)) ++c->shift;
  uint32_t run = mask >> c->shift;
  if (run & (run + 1)) return false;
  while ((run >> c->width) & 1u) ++c->width;
  return c->width <= 8;
}

struct Blender {
  int bpp = 0;
  Channel ch[3];
  uint32_t colour_mask = 0;  // 16-bit: the three masks
  uint32_t half_mask = 0;    // every bit of a channel but its lowest, for halving whole pixels
  bool vector = false;

  uint32_t Read(const uint8_t* p) const {
    if (bpp == 2) return static_cast<uint32_t>(p[0] | p[1] << 8);
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
  }
  // Three bytes for 24 and 32 bits (the fourth keeps its value); the whole pixel for 16.
  void Write(uint8_t* p, uint32_t v) const {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    if (bpp != 2) p[2] = static_cast<uint8_t>(v >> 16);
  }

  // 16-bit fields moved to the top of one byte each; 24/32-bit bytes as they are.
  uint32_t ToBytes(uint32_t v) const {
    if (bpp != 2) return v;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
      if (!ch[c].width) continue;
      uint32_t f = (v >> ch[c].shift) & ((1u << ch[c].width) - 1);
      out |= (f << (8 - ch[c].width)) << (8 * c);
    }
    return out;
  }
  uint32_t FromBytes(uint32_t v) const {
    if (bpp != 2) return v & 0xFFFFFF;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
      if (!ch[c].width) continue;
      uint32_t f = ((v >> (8 * c)) & 0xFF) >> (8 - ch[c].width);
      out |= f << ch[c].shift;
    }
    return out;
  }

  // Per channel ((B × (256 − w)) >> 8) + ((N × w) >> 8), N the partner or the average of two.
  uint32_t Weighted(uint32_t base, const uint32_t* partner, int partners, int w) const {
    const uint32_t b = ToBytes(base), p0 = ToBytes(partner[0]), p1 = ToBytes(partner[partners - 1]);
#if VTRL_ANTI_VECTOR
    const __m128i zero = _mm_setzero_si128();
    __m128i vb = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(b)), zero);
    __m128i n0 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p0)), zero);
    __m128i n1 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p1)), zero);
    __m128i n = _mm_srli_epi16(_mm_add_epi16(n0, n1), 1);  // one partner: (p + p) >> 1 = p
    __m128i r = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(vb, _mm_set1_epi16(static_cast<short>(256 - w))), 8),
                              _mm_srli_epi16(_mm_mullo_epi16(n, _mm_set1_epi16(static_cast<short>(w))), 8));
    return FromBytes(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r, zero))));
#else
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
      uint32_t bc = (b >> (8 * c)) & 0xFF, n = (((p0 >> (8 * c)) & 0xFF) + ((p1 >> (8 * c)) & 0xFF)) >> 1;
      out |= (((bc * (256 - w)) >> 8) + ((n * w) >> 8)) << (8 * c);
    }
    return FromBytes(out);
#endif
  }

  // Without the vector unit: halve per channel, once per step of distance.
  uint32_t Halved(uint32_t base, const uint32_t* partner, int partners, int distance) const {
    auto h = [this](uint32_t v) { return (v >> 1) & half_mask; };
    const uint32_t hb = h(base);
    uint32_t v = partners == 2 ? h(partner[0]) + h(partner[1]) : partner[0];
    for (int i = 0; i < distance; ++i) v = h(v) + hb;
    return bpp == 2 ? v & colour_mask : v & 0xFFFFFF;
  }
};

constexpr int kWeights[4] = {0, 128, 64, 30};  // 50, 25 and 12 percent of 256

struct Side {
  uint8_t bit;
  int dx, dy;
};
constexpr Side kSides[4] = {{kAntiLeft, -1, 0}, {kAntiRight, 1, 0}, {kAntiAbove, 0, -1}, {kAntiBelow, 0, 1}};

bool Inside(const platform::PixelBuffer& b, int x, int y) { return x >= 0 && y >= 0 && x < b.width && y < b.height; }

void BlendCell(const Blender& bl, uint8_t cell, const platform::PixelBuffer& src, int sx, int sy,
               const platform::PixelBuffer& dst, int dx, int dy) {
  const int distance = cell & kAntiDistance;
  if (distance < 1 || distance > 3) return;
  // A picture pixel blends with the background beside it, a background pixel with the picture.
  const bool opaque = cell & kAntiOpaque;
  const platform::PixelBuffer& around = opaque ? dst : src;
  const int ax = opaque ? dx : sx, ay = opaque ? dy : sy;
  uint32_t partner[2];
  int partners = 0;
  for (const Side& s : kSides) {
    if (!(cell & s.bit) || partners == 2) continue;
    if (!Inside(around, ax + s.dx, ay + s.dy)) return;
    partner[partners++] = bl.Read(around.Row(ay + s.dy) + bl.bpp * (ax + s.dx));
  }
  if (!partners) return;
  uint8_t* out = dst.Row(dy) + bl.bpp * dx;
  const uint32_t base = opaque ? bl.Read(src.Row(sy) + bl.bpp * sx) : bl.Read(out);
  bl.Write(out, bl.vector ? bl.Weighted(base, partner, partners, kWeights[distance])
                          : bl.Halved(base, partner, partners, distance));
}

// Reads the map's items one at a time, never past its end.
class ItemReader {
 public:
  ItemReader(const uint8_t* map, size_t size) : map_(map), size_(size) {}
  enum Kind { kEnd, kRowEnd, kRun, kCell };
  Kind Next(int* value) {
    if (pos_ >= size_) return kEnd;
    const uint8_t b = map_[pos_++];
    if (b == kItemRowEnd) return kRowEnd;
    if (b == kItemUnmarked) {
      *value = 1;
      return kRun;
    }
    if (b == kItemRun) {
      if (size_ - pos_ < 2) {
        pos_ = size_;
        return kEnd;
      }
      *value = map_[pos_] | map_[pos_ + 1] << 8;
      pos_ += 2;
      return kRun;
    }
    *value = b;
    return kCell;
  }

 private:
  const uint8_t* map_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

bool BuildAntiMap(const platform::PixelBuffer& picture, std::vector<uint8_t>* map) {
  const uint32_t bits = picture.format.bits;
  if (!map || (bits != 16 && bits != 24 && bits != 32) || !picture.Valid()) return false;
  try {
    Builder builder(picture);
    builder.MarkCorners();
    builder.Encode(map);
  } catch (const std::bad_alloc&) {
    map->clear();
    return false;
  }
  return true;
}

bool TrimAntiEdges(int dst_width, int dst_height, int* x, int* y, win::RECT* r) {
  if (*x == 0) {
    ++r->left;
    ++*x;
  }
  if (*x + (r->right - r->left) == dst_width) --r->right;
  if (*y == 0) {
    ++r->top;
    ++*y;
  }
  if (*y + (r->bottom - r->top) == dst_height) --r->bottom;
  return r->right > r->left && r->bottom > r->top;
}

bool BlendAntiMap(const uint8_t* map, size_t map_size, const platform::PixelBuffer& src, const win::RECT& src_rect,
                  const platform::PixelBuffer& dst, int x, int y, BlitPath path) {
  const uint32_t bits = dst.format.bits;
  if (src.format.bits != bits || (bits != 16 && bits != 24 && bits != 32)) return false;
  Blender bl;
  bl.bpp = static_cast<int>(bits / 8);
  if (bits == 16) {
    const uint32_t masks[3] = {dst.format.r_mask, dst.format.g_mask, dst.format.b_mask};
    for (int c = 0; c < 3; ++c) {
      if (!MakeChannel(masks[c], &bl.ch[c])) return false;
      bl.colour_mask |= masks[c];
      bl.half_mask |= (masks[c] >> 1) & masks[c];
    }
  } else {
    bl.half_mask = 0x7F7F7F;
  }
  bl.vector = ResolveBlitPath(path) == BlitPath::Vector;
  if (!map || !map_size || !src.Valid() || !dst.Valid()) return true;

  // The whole source intersected with the rectangle, then clipped at (x, y) to the destination.
  win::RECT r = src_rect;
  r.left = std::max<win::LONG>(r.left, 0);
  r.top = std::max<win::LONG>(r.top, 0);
  r.right = std::min<win::LONG>(r.right, src.width);
  r.bottom = std::min<win::LONG>(r.bottom, src.height);
  if (r.right <= r.left || r.bottom <= r.top) return true;
  if (x < 0) {
    r.left -= x;
    x = 0;
  }
  if (y < 0) {
    r.top -= y;
    y = 0;
  }
  if (x + (r.right - r.left) > dst.width) r.right = dst.width + r.left - x;
  if (y + (r.bottom - r.top) > dst.height) r.bottom = dst.height + r.top - y;
  if (r.right <= r.left || r.bottom <= r.top) return true;
  if (!TrimAntiEdges(dst.width, dst.height, &x, &y, &r)) return true;

  ItemReader items(map, map_size);
  for (int row = 0; row < r.bottom; ++row) {
    // Each row's items up to its row end: a run may cross into the rectangle or past the
    // row; cells are blended only inside the rectangle's columns.
    const bool inside = row >= r.top;
    int64_t column = 0;
    for (;;) {
      int value = 0;
      const ItemReader::Kind kind = items.Next(&value);
      if (kind == ItemReader::kEnd) return true;
      if (kind == ItemReader::kRowEnd) break;
      if (kind == ItemReader::kRun) {
        column += value;
        continue;
      }
      if (inside && column >= r.left && column < r.right) {
        const int sx = static_cast<int>(column);
        BlendCell(bl, static_cast<uint8_t>(value), src, sx, row, dst, x + (sx - r.left), y + (row - r.top));
      }
      ++column;
    }
  }
  return true;
}
