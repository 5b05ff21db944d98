// DirectDraw blits: colour fill, colour keys, stretching, mirrors, format conversion and
// clipping.
#include <gtest/gtest.h>

#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_access.h"
#include "tests/support/not_implemented.h"
#include "tests/support/surfaces.h"

using namespace win;

namespace {

// Checks DirectDraw blits pixel by pixel on small surfaces, a few pixels to a side, made on the
// headless backend. The fixture sets up the backend, then the DirectDraw object, then the surfaces
// made from it. A typical test writes raw pixel values into a source, calls Blt or BltFast, reads
// the whole destination back and compares it with literal rows, so a pixel changed outside the
// expected area fails as surely as a wrong one inside it. Surfaces keep their pixels, colour keys
// and clipper between the steps of a test, so many steps depend on what earlier ones left behind.
const DDPIXELFORMAT k565 = testing_support::Format565();
const DDPIXELFORMAT k888 = testing_support::FormatX888();

class DDrawBlit : public ::testing::Test {
 protected:
  // The backend goes in before DirectDrawCreateEx, so that the DirectDraw object is created on a
  // headless screen.
  void SetUp() override {
    platform::InstallHeadlessBackend().SetScreen({320, 240, 16});
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  }
  void TearDown() override { dd_->Release(); }  // frees every surface made

  // Without a format the surface is 16-bit 565, so the small numbers the tests store are raw pixel
  // values and not colours with a meaning.
  IDirectDrawSurface7* Make(int w, int h, const DDPIXELFORMAT& pf = k565) {
    return testing_support::MakeSurface(dd_, static_cast<DWORD>(w), static_cast<DWORD>(h), &pf);
  }
  // Pixels as rows of raw values, top row first.
  static void Put(IDirectDrawSurface7* s, const std::vector<std::vector<uint32_t>>& rows) {
    // Rows may be shorter or fewer than the surface, and pixels not listed keep their value.
    // Nothing here checks the bounds, so the rows must not exceed the surface.
    platform::PixelBuffer* p = ddraw::SurfacePixels(s);
    for (size_t y = 0; y < rows.size(); ++y)
      for (size_t x = 0; x < rows[y].size(); ++x) p->WritePixel(int(x), int(y), rows[y][x]);
  }
  // Reads the full surface at its own width and height. The result equals a literal only if the
  // dimensions match as well as the values.
  static std::vector<std::vector<uint32_t>> Get(IDirectDrawSurface7* s) {
    platform::PixelBuffer* p = ddraw::SurfacePixels(s);
    std::vector<std::vector<uint32_t>> rows(p->height, std::vector<uint32_t>(p->width));
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < p->width; ++x) rows[y][x] = p->ReadPixel(x, y);
    return rows;
  }
  // Zeroes the whole record, so a test sets just the fields its flags use, and fills in dwSize,
  // which Blt checks.
  static DDBLTFX Fx() {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    return fx;
  }

  IDirectDraw7* dd_ = nullptr;
};

using Rows = std::vector<std::vector<uint32_t>>;

TEST_F(DDrawBlit, ColourFillWritesThePixelValueOfTheDestinationsFormat) {
  IDirectDrawSurface7* s = Make(4, 3);
  DDBLTFX fx = Fx();
  fx.dwFillColor = 0x12345;  // only the pixel's 16 bits count
  // Right and bottom are exclusive: this covers columns 1 and 2 of rows 1 and 2. The zeros
  // expected around it also show that a new surface starts cleared.
  RECT r{1, 1, 3, 3};
  ASSERT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  EXPECT_EQ(Get(s), (Rows{{0, 0, 0, 0}, {0, 0x2345, 0x2345, 0}, {0, 0x2345, 0x2345, 0}}));
  IDirectDrawSurface7* wide = Make(3, 1, k888);
  // On a 32-bit surface the fill value is stored whole, including the top byte that the format
  // does not use for colour.
  fx.dwFillColor = 0x80FF0000;
  ASSERT_EQ(wide->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  EXPECT_EQ(Get(wide), (Rows{{0x80FF0000, 0x80FF0000, 0x80FF0000}}));
  // A fill needs its effects record.
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS);
  fx.dwSize = 100;
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDPARAMS);
}

