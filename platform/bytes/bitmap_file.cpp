/*
 * Checks a bitmap's headers against the bytes that hold them and hands back pointers into those
 * bytes, copying no pixels. The file reader passes its DIB part to the bounded header reader; the
 * raw-pointer overload first works out an extent from the fixed fields, then uses the same reader.
 * The caller's memory must outlive the results.
 */
#include "platform/bytes/bitmap_file.h"

namespace platform {

namespace {

// Each colour needs a bit and no bit may serve two: F800, 07E0, 001F pass, but F800, 0FE0, 001F
// fail, as red and green share 0800.
bool ValidMasks(uint32_t r, uint32_t g, uint32_t b) { return r && g && b && !(r & g) && !(r & b) && !(g & b); }

// Where the masks sit: behind a 40-byte header, inside the larger ones that carry them.
size_t MasksAt(uint32_t header_size) { return header_size >= 52 ? 40 : header_size; }

// The colour table of a paletted DIB: full unless the count says fewer. One of more bits keeps
// none here (its optional table is only a hint for the display).
uint32_t TableColours(uint16_t bits, uint32_t colours_used) {
  if (bits > 8) return 0;
  const uint32_t most = 1u << bits;
  // With 4 bits most is 16: a count of 5 gives 5, while 0 or 20 gives 16.
  return colours_used && colours_used < most ? colours_used : most;
}

// Bytes of the header, the masks and the colour table that the fixed fields announce.
uint64_t InfoExtent(const DibHeader& h) {
  uint64_t bytes = h.header_size;
  if (h.bitfields() && h.header_size < 52) bytes += 12;
  return bytes + uint64_t{TableColours(h.bit_count, h.colours_used)} * 4;
}

}  // namespace

uint32_t DibHeader::Colour(uint32_t i) const {
  if (i >= colours || !table) return 0;
  const uint8_t* q = table + 4 * i;
  return (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) | q[0];
}

void ReadDibFields(ByteReader& r, DibHeader& out) {
  out.header_size = r.U32();
  out.width = r.I32();
  out.height = r.I32();
  out.planes = r.U16();
  out.bit_count = r.U16();
  out.compression = r.U32();
  out.image_size = r.U32();
  out.x_pixels_per_metre = r.I32();
  out.y_pixels_per_metre = r.I32();
  out.colours_used = r.U32();
  out.colours_important = r.U32();
}

bool ReadDibHeader(ByteReader info, DibHeader& out) {
  out = DibHeader();
  ByteReader r = info;
  ReadDibFields(r, out);
  if (!r.ok()) return false;
  DibHeader& h = out;
  if (h.header_size < kDibHeaderSize || h.header_size > 1024 || h.header_size > info.size()) return false;
  if (h.width <= 0 || h.height == 0 || h.width > kDibLargestSide || h.height > kDibLargestSide ||
      h.height < -kDibLargestSide)
    return false;
  // Negation cannot overflow, since the side limits above have ruled out the lowest int.
  h.rows = h.height < 0 ? -h.height : h.height;
  h.top_down = h.height < 0;
  const uint16_t bits = h.bit_count;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words, 16
  // bytes.
  h.stride = ((static_cast<size_t>(h.width) * bits + 31) / 32) * 4;
  h.pixel_bytes = uint64_t{h.stride} * static_cast<uint64_t>(h.rows);
  if (h.pixel_bytes > kDibLargestPixelBytes) return false;
  size_t table_at = h.header_size;
  if (h.compression == kDibBitfields) {
    if (bits != 16 && bits != 32) return false;
    ByteReader masks = info.View(MasksAt(h.header_size), 3, 4);
    for (uint32_t& m : h.masks) m = masks.U32();
    if (!masks.ok() || !ValidMasks(h.masks[0], h.masks[1], h.masks[2])) return false;
    // In larger headers header_size already covers the masks, so the table's start stays put.
    if (h.header_size < 52) table_at += 12;
  } else if (h.compression != kDibRgb) {
    return false;  // run-length encoded DIBs: the game has none
  }
  h.colours = TableColours(bits, h.colours_used);
  // No colours gives an empty view that is still ok, and a null table.
  ByteReader table = info.View(table_at, h.colours, 4);
  if (!table.ok()) return false;
  h.table = table.here();
  h.info_bytes = table_at + size_t{h.colours} * 4;
  return true;
}

bool ReadDibHeader(const void* info, DibHeader& out) {
  if (!info) return false;
  // Only the fixed 40 bytes are read until header_size has been checked, because the extent
  // depends on it.
  ByteReader fixed(info, kDibHeaderSize);
  DibHeader fields;
  ReadDibFields(fixed, fields);
  if (fields.header_size < kDibHeaderSize || fields.header_size > 1024) return false;
  return ReadDibHeader(ByteReader(info, static_cast<size_t>(InfoExtent(fields))), out);
}

bool ReadBitmapFile(ByteReader file, BitmapFile& out) {
  out = BitmapFile();
  ByteReader r = file;
  if (!r.Match("BM", 2) || !r.Skip(8)) return false;
  out.bits_offset = r.U32();
  if (!r.ok() || !ReadDibHeader(file.From(kBitmapFileHeaderSize), out.dib)) return false;
  const DibHeader& d = out.dib;
  // Pixels may not overlap the headers: a 40-byte header with a full 8-bit table needs an offset
  // of at least 14 + 40 + 1024 = 1078.
  if (out.bits_offset < kBitmapFileHeaderSize + d.info_bytes) return false;
  ByteReader pixels = file.View(out.bits_offset, d.pixel_bytes);
  if (!pixels.ok()) return false;
  out.info = file.data() + kBitmapFileHeaderSize;
  out.bits = file.data() + out.bits_offset;
  return true;
}

}  // namespace platform
