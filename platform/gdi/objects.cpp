// Handles, device contexts and the selection of objects into them.
#include "platform/gdi/objects.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>

#include "platform/gdi/surface_dc.h"
#include "platform/user/present.h"

namespace win {

namespace gdi::detail {

namespace {

// Tracks every registered object in one set and uses each object's address as its handle, so a
// handle can be tested with Find before anything dereferences it. Entry points take the recursive
// Lock, turn handles into objects, and then work on plain pointers; the helpers expect that lock
// to be held. A DC points at its selected objects without owning them: fonts, pens and brushes
// count their selections, while a bitmap records the one DC holding it. Those records decide
// whether DeleteObject frees at once, defers or refuses. Stock objects stay outside this
// bookkeeping and live for the whole process.
std::unordered_set<Object*>& Live() {
  static auto* live = new std::unordered_set<Object*>();
  return *live;
}

// Both hooks stay null until SetWindowDCProvider runs, and they are read and written only under
// Lock.
WindowDCGetter g_window_get = nullptr;
WindowDCReleaser g_window_release = nullptr;

// The address leaves the live set before the memory is freed, so Find cannot return an object that
// is gone. The virtual destructor lets one delete serve each kind.
void Destroy(Object* o) {
  Live().erase(o);
  delete o;
}

// A font, pen or brush let go by a DC.
void Unselect(Object* o) {
  // SelectShared does not count stock objects, so they must not be counted down here either.
  if (!o || o->stock) return;
  // The last release carries out a deferred delete. A pen selected into two DCs has a count of 2;
  // after DeleteObject marks it pending, the first release leaves 1 and the second reaches 0 and
  // frees it.
  if (--o->select_count <= 0) {
    o->select_count = 0;
    if (o->delete_pending) Destroy(o);
  }
}

// Selects a font, pen or brush; returns the previous one (whose handle may be gone when it was
// deleted while selected, as after a deferred delete on Windows).
template <class T>
Object* SelectShared(T*& slot, Object* o) {
  // The new object is counted before the old one is let go. When the same object is selected again
  // its count goes 1, 2, 1; the other order would touch 0 and free a delete-pending object that
  // the slot still points at.
  if (!o->stock) ++o->select_count;
  Object* previous = slot;
  slot = static_cast<T*>(o);
  Unselect(previous);
  return previous;
}

// Builds a registered DC whose font, pen and brush are the stock ones. They are placed directly in
// the slots because stock objects carry no count. FreeDc is the counterpart that undoes the
// selections.
Dc* NewDc(DcKind kind) {
  auto* dc = new Dc();
  dc->dc_kind = kind;
  dc->font = StockFont(SYSTEM_FONT);
  // GetStockObject takes Lock again while the caller already holds it, which works only because
  // the mutex is recursive.
  dc->pen = static_cast<Pen*>(Find(GetStockObject(BLACK_PEN)));
  dc->brush = static_cast<Brush*>(Find(GetStockObject(WHITE_BRUSH)));
  // Only memory DCs get a bitmap, so the slot stays null for the other kinds and code reading it
  // has to check.
  if (kind == DcKind::Memory) dc->bitmap = StockBitmap();
  Register(dc);
  return dc;
}

// Lets go of everything selected before the DC itself goes. Fonts, pens and brushes whose deletion
// was waiting on this DC are freed here; a bitmap merely becomes free to be deleted or selected
// elsewhere.
void FreeDc(Dc* dc) {
  if (dc->bitmap && !dc->bitmap->stock) dc->bitmap->selected_in = nullptr;
  Unselect(dc->font);
  Unselect(dc->pen);
  Unselect(dc->brush);
  Destroy(dc);
}

// Returns a new object that is neither registered nor marked as stock; Stock does both. An index
// without a case gives null.
Object* MakeStock(int index) {
  auto brush = [](COLORREF c, bool null) {
    auto* b = new Brush();
    b->colour = c;
    b->null = null;
    return b;
  };
  auto pen = [](COLORREF c, int style) {
    auto* p = new Pen();
    p->colour = c;
    p->style = style;
    return p;
  };
  // The face names matter: text.cpp maps \"MS Gothic\" to its fixed-width family and \"MS UI
  // Gothic\" to its proportional one. The height is used there as the cell height in pixels.
  auto font = [](LONG height, const char* face) {
    auto* f = new Font();
    f->lf.lfHeight = height;
    f->lf.lfWeight = FW_NORMAL;
    f->lf.lfCharSet = SHIFTJIS_CHARSET;
    std::snprintf(f->lf.lfFaceName, sizeof(f->lf.lfFaceName), "%s", face);
    return f;
  };
  switch (index) {
    case WHITE_BRUSH: return brush(0xFFFFFF, false);
    case LTGRAY_BRUSH: return brush(0xC0C0C0, false);
    case GRAY_BRUSH: return brush(0x808080, false);
    case DKGRAY_BRUSH: return brush(0x404040, false);
    case BLACK_BRUSH: return brush(0x000000, false);
    case NULL_BRUSH: return brush(0, true);
    case WHITE_PEN: return pen(0xFFFFFF, PS_SOLID);
    case BLACK_PEN: return pen(0x000000, PS_SOLID);
    case NULL_PEN: return pen(0, PS_NULL);
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT: return font(12, "MS Gothic");
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
    case SYSTEM_FIXED_FONT: return font(16, "MS Gothic");
    case ANSI_VAR_FONT:
    case DEFAULT_GUI_FONT: return font(12, "MS UI Gothic");
    default: return nullptr;
  }
}

// Creates each stock object on first request and hands out the same pointer from then on. Indices
// outside 0 to 17 give null, as do unknown ones inside the range, for which nothing is cached.
Object* Stock(int index) {
  static Object* stock[18] = {};
  if (index < 0 || index >= 18) return nullptr;
  if (!stock[index]) {
    Object* o = MakeStock(index);
    if (!o) return nullptr;
    // The flag keeps DeleteObject and Unselect from freeing an object that the static table will
    // go on returning.
    o->stock = true;
    Register(o);
    stock[index] = o;
  }
  return stock[index];
}

// Rounds a row up to whole units of align_bits and returns bytes. Three pixels of 24 bits are 72
// bits: with 32-bit alignment that is 3 units, or 12 bytes; with 16-bit alignment it is 5 units,
// or 10 bytes.
int WidthBytes(int width, int bits, int align_bits) {
  return ((width * bits + align_bits - 1) / align_bits) * (align_bits / 8);
}

// Writes at most c bytes and returns how many were written. A monochrome bitmap is reported as 1
// bit per pixel although its pixels are stored as 8-bit indices.
int FillBitmap(Bitmap* b, int c, void* pv) {
  int bits = b->mono ? 1 : static_cast<int>(b->view.format.bits);
  BITMAP bm{};
  bm.bmType = 0;
  bm.bmWidth = b->view.width;
  bm.bmHeight = b->view.height;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = static_cast<WORD>(bits);
  if (b->dib) {
    bm.bmWidthBytes = WidthBytes(bm.bmWidth, bits, 32);
    // Taken from the image and not from b->view, because the view of a bottom-up section starts at
    // the last row while callers expect the start of the memory. Device bitmaps leave bmBits null.
    bm.bmBits = b->image.view().bits;
  } else {
    bm.bmWidthBytes = WidthBytes(bm.bmWidth, bits, 16);  // device bitmaps: rows of whole words
  }
  // The long form is given only when the whole DIBSECTION fits; a smaller buffer gets the BITMAP
  // part, cut to size.
  if (b->dib && c >= static_cast<int>(sizeof(DIBSECTION))) {
    DIBSECTION ds{};
    ds.dsBm = bm;
    ds.dsBmih = b->header;
    const platform::PixelFormat& f = b->view.format;
    // Masks are filled in for 16 and 32 bits only; at other depths the three fields stay zero.
    if (f.bits == 16 || f.bits == 32) {
      ds.dsBitfields[0] = f.r_mask;
      ds.dsBitfields[1] = f.g_mask;
      ds.dsBitfields[2] = f.b_mask;
    }
    std::memcpy(pv, &ds, sizeof(ds));
    return static_cast<int>(sizeof(DIBSECTION));
  }
  // c must not be negative here, since it becomes a size_t for the copy; GetObjectA turns negative
  // sizes away first.
  int n = std::min(c, static_cast<int>(sizeof(BITMAP)));
  std::memcpy(pv, &bm, static_cast<size_t>(n));
  return n;
}

}  // namespace

// Recursive because locked code calls other locking functions, as NewDc does with GetStockObject.
// It is allocated once and never destroyed, so it stays usable while static objects are torn down.
std::recursive_mutex& Lock() {
  static auto* lock = new std::recursive_mutex();
  return *lock;
}

// Only compares the address with the live set, so a stale or made-up handle is never dereferenced.
// It sets no error itself; Get and the entry points do that.
Object* Find(const void* handle) {
  if (!handle) return nullptr;
  auto& live = Live();
  auto it = live.find(static_cast<Object*>(const_cast<void*>(handle)));
  return it == live.end() ? nullptr : *it;
}

// From here on Find accepts the object, and Destroy is the way to remove and free it.
void* Register(Object* o) {
  Live().insert(o);
  return o;
}

Font* StockFont(int index) { return static_cast<Font*>(Stock(index)); }

// One 1 by 1 monochrome bitmap shared by all memory DCs that have nothing else selected. Being
// stock, it never has selected_in set, so many DCs can hold it at once.
Bitmap* StockBitmap() {
  static Bitmap* stock = nullptr;
  if (!stock) {
    stock = MakeBitmap(1, 1, platform::PixelFormat::Indexed8(), true);
    stock->stock = true;
    Register(stock);
  }
  return stock;
}

void NotImplemented(const char* what) {
  platform::NotImplemented("gdi", what);
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
}

// The display mode while a window owns the screen, else the desktop.
platform::ScreenInfo Screen() { return user::ScreenMode(); }

// Depths without a case of their own, 32 included, use Xrgb8888.
platform::PixelFormat FormatForDepth(int bits) {
  switch (bits) {
    case 8: return platform::PixelFormat::Indexed8();
    case 15: return platform::PixelFormat::Rgb555();
    case 16: return platform::PixelFormat::Rgb565();
    case 24: return platform::PixelFormat::Rgb888();
    default: return platform::PixelFormat::Xrgb8888();
  }
}

// The result points into the DC or its selected bitmap, so it is good only while that selection
// lasts and Lock is held. A window's DC draws through this too when it is a pixel DC.
const platform::PixelBuffer* Target(Dc* dc) {
  switch (dc->dc_kind) {
    case DcKind::Memory: return dc->bitmap ? &dc->bitmap->view : nullptr;
    case DcKind::Pixel: return &dc->pixels;
    default: return nullptr;
  }
}

// Monochrome images rely on index 0 being black and 1 white, which are the values PixelOf returns
// for them.
Bitmap* MakeBitmap(int width, int height, const platform::PixelFormat& format, bool mono) {
  auto* b = new Bitmap();
  b->image = platform::PixelImage(width, height, format);
  b->mono = mono;
  if (mono) {
    b->image.palette()[0] = 0x000000;
    b->image.palette()[1] = 0xFFFFFF;
  }
  b->view = b->image.view();
  return b;
}

// A memory DC passes on the format of its selected bitmap, so one that still holds the stock
// bitmap yields a monochrome result. A pixel DC passes on its buffer's format, and a screen DC the
// display depth. The caller still has to register the bitmap.
Bitmap* MakeCompatibleBitmap(Dc* dc, int width, int height) {
  switch (dc->dc_kind) {
    case DcKind::Memory: {
      Bitmap* model = dc->bitmap ? dc->bitmap : StockBitmap();
      Bitmap* b = MakeBitmap(width, height, model->view.format, model->mono);
      // Monochrome models are skipped because MakeBitmap has already set their two colours.
      if (model->view.format.IsIndexed() && !model->mono && model->view.palette)
        std::memcpy(b->image.palette().data(), model->view.palette, 256 * sizeof(uint32_t));
      b->view = b->image.view();
      return b;
    }
    case DcKind::Pixel: {
      Bitmap* b = MakeBitmap(width, height, dc->pixels.format, false);
      if (dc->pixels.format.IsIndexed() && dc->pixels.palette)
        std::memcpy(b->image.palette().data(), dc->pixels.palette, 256 * sizeof(uint32_t));
      b->view = b->image.view();
      return b;
    }
    default: return MakeBitmap(width, height, FormatForDepth(Screen().bits_per_pixel), false);
  }
}

uint32_t PixelOf(const platform::PixelBuffer& buffer, bool mono, uint32_t argb) {
  // Brightness is weighted 30, 59 and 11 out of 100 and compared with 128. Pure green gives 255 *
  // 59 = 15045, above 12800, so 1; pure red gives 7650, so 0.
  if (mono) {
    int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return (r * 30 + g * 59 + b * 11) >= 128 * 100 ? 1u : 0u;
  }
  if (!buffer.format.IsIndexed()) return buffer.format.Pack(argb);
  if (!buffer.palette) return 0;
  int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  uint32_t best = 0;
  // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so the first entry always
  // replaces it. Among equally near entries the lowest index wins.
  int best_distance = 1 << 30;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t p = buffer.palette[i];
    int dr = static_cast<int>((p >> 16) & 0xFF) - r, dg = static_cast<int>((p >> 8) & 0xFF) - g,
        db = static_cast<int>(p & 0xFF) - b;
    int d = dr * dr + dg * dg + db * db;
    if (d < best_distance) {
      best_distance = d;
      best = i;
      if (!d) break;
    }
  }
  return best;
}

}  // namespace gdi::detail

