// IDirect3D7: the devices on offer and their capabilities, z-buffer and texture formats,
// device creation and vertex buffers.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/d3d/internal.h"
#include "platform/win/not_implemented.h"

namespace win::d3d {

// --- Logging ---------------------------------------------------------------------------------

HRESULT NotImplemented(const char* name) {
  // Logs the call and supplies the error in one step, so a method can end with `return
  // NotImplemented(...)`, as Draw does for point lists and line strips.
  platform::NotImplemented("d3d", name);
  return E_NOTIMPL;
}

// This overload returns nothing because the caller carries on: `instead` says what happens in
// place of the missing feature, such as fog being "drawn without".
void NotImplemented(const char* name, const char* instead) { platform::NotImplemented("d3d", name, instead); }

// --- Devices ---------------------------------------------------------------------------------

namespace {

// One row ties a device's kind to its GUID and the texts shown to the application. Lookups in both
// directions and the enumeration walk the same table, so a new device needs a row here and a case
// in DeviceOffered.
struct DeviceInfo {
  DeviceKind kind;
  const GUID* id;
  const char* name;
  const char* description;
};

// In the order EnumDevices reports them.
const DeviceInfo kDevices[] = {
    {DeviceKind::Rgb, &IID_IDirect3DRGBDevice, "RGB Emulation", "Microsoft Direct3D RGB Software Emulation"},
    {DeviceKind::Hal, &IID_IDirect3DHALDevice, "Direct3D HAL",
     "Microsoft Direct3D Hardware acceleration through Direct3D HAL"},
    {DeviceKind::TnlHal, &IID_IDirect3DTnLHalDevice, "Direct3D T&L HAL",
     "Microsoft Direct3D Hardware Transform and Lighting acceleration capable device"},
};

// Builds an RGB format from its bit count and channel masks. A zero alpha mask means no alpha:
// X1R5G5B5 and A1R5G5B5 differ just in the mask 0x8000 and the DDPF_ALPHAPIXELS flag that follows
// from it.
DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
  DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  pf.dwFlags = DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0);
  pf.dwRGBBitCount = bits;
  pf.dwRBitMask = r;
  pf.dwGBitMask = g;
  pf.dwBBitMask = b;
  pf.dwRGBAlphaBitMask = a;
  return pf;
}

DDPIXELFORMAT Depth(DWORD bits) {
  DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  pf.dwFlags = DDPF_ZBUFFER;
  pf.dwZBufferBitDepth = bits;
  // 16 bits give 0xFFFF and 24 give 0xFFFFFF. 32 needs its own case, since shifting a 32-bit value
  // by 32 is undefined.
  pf.dwZBitMask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  return pf;
}

constexpr DWORD kTextureOps =
    D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 | D3DTEXOPCAPS_MODULATE |
    D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X | D3DTEXOPCAPS_ADD | D3DTEXOPCAPS_ADDSIGNED |
    D3DTEXOPCAPS_ADDSIGNED2X | D3DTEXOPCAPS_SUBTRACT | D3DTEXOPCAPS_ADDSMOOTH | D3DTEXOPCAPS_BLENDDIFFUSEALPHA |
    D3DTEXOPCAPS_BLENDTEXTUREALPHA | D3DTEXOPCAPS_BLENDFACTORALPHA | D3DTEXOPCAPS_BLENDCURRENTALPHA;
// Kept apart from kTextureOps so that the no_bump_mapping setting can withdraw these two
// operations together with the bump texture format.
constexpr DWORD kBumpOps = D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE;

