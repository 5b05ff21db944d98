#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/log.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/textures.h"
#include "platform/ddraw/surface_access.h"
#include "platform/gdi/gdi.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/picture.h"
#include "tests/support/pixel_views.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bytes/byte_writer.h"

using namespace win;

namespace {

// A 16-bit BI_RGB (5-5-5) bitmap, bottom-up; colour(x, y) gives the 16-bit pixel.
std::string WriteBmp16(int width, int height, const std::function<uint16_t(int, int)>& pixel) {
  const int row = (width * 2 + 3) & ~3;
  tools::ByteWriter file(std::string(54 + row * height, '\0'));
  file.PatchBytes(0, "BM");
  file.PatchU32(2, static_cast<uint32_t>(file.size()));
  file.PatchU32(10, 54);
  file.PatchU32(14, 40);
  file.PatchU32(18, static_cast<uint32_t>(width));
  file.PatchU32(22, static_cast<uint32_t>(height));
  file.PatchU16(26, 1);
  file.PatchU16(28, 16);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) file.PatchU16(54 + static_cast<size_t>(height - 1 - y) * row + x * 2, pixel(x, y));
  return file.Take();
}

// The surface's pixels, read through a lock.
struct Locked {
  explicit Locked(IDDSurface* s) : surface(s) {
    desc = EmptySurfaceDesc();
    ok = surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) == 0;
  }
  ~Locked() {
    if (ok) surface->Unlock(nullptr);
  }
  uint32_t Argb(int x, int y) const {
    return testing_support::LockedPixels(desc, static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight)).ReadArgb(x, y);
  }
  const BYTE* Row(int y) const { return static_cast<const BYTE*>(desc.lpSurface) + y * desc.lPitch; }
  IDDSurface* surface;
  DDSURFACEDESC2 desc;
  bool ok;
};

using testing_support::SurfacePixelFormat;

int SurfaceCount() {
  int n = 0;
  for (IDDSurface* s = DD_GetSurfaceList(); s; s = s->GetNext()) ++n;
  return n;
}

class D3DTextureTest : public testing_support::D3DFixture {
 protected:
  explicit D3DTextureTest(int screen_bits = 32) : D3DFixture(screen_bits) {}
  void TearDown() override {
    gdi::SetBitmapResourceFolder("");
    D3DFixture::TearDown();
  }
  std::string Path(const std::string& name) const { return dir_.windows() + "\\" + name; }
  // Loads a picture written into the test folder; the texture or null.
  IDDSurface* Load(const std::string& name, const std::string& bytes) {
    dir_.Write(name, bytes);
    IDDSurface* s = nullptr;
    EXPECT_EQ(D3D_LoadTexture(Path(name).c_str(), &s), 0) << name;
    return s;
  }
};

class D3DTexture16Test : public D3DTextureTest {
 protected:
  D3DTexture16Test() : D3DTextureTest(16) {}
};

const std::string kBmp24 =
    tools::WriteBmp24(4, 2, [](int x, int y) { return x == 1 && y == 0 ? 0x804020u : 0x102030u; });
const std::string kBmp16 = WriteBmp16(4, 2, [](int, int) { return uint16_t{0x7C00}; });  // red
const std::string kBmp8 = tools::WriteBmp8(4, 2, {0x000000, 0x0000FF}, [](int x, int) { return x & 1u; });

}  // namespace

// The nearest alpha-free RGB format by mask bits; 8-bit pictures take the default format.
TEST_F(D3DTextureTest, NearestFormatOnAThirtyTwoBitDisplay) {
  const struct {
    const char* name;
    const std::string& bytes;
    DWORD bits, red;
  } cases[] = {
      {"p24.bmp", kBmp24, 32, 0xFF0000},  // 24 mask bits against 24
      {"p16.bmp", kBmp16, 16, 0xF800},    // 565 (distance 0) over 555 (-1)
      {"p8.bmp", kBmp8, 32, 0xFF0000},    // the default of a 32-bit display
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IDDSurface* s = Load(c.name, c.bytes);
    ASSERT_NE(s, nullptr);
    const DDPIXELFORMAT f = SurfacePixelFormat(s);
    EXPECT_EQ(f.dwFlags, DDPF_RGB);
    EXPECT_EQ(f.dwRGBBitCount, c.bits);
    EXPECT_EQ(f.dwRBitMask, c.red);
    EXPECT_EQ(s->GetWidth(), 4);
    EXPECT_EQ(s->GetHeight(), 2);
    s->Release();
  }
  IDDSurface* s = Load("c.bmp", kBmp24);
  Locked pixels(s);
  ASSERT_TRUE(pixels.ok);
  EXPECT_EQ(pixels.Argb(1, 0), 0xFF804020u);
  EXPECT_EQ(pixels.Argb(3, 1), 0xFF102030u);
}

