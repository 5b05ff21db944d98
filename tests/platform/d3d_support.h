// A DirectDraw object on the headless backend, its IDirect3D7, small render targets with
// z-buffers, textures and a device, for the Direct3D tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_access.h"
#include "tests/support/surfaces.h"

namespace d3d_test {

using namespace win;

using testing_support::Format555;
using testing_support::Format565;
using testing_support::FormatA888;
using testing_support::FormatDepth;
using testing_support::FormatDuDv;
using testing_support::FormatX888;
using testing_support::RgbFormat;

inline DWORD F2D(float f) {
  DWORD d;
  std::memcpy(&d, &f, sizeof d);
  return d;
}

inline D3DTLVERTEX TL(float x, float y, float z, float rhw, D3DCOLOR c, float u = 0, float v = 0, D3DCOLOR specular = 0) {
  return D3DTLVERTEX(D3DVECTOR(x, y, z), rhw, c, specular, u, v);
}

inline D3DMATRIX Identity() { return D3DMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

// A left-handed perspective projection as the game builds it (near n, far f, field of view).
inline D3DMATRIX Projection(float n, float f, float fov) {
  float c = std::cos(fov / 2), s = std::sin(fov / 2), q = s / (1 - n / f);
  return D3DMATRIX(c, 0, 0, 0, 0, c, 0, 0, 0, 0, q, s, 0, 0, -q * n, 0);
}

class D3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::d3d::SetTestSettings({});
    backend_ = &platform::InstallHeadlessBackend();
    backend_->SetScreen({640, 480, 32});
  }
  void TearDown() override {
    for (IUnknown* u : owned_) u->Release();
    owned_.clear();
    if (device_) device_->Release();
    device_ = nullptr;
    if (d3d_) d3d_->Release();
    d3d_ = nullptr;
    if (dd_) dd_->Release();
    dd_ = nullptr;
    win::d3d::SetTestSettings({});
  }

  // The DirectDraw object (the default driver or software emulation) and its Direct3D.
  void Open(bool emulation = false) {
    GUID* driver = emulation ? DDCREATE_EMULATIONONLY_GUID : nullptr;
    ASSERT_EQ(DirectDrawCreateEx(driver, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    ASSERT_EQ(dd_->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d_)), S_OK);
    ASSERT_NE(d3d_, nullptr);
  }

  IDirectDrawSurface7* Surface(DWORD w, DWORD h, DWORD caps, const DDPIXELFORMAT& pf) {
    IDirectDrawSurface7* s = testing_support::MakeSurface(dd_, w, h, &pf, caps);
    if (s) owned_.push_back(s);
    return s;
  }

  // A render target with (depth_bits > 0) an attached z-buffer.
  IDirectDrawSurface7* Target(DWORD w, DWORD h, const DDPIXELFORMAT& pf, DWORD depth_bits = 0, DWORD extra_caps = 0) {
    IDirectDrawSurface7* t = Surface(w, h, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | extra_caps, pf);
    if (t && depth_bits) {
      IDirectDrawSurface7* z = Surface(w, h, DDSCAPS_ZBUFFER, FormatDepth(depth_bits));
      EXPECT_EQ(t->AddAttachedSurface(z), DD_OK);
    }
    return t;
  }

  // The usual set-up: Direct3D, a target and a device on it.
  void Start(DWORD w, DWORD h, const DDPIXELFORMAT& pf, DWORD depth_bits = 0, REFCLSID id = IID_IDirect3DHALDevice) {
    if (!d3d_) Open();
    target_ = Target(w, h, pf, depth_bits);
    ASSERT_EQ(d3d_->CreateDevice(id, target_, &device_), D3D_OK);
    // Plain drawing unless a test says otherwise.
    device_->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    device_->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  }

  IDirectDrawSurface7* Texture(DWORD w, DWORD h, const DDPIXELFORMAT& pf, const std::vector<uint32_t>& argb) {
    IDirectDrawSurface7* t = Surface(w, h, DDSCAPS_TEXTURE, pf);
    platform::PixelBuffer* pb = ddraw::SurfacePixels(t);
    for (DWORD y = 0; y < h; ++y)
      for (DWORD x = 0; x < w; ++x) pb->WriteArgb(x, y, argb[y * w + x]);
    return t;
  }

  platform::PixelBuffer& Pixels(IDirectDrawSurface7* s = nullptr) { return *ddraw::SurfacePixels(s ? s : target_); }
  // The target's colour at a pixel as 0x00RRGGBB.
  uint32_t At(int x, int y, IDirectDrawSurface7* s = nullptr) { return Pixels(s).ReadArgb(x, y) & 0xFFFFFF; }
  void FillTarget(uint32_t argb) {
    platform::PixelBuffer& p = Pixels();
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) p.WriteArgb(x, y, argb);
  }
  uint32_t Depth(int x, int y) {
    IDirectDrawSurface7* z = nullptr;
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_ZBUFFER;
    if (target_->GetAttachedSurface(&caps, &z) != DD_OK) return 0xBAD;
    uint32_t v = ddraw::SurfacePixels(z)->ReadPixel(x, y);
    z->Release();
    return v;
  }

  // A screen-space rectangle of two triangles, from (x0, y0) to (x1, y1).
  HRESULT Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float u0 = 0, float v0 = 0, float u1 = 1,
               float v1 = 1, float z = 0.5f, D3DCOLOR specular = 0) {
    D3DTLVERTEX v[4] = {TL(x0, y0, z, 1, c, u0, v0, specular), TL(x1, y0, z, 1, c, u1, v0, specular),
                        TL(x0, y1, z, 1, c, u0, v1, specular), TL(x1, y1, z, 1, c, u1, v1, specular)};
    return device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0);
  }

  platform::HeadlessBackend* backend_ = nullptr;
  IDirectDraw7* dd_ = nullptr;
  IDirect3D7* d3d_ = nullptr;
  IDirect3DDevice7* device_ = nullptr;
  IDirectDrawSurface7* target_ = nullptr;
  std::vector<IUnknown*> owned_;
};

}  // namespace d3d_test
