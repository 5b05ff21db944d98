/*
 * Collects the small tools effects draw on: blend states, random directions, timing, rotations,
 * screen measures and surfaces. Fx_SetBlendMode and Fx_RestoreBlendMode share one saved set of
 * states, and the screen measures share a viewport size read on first use. The matrix helpers
 * build on Fx_AngleBetween, whose axis and angle go on to the rotation builder; they use row
 * vectors, with the translation in the fourth row.
 */
#include "effects/toolkit/helpers.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/terrain/model.h"
#include "platform/gdi/gdi.h"
#include "platform/win/using.h"

namespace {

struct SavedBlend {
  DWORD z_enable;
  DWORD z_write;
  DWORD alpha_blend;
  DWORD src_blend;
  DWORD dest_blend;
};
// There is a single slot, so a second Fx_SetBlendMode before the restore replaces what the first
// one saved.
SavedBlend g_saved = {};
int g_blend_mode = 0;

struct BlendRow {
  DWORD alpha_blend;
  DWORD src;
  DWORD dest;
};
// Indexed by blend mode. The last row adds nothing of the source and scales the target by one
// minus the source colour: black leaves the target as it is, white turns it black.
constexpr BlendRow kBlendRows[4] = {
    {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO},
    {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {TRUE, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
};

void SetIfDiffers(D3DRENDERSTATETYPE state, DWORD saved, DWORD value) {
  if (saved != value) D3D_SetRenderState(state, value);
}

// Half the viewport's width and height, read once.
bool g_viewport_known = false;
float g_half_width = 0;
float g_half_height = 0;

// A failed read leaves the flag unset, so the next call tries again; until one succeeds both
// halves stay 0. An 800 × 600 viewport gives 400 and 300.
void KnowViewport() {
  if (g_viewport_known) return;
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return;
  D3DVIEWPORT7 viewport;
  std::memset(&viewport, 0, sizeof viewport);
  if (FAILED(d3d->device->GetViewport(&viewport))) return;
  g_half_width = static_cast<float>(viewport.dwWidth) / 2;
  g_half_height = static_cast<float>(viewport.dwHeight) / 2;
  g_viewport_known = true;
}

// Lengths below this count as zero, which keeps the divisions by a length well defined.
constexpr float kTiny = 1e-6f;

// The unit part of v across the direction d; v is left as it is when none can be found.
void PerpendicularPart(D3DVECTOR& v, const D3DVECTOR& d) {
  const float length = Magnitude(d);
  if (length < kTiny) return;
  const D3DVECTOR n = d / length;
  // Takes away the share of v that runs along d. For v = (0, 3, 4) and d = (0, 0, 2), n is (0, 0,
  // 1), p is (0, 3, 0) and v ends as (0, 1, 0).
  D3DVECTOR p = v - n * DotProduct(v, n);
  // v runs along d and has no part across it, so the Y axis stands in, and the Z axis when d
  // itself runs along Y.
  if (Magnitude(p) < kTiny) p = D3DVECTOR(0, 1, 0) - n * n.y;
  if (Magnitude(p) < kTiny) p = D3DVECTOR(0, 0, 1) - n * n.z;
  if (Magnitude(p) < kTiny) return;
  v = p / Magnitude(p);
}

// The top byte is left 0 because Fx_DimGlowColour ORs the alpha into it.
constexpr DWORD kDimGlow[8] = {0x661919, 0x0C3F0C, 0x191966, 0x3F3F0C, 0x4C194C, 0x593319, 0x4C4C4C, 0x000000};

}  // namespace

// --- Blend modes -------------------------------------------------------------------------------

void Fx_SetBlendMode(int mode, int depth_test) {
  // All five states are read before the first change, or the restore would bring back values set
  // here.
  D3D_GetRenderState(D3DRENDERSTATE_ZENABLE, &g_saved.z_enable);
  D3D_GetRenderState(D3DRENDERSTATE_ZWRITEENABLE, &g_saved.z_write);
  D3D_GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &g_saved.alpha_blend);
  D3D_GetRenderState(D3DRENDERSTATE_SRCBLEND, &g_saved.src_blend);
  D3D_GetRenderState(D3DRENDERSTATE_DESTBLEND, &g_saved.dest_blend);
  const DWORD depth = static_cast<DWORD>(depth_test);
  SetIfDiffers(D3DRENDERSTATE_ZENABLE, g_saved.z_enable, depth);
  // Only opaque pieces write depth; a blended one must not hide what is drawn behind it later.
  SetIfDiffers(D3DRENDERSTATE_ZWRITEENABLE, g_saved.z_write, mode == kBlendOpaque ? depth : 0);
  g_blend_mode = mode;
  // An unknown mode still sets the depth states and is remembered, but leaves the blend factors
  // alone.
  if (mode < 0 || mode > 3) return;
  const BlendRow& row = kBlendRows[mode];
  SetIfDiffers(D3DRENDERSTATE_ALPHABLENDENABLE, g_saved.alpha_blend, row.alpha_blend);
  SetIfDiffers(D3DRENDERSTATE_SRCBLEND, g_saved.src_blend, row.src);
  SetIfDiffers(D3DRENDERSTATE_DESTBLEND, g_saved.dest_blend, row.dest);
}

// Writes all five without comparing, since other code may have changed them after Fx_SetBlendMode.
void Fx_RestoreBlendMode() {
  D3D_SetRenderState(D3DRENDERSTATE_ZENABLE, g_saved.z_enable);
  D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, g_saved.z_write);
  D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, g_saved.alpha_blend);
  D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, g_saved.src_blend);
  D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, g_saved.dest_blend);
}

