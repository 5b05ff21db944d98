// Direct3D 7 objects: the interface from DirectDraw, devices on both drivers and with hidden
// devices, capabilities, depth and texture formats, states and their defaults, lights,
// transforms, viewports, scenes, render targets and vertex buffers.
#include <string>

#include "tests/platform/d3d_support.h"

namespace d3d_test {
namespace {

// The four lists grow together, so one index describes the same device in each of them.
struct Enumerated {
  std::vector<std::string> names, descriptions;
  std::vector<GUID> ids;
  std::vector<D3DDEVICEDESC7> descs;
};

// The description comes before the name in this callback's parameters. Both strings and the
// descriptor are copied into the context, so the results can be read after the enumeration has
// ended.
HRESULT CollectDevice(LPSTR description, LPSTR name, LPD3DDEVICEDESC7 desc, LPVOID context) {
  auto* e = static_cast<Enumerated*>(context);
  e->names.push_back(name);
  e->descriptions.push_back(description);
  e->ids.push_back(desc->deviceGUID);
  e->descs.push_back(*desc);
  return D3DENUMRET_OK;
}

// The context must point to a std::vector<DDPIXELFORMAT>, as the cast from void* checks nothing.
// Formats are appended, so a caller that wants one enumeration's result passes an empty vector.
HRESULT CollectFormat(LPDDPIXELFORMAT pf, LPVOID context) {
  static_cast<std::vector<DDPIXELFORMAT>*>(context)->push_back(*pf);
  return D3DENUMRET_OK;
}

class D3DDevice : public D3DTest {};

// QueryInterface has to lead from Direct3D back to the very same DirectDraw object, and each
// successful query adds a reference that is released at once to keep the counts even.
TEST_F(D3DDevice, DirectDrawGivesDirect3DThatKeepsItAlive) {
  Open();
  IDirectDraw7* back = nullptr;
  ASSERT_EQ(d3d_->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, dd_);
  back->Release();
  IDirect3D7* again = nullptr;
  EXPECT_EQ(d3d_->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, d3d_);
  again->Release();
  IUnknown* none = nullptr;
  EXPECT_EQ(dd_->QueryInterface(IID_IDirect3DDevice7, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  // The DirectDraw object outlives its holder's reference while Direct3D holds one.
  dd_->Release();
  // The test's own reference is gone, so the pointer is cleared. The enumeration that follows goes
  // through d3d_ and works only if Direct3D still keeps the DirectDraw object alive.
  dd_ = nullptr;
  Enumerated e;
  EXPECT_EQ(d3d_->EnumDevices(CollectDevice, &e), D3D_OK);
  EXPECT_EQ(e.ids.size(), 3u);
}

// Each case opens one driver with some devices hidden, compares the enumerated ids in order, and
// then tries to create every one of the three devices to see that creation and enumeration agree.
TEST_F(D3DDevice, DriversOfferTheirDevicesAndTestsHideThem) {
  struct Case {
    bool emulation;
    win::d3d::TestSettings settings;
    std::vector<const GUID*> expected;
  };
  // Hiding the HAL does not by itself stand for hiding the T&L HAL here: each has its own flag,
  // and no_tnl shows the HAL remaining when just the other is hidden.
  win::d3d::TestSettings no_hal;
  no_hal.hide_hal = no_hal.hide_tnl_hal = true;
  win::d3d::TestSettings no_tnl;
  no_tnl.hide_tnl_hal = true;
  win::d3d::TestSettings nothing;
  nothing.hide_rgb = nothing.hide_hal = nothing.hide_tnl_hal = true;
  const Case cases[] = {
      {false, {}, {&IID_IDirect3DRGBDevice, &IID_IDirect3DHALDevice, &IID_IDirect3DTnLHalDevice}},
      {true, {}, {&IID_IDirect3DRGBDevice}},
      {false, no_hal, {&IID_IDirect3DRGBDevice}},
      {false, no_tnl, {&IID_IDirect3DRGBDevice, &IID_IDirect3DHALDevice}},
      {false, nothing, {}},
  };
  const GUID* all[] = {&IID_IDirect3DRGBDevice, &IID_IDirect3DHALDevice, &IID_IDirect3DTnLHalDevice};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "emulation " << c.emulation << ", " << c.expected.size() << " devices");
    win::d3d::SetTestSettings(c.settings);
    Open(c.emulation);
    Enumerated e;
    ASSERT_EQ(d3d_->EnumDevices(CollectDevice, &e), D3D_OK);
    // This has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(e.ids.size(), c.expected.size());
    for (size_t i = 0; i < e.ids.size(); ++i) EXPECT_TRUE(IsEqualGUID(e.ids[i], *c.expected[i]));
    // Exactly the enumerated devices can be created.
    IDirectDrawSurface7* target = Target(8, 8, FormatX888());
    for (const GUID* id : all) {
      // The search compares addresses, not GUID contents. That works because `expected` and `all`
      // both hold pointers to the same global ids; a copied GUID would not be found.
      bool offered = std::find(c.expected.begin(), c.expected.end(), id) != c.expected.end();
      IDirect3DDevice7* device = nullptr;
      HRESULT hr = d3d_->CreateDevice(*id, target, &device);
      // Comparing the two truths covers both directions: an offered device must be created and a
      // hidden one must be refused.
      EXPECT_EQ(hr == D3D_OK, offered);
      if (device) {
        D3DDEVICEDESC7 desc;
        ASSERT_EQ(device->GetCaps(&desc), D3D_OK);
        EXPECT_TRUE(IsEqualGUID(desc.deviceGUID, *id));
        device->Release();
      } else {
        EXPECT_EQ(hr, D3DERR_INVALID_DEVICE);
      }
    }
    // Closes everything so that the next case can open the other driver. The test framework calls
    // TearDown once more after the loop, so it has to accept a fixture that is already closed.
    TearDown();
  }
}

TEST_F(D3DDevice, NamesAndCapabilities) {
  Open();
  Enumerated e;
  ASSERT_EQ(d3d_->EnumDevices(CollectDevice, &e), D3D_OK);
  // The checks below index names and descriptors 0 to 2 directly, so a different count must end
  // the test here.
  ASSERT_EQ(e.names.size(), 3u);
  EXPECT_EQ(e.names[0], "RGB Emulation");
  EXPECT_EQ(e.names[1], "Direct3D HAL");
  EXPECT_EQ(e.names[2], "Direct3D T&L HAL");
  for (size_t i = 0; i < e.descs.size(); ++i) {
    const D3DDEVICEDESC7& d = e.descs[i];
    EXPECT_FALSE(e.descriptions[i].empty());
    // Masking with both bits and comparing with both requires the two bump operations together; a
    // plain test for non-zero would pass with either one.
    EXPECT_EQ(d.dwTextureOpCaps & (D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE),
              D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE);
    EXPECT_EQ(d.dpcTriCaps.dwRasterCaps & D3DPRASTERCAPS_ZBUFFERLESSHSR, 0u);
    EXPECT_GE(d.wMaxTextureBlendStages, 2);
    EXPECT_GE(d.dwMaxTextureWidth, 1024u);
    EXPECT_GE(d.dwMaxTextureHeight, 1024u);
    EXPECT_GT(d.dwMaxActiveLights, 0u);
    // LightsAndTheirEnableStates switches on lights up to this number, so it also bounds that
    // test's loop.
    EXPECT_LT(d.dwMaxActiveLights, 1000u);
  }
  EXPECT_EQ(e.descs[0].dwDevCaps & D3DDEVCAPS_HWRASTERIZATION, 0u);
  EXPECT_NE(e.descs[1].dwDevCaps & D3DDEVCAPS_HWRASTERIZATION, 0u);
  EXPECT_NE(e.descs[2].dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);

  win::d3d::TestSettings s;
  s.hidden_surface_removal = true;
  s.one_texture_stage = true;
  s.no_bump_mapping = true;
  // Nothing is reopened before the second enumeration, so the settings have to take effect on a
  // Direct3D object that already exists.
  win::d3d::SetTestSettings(s);
  Enumerated limited;
  ASSERT_EQ(d3d_->EnumDevices(CollectDevice, &limited), D3D_OK);
  for (const D3DDEVICEDESC7& d : limited.descs) {
    EXPECT_NE(d.dpcTriCaps.dwRasterCaps & D3DPRASTERCAPS_ZBUFFERLESSHSR, 0u);
    EXPECT_EQ(d.wMaxTextureBlendStages, 1);
    EXPECT_EQ(d.dwTextureOpCaps & D3DTEXOPCAPS_BUMPENVMAP, 0u);
  }
}

// The formats must come in the order 32, 24, 16, and the flags must equal DDPF_ZBUFFER exactly, so
// a format that also carried a stencil flag would fail.
TEST_F(D3DDevice, DepthFormatsAreExactlyZBufferDeepestFirst) {
  Open();
  std::vector<DDPIXELFORMAT> formats;
  ASSERT_EQ(d3d_->EnumZBufferFormats(IID_IDirect3DHALDevice, CollectFormat, &formats), D3D_OK);
  ASSERT_EQ(formats.size(), 3u);
  DWORD expected[] = {32, 24, 16};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(formats[i].dwFlags, DDPF_ZBUFFER);
    EXPECT_EQ(formats[i].dwZBufferBitDepth, expected[i]);
    // Each can be made and attached by DirectDraw.
    IDirectDrawSurface7* t = Target(4, 4, Format565());
    // The enumerated format is passed on unchanged, which shows that DirectDraw accepts what
    // Direct3D advertises, down to attaching the surface to a 565 target.
    IDirectDrawSurface7* z = Surface(4, 4, DDSCAPS_ZBUFFER, formats[i]);
    EXPECT_EQ(t->AddAttachedSurface(z), DD_OK);
  }
  std::vector<DDPIXELFORMAT> none;
  TearDown();
  Open(true);  // the emulation driver has no HAL
  EXPECT_EQ(d3d_->EnumZBufferFormats(IID_IDirect3DHALDevice, CollectFormat, &none), DDERR_INVALIDPARAMS);
}

TEST_F(D3DDevice, TextureFormatsInTheirFixedOrder) {
  Start(4, 4, Format565());
  std::vector<DDPIXELFORMAT> f;
  ASSERT_EQ(device_->EnumTextureFormats(CollectFormat, &f), D3D_OK);
  ASSERT_EQ(f.size(), 7u);
  // One row for each format in enumeration order. Opaque formats have an alpha mask of 0, and
  // where there is an alpha mask the flags include DDPF_ALPHAPIXELS as well.
  struct Expect {
    DWORD flags, bits, r, g, b, a;
  } expected[] = {
      {DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0},
      {DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0},
      {DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
      {DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
      {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
      {DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
      {DDPF_BUMPDUDV, 16, 0x00FF, 0xFF00, 0, 0},
  };
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f[i].dwFlags, expected[i].flags);
    // DDPIXELFORMAT keeps these fields in unions, so for the bump format the bit count is the bump
    // bit count and the red and green masks are the du and dv masks.
    EXPECT_EQ(f[i].dwRGBBitCount, expected[i].bits);
    EXPECT_EQ(f[i].dwRBitMask, expected[i].r);
    EXPECT_EQ(f[i].dwGBitMask, expected[i].g);
    EXPECT_EQ(f[i].dwBBitMask, expected[i].b);
    EXPECT_EQ(f[i].dwRGBAlphaBitMask, expected[i].a);
    // DirectDraw makes textures of every one of them.
    EXPECT_NE(Surface(4, 4, DDSCAPS_TEXTURE, f[i]), nullptr);
  }
  // A cancel stops the enumeration.
  int calls = 0;
  // The lambda captures nothing, so it converts to a plain callback pointer, and the counter
  // travels through the context argument. Seven formats are on offer, so a count of 1 shows that
  // the cancel was obeyed.
  device_->EnumTextureFormats(
      [](LPDDPIXELFORMAT, LPVOID c) -> HRESULT {
        ++*static_cast<int*>(c);
        return D3DENUMRET_CANCEL;
      },
      &calls);
  EXPECT_EQ(calls, 1);
}

TEST_F(D3DDevice, DeviceNeedsA3DTargetInADrawableFormat) {
  Open();
  IDirect3DDevice7* device = nullptr;
  // The format alone is not enough: this surface is X888, which is drawable, but it was not made
  // as a 3D target and is refused for its capabilities.
  IDirectDrawSurface7* plain = Surface(4, 4, DDSCAPS_OFFSCREENPLAIN, FormatX888());
  EXPECT_EQ(d3d_->CreateDevice(IID_IDirect3DHALDevice, plain, &device), DDERR_INVALIDCAPS);
  EXPECT_EQ(d3d_->CreateDevice(IID_IDirect3DHALDevice, nullptr, &device), DDERR_INVALIDPARAMS);
  // Two calls have failed by now, and neither may leave anything in the output pointer.
  EXPECT_EQ(device, nullptr);
  for (const DDPIXELFORMAT& pf : {Format565(), Format555(), FormatX888()}) {
    IDirectDrawSurface7* t = Target(4, 4, pf);
    ASSERT_EQ(d3d_->CreateDevice(IID_IDirect3DRGBDevice, t, &device), D3D_OK);
    device->Release();
  }
}

TEST_F(D3DDevice, RenderStatesAnswerTheirDefaultsAndWhatWasSet) {
  Open();
  // ZENABLE's default follows the z-buffer attached when the device is made.
  for (DWORD depth : {0u, 16u}) {
    IDirectDrawSurface7* t = Target(4, 4, FormatX888(), depth);
    IDirect3DDevice7* d = nullptr;
    ASSERT_EQ(d3d_->CreateDevice(IID_IDirect3DHALDevice, t, &d), D3D_OK);
    // Starts at a value that is no expected answer, so a call that succeeds without writing its
    // output is caught.
    DWORD v = 99;
    EXPECT_EQ(d->GetRenderState(D3DRENDERSTATE_ZENABLE, &v), D3D_OK);
    EXPECT_EQ(v, depth ? DWORD{D3DZB_TRUE} : DWORD{D3DZB_FALSE});
    d->Release();
  }
  Start(4, 4, FormatX888());
  // A second device on the same target starts with states of its own, so nothing set through
  // device_ can colour the defaults read here.
  IDirect3DDevice7* fresh = nullptr;
  ASSERT_EQ(d3d_->CreateDevice(IID_IDirect3DHALDevice, target_, &fresh), D3D_OK);
  struct Default {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } defaults[] = {
      {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},
      {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRENDERSTATE_COLORVERTEX, TRUE},
      {D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
      {D3DRENDERSTATE_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
      {D3DRENDERSTATE_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
      {D3DRENDERSTATE_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
      {D3DRENDERSTATE_NORMALIZENORMALS, FALSE},
      {D3DRENDERSTATE_FOGENABLE, FALSE},
      {D3DRENDERSTATE_LIGHTING, TRUE},
      {D3DRENDERSTATE_ZWRITEENABLE, TRUE},
      {D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE},
      {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO},
      {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS},
      {D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFF},
      {D3DRENDERSTATE_FOGEND, F2D(1.0f)},
  };
  // All defaults are read before the next loop changes any state, so setting one state cannot hide
  // a wrong default of another.
  for (const Default& d : defaults) {
    DWORD v = 0xABCD;
    EXPECT_EQ(fresh->GetRenderState(d.state, &v), D3D_OK);
    EXPECT_EQ(v, d.value) << "state " << d.state;
  }
  for (const Default& d : defaults) {
    // Values are stored without a range check. Adding 7 gives a number that differs from the
    // default, even for the texture factor, where 0xFFFFFFFF + 7 wraps round to 6.
    EXPECT_EQ(fresh->SetRenderState(d.state, d.value + 7), D3D_OK);
    DWORD v = 0;
    fresh->GetRenderState(d.state, &v);
    EXPECT_EQ(v, d.value + 7);
  }
  DWORD v;
  // Unknown states are refused by the setter and by the getter, unlike unusual values of known
  // states, which the loop above stores and reads back.
  EXPECT_EQ(fresh->SetRenderState(static_cast<D3DRENDERSTATETYPE>(3), 1), DDERR_INVALIDPARAMS);
  EXPECT_EQ(fresh->GetRenderState(static_cast<D3DRENDERSTATETYPE>(400), &v), DDERR_INVALIDPARAMS);
  fresh->Release();
}

TEST_F(D3DDevice, TextureStageStatesAnswerTheirDefaultsAndWhatWasSet) {
  Start(4, 4, FormatX888());
  // Each entry names its stage because the defaults differ: stage 0 modulates while stage 1 is
  // disabled, and each stage's coordinate index equals its own number.
  struct Default {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
  } defaults[] = {
      {0, D3DTSS_COLOROP, D3DTOP_MODULATE},
      {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
      {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
      {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
      {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
      {1, D3DTSS_COLORARG2, D3DTA_CURRENT},
      {0, D3DTSS_TEXCOORDINDEX, 0},
      {1, D3DTSS_TEXCOORDINDEX, 1},
      {0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP},
      {1, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP},
      {0, D3DTSS_MAGFILTER, D3DTFG_POINT},
      {1, D3DTSS_MINFILTER, D3DTFN_POINT},
      {0, D3DTSS_BUMPENVMAT00, 0},
      {0, D3DTSS_BUMPENVLSCALE, 0},
  };
  for (const Default& d : defaults) {
    DWORD v = 0xABCD;
    EXPECT_EQ(device_->GetTextureStageState(d.stage, d.type, &v), D3D_OK);
    EXPECT_EQ(v, d.value) << "stage " << d.stage << " type " << d.type;
  }
  // The float travels as its bit pattern in a DWORD. Reading it back must give the same bits, so a
  // negative fraction such as -0.02 must not be converted to an integer on the way.
  EXPECT_EQ(device_->SetTextureStageState(1, D3DTSS_BUMPENVMAT01, F2D(-0.02f)), D3D_OK);
  DWORD v = 0;
  device_->GetTextureStageState(1, D3DTSS_BUMPENVMAT01, &v);
  EXPECT_EQ(v, F2D(-0.02f));
  // ADDRESS sets both directions.
  device_->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
  device_->GetTextureStageState(0, D3DTSS_ADDRESSV, &v);
  EXPECT_EQ(v, DWORD{D3DTADDRESS_CLAMP});
  // Stages count from 0 to 7, so 8 is the first one out of range.
  EXPECT_EQ(device_->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_DISABLE), DDERR_INVALIDPARAMS);
  EXPECT_EQ(device_->GetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(25), &v), DDERR_INVALIDPARAMS);
}

TEST_F(D3DDevice, LightsAndTheirEnableStates) {
  Start(4, 4, FormatX888());
  D3DLIGHT7 out;
  // Neither TRUE nor FALSE, so the later comparisons with those two depend on a value the device
  // really wrote.
  BOOL on = 5;
  // A light that was never set or enabled is an error to ask about, not a default light.
  EXPECT_EQ(device_->GetLight(0, &out), E_INVALIDARG);
  EXPECT_EQ(device_->GetLightEnable(0, &on), E_INVALIDARG);
  D3DLIGHT7 light{};
  light.dltType = D3DLIGHT_POINT;
  light.dcvDiffuse = {1, 0.5f, 0.25f, 1};
  light.dvPosition = {1, 2, 3};
  light.dvRange = 10;
  light.dvAttenuation0 = 1;
  EXPECT_EQ(device_->SetLight(2, &light), D3D_OK);
  ASSERT_EQ(device_->GetLight(2, &out), D3D_OK);
  EXPECT_EQ(out.dvPosition.z, 3);
  // Setting a light does not switch it on; that takes the LightEnable call below.
  EXPECT_EQ(device_->GetLightEnable(2, &on), D3D_OK);
  EXPECT_EQ(on, FALSE);
  EXPECT_EQ(device_->LightEnable(2, TRUE), D3D_OK);
  EXPECT_EQ(device_->GetLightEnable(2, &on), D3D_OK);
  EXPECT_EQ(on, TRUE);
  // Enabling a light never set makes a default one.
  EXPECT_EQ(device_->LightEnable(5, TRUE), D3D_OK);
  ASSERT_EQ(device_->GetLight(5, &out), D3D_OK);
  EXPECT_EQ(out.dltType, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(out.dvDirection.z, 1);
  // Lights 2 and 5 exist by now but 1 still does not: using a higher index does not create the
  // ones below it.
  EXPECT_EQ(device_->GetLightEnable(1, &on), E_INVALIDARG);
  // No more than the advertised number of lights is on at once.
  D3DDEVICEDESC7 caps;
  device_->GetCaps(&caps);
  DWORD i = 10;
  // Lights 2 and 5 are already on, so two fewer than the maximum still fit. With a maximum of 8,
  // lights 10 to 15 succeed and `i` stops at 16, the one that must be refused.
  for (; i < 10 + caps.dwMaxActiveLights - 2; ++i) EXPECT_EQ(device_->LightEnable(i, TRUE), D3D_OK);
  EXPECT_EQ(device_->LightEnable(i, TRUE), E_INVALIDARG);
  // Switching a light off is accepted even while the limit is reached.
  EXPECT_EQ(device_->LightEnable(i, FALSE), D3D_OK);
  // A light Direct3D would refuse.
  D3DLIGHT7 bad = light;
  // Each bad light is a copy of the accepted one with a single field changed, so that field must
  // be the cause of the refusal: first a negative range, then an unknown type.
  bad.dvRange = -1;
  EXPECT_EQ(device_->SetLight(3, &bad), DDERR_INVALIDPARAMS);
  bad = light;
  bad.dltType = static_cast<D3DLIGHTTYPE>(9);
  EXPECT_EQ(device_->SetLight(3, &bad), DDERR_INVALIDPARAMS);
}

TEST_F(D3DDevice, TransformsViewportAndMaterial) {
  Start(16, 8, FormatX888());
  D3DMATRIX m;
  // An unset transform reads back as the identity: 1 on the diagonal and 0 beside it.
  ASSERT_EQ(device_->GetTransform(D3DTRANSFORMSTATE_PROJECTION, &m), D3D_OK);
  EXPECT_EQ(m._11, 1);
  EXPECT_EQ(m._12, 0);
  D3DMATRIX t = Identity();
  t._41 = 5;
  EXPECT_EQ(device_->SetTransform(D3DTRANSFORMSTATE_WORLD, &t), D3D_OK);
  D3DMATRIX s = Identity();
  s._11 = 2;
  // The given matrix comes first in row-vector order: (x * 2) + 5.
  EXPECT_EQ(device_->MultiplyTransform(D3DTRANSFORMSTATE_WORLD, &s), D3D_OK);
  // The opposite order would scale the translation too and give 10 in _41, so the 5 is what tells
  // the two orders apart.
  device_->GetTransform(D3DTRANSFORMSTATE_WORLD, &m);
  EXPECT_EQ(m._11, 2);
  EXPECT_EQ(m._41, 5);
  EXPECT_EQ(device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(7), &t), DDERR_INVALIDPARAMS);

  D3DVIEWPORT7 vp;
  // Until one is set, the viewport covers the whole 16 by 8 target.
  ASSERT_EQ(device_->GetViewport(&vp), D3D_OK);
  EXPECT_EQ(vp.dwWidth, 16u);
  EXPECT_EQ(vp.dwHeight, 8u);
  EXPECT_EQ(vp.dvMaxZ, 1.0f);
  D3DVIEWPORT7 part = {4, 2, 8, 4, 0, 1};
  EXPECT_EQ(device_->SetViewport(&part), D3D_OK);
  // One fault each: 4 + 16 = 20 reaches past the 16 pixel width, a width of 0 holds nothing, and a
  // near depth of 0.5 lies behind the far depth of 0.25.
  D3DVIEWPORT7 too_big = {4, 2, 16, 4, 0, 1}, empty = {0, 0, 0, 4, 0, 1}, zs = {0, 0, 4, 4, 0.5f, 0.25f};
  EXPECT_EQ(device_->SetViewport(&too_big), DDERR_INVALIDPARAMS);
  EXPECT_EQ(device_->SetViewport(&empty), DDERR_INVALIDPARAMS);
  EXPECT_EQ(device_->SetViewport(&zs), DDERR_INVALIDPARAMS);
  device_->GetViewport(&vp);
  // The refused viewports must not replace the accepted one. The last two of them start at x 0, so
  // reading 4 shows that `part` is still in force.
  EXPECT_EQ(vp.dwX, 4u);

  D3DMATERIAL7 mat{};
  mat.ambient = {1, 1, 1, 0};
  mat.power = 8;
  EXPECT_EQ(device_->SetMaterial(&mat), D3D_OK);
  D3DMATERIAL7 got{};
  device_->GetMaterial(&got);
  EXPECT_EQ(got.ambient.g, 1);
  EXPECT_EQ(got.power, 8);
}

TEST_F(D3DDevice, ScenesClearAndLostTargets) {
  Start(4, 4, FormatX888(), 16);
  D3DTLVERTEX v[3] = {TL(0, 0, 0, 1, 0xFFFFFFFF), TL(4, 0, 0, 1, 0xFFFFFFFF), TL(0, 4, 0, 1, 0xFFFFFFFF)};
  // Drawing needs an open scene, and scenes neither nest nor close twice. Clear is different: it
  // succeeds below although EndScene has already been called.
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, 0), D3DERR_SCENE_NOT_IN_SCENE);
  EXPECT_EQ(device_->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->BeginScene(), D3DERR_SCENE_IN_SCENE);
  EXPECT_EQ(device_->EndScene(), D3D_OK);

  // Clear: the viewport, or rectangles inside it, of the target and the depth buffer.
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 0.5f, 0), D3D_OK);
  EXPECT_EQ(At(3, 3), 0x102030u);
  // Half of 65535 is 32767.5, which is rounded up to 32768.
  EXPECT_EQ(Depth(3, 3), 32768u);
  // The right and bottom edges are exclusive, so columns 1 and 2 are cleared and column 3 is not.
  // The bottom edge of 9 lies below the 4 rows and is cut off there instead of being refused.
  D3DRECT r = {1, 1, 3, 9};
  EXPECT_EQ(device_->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFFFFFF, 0, 0), D3D_OK);
  EXPECT_EQ(At(0, 0), 0x102030u);
  EXPECT_EQ(At(1, 1), 0xFFFFFFu);
  EXPECT_EQ(At(2, 3), 0xFFFFFFu);
  EXPECT_EQ(At(3, 3), 0x102030u);
  // The 16-bit depth buffer carries no stencil bits, so the request is an error, not a clear that
  // does nothing.
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0, 0), D3DERR_STENCILBUFFER_NOTPRESENT);

  // Without a z-buffer there is nothing to clear.
  IDirectDrawSurface7* bare = Target(4, 4, FormatX888());
  ASSERT_EQ(device_->SetRenderTarget(bare, 0), D3D_OK);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3DERR_ZBUFFER_NOTPRESENT);
  IDirectDrawSurface7* now = nullptr;
  ASSERT_EQ(device_->GetRenderTarget(&now), D3D_OK);
  EXPECT_EQ(now, bare);
  // GetRenderTarget adds a reference for the caller, which is given back here.
  now->Release();
  // A refused surface must not become the target; the scene calls below go on with the one set
  // before.
  EXPECT_EQ(device_->SetRenderTarget(Surface(4, 4, DDSCAPS_OFFSCREENPLAIN, FormatX888()), 0), DDERR_INVALIDCAPS);

  // A lost target refuses the scene until it is restored.
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(device_->BeginScene(), DDERR_SURFACELOST);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0, 0), DDERR_SURFACELOST);
  EXPECT_EQ(dd_->RestoreAllSurfaces(), DD_OK);
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  // Lost inside the scene: EndScene fails and keeps the scene open until it can end it.
  ddraw::LoseAllSurfaces();
  EXPECT_EQ(device_->EndScene(), DDERR_SURFACELOST);
  EXPECT_EQ(device_->BeginScene(), D3DERR_SCENE_IN_SCENE);
  EXPECT_EQ(dd_->RestoreAllSurfaces(), DD_OK);
  // The failed EndScene left the scene open, so it can be ended properly once the surfaces are
  // restored, and a further EndScene finds no scene.
  EXPECT_EQ(device_->EndScene(), D3D_OK);
  EXPECT_EQ(device_->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
}