using namespace gdi::detail;

// --- Device contexts -----------------------------------------------------------------------------

HDC GetDC(HWND hWnd) {
  if (hWnd) {
    // The window layer is called without GDI's lock held: it takes its own locks and then GDI's.
    gdi::WindowDCGetter get;
    {
      std::lock_guard<std::recursive_mutex> l(Lock());
      get = gdi::detail::g_window_get;
    }
    if (!get) {
      NotImplemented("GetDC of a window without a window layer");
      return nullptr;
    }
    return get(hWnd);
  }
  std::lock_guard<std::recursive_mutex> l(Lock());
  // Each call makes a new screen DC, which the caller gives back with ReleaseDC and a null window.
  return HandleOf<HDC>(gdi::detail::NewDc(DcKind::Screen));
}

int ReleaseDC(HWND hWnd, HDC hDC) {
  if (hWnd) {
    gdi::WindowDCReleaser release;
    {
      std::lock_guard<std::recursive_mutex> l(Lock());
      release = gdi::detail::g_window_release;
    }
    return release ? release(hWnd, hDC) : 0;
  }
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hDC);
  // Memory and pixel DCs are left alone and reported as not released.
  if (!dc || dc->dc_kind != DcKind::Screen) return 0;
  gdi::detail::FreeDc(dc);
  return 1;
}

