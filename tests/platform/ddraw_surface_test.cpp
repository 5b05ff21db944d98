// DirectDraw: drivers, surface creation and formats, Lock, colour keys, attachments, palettes
// and object lifetimes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/backend/headless/headless.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_access.h"
#include "tests/support/surfaces.h"

using namespace win;
using testing_support::FormatDepth;
using testing_support::RgbFormat;
using testing_support::SurfaceDesc;

namespace {

// Checks what DirectDraw objects report and refuse, mostly through return codes, descriptions and
// reference counts, with SurfacePixels giving a direct view of the memory behind a surface. The
// fixture supplies a 320x240 screen and a DirectDraw object already at the normal cooperative
// level, without which CreateSurface fails. SetDepth changes the screen under that object, and
// surfaces made afterwards without a pixel format follow the new depth. Several tests depend on
// the exact order of Release calls, because the returned counts show who still holds an object.
class DDrawSurface : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    SetDepth(32);
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  }
  // The pointer is null when a test has released the object itself, or when creation failed.
  void TearDown() override {
    if (dd_) dd_->Release();
  }
  // Affects surfaces created later; call it before Make when a test relies on the display's
  // format.
  void SetDepth(int bits) { backend_->SetScreen({320, 240, bits}); }

  // A null pf leaves the format to the display. Failure is recorded without ending the test, so a
  // caller that cannot go on with null has to check the result. The caller owns the returned
  // reference.
  IDirectDrawSurface7* Make(DWORD w, DWORD h, DWORD caps = DDSCAPS_OFFSCREENPLAIN, const DDPIXELFORMAT* pf = nullptr) {
    DDSURFACEDESC2 d = SurfaceDesc(w, h, caps, pf);
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DD_OK);
    return s;
  }

  platform::HeadlessBackend* backend_ = nullptr;
  IDirectDraw7* dd_ = nullptr;
};

// Stands outside the fixture because it creates its own DirectDraw objects, one for the display
// driver and one for emulation, and needs no cooperative level for these queries.
TEST(DDrawDriver, OneDisplayDriverAndTheDriverValues) {
  platform::InstallHeadlessBackend();
  struct Seen {
    int count = 0;
    bool null_guid = false;
    std::string description, name;
  } seen;
  // Returning TRUE asks for further drivers, so a second one would raise the count above 1. The
  // names are copied into strings, so they stay readable after the callback returns.
  auto callback = [](GUID* guid, LPSTR description, LPSTR name, LPVOID context) -> BOOL {
    auto* s = static_cast<Seen*>(context);
    ++s->count;
    s->null_guid = guid == nullptr;
    s->description = description;
    s->name = name;
    return TRUE;
  };
  ASSERT_EQ(DirectDrawEnumerateA(callback, &seen), DD_OK);
  EXPECT_EQ(seen.count, 1);
  EXPECT_TRUE(seen.null_guid);
  EXPECT_EQ(seen.description, "Display (platform layer)");
  EXPECT_EQ(seen.name, "display");

  IDirectDraw7* hardware = nullptr;
  IDirectDraw7* emulation = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&hardware), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_EQ(DirectDrawCreateEx(DDCREATE_EMULATIONONLY_GUID, reinterpret_cast<void**>(&emulation), IID_IDirectDraw7,
                               nullptr),
            DD_OK);
  EXPECT_FALSE(ddraw::IsEmulationOnly(hardware));
  EXPECT_TRUE(ddraw::IsEmulationOnly(emulation));

  DDDEVICEIDENTIFIER2 id;
  ASSERT_EQ(hardware->GetDeviceIdentifier(&id, 0), DD_OK);
  EXPECT_STREQ(id.szDriver, "platform");
  EXPECT_STREQ(id.szDescription, "Display (platform layer)");
  EXPECT_NE(id.liDriverVersion.QuadPart, 0);

  DDSCAPS2 caps{DDSCAPS_VIDEOMEMORY, 0, 0, {0}};
  DWORD total = 0, free = 0;
  ASSERT_EQ(hardware->GetAvailableVidMem(&caps, &total, &free), DD_OK);
  // The sizes are in bytes: 64 << 20 is 67108864 and 48 << 20 is 50331648.
  EXPECT_EQ(total, 64u << 20);
  EXPECT_EQ(free, 48u << 20);

  // An interface that neither this layer nor a query hook (Direct3D's) knows is refused.
  const GUID iid_unknown = {0x0BADF00D, 0x4861, 0x11D2, {0xA4, 0x07, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0xA8}};
  // Starts as a non-null address, so the null check below proves that the failed query cleared it.
  void* object = &object;
  EXPECT_EQ(hardware->QueryInterface(iid_unknown, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  // Both counts reach zero, so neither the failed query nor the other object left a reference
  // behind.
  EXPECT_EQ(emulation->Release(), 0u);
  EXPECT_EQ(hardware->Release(), 0u);

  // The driver argument is not const, so the constant is copied first.
  GUID other = iid_unknown;
  void* none = nullptr;
  EXPECT_EQ(DirectDrawCreateEx(&other, &none, IID_IDirectDraw7, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
  // The driver is acceptable here; the call fails because a surface interface is requested from a
  // function that creates DirectDraw objects.
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &none, IID_IDirectDrawSurface7, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DDrawSurface, NeedsACooperativeLevelFirst) {
  // The fixture's object already has a level, so a second one is needed. Its refusal also shows
  // that the level belongs to each object and is not shared.
  IDirectDraw7* fresh = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&fresh), IID_IDirectDraw7, nullptr), DD_OK);
  DDSURFACEDESC2 d = SurfaceDesc(8, 8, DDSCAPS_OFFSCREENPLAIN);
  IDirectDrawSurface7* s = nullptr;
  EXPECT_EQ(fresh->CreateSurface(&d, &s, nullptr), DDERR_NOCOOPERATIVELEVELSET);
  fresh->Release();
}