void DescribePrimitives(D3DPRIMCAPS& p) {
  // Clearing first makes every capability not set below read as unsupported.
  std::memset(&p, 0, sizeof p);
  p.dwSize = sizeof p;
  p.dwMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
  p.dwRasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SUBPIXEL | D3DPRASTERCAPS_ZBIAS;
  if (GetTestSettings().hidden_surface_removal) p.dwRasterCaps |= D3DPRASTERCAPS_ZBUFFERLESSHSR;
  p.dwZCmpCaps = 0xFF;  // every comparison
  p.dwAlphaCmpCaps = 0xFF;
  p.dwSrcBlendCaps = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR | D3DPBLENDCAPS_INVSRCCOLOR |
                     D3DPBLENDCAPS_SRCALPHA | D3DPBLENDCAPS_INVSRCALPHA | D3DPBLENDCAPS_DESTALPHA |
                     D3DPBLENDCAPS_INVDESTALPHA | D3DPBLENDCAPS_DESTCOLOR | D3DPBLENDCAPS_INVDESTCOLOR |
                     D3DPBLENDCAPS_SRCALPHASAT | D3DPBLENDCAPS_BOTHSRCALPHA | D3DPBLENDCAPS_BOTHINVSRCALPHA;
  // The source factors without the three that apply to the source side alone, so a factor added to
  // the list above is offered for the destination too unless it is masked out here.
  p.dwDestBlendCaps =
      p.dwSrcBlendCaps & ~(D3DPBLENDCAPS_SRCALPHASAT | D3DPBLENDCAPS_BOTHSRCALPHA | D3DPBLENDCAPS_BOTHINVSRCALPHA);
  p.dwShadeCaps = D3DPSHADECAPS_COLORFLATRGB | D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARFLATRGB |
                  D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAFLATBLEND | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
  p.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_TRANSPARENCY;
  p.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR | D3DPTFILTERCAPS_MINFPOINT |
                          D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  p.dwTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_INDEPENDENTUV;
}

}  // namespace

// Leaves `kind` untouched when the GUID is unknown, so callers must test the result before reading
// it.
bool DeviceFromGuid(REFCLSID id, DeviceKind& kind) {
  for (const DeviceInfo& d : kDevices) {
    if (IsEqualGUID(id, *d.id)) {
      kind = d.kind;
      return true;
    }
  }
  return false;
}

const GUID& DeviceGuid(DeviceKind kind) {
  for (const DeviceInfo& d : kDevices)
    if (d.kind == kind) return *d.id;
  // A kind without a row in the table falls back to the RGB device, so the returned reference is
  // valid for any input.
  return IID_IDirect3DRGBDevice;
}

// The one test of whether a device exists for the application. Enumeration, device creation and
// the z-buffer formats all go through it, so a device hidden by a setting cannot be created by its
// GUID either. Both hardware kinds also disappear when the DirectDraw object is emulation only.
bool DeviceOffered(IDirectDraw7* ddraw, DeviceKind kind) {
  const TestSettings& t = GetTestSettings();
  switch (kind) {
    case DeviceKind::Rgb:
      return !t.hide_rgb;
    case DeviceKind::Hal:
      return !t.hide_hal && !ddraw::IsEmulationOnly(ddraw);
    case DeviceKind::TnlHal:
      return !t.hide_tnl_hal && !ddraw::IsEmulationOnly(ddraw);
  }
  return false;
}

// Fills the description from the kind and the test settings alone, starting from zero, so repeated
// calls under the same settings agree. The T&L device gets everything the HAL device has plus
// D3DDEVCAPS_HWTRANSFORMANDLIGHT.
void DescribeDevice(DeviceKind kind, D3DDEVICEDESC7& d) {
  const TestSettings& t = GetTestSettings();
  std::memset(&d, 0, sizeof d);
  d.dwDevCaps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
                D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX;
  if (kind != DeviceKind::Rgb)
    d.dwDevCaps |= D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                   D3DDEVCAPS_HWRASTERIZATION;
  if (kind == DeviceKind::TnlHal) d.dwDevCaps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  DescribePrimitives(d.dpcTriCaps);
  DescribePrimitives(d.dpcLineCaps);
  d.dwDeviceRenderBitDepth = DDBD_16 | DDBD_32;
  d.dwDeviceZBufferBitDepth = DDBD_16 | DDBD_24 | DDBD_32;
  d.dwMinTextureWidth = 1;
  d.dwMinTextureHeight = 1;
  d.dwMaxTextureWidth = 2048;
  d.dwMaxTextureHeight = 2048;
  d.dwMaxTextureRepeat = 8192;
  d.dwMaxTextureAspectRatio = 2048;
  d.dwMaxAnisotropy = 1;
  // The low word of dwFVFCaps is the number of texture coordinate sets. It moves together with the
  // two stage limits below, so a one-stage device offers one set, one blend stage and one texture.
  d.dwFVFCaps = t.one_texture_stage ? 1 : 2;
  d.dwTextureOpCaps = kTextureOps | (t.no_bump_mapping ? 0 : kBumpOps);
  d.wMaxTextureBlendStages = t.one_texture_stage ? 1 : 2;
  d.wMaxSimultaneousTextures = t.one_texture_stage ? 1 : 2;
  d.dwMaxActiveLights = 8;
  d.dvMaxVertexW = 1.0e10f;
  d.deviceGUID = DeviceGuid(kind);
  d.dwVertexProcessingCaps = D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                             D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
}