// The given DC is only checked for being live; nothing is copied from it, and the new DC starts
// with the 1 by 1 stock bitmap.
HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  if (hdc && !GetDcObject(hdc)) return nullptr;
  return HandleOf<HDC>(gdi::detail::NewDc(DcKind::Memory));
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  // Pixel DCs belong to their layer, which lets them go with ReleasePixelDC.
  if (!dc || dc->dc_kind == DcKind::Pixel) return FALSE;
  gdi::detail::FreeDc(dc);
  return TRUE;
}

// Pixel DCs answer with the size and depth of their buffer, while screen and memory DCs answer
// with those of the screen.
int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc) return 0;
  platform::ScreenInfo screen = Screen();
  int width = screen.width, height = screen.height, bits = screen.bits_per_pixel;
  if (dc->dc_kind == DcKind::Pixel) {
    width = dc->pixels.width;
    height = dc->pixels.height;
    bits = static_cast<int>(dc->pixels.format.bits);
  }
  switch (index) {
    case TECHNOLOGY: return DT_RASDISPLAY;
    // 254 / 960 is 25.4 mm per inch over 96 dots, kept in integers: 640 pixels give 169.
    case HORZSIZE: return width * 254 / 960;  // millimetres at 96 dots per inch
    case VERTSIZE: return height * 254 / 960;
    case HORZRES: return width;
    case VERTRES: return height;
    case BITSPIXEL: return bits;
    case PLANES: return 1;
    case NUMCOLORS: return bits <= 8 ? 1 << bits : -1;
    case RASTERCAPS: return RC_BITBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | (bits <= 8 ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE: return bits <= 8 ? 256 : 0;
    default: NotImplemented("GetDeviceCaps index"); return 0;
  }
}

