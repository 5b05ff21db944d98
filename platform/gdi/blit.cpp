// BitBlt, StretchBlt and PatBlt with ternary raster operations; brushes, pens, lines and pixels.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/gdi/objects.h"

namespace win {

using namespace gdi::detail;

namespace {

// The bits of a pixel value that hold colour (the rest, like the spare byte of X8R8G8B8, stays).
uint32_t ColourMask(const platform::PixelBuffer& b, bool mono) {
  // A monochrome pixel is a single bit, so operations such as ~d, which set every bit of the word,
  // are cut down to it before writing.
  if (mono) return 1;
  if (b.format.IsIndexed()) return 0xFF;
  return b.format.r_mask | b.format.g_mask | b.format.b_mask | b.format.a_mask;
}

// The ternary operation: bit (p << 2 | s << 1 | d) of the code gives each result bit.
uint32_t Rop3(uint32_t code, uint32_t p, uint32_t s, uint32_t d) {
  // The common codes are answered directly; each gives the same bits as the general loop below.
  switch (code) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x00: return 0;
    case 0xFF: return ~0u;
    case 0x55: return ~d;
    case 0x66: return s ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x5A: return p ^ d;
    default: break;
  }
  // Each set bit of the code adds the pixels' bits where p, s and d have that exact combination.
  // For 0xC0, bits 6 and 7 are set: (p & s & ~d) | (p & s & d), which is p & s.
  uint32_t r = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if ((code >> i) & 1u) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

// One end of a blit, filled by SideOf. It only borrows the DC and its buffer, so it is used while
// the lock is held.
struct Side {
  Dc* dc = nullptr;
  const platform::PixelBuffer* buffer = nullptr;
  bool mono = false;
};

// Turns source pixel values into destination pixel values, with Windows' monochrome rules.
class Converter {
 public:
  Converter(const Side& s, const Side& d) : s_(s), d_(d) {
    const platform::PixelBuffer& sb = *s.buffer;
    const platform::PixelBuffer& db = *d.buffer;
    // Indexed formats match only if they share the palette itself; separate tables with equal
    // entries still go through colour conversion.
    same_ = !s.mono && !d.mono && sb.format == db.format &&
            (!sb.format.IsIndexed() || sb.palette == db.palette);
    // Computed in the source's format because it is compared with unconverted source pixels, while
    // fore_ and back_ below are in the destination's format, ready to be written.
    if (d.mono && !s.mono) source_bk_ = PixelOf(sb, false, ArgbOf(s.dc->bk_colour));
    if (s.mono && !d.mono) {
      fore_ = PixelOf(db, false, ArgbOf(d.dc->text_colour));
      back_ = PixelOf(db, false, ArgbOf(d.dc->bk_colour));
    }
  }
  uint32_t operator()(uint32_t v) const {
    if (s_.mono) return d_.mono ? (v & 1u) : ((v & 1u) ? back_ : fore_);
    if (d_.mono) return v == source_bk_ ? 1u : 0u;
    if (same_) return v;
    const platform::PixelBuffer& sb = *s_.buffer;
    // An index without a palette reads as black, and palette entries are made opaque whatever
    // their top byte holds.
    uint32_t argb = sb.format.IsIndexed() ? 0xFF000000u | (sb.palette ? sb.palette[v & 0xFF] & 0xFFFFFF : 0)
                                          : sb.format.Unpack(v);
    return PixelOf(*d_.buffer, false, argb);
  }

