// IDirect3DDevice7: scenes, render targets, viewport, transforms, material, lights, render and
// texture stage states, textures and clearing. Drawing is in draw.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d/internal.h"
#include "platform/pixels/fill.h"

namespace win::d3d {

namespace {

constexpr DWORD kUnknown = 0xDEADBEEF;  // marks a render state number Direct3D 7 does not have

// A row gives one render state and the value a new device starts with. Float states such as the
// fog distances hold the bits of the float, as 0x3F800000 does for 1.0f.
struct StateDefault {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

// Direct3D 7's documented defaults. ZENABLE depends on the target's z-buffer (set at creation).
const StateDefault kRenderStateDefaults[] = {
    {D3DRENDERSTATE_ANTIALIAS, 0},
    {D3DRENDERSTATE_TEXTUREPERSPECTIVE, TRUE},
    {D3DRENDERSTATE_ZENABLE, D3DZB_FALSE},
    {D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID},
    {D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRENDERSTATE_LINEPATTERN, 0},
    {D3DRENDERSTATE_ZWRITEENABLE, TRUE},
    {D3DRENDERSTATE_ALPHATESTENABLE, FALSE},
    {D3DRENDERSTATE_LASTPIXEL, TRUE},
    {D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE},
    {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO},
    {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},
    {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRENDERSTATE_ALPHAREF, 0},
    {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRENDERSTATE_DITHERENABLE, FALSE},
    {D3DRENDERSTATE_ALPHABLENDENABLE, FALSE},
    {D3DRENDERSTATE_FOGENABLE, FALSE},
    {D3DRENDERSTATE_SPECULARENABLE, FALSE},
    {D3DRENDERSTATE_ZVISIBLE, FALSE},
    {D3DRENDERSTATE_STIPPLEDALPHA, FALSE},
    {D3DRENDERSTATE_FOGCOLOR, 0},
    {D3DRENDERSTATE_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRENDERSTATE_FOGSTART, 0},             // 0.0f
    {D3DRENDERSTATE_FOGEND, 0x3F800000},      // 1.0f
    {D3DRENDERSTATE_FOGDENSITY, 0x3F800000},  // 1.0f
    {D3DRENDERSTATE_EDGEANTIALIAS, FALSE},
    {D3DRENDERSTATE_COLORKEYENABLE, FALSE},
    {D3DRENDERSTATE_ZBIAS, 0},
    {D3DRENDERSTATE_RANGEFOGENABLE, FALSE},
    {D3DRENDERSTATE_STENCILENABLE, FALSE},
    {D3DRENDERSTATE_STENCILFAIL, 1},  // D3DSTENCILOP_KEEP
    {D3DRENDERSTATE_STENCILZFAIL, 1},
    {D3DRENDERSTATE_STENCILPASS, 1},
    {D3DRENDERSTATE_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRENDERSTATE_STENCILREF, 0},
    {D3DRENDERSTATE_STENCILMASK, 0xFFFFFFFF},
    {D3DRENDERSTATE_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRENDERSTATE_WRAP0, 0},
    {D3DRENDERSTATE_WRAP1, 0},
    {D3DRENDERSTATE_WRAP2, 0},
    {D3DRENDERSTATE_WRAP3, 0},
    {D3DRENDERSTATE_WRAP4, 0},
    {D3DRENDERSTATE_WRAP5, 0},
    {D3DRENDERSTATE_WRAP6, 0},
    {D3DRENDERSTATE_WRAP7, 0},
    {D3DRENDERSTATE_CLIPPING, TRUE},
    {D3DRENDERSTATE_LIGHTING, TRUE},
    {D3DRENDERSTATE_EXTENTS, FALSE},
    {D3DRENDERSTATE_AMBIENT, 0},
    {D3DRENDERSTATE_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRENDERSTATE_COLORVERTEX, TRUE},
    {D3DRENDERSTATE_LOCALVIEWER, TRUE},
    {D3DRENDERSTATE_NORMALIZENORMALS, FALSE},
    {D3DRENDERSTATE_COLORKEYBLENDENABLE, FALSE},
    {D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRENDERSTATE_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRENDERSTATE_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRENDERSTATE_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRENDERSTATE_VERTEXBLEND, 0},
    {D3DRENDERSTATE_CLIPPLANEENABLE, 0},
};

// The defaults table also serves as the list of states the device accepts, so adding a row makes a
// state both initialised and settable, and removing one makes SetRenderState and GetRenderState
// refuse it.
bool KnownState(D3DRENDERSTATETYPE state) {
  for (const StateDefault& d : kRenderStateDefaults)
    if (d.state == state) return true;
  return false;
}

// The numbers run in two blocks with a gap between them: 1 to 6 hold world, view, projection and
// the three extra worlds, 16 to 23 the texture matrices. SetTransform and GetTransform rely on
// this check, because their default case subtracts TEXTURE0 to get an array index.
bool ValidTransform(D3DTRANSFORMSTATETYPE t) {
  return (t >= D3DTRANSFORMSTATE_WORLD && t <= D3DTRANSFORMSTATE_WORLD3) ||
         (t >= D3DTRANSFORMSTATE_TEXTURE0 && t <= D3DTRANSFORMSTATE_TEXTURE7);
}

D3DMATRIX Identity() { return D3DMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

// Returns a times b with rows in memory order, so with row vectors a acts first and b second. The
// result is built in a separate array, so no element is read after it has been overwritten.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  float x[4][4], y[4][4], r[4][4];
  std::memcpy(x, &a, sizeof x);
  std::memcpy(y, &b, sizeof y);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j] + x[i][3] * y[3][j];
  D3DMATRIX m;
  std::memcpy(&m, r, sizeof m);
  return m;
}

bool ValidLight(const D3DLIGHT7& l) {
  // Infinities and NaN in a position or direction would spread through the lighting sums, so both
  // vectors must be finite for every light type, even where the type makes no use of one of them.
  auto finite3 = [](const D3DVECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  if (l.dltType != D3DLIGHT_POINT && l.dltType != D3DLIGHT_SPOT && l.dltType != D3DLIGHT_DIRECTIONAL) return false;
  // Spot and directional lights need a direction, and a zero vector has none. A point light may
  // leave it zero. A NaN direction passes this comparison and is caught by the finite test that
  // follows.
  if (l.dltType != D3DLIGHT_POINT && SquareMagnitude(l.dvDirection) == 0) return false;
  if (!finite3(l.dvPosition) || !finite3(l.dvDirection)) return false;
  if (l.dltType != D3DLIGHT_DIRECTIONAL) {
    // Written as a negated range test so that NaN, for which each comparison is false, is refused
    // too. Directional lights skip the range and attenuation tests.
    if (!(l.dvRange >= 0 && l.dvRange <= D3DLIGHT_RANGE_MAX)) return false;
    if (!(l.dvAttenuation0 >= 0 && l.dvAttenuation1 >= 0 && l.dvAttenuation2 >= 0)) return false;
  }
  if (l.dltType == D3DLIGHT_SPOT) {
    // The inner cone angle must fit within the outer one, and the outer one may not exceed pi:
    // theta 0.5 with phi 1.0 passes, theta 1.0 with phi 0.5 does not.
    if (!(l.dvTheta >= 0 && l.dvPhi >= l.dvTheta && l.dvPhi <= 3.14159266f)) return false;
  }
  return true;
}

}  // namespace

// The device holds a reference to both the Direct3D object and the target until its destructor
// runs. The target must already have pixels, because its size is read here to set up the viewport.
Device::Device(Direct3D* d3d, DeviceKind kind, IDirectDrawSurface7* target) : d3d_(d3d), kind_(kind), target_(target) {
  d3d_->AddRef();
  target_->AddRef();
  DescribeDevice(kind_, caps_);
  platform::PixelBuffer* pixels = ddraw::SurfacePixels(target_);
  // The first viewport spans the whole target with depth from 0 to 1, so drawing and Clear work
  // before SetViewport is called.
  viewport_ = {0, 0, static_cast<DWORD>(pixels->width), static_cast<DWORD>(pixels->height), 0.0f, 1.0f};
  world_ = view_ = projection_ = Identity();
  for (D3DMATRIX& m : world_extra_) m = Identity();
  for (D3DMATRIX& m : texture_transform_) m = Identity();
  // An all-zero material is black in each colour and has zero specular power.
  std::memset(&material_, 0, sizeof material_);
  // The marker goes in first and the table's values over it, so slots without a row keep the
  // marker. The opposite order would wipe out the defaults.
  std::fill(std::begin(rs_), std::end(rs_), kUnknown);
  for (const StateDefault& d : kRenderStateDefaults) rs_[d.state] = d.value;
  // This overrides the table's ZENABLE value, so it must come after the loop above. DepthBuffer
  // returns a counted reference, which is only needed here to learn that a z-buffer exists.
  if (IDirectDrawSurface7* z = DepthBuffer()) {
    rs_[D3DRENDERSTATE_ZENABLE] = D3DZB_TRUE;
    z->Release();
  }
  for (int s = 0; s < kStages; ++s) {
    DWORD* t = tss_[s];
    // Stage states not set below start at zero.
    std::fill(t, t + kStageStates, 0);
    // Only stage 0 is active at first: it multiplies the texture by the current colour and takes
    // alpha from the texture. The stages after it are disabled until a COLOROP is set for them.
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage starts out reading the texture coordinate set with its own number, so stage 2
    // uses set 2.
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    t[D3DTSS_ADDRESS] = D3DTADDRESS_WRAP;
    t[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
    t[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
    t[D3DTSS_MAGFILTER] = D3DTFG_POINT;
    t[D3DTSS_MINFILTER] = D3DTFN_POINT;
    t[D3DTSS_MIPFILTER] = D3DTFP_NONE;
    t[D3DTSS_MAXANISOTROPY] = 1;
  }
}

// Gives back the references taken by SetTexture, then those on the target and the Direct3D object,
// which the constructor or SetRenderTarget took.
Device::~Device() {
  for (IDirectDrawSurface7*& t : textures_) {
    if (t) t->Release();
    t = nullptr;
  }
  target_->Release();
  d3d_->Release();
}

HRESULT Device::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Only these two interfaces are offered. A successful query adds a reference that the caller
  // must release; for other ids the pointer stays null.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirect3DDevice7)) {
    AddRef();
    *object = static_cast<IDirect3DDevice7*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG Device::AddRef() { return ++refs_; }

ULONG Device::Release() {
  if (--refs_ > 0) return refs_;
  // No member may be touched after this, which is why the final count is returned as a literal 0.
  delete this;
  return 0;
}

// Looks up the z-buffer attached to the current target each time, so a change of target or
// attachment is seen at once. GetAttachedSurface adds a reference, so the caller must release a
// non-null result. Null means there is no z-buffer.
IDirectDrawSurface7* Device::DepthBuffer() const {
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_ZBUFFER;
  IDirectDrawSurface7* z = nullptr;
  if (FAILED(target_->GetAttachedSurface(&caps, &z))) return nullptr;
  return z;
}

// --- Capabilities and scenes -----------------------------------------------------------------

HRESULT Device::GetCaps(LPD3DDEVICEDESC7 desc) {
  if (!desc) return DDERR_INVALIDPARAMS;
  *desc = caps_;
  return D3D_OK;
}

HRESULT Device::EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  // The format is copied for each call, so a callback that writes to it changes only that copy.
  // Cancelling ends the listing early and still counts as success.
  for (DDPIXELFORMAT pf : TextureFormats())
    if (callback(&pf, context) == D3DENUMRET_CANCEL) break;
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  // Scenes don't nest: a second BeginScene fails and leaves the open scene as it is. A lost target
  // also fails, and then no scene is opened.
  if (in_scene_) return D3DERR_SCENE_IN_SCENE;
  HRESULT hr = target_->IsLost();
  if (FAILED(hr)) return hr;
  in_scene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!in_scene_) return D3DERR_SCENE_NOT_IN_SCENE;
  // Drawing is finished when each call returns; nothing is left to flush. A lost target keeps
  // the scene open, so that the caller can restore its surfaces and end the scene again.
  HRESULT hr = target_->IsLost();
  if (FAILED(hr)) return hr;
  in_scene_ = false;
  return D3D_OK;
}

HRESULT Device::GetDirect3D(LPDIRECT3D7* d3d) {
  if (!d3d) return DDERR_INVALIDPARAMS;
  // The reference added here belongs to the caller, who must release it.
  d3d_->AddRef();
  *d3d = d3d_;
  return D3D_OK;
}

// All checks come before any change, so a refused surface leaves the old target in place. The
// viewport and the render states, ZENABLE included, stay as they were; the flags argument is
// ignored.
HRESULT Device::SetRenderTarget(LPDIRECTDRAWSURFACE7 target, DWORD) {
  if (!target) return DDERR_INVALIDPARAMS;
  platform::PixelBuffer* pixels = ddraw::SurfacePixels(target);
  if (!pixels) return DDERR_INVALIDOBJECT;
  DDSCAPS2 caps{};
  if (FAILED(target->GetCaps(&caps))) return DDERR_INVALIDOBJECT;
  if (!(caps.dwCaps & DDSCAPS_3DDEVICE)) return DDERR_INVALIDCAPS;
  TargetFormat format;
  if (!ClassifyTarget(pixels->format, format)) return DDERR_INVALIDPIXELFORMAT;
  // The new target is referenced before the old one is released. If both are the same surface and
  // the device holds its last reference, releasing first would destroy it.
  target->AddRef();
  target_->Release();
  target_ = target;
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(LPDIRECTDRAWSURFACE7* target) {
  if (!target) return DDERR_INVALIDPARAMS;
  target_->AddRef();
  *target = target_;
  return D3D_OK;
}

// All arguments and surfaces are checked before the first pixel is written, so a failed call
// clears nothing, not even the colour target. The stencil value is ignored, since a stencil clear
// is refused.
HRESULT Device::Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD) {
  // At least one of the three clear flags must be set, and no other bits.
  if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return DDERR_INVALIDPARAMS;
  if (count > 0 && !rects) return DDERR_INVALIDPARAMS;
  platform::PixelBuffer* pixels = ddraw::SurfacePixels(target_);
  if (!pixels) return DDERR_INVALIDOBJECT;
  HRESULT hr = target_->IsLost();
  if (FAILED(hr)) return hr;
  platform::PixelBuffer* depth = nullptr;
  platform::PendingFill* pending = nullptr;
  IDirectDrawSurface7* zsurface = nullptr;
  if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
    zsurface = DepthBuffer();
    // When both depth and stencil are asked for and there is no z-buffer, the depth error is the
    // one reported.
    if (!zsurface) return (flags & D3DCLEAR_ZBUFFER) ? D3DERR_ZBUFFER_NOTPRESENT : D3DERR_STENCILBUFFER_NOTPRESENT;
    zsurface->Release();  // the target's attachment keeps it
    // None of the depth formats on offer has stencil bits.
    if (flags & D3DCLEAR_STENCIL) return D3DERR_STENCILBUFFER_NOTPRESENT;
    hr = zsurface->IsLost();
    if (FAILED(hr)) return hr;
    // Returns the depth pixels and also sets pending, the deferred fill for that surface. It stays
    // null while the surface is locked, and the fills below must then be done at once.
    depth = ddraw::SurfaceMemory(zsurface, pending);
    if (!depth) return DDERR_INVALIDOBJECT;
  }
  // Clearing covers the viewport, or the given rectangles within it.
  RECT vp = {static_cast<LONG>(viewport_.dwX), static_cast<LONG>(viewport_.dwY),
             static_cast<LONG>(std::min<uint64_t>(uint64_t{viewport_.dwX} + viewport_.dwWidth, pixels->width)),
             static_cast<LONG>(std::min<uint64_t>(uint64_t{viewport_.dwY} + viewport_.dwHeight, pixels->height))};
  std::vector<RECT> list;
  if (count == 0) {
    list.push_back(vp);
  } else {
    // Each rectangle is cut to the viewport. With a viewport from 0 to 640 across, a rectangle
    // from -10 to 700 becomes 0 to 640.
    for (DWORD i = 0; i < count; ++i)
      list.push_back({std::max(rects[i].x1, vp.left), std::max(rects[i].y1, vp.top), std::min(rects[i].x2, vp.right),
                      std::min(rects[i].y2, vp.bottom)});
  }
  uint32_t packed = pixels->format.Pack(color);
  uint32_t zvalue = 0;
  if (depth) {
    const uint32_t zmax = DepthMax(depth->format.bits);
    // A depth outside 0 to 1 is clamped, and one that is infinite or NaN becomes 1, the far end.
    float zc = std::isfinite(z) ? std::clamp(z, 0.0f, 1.0f) : 1.0f;
    // Scaled in double, because a float can't hold every value of a deep depth format, and rounded
    // to the nearest step. If zmax is 65535, a z of 0.5 gives 32767.5 and is stored as 32768.
    zvalue = static_cast<uint32_t>(std::llround(static_cast<double>(zc) * zmax));
  }
  for (const RECT& r : list) {
    // A rectangle wholly outside the viewport comes out of the cut inverted, such as left 700 and
    // right 640, and is dropped here together with empty ones.
    if (r.left >= r.right || r.top >= r.bottom) continue;
    if (flags & D3DCLEAR_TARGET) platform::FillPixels(*pixels, r.left, r.top, r.right, r.bottom, packed);
    if (!depth) continue;
    // The rectangles were cut to the colour target, whose size may differ from that of the depth
    // buffer, so the far edges are cut again for the depth fill.
    const LONG right = std::min<LONG>(r.right, depth->width), bottom = std::min<LONG>(r.bottom, depth->height);
    // The whole buffer is filled as the drawing reaches its rows (a frame clears it twice
    // before it draws); part of it at once, over the rows still pending; all of it at once
    // while it is locked.
    if (pending && r.left == 0 && r.top == 0 && right == depth->width && bottom == depth->height) {
      pending->Start(*depth, zvalue);
    } else {
      // Rows with a fill still waiting must get it before this rectangle is written. Otherwise the
      // older fill would reach them later and overwrite the new depth.
      if (pending) pending->Rows(*depth, r.top, bottom);
      platform::FillPixels(*depth, r.left, r.top, right, bottom, zvalue);
    }
  }
  return D3D_OK;
}

// --- Transforms and viewport -----------------------------------------------------------------

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) {
  // A null matrix or an unknown type is refused before anything is stored. The matrix is copied,
  // so the caller may reuse its own afterwards.
  if (!matrix || !ValidTransform(type)) return DDERR_INVALIDPARAMS;
  switch (type) {
    case D3DTRANSFORMSTATE_WORLD:
      world_ = *matrix;
      break;
    case D3DTRANSFORMSTATE_VIEW:
      view_ = *matrix;
      break;
    case D3DTRANSFORMSTATE_PROJECTION:
      projection_ = *matrix;
      break;
    case D3DTRANSFORMSTATE_WORLD1:
    case D3DTRANSFORMSTATE_WORLD2:
    case D3DTRANSFORMSTATE_WORLD3:
      // The extra world matrices are indexed from WORLD1, so WORLD2 goes to slot 1.
      world_extra_[type - D3DTRANSFORMSTATE_WORLD1] = *matrix;
      break;
    // Only texture types get this far, since ValidTransform refused the rest. TEXTURE3 goes to
    // slot 3.
    default:
      texture_transform_[type - D3DTRANSFORMSTATE_TEXTURE0] = *matrix;
      break;
  }
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) {
  if (!matrix || !ValidTransform(type)) return DDERR_INVALIDPARAMS;
  switch (type) {
    case D3DTRANSFORMSTATE_WORLD:
      *matrix = world_;
      break;
    case D3DTRANSFORMSTATE_VIEW:
      *matrix = view_;
      break;
    case D3DTRANSFORMSTATE_PROJECTION:
      *matrix = projection_;
      break;
    case D3DTRANSFORMSTATE_WORLD1:
    case D3DTRANSFORMSTATE_WORLD2:
    case D3DTRANSFORMSTATE_WORLD3:
      *matrix = world_extra_[type - D3DTRANSFORMSTATE_WORLD1];
      break;
    // As in SetTransform, only TEXTURE0 to TEXTURE7 can reach this case.
    default:
      *matrix = texture_transform_[type - D3DTRANSFORMSTATE_TEXTURE0];
      break;
  }
  return D3D_OK;
}

