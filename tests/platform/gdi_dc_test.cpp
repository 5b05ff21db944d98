// GDI device contexts and objects: selection rules, monochrome bitmaps, raster operations, lines
// and pixels, the screen DC, window DCs and bitmap resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_dc.h"
#include "platform/pixels/pixels.h"
#include "tests/platform/gdi_dib.h"
#include "tests/support/not_implemented.h"
#include "tests/support/temp_dir.h"

using namespace win;

namespace {

// The window DC provider is shared by the whole process, so it is cleared before each test and not
// left to the test before. The screen format is not set here; a test that depends on it sets its
// own.
class GdiDc : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    gdi::SetWindowDCProvider(nullptr, nullptr);  // no window layer until a test installs one
  }
  platform::HeadlessBackend* backend_ = nullptr;
};

// Gives -1 when GetObjectA knows no such bitmap, so it also serves to ask whether a handle is
// still alive.
int BitsOf(HBITMAP b) {
  BITMAP bm{};
  return GetObjectA(b, sizeof bm, &bm) ? bm.bmBitsPixel : -1;
}

TEST_F(GdiDc, CompatibleBitmapsTakeTheFormatOfTheirDc) {
  // Set before GetDC, because the capabilities below are read from a DC of this screen.
  backend_->SetScreen({800, 600, 16});
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
  EXPECT_EQ(GetDeviceCaps(screen, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 800);
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 600);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);

  // A memory DC starts with a 1x1 monochrome bitmap, so a bitmap compatible with it is monochrome.
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP mono = CreateCompatibleBitmap(memory, 8, 8);
  EXPECT_EQ(BitsOf(mono), 1);
  HBITMAP from_screen = CreateCompatibleBitmap(screen, 8, 8);
  EXPECT_EQ(BitsOf(from_screen), 16);
  // The handle that comes back is the DC's own first bitmap. It is kept, because putting it back
  // is what frees from_screen later.
  HBITMAP stock = SelectObject(memory, from_screen);
  EXPECT_EQ(BitsOf(stock), 1);
  BITMAP bm{};
  GetObjectA(stock, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  HBITMAP from_memory = CreateCompatibleBitmap(memory, 8, 8);  // now like the selected bitmap
  EXPECT_EQ(BitsOf(from_memory), 16);

  platform::PixelImage surface(4, 4, platform::PixelFormat::Rgb888());
  HDC surface_dc = gdi::CreatePixelDC(surface.view());
  EXPECT_EQ(GetDeviceCaps(surface_dc, BITSPIXEL), 24);
  HBITMAP from_surface = CreateCompatibleBitmap(surface_dc, 8, 8);
  EXPECT_EQ(BitsOf(from_surface), 24);
  EXPECT_EQ(SelectObject(surface_dc, from_surface), nullptr);  // only memory DCs take bitmaps

  // from_screen is still selected, and its DeleteObject in the next line would be refused without
  // this.
  SelectObject(memory, stock);
  for (HBITMAP b : {mono, from_screen, from_memory, from_surface}) EXPECT_TRUE(DeleteObject(b));
  DeleteDC(memory);
  gdi::ReleasePixelDC(surface_dc);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

// Follows one bitmap and one font through selection and deletion. A selected bitmap refuses to be
// deleted, while a selected font accepts it and goes away later.
TEST_F(GdiDc, SelectedObjectsAreKeptAliveOrRefusedAsOnWindows) {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
  HBITMAP stock = SelectObject(first, bitmap);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);  // in one DC at a time
  EXPECT_FALSE(DeleteObject(bitmap));                 // selected: refused
  EXPECT_EQ(BitsOf(bitmap), 32);
  // Selecting the first bitmap again returns the one it replaces, which shows that the refused
  // DeleteObject left the selection alone. The other DC may take the bitmap from here on.
  EXPECT_EQ(SelectObject(first, stock), bitmap);
  EXPECT_NE(SelectObject(second, bitmap), nullptr);
  DeleteDC(second);  // lets its bitmap go
  EXPECT_TRUE(DeleteObject(bitmap));
  // The handle is dead now, unlike after the refused deletion above, where the depth could still
  // be read.
  EXPECT_EQ(BitsOf(bitmap), -1);

  // A font deleted while selected stays usable until it is deselected.
  LOGFONTA lf{};
  lf.lfHeight = 20;
  HFONT font = CreateFontIndirectA(&lf);
  HFONT old_font = SelectObject(first, font);
  // Success here means that the deletion is accepted, not that it has happened: the font can still
  // be read below.
  EXPECT_TRUE(DeleteObject(font));
  LOGFONTA back{};
  EXPECT_EQ(GetObjectA(font, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_EQ(back.lfHeight, 20);
  SelectObject(first, old_font);
  // Taking the font out of the DC completed the deletion, so nothing is copied and the result is
  // 0.
  EXPECT_EQ(GetObjectA(font, sizeof back, &back), 0);

  EXPECT_TRUE(DeleteObject(reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));  // stock: kept
  EXPECT_NE(GetObjectType(GetStockObject(BLACK_BRUSH)), 0u);
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HBITMAP>(first)));  // not a GDI object of that kind
  DeleteDC(first);
}