TEST_F(DDrawBlit, ColourKeys) {
  IDirectDrawSurface7* src = Make(3, 1);
  IDirectDrawSurface7* dst = Make(3, 1);
  Put(src, {{7, 1, 7}});
  Put(dst, {{5, 5, 9}});
  DDCOLORKEY key{7, 7};
  // The key is a range with both ends included; 7 to 7 matches one value. Source columns 0 and 2
  // are skipped, so the destination keeps its 5 and 9 and takes only the 1. The key stays on src
  // for the rest of the test.
  ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Get(dst), (Rows{{5, 1, 9}}));
  // Without the flag the key is not used.
  ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Get(dst), (Rows{{7, 1, 7}}));
  // A range given in the effects record overrides the surface's key.
  DDBLTFX fx = Fx();
  // Now 0 to 1 is transparent and 7 is not, although the surface's own key is still 7: the 1 in
  // the middle is skipped and both 7s are copied.
  fx.ddckSrcColorkey = {0, 1};
  Put(dst, {{5, 5, 9}});
  ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRCOVERRIDE, &fx), DD_OK);
  EXPECT_EQ(Get(dst), (Rows{{7, 5, 7}}));
  // The destination key lets the source through only where the destination shows the key.
  Put(dst, {{5, 9, 5}});
  DDCOLORKEY dest_key{5, 5};
  ASSERT_EQ(dst->SetColorKey(DDCKEY_DESTBLT, &dest_key), DD_OK);
  // The source key of 7 is still set, but without DDBLT_KEYSRC it plays no part, so the 7s land on
  // the two 5s and the 9 stays.
  ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_KEYDEST, nullptr), DD_OK);
  EXPECT_EQ(Get(dst), (Rows{{7, 9, 7}}));
  // BltFast takes the same keys.
  Put(dst, {{5, 5, 5}});
  ASSERT_EQ(dst->BltFast(0, 0, src, nullptr, DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT), DD_OK);
  EXPECT_EQ(Get(dst), (Rows{{5, 1, 5}}));
}

TEST_F(DDrawBlit, KeyOfA32BitSurfaceIgnoresTheUnusedByte) {
  IDirectDrawSurface7* src = Make(2, 1, k888);
  IDirectDrawSurface7* dst = Make(2, 1, k888);
  // The first pixel differs from the key only in its top byte, 0xAB, and must still count as
  // transparent, leaving the destination's initial 0. The second does not match and is copied.
  Put(src, {{0xAB00FF00, 0x00123456}});
  DDCOLORKEY key{0x0000FF00, 0x0000FF00};
  ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC, nullptr), DD_OK);
  EXPECT_EQ(Get(dst), (Rows{{0, 0x00123456}}));
}