// The mode last asked for; Fx_RestoreBlendMode does not reset it.
int Fx_GetBlendMode() { return g_blend_mode; }

// --- Random values -------------------------------------------------------------------------------

float Fx_Random01() { return static_cast<float>(GetRandom(1001)) / 1000.0f; }

// theta is the elevation and phi the turn about Y, which makes the length 1. Evenly drawn angles
// crowd the results towards +Y and −Y.
D3DVECTOR* Fx_RandomDirection(D3DVECTOR* out) {
  const float theta = static_cast<float>(GetRandom(360)) * kFxDegree;
  const float phi = static_cast<float>(GetRandom(360)) * kFxDegree;
  *out = D3DVECTOR(CosF(phi) * CosF(theta), SinF(theta), SinF(phi) * CosF(theta));
  return out;
}

D3DVECTOR Fx_RandomDirection() {
  D3DVECTOR v;
  return *Fx_RandomDirection(&v);
}

D3DVECTOR* Fx_RandomDirectionOnAxes(D3DVECTOR* out, int on_x, int on_y, int on_z) {
  // One bit an axis: 3 is the XY plane, 5 XZ, 6 YZ. No axis and all three both mean any direction
  // in space.
  const int axes = (on_x ? 1 : 0) | (on_y ? 2 : 0) | (on_z ? 4 : 0);
  if (axes == 0 || axes == 7) return Fx_RandomDirection(out);
  const float a = static_cast<float>(GetRandom(360)) * kFxDegree;
  const float c = CosF(a), s = SinF(a);
  switch (axes) {
    case 3: *out = D3DVECTOR(c, s, 0); break;
    case 5: *out = D3DVECTOR(c, 0, s); break;
    case 6: *out = D3DVECTOR(0, s, c); break;
    // On a single axis the length varies and is not 1: 60° gives 0.5, 120° gives −0.5.
    case 1: *out = D3DVECTOR(c, 0, 0); break;
    case 2: *out = D3DVECTOR(0, c, 0); break;
    default: *out = D3DVECTOR(0, 0, c); break;
  }
  return out;
}

D3DVECTOR Fx_RandomDirectionOnAxes(int on_x, int on_y, int on_z) {
  D3DVECTOR v;
  return *Fx_RandomDirectionOnAxes(&v, on_x, on_y, on_z);
}

// --- Timing ----------------------------------------------------------------------------------------

float Fx_Ease(int kind, float t) {
  // Every curve runs from 0 at t = 0 to 1 at t = 1. t is not clamped, so the caller keeps it
  // within that range.
  switch (kind) {
    case kEaseIn: return t * t;
    case kEaseOut: return 1.0f - (1.0f - t) * (1.0f - t);
    case kEaseSineIn: return 1.0f - CosF(kFxPi * t / 2.0f);
    case kEaseSineOut: return SinF(kFxPi * t / 2.0f);
    case kEaseInOut:
      // Two mirrored parabolas meeting at 0.5: t = 0.25 gives 0.125 and t = 0.75 gives 0.875.
      if (t < 0.5f) return (2.0f * t) * (2.0f * t) / 2.0f;
      {
        const float u = 1.0f - 2.0f * (t - 0.5f);
        return 0.5f + (1.0f - u * u) / 2.0f;
      }
    case kEaseSineInOut:
      if (t < 0.5f) return (1.0f - CosF(kFxPi * t)) / 2.0f;
      return 0.5f + SinF(kFxPi * (t - 0.5f)) / 2.0f;
    default: return t;
  }
}