TEST_F(D3DTexture16Test, NearestFormatOnASixteenBitDisplay) {
  int count = 0;
  const DDPIXELFORMAT* table = D3D_GetTextureFormats(&count);
  ASSERT_GE(D3D_TextureFormatTable().default_index, 0);
  EXPECT_EQ(table[D3D_TextureFormatTable().default_index].dwRBitMask, 0xF800u);
  IDDSurface* s8 = Load("p8.bmp", kBmp8);
  IDDSurface* s24 = Load("p24.bmp", kBmp24);
  ASSERT_TRUE(s8 && s24);
  EXPECT_EQ(SurfacePixelFormat(s8).dwRBitMask, 0xF800u);  // the 565 default
  EXPECT_EQ(SurfacePixelFormat(s24).dwRGBBitCount, 32u);  // deeper than the display, but nearest
  s8->Release();
  s24->Release();
}

TEST_F(D3DTextureTest, TexturesLiveWhereTheDeviceWantsThem) {
  IDDSurface* managed = Load("a.bmp", kBmp24);
  DDSCAPS2 caps = {};
  managed->GetInterface()->GetCaps(&caps);
  EXPECT_TRUE(caps.dwCaps & DDSCAPS_TEXTURE);
  EXPECT_TRUE(caps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE);
  managed->Release();

  ASSERT_EQ(ChangeMode(0), 0);  // the software device
  IDDSurface* system = Load("a.bmp", kBmp24);
  caps = {};
  system->GetInterface()->GetCaps(&caps);
  EXPECT_TRUE(caps.dwCaps & DDSCAPS_SYSTEMMEMORY);
  EXPECT_FALSE(caps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE);
  system->Release();
}

TEST_F(D3DTextureTest, SameNameSameSurface) {
  IDDSurface* a = Load("Tex.bmp", kBmp24);
  IDDSurface* b = nullptr;
  IDDSurface* c = nullptr;
  ASSERT_EQ(D3D_LoadTexture(Path("tex.bmp").c_str(), &b), 0);
  ASSERT_EQ(D3D_LoadTexture(Path("TEX.BMP").c_str(), &c), 0);  // upper-case extension too
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a->GetRefCount(), 3);
  EXPECT_STREQ(a->GetName(), Path("Tex.bmp").c_str());
  a->Release();
  b->Release();
  EXPECT_EQ(DD_FindSurface(nullptr, Path("tex.bmp").c_str()), c);
  c->Release();
  EXPECT_EQ(DD_FindSurface(nullptr, Path("tex.bmp").c_str()), nullptr);

  // Bitmap resources by number share the same way.
  dir_.Write("res/7.bmp", kBmp16);
  gdi::SetBitmapResourceFolder(dir_.str() + "/res");
  IDDSurface* r1 = nullptr;
  IDDSurface* r2 = nullptr;
  ASSERT_EQ(D3D_LoadTexture("#7", &r1), 0);
  ASSERT_EQ(D3D_LoadTexture("#7", &r2), 0);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(r1->GetWidth(), 4);
  EXPECT_EQ(SurfacePixelFormat(r1).dwRBitMask, 0xF800u);
  r1->Release();
  r2->Release();
}