TEST_F(DDrawSurface, WithoutAPixelFormatSurfacesTakeTheDisplaysFormat) {
  // The last five fields are what GetPixelFormat has to report. The 8-bit case has no channel
  // masks, since its pixels are palette indices.
  struct Case {
    int depth;
    DWORD flags, bits, r, g, b;
  } cases[] = {
      {8, DDPF_RGB | DDPF_PALETTEINDEXED8, 8, 0, 0, 0},
      {16, DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F},
      {24, DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF},
      {32, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // The same DirectDraw object serves all four depths, so the display's format has to be read
    // when a surface is created, not when the object was.
    SetDepth(c.depth);
    for (DWORD caps : {DDSCAPS_OFFSCREENPLAIN, DDSCAPS_SYSTEMMEMORY, DDSCAPS_TEXTURE, DWORD{0},
                       DDSCAPS_PRIMARYSURFACE}) {
      SCOPED_TRACE(caps);
      IDirectDrawSurface7* s = nullptr;
      // The primary is described by its caps alone, so Make, which passes a width and height, does
      // not fit.
      if (caps == DDSCAPS_PRIMARYSURFACE) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = caps;
        ASSERT_EQ(dd_->CreateSurface(&d, &s, nullptr), DD_OK);
      } else {
        s = Make(5, 3, caps);
      }
      ASSERT_NE(s, nullptr);
      DDPIXELFORMAT pf{};
      pf.dwSize = sizeof pf;
      ASSERT_EQ(s->GetPixelFormat(&pf), DD_OK);
      EXPECT_EQ(pf.dwFlags, c.flags);
      EXPECT_EQ(pf.dwRGBBitCount, c.bits);
      EXPECT_EQ(pf.dwRBitMask, c.r);
      EXPECT_EQ(pf.dwGBitMask, c.g);
      EXPECT_EQ(pf.dwBBitMask, c.b);
      platform::PixelBuffer* pixels = ddraw::SurfacePixels(s);
      ASSERT_NE(pixels, nullptr);
      EXPECT_EQ(pixels->format.bits, c.bits);
      // In a window the primary is the whole desktop.
      EXPECT_EQ(pixels->width, caps == DDSCAPS_PRIMARYSURFACE ? 320 : 5);
      s->Release();
    }
  }
}