// The given matrix comes first: a row vector is transformed by it, then by the current one.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) {
  if (!matrix || !ValidTransform(type)) return DDERR_INVALIDPARAMS;
  D3DMATRIX current;
  // The result needs no check, because the type was validated above and the pointer is not null.
  GetTransform(type, &current);
  // If the current matrix scales by 2 and the given one moves x by 5, a point at x = 1 goes to 6
  // and then to 12.
  D3DMATRIX product = Multiply(*matrix, current);
  return SetTransform(type, &product);
}

HRESULT Device::SetViewport(LPD3DVIEWPORT7 viewport) {
  if (!viewport) return DDERR_INVALIDPARAMS;
  platform::PixelBuffer* pixels = ddraw::SurfacePixels(target_);
  if (!pixels) return DDERR_INVALIDOBJECT;
  const D3DVIEWPORT7& v = *viewport;
  if (v.dwWidth == 0 || v.dwHeight == 0) return DDERR_INVALIDPARAMS;
  // The sums are made in 64 bits so that they can't wrap. An X of 0xFFFFFFFF with a width of 2
  // would wrap to 1 in 32 bits and seem to fit; here it is refused.
  if (uint64_t{v.dwX} + v.dwWidth > static_cast<uint64_t>(pixels->width) ||
      uint64_t{v.dwY} + v.dwHeight > static_cast<uint64_t>(pixels->height))
    return DDERR_INVALIDPARAMS;
  // The negated form refuses NaN as well. MinZ and MaxZ may be equal, which puts everything at a
  // single depth.
  if (!(v.dvMinZ >= 0.0f && v.dvMaxZ <= 1.0f && v.dvMinZ <= v.dvMaxZ)) return DDERR_INVALIDPARAMS;
  viewport_ = v;
  return D3D_OK;
}