// --- Objects -------------------------------------------------------------------------------------

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  Object* o = Find(h);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  switch (o->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<Bitmap*>(o);
      // Only memory DCs draw into bitmaps, and a bitmap sits in one DC at a time.
      if (dc->dc_kind != DcKind::Memory || (!b->stock && b->selected_in && b->selected_in != dc)) return nullptr;
      Bitmap* previous = dc->bitmap;
      // Clearing the old link before setting the new one keeps reselection of the same bitmap
      // right, as selected_in then ends up naming this DC.
      if (previous && !previous->stock) previous->selected_in = nullptr;
      if (!b->stock) b->selected_in = dc;
      dc->bitmap = b;
      return HandleOf<HGDIOBJ>(previous);
    }
    case Kind::Font: return HandleOf<HGDIOBJ>(gdi::detail::SelectShared(dc->font, o));
    case Kind::Pen: return HandleOf<HGDIOBJ>(gdi::detail::SelectShared(dc->pen, o));
    case Kind::Brush: return HandleOf<HGDIOBJ>(gdi::detail::SelectShared(dc->brush, o));
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

// The cast to HGDIOBJ picks the general overload, so this and the three typed versions below
// forward to it and do not call themselves.
HBITMAP SelectObject(HDC hdc, HBITMAP h) {
  return reinterpret_cast<HBITMAP>(SelectObject(hdc, reinterpret_cast<HGDIOBJ>(h)));
}
HFONT SelectObject(HDC hdc, HFONT h) {
  return reinterpret_cast<HFONT>(SelectObject(hdc, reinterpret_cast<HGDIOBJ>(h)));
}
HPEN SelectObject(HDC hdc, HPEN h) {
  return reinterpret_cast<HPEN>(SelectObject(hdc, reinterpret_cast<HGDIOBJ>(h)));
}
HBRUSH SelectObject(HDC hdc, HBRUSH h) {
  return reinterpret_cast<HBRUSH>(SelectObject(hdc, reinterpret_cast<HGDIOBJ>(h)));
}

