// GDI text: the Gothic faces in GDI's cells, antialiasing, background modes and bold, drawn into
// memory through pixel DCs.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/backend/headless/headless.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_dc.h"
#include "platform/pixels/pixels.h"

using namespace win;

namespace {

const char* const kFixed = "ＭＳ ゴシック";        // compiled as code page 932
const char* const kProportional = "ＭＳ Ｐゴシック";
// In code page 932 this is 7 bytes, one each for A, b and c and two for each kanji, so byte
// offsets and character positions differ. At a cell height of 16 the line is 3 * 8 + 2 * 16 = 56
// pixels wide.
const char* const kLine = "Ab漢字c";  // three half-width and two full-width characters
// Both colours are 0xRRGGBB, the order in which pixels are read back, while RGB() puts red in the
// lowest byte. kInk has to match the text colour set in SetUp.
constexpr uint32_t kBackground = 0x204060;
constexpr uint32_t kInk = 0xFFFFFF;

LOGFONTA Font(int height, BYTE quality = ANTIALIASED_QUALITY, LONG weight = FW_NORMAL, const char* face = kFixed) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  lf.lfQuality = quality;
  // At most one byte less than the array is copied, so the zeroed struct supplies the terminator.
  std::strncpy(lf.lfFaceName, face, sizeof lf.lfFaceName - 1);
  return lf;
}

// The box starts inverted so that the first pixel sets all four edges through min and max. With no
// ink the edges keep those starting values, so check any() before using them.
struct Ink {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;  // right and bottom inclusive
  int count = 0;
  std::set<uint32_t> colours;
  bool any() const { return count > 0; }
};

// Text goes through dc_ straight into the pixels of canvas_, which Measure then reads back. A test
// selects a font with Use, then runs Clear, Draw and Measure in that order.
class GdiText : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallHeadlessBackend().SetScreen({640, 480, 32});
    canvas_ = platform::PixelImage(320, 48, platform::PixelFormat::Xrgb8888());
    Clear();
    dc_ = gdi::CreatePixelDC(canvas_.view());
    ASSERT_NE(dc_, nullptr);
    SetTextColor(dc_, RGB(255, 255, 255));
    // A new GDI DC is opaque. Without this call the filled cells would count as ink in Measure.
    SetBkMode(dc_, TRANSPARENT);
  }
  void TearDown() override {
    // GDI objects should not be deleted while selected, so the DC gets its first font back before
    // font_ is deleted, and both happen before the DC is released.
    if (font_) {
      SelectObject(dc_, old_font_);
      DeleteObject(font_);
    }
    gdi::ReleasePixelDC(dc_);
  }

  // The first font is put back before a new one is selected, so old_font_ holds the DC's initial
  // font however often a test calls this. The ASSERT leaves only this helper, not the calling
  // test.
  void Use(const LOGFONTA& lf) {
    if (font_) {
      SelectObject(dc_, old_font_);
      DeleteObject(font_);
    }
    font_ = CreateFontIndirectA(&lf);
    ASSERT_NE(font_, nullptr);
    old_font_ = SelectObject(dc_, font_);
  }
  // Needed before each drawing that is measured, since Measure would also count the ink of earlier
  // text.
  void Clear() {
    for (int y = 0; y < canvas_.height(); ++y)
      for (int x = 0; x < canvas_.width(); ++x) canvas_.view().WritePixel(x, y, kBackground);
  }
  // The length is in bytes, not characters, and a negative one means up to the terminator. Zero is
  // a real length and measures nothing.
  SIZE Extent(const char* text, int bytes = -1) {
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32A(dc_, text, bytes < 0 ? static_cast<int>(std::strlen(text)) : bytes, &size));
    return size;
  }
  void Draw(int x, int y, const char* text, int bytes = -1) {
    ASSERT_TRUE(TextOutA(dc_, x, y, text, bytes < 0 ? static_cast<int>(std::strlen(text)) : bytes));
  }
  // Every pixel that differs from `background`.
  Ink Measure(uint32_t background = kBackground) {
    Ink ink;
    for (int y = 0; y < canvas_.height(); ++y)
      for (int x = 0; x < canvas_.width(); ++x) {
        // The mask drops the byte above the colour, so its value can't make a pixel count as ink.
        uint32_t p = canvas_.view().ReadPixel(x, y) & 0xFFFFFF;
        if (p == background) continue;
        ++ink.count;
        ink.colours.insert(p);
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    return ink;
  }

  // Owns the pixels that dc_ draws into, so it must outlive the DC; TearDown releases the DC
  // before the members are destroyed.
  platform::PixelImage canvas_;
  HDC dc_ = nullptr;
  HFONT font_ = nullptr;
  HFONT old_font_ = nullptr;
};

