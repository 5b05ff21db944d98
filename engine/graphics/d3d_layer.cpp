/*
 * Brings up Direct3D 7 on top of the DirectDraw layer and wraps the calls made on its device. The
 * shared state is g_d3d (interfaces, capabilities and the last projection, camera, material and
 * ambient colour) and g_formats (the device's texture formats). D3D_Init must come first, but it
 * creates no device. D3D_ChangeDisplayMode does that, and it puts the remembered state on each new
 * device, so those values can be set before there is one. The thin wrappers pass through
 * HaveDevice and Wrapped, which log a failure and answer 0, so their callers cannot tell it from
 * D3D_OK.
 */
#include "engine/graphics/d3d_layer.h"

#include <cstdio>
#include <cstring>

#include "engine/files/log.h"
#include "engine/files/system_report.h"
#include "engine/graphics/textures.h"
#include "platform/kernel/format.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

const char* const kD3DLib = "d3dlib";

namespace {

// D3D_Init and D3D_Release clear this with memset, so its members must be types for which all zero
// bytes are a valid empty state.
D3DContext g_d3d;
// True once D3D_Init has its Direct3D interface, until D3D_Release. It does not mean that a device
// exists.
bool g_d3d_live = false;
// A default_index of -1 means that no format is the default.
TextureFormatTable g_formats = {0, {}, -1, 0};

constexpr float kPi = 3.1415927f;
// What a wrapper logs when there is no device to call.
constexpr HRESULT kNoDevice = DDERR_NO3D;

void LogFailure(const char* operation, HRESULT hr) { WriteLog("%s:%s: %s", kD3DLib, operation, GetErrorText(hr)); }

// True when the device can be called; otherwise the operation is logged.
bool HaveDevice(const char* operation) {
  if (g_d3d.device) return true;
  LogFailure(operation, kNoDevice);
  return false;
}

// The wrappers' common end: a failure is logged and reads 0.
HRESULT Wrapped(const char* operation, HRESULT hr) {
  // Success codes other than 0 pass through unchanged.
  if (FAILED(hr)) {
    LogFailure(operation, hr);
    return 0;
  }
  return hr;
}

// Decides where the z-buffer is placed and whether video memory is logged.
bool IsSoftwareDevice(const GUID& id) { return GuidEquals(&id, &IID_IDirect3DRGBDevice) != 0; }

// --- Device choice -------------------------------------------------------------------------

HRESULT EnumDevicesCallback(LPSTR description, LPSTR name, LPD3DDEVICEDESC7 desc, LPVOID context) {
  // The context is the GUID of the device in use. Its line gets a "*" and the others two blanks,
  // which keeps the columns aligned.
  const GUID* chosen = static_cast<const GUID*>(context);
  WriteLog("%-2s%s(%s)", GuidEquals(&desc->deviceGUID, chosen) ? "*" : "", description, name);
  return D3DENUMRET_OK;
}

// The flags are compared for equality, not tested as bits, so a format that also has
// DDPF_STENCILBUFFER is passed over. The match is copied straight into the surface description
// that CreateZBuffer uses next.
HRESULT EnumZBufferCallback(LPDDPIXELFORMAT format, LPVOID context) {
  // The first plain depth format (no stencil); the enumeration stops there.
  if (format->dwFlags == DDPF_ZBUFFER && format->dwZBufferBitDepth > 0) {
    *static_cast<DDPIXELFORMAT*>(context) = *format;
    return D3DENUMRET_CANCEL;
  }
  return D3DENUMRET_OK;
}

// Runs over the list again after the choice is made. The chosen format was copied whole from this
// enumeration, so a byte comparison finds it.
HRESULT LogZBufferFormatCallback(LPDDPIXELFORMAT format, LPVOID context) {
  const DDPIXELFORMAT* chosen = static_cast<const DDPIXELFORMAT*>(context);
  // DescribePixelFormat is not told the buffer size. Its longest layout, the combined bump one,
  // takes 34 characters with a two-digit depth.
  char text[64];
  DescribePixelFormat(*format, text);
  WriteLog("%-2s%s", std::memcmp(format, chosen, sizeof *format) == 0 ? "*" : "", text);
  return D3DENUMRET_OK;
}

void ReleaseZBuffer() {
  if (g_d3d.zbuffer && g_d3d.zbuffer->Release() == 0) g_d3d.zbuffer = nullptr;
  g_d3d.zbuffer = nullptr;  // our reference is gone either way
}

// Clearing the pointer is what makes HaveDevice refuse later calls.
void ReleaseDevice() {
  if (g_d3d.device) g_d3d.device->Release();
  g_d3d.device = nullptr;
}

// Gives the back buffer a z-buffer unless the device removes hidden surfaces by itself. A failure
// is logged and the set-up goes on without one.
void CreateZBuffer(const GUID& device_id, IDDSurface* back) {
  WriteLog("Enumerate ZBuffer Formats.");
  if (g_d3d.desc.dpcTriCaps.dwRasterCaps & D3DPRASTERCAPS_ZBUFFERLESSHSR) {
    WriteLog("  detected HSR Feature.");
    return;
  }
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  // An attached z-buffer has to match the size of the back buffer.
  desc.dwWidth = static_cast<DWORD>(back->GetWidth());
  desc.dwHeight = static_cast<DWORD>(back->GetHeight());
  // The software device needs its depth buffer in system memory; the hardware devices need it in
  // video memory.
  desc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (IsSoftwareDevice(device_id) ? DDSCAPS_SYSTEMMEMORY : DDSCAPS_VIDEOMEMORY);
  desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  // The callback fills in the pixel format of desc, so this must come before CreateSurface.
  g_d3d.d3d->EnumZBufferFormats(device_id, EnumZBufferCallback, &desc.ddpfPixelFormat);
  HRESULT hr = g_d3d.dd->ddraw->CreateSurface(&desc, &g_d3d.zbuffer, nullptr);
  if (SUCCEEDED(hr)) hr = back->GetInterface()->AddAttachedSurface(g_d3d.zbuffer);
  if (FAILED(hr)) {
    // Also drops a z-buffer that was created but could not be attached.
    ReleaseZBuffer();
    LogFailure("EnumZBufferCallback", hr);
    return;
  }
  g_d3d.d3d->EnumZBufferFormats(device_id, LogZBufferFormatCallback, &desc.ddpfPixelFormat);
}

void LogMemory(const char* label, DWORD caps) {
  DWORD total = 0, free = 0;
  DD_GetAvailableVidMem(caps, &total, &free);
  // FormatByteSize answers in one buffer.
  char total_text[32];
  // Without this copy, the second FormatByteSize call would overwrite the total before it is
  // logged.
  std::snprintf(total_text, sizeof total_text, "%s", FormatByteSize(total, 0));
  WriteLog("%-24s: %s(free: %s)", label, total_text, FormatByteSize(free, 0));
}

}  // namespace

