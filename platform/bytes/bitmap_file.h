// Bitmap headers as bytes lay them out: the BITMAPINFOHEADER fields, the masks and colour table
// behind them, and the ".bmp" file around them, each checked against the bytes that hold it.
// One parser for the bitmap files the engine loads, GDI's DIBs and the clipboard's pictures.
// Not a Windows interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes/byte_reader.h"

namespace platform {

constexpr uint32_t kDibRgb = 0;        // BI_RGB
constexpr uint32_t kDibBitfields = 3;  // BI_BITFIELDS
constexpr size_t kDibHeaderSize = 40;
constexpr size_t kBitmapFileHeaderSize = 14;
// Bounds against hostile headers: no side longer than this, no pixel area larger than this.
constexpr int kDibLargestSide = 32768;
constexpr uint64_t kDibLargestPixelBytes = 256ull << 20;

struct DibHeader {
  // The fixed fields, as stored.
  uint32_t header_size = 0;
  int32_t width = 0;
  int32_t height = 0;  // negative for a top-down DIB
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint32_t image_size = 0;
  int32_t x_pixels_per_metre = 0;
  int32_t y_pixels_per_metre = 0;
  uint32_t colours_used = 0;
  uint32_t colours_important = 0;

  // What the checked header makes of them.
  int rows = 0;
  bool top_down = false;
  uint32_t masks[3] = {};       // red, green, blue, for bitfields
  uint32_t colours = 0;         // colour table entries (B, G, R, 0)
  const uint8_t* table = nullptr;
  size_t info_bytes = 0;        // header, masks and colour table
  size_t stride = 0;            // bytes of a stored row, padded to 4
  uint64_t pixel_bytes = 0;     // stride * rows

  bool bitfields() const { return compression == kDibBitfields; }
  // Colour table entry i as 0x00RRGGBB (0 past the table).
  uint32_t Colour(uint32_t i) const;
};

// The eleven fixed fields of a BITMAPINFOHEADER, read from r without checking them.
void ReadDibFields(ByteReader& r, DibHeader& out);

// A BITMAPINFO at the start of info: a header of 40 to 1024 bytes, 1, 4, 8, 16, 24 or 32 bits,
// uncompressed or (16 and 32 bits) with three valid bitfield masks, sides within
// kDibLargestSide and a pixel area within kDibLargestPixelBytes, with the masks and the colour
// table inside info. A colour count above what the bits can index means the full table.
bool ReadDibHeader(ByteReader info, DibHeader& out);
// The same for a BITMAPINFO in memory that a caller hands over whole, as Windows trusts it: its
// extent is taken from its own header.
bool ReadDibHeader(const void* info, DibHeader& out);

struct BitmapFile {
  uint32_t bits_offset = 0;
  DibHeader dib;
  const uint8_t* info = nullptr;  // the BITMAPINFO, at byte 14
  const uint8_t* bits = nullptr;  // the pixel rows, all inside the file
};

// A ".bmp" file: "BM", the file header, a DIB header as above, and the pixel rows at the file
// header's offset, behind the colour table and inside the file.
bool ReadBitmapFile(ByteReader file, BitmapFile& out);

}  // namespace platform