// How many periods ended during the step that led up to age. With period 100 and step 10, age 205
// gives 1 (2 against 1) and age 215 gives 0. age must already include step, or the unsigned
// subtraction wraps. A step of a period or longer counts by its length alone: 250 gives 2.
DWORD Fx_CountTicks(DWORD period, DWORD age, DWORD step) {
  if (period == 0) return 0;
  if (step < period) return age / period != (age - step) / period ? 1 : 0;
  return step / period;
}

// Cuts the duration into equal windows and draws one moment in each, so the times rise with the
// index. For 1000 ms and 4 entries, entry 2 falls in 501..750. The + 1 keeps an entry from being
// 0, which Fx_ScheduleFired reads as already fired.
void Fx_MakeSchedule(DWORD* times, DWORD duration, int count) {
  if (!times || count <= 0) return;
  const DWORD w = duration / static_cast<DWORD>(count);
  for (int i = 0; i < count; ++i)
    times[i] = w * static_cast<DWORD>(i) + static_cast<DWORD>(GetRandom(static_cast<int>(w))) + 1;
}

// Answers 1 once for an entry, on the first call with now past its time, then clears it.
int Fx_ScheduleFired(DWORD* times, int i, DWORD now) {
  if (times[i] == 0 || now <= times[i]) return 0;
  times[i] = 0;
  return 1;
}

// --- Directions and matrices -------------------------------------------------------------------

int Fx_AngleBetween(D3DVECTOR* axis_out, float* angle_out, const D3DVECTOR& from, const D3DVECTOR& to) {
  const float from_length = Magnitude(from), to_length = Magnitude(to);
  // A zero vector has no direction: axis and angle are 0, and the result 1 tells the caller there
  // is no turn.
  if (from_length < kTiny || to_length < kTiny) {
    *axis_out = D3DVECTOR(0, 0, 0);
    *angle_out = 0;
    return 1;
  }
  const D3DVECTOR a = from / from_length, b = to / to_length;
  D3DVECTOR axis = CrossProduct(a, b);
  // The cross product of unit vectors is as long as the sine of their angle, so the axis handed
  // out is not of unit length.
  const float s = Magnitude(axis);
  float angle = 0;
  if (s >= kTiny) {
    // Rounding can carry the sine of nearly perpendicular unit vectors just past 1.
    angle = std::asin(s > 1.0f ? 1.0f : s);
  } else {
    // Equal or opposite directions give no axis of their own, so one across a is taken, from Y or,
    // when a runs along Y, from Z.
    axis = CrossProduct(D3DVECTOR(0, 1, 0), a);
    if (Magnitude(axis) < kTiny) axis = CrossProduct(D3DVECTOR(0, 0, 1), a);
    if (Magnitude(axis) < kTiny) {
      *axis_out = axis;
      *angle_out = 0;
      return 1;
    }
  }
  // asin stops at 90°, so a negative dot product picks the other angle with that sine: for 120° it
  // yields 60°, and 180 − 60 = 120.
  if (DotProduct(a, b) < 0) angle = kFxPi - angle;
  *axis_out = axis;
  *angle_out = -angle;
  return 0;
}

void Fx_RotationBetween(D3DMATRIX& m, const D3DVECTOR& from, const D3DVECTOR& to) {
  D3DVECTOR axis;
  float angle = 0;
  if (Fx_AngleBetween(&axis, &angle, from, to) != 0)
    Matrix_SetIdentity(m);
  else
    D3D_SetRotationMatrix(m, axis, angle);
}

void Fx_OrientationBetween(D3DMATRIX& m, const D3DVECTOR& from_dir, const D3DVECTOR& from_up, const D3DVECTOR& to_dir,
                           const D3DVECTOR& to_up) {
  D3DMATRIX m1, m2;
  Fx_RotationBetween(m1, from_dir, to_dir);
  D3DVECTOR u;
  D3D_TransformVector(u, from_up, m1);
  D3DVECTOR p = to_up;
  // The direction is settled by now, so only the part of to_up across it can be matched: towards
  // Z, an up of (0, 1, 1) counts as (0, 1, 0).
  PerpendicularPart(p, to_dir);
  Fx_RotationBetween(m2, u, p);
  // The second argument is the right-hand factor, so m1 acts first and m2 turns its result.
  D3D_MultiplyMatrix(m, m2, m1);
}

