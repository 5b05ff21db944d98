// GDI bitmaps, DIBs and blits, through pixel DCs over memory the test owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_dc.h"
#include "platform/pixels/pixels.h"
#include "tests/platform/gdi_dib.h"

using namespace win;
using gdi_test::DibBytes;
using gdi_test::MakeDib;

namespace {

// Three pixels by two, top row first, as 0xRRGGBB. Pixel i is at (i % 3, i / 3), so brown, number
// 4, is at (1, 1).
const std::vector<uint32_t> kPicture = {0xFF0000, 0x00FF00, 0x0000FF,   // red green blue
                                        0xFFFFFF, 0x804020, 0x000000};  // white, brown, black
// The same picture packed as 5-6-5. Brown 0x804020 keeps 16, 16 and 4 of its channels: 0x8000 +
// 0x0200 + 4 = 0x8204.
const uint32_t kPicture565[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8204, 0x0000};

// Cuts the low bits off without rounding: 0x111111 gives 2, 4 and 2, packed as 0x1082.
uint32_t To565(uint32_t rgb) {
  return (((rgb >> 19) & 0x1F) << 11) | (((rgb >> 10) & 0x3F) << 5) | ((rgb >> 3) & 0x1F);
}

// Each test starts on a fresh 32-bit screen, so bitmaps made for the screen DC are 32 bits deep.
// The 16-bit cases come from pixel DCs over images of the test's own.
class GdiBitmaps : public ::testing::Test {
 protected:
  void SetUp() override { platform::InstallHeadlessBackend().SetScreen({640, 480, 32}); }