// A blit to or from one bit per pixel has to choose colours, and in both directions they come from
// the colour DC: its background colour when it is the source, its text and background colours when
// it is the target.
TEST_F(GdiDc, MonochromeBitmapsFollowTheBackgroundAndTextColours) {
  platform::PixelImage colour(2, 1, platform::PixelFormat::Xrgb8888());
  colour.view().WritePixel(0, 0, 0x00FF00);
  colour.view().WritePixel(1, 0, 0x123456);
  HDC colour_dc = gdi::CreatePixelDC(colour.view());
  // RGB keeps red in the low byte while the pixel above has red in the high one. Both mean the
  // same colour, so pixel 1 is background and green pixel 0 is not.
  SetBkColor(colour_dc, RGB(0x12, 0x34, 0x56));
  HDC mono_dc = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateCompatibleBitmap(mono_dc, 2, 1);
  HBITMAP old = SelectObject(mono_dc, mono);
  // Colour to monochrome: the source's background colour becomes white, all else black.
  ASSERT_TRUE(BitBlt(mono_dc, 0, 0, 2, 1, colour_dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(mono_dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(mono_dc, 1, 0), RGB(255, 255, 255));
  // Monochrome to colour: black takes the text colour, white the background colour.
  SetTextColor(colour_dc, RGB(1, 2, 3));
  // The background changes between the two blits, so the second result cannot be the old colours
  // left in place.
  SetBkColor(colour_dc, RGB(4, 5, 6));
  ASSERT_TRUE(BitBlt(colour_dc, 0, 0, 2, 1, mono_dc, 0, 0, SRCCOPY));
  EXPECT_EQ(colour.view().ReadPixel(0, 0), 0x010203u);
  EXPECT_EQ(colour.view().ReadPixel(1, 0), 0x040506u);
  SelectObject(mono_dc, old);
  DeleteObject(mono);
  DeleteDC(mono_dc);
  gdi::ReleasePixelDC(colour_dc);
}

// Each row works out its expected value with the C operators that define the operation. With
// source 0xCC33AA and target 0xF0F0F0, SRCAND gives 0xC030A0, SRCPAINT 0xFCF3FA and SRCINVERT
// 0x3CC35A.
TEST_F(GdiDc, RasterOperationsCombinePatternSourceAndDestination) {
  // Pattern and target are exact opposites, so PATINVERT gives 0xFFFFFF.
  const uint32_t dst = 0x00F0F0F0 & 0xFFFFFF, src = 0x00CC33AA, pat = 0x000F0F0F;  // pattern: brush
  struct Case {
    const char* name;
    DWORD rop;
    uint32_t expected;
  } cases[] = {
      {"SRCCOPY", SRCCOPY, src},         {"SRCAND", SRCAND, src & dst},
      {"SRCPAINT", SRCPAINT, src | dst}, {"SRCINVERT", SRCINVERT, src ^ dst},
      {"NOTSRCCOPY", NOTSRCCOPY, ~src & 0xFFFFFF}, {"DSTINVERT", DSTINVERT, ~dst & 0xFFFFFF},
      {"PATCOPY", PATCOPY, pat},         {"PATINVERT", PATINVERT, pat ^ dst},
      {"MERGECOPY", MERGECOPY, pat & src}, {"BLACKNESS", BLACKNESS, 0},
      {"WHITENESS", WHITENESS, 0xFFFFFF},
  };
  platform::PixelImage source(1, 1, platform::PixelFormat::Xrgb8888());
  source.view().WritePixel(0, 0, 0xAB000000u | src);
  HDC src_dc = gdi::CreatePixelDC(source.view());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new target for each operation, as one result must not become the input of the next.
    platform::PixelImage target(1, 1, platform::PixelFormat::Xrgb8888());
    target.view().WritePixel(0, 0, 0xAB000000u | dst);  // the spare byte is the same on both
    HDC dst_dc = gdi::CreatePixelDC(target.view());
    HBRUSH brush = CreateSolidBrush(RGB(0x0F, 0x0F, 0x0F));
    HBRUSH old = SelectObject(dst_dc, brush);
    ASSERT_TRUE(BitBlt(dst_dc, 0, 0, 1, 1, src_dc, 0, 0, c.rop));
    // Compares all 32 bits, so the spare byte must survive as well: BLACKNESS has to leave
    // 0xAB000000, not 0.
    EXPECT_EQ(target.view().ReadPixel(0, 0), 0xAB000000u | c.expected);
    // The brush is taken out of the DC before it is deleted, so nothing stays selected after its
    // deletion.
    SelectObject(dst_dc, old);
    DeleteObject(brush);
    gdi::ReleasePixelDC(dst_dc);
  }
  gdi::ReleasePixelDC(src_dc);
}

TEST_F(GdiDc, FillsLinesAndPixels) {
  platform::PixelImage target(6, 4, platform::PixelFormat::Rgb565());
  HDC dc = gdi::CreatePixelDC(target.view());
  // Covers columns 1 to 3 and rows 1 to 2, since right and bottom are not included.
  RECT r{1, 1, 4, 3};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  EXPECT_NE(FillRect(dc, &r, red), 0);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 3, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 4, 2), RGB(0, 0, 0));  // right and bottom are outside
  EXPECT_EQ(GetPixel(dc, 1, 3), RGB(0, 0, 0));
  // A stock object, so there is no DeleteObject for it at the end; it is just deselected.
  HBRUSH old_brush = SelectObject(dc, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_TRUE(PatBlt(dc, 0, 0, 6, 1, PATCOPY));
  EXPECT_EQ(GetPixel(dc, 5, 0), RGB(255, 255, 255));
  SelectObject(dc, old_brush);

  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
  HPEN old_pen = SelectObject(dc, pen);
  POINT previous{};
  // Sets where the line starts. LineTo then draws columns 0 to 4 of row 3.
  MoveToEx(dc, 0, 3, &previous);
  EXPECT_TRUE(LineTo(dc, 5, 3));
  EXPECT_EQ(GetPixel(dc, 0, 3), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 4, 3), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 5, 3), RGB(0, 0, 0));  // the end point is left for the next line
  SelectObject(dc, old_pen);

  // The surface is 5-6-5: red 0x12 is cut to 2 and widens to 0x10, green 0x34 comes back whole,
  // and blue 0x56 is cut to 10 and widens to 0x52.
  EXPECT_EQ(SetPixel(dc, 0, 2, RGB(0x12, 0x34, 0x56)), RGB(0x10, 0x34, 0x52));  // as the pixel holds it
  // Columns run from 0 to 5. Outside them there is no pixel to read or set, and both calls say so
  // with CLR_INVALID.
  EXPECT_EQ(GetPixel(dc, 6, 0), CLR_INVALID);
  EXPECT_EQ(SetPixel(dc, -1, 0, 0), CLR_INVALID);
  DeleteObject(pen);
  DeleteObject(red);
  gdi::ReleasePixelDC(dc);
}

