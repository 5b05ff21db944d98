// A clear of the whole depth buffer is left pending and its rows are filled as they are first
// needed: whatever reads or writes the depth memory afterwards (depth-tested drawing, partial
// clears, locks, blits, lost and restored surfaces, another target) sees the cleared values.
// The reference is the same work with each clear's fill done at once (asking for the memory
// through SurfacePixels does it).
#include <vector>

#include "tests/platform/d3d_support.h"

namespace d3d_test {
namespace {

class D3DDepthClear : public D3DTest {
 protected:
  IDirectDrawSurface7* DepthSurface() {
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_ZBUFFER;
    IDirectDrawSurface7* z = nullptr;
    EXPECT_EQ(target_->GetAttachedSurface(&caps, &z), DD_OK);
    if (z) z->Release();  // the attachment keeps it
    return z;
  }
  // A clear, done at once for the reference run.
  void ClearNow(bool eager, DWORD count, D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z) {
    ASSERT_EQ(device_->Clear(count, rects, flags, colour, z, 0), D3D_OK);
    if (eager) ddraw::SurfacePixels(DepthSurface());
  }
  void Triangle(float x0, float y0, float x1, float y1, float x2, float y2, float z, D3DCOLOR c) {
    D3DTLVERTEX v[3] = {TL(x0, y0, z, 1, c), TL(x1, y1, z, 1, c), TL(x2, y2, z, 1, c)};
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, 0), D3D_OK);
  }
  static std::vector<uint8_t> Bytes(const platform::PixelBuffer& p) {
    return std::vector<uint8_t>(p.bits, p.bits + static_cast<size_t>(p.pitch) * p.height);
  }
  // Locks the whole surface and reads the pixel value at (x, y) through the lock's pointer.
  static uint32_t LockedPixel(IDirectDrawSurface7* s, int x, int y) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    if (s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DD_OK) return 0xBAD;
    const uint8_t* p = static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch;
    const DWORD bits = d.ddpfPixelFormat.dwZBufferBitDepth ? d.ddpfPixelFormat.dwZBufferBitDepth
                                                          : d.ddpfPixelFormat.dwRGBBitCount;
    uint32_t v = 0;
    for (DWORD b = 0; b < bits / 8; ++b) v |= uint32_t{p[x * (bits / 8) + b]} << (8 * b);
    s->Unlock(nullptr);
    return v;
  }
};