TEST_F(GdiText, ExtentsAreHalfAndFullCells) {
  for (int n : {16, 20, 15}) {
    SCOPED_TRACE(n);
    Use(Font(n));
    SIZE line = Extent(kLine);
    // Half cells round down: for 15 the width is 3 * 7 + 2 * 15 = 51, for 16 it is 56 and for 20
    // it is 70.
    EXPECT_EQ(line.cx, 3 * (n / 2) + 2 * n);
    EXPECT_EQ(line.cy, n);
    EXPECT_EQ(Extent("ｱｲｳ").cx, 3 * (n / 2));  // half-width katakana are single bytes
    EXPECT_EQ(Extent("").cx, 0);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
    EXPECT_EQ(tm.tmHeight, n);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, n);
    EXPECT_EQ(tm.tmAveCharWidth, n / 2);
  }
  Use(Font(-16));  // a character height is taken as the cell height
  EXPECT_EQ(Extent(kLine).cy, 16);
}

TEST_F(GdiText, InkStaysInTheCellsAndEachCharacterStartsInItsOwn) {
  const int x0 = 10, y0 = 8;
  for (int n : {16, 20}) {
    SCOPED_TRACE(n);
    Use(Font(n));
    SIZE line = Extent(kLine);
    Clear();
    Draw(x0, y0, kLine);
    Ink all = Measure();
    ASSERT_TRUE(all.any());
    EXPECT_GE(all.left, x0);
    EXPECT_LT(all.right, x0 + line.cx);
    EXPECT_GE(all.top, y0);
    EXPECT_LT(all.bottom, y0 + n);
    // One character at a time at its place in the line.
    const int starts[] = {0, 1, 2, 4, 6, 7};  // byte offsets of the characters and the end
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      // The width of the text before a character gives its cell's left edge. With n = 16 and i =
      // 3, the 4 bytes before it measure 8 + 8 + 16 = 32, so the cell starts at 42, and its own 2
      // bytes make it 16 wide.
      int cell_x = x0 + Extent(kLine, starts[i]).cx;
      int cell_w = Extent(kLine + starts[i], starts[i + 1] - starts[i]).cx;
      EXPECT_EQ(cell_w, starts[i + 1] - starts[i] == 2 ? n : n / 2);
      Clear();
      Draw(cell_x, y0, kLine + starts[i], starts[i + 1] - starts[i]);
      Ink one = Measure();
      ASSERT_TRUE(one.any());
      EXPECT_GE(one.left, cell_x);
      EXPECT_LT(one.left, cell_x + cell_w);
      EXPECT_LT(one.right, cell_x + cell_w);
    }
  }
}

TEST_F(GdiText, AntialiasingBlendsAndTheOtherQualitiesDrawTwoColours) {
  struct Case {
    BYTE quality;
    bool blended;
  } cases[] = {{ANTIALIASED_QUALITY, true},
               {CLEARTYPE_QUALITY, true},
               {NONANTIALIASED_QUALITY, false},
               {DEFAULT_QUALITY, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.quality));
    Use(Font(20, c.quality));
    Clear();
    Draw(4, 4, kLine);
    Ink ink = Measure();
    ASSERT_TRUE(ink.any());
    EXPECT_TRUE(ink.colours.count(kInk));
    if (c.blended) {
      // Measure leaves the background out, so this asks for the text colour and at least two other
      // shades.
      EXPECT_GT(ink.colours.size(), 2u);
    } else {
      EXPECT_EQ(ink.colours.size(), 1u);  // only the text colour over the background
    }
  }
}

TEST_F(GdiText, OpaqueModeFillsTheCellsWithTheBackgroundColour) {
  for (BYTE quality : {NONANTIALIASED_QUALITY, ANTIALIASED_QUALITY}) {
    SCOPED_TRACE(static_cast<int>(quality));
    Use(Font(16, quality));
    SetBkMode(dc_, OPAQUE);
    // This must differ from kBackground, or Measure would not see the filled cells.
    SetBkColor(dc_, RGB(0x10, 0x20, 0x30));
    Clear();
    SIZE line = Extent(kLine);
    Draw(5, 6, kLine);
    Ink ink = Measure();
    EXPECT_EQ(ink.left, 5);
    EXPECT_EQ(ink.top, 6);
    EXPECT_EQ(ink.right, 5 + line.cx - 1);
    EXPECT_EQ(ink.bottom, 6 + 16 - 1);
    // The line is 56 wide at this size, so 56 * 16 = 896 pixels must differ from the cleared
    // canvas, leaving no gap between cells.
    EXPECT_EQ(ink.count, line.cx * 16);  // the whole cell area changed
    EXPECT_TRUE(ink.colours.count(0x102030));
    EXPECT_TRUE(ink.colours.count(kInk));
    if (quality == NONANTIALIASED_QUALITY) {
      EXPECT_EQ(ink.colours.size(), 2u);
    }
    SetBkMode(dc_, TRANSPARENT);
  }
}

