// GDI's objects behind the handles, shared by the files of platform/gdi. Not a public interface.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/gdi/gdi.h"
#include "platform/pixels/pixels.h"
#include "platform/win/not_implemented.h"

namespace win::gdi::detail {

enum class Kind { Bitmap, Font, Pen, Brush, Dc };

struct Dc;

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  // Fonts, pens and brushes deleted while selected: freed when the last DC lets go.
  bool delete_pending = false;
  int select_count = 0;
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  platform::PixelImage image;
  // The drawing view, top row first: for a bottom-up DIB section it starts at the image's last
  // row with a negative pitch, so that the memory stays laid out as Windows lays it out.
  platform::PixelBuffer view;
  bool mono = false;  // kept as 8-bit indices 0 (black) and 1 (white)
  bool dib = false;
  BITMAPINFOHEADER header{};  // DIB sections: as created, biSizeImage filled
  int colours = 0;            // DIB sections of 8 bits: entries in the colour table
  Dc* selected_in = nullptr;
};

struct Font : Object {
  Font() : Object(Kind::Font) {}
  LOGFONTA lf{};
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  bool null = false;
  COLORREF colour = 0;
};

enum class DcKind { Screen, Memory, Pixel };

struct Dc : Object {
  Dc() : Object(Kind::Dc) {}
  DcKind dc_kind = DcKind::Memory;
  Bitmap* bitmap = nullptr;        // memory DCs
  platform::PixelBuffer pixels;    // pixel DCs
  Font* font = nullptr;
  Pen* pen = nullptr;
  Brush* brush = nullptr;
  COLORREF text_colour = 0x000000;
  COLORREF bk_colour = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int stretch_mode = BLACKONWHITE;
  POINT position{0, 0};
};

// Every entry point holds this lock: the updater draws its dialog on a second thread.
std::recursive_mutex& Lock();

// The live object behind a handle, or null (with ERROR_INVALID_HANDLE) when the handle is not a
// live object of that kind.
Object* Find(const void* handle);
template <class T>
T* Get(const void* handle, Kind kind) {
  Object* o = Find(handle);
  if (!o || o->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(o);
}
inline Dc* GetDcObject(HDC dc) { return Get<Dc>(dc, Kind::Dc); }
inline Bitmap* GetBitmapObject(HBITMAP b) { return Get<Bitmap>(b, Kind::Bitmap); }

// Takes ownership and returns the object as a handle.
void* Register(Object* o);
template <class H>
H HandleOf(Object* o) {
  return reinterpret_cast<H>(o);
}

// Stock objects made on first use.
Font* StockFont(int index);
Bitmap* StockBitmap();

// A call the layer does not implement: reported (platform::NotImplemented) and
// ERROR_CALL_NOT_IMPLEMENTED.
void NotImplemented(const char* what);
using platform::LogOnce;

// The screen: its size and depth, and the pixel format of bitmaps compatible with it.
platform::ScreenInfo Screen();
platform::PixelFormat FormatForDepth(int bits);

// The pixels a DC draws into; null for the screen DC (not drawn into).
const platform::PixelBuffer* Target(Dc* dc);
inline bool IsMono(Dc* dc) { return dc->dc_kind == DcKind::Memory && dc->bitmap && dc->bitmap->mono; }

// A new bitmap object (not registered) of the given size and format; monochrome bitmaps are
// 8-bit images with the palette black, white.
Bitmap* MakeBitmap(int width, int height, const platform::PixelFormat& format, bool mono);
// The format and palette of bitmaps compatible with a DC.
Bitmap* MakeCompatibleBitmap(Dc* dc, int width, int height);

// Colours: COLORREF 0x00BBGGRR and 0xAARRGGBB.
inline uint32_t ArgbOf(COLORREF c) {
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF ColourOf(uint32_t argb) {
  return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}
// A colour as a pixel value of a buffer (nearest palette entry for indexed buffers; for
// monochrome ones 1 when the colour is light).
uint32_t PixelOf(const platform::PixelBuffer& buffer, bool mono, uint32_t argb);

// Text (text.cpp).
BOOL DrawText(Dc* dc, int x, int y, const char* text, int count);
BOOL MeasureText(Dc* dc, const char* text, int count, SIZE* size);
BOOL TextMetrics(Dc* dc, TEXTMETRICA* tm);

}  // namespace win::gdi::detail