void Fx_AxisAngleMatrix(D3DMATRIX& m, const D3DVECTOR& translation, const D3DVECTOR& axis, float angle,
                        const D3DVECTOR& scale) {
  if (Magnitude(axis) < kTiny)
    Matrix_SetIdentity(m);  // no axis, no turn
  else
    D3D_SetRotationMatrix(m, axis, angle);
  // Scaling whole rows stretches the piece along its own axes before it is turned: a row holds
  // where one local axis ends up.
  m._11 *= scale.x;
  m._12 *= scale.x;
  m._13 *= scale.x;
  m._21 *= scale.y;
  m._22 *= scale.y;
  m._23 *= scale.y;
  m._31 *= scale.z;
  m._32 *= scale.z;
  m._33 *= scale.z;
  m._14 = m._24 = m._34 = 0;
  m._41 = translation.x;
  m._42 = translation.y;
  m._43 = translation.z;
  m._44 = 1;
}

void Fx_PlacementMatrix(D3DMATRIX& m, const D3DVECTOR& position, const D3DVECTOR& direction, const D3DVECTOR& scale) {
  D3DVECTOR axis;
  float angle = 0;
  // The result can be ignored: a zero direction comes back with a zero axis, which
  // Fx_AxisAngleMatrix takes as no turn. Straight down becomes a half turn about X.
  Fx_AngleBetween(&axis, &angle, D3DVECTOR(0, 1, 0), direction);
  Fx_AxisAngleMatrix(m, position, axis, angle, scale);
}

// --- Screen measures ---------------------------------------------------------------------------

float Fx_GetPixelScale(float* out, const D3DMATRIX& m) {
  KnowViewport();
  float scale = 0;
  // Projects the point (1, 1, 1 / m._34) and scales its x by half the viewport width. With _11 =
  // 2, _34 = 1, the other entries 0 and a half width of 400 this gives 800; a zero divisor gives
  // 0.
  if (m._34 != 0) {
    const float denominator = m._14 + m._24 + m._34 / m._34 + m._44;
    if (denominator != 0) scale = (m._11 + m._21 + m._31 / m._34 + m._41) / denominator * g_half_width;
  }
  if (D3DContext* d3d = D3D_GetContext()) d3d->pixel_scale = scale;
  if (out) *out = scale;
  return scale;
}

D3DVECTOR* Fx_ProjectToScreen(D3DVECTOR* out, const D3DVECTOR& point, const D3DMATRIX& world, float* depth_out) {
  KnowViewport();
  D3DContext* d3d = D3D_GetContext();
  D3DVECTOR p;
  D3D_TransformVector(p, point, world);
  if (d3d) {
    // Without a context the point stays in world space and the depth is 0. The depth is taken in
    // view space, before the projection replaces z. Screen y runs downwards, hence the minus: with
    // halves 400 and 300, (0.5, 0.5) maps to (600, 150).
    D3D_TransformVector(p, p, d3d->view);
    if (depth_out) *depth_out = p.z * d3d->projection._34;
    D3D_TransformVector(p, p, d3d->projection);
  } else if (depth_out) {
    *depth_out = 0;
  }
  *out = D3DVECTOR(g_half_width + g_half_width * p.x, g_half_height - g_half_height * p.y, p.z);
  return out;
}

void Fx_ForgetViewportForTest() { g_viewport_known = false; }

// --- Surfaces and vertex buffers -----------------------------------------------------------------

HRESULT Fx_CreateTextureSurface(IDDSurface** out, int width, int height) {
  DDContext* dd = DD_GetContext();
  if (!dd || !dd->primary) return E_FAIL;
  DDSURFACEDESC2 primary = EmptySurfaceDesc();
  HRESULT hr = dd->primary->GetSurfaceDesc(&primary);
  if (FAILED(hr)) return hr;
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  desc.dwWidth = static_cast<DWORD>(width);
  desc.dwHeight = static_cast<DWORD>(height);
  desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | (IsSoftwareDevice() ? 0 : DDSCAPS_VIDEOMEMORY);
  desc.ddsCaps.dwCaps2 = DDSCAPS2_HINTDYNAMIC;
  // The screen's own format is the fallback; the loop prefers the first plain RGB texture format
  // of the same bit depth. Comparing the flags for equality passes over formats that also have
  // alpha.
  desc.ddpfPixelFormat = primary.ddpfPixelFormat;
  int count = 0;
  DDPIXELFORMAT* formats = D3D_GetTextureFormats(&count);
  for (int i = 0; formats && i < count; ++i)
    if (formats[i].dwFlags == DDPF_RGB && formats[i].dwRGBBitCount == primary.ddpfPixelFormat.dwRGBBitCount) {
      desc.ddpfPixelFormat = formats[i];
      break;
    }
  // *out is written only from here on; earlier failures leave it alone. If creation fails below,
  // it still holds the object.
  IDDSurface* surface = new (std::nothrow) IDDSurface();
  *out = surface;
  if (!surface) return E_FAIL;
  return surface->CreateSurface(&desc);
}