 private:
  Side s_, d_;
  bool same_ = false;
  uint32_t source_bk_ = 0, fore_ = 0, back_ = 0;
};

// False means there are no pixels to work on, and callers must not touch side.buffer then.
bool SideOf(Dc* dc, Side& side) {
  side.dc = dc;
  side.buffer = Target(dc);
  side.mono = IsMono(dc);
  if (!side.buffer || !side.buffer->Valid()) {
    if (dc->dc_kind == DcKind::Screen) NotImplemented("drawing on or reading from the screen DC");
    return false;
  }
  return true;
}

// The one blit: the source rectangle (sx, sy, sw, sh) mapped onto (x, y, w, h) by nearest
// neighbour, mirrored where the signs differ; src null for operations without a source.
BOOL Blit(Dc* dst, int x, int y, int w, int h, Dc* src, int sx, int sy, int sw, int sh, DWORD rop,
          const Brush* brush) {
  // Only bits 16 to 23 of the operation select the result; the low word is ignored.
  uint32_t code = (rop >> 16) & 0xFF;
  // An operand matters if flipping it changes some result bit. Shifting by 2 lays the entries with
  // s = 1 over those with s = 0, and 0x33 keeps the latter. 0xCC gives 0x33 (source used), 0xF0
  // gives 0 (not used). The pattern test does the same with p and a shift of 4.
  bool uses_source = (((code >> 2) ^ code) & 0x33) != 0;
  bool uses_pattern = (((code >> 4) ^ code) & 0x0F) != 0;
  Side d;
  if (!SideOf(dst, d)) return FALSE;
  Side s;
  if (uses_source) {
    if (!src) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (!SideOf(src, s)) return FALSE;
  }
  // Besides making empty rectangles succeed, this keeps the divisions by w and h below from
  // dividing by zero.
  if (w == 0 || h == 0 || (uses_source && (sw == 0 || sh == 0))) return TRUE;
  if (uses_pattern && (!brush || brush->null)) return TRUE;  // a null brush paints nothing
  const platform::PixelBuffer& db = *d.buffer;
  // Two different DCs can draw into the same memory, so the pixels' addresses are compared, not
  // the DCs.
  bool overlap = uses_source && s.buffer->bits == db.bits;

  // Plain colour copies skip the per-pixel loop. Monochrome ends need Converter's rules and
  // overlapping ones need the copy below, so they stay out. Negative sizes go to StretchPixels
  // even when both ends are equal.
  if (code == 0xCC && !d.mono && !s.mono && !overlap) {
    if (sw == w && sh == h && w > 0 && h > 0)
      platform::CopyPixels(*s.buffer, sx, sy, w, h, db, x, y);
    else
      platform::StretchPixels(*s.buffer, sx, sy, sw, sh, db, x, y, w, h);
    return TRUE;
  }

  // Must come before the signs are removed below. Two negative sizes cancel out and do not mirror.
  bool mirror_x = uses_source && ((sw < 0) != (w < 0));
  bool mirror_y = uses_source && ((sh < 0) != (h < 0));
  // Negative sizes become positive ones over the same pixels: x = 50, w = -10 turns into x = 40, w
  // = 10.
  if (sw < 0) { sx += sw; sw = -sw; }
  if (sh < 0) { sy += sh; sh = -sh; }
  if (w < 0) { x += w; w = -w; }
  if (h < 0) { y += h; h = -h; }

  // A source that is also the destination is read from a copy.
  platform::PixelImage copy;
  platform::PixelBuffer sb = uses_source ? *s.buffer : platform::PixelBuffer();
  int ox = 0, oy = 0;
  if (overlap) {
    // Only the part of the source inside its buffer is copied. If there is none, the loop would
    // skip every pixel anyway, so nothing is left to draw.
    int left = std::max(sx, 0), top = std::max(sy, 0);
    int right = std::min(sx + sw, sb.width), bottom = std::min(sy + sh, sb.height);
    if (right <= left || bottom <= top) return TRUE;
    copy = platform::PixelImage(right - left, bottom - top, sb.format);
    platform::PixelBuffer cv = copy.view();
    cv.palette = sb.palette;
    platform::CopyPixels(sb, left, top, right - left, bottom - top, cv, 0, 0);
    sb = cv;
    // The copy starts at (left, top) of the source, so source coordinates are reduced by ox and oy
    // when reading it.
    ox = left;
    oy = top;
  }

  uint32_t mask = ColourMask(db, d.mono);
  uint32_t pattern = uses_pattern ? PixelOf(db, d.mono, ArgbOf(brush->colour)) : 0;
  // Without a source, s has no buffer and the constructor would dereference null; the destination
  // stands in for both ends and convert is then never called.
  Converter convert = uses_source ? Converter(s, d) : Converter(d, d);
  // Clipping skips rows but leaves j counted from the unclipped rectangle, so the scaling does not
  // shift: y = -3 starts at j = 3.
  for (int j = std::max(0, -y); j < h && y + j < db.height; ++j) {
    int py = 0;
    if (uses_source) {
      // 64 bits keep t * sh from overflowing. With sh = 2 and h = 4, rows 0 to 3 read source rows
      // 0, 0, 1, 1, or 1, 1, 0, 0 when mirrored.
      int64_t t = mirror_y ? h - 1 - j : j;
      py = sy + static_cast<int>(t * sh / h);
      // Destination pixels whose source lies outside its buffer are left untouched. The test uses
      // the original buffer's height, since py is not yet relative to the copy.
      if (py < 0 || py >= s.buffer->height) continue;
    }
    for (int i = std::max(0, -x); i < w && x + i < db.width; ++i) {
      uint32_t value = 0;
      if (uses_source) {
        int64_t t = mirror_x ? w - 1 - i : i;
        int px = sx + static_cast<int>(t * sw / w);
        if (px < 0 || px >= s.buffer->width) continue;
        value = convert(sb.ReadPixel(px - ox, py - oy));
      }
      // The old value is needed both as the operand d and to preserve the bits outside the mask.
      uint32_t old = db.ReadPixel(x + i, y + j);
      uint32_t result = Rop3(code, pattern, value, old);
      db.WritePixel(x + i, y + j, (result & mask) | (old & ~mask));
    }
  }
  return TRUE;
}

// Pixels outside the buffer are dropped here, which lets LineTo walk lines that start, end or pass
// outside it.
void Plot(const platform::PixelBuffer& b, int x, int y, uint32_t pixel, uint32_t mask) {
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  b.WritePixel(x, y, (pixel & mask) | (b.ReadPixel(x, y) & ~mask));
}

}  // namespace

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dst = GetDcObject(hdc);
  if (!dst) return FALSE;
  // A null source is accepted here and fails in Blit only if the operation reads a source; a bad
  // non-null handle fails at once.
  Dc* src = hdcSrc ? GetDcObject(hdcSrc) : nullptr;
  if (hdcSrc && !src) return FALSE;
  return Blit(dst, x, y, cx, cy, src, x1, y1, cx, cy, rop, dst->brush);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                int wSrc, int hSrc, DWORD rop) {
  // The lock is recursive because StretchDIBits and SetDIBitsToDevice already hold it when they
  // get here.
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dst = GetDcObject(hdcDest);
  if (!dst) return FALSE;
  Dc* src = hdcSrc ? GetDcObject(hdcSrc) : nullptr;
  if (hdcSrc && !src) return FALSE;
  return Blit(dst, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc, rop, dst->brush);
}

int SetStretchBltMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  int previous = dc->stretch_mode;
  dc->stretch_mode = mode;  // every mode stretches as COLORONCOLOR
  return previous;
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return FALSE;
  uint32_t code = (rop >> 16) & 0xFF;
  // The same source test as in Blit, made first so that the error is an invalid parameter, not an
  // invalid handle. DSTINVERT (0x55) passes, SRCCOPY (0xCC) does not.
  if ((((code >> 2) ^ code) & 0x33) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(dc, x, y, w, h, nullptr, 0, 0, 0, 0, rop, dc->brush);
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hDC);
  Brush* brush = Get<Brush>(hbr, Kind::Brush);
  if (!dc || !brush || !lprc) return 0;
  // Inverted rectangles count as empty; passed on, Blit would take their negative sizes as a
  // rectangle to fill.
  if (lprc->right <= lprc->left || lprc->bottom <= lprc->top) return 1;
  return Blit(dc, lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top, nullptr, 0, 0, 0, 0,
              PATCOPY, brush);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  auto* b = new Brush();
  b->colour = color & 0xFFFFFF;
  return HandleOf<HBRUSH>(static_cast<Object*>(Register(b)));
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  if (iStyle != PS_SOLID && iStyle != PS_NULL) {
    NotImplemented("pens of styles other than PS_SOLID and PS_NULL");
    return nullptr;
  }
  if (cWidth > 1) platform::NotImplemented("gdi", "a pen wider than one pixel", "drawn one pixel wide");
  auto* p = new Pen();
  p->style = iStyle;
  // The requested width is kept in the pen although LineTo does not use it.
  p->width = cWidth;
  p->colour = color & 0xFFFFFF;
  return HandleOf<HPEN>(static_cast<Object*>(Register(p)));
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->position;
  dc->position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return FALSE;
  int x0 = dc->position.x, y0 = dc->position.y;
  // The position moves before the pen and target are checked, so a null pen or a failed draw still
  // moves it.
  dc->position = POINT{x, y};
  if (!dc->pen || dc->pen->style == PS_NULL) return TRUE;
  Side d;
  if (!SideOf(dc, d)) return FALSE;
  uint32_t pixel = PixelOf(*d.buffer, d.mono, ArgbOf(dc->pen->colour));
  uint32_t mask = ColourMask(*d.buffer, d.mono);
  // Bresenham; the end point is not drawn, as Windows leaves it for the next line.
  int dx = std::abs(x - x0), dy = -std::abs(y - y0);
  int step_x = x0 < x ? 1 : -1, step_y = y0 < y ? 1 : -1;
  // dy is zero or negative, so error balances the two axes. From (0,0) to (4,2), dx = 4, dy = -2
  // and error starts at 2; the plotted points are (0,0), (1,1), (2,1) and (3,2).
  int error = dx + dy;
  while (x0 != x || y0 != y) {
    Plot(*d.buffer, x0, y0, pixel, mask);
    // Taken once so that both tests see the same error; when both pass, the step is diagonal.
    int e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x0 += step_x;
    }
    if (e2 <= dx) {
      error += dx;
      y0 += step_y;
    }
  }
  return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return CLR_INVALID;
  Side d;
  if (!SideOf(dc, d)) return CLR_INVALID;
  const platform::PixelBuffer& b = *d.buffer;
  // Plot would silently skip such a pixel, but the caller has to be told.
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return CLR_INVALID;
  Plot(b, x, y, PixelOf(b, d.mono, ArgbOf(color)), ColourMask(b, d.mono));
  // Reading back returns the colour the buffer really holds, which can differ from the requested
  // one in formats with fewer colours.
  return ColourOf(b.ReadArgb(x, y));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return CLR_INVALID;
  Side d;
  // Reading needs a real buffer too, so the screen DC answers CLR_INVALID.
  if (!SideOf(dc, d)) return CLR_INVALID;
  const platform::PixelBuffer& b = *d.buffer;
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return CLR_INVALID;
  return ColourOf(b.ReadArgb(x, y));
}

}  // namespace win
