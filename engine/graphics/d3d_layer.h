// The Direct3D layer: the one Direct3D 7 device of the program, on the display layer's back
// buffer. It chooses the device, gives the back buffer a z-buffer, keeps the texture formats the
// device offers, the camera and the projection, and wraps the device calls the rest of the
// program makes.
//
// Every failing operation writes one line "d3dlib:<operation>: <error text>" to the log and,
// unless its comment says otherwise, returns 0 like a success: the log is the report and the
// callers go on. Without a device (before the first display mode, or when none could be made)
// no wrapper calls through; each logs that there is no device and keeps its result.
#pragma once

#include <cstdint>

#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "engine/graphics/vector_math.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

struct D3DContext {
  DDContext* dd;  // its back buffer is the render target
  win::IDirect3D7* d3d;
  win::IDirect3DDevice7* device;  // null until a display mode has been set
  // The device's capabilities; deviceGUID is the identifier of the device chosen.
  win::D3DDEVICEDESC7 desc;
  win::IDirectDrawSurface7* zbuffer;  // attached to the back buffer, or null
  int in_scene;
  win::D3DMATERIAL7 material;
  win::DWORD ambient;  // 0xAARRGGBB, the render state AMBIENT
  win::D3DVECTOR eye;
  win::D3DVECTOR look_at;
  win::D3DVECTOR up;
  win::D3DMATRIX view;
  float near_plane;
  float far_plane;
  float field_of_view;  // radians
  win::D3DMATRIX projection;
  float pixel_scale;  // set by the effect toolkit
};

// The log tag of this layer.
extern const char* const kD3DLib;

// --- Set-up and teardown ---------------------------------------------------------------------
// driver: as DD_Init's (0 the default display driver, 2 software emulation only).
D3DContext* D3D_Init(win::HWND window, uintptr_t driver);
// A failed mode change of the display comes back negative; any later failure is logged and 0.
// hardware 0 tries only the RGB (software) device.
win::HRESULT D3D_ChangeDisplayMode(int fullscreen, int width, int height, int bits, int hardware);
win::HRESULT D3D_AttachWindow(win::HWND window);
// E_FAIL without an IDirect3D7; else the result of DD_Release.
win::HRESULT D3D_Release();
// The record, or null before D3D_Init.
D3DContext* D3D_GetContext();

// --- Viewport, projection and camera ---------------------------------------------------------
win::HRESULT D3D_SetViewport(win::D3DVIEWPORT7* viewport);
win::HRESULT D3D_SetViewportSize(int width, int height);
win::HRESULT D3D_SetViewportFromWindow(win::HWND window);
// E_INVALIDARG, changing nothing, unless far - near >= 0.01.
win::HRESULT D3D_SetProjection(float near_plane, float far_plane, float field_of_view);
// A null argument keeps the stored vector.
win::HRESULT D3D_SetView(const win::D3DVECTOR* eye, const win::D3DVECTOR* look_at, const win::D3DVECTOR* up);
// The screen position of a world point (viewport origin taken as 0, 0); depth, when given,
// receives sin(field of view / 2) times the distance along the view direction.
win::D3DVECTOR D3D_ProjectToScreen(win::D3DVECTOR& out, const win::D3DVECTOR& v, float* depth);

// --- Scene -----------------------------------------------------------------------------------
win::HRESULT D3D_BeginScene();
win::HRESULT D3D_Clear(win::DWORD count, win::D3DRECT* rects, win::DWORD flags, win::DWORD colour, float z,
                       win::DWORD stencil);
win::HRESULT D3D_EndScene();
int D3D_InScene();

// --- Device state ----------------------------------------------------------------------------
win::HRESULT D3D_SetRenderState(win::D3DRENDERSTATETYPE state, win::DWORD value);
win::HRESULT D3D_GetRenderState(win::D3DRENDERSTATETYPE state, win::DWORD* value);
win::HRESULT D3D_SetTextureStageState(win::DWORD stage, win::D3DTEXTURESTAGESTATETYPE type, win::DWORD value);
// A null surface unbinds the stage.
win::HRESULT D3D_SetTexture(win::DWORD stage, IDDSurface* surface);
win::HRESULT D3D_SetTransform(win::D3DTRANSFORMSTATETYPE type, win::D3DMATRIX* matrix);
win::HRESULT D3D_GetTransform(win::D3DTRANSFORMSTATETYPE type, win::D3DMATRIX* matrix);
win::HRESULT D3D_SetMaterial(const win::D3DMATERIAL7* material);
win::HRESULT D3D_SetAmbient(win::DWORD colour);
win::HRESULT D3D_GetLight(win::DWORD index, win::D3DLIGHT7* light);
// With a light: set and enable it; with null: disable the index.
win::HRESULT D3D_SetLight(win::DWORD index, win::D3DLIGHT7* light);
// Sets the light at the first index that is not enabled and writes that index; E_FAIL when all
// the device's active lights are in use.
win::HRESULT D3D_AddLight(win::DWORD* index, win::D3DLIGHT7* light);

// --- Texture formats -------------------------------------------------------------------------
constexpr int kMaxTextureFormats = 32;
struct TextureFormatTable {
  int count;
  win::DDPIXELFORMAT formats[kMaxTextureFormats];  // in the device's order
  int default_index;  // -1 while none
  int default_rg;     // red plus green bits of the default; 0 at program start
};
// The table and its count.
win::DDPIXELFORMAT* D3D_GetTextureFormats(int* count);
TextureFormatTable& D3D_TextureFormatTable();

// The text that the capability log shows for a pixel format; out holds 64 characters.
void DescribePixelFormat(const win::DDPIXELFORMAT& format, char* out);