// --- Pixel formats -----------------------------------------------------------------------------

void DescribePixelFormat(const DDPIXELFORMAT& f, char* out) {
  // The first matching branch wins, so the order counts: bump luminance with du/dv is tested
  // before either alone, and luminance with alpha before plain luminance. The caller's buffer must
  // have room for the longest text.
  const DWORD flags = f.dwFlags;
  if (flags & (DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2)) {
    wsprintfA(out, (flags & DDPF_PALETTEINDEXED1) ? "%2dbit       RGB PAL1" : "%2dbit       RGB PAL2",
              f.dwRGBBitCount);
  } else if (flags & (DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8)) {
    wsprintfA(out, (flags & DDPF_PALETTEINDEXED4) ? "%2dbit       RGB PAL4" : "%2dbit       RGB PAL8",
              f.dwRGBBitCount);
  } else if (flags & DDPF_FOURCC) {
    // The code is stored with its first character in the lowest byte: 0x31545844 reads "DXT1".
    wsprintfA(out, "%c%c%c%c        FOURCC", f.dwFourCC & 0xFF, (f.dwFourCC >> 8) & 0xFF, (f.dwFourCC >> 16) & 0xFF,
              (f.dwFourCC >> 24) & 0xFF);
  } else if (flags & DDPF_ALPHA) {
    wsprintfA(out, "%2dbit       ALPHA", f.dwAlphaBitDepth);
  } else if ((flags & DDPF_BUMPLUMINANCE) && (flags & DDPF_BUMPDUDV)) {
    wsprintfA(out, "%2dbit  %1d%1d%1d  BUMPLUMINANCE BUMPDUDV", f.dwBumpBitCount,
              CountBits(f.dwBumpLuminanceBitMask), CountBits(f.dwBumpDuBitMask), CountBits(f.dwBumpDvBitMask));
  } else if (flags & DDPF_BUMPLUMINANCE) {
    wsprintfA(out, "%2dbit   %2d  BUMPLUMINANCE", f.dwBumpBitCount, CountBits(f.dwBumpLuminanceBitMask));
  } else if (flags & DDPF_BUMPDUDV) {
    wsprintfA(out, "%2dbit   %1d%1d  BUMPDUDV", f.dwBumpBitCount, CountBits(f.dwBumpDuBitMask),
              CountBits(f.dwBumpDvBitMask));
  } else if ((flags & DDPF_LUMINANCE) && f.dwLuminanceAlphaBitMask) {
    // The luminance width is what the alpha mask leaves over: 8 bits with an alpha mask of 0xF0
    // prints 44.
    const int alpha = CountBits(f.dwLuminanceAlphaBitMask);
    wsprintfA(out, "%2dbit   %1d%1d  LUMINANCE ALPHA", f.dwLuminanceBitCount,
              static_cast<int>(f.dwLuminanceBitCount) - alpha, alpha);
  } else if (flags & DDPF_LUMINANCE) {
    wsprintfA(out, "%2dbit    %1d  LUMINANCE", f.dwLuminanceBitCount, CountBits(f.dwLuminanceBitMask));
  } else if (flags & (DDPF_STENCILBUFFER | DDPF_ZBUFFER)) {
    // A format with both flags is reported as STENCIL, with the depth of the whole buffer.
    wsprintfA(out, (flags & DDPF_STENCILBUFFER) ? "%2dbit       STENCIL" : "%2dbit       ZBUFFER",
              f.dwZBufferBitDepth);
  } else if (flags & DDPF_RGB) {
    // Packs the four channel widths into one decimal number, alpha first: 5-6-5 gives 0 + 500 + 60
    // + 5 = 565, and 1-5-5-5 gives 1555. This reads correctly while each width is a single digit.
    const int argb = CountBits(f.dwRGBAlphaBitMask) * 1000 + CountBits(f.dwRBitMask) * 100 +
                     CountBits(f.dwGBitMask) * 10 + CountBits(f.dwBBitMask);
    wsprintfA(out, "%2dbit %4d  RGB%s", f.dwRGBBitCount, argb, (flags & DDPF_ALPHAPIXELS) ? " ALPHAPIXELS" : "");
  } else {
    wsprintfA(out, "Unknown (Flag:%02x)", flags);
  }
}