TEST_F(D3DDevice, ClearWritesItsRectangleWholeAndNothingBeside) {
  // Runs of every length class the clear writes (a few bytes, under a wide store, many wide
  // stores with a tail), rows with and without a gap between them, 2- and 4-byte pixels.
  struct Case {
    DWORD width;
    bool wide_pixels;  // X888 with a 32-bit z-buffer, else 565 with a 16-bit one
    D3DRECT rect;      // x2 == 0: the whole viewport
  };
  // Rows range from 4 bytes, a single X888 pixel at x 3, to 600 bytes for 150 such pixels. The
  // rectangle from x 2 to 141 leaves a gap between rows, while the one from 0 to 150 leaves none.
  const Case cases[] = {
      {150, true, {0, 0, 0, 0}},     {150, true, {0, 1, 150, 3}},  {150, true, {3, 1, 4, 3}},
      {150, true, {1, 0, 6, 2}},     {150, true, {2, 1, 141, 4}},  {77, false, {0, 0, 0, 0}},
      {77, false, {5, 1, 13, 3}},    {77, false, {1, 0, 76, 4}},   {160, false, {0, 2, 160, 4}},
      {160, false, {9, 0, 26, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << (c.wide_pixels ? " x888 " : " 565 ") << c.rect.x1 << ","
                                    << c.rect.y1 << "-" << c.rect.x2 << "," << c.rect.y2);
    Start(c.width, 4, c.wide_pixels ? FormatX888() : Format565(), c.wide_pixels ? 32 : 16);
    // Lays down a background first. The second clear uses the opposite of it in colour and in
    // depth, so a pixel missed inside or touched outside the rectangle shows up in either buffer.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 0.0f, 0), D3D_OK);
    // The whole viewport is asked for with a count of 0 and no rectangles; the zero rectangle of
    // the table is never passed on.
    const bool whole = c.rect.x2 == 0;
    D3DRECT r = c.rect;
    ASSERT_EQ(device_->Clear(whole ? 0 : 1, whole ? nullptr : &r, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFF00,
                             1.0f, 0),
              D3D_OK);
    const uint32_t far = c.wide_pixels ? 0xFFFFFFFFu : 0xFFFFu;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < static_cast<int>(c.width); ++x) {
        // Same half-open edges as the clear: x1 and y1 belong to the rectangle, x2 and y2 do not.
        const bool in = whole || (x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2);
        // Both colours have channels that are either empty or full, so the values read back are
        // the same from 565 as from X888.
        ASSERT_EQ(At(x, y), in ? 0xFFFF00u : 0x0000FFu) << x << "," << y;
        ASSERT_EQ(Depth(x, y), in ? far : 0u) << x << "," << y;
      }
    // The next case starts a device of its own, so this one is released and its pointer cleared.
    device_->Release();
    device_ = nullptr;
  }
}

