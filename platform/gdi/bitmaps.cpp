// Bitmaps and DIBs: compatible bitmaps, DIB sections, conversion between DIBs and bitmaps, colour
// tables, and bitmap resources and files.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/bytes/bitmap_file.h"
#include "platform/codepage/codepage.h"
#include "platform/gdi/objects.h"
#include "platform/kernel/paths.h"

namespace win {

using namespace gdi::detail;

namespace {

constexpr DWORD kErrorResourceNameNotFound = 1814;
// Bounds against hostile headers: no side longer than this, no image larger than kMaxBytes.
constexpr int kMaxSide = 32768;
// Compared with four bytes a pixel in SizeOk, whatever the real depth, and with the file's length
// in ReadWholeFile.
constexpr uint64_t kMaxBytes = 256ull << 20;

// Guarded by Lock(). While it is empty, BitmapResourceFolder answers with the folder beside the
// program instead.
std::string g_resource_folder;

// A DIB as its header describes it.
struct Dib {
  // Keeps the signed height and the original fields; MakeDibSection copies it into the bitmap it
  // makes.
  BITMAPINFOHEADER header{};
  int width = 0;
  int height = 0;  // rows; the header's sign says the order
  bool top_down = false;
  int bits = 0;
  platform::PixelFormat format;  // 16, 24 and 32 bits
  uint32_t palette[256] = {};
  // Entries of `palette` in use. It stays 0 for a DIB without a colour table.
  int colours = 0;
  // Bytes from one stored row to the next, padding included.
  size_t stride = 0;
  size_t info_bytes = 0;  // header, masks and colour table

  // The pixel at column x of the row stored at `row` as 0xAARRGGBB (alpha 0xFF).
  uint32_t Argb(const uint8_t* row, int x) const {
    uint32_t index;
    switch (bits) {
      // The leftmost pixel is in the highest bit: x = 10 reads byte 1 and shifts it right by 5.
      case 1: index = (row[x >> 3] >> (7 - (x & 7))) & 1u; break;
      // An even x is the high half of its byte, an odd x the low half.
      case 4: index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu; break;
      case 8: index = row[x]; break;
      case 16: return 0xFF000000u | format.Unpack(static_cast<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8)));
      case 24: {
        const uint8_t* p = row + 3 * x;
        return 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
      }
      default: {
        const uint8_t* p = row + 4 * x;
        // The top byte is widened to unsigned before its shift, since a value of 0x80 or more
        // shifted by 24 would not fit a signed int.
        uint32_t v = static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
        return 0xFF000000u | format.Unpack(v);
      }
    }
    // Only the indexed depths get here. An index past the colour table reads as opaque black, so a
    // short table never exposes stale entries.
    return 0xFF000000u | (static_cast<int>(index) < colours ? palette[index] : 0);
  }
};

// Each channel needs at least one bit, and no bit may belong to two channels.
bool ValidMasks(uint32_t r, uint32_t g, uint32_t b) { return r && g && b && !(r & g) && !(r & b) && !(g & b); }

// Turns a parsed header into the form used here. The header keeps its signed height, while
// d.height gets the plain row count and d.top_down the order. `palette` has 256 entries, so
// h.colours must not be larger than that.
void TakeDib(const platform::DibHeader& h, Dib& d) {
  d.header = BITMAPINFOHEADER{h.header_size,      h.width,         h.height,
                              h.planes,           h.bit_count,     h.compression,
                              h.image_size,       h.x_pixels_per_metre, h.y_pixels_per_metre,
                              h.colours_used,     h.colours_important};
  d.width = h.width;
  d.height = h.rows;
  d.top_down = h.top_down;
  d.bits = h.bit_count;
  d.stride = h.stride;
  if (h.bitfields()) {
    d.format = platform::PixelFormat{static_cast<uint32_t>(d.bits), h.masks[0], h.masks[1], h.masks[2], 0};
  } else {
    // Without masks the depth alone decides the channel layout. At 8 bits and below the format
    // stays at its default, and Argb goes through the palette.
    if (d.bits == 16) d.format = platform::PixelFormat::Rgb555();
    if (d.bits == 24) d.format = platform::PixelFormat::Rgb888();
    if (d.bits == 32) d.format = platform::PixelFormat::Xrgb8888();
  }
  d.colours = static_cast<int>(h.colours);
  for (uint32_t i = 0; i < h.colours; ++i) d.palette[i] = h.Colour(i);
  d.info_bytes = h.info_bytes;
}