// Returns the table itself, not a copy. Only the first count entries are valid, and the next
// display mode change refills them. The count pointer may be null.
DDPIXELFORMAT* D3D_GetTextureFormats(int* count) {
  if (count) *count = g_formats.count;
  return g_formats.formats;
}

TextureFormatTable& D3D_TextureFormatTable() { return g_formats; }

// --- Set-up and teardown -------------------------------------------------------------------------

D3DContext* D3D_GetContext() { return g_d3d_live ? &g_d3d : nullptr; }

D3DContext* D3D_Init(HWND window, uintptr_t driver) {
  // The old pointers are overwritten without being released, so an earlier set-up must have been
  // ended with D3D_Release.
  std::memset(&g_d3d, 0, sizeof g_d3d);
  g_d3d_live = false;
  g_d3d.dd = DD_Init(window, driver);
  if (!g_d3d.dd) return nullptr;
  WriteLog("\r\n[Direct3D]");
  HRESULT hr = g_d3d.dd->ddraw->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&g_d3d.d3d));
  if (FAILED(hr)) {
    // A null d3d makes D3D_ChangeDisplayMode and D3D_Release answer E_FAIL.
    g_d3d.d3d = nullptr;
    LogFailure("D3D_Init", hr);
    return nullptr;
  }
  g_d3d_live = true;
  // No device yet: these are only stored, and applied at the first display mode.
  D3D_SetProjection(1.0f, 200.0f, kPi / 2);
  // The camera starts at the origin, looking along +z with +y up.
  const D3DVECTOR eye(0, 0, 0), look_at(0, 0, 10), up(0, 1, 0);
  D3D_SetView(&eye, &look_at, &up);
  // White ambient material and white ambient light have no effect until a caller turns on
  // lighting, which D3D_ChangeDisplayMode leaves off.
  g_d3d.material.ambient.r = 1.0f;
  g_d3d.material.ambient.g = 1.0f;
  g_d3d.material.ambient.b = 1.0f;
  g_d3d.ambient = 0xFFFFFFFF;
  return &g_d3d;
}