TEST_F(D3DDevice, TexturesAreHeldAndAnsweredPerStage) {
  Start(4, 4, FormatX888());
  IDirectDrawSurface7* tex = Texture(2, 2, Format565(), {0, 0, 0, 0});
  EXPECT_EQ(device_->SetTexture(0, tex), D3D_OK);
  EXPECT_EQ(device_->SetTexture(1, tex), D3D_OK);
  IDirectDrawSurface7* got = nullptr;
  ASSERT_EQ(device_->GetTexture(1, &got), D3D_OK);
  EXPECT_EQ(got, tex);
  // The caller's reference, two stages and GetTexture's.
  EXPECT_EQ(got->AddRef(), 5u);
  got->Release();
  got->Release();
  EXPECT_EQ(device_->SetTexture(1, nullptr), D3D_OK);
  // An empty stage is not an error: the call succeeds and answers null.
  ASSERT_EQ(device_->GetTexture(1, &got), D3D_OK);
  EXPECT_EQ(got, nullptr);
  // The surface needs the texture capability even though its size and format are the same as the
  // accepted texture's.
  EXPECT_EQ(device_->SetTexture(0, Surface(2, 2, DDSCAPS_OFFSCREENPLAIN, Format565())), DDERR_INVALIDPARAMS);
  EXPECT_EQ(device_->SetTexture(8, tex), DDERR_INVALIDPARAMS);
}