TEST_F(D3DTextureTest, RefusedNamesAndUnreadableFiles) {
  dir_.Write("short.bmp", kBmp24.substr(0, 40));  // size and depth there, the header cut short
  std::string zero_width = kBmp24;
  std::memset(&zero_width[18], 0, 4);
  dir_.Write("zero.bmp", zero_width);
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {Path("x.png"), "d3dlib::LoadTextureSurface: \"" + Path("x.png") + "\" is not supported."},
      {Path("noext"), "d3dlib::LoadTextureSurface: \"" + Path("noext") + "\" is not supported."},
      {Path("none.bmp"), "d3dlib:LoadTexture: \"" + Path("none.bmp") + "\" open error."},
      {Path("short.bmp"), "d3dlib:LoadTexture: \"" + Path("short.bmp") + "\" open error."},
      {Path("zero.bmp"), "d3dlib:LoadTexture: \"" + Path("zero.bmp") + "\" open error."},
      {"#99", "d3dlib:LoadTexture: \"#99\" open error."},
      {"", "d3dlib::LoadTextureSurface: \"\" is not supported."},
  };
  const int surfaces = SurfaceCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLogForTest();
    IDDSurface* s = nullptr;
    EXPECT_LT(D3D_LoadTexture(c.name.c_str(), &s), 0);
    EXPECT_EQ(Log(), c.line + "\r\n");
    // The caller gets the empty surface to release.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetInterface(), nullptr);
    EXPECT_STREQ(s->GetName(), "");
    s->Release();
    EXPECT_EQ(SurfaceCount(), surfaces);
  }
}

TEST_F(D3DTextureTest, TopDownBitmapHasItsAbsoluteHeight) {
  IDDSurface* s = Load("down.bmp", tools::WriteBmp24(2, 3, [](int, int y) { return y == 0 ? 0xFF0000u : 0x0000FFu; },
                                                     true));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetHeight(), 3);
  Locked pixels(s);
  ASSERT_TRUE(pixels.ok);
  EXPECT_EQ(pixels.desc.dwHeight, 3u);
  EXPECT_EQ(pixels.Argb(0, 0), 0xFFFF0000u);  // the first row is the top
  EXPECT_EQ(pixels.Argb(1, 2), 0xFF0000FFu);
}

// A load that fails leaves nothing a later load of the same name would take for the texture.
TEST_F(D3DTextureTest, FailedLoadIsNotFoundByName) {
  std::string cut = kBmp24.substr(0, 60);  // headers fine, pixel rows missing
  dir_.Write("late.bmp", cut);
  IDDSurface* broken = nullptr;
  EXPECT_LT(D3D_LoadTexture(Path("late.bmp").c_str(), &broken), 0);
  ASSERT_NE(broken, nullptr);
  EXPECT_STREQ(broken->GetName(), "");
  EXPECT_EQ(DD_FindSurface(nullptr, Path("late.bmp").c_str()), nullptr);

  IDDSurface* good = Load("late.bmp", kBmp24);  // the file is whole now; broken is not released yet
  ASSERT_NE(good, nullptr);
  EXPECT_NE(good, broken);
  EXPECT_EQ(good->GetRefCount(), 1);
  Locked pixels(good);
  ASSERT_TRUE(pixels.ok);
  EXPECT_EQ(pixels.Argb(1, 0), 0xFF804020u);
  broken->Release();
  EXPECT_EQ(DD_FindSurface(nullptr, Path("late.bmp").c_str()), good);
}

TEST_F(D3DTextureTest, LostTextureIsReloadedFromItsFile) {
  IDDSurface* s = Load("r.bmp", tools::WriteBmp24(2, 2, [](int, int) { return 0xFF0000u; }));
  ASSERT_NE(s, nullptr);
  // The file changes while the texture is loaded: only a reload can show the new picture.
  dir_.Write("r.bmp", tools::WriteBmp24(2, 2, [](int, int) { return 0x00FF00u; }));
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
  DD_RestoreAll();
  EXPECT_EQ(s->IsLost(), 0);
  EXPECT_EQ(s->GetRefCount(), 1);
  EXPECT_STREQ(s->GetName(), Path("r.bmp").c_str());
  Locked pixels(s);
  ASSERT_TRUE(pixels.ok);
  EXPECT_EQ(pixels.Argb(0, 0), 0xFF00FF00u);
  EXPECT_EQ(pixels.Argb(1, 1), 0xFF00FF00u);
}

// --- Bump maps -----------------------------------------------------------------------------------

namespace {

// du, dv of one bump pixel, as signed bytes.
std::pair<int, int> DuDv(const Locked& bump, int x, int y) {
  const BYTE* p = bump.Row(y) + 2 * x;
  return {static_cast<int8_t>(p[0]), static_cast<int8_t>(p[1])};
}

void ExpectBumpOf(const Locked& bump, const std::vector<std::vector<int>>& h) {
  const int height = static_cast<int>(h.size()), width = static_cast<int>(h[0].size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int right = x + 1 < width ? x + 1 : x, below = y + 1 < height ? y + 1 : y;
      const auto [du, dv] = DuDv(bump, x, y);
      EXPECT_EQ(du, static_cast<int8_t>(h[y][x] - h[y][right])) << x << "," << y;
      EXPECT_EQ(dv, static_cast<int8_t>(h[y][x] - h[below][x])) << x << "," << y;
    }
  }
}

}  // namespace