HRESULT D3D_ChangeDisplayMode(int fullscreen, int width, int height, int bits, int hardware) {
  if (!g_d3d.dd || !g_d3d.d3d) {
    LogFailure("D3D_ChangeDisplayMode", E_FAIL);
    return E_FAIL;
  }
  // The device and the z-buffer belong to the back buffer that the mode change replaces.
  ReleaseDevice();
  ReleaseZBuffer();
  // The old device is already gone here, so after a failure the wrappers log kNoDevice until a
  // later mode change succeeds.
  HRESULT hr = DD_ChangeDisplayMode(fullscreen, width, height, bits, 0);
  if (FAILED(hr)) return hr;

  IDDSurface* back = DD_GetBackBuffer();
  IDirectDrawSurface7* target = back ? back->GetInterface() : nullptr;
  // Candidates in order of preference: hardware transform and lighting, plain hardware, then the
  // software rasteriser. With hardware at 0 only the last is tried.
  const GUID* tried[3];
  int tries = 0;
  if (hardware) {
    tried[tries++] = &IID_IDirect3DTnLHalDevice;
    tried[tries++] = &IID_IDirect3DHALDevice;
  }
  tried[tries++] = &IID_IDirect3DRGBDevice;
  GUID chosen = {};
  hr = E_FAIL;
  for (int i = 0; i < tries; ++i) {
    // This first device only shows which kind works and supplies its capabilities; it is released
    // again below.
    hr = g_d3d.d3d->CreateDevice(*tried[i], target, &g_d3d.device);
    if (SUCCEEDED(hr)) {
      chosen = *tried[i];
      break;
    }
    g_d3d.device = nullptr;
  }
  // Runs once. Each break jumps to the common failure log after the loop, with hr holding the
  // reason.
  do {
    if (FAILED(hr)) break;
    std::memset(&g_d3d.desc, 0, sizeof g_d3d.desc);
    // CreateZBuffer reads these capabilities, so they must be fetched first.
    hr = g_d3d.device->GetCaps(&g_d3d.desc);
    if (FAILED(hr)) break;
    g_d3d.desc.deviceGUID = chosen;

    WriteLog("Enumerate Devices.");
    g_d3d.d3d->EnumDevices(EnumDevicesCallback, &chosen);
    // Made again once the z-buffer is attached.
    ReleaseDevice();
    WriteLog("");

    // Must come before the second CreateDevice, because a device takes up the depth buffer that is
    // attached to its target when it is created.
    CreateZBuffer(chosen, back);

    hr = g_d3d.d3d->CreateDevice(chosen, target, &g_d3d.device);
    if (FAILED(hr)) {
      g_d3d.device = nullptr;
      break;
    }
    WriteLog("");
    // Also recomputes the projection, since D3D_SetViewport does so after a success.
    D3D_SetViewportSize(back->GetWidth(), back->GetHeight());

    DDSURFACEDESC2 back_desc = EmptySurfaceDesc();
    back->GetSurfaceDesc(&back_desc);
    int display_bits = static_cast<int>(back_desc.ddpfPixelFormat.dwRGBBitCount);
    // Empties the table so that it holds only this device's formats.
    g_formats.count = 0;
    g_formats.default_index = -1;
    hr = g_d3d.device->EnumTextureFormats(EnumTextureFormatCallback, &display_bits);
    if (FAILED(hr)) break;
    WriteLog("Enumerate Texture Formats.");
    for (int i = 0; i < g_formats.count; ++i) {
      char text[64];
      DescribePixelFormat(g_formats.formats[i], text);
      WriteLog("%-2s%s", i == g_formats.default_index ? "*" : "", text);
    }
    WriteLog("");

    if (!IsSoftwareDevice(chosen)) {
      LogMemory("Video Memory", DDSCAPS_VIDEOMEMORY);
      LogMemory("Local Video Memory", DDSCAPS_LOCALVIDMEM);
      LogMemory("Non-Local Video Memory", DDSCAPS_NONLOCALVIDMEM);
      LogMemory("Texture Memory", DDSCAPS_TEXTURE);
    }
    WriteLog("Max Texture Stages: %d", g_d3d.desc.wMaxTextureBlendStages);
    WriteLog("Max Texture Size: %d x %d", g_d3d.desc.dwMaxTextureWidth, g_d3d.desc.dwMaxTextureHeight);

    // Passing the stored values back in sends them to the new device. For the view, null arguments
    // mean the stored vectors.
    D3D_SetProjection(g_d3d.near_plane, g_d3d.far_plane, g_d3d.field_of_view);
    D3D_SetView(nullptr, nullptr, nullptr);
    hr = g_d3d.device->SetRenderTarget(target, 0);
    if (FAILED(hr)) break;
    // D3D_SetMaterial copies into g_d3d.material with memcpy, whose source and destination must
    // not overlap, so it is given a copy.
    D3DMATERIAL7 material = g_d3d.material;
    D3D_SetMaterial(&material);
    D3D_SetAmbient(g_d3d.ambient);

    D3D_SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1);
    // The next three states let a pixel through only when its alpha is at least 1, so fully
    // transparent texels write neither colour nor depth.
    D3D_SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
    D3D_SetRenderState(D3DRENDERSTATE_ALPHAREF, 1);
    D3D_SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
    // Texture colour and alpha are multiplied by the current value, which at stage 0 is the
    // vertex's diffuse colour.
    D3D_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    D3D_SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    D3D_SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    D3D_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    D3D_SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    D3D_SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    D3D_SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
    D3D_SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    return 0;
  } while (false);
  LogFailure("D3D_ChangeDisplayMode", hr);
  return 0;
}