HRESULT Device::GetViewport(LPD3DVIEWPORT7 viewport) {
  if (!viewport) return DDERR_INVALIDPARAMS;
  *viewport = viewport_;
  return D3D_OK;
}

// --- Material and lights ---------------------------------------------------------------------

HRESULT Device::SetMaterial(LPD3DMATERIAL7 material) {
  if (!material) return DDERR_INVALIDPARAMS;
  // The values are stored as given, with no range check.
  material_ = *material;
  return D3D_OK;
}

HRESULT Device::GetMaterial(LPD3DMATERIAL7 material) {
  if (!material) return DDERR_INVALIDPARAMS;
  *material = material_;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, LPD3DLIGHT7 light) {
  if (!light || !ValidLight(*light)) return DDERR_INVALIDPARAMS;
  // Indexing creates the slot if the number is new. For an existing light only the properties
  // change, and it stays on or off as it was.
  lights_[index].light = *light;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, LPD3DLIGHT7 light) {
  if (!light) return DDERR_INVALIDPARAMS;
  // Uses find rather than indexing, so asking about a light that was never set doesn't create it.
  auto it = lights_.find(index);
  if (it == lights_.end()) return E_INVALIDARG;
  *light = it->second.light;
  return D3D_OK;
}

// Switches a light on or off, creating it first if SetLight never did. Even a call that turns an
// unknown light off leaves a slot behind, after which GetLight and GetLightEnable succeed for it.
HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  auto it = lights_.find(index);
  if (it == lights_.end()) {
    // A light never set is made with the default properties: white, shining along +z.
    LightSlot slot;
    std::memset(&slot.light, 0, sizeof slot.light);
    slot.light.dltType = D3DLIGHT_DIRECTIONAL;
    slot.light.dcvDiffuse = {1, 1, 1, 0};
    slot.light.dvDirection = {0, 0, 1};
    it = lights_.emplace(index, slot).first;
  }
  // The limit matters only when a light goes from off to on; enabling one that is already on
  // succeeds even at the limit. If the limit is 8 and eight lights are on, a ninth is refused and
  // stays off, though its slot remains.
  if (enable && !it->second.enabled) {
    DWORD on = 0;
    for (const auto& [i, s] : lights_) on += s.enabled ? 1 : 0;
    if (on >= caps_.dwMaxActiveLights) return E_INVALIDARG;
  }
  // Any nonzero value counts as on, and GetLightEnable reports it back as TRUE.
  it->second.enabled = enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  if (!enable) return DDERR_INVALIDPARAMS;
  auto it = lights_.find(index);
  if (it == lights_.end()) return E_INVALIDARG;
  *enable = it->second.enabled ? TRUE : FALSE;
  return D3D_OK;
}

