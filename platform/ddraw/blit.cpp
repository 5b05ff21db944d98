// Blt, BltFast and Flip: fills, copies with colour keys, nearest-neighbour stretching, mirrors,
// format conversion and clipping; blits onto the primary surface and flips reach the screen.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ddraw/objects.h"
#include "platform/user/present.h"

namespace win::ddraw {

namespace {

// The bits of a pixel that colour keys compare: the channels (the unused byte of X8R8G8B8 is
// not part of the colour), the index of a palettized pixel, every bit of a depth value.
uint32_t KeyMask(const platform::PixelFormat& f) {
  if (f.IsIndexed()) return 0xFF;
  uint32_t m = f.r_mask | f.g_mask | f.b_mask | f.a_mask;
  if (m) return m;
  // Shifting a 32-bit one by 32 is undefined, so full-width pixels get their mask as a constant. A
  // 16-bit depth format, whose channel masks are all zero, gives (1 << 16) - 1 = 0xFFFF.
  return f.bits >= 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
}

// An inclusive range over masked pixel values. A default KeyTest has a zero mask and zero bounds,
// so Match would accept every pixel; callers must look at "on" first.
struct KeyTest {
  bool on = false;
  uint32_t low = 0, high = 0, mask = 0;
  bool Match(uint32_t pixel) const {
    uint32_t p = pixel & mask;
    return p >= low && p <= high;
  }
};

KeyTest MakeKey(const DDCOLORKEY* key, const platform::PixelFormat& f) {
  KeyTest t;
  if (!key) return t;
  t.on = true;
  t.mask = KeyMask(f);
  // The bounds go through the same mask as the pixels. On X8R8G8B8 a key given as 0xFF00FF00
  // becomes 0x0000FF00 and so matches green whatever the unused byte holds.
  t.low = key->dwColorSpaceLowValue & t.mask;
  t.high = key->dwColorSpaceHighValue & t.mask;
  return t;
}

// Rectangles that don't overlap give a result with left past right or top past bottom, which is
// why the outcome has to go through Empty before use.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Right and bottom are exclusive, so equal edges already mean that no pixel is covered; inverted
// rectangles count as empty too.
bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

bool Inside(const RECT& r, int width, int height) {
  return r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height;
}

// Raw copy of a block of rows between buffers of one format.
void CopyRaw(const platform::PixelBuffer& src, int sx, int sy, const platform::PixelBuffer& dst, int dx, int dy, int w,
             int h) {
  size_t bytes = static_cast<size_t>(w) * src.format.BytesPerPixel();
  // memmove copes with overlap inside one row only. Rows run top to bottom, so a block moved down
  // over itself would read rows already overwritten; Blt therefore takes a copy first when a
  // surface is its own source.
  for (int y = 0; y < h; ++y)
    std::memmove(dst.Row(dy + y) + static_cast<size_t>(dx) * dst.format.BytesPerPixel(),
                 src.Row(sy + y) + static_cast<size_t>(sx) * src.format.BytesPerPixel(), bytes);
}

// A 1:1 copy between buffers of one 16- or 32-bit format, with the source key and the mirrors:
// the blit that pictures and sprites spend their frames in, without a pixel call per pixel.
template <typename Pixel>
__attribute__((noinline)) void CopyKeyed(const platform::PixelBuffer& src, const RECT& from, const platform::PixelBuffer& dst, const RECT& dest,
               const RECT& piece, bool mirror_x, bool mirror_y, const KeyTest& key) {
  const int w = piece.right - piece.left;
  const int dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  // The source rectangle has the size of dest here, so the piece's offset inside dest is also its
  // offset inside the source.
  const int tx = piece.left - dest.left;
  // One unsigned comparison tests the key's range; without a key nothing is in it.
  const uint32_t mask = key.on ? key.mask : 0, low = key.low, span = key.on ? key.high - key.low : 0;
  // An inverted range matches nothing and is handled as a plain copy. Without this test the span
  // would wrap: low 5 and high 3 give 0xFFFFFFFE, and nearly every pixel would count as keyed out.
  const bool keyed = key.on && key.low <= key.high;
  for (int y = piece.top; y < piece.bottom; ++y) {
    int ty = y - dest.top;
    if (mirror_y) ty = dh - 1 - ty;
    const Pixel* row = reinterpret_cast<const Pixel*>(src.Row(from.top + ty)) + from.left;
    Pixel* out = reinterpret_cast<Pixel*>(dst.Row(y)) + piece.left;
    // With a mirror the row is read backwards from the mirrored column: for a width of 8 and tx 2
    // it starts at column 5 and goes on to 4 and 3.
    const Pixel* in = row + (mirror_x ? dw - 1 - tx : tx);
    if (!keyed) {
      if (!mirror_x) {
        std::memmove(out, in, sizeof(Pixel) * static_cast<size_t>(w));
      } else {
        for (int i = 0; i < w; ++i) out[i] = in[-i];
      }
    } else if (!mirror_x) {
      for (int i = 0; i < w; ++i) {
        const Pixel p = in[i];
        // Values below low wrap to huge numbers, so one comparison covers both ends. With low 10
        // and span 2, pixel 11 gives 1 and keeps the destination, while pixel 9 gives 0xFFFFFFFF
        // and is copied. A keyed-out pixel is stored back as it was.
        out[i] = ((p & mask) - low) <= span ? out[i] : p;
      }
    } else {
      for (int i = 0; i < w; ++i) {
        const Pixel p = in[-i];
        out[i] = ((p & mask) - low) <= span ? out[i] : p;
      }
    }
  }
}

}  // namespace

// Turns a destination rectangle into the parts that may be drawn. On false, pieces is empty and
// result holds the error; on true, result is left alone. With a clipper pieces may be empty on
// success too, and the blit then draws nothing.
bool Surface::ClipRects(const RECT& dest, std::vector<RECT>& pieces, HRESULT& result) const {
  RECT bounds{0, 0, image_.width(), image_.height()};
  pieces.clear();
  if (!clipper_) {
    // Without a clipper the rectangle must lie on the surface.
    if (!Inside(dest, image_.width(), image_.height())) {
      result = DDERR_INVALIDRECT;
      return false;
    }
    pieces.push_back(dest);
    return true;
  }
  std::vector<RECT> region;
  if (!clipper_->Region(region)) {
    result = DDERR_NOCLIPLIST;
    return false;
  }
  for (const RECT& r : region) {
    // A dest of {-10, 0, 50, 20} with a clip rectangle of {0, 0, 30, 100} on a 640x480 surface
    // leaves {0, 0, 30, 20}. Cutting by the bounds is what allows a clipped destination to reach
    // past the surface.
    RECT piece = Intersect(Intersect(dest, r), bounds);
    if (!Empty(piece)) pieces.push_back(piece);
  }
  return true;
}

HRESULT Surface::Blt(LPRECT dest_rect, LPDIRECTDRAWSURFACE7 source, LPRECT source_rect, DWORD flags, LPDDBLTFX fx) {
  constexpr DWORD kAllowed = DDBLT_WAIT | DDBLT_ASYNC | DDBLT_DONOTWAIT | DDBLT_COLORFILL | DDBLT_DEPTHFILL |
                             DDBLT_DDFX | DDBLT_KEYSRC | DDBLT_KEYDEST | DDBLT_KEYSRCOVERRIDE | DDBLT_KEYDESTOVERRIDE;
  if (flags & ~kAllowed) {
    return NotImplemented("Blt flags " + Hex(flags & ~kAllowed));
  }
  bool fill = (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) != 0;
  // fx may be null only when no flag needs it. BltFast relies on this: it passes null and sets
  // nothing but the plain key flags.
  if ((fill || (flags & (DDBLT_DDFX | DDBLT_KEYSRCOVERRIDE | DDBLT_KEYDESTOVERRIDE))) &&
      (!fx || fx->dwSize != sizeof(DDBLTFX)))
    return DDERR_INVALIDPARAMS;
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  if (busy()) return DDERR_SURFACEBUSY;

  RECT dest{0, 0, image_.width(), image_.height()};
  if (dest_rect) {
    dest = *dest_rect;
    // Refusing empty rectangles here also keeps dw and dh above zero for the divisions in the
    // stretching loop.
    if (Empty(dest)) return DDERR_INVALIDRECT;
  }
  std::vector<RECT> pieces;
  HRESULT clip_result = DD_OK;
  if (!ClipRects(dest, pieces, clip_result)) return clip_result;
  const platform::PixelBuffer& to = Filled();

  if (fill) {
    uint32_t value = fx->dwFillColor;
    // The fill value is cut to the pixel's width: 0x12345678 becomes 0x5678 on a 16-bit surface.
    // At 32 bits the shift would be undefined and nothing needs cutting.
    if (to.format.bits < 32) value &= (1u << to.format.bits) - 1;
    for (const RECT& p : pieces) {
      int w = p.right - p.left;
      // Only the top row of a piece is written pixel by pixel; the rows below are copied from it
      // whole.
      for (int x = 0; x < w; ++x) to.WritePixel(p.left + x, p.top, value);
      for (int y = p.top + 1; y < p.bottom; ++y) CopyRaw(to, p.left, p.top, to, p.left, y, w, 1);
    }
  } else {
    Surface* src = AsSurface(source);
    if (!src) return DDERR_INVALIDPARAMS;
    if (HRESULT hr = src->Usable(); FAILED(hr)) return hr;
    // A surface blitting onto itself has already passed the busy check above.
    if (src != this && src->busy()) return DDERR_SURFACEBUSY;
    RECT from{0, 0, src->image_.width(), src->image_.height()};
    if (source_rect) {
      from = *source_rect;
      // The source must lie wholly on its surface even when the destination is clipped, since the
      // loops below read it without bounds checks.
      if (Empty(from) || !Inside(from, src->image_.width(), src->image_.height())) return DDERR_INVALIDRECT;
    }
    bool mirror_x = false, mirror_y = false;
    if (flags & DDBLT_DDFX) {
      // The tearing and arithmetic-stretch hints are accepted without changing the pixels drawn;
      // stretching stays nearest-neighbour.
      DWORD unknown = fx->dwDDFX & ~(DDBLTFX_MIRRORLEFTRIGHT | DDBLTFX_MIRRORUPDOWN | DDBLTFX_NOTEARING |
                                     DDBLTFX_ARITHSTRETCHY);
      if (unknown) {
        return NotImplemented("Blt effects " + Hex(unknown));
      }
      mirror_x = (fx->dwDDFX & DDBLTFX_MIRRORLEFTRIGHT) != 0;
      mirror_y = (fx->dwDDFX & DDBLTFX_MIRRORUPDOWN) != 0;
    }
    // A key the surface does not have keys nothing.
    const DDCOLORKEY* skey = nullptr;
    // A key passed in fx wins over the surface's own key when both flags are set.
    if (flags & DDBLT_KEYSRCOVERRIDE)
      skey = &fx->ddckSrcColorkey;
    else if ((flags & DDBLT_KEYSRC) && src->src_key_.set)
      skey = &src->src_key_.value;
    const DDCOLORKEY* dkey = nullptr;
    if (flags & DDBLT_KEYDESTOVERRIDE)
      dkey = &fx->ddckDestColorkey;
    else if ((flags & DDBLT_KEYDEST) && dest_key_.set)
      dkey = &dest_key_.value;

    // A blit within one surface reads the source as it was before the blit.
    platform::PixelImage copy;
    const platform::PixelBuffer* from_pixels = &src->Filled();
    if (src == this) {
      int w = from.right - from.left, h = from.bottom - from.top;
      copy = platform::PixelImage(w, h, to.format);
      if (to.format.IsIndexed()) copy.palette() = image_.palette();
      CopyRaw(to, from.left, from.top, copy.view(), 0, 0, w, h);
      from_pixels = &copy.view();
      // The copy holds just the source rectangle, so its coordinates start again at zero; the size
      // is unchanged and scaling comes out the same.
      from = {0, 0, w, h};
    }
    const platform::PixelBuffer& sp = *from_pixels;
    // Palettized surfaces copy indices as they are; other formats convert through colours.
    bool raw = sp.format == to.format;
    KeyTest src_test = MakeKey(skey, sp.format);
    KeyTest dest_test = MakeKey(dkey, to.format);
    // A clipped destination may be far larger than any surface.
    int64_t dw = int64_t{dest.right} - dest.left, dh = int64_t{dest.bottom} - dest.top;
    int64_t sw = from.right - from.left, sh = from.bottom - from.top;
    // The fastest path needs equal formats and sizes, no mirrors and no keys, because it moves
    // whole rows.
    bool plain = raw && !mirror_x && !mirror_y && dw == sw && dh == sh && !src_test.on && !dest_test.on;
    // This path also takes mirrored blits without a key. Pixels of 8 or 24 bits have no matching
    // CopyKeyed type here and go through the per-pixel loop, as do blits with a destination key.
    bool keyed = raw && dw == sw && dh == sh && !dest_test.on && (to.format.bits == 16 || to.format.bits == 32);
    for (const RECT& p : pieces) {
      if (plain) {
        CopyRaw(sp, from.left + (p.left - dest.left), from.top + (p.top - dest.top), to, p.left, p.top,
                p.right - p.left, p.bottom - p.top);
        continue;
      }
      if (keyed) {
        if (to.format.bits == 16)
          CopyKeyed<uint16_t>(sp, from, to, dest, p, mirror_x, mirror_y, src_test);
        else
          CopyKeyed<uint32_t>(sp, from, to, dest, p, mirror_x, mirror_y, src_test);
        continue;
      }
      for (int y = p.top; y < p.bottom; ++y) {
        int64_t ty = int64_t{y} - dest.top;
        if (mirror_y) ty = dh - 1 - ty;
        // The mapping rounds down and stays inside the source, as ty is below dh: stretching 100
        // rows to 200 sends row 199 to 199 * 100 / 200 = 99. The product is taken in 64 bits
        // because dh may be very large.
        int sy = from.top + static_cast<int>(ty * sh / dh);
        for (int x = p.left; x < p.right; ++x) {
          int64_t tx = int64_t{x} - dest.left;
          if (mirror_x) tx = dw - 1 - tx;
          int sx = from.left + static_cast<int>(tx * sw / dw);
          uint32_t pixel = sp.ReadPixel(sx, sy);
          // The two keys work in opposite senses: a source match is left out, while a destination
          // key lets the pixel through only where the destination matches. Both compare pixels in
          // their own surface's format.
          if (src_test.on && src_test.Match(pixel)) continue;
          if (dest_test.on && !dest_test.Match(to.ReadPixel(x, y))) continue;
          if (raw)
            to.WritePixel(x, y, pixel);
          else
            to.WriteArgb(x, y, sp.ReadArgb(sx, sy));
        }
      }
    }
  }
  // The screen is updated once all pieces are drawn, and only with the pieces that passed
  // clipping.
  if (IsFront()) {
    HWND window = clipper_ ? clipper_->window() : nullptr;
    for (const RECT& p : pieces) Present(p, window);
  }
  return DD_OK;
}

// Checks the stricter rules of BltFast and hands the work to Blt. The destination takes its size
// from the source rectangle, so nothing is ever stretched.
HRESULT Surface::BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE7 source, LPRECT source_rect, DWORD flags) {
  if (flags & ~(DDBLTFAST_SRCCOLORKEY | DDBLTFAST_DESTCOLORKEY | DDBLTFAST_WAIT | DDBLTFAST_DONOTWAIT))
    return DDERR_INVALIDPARAMS;
  if ((flags & DDBLTFAST_SRCCOLORKEY) && (flags & DDBLTFAST_DESTCOLORKEY)) return DDERR_INVALIDPARAMS;
  if (!owner_) return DDERR_INVALIDOBJECT;
  // With no clipper, Blt accepts the destination only if it lies wholly on the surface.
  if (clipper_) return DDERR_BLTFASTCANTCLIP;
  Surface* src = AsSurface(source);
  if (!src) return DDERR_INVALIDPARAMS;
  if (!src->owner_) return DDERR_INVALIDOBJECT;
  RECT from{0, 0, src->image_.width(), src->image_.height()};
  if (source_rect) from = *source_rect;
  if (Empty(from)) return DDERR_INVALIDRECT;
  // The limit also keeps the casts to LONG below from turning negative.
  if (x > 0xFFFFu || y > 0xFFFFu) return DDERR_INVALIDRECT;  // far off any surface
  RECT dest{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x) + (from.right - from.left),
            static_cast<LONG>(y) + (from.bottom - from.top)};
  DWORD blt = 0;
  if (flags & DDBLTFAST_SRCCOLORKEY) blt |= DDBLT_KEYSRC;
  if (flags & DDBLTFAST_DESTCOLORKEY) blt |= DDBLT_KEYDEST;
  return Blt(&dest, source, &from, blt, nullptr);
}

HRESULT Surface::Flip(LPDIRECTDRAWSURFACE7 target_override, DWORD flags) {
  if (!owner_) return DDERR_INVALIDOBJECT;
  if (!back_) return DDERR_NOTFLIPPABLE;
  if (target_override && AsSurface(target_override) != back_) return DDERR_INVALIDPARAMS;
  if (flags & ~(DDFLIP_WAIT | DDFLIP_DONOTWAIT | DDFLIP_NOVSYNC)) return DDERR_INVALIDPARAMS;
  if (lost_ || back_->lost_) return DDERR_SURFACELOST;
  if (busy() || back_->busy()) return DDERR_SURFACEBUSY;
  // What is pending belongs to the memory as it is now.
  Filled();
  back_->Filled();
  // The images change places while the Surface objects stay put, so a caller's front pointer still
  // means the front after the flip.
  std::swap(image_, back_->image_);
  const platform::PixelBuffer& view = image_.view();
  user::PresentOnScreen(owner_->window(), view, 0, 0, view.width, view.height, 0, 0);
  return DD_OK;
}

}  // namespace win::ddraw