HRESULT D3D_AttachWindow(HWND window) {
  DD_SetClipper(window);
  return D3D_SetViewportFromWindow(window);
}

// Releases in the reverse order of creation: device, z-buffer, Direct3D, then the DirectDraw layer
// that they rest on.
HRESULT D3D_Release() {
  if (!g_d3d.d3d) return E_FAIL;
  ReleaseDevice();
  ReleaseZBuffer();
  g_d3d.d3d->Release();
  std::memset(&g_d3d, 0, sizeof g_d3d);
  g_d3d_live = false;
  // The formats were the device's.
  g_formats.count = 0;
  g_formats.default_index = -1;
  return DD_Release();
}

// --- Viewport, projection and camera -------------------------------------------------------------

HRESULT D3D_SetViewport(D3DVIEWPORT7* viewport) {
  if (!HaveDevice("D3D_SetViewport")) return 0;
  HRESULT hr = g_d3d.device->SetViewport(viewport);
  if (FAILED(hr)) {
    LogFailure("D3D_SetViewport", hr);
    return 0;
  }
  // The aspect follows the viewport.
  D3D_SetProjection(g_d3d.near_plane, g_d3d.far_plane, g_d3d.field_of_view);
  return hr;
}

HRESULT D3D_SetViewportSize(int width, int height) {
  // The viewport starts at the top left corner and uses the full depth range 0 to 1.
  D3DVIEWPORT7 viewport = {0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};
  return D3D_SetViewport(&viewport);
}