// A frame as the game draws one (the whole buffer cleared twice, then depth-tested drawing over
// some rows, drawing without depth over others), then a partial clear and more drawing over it:
// target and depth bytes as with every fill done at once, on each of the rasteriser's paths,
// with the buffer cleared to its farthest depth (which a draw that tests without writing need
// not read) and nearer.
TEST_F(D3DDepthClear, DepthTestedDrawingSeesTheClearAsIfItWereDoneAtOnce) {
  struct Case {
    bool wide;  // X888 target, else 565
    DWORD depth_bits;
    float far;  // the second clear's depth
    win::d3d::TestSettings settings;
  };
  win::d3d::TestSettings generic, narrow;
  generic.generic_pixel_stages = true;
  narrow.narrow_fused_spans = true;
  const Case cases[] = {{true, 32, 1.0f, {}},      {false, 16, 1.0f, {}},      {true, 24, 1.0f, {}},
                        {true, 32, 0.85f, {}},     {false, 16, 0.85f, {}},     {true, 32, 1.0f, generic},
                        {false, 16, 1.0f, generic}, {true, 32, 0.85f, generic}, {true, 32, 1.0f, narrow},
                        {false, 16, 1.0f, narrow}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.wide ? "x888 " : "565 ") << c.depth_bits << " far " << c.far << " generic "
                                    << c.settings.generic_pixel_stages << " narrow " << c.settings.narrow_fused_spans);
    std::vector<uint8_t> colour[2], depth[2];
    for (bool eager : {true, false}) {
      win::d3d::SetTestSettings(c.settings);
      Start(72, 48, c.wide ? FormatX888() : Format565(), c.depth_bits);
      ASSERT_EQ(device_->BeginScene(), D3D_OK);
      ClearNow(eager, 0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 0.25f);
      ClearNow(eager, 0, nullptr, D3DCLEAR_ZBUFFER, 0, c.far);
      // Tested, not written, blended, over the untouched buffer: everywhere in front of the
      // farthest depth, behind 0.85.
      device_->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
      device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
      device_->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
      device_->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
      ASSERT_EQ(Quad(0, 30, 72, 47, 0x80FF00FF, 0, 0, 1, 1, 0.9f), D3D_OK);
      // LESS fails at the farthest depth itself.
      device_->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESS);
      ASSERT_EQ(Quad(0, 40, 72, 48, 0xFF00FFFF, 0, 0, 1, 1, 1.0f), D3D_OK);
      device_->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
      device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
      device_->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
      ClearNow(eager, 0, nullptr, D3DCLEAR_ZBUFFER, 0, c.far);  // untouched again
      // Tested and written, over rows 3 to 20, nearer than the clear: two triangles in one
      // draw, the second behind the first where they overlap.
      D3DTLVERTEX pair[6] = {TL(2, 3, 0.5f, 1, 0xFFFF0000),  TL(70, 8, 0.5f, 1, 0xFFFF0000),
                             TL(20, 21, 0.5f, 1, 0xFFFF0000), TL(10, 4, 0.6f, 1, 0xFF808000),
                             TL(60, 4, 0.6f, 1, 0xFF808000),  TL(30, 20, 0.6f, 1, 0xFF808000)};
      ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, pair, 6, 0), D3D_OK);
      // Without depth over rows 10 to 30: those it alone covers stay pending.
      device_->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_FALSE);
      Triangle(40, 10, 71, 30, 10, 30, 0.0f, 0xFF00FF00);
      device_->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_TRUE);
      // Tested, not written, blended, farther than the first: drawn where it passes.
      device_->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
      device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
      device_->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
      device_->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
      ASSERT_EQ(Quad(5, 12, 66, 35, 0x800000FF, 0, 0, 1, 1, 0.7f), D3D_OK);
      device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
      device_->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
      // A line alone on its rows.
      D3DTLVERTEX line[2] = {TL(3, 37, 0.6f, 1, 0xFFFFFFFF), TL(60, 44, 0.6f, 1, 0xFFFFFFFF)};
      ASSERT_EQ(device_->DrawPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX, line, 2, 0), D3D_OK);
      // Part of the buffer cleared nearer than what follows, over rows drawn and rows pending.
      D3DRECT r = {6, 2, 50, 26};
      ClearNow(eager, 1, &r, D3DCLEAR_ZBUFFER, 0, 0.1f);
      ASSERT_EQ(Quad(1, 0, 71, 40, 0xFFFFFF00, 0, 0, 1, 1, 0.3f), D3D_OK);
      ASSERT_EQ(device_->EndScene(), D3D_OK);
      colour[eager] = Bytes(Pixels());
      depth[eager] = Bytes(*ddraw::SurfacePixels(DepthSurface()));
      TearDown();
    }
    EXPECT_EQ(colour[0], colour[1]);
    EXPECT_EQ(depth[0], depth[1]);
  }
}