TEST_F(DDrawSurface, PixelFormatsAreHonoured) {
  DDPIXELFORMAT palettized{};
  palettized.dwSize = sizeof palettized;
  palettized.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
  palettized.dwRGBBitCount = 8;
  // Each case pairs the format requested through DirectDraw with the layout the memory should
  // have. Depth formats keep their bit count but have zero masks.
  struct Case {
    const char* name;
    DWORD caps;
    DDPIXELFORMAT pf;
    platform::PixelFormat memory;
  } cases[] = {
      {"565", DDSCAPS_TEXTURE, RgbFormat(16, 0xF800, 0x07E0, 0x001F), platform::PixelFormat::Rgb565()},
      {"555", DDSCAPS_OFFSCREENPLAIN, RgbFormat(16, 0x7C00, 0x03E0, 0x001F), platform::PixelFormat::Rgb555()},
      {"888", DDSCAPS_SYSTEMMEMORY, RgbFormat(24, 0xFF0000, 0xFF00, 0xFF), platform::PixelFormat::Rgb888()},
      {"x888", DDSCAPS_TEXTURE, RgbFormat(32, 0xFF0000, 0xFF00, 0xFF), platform::PixelFormat::Xrgb8888()},
      {"8888", DDSCAPS_TEXTURE, RgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), platform::PixelFormat::Argb8888()},
      {"4444", DDSCAPS_TEXTURE, RgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), {16, 0x0F00, 0x00F0, 0x000F, 0xF000}},
      {"8-bit", DDSCAPS_OFFSCREENPLAIN, palettized, platform::PixelFormat::Indexed8()},
      {"z16", DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, FormatDepth(16), {16, 0, 0, 0, 0}},
      {"z24", DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, FormatDepth(24), {24, 0, 0, 0, 0}},
      {"z32", DDSCAPS_ZBUFFER, FormatDepth(32), {32, 0, 0, 0, 0}},
  };
  // A 16-bit display differs from most of the requested formats, so a surface that ignored its
  // request and followed the screen would fail.
  SetDepth(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirectDrawSurface7* s = Make(7, 2, c.caps, &c.pf);
    ASSERT_NE(s, nullptr);
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    ASSERT_EQ(s->GetPixelFormat(&pf), DD_OK);
    // Compares the whole structure, so the fields a format does not use have to come back
    // unchanged too.
    EXPECT_EQ(std::memcmp(&pf, &c.pf, sizeof pf), 0);
    EXPECT_TRUE(ddraw::SurfacePixels(s)->format == c.memory);
    DDSCAPS2 caps{};
    ASSERT_EQ(s->GetCaps(&caps), DD_OK);
    // Masks the result with the request, because a surface may report further capabilities of its
    // own.
    EXPECT_EQ(caps.dwCaps & c.caps, c.caps);
    s->Release();
  }

  // Formats this layer cannot hold, and z formats where they do not belong.
  DDPIXELFORMAT fourcc = RgbFormat(16, 0xF800, 0x07E0, 0x001F);
  fourcc.dwFlags = DDPF_FOURCC;
  // Green 0x0FE0 and red 0xF800 share bit 0x0800.
  DDPIXELFORMAT overlapping = RgbFormat(16, 0xF800, 0x0FE0, 0x001F);
  // Red 0x1F800 reaches bit 16, which a 16-bit pixel does not have.
  DDPIXELFORMAT too_wide = RgbFormat(16, 0x1F800, 0x07E0, 0x001F);
  DDPIXELFORMAT rgb = RgbFormat(16, 0xF800, 0x07E0, 0x001F);
  DDPIXELFORMAT z = FormatDepth(16);
  DDPIXELFORMAT z12 = FormatDepth(12);
  // The remaining entries mix up the kinds: an RGB format on a z-buffer, a depth format on a plain
  // surface, a 12-bit depth, and a z-buffer with no format, which cannot fall back on the
  // display's.
  struct Bad {
    DWORD caps;
    DDPIXELFORMAT* pf;
  } bad[] = {{DDSCAPS_TEXTURE, &fourcc},         {DDSCAPS_TEXTURE, &overlapping}, {DDSCAPS_TEXTURE, &too_wide},
             {DDSCAPS_ZBUFFER, &rgb},            {DDSCAPS_OFFSCREENPLAIN, &z},    {DDSCAPS_ZBUFFER, &z12},
             {DDSCAPS_ZBUFFER, nullptr}};
  for (const Bad& b : bad) {
    DDSURFACEDESC2 d = SurfaceDesc(4, 4, b.caps, b.pf);
    // A non-null start value shows that a failed CreateSurface clears the output pointer.
    IDirectDrawSurface7* s = reinterpret_cast<IDirectDrawSurface7*>(&d);
    EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DDERR_INVALIDPIXELFORMAT) << b.caps;
    EXPECT_EQ(s, nullptr);
  }
}