HRESULT D3D_SetViewportFromWindow(HWND window) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  return D3D_SetViewportSize(client.right - client.left, client.bottom - client.top);
}

HRESULT D3D_SetProjection(float near_plane, float far_plane, float field_of_view) {
  // The negated test also rejects NaN. It keeps the planes apart, because equal ones would divide
  // by 0 when q is computed. A rejected call leaves the stored projection unchanged.
  if (!(far_plane - near_plane >= 0.01f)) return E_INVALIDARG;
  float ax = 1.0f, ay = 1.0f;
  if (g_d3d.device) {
    D3DVIEWPORT7 viewport;
    std::memset(&viewport, 0, sizeof viewport);
    // An empty viewport keeps the square aspect rather than dividing by 0.
    if (SUCCEEDED(g_d3d.device->GetViewport(&viewport)) && viewport.dwWidth && viewport.dwHeight) {
      // The field of view applies to the shorter side and the longer one sees more: 640 x 480
      // gives ax = 0.75 and ay = 1.
      if (viewport.dwHeight < viewport.dwWidth)
        ax = static_cast<float>(viewport.dwHeight) / static_cast<float>(viewport.dwWidth);
      else
        ay = static_cast<float>(viewport.dwWidth) / static_cast<float>(viewport.dwHeight);
    }
  }
  // This is the usual cotangent matrix multiplied throughout by the sine of the half angle; the
  // division by w cancels that factor. With planes 1 and 200 and a right angle, s = 0.7071 and q =
  // 0.7071 / 0.995 = 0.7107. Depth 1 then maps to (q - q) / s = 0, and depth 200 to 199q / 200s =
  // 1.
  const float c = CosF(field_of_view / 2), s = SinF(field_of_view / 2);
  const float q = s / (1.0f - near_plane / far_plane);
  D3DMATRIX& m = g_d3d.projection;
  std::memset(&m, 0, sizeof m);
  m._11 = c * ax;
  m._22 = c * ay;
  m._33 = q;
  m._34 = s;
  m._43 = -q * near_plane;
  // Stored even without a device, for the next D3D_ChangeDisplayMode.
  g_d3d.near_plane = near_plane;
  g_d3d.far_plane = far_plane;
  g_d3d.field_of_view = field_of_view;
  if (g_d3d.device) Wrapped("D3D_SetProjection", g_d3d.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &m));
  return 0;
}

// A null argument keeps the stored vector, so a caller can move the eye alone. The eye and the
// target must differ, and up must not be parallel to the line between them, or the axes have no
// direction.
HRESULT D3D_SetView(const D3DVECTOR* eye, const D3DVECTOR* look_at, const D3DVECTOR* up) {
  if (eye) g_d3d.eye = *eye;
  if (look_at) g_d3d.look_at = *look_at;
  if (up) g_d3d.up = *up;
  const D3DVECTOR d = Normalize(g_d3d.look_at - g_d3d.eye);
  // Left-handed axes: up (0,1,0) crossed with forward (0,0,1) gives right (1,0,0). Crossing
  // forward with right then gives an up that is exactly perpendicular, even if the caller's was
  // tilted.
  D3DVECTOR r = CrossProduct(g_d3d.up, d);
  D3DVECTOR u = CrossProduct(d, r);
  r = Normalize(r);
  u = Normalize(u);
  D3DMATRIX& m = g_d3d.view;
  Matrix_SetIdentity(m);
  // Vectors are rows here, so the camera axes go into the columns.
  m._11 = r.x;
  m._12 = u.x;
  m._13 = d.x;
  m._21 = r.y;
  m._22 = u.y;
  m._23 = d.y;
  m._31 = r.z;
  m._32 = u.z;
  m._33 = d.z;
  // The last row moves the eye to the origin. An eye at (0,0,-5) looking along +z gives _43 = 5,
  // so the world origin lies at depth 5.
  m._41 = -DotProduct(r, g_d3d.eye);
  m._42 = -DotProduct(u, g_d3d.eye);
  m._43 = -DotProduct(d, g_d3d.eye);
  if (g_d3d.device) Wrapped("D3D_SetView", g_d3d.device->SetTransform(D3DTRANSFORMSTATE_VIEW, &m));
  return 0;
}