// The pending fill through every other way to the memory: a lock of part of it and of all of
// it, what is written under a lock, a clear while it is locked, blits from and onto it and a
// duplicate of it.
TEST_F(D3DDepthClear, LocksBlitsAndDuplicatesSeeThePendingClear) {
  Start(40, 24, FormatX888(), 16);
  IDirectDrawSurface7* z = DepthSurface();
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);  // replaces the first
  // Part of it: the locked rows are the caller's.
  RECT part = {2, 5, 9, 7};
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  ASSERT_EQ(z->Lock(&part, &d, DDLOCK_WAIT, nullptr), DD_OK);
  uint16_t* p = static_cast<uint16_t*>(d.lpSurface);
  EXPECT_EQ(p[0], 32768u);
  EXPECT_EQ(p[6 + d.lPitch / 2], 32768u);
  p[1] = 0x1234;  // stays: its row is not filled again
  ASSERT_EQ(z->Unlock(&part), DD_OK);
  EXPECT_EQ(LockedPixel(z, 3, 5), 0x1234u);
  EXPECT_EQ(LockedPixel(z, 39, 23), 32768u);

  // A clear while a lock is held is there for the holder to see.
  ASSERT_EQ(z->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
  EXPECT_EQ(static_cast<uint16_t*>(d.lpSurface)[20 * d.lPitch / 2 + 30], 0xFFFFu);
  ASSERT_EQ(z->Unlock(nullptr), DD_OK);

  // Blits from a pending buffer copy the cleared values; a fill of part of one keeps the rest.
  IDirectDrawSurface7* other = Surface(40, 24, DDSCAPS_ZBUFFER, FormatDepth(16));
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
  ASSERT_EQ(other->BltFast(0, 0, z, nullptr, DDBLTFAST_WAIT), DD_OK);
  EXPECT_EQ(LockedPixel(other, 17, 21), 16384u);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillDepth = 7;
  RECT strip = {0, 10, 40, 11};
  ASSERT_EQ(z->Blt(&strip, nullptr, nullptr, DDBLT_DEPTHFILL | DDBLT_WAIT, &fx), DD_OK);
  EXPECT_EQ(LockedPixel(z, 4, 10), 7u);
  EXPECT_EQ(LockedPixel(z, 4, 11), 32768u);
  // Onto a pending buffer: the blit's pixels, the clear's elsewhere.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
  RECT from = {0, 0, 4, 4};
  ASSERT_EQ(z->BltFast(8, 8, other, &from, DDBLTFAST_WAIT), DD_OK);
  EXPECT_EQ(LockedPixel(z, 9, 9), 16384u);
  EXPECT_EQ(LockedPixel(z, 12, 9), 0xFFFFu);

  // A duplicate shares the memory and what is pending on it.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0), D3D_OK);
  IDirectDrawSurface7* twin = nullptr;
  ASSERT_EQ(dd_->DuplicateSurface(z, &twin), DD_OK);
  owned_.push_back(twin);
  EXPECT_EQ(LockedPixel(twin, 30, 12), 0u);
  EXPECT_EQ(LockedPixel(z, 30, 12), 0u);
}

// A pending clear lasts through a loss and a restore, a move of the depth buffer to another
// target and the device's release; the DirectDraw object's release takes it with the memory.
TEST_F(D3DDepthClear, APendingClearOutlivesLossMovesAndTheDevice) {
  Start(32, 20, Format565(), 16);
  IDirectDrawSurface7* z = DepthSurface();
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0), DDERR_SURFACELOST);
  ASSERT_EQ(dd_->RestoreAllSurfaces(), DD_OK);
  EXPECT_EQ(LockedPixel(z, 31, 19), 16384u);

  // Moved to another target, where a depth-tested draw reads it: nearer than 0.5 passes.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
  z->AddRef();
  ASSERT_EQ(target_->DeleteAttachedSurface(0, z), DD_OK);
  IDirectDrawSurface7* second = Target(32, 20, Format565());
  ASSERT_EQ(second->AddAttachedSurface(z), DD_OK);
  z->Release();
  ASSERT_EQ(device_->SetRenderTarget(second, 0), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  ASSERT_EQ(Quad(0, 0, 32, 20, 0xFFFFFFFF, 0, 0, 1, 1, 0.4f), D3D_OK);
  ASSERT_EQ(Quad(0, 0, 32, 20, 0xFF000000, 0, 0, 1, 1, 0.45f), D3D_OK);  // behind the first
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  EXPECT_EQ(At(16, 10, second), 0xFFFFFFu);
  EXPECT_EQ(LockedPixel(z, 16, 10), 26214u);  // 0.4 of 0xFFFF

  // The device goes; the buffer keeps its clear.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
  device_->Release();
  device_ = nullptr;
  EXPECT_EQ(LockedPixel(z, 5, 19), 0xFFFFu);

  // With the DirectDraw object the memory goes, and nothing is left to fill.
  ASSERT_EQ(d3d_->CreateDevice(IID_IDirect3DHALDevice, second, &device_), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
  z->AddRef();
  for (IUnknown* u : owned_) u->Release();
  owned_.clear();
  device_->Release();
  device_ = nullptr;
  d3d_->Release();
  d3d_ = nullptr;
  EXPECT_EQ(dd_->Release(), 0u);
  dd_ = nullptr;
  EXPECT_EQ(ddraw::SurfacePixels(z), nullptr);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  EXPECT_EQ(z->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_INVALIDOBJECT);
  EXPECT_EQ(z->Release(), 0u);
}

}  // namespace
}  // namespace d3d_test