  // Draws the bitmap at (0, 0) of the pixel DC through a memory DC.
  static void Show(HBITMAP bitmap, HDC target, int w, int h) {
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP old = SelectObject(memory, bitmap);
    // A failed ASSERT leaves this function but not the test that called it.
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(BitBlt(target, 0, 0, w, h, memory, 0, 0, SRCCOPY));
    // The bitmap must leave the memory DC first, or the caller's DeleteObject would be refused.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
};

// Each picture goes from DIB rows to a device bitmap and from there to a surface of the same
// format. The second step needs no colour conversion, so a wrong colour points to CreateDIBitmap.
// The eight cases pair two source depths with both row orders and both surface formats.
TEST_F(GdiBitmaps, CreateDIBitmapConvertsPalettedAndTrueColourRowsOfBothOrdersExactly) {
  struct Case {
    int bits;
    bool top_down;
    platform::PixelFormat surface;
  } cases[] = {
      {8, false, platform::PixelFormat::Rgb565()},   {8, true, platform::PixelFormat::Rgb565()},
      {24, false, platform::PixelFormat::Rgb565()},  {24, true, platform::PixelFormat::Rgb565()},
      {8, false, platform::PixelFormat::Xrgb8888()}, {8, true, platform::PixelFormat::Xrgb8888()},
      {24, false, platform::PixelFormat::Xrgb8888()}, {24, true, platform::PixelFormat::Xrgb8888()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, top-down " << c.top_down << ", into " << c.surface.bits);
    DibBytes dib = MakeDib(3, 2, c.bits, c.top_down, kPicture);
    platform::PixelImage surface(3, 2, c.surface);
    HDC dc = gdi::CreatePixelDC(surface.view());
    ASSERT_NE(dc, nullptr);
    HBITMAP bitmap = CreateDIBitmap(dc, dib.header(), CBM_INIT, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS);
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, c.surface.bits);  // a device bitmap of the DC's depth
    EXPECT_EQ(bm.bmBits, nullptr);
    Show(bitmap, dc, 3, 2);
    for (int i = 0; i < 6; ++i) {
      uint32_t expected = c.surface.bits == 16 ? kPicture565[i] : kPicture[i];
      // The mask drops the spare top byte of 32-bit pixels and changes nothing for 16-bit ones.
      EXPECT_EQ(surface.view().ReadPixel(i % 3, i / 3) & 0xFFFFFF, expected) << "pixel " << i;
    }
    EXPECT_TRUE(DeleteObject(bitmap));
    // The DC draws into memory that belongs to surface, so it is released before surface goes out
    // of scope at the end of the round.
    gdi::ReleasePixelDC(dc);
  }
}

// Each case starts from a valid 24-bit header and changes one field, so a refusal can be traced to
// that field. Both ways of making a bitmap from a header have to refuse it.
TEST_F(GdiBitmaps, HeadersThatCannotBeReadMakeNoBitmap) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, which lets each row of
    // the table carry its own change. In the "huge" row, 0x7FFFFFFF rows of 12 bytes come to about
    // 24 GiB, more than a 32-bit size can hold.
    void (*spoil)(BITMAPINFOHEADER&);
  } cases[] = {
      {"7 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 7; }},
      {"width 0", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
      {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -3; }},
      {"run-length", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }},
      {"bit fields of 24 bits", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }},
      {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
      {"huge", [](BITMAPINFOHEADER& h) { h.biHeight = 0x7FFFFFFF; }},
  };
  HDC screen = GetDC(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DibBytes dib = MakeDib(3, 2, 24, false, kPicture);
    BITMAPINFOHEADER h;
    // The header lies in a byte vector, so it is copied out, changed and copied back rather than
    // edited through a cast pointer.
    std::memcpy(&h, dib.info.data(), sizeof h);
    c.spoil(h);
    std::memcpy(dib.info.data(), &h, sizeof h);
    EXPECT_EQ(CreateDIBitmap(screen, dib.header(), CBM_INIT, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, dib.bmi(), DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
  }
  ReleaseDC(nullptr, screen);
}

// Starts from a top-down DIB and asks for positive heights, so the rows must come back in the
// opposite order as well as in the requested depth.
TEST_F(GdiBitmaps, GetDIBitsGivesBackTheRowsBottomUpInEachFormat) {
  DibBytes dib = MakeDib(3, 2, 24, true, kPicture);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBitmap(screen, dib.header(), CBM_INIT, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS);
  ASSERT_NE(bitmap, nullptr);

  struct Case {
    WORD bits;
    // Rows are padded to a multiple of 4 bytes: three pixels take 9 bytes at 24 bits and 6 at 16
    // bits, which become 12 and 8.
    int stride;
  } cases[] = {{24, 12}, {32, 12}, {16, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // Leaves room behind the header for a full table of 256 colours, in case the call writes one.
    std::vector<uint8_t> info(sizeof(BITMAPINFO) + 256 * 4, 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = 3;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = c.bits;
    h.biCompression = BI_RGB;
    std::memcpy(info.data(), &h, 40);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
    // Without bits: the size of the image.
    EXPECT_NE(GetDIBits(screen, bitmap, 0, 2, nullptr, bmi, DIB_RGB_COLORS), 0);
    EXPECT_EQ(bmi->bmiHeader.biSizeImage, static_cast<DWORD>(c.stride * 2));
    // The filler 0xAB makes bytes that were not written stand out, such as the spare byte of
    // 32-bit pixels, which must come back as 0.
    std::vector<uint8_t> out(c.stride * 2, 0xAB);
    ASSERT_EQ(GetDIBits(screen, bitmap, 0, 2, out.data(), bmi, DIB_RGB_COLORS), 2);
    for (int i = 0; i < 6; ++i) {
      int x = i % 3, y = i / 3;
      // With 12-byte rows, pixel 0 of the top row is at (1 - 0) * 12 = 12, and pixel 3, below it,
      // is at 0.
      const uint8_t* p = out.data() + (1 - y) * c.stride + x * (c.bits / 8);  // bottom row first
      uint32_t rgb = kPicture[i];
      if (c.bits == 16) {
        uint32_t v = p[0] | (p[1] << 8);
        // A 16-bit DIB without masks is 5-5-5, so green loses three bits here, not two. Brown
        // becomes 0x4000 + 0x0100 + 4 = 0x4104.
        uint32_t expected = (((rgb >> 19) & 0x1F) << 10) | (((rgb >> 11) & 0x1F) << 5) | ((rgb >> 3) & 0x1F);
        EXPECT_EQ(v, expected) << i;
      } else {
        EXPECT_EQ(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)), rgb) << i;
        if (c.bits == 32) {
          EXPECT_EQ(p[3], 0) << i;
        }
      }
    }
  }
  // biBitCount 0 describes the bitmap.
  BITMAPINFO describe{};
  describe.bmiHeader.biSize = 40;
  EXPECT_NE(GetDIBits(screen, bitmap, 0, 0, nullptr, &describe, DIB_RGB_COLORS), 0);
  EXPECT_EQ(describe.bmiHeader.biWidth, 3);
  EXPECT_EQ(describe.bmiHeader.biHeight, 2);
  // The depth is that of the screen the bitmap was made for, not the 24 bits of the DIB it was
  // filled from.
  EXPECT_EQ(describe.bmiHeader.biBitCount, 32);
  DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
}

// Checks the memory from both sides: a pixel set through GDI must appear at the right byte, and a
// byte written directly must be seen by GetPixel.
TEST_F(GdiBitmaps, DibSectionMemoryIsLaidOutAsWindowsLaysItOut) {
  for (bool top_down : {false, true}) {
    SCOPED_TRACE(top_down);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = 40;
    bmi.bmiHeader.biWidth = 3;
    bmi.bmiHeader.biHeight = top_down ? -2 : 2;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(bits, nullptr);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectA(section, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 12);
    // The bitmap height is positive for both orders; the sign that tells them apart is kept in the
    // DIB header on the next line.
    EXPECT_EQ(ds.dsBm.bmHeight, 2);
    EXPECT_EQ(ds.dsBmih.biHeight, top_down ? -2 : 2);
    EXPECT_EQ(ds.dsBmih.biSizeImage, 24u);

    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP old = SelectObject(memory, section);
    EXPECT_EQ(SetPixel(memory, 1, 0, RGB(1, 2, 3)), RGB(1, 2, 3));  // top row
    const uint8_t* top_row = static_cast<uint8_t*>(bits) + (top_down ? 0 : 12);
    // Pixel 1 starts at byte 3. RGB(1, 2, 3) has red 1, so the bytes read 3, 2, 1.
    EXPECT_EQ(top_row[3], 3);  // blue, green, red
    EXPECT_EQ(top_row[4], 2);
    EXPECT_EQ(top_row[5], 1);
    static_cast<uint8_t*>(bits)[top_down ? 12 : 0] = 0xFF;  // blue of the bottom-left pixel
    // The pixel's other two bytes were not set by the test, so pure blue also shows that new
    // section memory starts as zeros.
    EXPECT_EQ(GetPixel(memory, 0, 1), RGB(0, 0, 255));
    SelectObject(memory, old);
    DeleteDC(memory);
    // This ends the life of the memory behind bits too, so it comes after the last access.
    DeleteObject(section);
  }
}

// Each source pixel should fill a 2x2 block of the target. The target is 5-6-5, so the copy has to
// convert while it stretches.
TEST_F(GdiBitmaps, StretchBltStretchesByNearestNeighbourAndMirrorsOnOppositeSigns) {
  platform::PixelImage source(2, 2, platform::PixelFormat::Xrgb8888());
  const uint32_t a = 0x111111, b = 0x222222, c = 0x333333, d = 0x444444;
  source.view().WritePixel(0, 0, a);
  source.view().WritePixel(1, 0, b);
  source.view().WritePixel(0, 1, c);
  source.view().WritePixel(1, 1, d);
  HDC src = gdi::CreatePixelDC(source.view());

  struct Case {
    const char* name;
    // A negative size runs back from its start: x = 4 with w = -4 covers columns 3 down to 0, so
    // the row a, b comes out as b, b, a, a.
    int x, y, w, h;
    std::vector<uint32_t> expected;  // 4x4, top row first
  } cases[] = {
      {"stretch", 0, 0, 4, 4, {a, a, b, b, a, a, b, b, c, c, d, d, c, c, d, d}},
      {"left-right", 4, 0, -4, 4, {b, b, a, a, b, b, a, a, d, d, c, c, d, d, c, c}},
      {"up-down", 0, 4, 4, -4, {c, c, d, d, c, c, d, d, a, a, b, b, a, a, b, b}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform::PixelImage target(4, 4, platform::PixelFormat::Rgb565());
    HDC dst = gdi::CreatePixelDC(target.view());
    ASSERT_TRUE(StretchBlt(dst, k.x, k.y, k.w, k.h, src, 0, 0, 2, 2, SRCCOPY));
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(target.view().ReadPixel(i % 4, i / 4), To565(k.expected[i])) << "pixel " << i;
    gdi::ReleasePixelDC(dst);
  }
  gdi::ReleasePixelDC(src);
}

// Passes one picture through a chain of formats, each blit reading what the one before it wrote.
// The original surface is used again at the end for the clipping check.
TEST_F(GdiBitmaps, BitBltConvertsBetweenFormatsAndClipsToBothSides) {
  // 5-6-5 surface -> 32-bit compatible bitmap -> 5-5-5 DIB section -> 8-bit surface with palette.
  platform::PixelImage surface(3, 2, platform::PixelFormat::Rgb565());
  for (int i = 0; i < 6; ++i) surface.view().WritePixel(i % 3, i / 3, kPicture565[i]);
  HDC surface_dc = gdi::CreatePixelDC(surface.view());
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP ddb = CreateCompatibleBitmap(screen, 3, 2);
  HBITMAP old = SelectObject(memory, ddb);
  ASSERT_TRUE(BitBlt(memory, 0, 0, 3, 2, surface_dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(memory, 0, 0), RGB(255, 0, 0));
  // Brown 0x8204 holds 16, 16 and 4. In bits, 10000 widens to 10000100 (0x84), 010000 to 01000001
  // (0x41) and 00100 to 00100001 (0x21).
  EXPECT_EQ(GetPixel(memory, 1, 1), RGB(0x84, 0x41, 0x21));  // 5-6-5 widened by repeating top bits

  BITMAPINFO bmi{};
  bmi.bmiHeader = {40, 3, 2, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC section_dc = CreateCompatibleDC(nullptr);
  HBITMAP old_section = SelectObject(section_dc, section);
  ASSERT_TRUE(BitBlt(section_dc, 0, 0, 3, 2, memory, 0, 0, SRCCOPY));
  const auto* rows = static_cast<const uint16_t*>(bits);
  // A row has 3 pixels of 2 bytes, padded from 6 to 8, which is four entries of rows. Full red in
  // 5-5-5 is 31 << 10.
  EXPECT_EQ(rows[4], 0x7C00);  // red: the top row is stored second (rows of 8 bytes)
  EXPECT_EQ(rows[0 + 2], 0x0000);  // black, bottom-right stored first

  platform::PixelImage indexed(3, 2, platform::PixelFormat::Indexed8());
  // All other entries are black, so red and blue each have one exact match and the expected index
  // is certain.
  for (int i = 0; i < 256; ++i) indexed.palette()[i] = 0x000000;
  indexed.palette()[7] = 0xFF0000;
  indexed.palette()[9] = 0x0000FF;
  HDC indexed_dc = gdi::CreatePixelDC(indexed.view());
  ASSERT_TRUE(BitBlt(indexed_dc, 0, 0, 3, 2, section_dc, 0, 0, SRCCOPY));
  EXPECT_EQ(indexed.view().ReadPixel(0, 0), 7u);
  EXPECT_EQ(indexed.view().ReadPixel(2, 0), 9u);

  // Clipped: a block hanging off the left and top lands only where both sides have pixels.
  platform::PixelImage small(2, 2, platform::PixelFormat::Xrgb8888());
  for (int i = 0; i < 4; ++i) small.view().WritePixel(i % 2, i / 2, 0x123456);
  HDC small_dc = gdi::CreatePixelDC(small.view());
  // With the offset of -1, target (x, y) takes source (x + 1, y + 1). Target (0, 1) would need
  // source row 2, and the source has rows 0 and 1.
  ASSERT_TRUE(BitBlt(small_dc, -1, -1, 3, 3, surface_dc, 0, 0, SRCCOPY));
  EXPECT_EQ(small.view().ReadPixel(0, 0), 0x844121u);  // source (1, 1)
  EXPECT_EQ(small.view().ReadPixel(1, 0), 0x000000u);  // source (2, 1)
  EXPECT_EQ(small.view().ReadPixel(0, 1), 0x123456u);  // below the source: untouched
  gdi::ReleasePixelDC(small_dc);

  // The old bitmaps go back before the DCs and bitmaps are deleted. The pixel DCs are released
  // while the images they draw into still exist.
  SelectObject(section_dc, old_section);
  SelectObject(memory, old);
  DeleteDC(section_dc);
  DeleteDC(memory);
  DeleteObject(section);
  DeleteObject(ddb);
  ReleaseDC(nullptr, screen);
  gdi::ReleasePixelDC(indexed_dc);
  gdi::ReleasePixelDC(surface_dc);
}

}  // namespace