// --- States ----------------------------------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // The range is tested so that the number can index rs_. KnownState then refuses numbers that fit
  // the array but have no row in the table. The value itself is not checked.
  if (state < 0 || state >= kRenderStates || !KnownState(state)) return DDERR_INVALIDPARAMS;
  rs_[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) {
  if (!value) return DDERR_INVALIDPARAMS;
  if (state < 0 || state >= kRenderStates || !KnownState(state)) return DDERR_INVALIDPARAMS;
  *value = rs_[state];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  // Types start at COLOROP, so type 0 is refused. The bounds keep both array indexes in range, and
  // GetTextureStageState applies the same ones.
  if (stage >= kStages || type < D3DTSS_COLOROP || type > D3DTSS_TEXTURETRANSFORMFLAGS) return DDERR_INVALIDPARAMS;
  tss_[stage][type] = value;
  // ADDRESS is shorthand for both axes and overwrites what ADDRESSU and ADDRESSV held. It doesn't
  // work backwards: setting one axis later leaves the stored ADDRESS value alone.
  if (type == D3DTSS_ADDRESS) tss_[stage][D3DTSS_ADDRESSU] = tss_[stage][D3DTSS_ADDRESSV] = value;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, LPDWORD value) {
  if (!value) return DDERR_INVALIDPARAMS;
  if (stage >= kStages || type < D3DTSS_COLOROP || type > D3DTSS_TEXTURETRANSFORMFLAGS) return DDERR_INVALIDPARAMS;
  *value = tss_[stage][type];
  return D3D_OK;
}