// Reads a BITMAPINFO that a caller hands over, trusted as Windows trusts it: its extent is taken
// from its own header.
bool ReadDib(const void* info, Dib& d) {
  // On failure `d` is left as it was, so callers must not use it then.
  platform::DibHeader h;
  if (!platform::ReadDibHeader(info, h)) return false;
  TakeDib(h, d);
  return true;
}

// The bitmap row that a stored DIB line lands on.
int RowOfLine(const Dib& d, int line, int bitmap_height) { return d.top_down ? line : bitmap_height - 1 - line; }

// True when a stored row can be copied into the bitmap byte for byte. For 8 bits that needs equal
// colours at all 256 indices, with entries missing on either side counted as 0; otherwise the same
// index would show another colour.
bool SameLayout(const Dib& d, const Bitmap* b) {
  const platform::PixelFormat& f = b->view.format;
  if (b->mono || static_cast<int>(f.bits) != d.bits) return false;
  if (d.bits == 8) {
    for (int i = 0; i < 256; ++i)
      if ((b->view.palette ? b->view.palette[i] : 0) != (i < d.colours ? d.palette[i] : 0)) return false;
    return true;
  }
  // Equal depth is not enough: two 16-bit layouts can split their bits differently, so the masks
  // must agree as well.
  return d.bits > 8 && f == d.format;
}

// Writes DIB lines [start, start + lines) into the bitmap; returns the lines written.
int WriteDibLines(const Dib& d, const uint8_t* bits, UINT start, UINT lines, Bitmap* b) {
  const platform::PixelBuffer& v = b->view;
  // Only the width common to both is written; bitmap columns to the right of a narrower DIB keep
  // their pixels.
  int columns = std::min(d.width, v.width);
  bool same = SameLayout(d, b);
  int written = 0;
  for (UINT i = 0; i < lines; ++i) {
    // Added in 64 bits, so a huge `start` cannot wrap round to a small line number and pass the
    // test below.
    int64_t line = static_cast<int64_t>(start) + i;
    if (line >= d.height) break;
    const uint8_t* src = bits + static_cast<size_t>(line) * d.stride;
    int y = RowOfLine(d, static_cast<int>(line), v.height);
    // Counted before the row is checked, so a line of a DIB taller than the bitmap counts as
    // written even though it lands outside and is skipped.
    ++written;
    if (y < 0 || y >= v.height) continue;
    if (same) {
      std::memcpy(v.Row(y), src, static_cast<size_t>(columns) * v.format.BytesPerPixel());
      continue;
    }
    for (int x = 0; x < columns; ++x) {
      uint32_t argb = d.Argb(src, x);
      if (b->mono || v.format.IsIndexed())
        v.WritePixel(x, y, PixelOf(v, b->mono, argb));
      else
        v.WriteArgb(x, y, argb);
    }
  }
  return written;
}