std::vector<DDPIXELFORMAT> TextureFormats() {
  std::vector<DDPIXELFORMAT> list = {
      Rgb(16, 0xF800, 0x07E0, 0x001F, 0),                // R5G6B5
      Rgb(16, 0x7C00, 0x03E0, 0x001F, 0),                // X1R5G5B5
      Rgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000),           // A1R5G5B5
      Rgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000),           // A4R4G4B4
      Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF, 0),          // X8R8G8B8
      Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000)  // A8R8G8B8
  };
  // Under the same setting DescribeDevice drops the bump operations, so format and operations are
  // offered or withheld together.
  if (!GetTestSettings().no_bump_mapping) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_BUMPDUDV;  // signed du in the low byte, dv in the high byte
    pf.dwBumpBitCount = 16;
    pf.dwBumpDuBitMask = 0x00FF;
    pf.dwBumpDvBitMask = 0xFF00;
    list.push_back(pf);
  }
  return list;
}

// --- Vertex formats --------------------------------------------------------------------------

bool DecodeFvf(DWORD fvf, FvfLayout& l) {
  l = FvfLayout();
  l.fvf = fvf;
  if (fvf & (D3DFVF_RESERVED0 | D3DFVF_RESERVED2)) return false;
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  uint32_t off = 0;
  if (pos == D3DFVF_XYZ) {
    off = 12;
  } else if (pos == D3DFVF_XYZRHW) {
    off = 16;
    l.transformed = true;
    // Pre-transformed vertices are already lit, so a normal has no place in them; the reserved
    // word is refused as well.
    if (fvf & (D3DFVF_NORMAL | D3DFVF_RESERVED1)) return false;
  } else {
    // Blended positions are logged as missing, while a code with no position at all fails without
    // a message.
    if (pos) NotImplemented("vertex blending (D3DFVF_XYZB1..5)");
    return false;
  }
  if (fvf & D3DFVF_RESERVED1) off += 4;  // D3DLVERTEX's reserved word
  if (fvf & D3DFVF_NORMAL) {
    l.normal = static_cast<int>(off);
    off += 12;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    l.diffuse = static_cast<int>(off);
    off += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    l.specular = static_cast<int>(off);
    off += 4;
  }
  l.tex_count = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  // The count field can hold up to 15, but the size bits have room for eight sets; this check also
  // comes before the loop that writes the per-set entries.
  if (l.tex_count > 8) return false;
  for (int i = 0; i < l.tex_count; ++i) {
    // Two bits per set, starting at bit 16. The codes do not run in order of size: 0 means two
    // floats, 1 three, 2 four and 3 one, so a plain format with no size bits gets the usual u, v
    // pairs.
    DWORD size_code = (fvf >> (16 + 2 * i)) & 3;
    int size = size_code == 0 ? 2 : (size_code == 1 ? 3 : (size_code == 2 ? 4 : 1));
    l.tex[i] = static_cast<int>(off);
    l.tex_size[i] = size;
    off += 4 * size;
  }
  // Size bits of sets the format does not have must be clear.
  if (l.tex_count < 8 && (fvf >> (16 + 2 * l.tex_count)) != 0) return false;
  l.stride = off;
  return true;
}

// --- IDirect3D7 ------------------------------------------------------------------------------

HRESULT QueryDirect3D(IDirectDraw7* ddraw, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(iid, IID_IDirect3D7)) return E_NOINTERFACE;
  *object = static_cast<IDirect3D7*>(new Direct3D(ddraw));
  return S_OK;
}

// The reference held until the destructor keeps the DirectDraw object alive for later calls, which
// ask it whether it is emulation only.
Direct3D::Direct3D(IDirectDraw7* ddraw) : ddraw_(ddraw) { ddraw_->AddRef(); }

Direct3D::~Direct3D() { ddraw_->Release(); }

HRESULT Direct3D::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirect3D7)) {
    AddRef();
    *object = static_cast<IDirect3D7*>(this);
    return S_OK;
  }
  // Other interfaces of the DirectDraw object are not reachable from here; this request alone is
  // passed on to it.
  if (IsEqualIID(iid, IID_IDirectDraw7)) return ddraw_->QueryInterface(iid, object);
  return E_NOINTERFACE;
}

ULONG Direct3D::AddRef() { return ++refs_; }

ULONG Direct3D::Release() {
  if (--refs_ > 0) return refs_;
  // No member may be touched after this, which is why the result is a constant.
  delete this;
  return 0;
}

