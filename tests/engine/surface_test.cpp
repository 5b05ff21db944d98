/*
 * Draws into surfaces through the engine's surface objects and reads single pixels back to check
 * clipping, colour order, loading, sharing and reference counts. Colours given to a fill have red
 * in the lowest byte (0x0000FF is red), while SurfaceRgb returns 0xRRGGBB, so the two sides of a
 * check often look reversed. Created surfaces join a list that the search by name walks, and a
 * test releases what it creates. The display fixture provides the back buffer, the log and a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "platform/ddraw/surface_access.h"
#include "tests/support/display_fixture.h"
#include "tests/support/picture.h"
#include "tests/support/pixel_views.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bytes/byte_writer.h"

using namespace win;

namespace {

using testing_support::SurfacePixel;
using testing_support::SurfaceRgb;

// A source whose column x has the colour 0x00(x)(x)(x), so a pixel tells which column it came from.
IDDSurface* ColumnSource(int width, int height) {
  IDDSurface* s = nullptr;
  // EXPECT is used because ASSERT needs a function that returns nothing.
  EXPECT_EQ(DD_CreateSurface(width, height, DDSCAPS_OFFSCREENPLAIN, &s), 0);
  for (int x = 0; x < width; ++x) {
    RECT column = {x, 0, x + 1, height};
    // The value is the column number plus one, so column 0 differs from a cleared black target and
    // column 20 reads as 0x151515. Equal bytes make the order of red and blue irrelevant.
    DWORD v = static_cast<DWORD>(x + 1);
    s->Fill(&column, v | (v << 8) | (v << 16));
  }
  // The caller owns the surface and has to release it.
  return s;
}

class SurfaceTest : public testing_support::DisplayFixture {};

// Runs its tests on a 16-bit display, where a pixel holds 5 bits of red, 6 of green and 5 of blue.
class Surface16Test : public testing_support::DisplayFixture {
 protected:
  Surface16Test() : DisplayFixture(16) {}
};

}  // namespace

TEST_F(Surface16Test, ColorMatchOn565) {
  IDDSurface* s = nullptr;
  ASSERT_EQ(DD_CreateSurface(8, 8, 0, &s), 0);
  DWORD pixel = 0;
  ASSERT_EQ(s->ColorMatch(&pixel, 0x00FF8000), 0);  // red 0, green 128, blue 255
  // Green 128 becomes 31 of 63, as 128 * 63 / 255 is 31.6 and the fraction is cut; dropping the
  // two low bits would give 32. With blue at its full 31 the pixel is 31 * 32 + 31 = 0x03FF.
  EXPECT_EQ(pixel, 0x03FFu);
  ASSERT_EQ(s->ColorMatchRGB(&pixel, 0xFF0000FF), 0);  // pure red; the top byte does not count
  EXPECT_EQ(pixel, 0xF800u);
  s->Release();
}

TEST_F(SurfaceTest, FillClampsAndIgnoresTheTopByte) {
  IDDSurface* back = DD_GetBackBuffer();
  // Reaches past the 640x480 back buffer on all four sides. The fill cuts it to the surface and
  // succeeds, so both extreme corners are painted.
  RECT oversize = {-10, -10, 700, 500};
  EXPECT_EQ(back->Fill(&oversize, 0x000000FF), 0);
  EXPECT_EQ(SurfaceRgb(back, 0, 0), 0xFF0000u);
  EXPECT_EQ(SurfaceRgb(back, 639, 479), 0xFF0000u);
  EXPECT_EQ(back->Fill(nullptr, 0xFFFFFFFF), 0);
  EXPECT_EQ(SurfaceRgb(back, 320, 240), 0xFFFFFFu);
}

TEST_F(SurfaceTest, BltFastAndMirroredBltClipAtTheLeftEdge) {
  IDDSurface* src = ColumnSource(64, 4);
  IDDSurface* dst = nullptr;
  ASSERT_EQ(DD_CreateSurface(100, 4, 0, &dst), 0);
  dst->Fill(nullptr, 0);
  // A blit at x = -20 loses its first 20 columns and draws the other 44 at x 0 to 43, so x = 44
  // stays black.
  EXPECT_EQ(dst->BltFast(-20, 0, src, nullptr, DDBLTFAST_WAIT), 0);
  EXPECT_EQ(SurfaceRgb(dst, 0, 0), 0x151515u);   // source column 20
  EXPECT_EQ(SurfaceRgb(dst, 43, 0), 0x404040u);  // source column 63
  EXPECT_EQ(SurfaceRgb(dst, 44, 0), 0u);

  dst->Fill(nullptr, 0);
  // The same spot, but mirrored: x shows source column 43 - x. The 20 columns cut off at the left
  // edge are now the last ones of the source, 44 to 63.
  RECT d = {-20, 0, 44, 4}, s = {0, 0, 64, 4};
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  // DirectDraw requires the size field to be filled in before the structure is passed.
  fx.dwSize = sizeof fx;
  fx.dwDDFX = DDBLTFX_MIRRORLEFTRIGHT;
  EXPECT_EQ(dst->Blt(&d, src, &s, DDBLT_DDFX | DDBLT_WAIT, &fx), 0);
  EXPECT_EQ(SurfaceRgb(dst, 0, 0), 0x2C2C2Cu);   // source column 43 at x = 0
  EXPECT_EQ(SurfaceRgb(dst, 43, 0), 0x010101u);  // column 0 at x = 43
  EXPECT_EQ(SurfaceRgb(dst, 44, 0), 0u);
  src->Release();
  dst->Release();
}

TEST_F(SurfaceTest, ReleaseCountsAndFindingByName) {
  IDDSurface* a = nullptr;
  ASSERT_EQ(DD_CreateSurface(4, 4, 0, &a), 0);
  EXPECT_EQ(a->AddRef(), 2);
  // Unlike AddRef, Release doesn't return the new count here: it gives 0 while one reference
  // remains. The count has to be read with GetRefCount.
  EXPECT_EQ(a->Release(), 0);
  EXPECT_EQ(a->GetRefCount(), 1);  // still alive
  IDDSurface* b = nullptr;
  IDDSurface* c = nullptr;
  ASSERT_EQ(DD_CreateSurface(4, 4, 0, &b), 0);
  ASSERT_EQ(DD_CreateSurface(4, 4, 0, &c), 0);
  // Nothing has a name yet; named surfaces come from LoadBitmap.
  EXPECT_EQ(DD_FindSurface(nullptr, "x.bmp"), nullptr);
  dir_.Write("Pic.bmp", tools::WriteBmp24(2, 2, [](int, int) { return 0x102030u; }));
  // Loading gives a surface the full path as its name. Both surfaces load the same file, so the
  // search has two matches to choose from.
  ASSERT_EQ(b->LoadBitmap((dir_.windows() + "\\Pic.bmp").c_str(), 0), 0);
  ASSERT_EQ(c->LoadBitmap((dir_.windows() + "\\Pic.bmp").c_str(), 0), 0);
  // The list runs newest first: c, b, a. From c the first match is c itself; from b it is b.
  const std::string upper = dir_.windows() + "\\PIC.BMP";
  // A null start means the head of the list, and names are compared without regard to case.
  EXPECT_EQ(DD_FindSurface(nullptr, upper.c_str()), c);
  EXPECT_EQ(DD_FindSurface(c, upper.c_str()), c);
  EXPECT_EQ(DD_FindSurface(b, upper.c_str()), b);
  // The search only goes towards older surfaces. Starting at a, it finds just a itself, which has
  // no name.
  EXPECT_EQ(DD_FindSurface(a, upper.c_str()), nullptr);
  a->Release();
  b->Release();
  c->Release();
  // The last release also takes a surface out of the list, so the search no longer meets it.
  EXPECT_EQ(DD_FindSurface(nullptr, upper.c_str()), nullptr);
}

TEST_F(SurfaceTest, LoadBitmapFilesOfBothDepthsAndStretchIntoAnExistingSurface) {
  // Red grows by 60 with each column and blue is 200 in the second row, so pixel (3, 1) is
  // 0xB400C8. The upper-case extension is accepted as well.
  dir_.Write("bmp/grad.BMP", tools::WriteBmp24(4, 2, [](int x, int y) { return static_cast<uint32_t>((x * 60) << 16 | (y * 200)); }));
  dir_.Write("bmp/pal.bmp", tools::WriteBmp8(3, 3, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF},
                                             [](int x, int y) { return static_cast<uint32_t>((x + y) % 4); }, true));
  IDDSurface* s = nullptr;
  ASSERT_EQ(DD_LoadBitmap((dir_.windows() + "\\bmp\\grad.BMP").c_str(), 0, &s), 0);
  EXPECT_EQ(s->GetWidth(), 4);
  EXPECT_EQ(SurfaceRgb(s, 0, 0), 0x000000u);
  EXPECT_EQ(SurfaceRgb(s, 3, 1), 0xB400C8u);
  IDDSurface* p = nullptr;
  ASSERT_EQ(DD_LoadBitmap((dir_.windows() + "\\bmp\\pal.bmp").c_str(), 0, &p), 0);
  // The palette index is (x + y) % 4, so (1, 0) takes entry 1, (2, 0) entry 2 and (2, 1) entry 3.
  EXPECT_EQ(SurfaceRgb(p, 1, 0), 0xFF0000u);
  EXPECT_EQ(SurfaceRgb(p, 2, 0), 0x00FF00u);
  EXPECT_EQ(SurfaceRgb(p, 2, 1), 0x0000FFu);

  // Into a surface of another size: stretched to it.
  IDDSurface* big = nullptr;
  ASSERT_EQ(DD_CreateSurface(8, 4, 0, &big), 0);
  ASSERT_EQ(big->LoadBitmap((dir_.windows() + "\\bmp\\grad.BMP").c_str(), 0), 0);
  EXPECT_EQ(big->GetWidth(), 8);
  // Going from 4x2 to 8x4 doubles each pixel both ways: (7, 3) shows source pixel (3, 1), and (6,
  // 0) shows (3, 0).
  EXPECT_EQ(SurfaceRgb(big, 7, 3), 0xB400C8u);
  EXPECT_EQ(SurfaceRgb(big, 6, 0), 0xB40000u);
  s->Release();
  p->Release();
  big->Release();
}

TEST_F(SurfaceTest, LoadBitmapRefusesOtherNamesAndBrokenFiles) {
  IDDSurface* s = nullptr;
  const std::string before = Log();
  EXPECT_EQ(DD_LoadBitmap((dir_.windows() + "\\x.png").c_str(), 0, &s), E_FAIL);
  EXPECT_EQ(Log(), before);  // another extension is refused without a line
  EXPECT_EQ(DD_LoadBitmap((dir_.windows() + "\\none.bmp").c_str(), 0, &s), E_FAIL);
  EXPECT_NE(Log().find("ddlib:LoadBitmap: \"" + dir_.windows() + "\\none.bmp\" open error."), std::string::npos);

  std::string good = tools::WriteBmp24(4, 4, [](int, int) { return 0u; });
  // Returns a copy of the good file with one little-endian field of two or four bytes replaced. In
  // a BMP file byte 10 holds the offset of the pixels, 18 the width and 28 the bits per pixel.
  auto patched = [&](size_t at, uint32_t v, int bytes = 4) {
    tools::ByteWriter b(good);
    bytes == 2 ? b.PatchU16(at, v) : b.PatchU32(at, v);
    return b.Take();
  };
  const std::string cases[] = {
      "XX" + good.substr(2),      // not "BM"
      good.substr(0, 30),         // too short for its headers
      patched(10, 0xFFFFFF00u),   // pixels past the file
      patched(18, 0),             // width 0
      patched(18, 0xFFFFFFFCu),   // negative width
      patched(28, 7, 2),          // 7 bits per pixel
      good.substr(0, good.size() - 5),  // rows cut short
  };
  int n = 0;
  for (const std::string& bytes : cases) {
    // Each case has a file name of its own, so the search in the growing log can't be satisfied by
    // the line of an earlier case.
    std::string name = "bad" + std::to_string(n++) + ".bmp";
    dir_.Write(name, bytes);
    EXPECT_EQ(DD_LoadBitmap((dir_.windows() + "\\" + name).c_str(), 0, &s), E_FAIL) << name;
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(Log().find(name + "\" is not bitmap file."), std::string::npos) << name;
  }
}

TEST_F(SurfaceTest, RestoreAfterALossRefillsTheBitmap) {
  dir_.Write("p.bmp", tools::WriteBmp24(2, 2, [](int, int) { return 0x336699u; }));
  IDDSurface* s = nullptr;
  ASSERT_EQ(DD_LoadBitmap((dir_.windows() + "\\p.bmp").c_str(), 0, &s), 0);
  // Blackening the surface makes sure that the colour seen at the end can only come from loading
  // the file again.
  s->Fill(nullptr, 0);  // what a loss may leave
  win::ddraw::LoseAllSurfaces();
  EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
  // A fill on a lost surface restores everything and tries once more.
  RECT corner = {1, 1, 2, 2};
  // The fill goes to the back buffer, not to the bitmap, and still brings the bitmap back, because
  // the restore covers all surfaces.
  EXPECT_EQ(DD_GetBackBuffer()->Fill(&corner, 0x0000FF), 0);
  EXPECT_EQ(s->IsLost(), DD_OK);
  EXPECT_EQ(SurfaceRgb(s, 0, 0), 0x336699u);  // refilled by its restore callback
  s->Release();
}

TEST_F(SurfaceTest, ColourKeysAndTextColours) {
  IDDSurface* s = nullptr;
  ASSERT_EQ(DD_CreateSurface(4, 4, 0, &s), 0);
  DWORD key = 1;
  // A new surface has no colour key, and asking for one is an error rather than a key of 0.
  EXPECT_NE(s->GetColorKey(&key), DD_OK);
  EXPECT_EQ(s->SetColorKeyRGB(0xFF00FF00), DD_OK);
  EXPECT_EQ(s->GetColorKey(&key), DD_OK);
  EXPECT_EQ(key, 0x00FF00u);
  // Both setters hand back the setting they replace, so these values are the defaults of a new
  // surface: white text and mode 1.
  EXPECT_EQ(s->SetTextColor(0x123456), 0xFFFFFFu);
  EXPECT_EQ(s->SetTextMode(2), 1);
  s->Release();
}

TEST_F(SurfaceTest, CaptureSurfacePutsThePictureOnTheClipboard) {
  IDDSurface* s = nullptr;
  ASSERT_EQ(DD_CreateSurface(3, 2, 0, &s), 0);
  s->Fill(nullptr, 0x00FF0000);  // blue
  EXPECT_EQ(s->CaptureSurface(), 0);
  ASSERT_TRUE(backend_->has_clipboard_image());
  platform::PixelImage picture = backend_->clipboard_image();
  EXPECT_EQ(picture.width(), 3);
  // (2, 1) is the last pixel of the 3x2 picture. The clipboard image has blue in the lowest byte,
  // the reverse of the fill colour, and the mask drops its alpha.
  EXPECT_EQ(picture.view().ReadArgb(2, 1) & 0xFFFFFF, 0x0000FFu);
  s->Release();
}

TEST_F(SurfaceTest, RawPixelsOfThe32BitBackBuffer) {
  IDDSurface* back = DD_GetBackBuffer();
  back->Fill(nullptr, 0x00332211);
  // The raw pixel has red on top: 0x11, the lowest byte of the fill colour, ends up highest. The
  // mask leaves out the byte that carries no colour.
  EXPECT_EQ(SurfacePixel(back, 5, 5) & 0xFFFFFF, 0x112233u);
}

TEST_F(SurfaceTest, ABitmapResourceLoadsByNumber) {
  dir_.Write("res/7.bmp", tools::WriteBmp24(3, 3, [](int, int) { return 0x00AA55u; }));
  // Numbered bitmaps are read from this folder, so number 7 is the file "7.bmp".
  win::gdi::SetBitmapResourceFolder(dir_.str() + "/res");
  IDDSurface* s = nullptr;
  ASSERT_EQ(DD_LoadBitmap(ResourceName(7), 0, &s), 0);
  EXPECT_STREQ(s->GetName(), "#7");
  EXPECT_EQ(SurfaceRgb(s, 1, 1), 0x00AA55u);
  s->Release();
  // The text "#8" is another way to write a number. There is no "8.bmp" in the folder, so the load
  // fails.
  EXPECT_EQ(DD_LoadBitmap("#8", 0, &s), E_FAIL);
  // The folder is set through a free function and not by the fixture, so the test itself has to
  // undo it.
  win::gdi::SetBitmapResourceFolder("");
}

TEST_F(SurfaceTest, ADuplicateSharesThePictureAndFailuresLeaveNothingBehind) {
  IDDSurface* original = ColumnSource(8, 2);
  IDDSurface* copy = nullptr;
  // The duplicate is a new object with its own count and size, but it uses the pixel memory of the
  // original, so a fill through one shows in the other.
  ASSERT_EQ(DD_DuplicateSurface(original, &copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetWidth(), 8);
  EXPECT_EQ(copy->GetHeight(), 2);
  EXPECT_EQ(copy->GetRefCount(), 1);
  EXPECT_EQ(SurfaceRgb(copy, 3, 1), 0x040404u);
  RECT corner = {0, 0, 1, 1};
  copy->Fill(&corner, 0x0000FF);
  EXPECT_EQ(SurfaceRgb(original, 0, 0), 0xFF0000u);  // one memory
  original->Release();
  EXPECT_EQ(SurfaceRgb(copy, 7, 0), 0x080808u);  // outlives the original

  // An object that holds a surface gives it up for the duplicate and keeps its count.
  IDDSurface* held = nullptr;
  ASSERT_EQ(DD_CreateSurface(2, 2, 0, &held), 0);
  // The object drops its 2x2 surface and takes on the shared 8x2 picture. Holders of the object
  // keep a valid pointer, as only its contents change.
  ASSERT_EQ(held->DuplicateSurface(copy), 0);
  EXPECT_EQ(held->GetRefCount(), 1);
  EXPECT_EQ(held->GetWidth(), 8);
  EXPECT_EQ(SurfaceRgb(held, 0, 0), 0xFF0000u);

  // Starts out non-null, so the checks below prove that a failed call resets it. It is only a
  // second name for held and needs no release.
  IDDSurface* out = held;
  EXPECT_EQ(DD_DuplicateSurface(nullptr, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  IDDSurface* target = nullptr;
  // A surface that serves as a 3D render target can't be duplicated, which makes the call fail
  // after its arguments were accepted.
  ASSERT_EQ(DD_CreateSurface(4, 4, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, &target), 0);
  const IDDSurface* newest = DD_GetSurfaceList();
  EXPECT_EQ(DD_DuplicateSurface(target, &out), DDERR_CANTDUPLICATE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DD_GetSurfaceList(), newest);  // no half-made object stays in the list
  EXPECT_NE(Log().find("ddlib:DuplicateSurface: "), std::string::npos);
  target->Release();
  held->Release();
  copy->Release();
}

TEST_F(SurfaceTest, TransferCopiesClippedRectanglesOfEqualDepth) {
  IDDSurface* src = ColumnSource(64, 4);
  IDDSurface* dst = nullptr;
  ASSERT_EQ(DD_CreateSurface(100, 4, 0, &dst), 0);
  dst->Fill(nullptr, 0);
  // Clipped at the left and the bottom.
  EXPECT_EQ(dst->Transfer(-20, 1, src, nullptr), 0);
  // The copy starts at y = 1, so row 0 stays black, and of the four source rows the last falls
  // below the surface.
  EXPECT_EQ(SurfaceRgb(dst, 0, 0), 0u);
  EXPECT_EQ(SurfaceRgb(dst, 0, 1), 0x151515u);   // source column 20
  EXPECT_EQ(SurfaceRgb(dst, 43, 3), 0x404040u);  // source column 63
  EXPECT_EQ(SurfaceRgb(dst, 44, 1), 0u);
  // A source rectangle, clipped at the right; one outside the source draws nothing.
  RECT part = {10, 0, 30, 4};
  // The part is 20 columns wide, but only 10 fit between x = 90 and the edge at 100. Source
  // columns 10 to 19 arrive, with the values 0x0B to 0x14.
  EXPECT_EQ(dst->Transfer(90, 0, src, &part), 0);
  EXPECT_EQ(SurfaceRgb(dst, 89, 0), 0u);
  EXPECT_EQ(SurfaceRgb(dst, 90, 0), 0x0B0B0Bu);
  EXPECT_EQ(SurfaceRgb(dst, 99, 0), 0x141414u);
  RECT outside = {70, 0, 80, 4};
  // The source is 64 columns wide, so a rectangle starting at 70 holds nothing. That counts as
  // success, not as an error.
  EXPECT_EQ(dst->Transfer(60, 0, src, &outside), 0);
  EXPECT_EQ(SurfaceRgb(dst, 60, 0), 0u);

  // Unequal depths are not copied.
  IDDSurface* narrow = new IDDSurface;
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = desc.dwHeight = 4;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
  desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
  desc.ddpfPixelFormat.dwRGBBitCount = 16;
  desc.ddpfPixelFormat.dwRBitMask = 0xF800;
  desc.ddpfPixelFormat.dwGBitMask = 0x07E0;
  desc.ddpfPixelFormat.dwBBitMask = 0x001F;
  ASSERT_EQ(narrow->CreateSurface(&desc), 0);
  // The depths must match in both directions, and a mismatch is refused before a pixel changes.
  EXPECT_EQ(dst->Transfer(0, 0, narrow, nullptr), E_NOTIMPL);
  EXPECT_EQ(narrow->Transfer(0, 0, src, nullptr), E_NOTIMPL);
  EXPECT_EQ(SurfaceRgb(dst, 0, 0), 0u);
  // A surface onto itself cannot be locked twice: the failure is logged and nothing stays locked.
  EXPECT_EQ(src->Transfer(1, 0, src, nullptr), DDERR_SURFACEBUSY);
  EXPECT_NE(Log().find("ddlib:Transfer: "), std::string::npos);
  // Column 1 still has its own value 2; a copy one pixel to the right would have put the 1 of
  // column 0 here.
  EXPECT_EQ(SurfaceRgb(src, 1, 0), 0x020202u);
  EXPECT_EQ(dst->Transfer(0, 0, nullptr, nullptr), E_FAIL);
  narrow->Release();
  src->Release();
  dst->Release();
}

TEST_F(SurfaceTest, TransferBetweenADuplicateAndItsOriginalMovesOverlappingRows) {
  IDDSurface* original = ColumnSource(8, 4);
  IDDSurface* copy = nullptr;
  ASSERT_EQ(DD_DuplicateSurface(original, &copy), 0);
  RECT top = {0, 0, 8, 3};
  // Unlike a surface copied onto itself, two objects on one memory can both be locked, so the copy
  // runs. Rows 0 to 2 move to rows 1 to 3, and each must be read before it is overwritten.
  EXPECT_EQ(copy->Transfer(1, 1, original, &top), 0);  // one memory, one pixel down and right
  // The copy begins at x = 1, so column 0 of the last row keeps its own value.
  EXPECT_EQ(SurfaceRgb(original, 0, 3), 0x010101u);
  // Copying from the top down would carry row 0 along three times, and this pixel would show
  // 0x010101 from column 0.
  EXPECT_EQ(SurfaceRgb(original, 3, 3), 0x030303u);  // column 2 of row 2, not of a row already moved
  // Column 6 lands at x = 7, and column 7 is cut off at the right edge.
  EXPECT_EQ(SurfaceRgb(original, 7, 3), 0x070707u);
  EXPECT_EQ(SurfaceRgb(original, 7, 0), 0x080808u);
  copy->Release();
  original->Release();
}
