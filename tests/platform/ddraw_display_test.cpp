// DirectDraw and the screen: blits onto the primary surface at a window's client area, full
// screen with its flip chain, display modes, lost surfaces, and GDI drawing into surfaces.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_access.h"
#include "platform/gdi/gdi.h"
#include "platform/user/present.h"
#include "platform/user/user.h"
#include "tests/support/surfaces.h"

using namespace win;

namespace {

// Draws through the DirectDraw interface on a headless backend and checks the result in two
// places: the surface's own pixels, and the frame the backend holds for the window. Each test
// starts with a new DirectDraw object on an 800x600 32-bit screen, which some tests then replace.
// A cooperative level is set before surfaces are created, and the exclusive level before the
// display mode can change. OpenWindow yields both the HWND that DirectDraw takes and the backend
// handle used to read frames back.
class DDrawDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    backend_->SetScreen({800, 600, 32});
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr), DD_OK);
  }
  // The null checks cover tests that open no window and a SetUp that stopped early.
  void TearDown() override {
    if (dd_) dd_->Release();
    if (window_) DestroyWindow(window_);
  }

  // A visible pop-up window whose client area is the given rectangle of the screen.
  void OpenWindow(int x, int y, int w, int h) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DDrawDisplayTest";
    RegisterClassA(&wc);  // may exist from an earlier test
    // A pop-up without border or caption has a client area equal to its window rectangle, so x, y,
    // w and h need no adjusting.
    window_ = CreateWindowExA(0, "DDrawDisplayTest", "ddraw", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ASSERT_FALSE(backend_->Windows().empty());
    backend_window_ = backend_->Windows().back();
  }

  IDirectDrawSurface7* Make(DWORD w, DWORD h, DWORD caps = DDSCAPS_OFFSCREENPLAIN) {
    return testing_support::MakeSurface(dd_, w, h, nullptr, caps);
  }

  // No size is given, because the primary takes it from the display. A failed creation is recorded
  // without stopping the test, so the result can be null.
  IDirectDrawSurface7* Primary(DWORD caps = DDSCAPS_PRIMARYSURFACE, DWORD back_buffers = 0) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | (back_buffers ? DDSD_BACKBUFFERCOUNT : 0);
    d.dwBackBufferCount = back_buffers;
    d.ddsCaps.dwCaps = caps;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DD_OK);
    return s;
  }

  // The value is a raw pixel in the surface's own format: red is 0xFF0000 at 32 bits but 0xF800 at
  // 16. A null rectangle fills the whole surface. A failed assertion returns from Fill, not from
  // the calling test.
  static void Fill(IDirectDrawSurface7* s, DWORD value, RECT* rect = nullptr) {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = value;
    ASSERT_EQ(s->Blt(rect, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  }

  platform::HeadlessBackend* backend_ = nullptr;
  IDirectDraw7* dd_ = nullptr;
  HWND window_ = nullptr;
  platform::BackendWindow backend_window_ = 0;
};

TEST_F(DDrawDisplay, ABlitOntoThePrimaryAtTheClientAreaIsPresented) {
  OpenWindow(100, 50, 16, 8);
  ASSERT_EQ(dd_->SetCooperativeLevel(window_, DDSCL_NORMAL), DD_OK);
  IDirectDrawSurface7* primary = Primary();
  EXPECT_EQ(ddraw::SurfacePixels(primary)->width, 800);  // the whole desktop
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(clipper->SetHWnd(0, window_), DD_OK);
  ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
  // The primary holds its own reference, so the clipper stays in force after this.
  clipper->Release();

  // A frame larger than the client area, red where it sticks out.
  IDirectDrawSurface7* frame_surface = Make(20, 10);
  // Red covers all 20x10 pixels, then the next fill repaints the top left 16x8. Columns 16 to 19
  // and rows 8 and 9 stay red, so a blit that escapes the clipper shows.
  Fill(frame_surface, 0xFF0000);
  RECT inside{0, 0, 16, 8}, dot{3, 4, 4, 5};
  Fill(frame_surface, 0x123456, &inside);
  Fill(frame_surface, 0xABCDEF, &dot);
  int presents = backend_->Window(backend_window_).presents;
  // Screen coordinates: 100 + 20 = 120 and 50 + 10 = 60, the size of the source, so nothing is
  // stretched.
  RECT dest{100, 50, 120, 60};
  ASSERT_EQ(primary->Blt(&dest, frame_surface, nullptr, DDBLT_WAIT, nullptr), DD_OK);

  platform::HeadlessBackend::WindowState state = backend_->Window(backend_window_);
  EXPECT_GT(state.presents, presents);
  const platform::PixelBuffer& frame = state.frame.view();
  ASSERT_EQ(frame.width, 16);
  EXPECT_EQ(frame.ReadPixel(0, 0) & 0xFFFFFF, 0x123456u);
  EXPECT_EQ(frame.ReadPixel(3, 4) & 0xFFFFFF, 0xABCDEFu);
  EXPECT_EQ(frame.ReadPixel(15, 7) & 0xFFFFFF, 0x123456u);
  // The window clipper kept the blit inside the client area.
  EXPECT_EQ(ddraw::SurfacePixels(primary)->ReadPixel(116, 50), 0u);
  // Pixel (3, 4) of the source lands at (100 + 3, 50 + 4) on the desktop.
  EXPECT_EQ(ddraw::SurfacePixels(primary)->ReadPixel(103, 54) & 0xFFFFFF, 0xABCDEFu);
  primary->Release();
}

TEST_F(DDrawDisplay, FullScreenFlipChain) {
  OpenWindow(0, 0, 640, 480);
  EXPECT_EQ(dd_->SetCooperativeLevel(window_, DDSCL_NORMAL), DD_OK);
  EXPECT_EQ(dd_->SetDisplayMode(640, 480, 16, 0, 0), DDERR_NOEXCLUSIVEMODE);
  ASSERT_EQ(dd_->SetCooperativeLevel(window_, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWREBOOT), DD_OK);
  // The first and last entries fail on size, the middle two on depth: 640x480 is on offer, but not
  // at 24 or 8 bits.
  for (auto [w, h, bits] : {std::tuple{641, 480, 16}, {640, 480, 24}, {640, 480, 8}, {1280, 1024, 32}})
    EXPECT_EQ(dd_->SetDisplayMode(w, h, bits, 0, 0), DDERR_INVALIDMODE) << w << "x" << h << "x" << bits;
  ASSERT_EQ(dd_->SetDisplayMode(640, 480, 16, 0, 0), DD_OK);
  DDSURFACEDESC2 mode{};
  mode.dwSize = sizeof mode;
  ASSERT_EQ(dd_->GetDisplayMode(&mode), DD_OK);
  EXPECT_EQ(mode.dwWidth, 640u);
  EXPECT_EQ(mode.ddpfPixelFormat.dwRGBBitCount, 16u);
  EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xF800u);

  IDirectDrawSurface7* front =
      Primary(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE, 1);
  ASSERT_NE(front, nullptr);
  // The lookup still finds the back buffer with the antialiasing hint set, though the chain was
  // created without it.
  DDSCAPS2 caps{DDSCAPS_BACKBUFFER, DDSCAPS2_HINTANTIALIASING, 0, {0}};
  IDirectDrawSurface7* back = nullptr;
  ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
  DDSCAPS2 back_caps{};
  back->GetCaps(&back_caps);
  // The capability was asked for on the front and has to carry over to the back buffer made with
  // it.
  EXPECT_TRUE(back_caps.dwCaps & DDSCAPS_3DDEVICE);
  platform::PixelBuffer* pixels = ddraw::SurfacePixels(back);
  EXPECT_EQ(pixels->width, 640);
  EXPECT_EQ(pixels->format.bits, 16u);
  // Off-screen surfaces now take the mode's depth.
  IDirectDrawSurface7* plain = Make(4, 4);
  EXPECT_EQ(ddraw::SurfacePixels(plain)->format.bits, 16u);

  Fill(back, 0xF800);
  // The flip exchanges memory, not interfaces: front now reads the red just drawn through back,
  // and back reads the untouched pixels front had.
  ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(ddraw::SurfacePixels(front)->ReadPixel(639, 479), 0xF800u);
  EXPECT_EQ(ddraw::SurfacePixels(back)->ReadPixel(0, 0), 0u);  // the old front
  // The backend's frame holds 8 bits a channel, so the full five red bits of 0xF800 widen to
  // 0xFF0000.
  EXPECT_EQ(backend_->Window(backend_window_).frame.view().ReadPixel(10, 10) & 0xFFFFFF, 0xFF0000u);

  EXPECT_EQ(back->Flip(nullptr, 0), DDERR_NOTFLIPPABLE);
  EXPECT_EQ(plain->Flip(nullptr, 0), DDERR_NOTFLIPPABLE);
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(front->Flip(nullptr, 0), DDERR_SURFACELOST);
  // A back buffer made as part of a chain cannot be restored by itself; the call has to go to the
  // front.
  EXPECT_EQ(back->Restore(), DDERR_IMPLICITLYCREATED);
  ASSERT_EQ(front->Restore(), DD_OK);  // the chain comes back together
  EXPECT_EQ(back->IsLost(), DD_OK);
  EXPECT_EQ(front->Flip(nullptr, 0), DD_OK);

  // Going back to the desktop loses every surface; the old primary belongs to the old mode.
  ASSERT_EQ(dd_->RestoreDisplayMode(), DD_OK);
  EXPECT_EQ(user::ScreenMode().width, 800);
  EXPECT_EQ(plain->IsLost(), DDERR_SURFACELOST);
  // An off-screen surface can return after a mode change, unlike the primary checked next.
  EXPECT_EQ(plain->Restore(), DD_OK);
  EXPECT_EQ(front->Restore(), DDERR_WRONGMODE);

  // Releasing the front frees its back buffer; our reference keeps a husk.
  EXPECT_EQ(front->Release(), 0u);
  EXPECT_EQ(back->IsLost(), DDERR_INVALIDOBJECT);
  EXPECT_EQ(back->Release(), 0u);
  plain->Release();
}