TEST_F(DDrawBlit, StretchingIsNearestNeighbour) {
  IDirectDrawSurface7* small = Make(2, 2);
  IDirectDrawSurface7* big = Make(4, 4);
  Put(small, {{1, 2}, {3, 4}});
  // A destination pixel x reads source column x * 2 / 4, rounded down, so columns 0 to 3 read 0,
  // 0, 1, 1. Rows work the same way.
  ASSERT_EQ(big->Blt(nullptr, small, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Get(big), (Rows{{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}}));
  Put(big, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
  // Shrinking uses the same rule without averaging: destination 0 and 1 read source 0 and 2, which
  // picks 1, 3, 9 and 11.
  ASSERT_EQ(small->Blt(nullptr, big, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Get(small), (Rows{{1, 3}, {9, 11}}));
  // Part of a source onto part of a destination.
  RECT from{1, 1, 3, 2}, to{0, 0, 1, 2};
  ASSERT_EQ(small->Blt(&to, big, &from, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Get(small), (Rows{{6, 3}, {6, 11}}));
}

TEST_F(DDrawBlit, Mirrors) {
  IDirectDrawSurface7* src = Make(3, 2);
  IDirectDrawSurface7* dst = Make(3, 2);
  Put(src, {{1, 2, 3}, {4, 5, 6}});
  struct Case {
    DWORD fx;
    Rows expected;
  } cases[] = {
      {DDBLTFX_MIRRORLEFTRIGHT, {{3, 2, 1}, {6, 5, 4}}},
      {DDBLTFX_MIRRORUPDOWN, {{4, 5, 6}, {1, 2, 3}}},
      {DDBLTFX_MIRRORLEFTRIGHT | DDBLTFX_MIRRORUPDOWN, {{6, 5, 4}, {3, 2, 1}}},
  };
  for (const Case& c : cases) {
    DDBLTFX fx = Fx();
    fx.dwDDFX = c.fx;
    ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_DDFX | DDBLT_WAIT, &fx), DD_OK);
    EXPECT_EQ(Get(dst), c.expected) << c.fx;
  }
  // Mirroring while stretching: each destination pixel takes its mirrored source pixel.
  IDirectDrawSurface7* wide = Make(6, 1);
  RECT top_row{0, 0, 3, 1};
  DDBLTFX fx = Fx();
  fx.dwDDFX = DDBLTFX_MIRRORLEFTRIGHT;
  // Destination column x reads source column (5 - x) / 2, giving 2, 2, 1, 1, 0, 0.
  ASSERT_EQ(wide->Blt(nullptr, src, &top_row, DDBLT_DDFX, &fx), DD_OK);
  EXPECT_EQ(Get(wide), (Rows{{3, 3, 2, 2, 1, 1}}));
}

TEST_F(DDrawBlit, FormatsConvertBetween565And32Bits) {
  IDirectDrawSurface7* s16 = Make(3, 1);
  IDirectDrawSurface7* s32 = Make(3, 1, k888);
  Put(s16, {{0xF800, 0x07E0, 0x0821}});  // red, green, (1, 1, 1)
  ASSERT_EQ(s32->Blt(nullptr, s16, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // Fields widen by repeating their top bits: 5-bit 1 is 0x08, 6-bit 1 is 0x04.
  EXPECT_EQ(Get(s32), (Rows{{0xFF0000, 0x00FF00, 0x080408}}));
  // Narrowing keeps the top bits of each channel: 0xFF8040 becomes red 31, green 32 and blue 8,
  // which pack to 0xFC08.
  Put(s32, {{0xFF8040, 0x000000, 0xFFFFFF}});
  ASSERT_EQ(s16->Blt(nullptr, s32, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Get(s16), (Rows{{0xFC08, 0x0000, 0xFFFF}}));
}

TEST_F(DDrawBlit, RectanglesMustLieOnTheSurfacesWithoutAClipper) {
  IDirectDrawSurface7* src = Make(4, 4);
  IDirectDrawSurface7* dst = Make(4, 4);
  // The first rectangle ends at column 5 of a surface 4 wide, and the second has its left edge to
  // the right of its right edge.
  RECT off{2, 2, 5, 4}, inverted{3, 0, 1, 2}, whole{0, 0, 4, 4};
  EXPECT_EQ(dst->Blt(&off, src, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(dst->Blt(&inverted, src, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(dst->Blt(&whole, src, &off, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  // BltFast takes only a position, so the size comes from the source: 4 columns starting at 2
  // would end at 6.
  EXPECT_EQ(dst->BltFast(2, 0, src, nullptr, DDBLTFAST_WAIT), DDERR_INVALIDRECT);
  EXPECT_EQ(dst->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
  DDBLTFX fx = Fx();
  fx.dwROP = 0x00CC0020;
  {
    // The expectation is scoped to this block, so it covers the raster operation blit alone.
    testing_support::ExpectNotImplemented rop("ddraw: Blt flags");
    EXPECT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_ROP, &fx), E_NOTIMPL);
  }
}

TEST_F(DDrawBlit, ABlitWithinOneSurfaceReadsTheOldPixels) {
  IDirectDrawSurface7* s = Make(4, 1);
  Put(s, {{1, 2, 3, 4}});
  // The areas overlap in columns 1 and 2. Copying left to right in place would read pixels already
  // overwritten and spread the 1 over the whole row.
  RECT from{0, 0, 3, 1}, to{1, 0, 4, 1};
  ASSERT_EQ(s->Blt(&to, s, &from, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Get(s), (Rows{{1, 1, 2, 3}}));
}

TEST_F(DDrawBlit, AClipListClipsToItsRectangles) {
  IDirectDrawSurface7* dst = Make(4, 3);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(dst->SetClipper(clipper), DD_OK);
  DDBLTFX fx = Fx();
  fx.dwFillColor = 1;
  // A clipper with neither a window nor a list has nothing to clip with.
  EXPECT_EQ(dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_NOCLIPLIST);

  // Lays the rectangles directly behind the header, as RGNDATA expects. The first covers column 0
  // of all three rows; the second covers row 1 from column 2 to beyond the right edge, so only
  // columns 2 and 3 of it can be drawn.
  struct {
    RGNDATAHEADER rdh;
    RECT rects[2];
  } region{{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 2, 2 * sizeof(RECT), {0, 0, 4, 3}}, {{0, 0, 1, 3}, {2, 1, 9, 2}}};
  ASSERT_EQ(clipper->SetClipList(reinterpret_cast<RGNDATA*>(&region), 0), DD_OK);
  // A destination partly off the surface is fine with a clipper: it is cut to the list.
  RECT big{-2, -2, 6, 6};
  ASSERT_EQ(dst->Blt(&big, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  EXPECT_EQ(Get(dst), (Rows{{1, 0, 0, 0}, {1, 0, 1, 1}, {1, 0, 0, 0}}));
  // A clipped copy takes each pixel from where it would have come from.
  IDirectDrawSurface7* src = Make(4, 3);
  Put(src, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
  Put(dst, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  // Clipping drops pixels without shifting or rescaling the rest: column 2 of row 1 still receives
  // the source's 7.
  ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Get(dst), (Rows{{1, 0, 0, 0}, {5, 0, 7, 8}, {9, 0, 0, 0}}));
  // A destination far beyond any surface stretches without overflowing.
  RECT huge{-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  EXPECT_EQ(dst->Blt(&huge, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // BltFast refuses a surface with a clipper.
  EXPECT_EQ(dst->BltFast(0, 0, src, nullptr, 0), DDERR_BLTFASTCANTCLIP);

  DWORD size = 0;
  // With no buffer the call reports the bytes needed, and the second call passes that size along
  // with the buffer.
  ASSERT_EQ(clipper->GetClipList(nullptr, nullptr, &size), DD_OK);
  EXPECT_EQ(size, sizeof(RGNDATAHEADER) + 2 * sizeof(RECT));
  decltype(region) back{};
  ASSERT_EQ(clipper->GetClipList(nullptr, reinterpret_cast<RGNDATA*>(&back), &size), DD_OK);
  EXPECT_EQ(back.rdh.nCount, 2u);
  EXPECT_EQ(back.rects[1].right, 9);
  // The header passed in gave a bound of 4, so the bound returned follows the rectangles
  // themselves, the widest of which reaches 9.
  EXPECT_EQ(back.rdh.rcBound.right, 9);

  region.rdh.iType = 2;
  EXPECT_EQ(clipper->SetClipList(reinterpret_cast<RGNDATA*>(&region), 0), DDERR_INVALIDCLIPLIST);
  EXPECT_EQ(clipper->Release(), 1u);  // the surface keeps its own reference
}

}  // namespace
