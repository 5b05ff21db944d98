#include "engine/graphics/antimap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

constexpr uint8_t kItemUnmarked = 0x00;
constexpr uint8_t kItemRun = 0x0F;
constexpr uint8_t kItemRowEnd = 0xFF;

// --- Building -------------------------------------------------------------------------------------

class Builder {
 public:
  Builder(const PixelView& pic)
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

// A blend walks a few hundred cells per picture, so everything that does not depend on the
// pixel is worked out before the walk: what each cell value asks for, the colour fields' shifts
// and the byte steps to the four neighbours.

constexpr int kWeights[4] = {0, 128, 64, 30};  // 50, 25 and 12 percent of 256

// Sides in the order their partners are taken: left, right, above, below.
constexpr uint8_t kSideBits[4] = {kAntiLeft, kAntiRight, kAntiAbove, kAntiBelow};
constexpr int kSideDx[4] = {-1, 1, 0, 0};
constexpr int kSideDy[4] = {0, 0, -1, 1};

// What one cell value asks for. distance 0: the cell is left alone (no side bit, or a distance
// other than 1..3). Only the first two sides count.
struct CellPlan {
  uint8_t distance = 0;
  bool opaque = false;
  uint8_t partners = 0;
  uint8_t side[2] = {0, 0};
};

constexpr std::array<CellPlan, 256> MakeCellPlans() {
  std::array<CellPlan, 256> plans{};
  for (int v = 0; v < 256; ++v) {
    CellPlan p;
    for (int s = 0; s < 4; ++s)
      if ((v & kSideBits[s]) && p.partners < 2) p.side[p.partners++] = static_cast<uint8_t>(s);
    const int distance = v & kAntiDistance;
    if (p.partners && distance >= 1 && distance <= 3) {
      p.distance = static_cast<uint8_t>(distance);
      p.opaque = (v & kAntiOpaque) != 0;
      plans[v] = p;
    }
  }
  return plans;
}
constexpr std::array<CellPlan, 256> kCellPlans = MakeCellPlans();

// 16-bit colour fields: one run of at most 8 bits each, as the blitters take them.
bool FieldOf(uint32_t mask, int* shift, int* width) {
  *shift = *width = 0;
  if (!mask) return true;
  if (mask > 0xFFFF) return false;
  while (!((mask >> *shift) & 1u)) ++*shift;
  uint32_t run = mask >> *shift;
  if (run & (run + 1)) return false;
  while ((run >> *width) & 1u) ++*width;
  return *width <= 8;
}

// The weighted blend works on the three channels as 8-bit values, each in a 16-bit lane of one
// 64-bit word, so that one multiply weighs all three without carries between them. A 16-bit
// field sits in the top bits of its lane's byte; 24/32-bit pixels are bytes already, which is
// the same as fields of 8 bits at 0, 8 and 16.
struct LaneField {
  uint32_t mask = 0;  // the channel's bits in the pixel
  int left = 0;       // pixel bits to lane bits: a shift one way or the other
  int right = 0;
  uint64_t lane_mask = 0;  // the bits of the lane that go back into the pixel
};

// mask: one run of at most 8 bits, or 0 for an absent channel.
constexpr LaneField MakeLaneField(uint32_t mask, int lane) {
  LaneField f;
  if (!mask) return f;
  int shift = 0, width = 0;
  while (!((mask >> shift) & 1u)) ++shift;
  while ((mask >> (shift + width)) & 1u) ++width;
  const int to = 16 * lane + 8 - width;  // where the field's lowest bit goes in the lane word
  f.mask = mask;
  f.left = to > shift ? to - shift : 0;
  f.right = shift > to ? shift - to : 0;
  f.lane_mask = static_cast<uint64_t>(mask >> shift) << to;
  return f;
}

inline uint64_t ToLane(const LaneField& f, uint32_t v) { return (static_cast<uint64_t>(v & f.mask) << f.left) >> f.right; }
inline uint64_t FromLane(const LaneField& f, uint64_t l) { return ((l & f.lane_mask) << f.right) >> f.left; }

// Any 16-bit masks, read at run time.
struct LanesAny {
  LaneField field[3];
  explicit LanesAny(const PixelLayout& f)
      : field{MakeLaneField(f.r_mask, 0), MakeLaneField(f.g_mask, 1), MakeLaneField(f.b_mask, 2)} {}
  uint64_t To(uint32_t v) const { return ToLane(field[0], v) | ToLane(field[1], v) | ToLane(field[2], v); }
  uint32_t From(uint64_t l) const {
    return static_cast<uint32_t>(FromLane(field[0], l) | FromLane(field[1], l) | FromLane(field[2], l));
  }
};

// The usual layouts, with the shifts known to the compiler.
template <uint32_t kR, uint32_t kG, uint32_t kB>
struct LanesFixed {
  static constexpr LaneField kField[3] = {MakeLaneField(kR, 0), MakeLaneField(kG, 1), MakeLaneField(kB, 2)};
  uint64_t To(uint32_t v) const { return ToLane(kField[0], v) | ToLane(kField[1], v) | ToLane(kField[2], v); }
  uint32_t From(uint64_t l) const {
    return static_cast<uint32_t>(FromLane(kField[0], l) | FromLane(kField[1], l) | FromLane(kField[2], l));
  }
};
using Lanes565 = LanesFixed<0xF800, 0x07E0, 0x001F>;
using Lanes555 = LanesFixed<0x7C00, 0x03E0, 0x001F>;
using LanesBytes = LanesFixed<0xFF, 0xFF00, 0xFF0000>;

constexpr uint64_t kLaneBytes = 0x000000FF00FF00FFull;

// Per channel ((B × (256 − w)) >> 8) + ((N × w) >> 8), N = (a + b) >> 1 (a = b for one partner).
// Every product stays below 2^16, so no lane spills into the next.
inline uint64_t WeighLanes(uint64_t base, uint64_t a, uint64_t b, int w) {
  const uint64_t n = ((a + b) >> 1) & kLaneBytes;
  return (((base * static_cast<uint64_t>(256 - w)) >> 8) & kLaneBytes) + (((n * static_cast<uint64_t>(w)) >> 8) & kLaneBytes);
}

// Pixel reads and writes by depth: three bytes for 24 and 32 bits (the fourth keeps its value),
// the whole pixel for 16.
template <int kBpp>
inline uint32_t ReadPixel(const uint8_t* p) {
  if constexpr (kBpp == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (kBpp == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v & 0xFFFFFFu;
  } else {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
  }
}
template <int kBpp>
inline void WritePixel(uint8_t* p, uint32_t v) {
  if constexpr (kBpp == 2) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
  } else if constexpr (kBpp == 4) {
    uint32_t old;
    std::memcpy(&old, p, 4);
    old = (old & 0xFF000000u) | (v & 0xFFFFFFu);
    std::memcpy(p, &old, 4);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  }
}

// One surface as the walk sees it.
struct Plane {
  uint8_t* bits = nullptr;
  ptrdiff_t pitch = 0;
  int width = 0, height = 0;
  ptrdiff_t step[4] = {0, 0, 0, 0};  // byte offsets of the four sides' neighbours