// A selected bitmap is refused, whereas a selected font, pen or brush is accepted and freed when
// its last DC lets go. DCs are turned away here and go through DeleteDC.
BOOL DeleteObject(HGDIOBJ ho) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Object* o = Find(ho);
  if (!o || o->kind == Kind::Dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reported as success without freeing anything, since the stock tables still hold the object.
  if (o->stock) return TRUE;
  if (o->kind == Kind::Bitmap) {
    if (static_cast<Bitmap*>(o)->selected_in) return FALSE;
  } else if (o->select_count > 0) {
    // The handle stays live until the last Unselect, so lookups still find the object meanwhile.
    o->delete_pending = true;
    return TRUE;
  }
  Destroy(o);
  return TRUE;
}

BOOL DeleteObject(HBITMAP ho) { return DeleteObject(reinterpret_cast<HGDIOBJ>(ho)); }
BOOL DeleteObject(HFONT ho) { return DeleteObject(reinterpret_cast<HGDIOBJ>(ho)); }
BOOL DeleteObject(HPEN ho) { return DeleteObject(reinterpret_cast<HGDIOBJ>(ho)); }
BOOL DeleteObject(HBRUSH ho) { return DeleteObject(reinterpret_cast<HGDIOBJ>(ho)); }

int GetObjectA(HGDIOBJ h, int c, LPVOID pv) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Object* o = Find(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (c < 0) return 0;
  switch (o->kind) {
    case Kind::Bitmap: {
      auto* b = static_cast<Bitmap*>(o);
      // A null buffer asks for the size needed, whatever non-negative c was passed.
      if (!pv) return static_cast<int>(b->dib ? sizeof(DIBSECTION) : sizeof(BITMAP));
      return FillBitmap(b, c, pv);
    }
    case Kind::Font: {
      if (!pv) return static_cast<int>(sizeof(LOGFONTA));
      int n = std::min(c, static_cast<int>(sizeof(LOGFONTA)));
      std::memcpy(pv, &static_cast<Font*>(o)->lf, static_cast<size_t>(n));
      return n;
    }
    default: NotImplemented("GetObjectA of pens and brushes"); return 0;
  }
}

int GetObjectA(HBITMAP h, int c, LPVOID pv) { return GetObjectA(reinterpret_cast<HGDIOBJ>(h), c, pv); }
int GetObjectA(HFONT h, int c, LPVOID pv) { return GetObjectA(reinterpret_cast<HGDIOBJ>(h), c, pv); }

DWORD GetObjectType(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Object* o = Find(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Font: return OBJ_FONT;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    // Dc is the only kind left at this point, which makes the cast valid; a new kind would need
    // its own case above.
    default: return static_cast<Dc*>(o)->dc_kind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
  }
}

HGDIOBJ GetStockObject(int i) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Object* o = gdi::detail::Stock(i);
  if (!o) NotImplemented("GetStockObject of this index");
  return HandleOf<HGDIOBJ>(o);
}

// --- Hooks ---------------------------------------------------------------------------------------

namespace gdi {

// Both hooks change under one hold of the lock. Passing null makes GetDC of a window fail as not
// implemented and ReleaseDC return 0.
void SetWindowDCProvider(WindowDCGetter get, WindowDCReleaser release) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  detail::g_window_get = get;
  detail::g_window_release = release;
}

HDC CreatePixelDC(const platform::PixelBuffer& pixels) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  uint32_t bits = pixels.format.bits;
  // Checked before NewDc, so a refused buffer leaves no DC behind to free.
  if (!pixels.Valid() || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return nullptr;
  Dc* dc = detail::NewDc(DcKind::Pixel);
  // Copies the description of the buffer, not its pixels; drawing goes straight to the owner's
  // memory.
  dc->pixels = pixels;
  return HandleOf<HDC>(dc);
}

// Handles that are dead or belong to another kind of DC are ignored.
void ReleasePixelDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (dc && dc->dc_kind == DcKind::Pixel) detail::FreeDc(dc);
}

}  // namespace gdi

}  // namespace win