// The provider callbacks are lambdas without captures, so the DC to hand out and the window given
// back pass through these two variables.
HDC g_window_dc = nullptr;
HWND g_released_window = nullptr;

// Tries the same made-up window handle without a provider and then with one, to show that GetDC
// and ReleaseDC pass window requests on.
TEST_F(GdiDc, WindowDcsComeFromTheWindowLayer) {
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  {
    // Lives for this block, so it covers the one GetDC made before a provider is installed.
    testing_support::ExpectNotImplemented no_layer("gdi: GetDC of a window without a window layer");
    EXPECT_EQ(GetDC(window), nullptr);
  }
  platform::PixelImage picture(4, 4, platform::PixelFormat::Xrgb8888());
  g_window_dc = gdi::CreatePixelDC(picture.view());
  gdi::SetWindowDCProvider([](HWND) { return g_window_dc; },
                           [](HWND w, HDC) {
                             g_released_window = w;
                             return 1;
                           });
  EXPECT_EQ(GetDC(window), g_window_dc);
  // The 1 is the value that the release callback returned.
  EXPECT_EQ(ReleaseDC(window, g_window_dc), 1);
  EXPECT_EQ(g_released_window, window);
  // The callbacks are removed before the DC they hand out is released, so no later GetDC can
  // receive a dead handle.
  gdi::SetWindowDCProvider(nullptr, nullptr);
  gdi::ReleasePixelDC(g_window_dc);
}