// A DIB section of d's size and format (8, 16, 24 or 32 bits), zero-filled.
Bitmap* MakeDibSection(const Dib& d) {
  platform::PixelFormat format = d.bits == 8 ? platform::PixelFormat::Indexed8() : d.format;
  auto* b = new Bitmap();
  // The image's memory keeps the rows in the DIB's stored order. Only `view`, set up below, knows
  // which end is the top.
  b->image = platform::PixelImage(d.width, d.height, format);
  if (d.bits == 8)
    for (int i = 0; i < 256; ++i) b->image.palette()[i] = i < d.colours ? d.palette[i] : 0;
  b->dib = true;
  b->colours = d.bits == 8 ? d.colours : 0;
  b->header = d.header;
  // These fields are set anew because `d` may differ from the header it came from: BitmapFromFile
  // passes 1-bit and 4-bit pictures as 8-bit ones, with a new stride.
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  b->header.biBitCount = static_cast<WORD>(d.bits);
  b->header.biPlanes = 1;
  b->header.biSizeImage = static_cast<DWORD>(d.stride * static_cast<size_t>(d.height));
  b->view = b->image.view();
  if (!d.top_down) {
    // Bottom-up: the memory holds the bottom row first.
    b->view.bits = b->image.view().bits + static_cast<intptr_t>(d.height - 1) * b->image.view().pitch;
    // With the negative pitch, row 0 of the view is the last row in memory. For 4 rows of 16 bytes
    // the view starts at offset 48 and steps back 16 bytes a row, so drawing code can count rows
    // from the top for either order.
    b->view.pitch = -b->image.view().pitch;
  }
  return b;
}

// Both limits are needed: two sides of 32768 would pass the first and take 4 GiB. 32768 x 2048
// comes to exactly 256 MiB and is still accepted. The product is formed in 64 bits so that it
// cannot overflow.
bool SizeOk(int cx, int cy) {
  return cx > 0 && cy > 0 && cx <= kMaxSide && cy <= kMaxSide &&
         static_cast<uint64_t>(cx) * static_cast<uint64_t>(cy) * 4 <= kMaxBytes;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // A failed tellg gives -1, which is refused here before it can become a huge unsigned size. The
  // extra 4096 bytes leave room for headers ahead of the largest picture.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxBytes + 4096) return false;
  in.seekg(0);
  bytes.resize(static_cast<size_t>(size));
  in.read(bytes.data(), size);
  // False as well when fewer bytes arrived than the size promised.
  return static_cast<bool>(in);
}