TEST_F(D3DTextureTest, BumpMapOfAThreeByTwoHeightMap) {
  // Heights in blue, the lowest byte of an X8R8G8B8 pixel; the other channels must not count.
  const int h[2][3] = {{10, 50, 20}, {0, 100, 5}};
  dir_.Write("h.bmp",
             tools::WriteBmp24(3, 2, [&](int x, int y) { return 0xAB7700u | static_cast<uint32_t>(h[y][x]); }));
  IDDSurface* bump = nullptr;
  ASSERT_EQ(D3D_LoadEnvBump(Path("h.bmp").c_str(), &bump), 0);
  ASSERT_NE(bump, nullptr);
  const DDPIXELFORMAT f = SurfacePixelFormat(bump);
  EXPECT_EQ(f.dwFlags, DDPF_BUMPDUDV);
  EXPECT_EQ(f.dwBumpBitCount, 16u);
  Locked pixels(bump);
  ASSERT_TRUE(pixels.ok);
  ASSERT_EQ(pixels.desc.dwWidth, 3u);
  ASSERT_EQ(pixels.desc.dwHeight, 2u);
  const std::pair<int, int> want[2][3] = {
      {{-40, 10}, {30, -50}, {0, 15}},  // the last column's right neighbour is itself
      {{-100, 0}, {95, 0}, {0, 0}},     // the last row's lower neighbour is itself
  };
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(DuDv(pixels, x, y), want[y][x]) << x << "," << y;
  // The source's reference was given back: it is freed with its last holder.
  EXPECT_EQ(DD_FindSurface(nullptr, Path("h.bmp").c_str()), nullptr);
}

// A 16-bit source is read two bytes a pixel along its own pitch, never past its last row.
TEST_F(D3DTexture16Test, BumpMapOfASixteenBitSource) {
  dir_.Write("h16.bmp",
             WriteBmp16(3, 2, [](int x, int y) { return static_cast<uint16_t>(0x1234 * (x + 1) + 0x0111 * y); }));
  IDDSurface* source = nullptr;
  ASSERT_EQ(D3D_LoadTexture(Path("h16.bmp").c_str(), &source), 0);  // kept, to read its bytes
  ASSERT_EQ(SurfacePixelFormat(source).dwRGBBitCount, 16u);
  std::vector<std::vector<int>> h(2, std::vector<int>(3));
  {
    Locked from(source);
    ASSERT_TRUE(from.ok);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) h[y][x] = from.Row(y)[2 * x];
  }
  IDDSurface* bump = nullptr;
  ASSERT_EQ(D3D_LoadEnvBump(Path("h16.bmp").c_str(), &bump), 0);
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(source->GetRefCount(), 1);
  Locked pixels(bump);
  ASSERT_TRUE(pixels.ok);
  ExpectBumpOf(pixels, h);
  source->Release();
}

TEST_F(D3DTextureTest, BumpMapFailures) {
  const int surfaces = SurfaceCount();
  IDDSurface* bump = reinterpret_cast<IDDSurface*>(&bump);
  EXPECT_EQ(D3D_LoadEnvBump(Path("missing.bmp").c_str(), &bump), E_FAIL);  // the load's own result
  EXPECT_EQ(bump, nullptr);
  EXPECT_EQ(SurfaceCount(), surfaces);

  d3d::TestSettings no_bump;
  no_bump.no_bump_mapping = true;
  ASSERT_EQ(ChangeMode(1, no_bump), 0);
  dir_.Write("h.bmp", kBmp24);
  ResetLogForTest();
  bump = reinterpret_cast<IDDSurface*>(&bump);
  EXPECT_EQ(D3D_LoadEnvBump(Path("h.bmp").c_str(), &bump), 0);
  EXPECT_EQ(bump, nullptr);
  EXPECT_TRUE(Log().rfind("d3dlib:D3D_LoadEnvBump: ", 0) == 0) << Log();
  EXPECT_EQ(SurfaceCount(), surfaces);  // neither the source nor a half-made bump map is left
}