// Writes bitmap files of several depths, points the resource folder at them and loads each by
// number, by name or by path. The damaged and missing ones must give null and not a partly filled
// bitmap.
TEST_F(GdiDc, LoadImageReadsBitmapResourcesAndFiles) {
  testing_support::TempDir dir;
  const std::vector<uint32_t> picture = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
  gdi_test::DibBytes eight = gdi_test::MakeDib(2, 2, 8, false, picture);
  gdi_test::DibBytes four = gdi_test::MakeDib(2, 2, 4, false, picture);
  dir.Write("bitmap/7.bmp", gdi_test::BitmapFile(eight));
  dir.Write("bitmap/Frame.BMP", gdi_test::BitmapFile(four));
  std::string broken = gdi_test::BitmapFile(eight);
  dir.Write("bitmap/8.bmp", broken.substr(0, broken.size() - 3));  // rows cut short
  dir.Write("bitmap/9.bmp", "BM not really a bitmap");
  dir.Write("plain.bmp", gdi_test::BitmapFile(gdi_test::MakeDib(2, 2, 24, true, picture)));
  // Compares the last 17 characters, the length of "/resources/bitmap", because the part before
  // them depends on where the program lies. It has to run before the folder is replaced below.
  EXPECT_EQ(gdi::BitmapResourceFolder().substr(gdi::BitmapResourceFolder().size() - 17), "/resources/bitmap");
  gdi::SetBitmapResourceFolder(dir.str() + "/bitmap");

  struct Case {
    const char* name;
    LPCSTR resource;
    UINT flags;
    // The depth expected of the loaded bitmap, which may differ from the file's: the 4-bit file
    // becomes an 8-bit section, and the 8-bit one becomes a 32-bit device bitmap when no section
    // is asked for.
    int bits;  // 0: no bitmap
  } cases[] = {
      {"#7", "#7", LR_CREATEDIBSECTION, 8},
      {"MAKEINTRESOURCE(7)", MAKEINTRESOURCEA(7), LR_CREATEDIBSECTION, 8},
      {"4-bit, named, case", "frame", LR_CREATEDIBSECTION, 8},
      {"device bitmap", "#7", 0, 32},
      {"from a file", nullptr, LR_LOADFROMFILE, 32},
      {"cut short", "#8", LR_CREATEDIBSECTION, 0},
      {"not a bitmap", "#9", 0, 0},
      {"missing", "#10", 0, 0},
  };
  // Spelled in another case than the file on disk, so loading by path must ignore case too.
  std::string file = dir.windows() + "\\PLAIN.bmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is not known when the table is built, so a null resource stands for it.
    LPCSTR name = c.resource ? c.resource : file.c_str();
    auto bitmap = reinterpret_cast<HBITMAP>(LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, c.flags));
    if (!c.bits) {
      EXPECT_EQ(bitmap, nullptr);
      continue;
    }
    ASSERT_NE(bitmap, nullptr);
    DIBSECTION ds{};
    // A section fills the whole DIBSECTION, a device bitmap just the BITMAP at its start. The
    // depth is in that shared part and can be read either way.
    int size = GetObjectA(bitmap, sizeof ds, &ds);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, c.bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP old = SelectObject(dc, bitmap);
    // Red at the top left and black at the bottom right also show that the rows are not upside
    // down.
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0));
    if (c.flags & LR_CREATEDIBSECTION) {
      EXPECT_EQ(size, static_cast<int>(sizeof(DIBSECTION)));
      RGBQUAD table[256] = {};
      // The table is read through the DC, so the bitmap has to be selected at this point. The
      // count is 4 although there is room for 256, because the file lists four colours.
      EXPECT_EQ(GetDIBColorTable(dc, 0, 256, table), 4u);
      EXPECT_EQ(table[3].rgbRed, 255);  // the colours in the order of the file
      // The file's indices, bottom row first.
      EXPECT_EQ(static_cast<uint8_t*>(ds.dsBm.bmBits)[0], 1);
    } else {
      RGBQUAD table[4];
      EXPECT_EQ(GetDIBColorTable(dc, 0, 4, table), 0u);  // device bitmaps have none
    }
    // As the DC lets go of the bitmap here, the DeleteObject below can succeed.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  {
    testing_support::ExpectNotImplemented icons("gdi: LoadImageA of icons and cursors");
    EXPECT_EQ(LoadImageA(nullptr, "#7", IMAGE_ICON, 0, 0, 0), nullptr);
  }
  gdi::SetBitmapResourceFolder("");
}

}  // namespace