HRESULT Fx_SetVertexBufferColour(IDirect3DVertexBuffer7* buffer, DWORD colour) {
  if (!buffer) return E_FAIL;
  D3DVERTEXBUFFERDESC desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  HRESULT hr = buffer->GetVertexBufferDesc(&desc);
  if (FAILED(hr)) return hr;
  void* data = nullptr;
  DWORD bytes = 0;
  hr = buffer->Lock(DDLOCK_WAIT, &data, &bytes);
  if (FAILED(hr)) return hr;
  D3DLVERTEX* vertices = static_cast<D3DLVERTEX*>(data);
  // The buffer must hold D3DLVERTEX vertices, since the cast sets both the stride and the place of
  // the colour.
  for (DWORD i = 0; i < desc.dwNumVertices; ++i) vertices[i].color = colour;
  return buffer->Unlock();
}

HRESULT Fx_CopySurfaceAt(IDDSurface* dest, int x, int y, IDDSurface* source, const RECT* source_rect) {
  if (!dest) return E_FAIL;
  HDC dest_dc = nullptr;
  HRESULT hr = dest->GetDC(&dest_dc);
  if (FAILED(hr)) return hr;
  // With no source the whole target turns black, whatever x, y and the rectangle say.
  if (!source) {
    RECT all = {0, 0, dest->GetWidth(), dest->GetHeight()};
    HBRUSH black = CreateSolidBrush(0);
    FillRect(dest_dc, &all, black);
    DeleteObject(black);
    return dest->ReleaseDC(dest_dc);
  }
  // Starts from the whole source and only shrinks: for a 64 × 64 source, (−10, 0, 100, 32) becomes
  // (0, 0, 64, 32).
  RECT r = {0, 0, source->GetWidth(), source->GetHeight()};
  if (source_rect) {
    if (source_rect->left > r.left) r.left = source_rect->left;
    if (source_rect->top > r.top) r.top = source_rect->top;
    if (source_rect->right < r.right) r.right = source_rect->right;
    if (source_rect->bottom < r.bottom) r.bottom = source_rect->bottom;
  }
  // Then to what the destination holds from (x, y).
  if (r.right - r.left > dest->GetWidth() - x) r.right = r.left + dest->GetWidth() - x;
  if (r.bottom - r.top > dest->GetHeight() - y) r.bottom = r.top + dest->GetHeight() - y;
  // An empty rectangle copies nothing and still counts as success.
  if (r.right > r.left && r.bottom > r.top) {
    HDC source_dc = nullptr;
    hr = source->GetDC(&source_dc);
    if (SUCCEEDED(hr)) {
      BitBlt(dest_dc, x, y, r.right - r.left, r.bottom - r.top, source_dc, r.left, r.top, SRCCOPY);
      source->ReleaseDC(source_dc);
    }
  }
  // Released even when the source gave no DC; hr then carries that failure.
  dest->ReleaseDC(dest_dc);
  return hr;
}

DWORD Fx_DimGlowColour(int kind, float alpha) {
  // A kind outside the table is taken as a finished colour and alpha is ignored.
  if (kind < 0 || kind > 7) return static_cast<DWORD>(kind);
  return (Fx_ByteOf(alpha * 255.0f) << 24) | kDimGlow[kind];
}

// Cuts off the fraction and keeps the low byte, without clamping: 127.5 gives 127, 256 gives 0 and
// −1 gives 255.
DWORD Fx_ByteOf(float v) {
  if (!(v == v)) return 0;  // not a number
  // Beyond the range of an int the conversion would be undefined; the low byte of such a value
  // means nothing anyway.
  if (v >= 2147483520.0f || v <= -2147483520.0f) return 0;
  return static_cast<DWORD>(static_cast<int>(v)) & 0xFF;
}