TEST_F(D3DDevice, VertexBufferLockAndOptimizeRules) {
  Start(4, 4, FormatX888());
  D3DVERTEXBUFFERDESC desc = {sizeof desc, D3DVBCAPS_SYSTEMMEMORY, D3DFVF_LVERTEX, 100};
  IDirect3DVertexBuffer7* vb = nullptr;
  ASSERT_EQ(d3d_->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
  void* data = nullptr;
  DWORD size = 0;
  ASSERT_EQ(vb->Lock(DDLOCK_WAIT | DDLOCK_WRITEONLY, &data, &size), D3D_OK);
  // The size is in bytes, not vertices, and the output is optional: later locks pass null for it.
  EXPECT_EQ(size, 100u * sizeof(D3DLVERTEX));
  auto* v = static_cast<D3DLVERTEX*>(data);
  // Writes the last of the 100 vertices, so the read after the second lock shows that the memory
  // is one array to its end and keeps its contents across an unlock.
  v[99] = D3DLVERTEX(D3DVECTOR(1, 2, 3), 0xFF00FF00, 1, 0.5f, 0.25f);  // one contiguous array
  void* again = nullptr;
  EXPECT_EQ(vb->Lock(DDLOCK_WAIT, &again, nullptr), D3DERR_VERTEXBUFFERLOCKED);
  // A locked buffer cannot be drawn or optimised.
  device_->BeginScene();
  EXPECT_EQ(device_->DrawPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 3, 0), D3DERR_VERTEXBUFFERLOCKED);
  EXPECT_EQ(vb->Optimize(device_, 0), D3DERR_VERTEXBUFFERLOCKED);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  // Locks must be paired: an unlock without one is reported instead of ignored.
  EXPECT_EQ(vb->Unlock(), D3DERR_VERTEXBUFFERUNLOCKFAILED);
  ASSERT_EQ(vb->Lock(DDLOCK_READONLY, &data, nullptr), D3D_OK);
  EXPECT_EQ(static_cast<D3DLVERTEX*>(data)[99].color, 0xFF00FF00u);
  vb->Unlock();
  EXPECT_EQ(device_->DrawPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 3, 0), D3D_OK);
  // Vertices 98 to 100 are asked for, but the last one in the buffer is 99.
  EXPECT_EQ(device_->DrawPrimitiveVB(D3DPT_TRIANGLELIST, vb, 98, 3, 0), DDERR_INVALIDPARAMS);
  // The call declares 5 vertices from 0, so indices 0 to 4 are allowed. Index 5 is refused
  // although the buffer itself holds 100 vertices.
  WORD far_index[3] = {0, 1, 5};
  EXPECT_EQ(device_->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 5, far_index, 3, 0), DDERR_INVALIDPARAMS);

  // Optimising works once and cannot be undone: a second attempt fails, and so does each later
  // lock, which means the data has to be complete before this call.
  EXPECT_EQ(vb->Optimize(device_, 0), D3D_OK);
  EXPECT_EQ(vb->Optimize(device_, 0), D3DERR_VERTEXBUFFEROPTIMIZED);
  EXPECT_EQ(vb->Lock(DDLOCK_WAIT, &data, nullptr), D3DERR_VERTEXBUFFEROPTIMIZED);
  // The caller fills in the structure's size before the call; the other fields start at 0, so what
  // is read below was written by it.
  D3DVERTEXBUFFERDESC got = {sizeof got, 0, 0, 0};
  ASSERT_EQ(vb->GetVertexBufferDesc(&got), D3D_OK);
  EXPECT_EQ(got.dwFVF, D3DFVF_LVERTEX);
  EXPECT_EQ(got.dwNumVertices, 100u);
  EXPECT_EQ(got.dwCaps, D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_OPTIMIZED);
  // Still drawable after optimising.
  EXPECT_EQ(device_->DrawPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 3, 0), D3D_OK);
  device_->EndScene();
  // A count of 0 shows that the device kept no reference from the draws above.
  EXPECT_EQ(vb->Release(), 0u);

  D3DVERTEXBUFFERDESC bad = {sizeof bad, 0, 0x1C5, 10};
  EXPECT_EQ(d3d_->CreateVertexBuffer(&bad, &vb, 0), D3DERR_INVALIDVERTEXFORMAT);
  // The vertex format is fine this time, but a buffer of no vertices is refused, with a different
  // error from that for a bad format.
  bad = {sizeof bad, 0, D3DFVF_TLVERTEX, 0};
  EXPECT_EQ(d3d_->CreateVertexBuffer(&bad, &vb, 0), DDERR_INVALIDPARAMS);
}