TEST_F(DDrawSurface, SizesAndDescriptionsAreChecked) {
  // The limit of 4096 is inclusive and applies to width and height separately. The last case has a
  // usable height in the structure but leaves out DDSD_HEIGHT, so the field does not count as
  // given.
  struct Case {
    DWORD flags, width, height;
    HRESULT expected;
  } cases[] = {
      {DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, 4096, 1, DD_OK},
      {DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, 1, 4096, DD_OK},
      {DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, 0, 10, DDERR_INVALIDPARAMS},
      {DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, 10, 0, DDERR_INVALIDPARAMS},
      {DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, 4097, 10, DDERR_INVALIDPARAMS},
      {DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, 10, 4097, DDERR_INVALIDPARAMS},
      {DDSD_CAPS | DDSD_WIDTH, 10, 10, DDERR_INVALIDPARAMS},
  };
  for (const Case& c : cases) {
    DDSURFACEDESC2 d = SurfaceDesc(c.width, c.height, DDSCAPS_SYSTEMMEMORY);
    // Replaces the flags set by SurfaceDesc, which lets a case leave one out.
    d.dwFlags = c.flags;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), c.expected) << c.width << "x" << c.height;
    if (s) s->Release();
  }
  DDSURFACEDESC2 d = SurfaceDesc(4, 4, DDSCAPS_OFFSCREENPLAIN);
  d.dwSize = 124;  // Windows' size is not ours
  IDirectDrawSurface7* s = nullptr;
  EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DDERR_INVALIDPARAMS);
  // A flip chain needs the exclusive level.
  DDSURFACEDESC2 chain{};
  chain.dwSize = sizeof chain;
  chain.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  chain.dwBackBufferCount = 1;
  chain.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  EXPECT_EQ(dd_->CreateSurface(&chain, &s, nullptr), DDERR_NOEXCLUSIVEMODE);
}