  Plane(const PixelView& b, int bpp) : bits(b.bits), pitch(b.pitch), width(b.width), height(b.height) {
    for (int s = 0; s < 4; ++s) step[s] = kSideDy[s] * pitch + kSideDx[s] * bpp;
  }
  bool Has(int x, int y, int side) const {
    return static_cast<unsigned>(x + kSideDx[side]) < static_cast<unsigned>(width) &&
           static_cast<unsigned>(y + kSideDy[side]) < static_cast<unsigned>(height);
  }
};

// The halving form on whole pixels.
struct Halving {
  uint32_t colour_mask = 0;  // what a halved result keeps
  uint32_t half_mask = 0;    // every bit of a channel but its lowest
};

// Blends one cell: a picture pixel with the background beside it, a background pixel with the
// picture beside it. sp and dp point at the cell's source and destination pixels; edge tells
// that the source pixel lies on the picture's border. The destination's neighbours are always
// there, as the block keeps clear of its outermost rows and columns.
template <int kBpp, bool kVector, typename L>
inline void BlendCell(const L& lanes, const Halving& hv, const CellPlan& plan, const Plane& src, const uint8_t* sp,
                      int sx, int sy, bool edge, const Plane& dst, uint8_t* dp) {
  uint32_t a, b, base;
  if (plan.opaque) {
    a = ReadPixel<kBpp>(dp + dst.step[plan.side[0]]);
    b = plan.partners == 2 ? ReadPixel<kBpp>(dp + dst.step[plan.side[1]]) : a;
    base = ReadPixel<kBpp>(sp);
  } else {
    if (edge && (!src.Has(sx, sy, plan.side[0]) || (plan.partners == 2 && !src.Has(sx, sy, plan.side[1])))) return;
    a = ReadPixel<kBpp>(sp + src.step[plan.side[0]]);
    b = plan.partners == 2 ? ReadPixel<kBpp>(sp + src.step[plan.side[1]]) : a;
    base = ReadPixel<kBpp>(dp);
  }
  uint32_t out;
  if constexpr (kVector) {
    out = lanes.From(WeighLanes(lanes.To(base), lanes.To(a), lanes.To(b), kWeights[plan.distance]));
  } else {
    // Without the vector unit: halve per channel, once per step of distance.
    auto h = [&hv](uint32_t v) { return (v >> 1) & hv.half_mask; };
    const uint32_t hb = h(base);
    uint32_t v = plan.partners == 2 ? h(a) + h(b) : a;
    for (int i = 0; i < plan.distance; ++i) v = h(v) + hb;
    out = v & hv.colour_mask;
  }
  WritePixel<kBpp>(dp, out);
}

// Skips one row's items up to its row end. false when the map ends first.
inline bool SkipRow(const uint8_t* map, size_t size, size_t* pos) {
  size_t p = *pos;
  while (p < size) {
    const uint8_t b = map[p++];
    if (b == kItemRowEnd) {
      *pos = p;
      return true;
    }
    if (b == kItemRun) {
      if (size - p < 2) return false;
      p += 2;
    }
  }
  return false;
}

// The rows of the rectangle r (rows above it skipped) with the block's first pixel at (x, y)
// on dst. The map is read only within size bytes.
template <int kBpp, bool kVector, typename L>
void WalkMap(const L& lanes, const Halving& hv, const uint8_t* map, size_t size, const Plane& src, const win::RECT& r, const Plane& dst,
             int x, int y) {
  size_t pos = 0;
  for (int row = 0; row < r.top; ++row)
    if (!SkipRow(map, size, &pos)) return;
  for (int row = static_cast<int>(r.top); row < r.bottom; ++row) {
    const int dy = y + (row - static_cast<int>(r.top));
    const uint8_t* srow = src.bits + row * src.pitch;
    uint8_t* drow = dst.bits + dy * dst.pitch + x * kBpp;  // at the rectangle's first column
    const bool edge_row = row == 0 || row == src.height - 1;
    // A run may cross into the rectangle or past the row; cells count only inside its columns.
    int64_t column = 0;
    for (;;) {
      if (pos >= size) return;
      const uint8_t b = map[pos++];
      if (b == kItemRowEnd) break;
      if (b == kItemUnmarked) {
        ++column;
        continue;
      }
      if (b == kItemRun) {
        if (size - pos < 2) return;
        column += map[pos] | map[pos + 1] << 8;
        pos += 2;
        continue;
      }
      if (column >= r.right) {
        // Nothing more to blend in this row.
        if (!SkipRow(map, size, &pos)) return;
        break;
      }
      if (column >= r.left && kCellPlans[b].distance) {
        const int sx = static_cast<int>(column);
        const bool edge = edge_row || sx == 0 || sx == src.width - 1;
        BlendCell<kBpp, kVector>(lanes, hv, kCellPlans[b], src, srow + sx * kBpp, sx, row, edge, dst,
                                 drow + (sx - static_cast<int>(r.left)) * kBpp);
      }
      ++column;
    }
  }
}

}  // namespace