// The setting is switched on after one buffer exists, so it has to fail locks of existing buffers
// as well as the creation of new ones.
TEST_F(D3DDevice, VertexBufferFailureSetting) {
  Start(4, 4, FormatX888());
  D3DVERTEXBUFFERDESC desc = {sizeof desc, 0, 0x152, 6};
  IDirect3DVertexBuffer7* vb = nullptr;
  ASSERT_EQ(d3d_->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
  win::d3d::TestSettings s;
  s.fail_vertex_buffers = true;
  win::d3d::SetTestSettings(s);
  // Starts as a non-null pointer, so the check below proves that a failed lock clears its output
  // and leaves no stale address behind.
  void* data = reinterpret_cast<void*>(1);
  EXPECT_TRUE(FAILED(vb->Lock(DDLOCK_WAIT, &data, nullptr)));
  EXPECT_EQ(data, nullptr);
  IDirect3DVertexBuffer7* other = nullptr;
  EXPECT_EQ(d3d_->CreateVertexBuffer(&desc, &other, 0), D3DERR_VBUF_CREATE_FAILED);
  EXPECT_EQ(other, nullptr);
  // With default settings back, the same buffer locks again: the earlier failure neither damaged
  // it nor left it counted as locked.
  win::d3d::SetTestSettings({});
  EXPECT_EQ(vb->Lock(DDLOCK_WAIT, &data, nullptr), D3D_OK);
  vb->Unlock();
  vb->Release();
}

}  // namespace
}  // namespace d3d_test