TEST_F(DDrawSurface, LockGivesTheRectanglesTopLeftAndPitch) {
  SetDepth(16);
  IDirectDrawSurface7* s = Make(7, 5);
  DDSURFACEDESC2 whole{};
  whole.dwSize = sizeof whole;
  ASSERT_EQ(s->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr), DD_OK);
  EXPECT_EQ(whole.lPitch, 16);  // 7 pixels of 2 bytes, rows padded to 4 bytes
  EXPECT_EQ(whole.dwWidth, 7u);
  EXPECT_EQ(whole.dwHeight, 5u);
  EXPECT_TRUE(whole.dwFlags & DDSD_LPSURFACE);
  auto* base = static_cast<uint8_t*>(whole.lpSurface);
  // Row 3 starts at byte 3 * 16 = 48 and pixel 2 lies 2 * 2 bytes further, at 52. The low byte
  // goes first, so the pixel reads back as 0x1234.
  base[3 * 16 + 2 * 2] = 0x34;
  base[3 * 16 + 2 * 2 + 1] = 0x12;
  DDSURFACEDESC2 again{};
  again.dwSize = sizeof again;
  RECT r{2, 3, 4, 5};
  // The first lock covers the whole surface, so a lock on any part of it is refused, and
  // DDLOCK_WAIT does not change that.
  EXPECT_EQ(s->Lock(&r, &again, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  ASSERT_EQ(s->Unlock(nullptr), DD_OK);
  EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);

  ASSERT_EQ(s->Lock(&r, &again, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
  // Locking a part returns the address of its top left pixel in the same memory, not a copy.
  EXPECT_EQ(again.lpSurface, base + 3 * 16 + 2 * 2);
  EXPECT_EQ(*static_cast<uint16_t*>(again.lpSurface), 0x1234);
  EXPECT_EQ(ddraw::SurfacePixels(s)->ReadPixel(2, 3), 0x1234u);
  // Rectangles that do not overlap lock side by side; overlapping ones do not.
  RECT beside{0, 0, 2, 5}, across{3, 0, 5, 4};
  DDSURFACEDESC2 third{};
  third.dwSize = sizeof third;
  EXPECT_EQ(s->Lock(&beside, &third, DDLOCK_WAIT, nullptr), DD_OK);
  EXPECT_EQ(s->Lock(&across, &third, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  // A locked surface takes no blit.
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACEBUSY);
  // With two locks open, the rectangle tells Unlock which one to end; they need not end in the
  // order they were taken.
  EXPECT_EQ(s->Unlock(&beside), DD_OK);
  EXPECT_EQ(s->Unlock(&r), DD_OK);

  // The first has a right edge of 8 on a surface 7 wide; the second has its left edge, 4, beyond
  // its right edge, 2. Neither is trimmed or swapped into a usable rectangle.
  RECT outside{5, 3, 8, 5}, inverted{4, 3, 2, 5};
  EXPECT_EQ(s->Lock(&outside, &third, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(s->Lock(&inverted, &third, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
  third.dwSize = 124;
  EXPECT_EQ(s->Lock(nullptr, &third, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
  s->Release();
}

TEST_F(DDrawSurface, ColourKeys) {
  IDirectDrawSurface7* s = Make(4, 4);
  DDCOLORKEY key{};
  EXPECT_EQ(s->GetColorKey(DDCKEY_SRCBLT, &key), DDERR_NOCOLORKEY);
  EXPECT_EQ(s->GetColorKey(DDCKEY_DESTBLT, &key), DDERR_NOCOLORKEY);
  // The two values differ so that the test can tell whether the high one was kept or replaced by
  // the low one.
  DDCOLORKEY set{0x00FF00FF, 0x12345678};
  ASSERT_EQ(s->SetColorKey(DDCKEY_SRCBLT, &set), DD_OK);
  ASSERT_EQ(s->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  EXPECT_EQ(key.dwColorSpaceLowValue, 0x00FF00FFu);
  EXPECT_EQ(key.dwColorSpaceHighValue, 0x00FF00FFu);  // one colour without DDCKEY_COLORSPACE
  // With DDCKEY_COLORSPACE the pair is a range and both ends are stored. The source key set before
  // is a separate slot.
  ASSERT_EQ(s->SetColorKey(DDCKEY_DESTBLT | DDCKEY_COLORSPACE, &set), DD_OK);
  ASSERT_EQ(s->GetColorKey(DDCKEY_DESTBLT, &key), DD_OK);
  EXPECT_EQ(key.dwColorSpaceHighValue, 0x12345678u);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  ASSERT_EQ(s->GetSurfaceDesc(&d), DD_OK);
  EXPECT_TRUE(d.dwFlags & DDSD_CKSRCBLT);
  EXPECT_TRUE(d.dwFlags & DDSD_CKDESTBLT);
  // A null key removes the source key, and the query then fails as it did on the new surface.
  ASSERT_EQ(s->SetColorKey(DDCKEY_SRCBLT, nullptr), DD_OK);
  EXPECT_EQ(s->GetColorKey(DDCKEY_SRCBLT, &key), DDERR_NOCOLORKEY);
  s->Release();
}

TEST_F(DDrawSurface, ZBufferAttachesToARenderTarget) {
  IDirectDrawSurface7* target = Make(8, 6, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
  DDPIXELFORMAT z16 = FormatDepth(16);
  IDirectDrawSurface7* z = Make(8, 6, DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, &z16);
  IDirectDrawSurface7* small = Make(4, 4, DDSCAPS_ZBUFFER, &z16);
  // A 4x4 depth buffer does not cover the 8x6 target, so it is turned away.
  EXPECT_EQ(target->AddAttachedSurface(small), DDERR_CANNOTATTACHSURFACE);
  EXPECT_EQ(target->AddAttachedSurface(target), DDERR_CANNOTATTACHSURFACE);
  ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
  EXPECT_EQ(target->AddAttachedSurface(z), DDERR_SURFACEALREADYATTACHED);
  DDSCAPS2 want{DDSCAPS_ZBUFFER, 0, 0, {0}};
  IDirectDrawSurface7* found = nullptr;
  ASSERT_EQ(target->GetAttachedSurface(&want, &found), DD_OK);
  EXPECT_EQ(found, z);
  // The attachment holds one reference, GetAttachedSurface handed out another.
  EXPECT_EQ(z->Release(), 2u);
  EXPECT_EQ(z->Release(), 1u);
  DDSCAPS2 back{DDSCAPS_BACKBUFFER, 0, 0, {0}};
  EXPECT_EQ(target->GetAttachedSurface(&back, &found), DDERR_NOTFOUND);
  // Depth surfaces clear with a depth fill.
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillDepth = 0xFFFF;
  ASSERT_EQ(z->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL | DDBLT_WAIT, &fx), DD_OK);
  // (7, 5) is the last pixel of the 8x6 surface, so the fill reached the far corner.
  EXPECT_EQ(ddraw::SurfacePixels(z)->ReadPixel(7, 5), 0xFFFFu);
  // Releasing the target releases its z-buffer.
  EXPECT_EQ(target->Release(), 0u);
  small->Release();
}

TEST_F(DDrawSurface, PalettesColourPalettizedSurfaces) {
  // Makes the surface created next palettized, since Make passes no format.
  SetDepth(8);
  IDirectDrawSurface7* indexed = Make(2, 1);
  PALETTEENTRY entries[256] = {};
  entries[1] = {0xFF, 0x80, 0x00, 0};
  IDirectDrawPalette* palette = nullptr;
  ASSERT_EQ(dd_->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr), DD_OK);
  IDirectDrawPalette* got = nullptr;
  EXPECT_EQ(indexed->GetPalette(&got), DDERR_NOPALETTEATTACHED);
  ASSERT_EQ(indexed->SetPalette(palette), DD_OK);
  // Writes raw indices: pixel 0 holds entry 1 and pixel 1 holds entry 2. Colour comes in when
  // ReadArgb looks them up, with alpha filled in as 0xFF.
  ddraw::SurfacePixels(indexed)->WritePixel(0, 0, 1);
  ddraw::SurfacePixels(indexed)->WritePixel(1, 0, 2);
  EXPECT_EQ(ddraw::SurfacePixels(indexed)->ReadArgb(0, 0), 0xFFFF8000u);
  PALETTEENTRY blue = {0, 0, 0xFF, 0};
  // Changes one entry, number 2, after the palette was attached. Pixel 1 turns blue without being
  // written or the palette being set again.
  ASSERT_EQ(palette->SetEntries(0, 2, 1, &blue), DD_OK);
  EXPECT_EQ(ddraw::SurfacePixels(indexed)->ReadArgb(1, 0), 0xFF0000FFu);
  PALETTEENTRY back[2];
  // Reads two entries from number 1 on, so back[0] is the orange one and back[1] the blue one.
  ASSERT_EQ(palette->GetEntries(0, 1, 2, back), DD_OK);
  EXPECT_EQ(back[0].peGreen, 0x80);
  EXPECT_EQ(back[1].peBlue, 0xFF);
  // Entries 255 and 256 are asked for, and the table ends at 255; the call is refused, not
  // shortened.
  EXPECT_EQ(palette->SetEntries(0, 255, 2, entries), DDERR_INVALIDPARAMS);

  // A palettized blit onto a 32-bit surface converts through the palette.
  DDPIXELFORMAT x888 = RgbFormat(32, 0xFF0000, 0xFF00, 0xFF);
  IDirectDrawSurface7* rgb = Make(2, 1, DDSCAPS_OFFSCREENPLAIN, &x888);
  EXPECT_EQ(rgb->SetPalette(palette), DDERR_NOTPALETTIZED);
  ASSERT_EQ(rgb->Blt(nullptr, indexed, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(ddraw::SurfacePixels(rgb)->ReadPixel(0, 0) & 0xFFFFFF, 0xFF8000u);
  EXPECT_EQ(ddraw::SurfacePixels(rgb)->ReadPixel(1, 0) & 0xFFFFFF, 0x0000FFu);

  ASSERT_EQ(indexed->GetPalette(&got), DD_OK);
  EXPECT_EQ(got, palette);
  // The palette had three references: from creation, from SetPalette and from GetPalette.
  EXPECT_EQ(got->Release(), 2u);  // ours and the surface's
  EXPECT_EQ(palette->Release(), 1u);
  indexed->Release();  // lets the palette go
  rgb->Release();
}

TEST_F(DDrawSurface, ReleasingTheDirectDrawObjectLeavesHusks) {
  IDirectDrawSurface7* kept = Make(4, 4);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(kept->SetClipper(clipper), DD_OK);
  // The surface's reference keeps the clipper alive after ours is gone.
  EXPECT_EQ(clipper->Release(), 1u);
  EXPECT_EQ(kept->AddRef(), 2u);
  EXPECT_EQ(kept->Release(), 1u);
  Make(16, 16);  // never released: the DirectDraw object frees it
  // The count is zero although two surfaces exist, so surfaces do not hold a reference to the
  // DirectDraw object.
  EXPECT_EQ(dd_->Release(), 0u);
  // Keeps TearDown from releasing the object a second time.
  dd_ = nullptr;
  // A holder that still talks to its surface gets an error, not a crash.
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  EXPECT_EQ(kept->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_INVALIDOBJECT);
  EXPECT_EQ(ddraw::SurfacePixels(kept), nullptr);
  // The husk still counts references and has to be released by its holder.
  EXPECT_EQ(kept->Release(), 0u);
}

TEST_F(DDrawSurface, ADuplicateSharesTheMemoryAndOutlivesTheOriginal) {
  IDirectDrawSurface7* original = Make(4, 2);
  // Set before duplicating, because the copy should take over the colour key as well as the
  // pixels.
  DDCOLORKEY key{7, 7};
  ASSERT_EQ(original->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  IDirectDrawSurface7* copy = nullptr;
  ASSERT_EQ(dd_->DuplicateSurface(original, &copy), DD_OK);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, original);
  DDCOLORKEY seen{};
  ASSERT_EQ(copy->GetColorKey(DDCKEY_SRCBLT, &seen), DD_OK);
  EXPECT_EQ(seen.dwColorSpaceLowValue, 7u);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  ASSERT_EQ(original->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  // Index 3 is the last pixel of the first row, written through the original after the copy was
  // made. Reading it back through the copy proves shared memory, not a snapshot.
  static_cast<uint32_t*>(d.lpSurface)[3] = 0x00ABCDEF;
  ASSERT_EQ(original->Unlock(nullptr), DD_OK);
  // The duplicate holds on to the memory, not to the original surface, so this count drops to
  // zero.
  EXPECT_EQ(original->Release(), 0u);
  // The original is gone; its memory stays with the duplicate.
  DDSURFACEDESC2 c{};
  c.dwSize = sizeof c;
  ASSERT_EQ(copy->Lock(nullptr, &c, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
  EXPECT_EQ(c.dwWidth, 4u);
  EXPECT_EQ(c.dwHeight, 2u);
  EXPECT_EQ(static_cast<const uint32_t*>(c.lpSurface)[3], 0x00ABCDEFu);
  ASSERT_EQ(copy->Unlock(nullptr), DD_OK);
  EXPECT_EQ(copy->Release(), 0u);
}

TEST_F(DDrawSurface, DuplicateSurfaceRefusals) {
  // An arbitrary non-null value, so the check below shows that the refusal cleared it.
  IDirectDrawSurface7* copy = reinterpret_cast<IDirectDrawSurface7*>(1);
  EXPECT_EQ(dd_->DuplicateSurface(nullptr, &copy), DDERR_INVALIDPARAMS);
  EXPECT_EQ(copy, nullptr);
  // A render target cannot be duplicated, though a plain off-screen surface of the same size and
  // format can.
  IDirectDrawSurface7* target = Make(4, 4, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
  EXPECT_EQ(dd_->DuplicateSurface(target, &copy), DDERR_CANTDUPLICATE);
  target->Release();
  DDSURFACEDESC2 primary_desc{};
  primary_desc.dwSize = sizeof primary_desc;
  primary_desc.dwFlags = DDSD_CAPS;
  primary_desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_EQ(dd_->CreateSurface(&primary_desc, &primary, nullptr), DD_OK);
  EXPECT_EQ(dd_->DuplicateSurface(primary, &copy), DDERR_CANTDUPLICATE);
  primary->Release();
  IDirectDrawSurface7* lost = Make(4, 4);
  // The surface is of a kind that can be duplicated, so its lost state alone causes the refusal.
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(dd_->DuplicateSurface(lost, &copy), DDERR_SURFACELOST);
  EXPECT_EQ(copy, nullptr);
  lost->Release();
  // A surface belongs to the DirectDraw object that created it. This second object gets its own
  // cooperative level so that its surface is valid, and the fixture's object still has to refuse
  // it.
  IDirectDraw7* other = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&other), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_EQ(other->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  DDSURFACEDESC2 foreign_desc = SurfaceDesc(4, 4, DDSCAPS_OFFSCREENPLAIN);
  IDirectDrawSurface7* foreign = nullptr;
  ASSERT_EQ(other->CreateSurface(&foreign_desc, &foreign, nullptr), DD_OK);
  EXPECT_EQ(dd_->DuplicateSurface(foreign, &copy), DDERR_INVALIDOBJECT);
  // Goes before its owner, since releasing the DirectDraw object first would turn the surface into
  // a husk.
  foreign->Release();
  other->Release();
}

}  // namespace