HRESULT Direct3D::EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  // The description is rebuilt for each device, so whatever a callback writes into it does not
  // reach the next one.
  for (const DeviceInfo& info : kDevices) {
    if (!DeviceOffered(ddraw_, info.kind)) continue;
    D3DDEVICEDESC7 desc;
    DescribeDevice(info.kind, desc);
    // The callback gets its own copies of the texts.
    std::string description = info.description, name = info.name;
    if (callback(description.data(), name.data(), &desc, context) == D3DENUMRET_CANCEL) break;
  }
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(REFCLSID device_id, LPDIRECTDRAWSURFACE7 target, LPDIRECT3DDEVICE7* device) {
  if (!device) return DDERR_INVALIDPARAMS;
  *device = nullptr;
  DeviceKind kind;
  // The order matters: `kind` is uninitialised until DeviceFromGuid succeeds, and the short
  // circuit keeps DeviceOffered from reading it before that.
  if (!DeviceFromGuid(device_id, kind) || !DeviceOffered(ddraw_, kind)) return D3DERR_INVALID_DEVICE;
  if (!target) return DDERR_INVALIDPARAMS;
  platform::PixelBuffer* pixels = ddraw::SurfacePixels(target);
  if (!pixels) return DDERR_INVALIDOBJECT;
  DDSCAPS2 caps{};
  if (FAILED(target->GetCaps(&caps))) return DDERR_INVALIDOBJECT;
  if (!(caps.dwCaps & DDSCAPS_3DDEVICE)) return DDERR_INVALIDCAPS;
  TargetFormat format;
  // The result in `format` is not kept; the call here refuses an unusable target early, and
  // PrepareRaster classifies the target again for each draw.
  if (!ClassifyTarget(pixels->format, format)) return DDERR_INVALIDPIXELFORMAT;
  *device = new Device(this, kind, target);
  return D3D_OK;
}

HRESULT Direct3D::CreateVertexBuffer(LPD3DVERTEXBUFFERDESC desc, LPDIRECT3DVERTEXBUFFER7* buffer, DWORD) {
  if (!buffer) return DDERR_INVALIDPARAMS;
  *buffer = nullptr;
  // The size is checked before any other field is read.
  if (!desc || desc->dwSize != sizeof(D3DVERTEXBUFFERDESC)) return DDERR_INVALIDPARAMS;
  if (GetTestSettings().fail_vertex_buffers) return D3DERR_VBUF_CREATE_FAILED;
  constexpr DWORD kCaps = D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY | D3DVBCAPS_DONOTCLIP;
  if (desc->dwCaps & ~kCaps) return DDERR_INVALIDPARAMS;
  // Draw refuses more than D3DMAXNUMVERTICES vertices too, so a full buffer can still be drawn in
  // one call.
  if (desc->dwNumVertices == 0 || desc->dwNumVertices > D3DMAXNUMVERTICES) return DDERR_INVALIDPARAMS;
  FvfLayout layout;
  // Decoded once here; the buffer carries the layout, and the draw calls that take a buffer use it
  // without decoding again.
  if (!DecodeFvf(desc->dwFVF, layout)) return D3DERR_INVALIDVERTEXFORMAT;
  DWORD caps = desc->dwCaps;
  // Without hardware there is no video memory to hold the buffer, so the flag is added even if the
  // caller left it out.
  if (ddraw::IsEmulationOnly(ddraw_)) caps |= D3DVBCAPS_SYSTEMMEMORY;
  *buffer = new VertexBuffer(layout, desc->dwNumVertices, caps);
  return D3D_OK;
}

HRESULT Direct3D::EnumZBufferFormats(REFCLSID device_id, LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  DeviceKind kind;
  // An unknown or hidden device is a bad parameter here, whereas CreateDevice answers
  // D3DERR_INVALID_DEVICE.
  if (!DeviceFromGuid(device_id, kind) || !DeviceOffered(ddraw_, kind)) return DDERR_INVALIDPARAMS;
  // The deepest first: the far plane of the game's views lies 100,000 near distances away.
  for (DWORD bits : {32u, 24u, 16u}) {
    DDPIXELFORMAT pf = Depth(bits);
    if (callback(&pf, context) == D3DENUMRET_CANCEL) break;
  }
  return D3D_OK;
}

HRESULT Direct3D::EvictManagedTextures() { return D3D_OK; }  // nothing is cached apart from the surfaces

}  // namespace win::d3d