D3DVECTOR D3D_ProjectToScreen(D3DVECTOR& out, const D3DVECTOR& v, float* depth) {
  // Both halves stay 0 without a device or viewport, and out.x and out.y then come out as 0.
  int hw = 0, hh = 0;
  if (HaveDevice("D3D_ProjectToScreen")) {
    D3DVIEWPORT7 viewport;
    std::memset(&viewport, 0, sizeof viewport);
    HRESULT hr = g_d3d.device->GetViewport(&viewport);
    if (SUCCEEDED(hr)) {
      hw = static_cast<int>(viewport.dwWidth / 2);
      hh = static_cast<int>(viewport.dwHeight / 2);
    } else {
      LogFailure("D3D_ProjectToScreen", hr);
    }
  }
  D3DVECTOR p;
  D3D_TransformVector(p, v, g_d3d.view);
  // This is the w of the projected point, the view depth times the sine of the half angle. It must
  // be read before p is overwritten by the projection.
  if (depth) *depth = g_d3d.projection._34 * p.z;
  D3D_TransformVector(p, p, g_d3d.projection);
  // Maps -1..1 to pixels and turns y downwards. At 640 x 480, p = (0.5, 0.5) lands on (480, 120).
  // The viewport's own offset is not added, so the result is relative to its corner.
  out.x = static_cast<float>(hw) * p.x + static_cast<float>(hw);
  out.y = static_cast<float>(hh) - static_cast<float>(hh) * p.y;
  out.z = p.z;
  return out;
}

// --- Scene ---------------------------------------------------------------------------------------

HRESULT D3D_BeginScene() {
  // Set before the device is checked, so D3D_InScene tells whether the caller is between begin and
  // end, not whether the device accepted the scene.
  g_d3d.in_scene = 1;
  if (!HaveDevice("D3D_BeginScene")) return 0;
  HRESULT hr = g_d3d.device->BeginScene();
  // Lost surfaces are restored and the call is repeated once; a second failure is logged like any
  // other. D3D_Clear and D3D_EndScene do the same.
  if (hr == DDERR_SURFACELOST) {
    DD_RestoreAll();
    hr = g_d3d.device->BeginScene();
  }
  return Wrapped("D3D_BeginScene", hr);
}

HRESULT D3D_Clear(DWORD count, D3DRECT* rects, DWORD flags, DWORD colour, float z, DWORD stencil) {
  if (!HaveDevice("D3D_Clear")) return 0;
  HRESULT hr = g_d3d.device->Clear(count, rects, flags, colour, z, stencil);
  if (hr == DDERR_SURFACELOST) {
    DD_RestoreAll();
    hr = g_d3d.device->Clear(count, rects, flags, colour, z, stencil);
  }
  return Wrapped("D3D_Clear", hr);
}

HRESULT D3D_EndScene() {
  g_d3d.in_scene = 0;
  if (!HaveDevice("D3D_EndScene")) return 0;
  HRESULT hr = g_d3d.device->EndScene();
  if (hr == DDERR_SURFACELOST) {
    DD_RestoreAll();
    hr = g_d3d.device->EndScene();
  }
  return Wrapped("D3D_EndScene", hr);
}

int D3D_InScene() { return g_d3d.in_scene; }

// --- Device state --------------------------------------------------------------------------------