TEST_F(DDrawDisplay, TheModesOnOfferAreTheThreeSizesAtTwoDepthsAndTheDesktops) {
  // This desktop matches none of the fixed modes, so it has to appear as a seventh entry, after
  // the six others.
  backend_->SetScreen({1280, 720, 24});
  std::vector<std::tuple<DWORD, DWORD, DWORD>> modes;
  // The lambda captures nothing, so it converts to a plain callback pointer; the vector travels
  // through the context argument instead.
  auto collect = [](LPDDSURFACEDESC2 d, LPVOID context) -> HRESULT {
    static_cast<decltype(modes)*>(context)->emplace_back(d->dwWidth, d->dwHeight, d->ddpfPixelFormat.dwRGBBitCount);
    return DDENUMRET_OK;
  };
  ASSERT_EQ(dd_->EnumDisplayModes(0, nullptr, &modes, collect), DD_OK);
  EXPECT_EQ(modes, (decltype(modes){{640, 480, 16}, {640, 480, 32}, {800, 600, 16}, {800, 600, 32}, {1024, 768, 16},
                                    {1024, 768, 32}, {1280, 720, 24}}));
}

TEST_F(DDrawDisplay, LostSurfacesRefuseWorkUntilRestored) {
  ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  IDirectDrawSurface7* a = Make(4, 4);
  IDirectDrawSurface7* b = Make(4, 4, DDSCAPS_SYSTEMMEMORY);
  Fill(a, 0x445566);
  ddraw::LoseAllSurfaces();
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  HDC dc = nullptr;
  EXPECT_EQ(a->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(a->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(a->GetDC(&dc), DDERR_SURFACELOST);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  EXPECT_EQ(a->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);
  // With b usable again, the refusal of the next blit can come only from its source.
  ASSERT_EQ(b->Restore(), DD_OK);
  EXPECT_EQ(b->Blt(nullptr, a, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);  // a lost source
  ASSERT_EQ(dd_->RestoreAllSurfaces(), DD_OK);
  EXPECT_EQ(a->IsLost(), DD_OK);
  // Restored memory keeps its bytes.
  ASSERT_EQ(a->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
  EXPECT_EQ(*static_cast<uint32_t*>(d.lpSurface) & 0xFFFFFF, 0x445566u);
  a->Unlock(nullptr);
  a->Release();
  b->Release();
}

TEST_F(DDrawDisplay, GetDcDrawsIntoTheSurface) {
  // At 16 bits the test also covers GDI's colour conversion: RGB(255, 0, 0) has to arrive as
  // 0xF800.
  backend_->SetScreen({800, 600, 16});
  ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  IDirectDrawSurface7* s = Make(8, 8);
  HDC dc = nullptr;
  ASSERT_EQ(s->GetDC(&dc), DD_OK);
  ASSERT_NE(dc, nullptr);
  // While the DC is out the surface counts as locked.
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  // DDLOCK_WAIT does not make the call wait for the DC; it returns busy at once.
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  HDC second = nullptr;
  EXPECT_EQ(s->GetDC(&second), DDERR_SURFACEBUSY);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Right and bottom are exclusive, so the fill covers columns and rows 2 and 3. Pixel (3, 3) is
  // the last one painted and (4, 4) lies just outside.
  RECT r{2, 2, 4, 4};
  FillRect(dc, &r, red);
  DeleteObject(red);
  EXPECT_EQ(s->ReleaseDC(reinterpret_cast<HDC>(&d)), DDERR_INVALIDPARAMS);  // not its DC
  ASSERT_EQ(s->ReleaseDC(dc), DD_OK);
  EXPECT_EQ(s->ReleaseDC(dc), DDERR_NODC);
  EXPECT_EQ(ddraw::SurfacePixels(s)->ReadPixel(3, 3), 0xF800u);
  EXPECT_EQ(ddraw::SurfacePixels(s)->ReadPixel(4, 4), 0u);
  s->Release();
}

}  // namespace