// The file of a bitmap resource: <folder>/<name>.bmp, the name matched without regard to case.
std::string ResourceFile(const std::string& name_utf8) {
  // This takes Lock() by itself, so ResourceFile may be called without it, as LoadImageA does.
  std::string folder = gdi::BitmapResourceFolder();
  std::string wanted = name_utf8 + ".bmp";
  std::string exact = folder + "/" + wanted;
  // The exact spelling is tried first, which saves reading the folder and wins over names that
  // differ only in case.
  if (access(exact.c_str(), R_OK) == 0) return exact;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::string();
  std::string found;
  while (dirent* e = readdir(dir)) {
    // When several names match apart from case, the first one that readdir returns is taken.
    if (strcasecmp(e->d_name, wanted.c_str()) == 0) {
      // The name is copied into the string before closedir, after which the entry may no longer be
      // read.
      found = folder + "/" + e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Gives either a DIB section that keeps the file's own pixels and row order, or a bitmap converted
// to the screen's format. The caller holds Lock().
HBITMAP BitmapFromFile(const std::string& path, bool dib_section) {
  std::string bytes;
  // Every failure to read ends in the same error, including a file above the size limit.
  if (!ReadWholeFile(path, bytes)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  platform::BitmapFile file;
  Dib d;
  if (!platform::ReadBitmapFile(platform::ByteReader(bytes.data(), bytes.size()), file)) {
    LogOnce("gdi: \"" + path + "\" is not a bitmap file that can be read");
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  TakeDib(file.dib, d);
  const uint8_t* pixels = file.bits;
  Bitmap* b;
  if (dib_section) {
    // Sections of 1 and 4 bits are kept as 8-bit sections with the same colour table.
    Dib section = d;
    if (section.bits < 8) {
      section.bits = 8;
      // Rows are padded to 32 bits: a width of 10 gives (80 + 31) / 32 = 3 words, so 12 bytes. The
      // loop below steps through the image's memory by this stride, so it has to equal the pitch
      // of the image.
      section.stride = ((static_cast<size_t>(d.width) * 8 + 31) / 32) * 4;
    }
    b = MakeDibSection(section);
    // Taken from the image and not from b->view, whose first row is the last in memory for a
    // bottom-up picture. File and memory share one row order, so line n goes to line n without a
    // flip.
    uint8_t* memory = b->image.view().bits;
    for (int line = 0; line < d.height; ++line) {
      const uint8_t* src = pixels + static_cast<size_t>(line) * d.stride;
      uint8_t* dst = memory + static_cast<size_t>(line) * section.stride;
      if (section.bits == d.bits) {
        std::memcpy(dst, src, d.stride);
        continue;
      }
      // Each index is widened to a byte of its own. Its value does not change, so the colour table
      // copied by MakeDibSection still fits.
      for (int x = 0; x < d.width; ++x)
        dst[x] = d.bits == 1 ? static_cast<uint8_t>((src[x >> 3] >> (7 - (x & 7))) & 1)
                             : static_cast<uint8_t>((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF);
    }
  } else {
    // A temporary screen DC, made only to tell MakeCompatibleBitmap which format to choose.
    Dc screen;
    screen.dc_kind = DcKind::Screen;
    b = MakeCompatibleBitmap(&screen, d.width, d.height);
    WriteDibLines(d, pixels, 0, static_cast<UINT>(d.height), b);
  }
  return HandleOf<HBITMAP>(static_cast<Object*>(Register(b)));
}

}  // namespace

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = nullptr;
  // A null hdc is allowed and stands for the screen; a handle that names no DC fails.
  if (hdc && !(dc = GetDcObject(hdc))) return nullptr;
  if (cx == 0 || cy == 0)  // Windows' answer to an empty size: a 1x1 monochrome bitmap
    return HandleOf<HBITMAP>(static_cast<Object*>(Register(MakeBitmap(1, 1, platform::PixelFormat::Indexed8(), true))));
  // Zero sizes were answered above, so this refuses negative and oversized ones.
  if (!SizeOk(cx, cy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Dc screen;
  screen.dc_kind = DcKind::Screen;
  return HandleOf<HBITMAP>(static_cast<Object*>(Register(MakeCompatibleBitmap(dc ? dc : &screen, cx, cy))));
}

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  // A depth of 4 bits is refused along with the unknown ones.
  if (nPlanes != 1 || !SizeOk(nWidth, nHeight) ||
      (nBitCount != 1 && nBitCount != 8 && nBitCount != 16 && nBitCount != 24 && nBitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool mono = nBitCount == 1;
  platform::PixelFormat format = mono || nBitCount == 8 ? platform::PixelFormat::Indexed8()
                                 : nBitCount == 16      ? platform::PixelFormat::Rgb555()
                                                        : FormatForDepth(static_cast<int>(nBitCount));
  Bitmap* b = MakeBitmap(nWidth, nHeight, format, mono);
  // An 8-bit bitmap brings no colour table, so it starts with a grey ramp: index 0x80 becomes
  // 0x808080.
  if (nBitCount == 8)
    for (uint32_t i = 0; i < 256; ++i) b->image.palette()[i] = i * 0x010101u;
  b->view = b->image.view();
  if (lpBits) {
    // Device bitmap rows: top row first, each padded to a whole number of 16-bit words.
    size_t stride = ((static_cast<size_t>(nWidth) * nBitCount + 15) / 16) * 2;
    // Three pixels of 24 bits fill 9 bytes and are padded to 10 here, where a DIB row would take
    // 12.
    const auto* src = static_cast<const uint8_t*>(lpBits);
    for (int y = 0; y < nHeight; ++y) {
      const uint8_t* row = src + static_cast<size_t>(y) * stride;
      if (mono) {
        // A monochrome source packs eight pixels a byte, leftmost in the highest bit, while the
        // bitmap is made in the 8-bit indexed format, so the bits are spread out one by one.
        for (int x = 0; x < nWidth; ++x) b->view.WritePixel(x, y, (row[x >> 3] >> (7 - (x & 7))) & 1u);
      } else {
        // Only the pixels are copied, not the padding, since the image's rows may be padded
        // differently from the caller's.
        std::memcpy(b->view.Row(y), row, static_cast<size_t>(nWidth) * b->view.format.BytesPerPixel());
      }
    }
  }
  return HandleOf<HBITMAP>(static_cast<Object*>(Register(b)));
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                       const BITMAPINFO* pbmi, UINT iUsage) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = nullptr;
  if (hdc && !(dc = GetDcObject(hdc))) return nullptr;
  if (!pbmih) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BITMAPINFOHEADER size{};
  // Copied out bytewise, so the caller's pointer needs no particular alignment. This header gives
  // only the size of the bitmap; the layout and row order of the pixels come from pbmi.
  std::memcpy(&size, pbmih, sizeof(size));
  int width = size.biWidth, height = size.biHeight < 0 ? -size.biHeight : size.biHeight;
  if (!SizeOk(width, height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Dib d;
  // All checks on the pixels come before the bitmap is made, so no failure path has a bitmap to
  // free.
  if (flInit & CBM_INIT) {
    if (iUsage != DIB_RGB_COLORS) {
      NotImplemented("CreateDIBitmap with DIB_PAL_COLORS");
      return nullptr;
    }
    if (!pjBits || !ReadDib(pbmi, d)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  // Without a DC the bitmap takes the screen's format.
  Dc screen;
  screen.dc_kind = DcKind::Screen;
  Bitmap* b = MakeCompatibleBitmap(dc ? dc : &screen, width, height);
  // The DIB may differ in size from the bitmap; WriteDibLines clips it. Without CBM_INIT, pbmi and
  // pjBits are never looked at.
  if (flInit & CBM_INIT) WriteDibLines(d, static_cast<const uint8_t*>(pjBits), 0, static_cast<UINT>(d.height), b);
  return HandleOf<HBITMAP>(static_cast<Object*>(Register(b)));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  // Cleared first, so that every failure below leaves the caller with a null pointer.
  if (ppvBits) *ppvBits = nullptr;
  if (hdc && !GetDcObject(hdc)) return nullptr;
  if (hSection || offset) {
    NotImplemented("CreateDIBSection over a file mapping");
    return nullptr;
  }
  if (usage != DIB_RGB_COLORS) {
    NotImplemented("CreateDIBSection with DIB_PAL_COLORS");
    return nullptr;
  }
  Dib d;
  if (!ReadDib(pbmi, d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // BitmapFromFile can widen such pictures to 8 bits, but here the caller accesses the memory
  // directly in the layout it asked for, so widening would not match.
  if (d.bits < 8) {
    NotImplemented("DIB sections of 1 and 4 bits");
    return nullptr;
  }
  Bitmap* b = MakeDibSection(d);
  // The start of the memory, which for a bottom-up section is the bottom row; b->view.bits would
  // point at the top row. The memory belongs to the bitmap's image and goes away with it.
  if (ppvBits) *ppvBits = b->image.view().bits;
  return HandleOf<HBITMAP>(static_cast<Object*>(Register(b)));
}

// Works in three ways: a biBitCount of 0 asks for a description of the bitmap, a null lpvBits asks
// for the image size and, at 8 bits, the colour table, and otherwise the lines are converted into
// the caller's buffer.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  if (hdc && !GetDcObject(hdc)) return 0;
  Bitmap* b = GetBitmapObject(hbm);
  if (!b) return 0;
  if (!lpbmi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usage != DIB_RGB_COLORS) {
    NotImplemented("GetDIBits with DIB_PAL_COLORS");
    return 0;
  }
  BITMAPINFOHEADER h;
  std::memcpy(&h, lpbmi, sizeof(h));
  // The older, shorter header form is refused here, since the fields used below are not all in it.
  if (h.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const platform::PixelBuffer& v = b->view;
  int source_bits = b->mono ? 1 : static_cast<int>(v.format.bits);
  // The masks or the colour table follow the header directly, at the distance that the header
  // itself states.
  auto* colour_table = reinterpret_cast<uint8_t*>(lpbmi) + h.biSize;
  if (h.biBitCount == 0) {
    // Describe the bitmap.
    if (lpvBits) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    h.biWidth = v.width;
    h.biHeight = v.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(source_bits);
    h.biCompression = BI_RGB;
    // Each row is padded to 32 bits: 10 x 4 pixels at 24 bits take 32 bytes a row, 128 in all.
    h.biSizeImage = static_cast<DWORD>(((static_cast<size_t>(v.width) * source_bits + 31) / 32) * 4 * v.height);
    std::memcpy(lpbmi, &h, sizeof(h));
    return v.height;
  }
  int bits = h.biBitCount;
  platform::PixelFormat out;
  if (bits == 16 || bits == 32) {
    if (h.biCompression == BI_BITFIELDS) {
      uint32_t m[3];
      std::memcpy(m, colour_table, sizeof(m));
      // Checked before use because the masks come from the caller's memory.
      if (!ValidMasks(m[0], m[1], m[2])) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      out = platform::PixelFormat{static_cast<uint32_t>(bits), m[0], m[1], m[2], 0};
    } else if (h.biCompression == BI_RGB) {
      out = bits == 16 ? platform::PixelFormat::Rgb555() : platform::PixelFormat::Xrgb8888();
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else if (bits == 24 && h.biCompression == BI_RGB) {
    out = platform::PixelFormat::Rgb888();
  } else if (bits == 8 && h.biCompression == BI_RGB && v.format.IsIndexed()) {
    out = platform::PixelFormat::Indexed8();
  } else {
    NotImplemented("GetDIBits into this format");
    return 0;
  }
  int width = h.biWidth;
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (width <= 0 || width > kMaxSide || height > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (bits == 8) {
    // A monochrome bitmap fills only two entries, so the caller's table needs no room for more in
    // that case.
    int entries = b->mono ? 2 : 256;
    for (int i = 0; i < entries; ++i) {
      uint32_t c = v.palette ? v.palette[i] : 0;
      // The palette holds 0xRRGGBB, so its lowest byte is blue, the first field of an RGBQUAD.
      RGBQUAD q{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
      std::memcpy(colour_table + 4 * i, &q, 4);
    }
  }
  if (!lpvBits) {
    h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
    std::memcpy(lpbmi, &h, sizeof(h));
    return v.height;
  }
  bool top_down = h.biHeight < 0;
  int columns = std::min(width, v.width);
  int copied = 0;
  for (UINT i = 0; i < cLines; ++i) {
    // Summed in 64 bits for the same reason as in WriteDibLines: a large `start` must not wrap.
    int64_t line = static_cast<int64_t>(start) + i;
    if (line >= v.height) break;
    int y = top_down ? static_cast<int>(line) : v.height - 1 - static_cast<int>(line);
    // A view of one row over the caller's buffer. The offset uses `i`, not `line`: the buffer
    // holds only the requested lines, so line `start` goes at its beginning.
    platform::PixelBuffer row{static_cast<uint8_t*>(lpvBits) + static_cast<size_t>(i) * stride, width, 1,
                              static_cast<int>(stride), out, nullptr};
    for (int x = 0; x < columns; ++x) {
      // Indices pass unchanged because the palette was handed over above; other depths go through
      // ARGB into the requested layout.
      if (bits == 8)
        row.WritePixel(x, 0, v.ReadPixel(x, y));
      else
        row.WritePixel(x, 0, out.Pack(v.ReadArgb(x, y)));
    }
    ++copied;
  }
  return copied;
}

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  // The DC is only checked to be valid; it has no influence on the conversion.
  if (hdc && !GetDcObject(hdc)) return 0;
  Bitmap* b = GetBitmapObject(hbm);
  if (!b) return 0;
  if (ColorUse != DIB_RGB_COLORS) {
    NotImplemented("SetDIBits with DIB_PAL_COLORS");
    return 0;
  }
  Dib d;
  if (!lpBits || !ReadDib(lpbmi, d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return WriteDibLines(d, static_cast<const uint8_t*>(lpBits), start, cLines, b);
}

UINT GetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, RGBQUAD* prgbq) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  // Only a memory DC with an indexed DIB section selected has a table to give. MakeDibSection
  // leaves `colours` at 0 for the deeper formats, which ends here too.
  if (!dc || !prgbq || dc->dc_kind != DcKind::Memory || !dc->bitmap || !dc->bitmap->dib || !dc->bitmap->colours)
    return 0;
  Bitmap* b = dc->bitmap;
  UINT n = 0;
  // Stops at the end of the table or of the caller's array, whichever comes first. An iStart past
  // the table returns 0.
  for (UINT i = iStart; i < static_cast<UINT>(b->colours) && n < cEntries; ++i, ++n) {
    uint32_t c = b->image.palette()[i];
    prgbq[n] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
  }
  return n;
}

UINT SetDIBColorTable(HDC hdc, UINT iStart, UINT cEntries, const RGBQUAD* prgbq) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  Dc* dc = GetDcObject(hdc);
  if (!dc || !prgbq || dc->dc_kind != DcKind::Memory || !dc->bitmap || !dc->bitmap->dib || !dc->bitmap->colours)
    return 0;
  Bitmap* b = dc->bitmap;
  UINT n = 0;
  for (UINT i = iStart; i < static_cast<UINT>(b->colours) && n < cEntries; ++i, ++n) {
    const RGBQUAD& q = prgbq[n];
    // Only the table changes. The pixels hold indices, so they take on the new colours without
    // being rewritten.
    b->image.palette()[i] = (static_cast<uint32_t>(q.rgbRed) << 16) | (static_cast<uint32_t>(q.rgbGreen) << 8) |
                            q.rgbBlue;
  }
  return n;
}

HANDLE LoadImageA(HINSTANCE /*hInst*/, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (type != IMAGE_BITMAP) {
    NotImplemented("LoadImageA of icons and cursors");
    return nullptr;
  }
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path;
  if (fuLoad & LR_LOADFROMFILE) {
    // Such a "name" is a small number in place of a pointer, so it must not be read as a path.
    if (IS_INTRESOURCE(name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    paths::Resolved r = paths::Resolve(name);
    if (!r.ok || !r.exists) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    path = r.linux_path;
  } else {
    std::string resource;
    // Resource number 5 and the string "#5" both lead to 5.bmp. The digits go through a number, so
    // "#007" looks for 7.bmp.
    if (IS_INTRESOURCE(name))
      resource = std::to_string(reinterpret_cast<uintptr_t>(name));
    else if (name[0] == '#')
      resource = std::to_string(std::strtoul(name + 1, nullptr, 10));
    else
      resource = codepage::Cp932ToUtf8(name);
    path = ResourceFile(resource);
    if (path.empty()) {
      SetLastError(kErrorResourceNameNotFound);
      return nullptr;
    }
  }
  // Held from making the bitmap until its size is checked, so no other thread that takes the lock
  // can delete it in between.
  std::lock_guard<std::recursive_mutex> l(Lock());
  HBITMAP bitmap = BitmapFromFile(path, (fuLoad & LR_CREATEDIBSECTION) != 0);
  if (!bitmap) return nullptr;
  // Two zeros ask for the picture's own size. If either is given, both must match: 64 x 0 fails
  // for a 64 x 64 picture.
  if (cx || cy) {
    Bitmap* b = GetBitmapObject(bitmap);
    if (cx != b->view.width || cy != b->view.height) {
      // The bitmap is already registered, so it has to be deleted here or it would leak.
      DeleteObject(bitmap);
      NotImplemented("LoadImageA with a size other than the picture's");
      return nullptr;
    }
  }
  return reinterpret_cast<HANDLE>(bitmap);
}

namespace gdi {

// An empty folder brings back the default one.
void SetBitmapResourceFolder(const std::string& linux_folder) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  g_resource_folder = linux_folder;
}

// Returns a copy made under the lock, so a later change of folder cannot disturb the caller's
// string.
std::string BitmapResourceFolder() {
  std::lock_guard<std::recursive_mutex> l(Lock());
  if (!g_resource_folder.empty()) return g_resource_folder;
  return paths::ProgramFolder() + "/resources/bitmap";
}

}  // namespace gdi

}  // namespace win