// Binds a texture to a stage and holds a reference to it until it is replaced or the device is
// destroyed. Null unbinds the stage. A surface that fails a check leaves the earlier texture
// bound.
HRESULT Device::SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) {
  if (stage >= kStages) return DDERR_INVALIDPARAMS;
  if (texture) {
    if (!ddraw::SurfacePixels(texture)) return DDERR_INVALIDOBJECT;
    DDSCAPS2 caps{};
    if (FAILED(texture->GetCaps(&caps))) return DDERR_INVALIDOBJECT;
    if (!(caps.dwCaps & DDSCAPS_TEXTURE)) return DDERR_INVALIDPARAMS;
    // Referenced before the old texture is released, so that binding the same surface again can't
    // drop its last reference in between.
    texture->AddRef();
  }
  if (textures_[stage]) textures_[stage]->Release();
  textures_[stage] = texture;
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* texture) {
  if (!texture || stage >= kStages) return DDERR_INVALIDPARAMS;
  *texture = textures_[stage];
  // An empty stage gives a null pointer and still succeeds. Otherwise the caller receives a
  // reference to release.
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}

// Checks whether the current stage states can be drawn and returns the error for the first setting
// that can't. It only reads state, and when all is well it reports a single pass.
HRESULT Device::ValidateDevice(LPDWORD passes) {
  constexpr DWORD kOps[] = {D3DTOP_DISABLE,
                            D3DTOP_SELECTARG1,
                            D3DTOP_SELECTARG2,
                            D3DTOP_MODULATE,
                            D3DTOP_MODULATE2X,
                            D3DTOP_MODULATE4X,
                            D3DTOP_ADD,
                            D3DTOP_ADDSIGNED,
                            D3DTOP_ADDSIGNED2X,
                            D3DTOP_SUBTRACT,
                            D3DTOP_ADDSMOOTH,
                            D3DTOP_BLENDDIFFUSEALPHA,
                            D3DTOP_BLENDTEXTUREALPHA,
                            D3DTOP_BLENDFACTORALPHA,
                            D3DTOP_BLENDCURRENTALPHA};
  auto supported = [&](DWORD op, bool colour) {
    if (std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps)) return true;
    // The two bump mapping operations are accepted only for colour, and only if the device's caps
    // announce them.
    return colour && (caps_.dwTextureOpCaps & D3DTEXOPCAPS_BUMPENVMAP) &&
           (op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE);
  };
  for (int s = 0; s < caps_.wMaxTextureBlendStages; ++s) {
    // The first disabled stage ends the chain, so whatever is set in later stages is not looked
    // at.
    if (tss_[s][D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    if (!supported(tss_[s][D3DTSS_COLOROP], true)) return D3DERR_UNSUPPORTEDCOLOROPERATION;
    if (!supported(tss_[s][D3DTSS_ALPHAOP], false)) return D3DERR_UNSUPPORTEDALPHAOPERATION;
    // The mask removes modifier bits such as complement before the source is compared. SPECULAR,
    // 4, is the highest source accepted: a complemented texture, 0x12, is reduced to 2 and passes,
    // while 5 fails.
    for (int a : {D3DTSS_COLORARG1, D3DTSS_COLORARG2})
      if ((tss_[s][a] & D3DTA_SELECTMASK) > D3DTA_SPECULAR) return D3DERR_UNSUPPORTEDCOLORARG;
    for (int a : {D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
      if ((tss_[s][a] & D3DTA_SELECTMASK) > D3DTA_SPECULAR) return D3DERR_UNSUPPORTEDALPHAARG;
    // Only point and linear filters pass, so an anisotropic setting is reported as unsupported.
    // The mip filter is not checked.
    DWORD mag = tss_[s][D3DTSS_MAGFILTER], min = tss_[s][D3DTSS_MINFILTER];
    if ((mag != D3DTFG_POINT && mag != D3DTFG_LINEAR) || (min != D3DTFN_POINT && min != D3DTFN_LINEAR))
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
  }
  int used = 0;
  // The loop above stops at the device's stage limit, so this one counts the active chain over all
  // stages. With a limit of 2 and three stages enabled in a row, used is 3 and the call fails.
  for (int s = 0; s < kStages && tss_[s][D3DTSS_COLOROP] != D3DTOP_DISABLE; ++s) ++used;
  if (used > caps_.wMaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
  // The caller may pass null if it only wants the verdict.
  if (passes) *passes = 1;
  return D3D_OK;
}

// --- Not used by the system ------------------------------------------------------------------

HRESULT Device::BeginStateBlock() { return NotImplemented("IDirect3DDevice7::BeginStateBlock"); }
// The methods in this group ignore their arguments, pass their own name to NotImplemented and
// return its result. They write nothing to the caller's pointers, so outputs keep whatever they
// held before.
HRESULT Device::EndStateBlock(LPDWORD) { return NotImplemented("IDirect3DDevice7::EndStateBlock"); }
HRESULT Device::PreLoad(LPDIRECTDRAWSURFACE7) { return NotImplemented("IDirect3DDevice7::PreLoad"); }
HRESULT Device::SetClipStatus(LPD3DCLIPSTATUS) { return NotImplemented("IDirect3DDevice7::SetClipStatus"); }
HRESULT Device::GetClipStatus(LPD3DCLIPSTATUS) { return NotImplemented("IDirect3DDevice7::GetClipStatus"); }
HRESULT Device::DrawPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, LPD3DDRAWPRIMITIVESTRIDEDDATA, DWORD, DWORD) {
  return NotImplemented("IDirect3DDevice7::DrawPrimitiveStrided");
}
HRESULT Device::DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, LPD3DDRAWPRIMITIVESTRIDEDDATA, DWORD, LPWORD,
                                            DWORD, DWORD) {
  return NotImplemented("IDirect3DDevice7::DrawIndexedPrimitiveStrided");
}
HRESULT Device::ComputeSphereVisibility(LPD3DVECTOR, LPD3DVALUE, DWORD, DWORD, LPDWORD) {
  return NotImplemented("IDirect3DDevice7::ComputeSphereVisibility");
}
HRESULT Device::ApplyStateBlock(DWORD) { return NotImplemented("IDirect3DDevice7::ApplyStateBlock"); }
HRESULT Device::CaptureStateBlock(DWORD) { return NotImplemented("IDirect3DDevice7::CaptureStateBlock"); }
HRESULT Device::DeleteStateBlock(DWORD) { return NotImplemented("IDirect3DDevice7::DeleteStateBlock"); }
HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE, LPDWORD) {
  return NotImplemented("IDirect3DDevice7::CreateStateBlock");
}
HRESULT Device::Load(LPDIRECTDRAWSURFACE7, LPPOINT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD) {
  return NotImplemented("IDirect3DDevice7::Load");
}
HRESULT Device::SetClipPlane(DWORD, D3DVALUE*) { return NotImplemented("IDirect3DDevice7::SetClipPlane"); }
HRESULT Device::GetClipPlane(DWORD, D3DVALUE*) { return NotImplemented("IDirect3DDevice7::GetClipPlane"); }
HRESULT Device::GetInfo(DWORD, LPVOID, DWORD) { return NotImplemented("IDirect3DDevice7::GetInfo"); }

}  // namespace win::d3d
