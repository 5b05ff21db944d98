/*
 * Builds small bitmaps in memory and checks what the parser reports about them, from the colour
 * table and masks to the position of the pixels. Valid files come first; then a table of damaged
 * ones is made by cutting or patching a valid file, and each must be refused. The last test uses
 * the entry point that takes a bare header pointer without a length, where the header's own fields
 * give the extent.
 */
#include "platform/bytes/bitmap_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/exact_bytes.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bytes/byte_writer.h"

using platform::BitmapFile;
using platform::ByteReader;
using platform::DibHeader;

namespace {

using Exact = testing_support::ExactBytes;

// A 16-bit 565 file with its masks behind a 40-byte header (or inside a 108-byte one).
std::string Bitfields565(int width, int height, uint32_t header_size = 40) {
  // Rows are padded to 4 bytes: width 2 gives 63 / 32 = 1 unit or 4 bytes, width 3 gives 79 / 32 =
  // 2 units or 8 bytes.
  const uint32_t stride = ((static_cast<uint32_t>(width) * 16 + 31) / 32) * 4;
  // A header of 52 bytes or more has room for the three masks after its first 40. A shorter one is
  // followed by 12 bytes of masks, so the pixels start at 14 + 40 + 12 = 66, against 14 + 108 =
  // 122.
  const uint32_t offset = 14 + header_size + (header_size < 52 ? 12 : 0);
  tools::ByteWriter w;
  w.Bytes("BM").U32(offset + stride * height).U32(0).U32(offset);
  // These fields fill exactly 40 bytes. The 3 is the compression value that announces bit masks.
  w.U32(header_size).I32(width).I32(height).U16(1).U16(16).U32(3).U32(stride * height).U32(0).U32(0).U32(0).U32(0);
  // Red, green and blue land at byte 54 in both layouts; what differs is whether the header size
  // covers them.
  w.U32(0xF800).U32(0x07E0).U32(0x001F);
  w.Pad(header_size >= 52 ? header_size - 52 : 0);
  // Counts 16-bit units over the whole stride, so row padding is written too.
  for (uint32_t i = 0; i < stride * height / 2; ++i) w.U16(0xF800);
  return w.Take();
}

TEST(BitmapFile, ReadsHeadersTableAndPixels) {
  const Exact eight(tools::WriteBmp8(3, 2, {0x000000, 0x123456}, [](int x, int) { return x & 1; }));
  BitmapFile f;
  ASSERT_TRUE(platform::ReadBitmapFile(eight.Reader(), f));
  EXPECT_EQ(f.dib.width, 3);
  EXPECT_EQ(f.dib.rows, 2);
  EXPECT_FALSE(f.dib.top_down);
  // The table is full size although two colours were given, which is why the pixels start 256 * 4
  // = 1024 bytes behind the header.
  EXPECT_EQ(f.dib.colours, 256u);
  EXPECT_EQ(f.dib.Colour(1), 0x123456u);
  EXPECT_EQ(f.dib.stride, 4u);
  EXPECT_EQ(f.bits, eight.data() + 14 + 40 + 1024);
  // The pixel function yields x & 1, so the second pixel of a row is 1 whichever row is stored
  // first.
  EXPECT_EQ(f.bits[1], 1);

  const Exact top(tools::WriteBmp24(2, 2, [](int, int) { return 0xFF0000; }, true));
  ASSERT_TRUE(platform::ReadBitmapFile(top.Reader(), f));
  EXPECT_TRUE(f.dib.top_down);
  // f still held the 256 colours of the previous file, so the read has to replace old values.
  EXPECT_EQ(f.dib.colours, 0u);

  for (uint32_t header : {40u, 108u}) {
    SCOPED_TRACE(header);
    const Exact masks(Bitfields565(2, 2, header));
    ASSERT_TRUE(platform::ReadBitmapFile(masks.Reader(), f));
    EXPECT_EQ(f.dib.masks[0], 0xF800u);
    EXPECT_EQ(f.dib.masks[2], 0x001Fu);
  }
}

TEST(BitmapFile, RefusesTruncatedAndLyingFiles) {
  const std::string good = tools::WriteBmp8(4, 4, {0xFFFFFF}, [](int, int) { return 0; });
  const std::string fields = Bitfields565(2, 2);
  struct Lie {
    const char* name;
    std::function<std::string()> make;
  };
  // Overwrites one little-endian field: 10 is the pixel offset, 14 the header size, 18 the width,
  // 22 the height, 28 the bit depth and 30 the compression. The depth needs the 2-byte form, as 4
  // bytes would also change the compression behind it.
  auto patched = [](std::string s, size_t at, uint32_t v, int bytes = 4) {
    tools::ByteWriter w(std::move(s));
    bytes == 2 ? w.PatchU16(at, v) : w.PatchU32(at, v);
    return w.Take();
  };
  // Most cases alter a single field of a valid file, so that field must cause the refusal. The
  // area case needs two: each side of 32768 is within the limit, but their product of 2^30 pixels
  // is not.
  const Lie lies[] = {
      {"no magic", [&] { return "XM" + good.substr(2); }},
      {"cut one byte short of its rows", [&] { return good.substr(0, good.size() - 1); }},
      {"cut inside the colour table", [&] { return good.substr(0, 14 + 40 + 100); }},
      {"cut inside the header", [&] { return good.substr(0, 30); }},
      {"bits inside the colour table", [&] { return patched(good, 10, 14 + 40 + 4); }},
      {"bits past the end", [&] { return patched(good, 10, 0xFFFFFFF0u); }},
      {"header larger than the file", [&] { return patched(good, 14, static_cast<uint32_t>(good.size())); }},
      {"header of 39 bytes", [&] { return patched(good, 14, 39); }},
      {"header of 1025 bytes", [&] { return patched(good, 14, 1025); }},
      {"width 0", [&] { return patched(good, 18, 0); }},
      {"width negative", [&] { return patched(good, 18, 0xFFFFFFFFu); }},
      {"width beyond the largest side", [&] { return patched(good, 18, 32769); }},
      {"height 0", [&] { return patched(good, 22, 0); }},
      {"height of the most negative number", [&] { return patched(good, 22, 0x80000000u); }},
      {"2 bits per pixel", [&] { return patched(good, 28, 2, 2); }},
      {"run-length encoded", [&] { return patched(good, 30, 1); }},
      {"pixel area beyond the largest", [&] { return patched(patched(good, 18, 32768), 22, 32768); }},
      {"bitfields on 8 bits", [&] { return patched(good, 30, 3); }},
      {"masks past the end", [&] { return fields.substr(0, 14 + 40 + 8); }},
      {"masks that overlap", [&] { return patched(fields, 14 + 40 + 4, 0xFFFF); }},
      {"a zero mask", [&] { return patched(fields, 14 + 40 + 8, 0); }},
      // A 44-byte header keeps its masks behind it, not at byte 40: here they would run past the
      // end of a one-pixel file whose bits start right behind the header.
      {"masks behind a 44-byte header past the end",
       [&] {
         // The header ends at 14 + 44 = 58 and one 4-byte row makes 62 bytes. Masks behind the
         // header would need bytes 58 to 69.
         tools::ByteWriter w;
         w.Bytes("BM").U32(62).U32(0).U32(58);
         w.U32(44).I32(1).I32(1).U16(1).U16(16).U32(3).U32(4).U32(0).U32(0).U32(0).U32(0).U32(0xF800);
         return w.U32(0x07E0).Take();
       }},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    const Exact in(lie.make());
    BitmapFile f;
    EXPECT_FALSE(platform::ReadBitmapFile(in.Reader(), f));
  }
}

TEST(BitmapFile, TrustedInfoIsReadToTheExtentItsHeaderGives) {
  // An 8-bit BITMAPINFO with two colours: exactly its header and table, nothing behind them.
  tools::ByteWriter w;
  // Height -2 means two rows stored top-down. The colour count of 2 limits the table to 8 bytes,
  // where 0 would mean all 256 entries at this depth.
  w.U32(40).I32(2).I32(-2).U16(1).U16(8).U32(0).U32(0).U32(0).U32(0).U32(2).U32(0);
  w.U32(0x00FF0000).U32(0x0000FF00);
  const Exact info(w.Take());
  ASSERT_EQ(info.size(), 48u);
  DibHeader h;
  ASSERT_TRUE(platform::ReadDibHeader(info.data(), h));
  EXPECT_EQ(h.colours, 2u);
  EXPECT_EQ(h.info_bytes, 48u);
  EXPECT_EQ(h.Colour(1), 0x00FF00u);
  EXPECT_EQ(h.Colour(2), 0u);  // past the table
  EXPECT_TRUE(h.top_down);
  // Null is the one bad input this call can detect without reading, since it receives no length.
  EXPECT_FALSE(platform::ReadDibHeader(nullptr, h));
}

}  // namespace