TEST_F(GdiText, BoldInkIsWiderThanRegular) {
  int counts[2] = {};
  int widths[2] = {};
  for (int bold = 0; bold < 2; ++bold) {
    Use(Font(20, ANTIALIASED_QUALITY, bold ? FW_BOLD : FW_NORMAL));
    EXPECT_EQ(Extent(kLine).cx, 3 * 10 + 2 * 20);  // the cells stay
    Clear();
    Draw(4, 4, "漢");
    Ink ink = Measure();
    counts[bold] = ink.count;
    widths[bold] = ink.right - ink.left + 1;
  }
  // Thicker strokes must cover more pixels, but they may do so inside the same box, so the width
  // only must not shrink.
  EXPECT_GT(counts[1], counts[0]);
  EXPECT_GE(widths[1], widths[0]);
}

TEST_F(GdiText, OtherFacesFallBackOrUseTheirOwnAdvances) {
  Use(Font(16, ANTIALIASED_QUALITY, FW_NORMAL, "NoSuchFace"));
  EXPECT_EQ(Extent("ab").cy, 16);
  Draw(2, 2, kLine);
  EXPECT_TRUE(Measure().any());

  Use(Font(16, ANTIALIASED_QUALITY, FW_NORMAL, kProportional));
  // In the fixed face both strings would be 4 * 8 = 32 wide, so a difference shows that the face's
  // own advances are used.
  EXPECT_LT(Extent("iiii").cx, Extent("WWWW").cx);
  EXPECT_EQ(Extent("iiii").cy, 16);
  Clear();
  Draw(2, 2, "WWWW");
  EXPECT_TRUE(Measure().any());
}

// The surface text path of the game: the screen DC's compatible DC and bitmap, the surface's
// pixels copied in, the text drawn, and the block copied back.
TEST_F(GdiText, TextReachesASurfaceThroughACompatibleBitmap) {
  platform::PixelImage surface(64, 32, platform::PixelFormat::Rgb565());
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) surface.view().WritePixel(x, y, 0x1234);
  HDC surface_dc = gdi::CreatePixelDC(surface.view());
  ASSERT_NE(surface_dc, nullptr);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  SetTextColor(memory, RGB(255, 255, 255));
  SetBkColor(memory, RGB(0, 0, 0));
  SetBkMode(memory, TRANSPARENT);
  LOGFONTA lf = Font(20);
  HFONT font = CreateFontIndirectA(&lf);
  HFONT old_font = SelectObject(memory, font);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32A(memory, "漢a", 3, &size));
  // One full cell of 20 and one half cell of 10, from 3 bytes.
  EXPECT_EQ(size.cx, 30);
  // Made from the screen DC because a fresh memory DC holds a monochrome bitmap, and a bitmap
  // compatible with that would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size.cx, size.cy);
  HBITMAP old_bitmap = SelectObject(memory, bitmap);
  // The picture has to be in the bitmap before the text is drawn. The transparent text then lies
  // over it, and copying the block back changes only the inked pixels.
  ASSERT_TRUE(BitBlt(memory, 0, 0, size.cx, size.cy, surface_dc, 8, 4, SRCCOPY));
  ASSERT_TRUE(TextOutA(memory, 0, 0, "漢a", 3));
  ASSERT_TRUE(BitBlt(surface_dc, 8, 4, size.cx, size.cy, memory, 0, 0, SRCCOPY));
  int changed = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      // The block covers x from 8 to 37 and y from 4 up to the text height; nothing outside it may
      // change.
      bool inside = x >= 8 && x < 8 + size.cx && y >= 4 && y < 4 + size.cy;
      bool ink = surface.view().ReadPixel(x, y) != 0x1234;
      if (!inside) {
        EXPECT_FALSE(ink) << x << "," << y;
      }
      changed += ink;
    }
  EXPECT_GT(changed, 20);
  // The top right corner of the block lies above the small letter, where no ink falls, so it shows
  // that a 565 value survives the trip through the bitmap and back.
  EXPECT_EQ(surface.view().ReadPixel(8 + size.cx - 1, 4), 0x1234u);  // the picture came back unharmed
  // The bitmap and font are selected out first, so that neither is deleted while the DC still uses
  // it.
  SelectObject(memory, old_bitmap);
  SelectObject(memory, old_font);
  DeleteObject(bitmap);
  DeleteObject(font);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  gdi::ReleasePixelDC(surface_dc);
}

}  // namespace