bool BuildAntiMap(const PixelView& picture, std::vector<uint8_t>* map) {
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

bool BlendAntiMap(const uint8_t* map, size_t map_size, const PixelView& src, const win::RECT& src_rect,
                  const PixelView& dst, int x, int y, BlitPath path) {
  const uint32_t bits = dst.format.bits;
  if (src.format.bits != bits || (bits != 16 && bits != 24 && bits != 32)) return false;
  const PixelLayout& f = dst.format;
  Halving hv{0xFFFFFF, 0x7F7F7F};
  if (bits == 16) {
    hv = {};
    for (uint32_t m : {f.r_mask, f.g_mask, f.b_mask}) {
      int shift = 0, width = 0;
      if (!FieldOf(m, &shift, &width)) return false;
      hv.colour_mask |= m;
      hv.half_mask |= (m >> 1) & m;
    }
  }
  const bool vector = ResolveBlitPath(path) == BlitPath::Vector;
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

  const int bpp = static_cast<int>(bits / 8);
  const Plane sp(src, bpp), dp(dst, bpp);
  const LanesBytes bytes;
  if (!vector) {
    if (bits == 16)
      WalkMap<2, false>(bytes, hv, map, map_size, sp, r, dp, x, y);
    else if (bits == 24)
      WalkMap<3, false>(bytes, hv, map, map_size, sp, r, dp, x, y);
    else
      WalkMap<4, false>(bytes, hv, map, map_size, sp, r, dp, x, y);
  } else if (bits == 16) {
    const uint32_t masks[3] = {f.r_mask, f.g_mask, f.b_mask};
    if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
      WalkMap<2, true>(Lanes565(), hv, map, map_size, sp, r, dp, x, y);
    else if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)
      WalkMap<2, true>(Lanes555(), hv, map, map_size, sp, r, dp, x, y);
    else
      WalkMap<2, true>(LanesAny(f), hv, map, map_size, sp, r, dp, x, y);
  } else if (bits == 24) {
    WalkMap<3, true>(bytes, hv, map, map_size, sp, r, dp, x, y);
  } else {
    WalkMap<4, true>(bytes, hv, map, map_size, sp, r, dp, x, y);
  }
  return true;
}