HRESULT D3D_SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (!HaveDevice("D3D_SetRenderState")) return 0;
  return Wrapped("D3D_SetRenderState", g_d3d.device->SetRenderState(state, value));
}

HRESULT D3D_GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!HaveDevice("D3D_GetRenderState")) return 0;
  return Wrapped("D3D_GetRenderState", g_d3d.device->GetRenderState(state, value));
}

HRESULT D3D_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (!HaveDevice("D3D_SetTextureStageState")) return 0;
  return Wrapped("D3D_SetTextureStageState", g_d3d.device->SetTextureStageState(stage, type, value));
}

// A null surface unbinds the stage's texture.
HRESULT D3D_SetTexture(DWORD stage, IDDSurface* surface) {
  if (!HaveDevice("D3D_SetTexture")) return 0;
  return Wrapped("D3D_SetTexture", g_d3d.device->SetTexture(stage, surface ? surface->GetInterface() : nullptr));
}

HRESULT D3D_SetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
  if (!HaveDevice("D3D_SetTransform")) return 0;
  return Wrapped("D3D_SetTransform", g_d3d.device->SetTransform(type, matrix));
}

HRESULT D3D_GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
  if (!HaveDevice("D3D_GetTransform")) return 0;
  return Wrapped("D3D_GetTransform", g_d3d.device->GetTransform(type, matrix));
}

HRESULT D3D_SetMaterial(const D3DMATERIAL7* material) {
  if (!material) {
    LogFailure("D3D_SetMaterial", DDERR_INVALIDPARAMS);
    return 0;
  }
  // Kept for the next display mode even when there is no device now.
  std::memcpy(&g_d3d.material, material, sizeof g_d3d.material);
  if (!HaveDevice("D3D_SetMaterial")) return 0;
  return Wrapped("D3D_SetMaterial", g_d3d.device->SetMaterial(&g_d3d.material));
}

HRESULT D3D_SetAmbient(DWORD colour) {
  // Kept first, as with the material, so that the colour survives until a device exists. Direct3D
  // 7 treats ambient light as a render state.
  g_d3d.ambient = colour;
  if (!HaveDevice("D3D_SetAmbient")) return 0;
  return Wrapped("D3D_SetAmbient", g_d3d.device->SetRenderState(D3DRENDERSTATE_AMBIENT, colour));
}

HRESULT D3D_GetLight(DWORD index, D3DLIGHT7* light) {
  if (!HaveDevice("D3D_GetLight")) return 0;
  return Wrapped("D3D_GetLight", g_d3d.device->GetLight(index, light));
}

HRESULT D3D_SetLight(DWORD index, D3DLIGHT7* light) {
  if (!HaveDevice("D3D_SetLight")) return 0;
  HRESULT hr;
  // A light is enabled only after its definition was accepted. A null light switches the index
  // off, which makes it free for D3D_AddLight.
  if (light) {
    hr = g_d3d.device->SetLight(index, light);
    if (SUCCEEDED(hr)) hr = g_d3d.device->LightEnable(index, TRUE);
  } else {
    hr = g_d3d.device->LightEnable(index, FALSE);
  }
  return Wrapped("D3D_SetLight", hr);
}

// Takes the lowest index that is not enabled: with 0 and 2 on, the new light becomes 1.
// D3D_SetLight enables it, so the next call moves on.
HRESULT D3D_AddLight(DWORD* index, D3DLIGHT7* light) {
  if (!HaveDevice("D3D_AddLight")) return E_FAIL;
  DWORD i = 0;
  for (; i < g_d3d.desc.dwMaxActiveLights; ++i) {
    BOOL enabled = FALSE;
    // A failure (E_INVALIDARG: an index the device has never seen) means the index is free.
    if (FAILED(g_d3d.device->GetLightEnable(i, &enabled)) || !enabled) break;
  }
  // Written even when no index is free; it then equals dwMaxActiveLights, and E_FAIL is returned.
  if (index) *index = i;
  if (i >= g_d3d.desc.dwMaxActiveLights) return E_FAIL;
  return D3D_SetLight(i, light);
}
