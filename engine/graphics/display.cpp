/*
 * Sets up DirectDraw and keeps the primary surface and the back buffer in step with the current
 * display mode, with all state in one static record. DD_Init has to come first: it makes the
 * DirectDraw object and notes the desktop mode, but creates no surfaces. DD_ChangeDisplayMode then
 * drops the old surfaces and builds a new pair, either a flipping chain for full screen or an
 * off-screen buffer for a window. DD_Flip shows the finished frame by the method that suits that
 * pair and restores lost surfaces on the way. DD_Release clears the record, after which DD_Init
 * may start again.
 */
#include "engine/graphics/display.h"

#include <cstring>

#include "engine/files/log.h"
#include "platform/gdi/gdi.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

const char* const kDDLib = "ddlib";

namespace {

DDContext g_dd;
// Set only at the end of a successful DD_Init, so DD_GetContext gives null after a failed start
// although the record itself is static.
bool g_dd_live = false;

constexpr DWORD kFullscreenLevel = DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_EXCLUSIVE;  // 0x13
constexpr DWORD kLeaveFullscreenLevel = DDSCL_NORMAL | DDSCL_FPUSETUP;                     // 0x808

// The version is four 16-bit parts, highest first. High 0x00050001 with low 0x000A0BB8 prints as
// 5.01.10.3000. A null description selects a format without the leading %s, so format and
// description must be chosen together.
void LogDriverVersion(const char* format, const char* description, const LARGE_INTEGER& version) {
  DWORD high = static_cast<DWORD>(version.u.HighPart);
  DWORD low = version.u.LowPart;
  if (description)
    WriteLog(format, description, HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
  else
    WriteLog(format, HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
}

// Context is the address of the device identifier wanted. An object must be created for each
// driver because the identifier can only be read from one. The match stays in g_dd.ddraw for
// DD_Init to use; the other objects are released at once.
BOOL EnumDisplayDriverCallback(GUID* guid, LPSTR, LPSTR, LPVOID context) {
  IDirectDraw7* ddraw = nullptr;
  if (FAILED(DirectDrawCreateEx(guid, reinterpret_cast<void**>(&ddraw), IID_IDirectDraw7, nullptr))) return TRUE;
  DDDEVICEIDENTIFIER2 id;
  std::memset(&id, 0, sizeof id);
  ddraw->GetDeviceIdentifier(&id, 0);
  LogDriverVersion("  %s(%d.%02d.%02d.%04d)", id.szDescription, id.liDriverVersion);
  // The null test makes the first match win, so a second driver with the same identifier is
  // released instead of overwriting, and leaking, the kept object.
  if (!g_dd.ddraw && GuidEquals(&id.guidDeviceIdentifier, static_cast<const GUID*>(context)))
    g_dd.ddraw = ddraw;
  else
    ddraw->Release();
  return TRUE;  // always to the last driver
}

// Copes with a half-built pair, which is why the mode functions call it after a failed
// CreateSurfaces.
void DD_ReleaseSurfaces() {
  if (g_dd.back_buffer) {
    g_dd.back_buffer->Release();
    g_dd.back_buffer = nullptr;
  }
  // Our reference is gone either way, so the field is cleared even when others still hold one.
  if (g_dd.primary) g_dd.primary->Release();
  g_dd.primary = nullptr;
}

// Builds the primary and back buffer for one mode, then gives both a clipper. On failure it logs
// and returns the error but leaves in g_dd whatever was already made; the caller must run
// DD_ReleaseSurfaces. The colour depth is not used, since the surfaces take the format of the
// display mode already set.
HRESULT CreateSurfaces(HWND window, int width, int height, int, int full) {
  HRESULT hr;
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  if (full) {
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    desc.ddsCaps.dwCaps2 = DDSCAPS2_HINTANTIALIASING;
    // One back buffer makes a chain of two surfaces, which DD_Flip exchanges.
    desc.dwBackBufferCount = 1;
    hr = g_dd.ddraw->CreateSurface(&desc, &g_dd.primary, nullptr);
    if (FAILED(hr)) goto failed;
    g_dd.back_buffer = new IDDSurface;
    g_dd.back_buffer->AddRef();
    DDSCAPS2 caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    caps.dwCaps2 = DDSCAPS2_HINTANTIALIASING;
    IDirectDrawSurface7* back = nullptr;
    // The chain created its back buffer together with the primary, so it is looked up here, not
    // created, and put into the wrapper.
    hr = g_dd.primary->GetAttachedSurface(&caps, &back);
    g_dd.back_buffer->AttachInterface(back, width, height);
    if (FAILED(hr)) goto failed;
  } else {
    // In a window the primary is the desktop's own visible surface and cannot be flipped. The back
    // buffer is therefore a separate off-screen surface of the client size, which DD_Flip copies
    // across.
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    hr = g_dd.ddraw->CreateSurface(&desc, &g_dd.primary, nullptr);
    if (FAILED(hr)) goto failed;
    g_dd.back_buffer = new IDDSurface;
    DDSURFACEDESC2 back;
    std::memset(&back, 0, sizeof back);
    back.dwSize = sizeof back;
    back.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    back.dwWidth = static_cast<DWORD>(width);
    back.dwHeight = static_cast<DWORD>(height);
    back.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    back.ddsCaps.dwCaps2 = DDSCAPS2_HINTANTIALIASING;
    hr = g_dd.back_buffer->CreateSurface(&back);
    if (FAILED(hr)) goto failed;
  }
  {
    // Its result is not checked: a failure is logged there and does not fail the mode change.
    DD_SetClipper(window);
    DDSURFACEDESC2 back;
    std::memset(&back, 0, sizeof back);
    back.dwSize = sizeof back;
    hr = g_dd.back_buffer->GetSurfaceDesc(&back);
    if (FAILED(hr)) goto failed;
    IDirectDrawClipper* clipper = nullptr;
    hr = g_dd.ddraw->CreateClipper(0, &clipper, nullptr);
    if (FAILED(hr)) goto failed;
    // One rectangle, the whole back buffer.
    alignas(RGNDATAHEADER) char region_bytes[sizeof(RGNDATAHEADER) + sizeof(RECT)];
    // RGNDATA is a header followed directly by its rectangles, so the buffer is sized for the
    // header plus one RECT.
    auto* region = reinterpret_cast<RGNDATA*>(region_bytes);
    RECT whole = {0, 0, static_cast<LONG>(back.dwWidth), static_cast<LONG>(back.dwHeight)};
    region->rdh.dwSize = sizeof(RGNDATAHEADER);
    region->rdh.iType = RDH_RECTANGLES;
    region->rdh.nCount = 1;
    region->rdh.nRgnSize = sizeof(RECT);
    region->rdh.rcBound = whole;
    std::memcpy(region_bytes + sizeof(RGNDATAHEADER), &whole, sizeof whole);
    if (SUCCEEDED(clipper->SetClipList(region, 0))) g_dd.back_buffer->GetInterface()->SetClipper(clipper);
    // The surface took its own reference in SetClipper, so only the local one is dropped here.
    clipper->Release();
  }
  return 0;

failed:
  WriteLog("%s:DD_Init:CreateSurfaces: %s", kDDLib, GetErrorText(hr));
  return hr;
}

// Records the new mode in g_dd only once the surfaces exist, so after a failure last_fullscreen
// and the flag still describe the previous set-up, which DD_ChangeDisplayMode goes back to.
HRESULT DD_SetFullScreenMode(int width, int height, int depth, int rate) {
  // Measured only when coming from a window. Between two full-screen modes the client area no
  // longer tells the windowed size, and the saved one would be lost.
  if (!g_dd.fullscreen) {
    RECT client;
    if (GetClientRect(g_dd.window, &client)) {
      g_dd.window_width = client.right - client.left;
      g_dd.window_height = client.bottom - client.top;
    }
  }
  // Exclusive access has to be granted before the mode switch and before a flipping chain can be
  // created.
  HRESULT hr = g_dd.ddraw->SetCooperativeLevel(g_dd.window, kFullscreenLevel);
  if (SUCCEEDED(hr))
    hr = g_dd.ddraw->SetDisplayMode(static_cast<DWORD>(width), static_cast<DWORD>(height), static_cast<DWORD>(depth),
                                    static_cast<DWORD>(rate), 0);
  if (SUCCEEDED(hr)) hr = CreateSurfaces(g_dd.window, width, height, depth, 1);
  if (SUCCEEDED(hr)) {
    WriteLog("\r\n%s: Change fullscreen mode (%d x %d x %dbit)", kDDLib, width, height, depth);
    g_dd.width = width;
    g_dd.height = height;
    g_dd.last_fullscreen = {width, height, depth, rate};
    g_dd.fullscreen = 1;
    return 0;
  }
  // Undoes the partial switch and returns to the desktop mode. The results of these calls are
  // ignored so that hr still carries the original error.
  DD_ReleaseSurfaces();
  WriteLog("%s: Change display mode failed.", kDDLib);
  g_dd.ddraw->SetCooperativeLevel(g_dd.window, DDSCL_NORMAL);
  g_dd.ddraw->SetDisplayMode(static_cast<DWORD>(g_dd.desktop.width), static_cast<DWORD>(g_dd.desktop.height),
                             static_cast<DWORD>(g_dd.desktop.bits), static_cast<DWORD>(g_dd.desktop.refresh), 0);
  return hr;
}

// A width or height of zero or less means keep the window as it is and fit the back buffer to its
// present client area.
HRESULT DD_SetWindowMode(int width, int height) {
  HRESULT hr;
  if (g_dd.fullscreen) {
    hr = g_dd.ddraw->SetCooperativeLevel(g_dd.window, kLeaveFullscreenLevel);
    if (SUCCEEDED(hr))
      hr = g_dd.ddraw->SetDisplayMode(static_cast<DWORD>(g_dd.desktop.width), static_cast<DWORD>(g_dd.desktop.height),
                                      static_cast<DWORD>(g_dd.desktop.bits), static_cast<DWORD>(g_dd.desktop.refresh), 0);
    if (FAILED(hr)) {
      DD_ReleaseSurfaces();
      return hr;
    }
  }
  if (width <= 0 || height <= 0) {
    RECT client = {0, 0, 0, 0};
    GetClientRect(g_dd.window, &client);
    width = client.right - client.left;
    height = client.bottom - client.top;
  } else {
    RECT outer = {0, 0, width, height};
    // Grows the wanted client size by the frame, caption and menu. With a 4 pixel frame and a 23
    // pixel caption, 640 x 480 becomes -4, -27, 644, 484, so the window is set to 648 x 511.
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongA(g_dd.window, GWL_STYLE)), GetMenu(g_dd.window) != nullptr,
                       static_cast<DWORD>(GetWindowLongA(g_dd.window, GWL_EXSTYLE)));
    SetWindowPos(g_dd.window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    // A separate call, because SWP_NOZORDER in the one above makes it ignore the z-order; this one
    // only takes the window out of the topmost group.
    SetWindowPos(g_dd.window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  hr = CreateSurfaces(g_dd.window, width, height, g_dd.desktop.bits, 0);
  if (FAILED(hr)) {
    DD_ReleaseSurfaces();
    return hr;
  }
  WriteLog("%s: Change window mode (%d x %d x %dbit)", kDDLib, width, height, g_dd.desktop.bits);
  g_dd.width = width;
  g_dd.height = height;
  g_dd.fullscreen = 0;
  return 0;
}

}  // namespace

// A null on either side counts as not equal, even null against null, so GuidDiffers then returns
// 1.
int GuidEquals(const GUID* a, const GUID* b) {
  if (!a || !b) return 0;
  return std::memcmp(a, b, sizeof(GUID)) == 0 ? 1 : 0;
}

int GuidDiffers(const GUID* a, const GUID* b) { return GuidEquals(a, b) ? 0 : 1; }

DDContext* DD_GetContext() { return g_dd_live ? &g_dd : nullptr; }

DDContext* DD_Init(HWND window, uintptr_t driver) {
  WriteLog("\r\n[DirectDraw]");
  // Must precede the enumeration: its callback takes a null ddraw to mean that nothing has been
  // found yet.
  std::memset(&g_dd, 0, sizeof g_dd);
  g_dd_live = false;
  g_dd.window = window;
  if (driver != 0 && driver != 2) {
    WriteLog("Enumerate Display Drivers.");
    DirectDrawEnumerateA(EnumDisplayDriverCallback, reinterpret_cast<void*>(driver));
  }
  if (!g_dd.ddraw) {
    // Driver 0 arrives here as a null GUID, the active display driver, and 2 as the value
    // DirectDraw defines for emulation only.
    HRESULT hr = DirectDrawCreateEx(reinterpret_cast<GUID*>(driver), reinterpret_cast<void**>(&g_dd.ddraw),
                                    IID_IDirectDraw7, nullptr);
    if (FAILED(hr)) {
      WriteLog("%s:DD_Init: %s", kDDLib, GetErrorText(hr));
      g_dd.ddraw = nullptr;
      return nullptr;
    }
  }
  DDDEVICEIDENTIFIER2 id;
  std::memset(&id, 0, sizeof id);
  g_dd.ddraw->GetDeviceIdentifier(&id, 0);
  WriteLog("Display Driver Name: %s", id.szDescription);
  WriteLog("Driver File Name: %s", id.szDriver);
  LogDriverVersion("Driver Version: %d.%02d.%02d.%04d", nullptr, id.liDriverVersion);
  g_dd.ddraw->SetCooperativeLevel(window, DDSCL_NORMAL);
  // Taken before any mode change, because these values are what leaving full screen restores.
  // Refresh stays 0, which leaves the rate to the driver.
  g_dd.desktop.width = GetSystemMetrics(SM_CXSCREEN);
  g_dd.desktop.height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  g_dd.desktop.bits = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  g_dd.desktop.refresh = 0;
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  g_dd.window_width = client.right - client.left;
  g_dd.window_height = client.bottom - client.top;
  g_dd_live = true;
  return &g_dd;
}

// The old surfaces go first, so pointers to the previous back buffer must not be kept across this
// call. When the switch fails the former kind of mode is set up again, yet the first error is
// still returned: a negative result does not mean that there is no display.
HRESULT DD_ChangeDisplayMode(int fullscreen, int width, int height, int bits, int refresh) {
  if (!g_dd.ddraw) return E_FAIL;
  DD_ReleaseSurfaces();
  HRESULT hr = fullscreen ? DD_SetFullScreenMode(width, height, bits, refresh) : DD_SetWindowMode(width, height);
  if (FAILED(hr)) {
    // Back to the set-up that was current: a failed switch leaves the flag as it was.
    if (g_dd.fullscreen)
      DD_SetFullScreenMode(g_dd.last_fullscreen.width, g_dd.last_fullscreen.height, g_dd.last_fullscreen.bits,
                           g_dd.last_fullscreen.refresh);
    else
      DD_SetWindowMode(g_dd.window_width, g_dd.window_height);
  }
  return hr;
}

HRESULT DD_Flip(int force_blit) {
  // A minimised window has nothing to show, and skipping the frame counts as success.
  if (IsIconic(g_dd.window)) return 0;
  if (!g_dd.primary || !g_dd.back_buffer || !g_dd.back_buffer->GetInterface()) return E_FAIL;
  HRESULT hr;
  IDirectDrawSurface7* back = g_dd.back_buffer->GetInterface();
  if (force_blit || !g_dd.fullscreen) {
    RECT client = {0, 0, 0, 0};
    GetClientRect(g_dd.window, &client);
    POINT origin = {0, 0};
    ClientToScreen(g_dd.window, &origin);
    // The primary covers the whole screen, so the target is in screen coordinates. A 640 x 480
    // client area at 100, 50 gives 100, 50, 740, 530; the source has the same size, so nothing is
    // stretched.
    RECT dest = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    RECT source = {0, 0, client.right, client.bottom};
    // Waits until drawing still pending on the back buffer has finished, so that the frame shown
    // is complete.
    while (back->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING) {
    }
    hr = g_dd.primary->Blt(&dest, back, &source, 0, nullptr);
    if (hr == DDERR_SURFACELOST) {
      // The interface is fetched again after restoring, and the copy is tried once more only; a
      // second failure is logged and returned.
      DD_RestoreAll();
      back = g_dd.back_buffer->GetInterface();
      hr = g_dd.primary->Blt(&dest, back, &source, 0, nullptr);
    }
  } else {
    while (back->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING) {
    }
    hr = g_dd.primary->Flip(nullptr, 0);
    if (hr == DDERR_SURFACELOST) {
      // Restoring the primary of a chain brings back its attached back buffer too, though not the
      // picture in it.
      g_dd.primary->Restore();
      hr = g_dd.primary->Flip(nullptr, 0);
    }
  }
  if (FAILED(hr)) WriteLog("%s:DD_Flip: %s", kDDLib, GetErrorText(hr));
  return hr;
}

HRESULT DD_SetClipper(HWND window) {
  if (!g_dd.ddraw || !g_dd.primary) return E_FAIL;
  IDirectDrawClipper* clipper = nullptr;
  HRESULT hr = g_dd.ddraw->CreateClipper(0, &clipper, nullptr);
  if (SUCCEEDED(hr)) {
    // Tied to the window, the clip list follows it as it moves or is covered, so copies to the
    // primary stay within its visible part.
    hr = clipper->SetHWnd(0, window);
    if (SUCCEEDED(hr)) hr = g_dd.primary->SetClipper(clipper);
    clipper->Release();  // the primary holds the only reference now
  }
  if (FAILED(hr)) WriteLog("%s:DD_SetClipper: %s", kDDLib, GetErrorText(hr));
  return hr;
}

IDDSurface* DD_GetBackBuffer() { return g_dd.back_buffer; }

int DD_IsFullScreen() { return g_dd.fullscreen; }

HRESULT DD_FlipToGDISurface() { return g_dd.ddraw ? g_dd.ddraw->FlipToGDISurface() : E_FAIL; }

HRESULT DD_RestoreAll() {
  if (g_dd.primary && g_dd.primary->IsLost() == DDERR_SURFACELOST) g_dd.primary->Restore();
  // The back buffer first: the restore callbacks of bitmap surfaces load through its device
  // context, which a lost back buffer cannot give.
  IDDSurface* back = g_dd.back_buffer;
  if (back && back->GetInterface() && back->GetInterface()->IsLost() == DDERR_SURFACELOST) back->Restore();
  for (IDDSurface* s = DD_GetSurfaceList(); s;) {
    // Read before Restore, so the walk does not depend on the links of s after its callback has
    // run.
    IDDSurface* next = s->GetNext();
    if (s->GetInterface() && s->GetInterface()->IsLost() == DDERR_SURFACELOST) s->Restore();
    s = next;
  }
  return 0;
}

HRESULT DD_GetAvailableVidMem(DWORD caps, DWORD* total, DWORD* free) {
  if (!g_dd.ddraw) return E_FAIL;
  DDSCAPS2 request;
  std::memset(&request, 0, sizeof request);
  request.dwCaps = caps;
  // Local results keep the caller's variables untouched on failure; either pointer may be null.
  DWORD t = 0, f = 0;
  HRESULT hr = g_dd.ddraw->GetAvailableVidMem(&request, &t, &f);
  if (FAILED(hr)) {
    WriteLog("%s: %s", kDDLib, GetErrorText(hr));
    return hr;
  }
  if (total) *total = t;
  if (free) *free = f;
  return hr;
}

HRESULT DD_Release() {
  if (!g_dd.ddraw) return E_FAIL;
  if (g_dd.fullscreen) {
    g_dd.ddraw->RestoreDisplayMode();
    // The chain's back buffer goes with the DirectDraw object; the wrapper goes now.
    if (g_dd.back_buffer) {
      g_dd.back_buffer->DetachInterface();
      g_dd.back_buffer->Release();
    }
  } else if (g_dd.back_buffer) {
    g_dd.back_buffer->Release();
  }
  g_dd.back_buffer = nullptr;
  g_dd.ddraw->Release();
  // With ddraw null again, a second DD_Release or a mode change returns E_FAIL instead of using
  // the released object.
  std::memset(&g_dd, 0, sizeof g_dd);
  g_dd_live = false;
  return 0;
}

namespace {
DisplayDriver g_drivers[5];
int g_driver_count = 0;

BOOL EnumDriverCallback(GUID* guid, LPSTR description, LPSTR, LPVOID) {
  // FALSE ends the enumeration once the table is full.
  if (g_driver_count >= 5) return FALSE;
  IDirectDraw7* ddraw = nullptr;
  if (FAILED(DirectDrawCreateEx(guid, reinterpret_cast<void**>(&ddraw), IID_IDirectDraw7, nullptr))) return TRUE;
  DisplayDriver& d = g_drivers[g_driver_count];
  std::memset(&d, 0, sizeof d);
  // The primary display driver is enumerated with a null GUID, so the flag tells it apart from
  // drivers with a real one.
  d.has_guid = guid != nullptr;
  if (guid) d.guid = *guid;
  // GetCaps requires both sizes to be filled in beforehand.
  d.hardware.dwSize = sizeof d.hardware;
  d.emulation.dwSize = sizeof d.emulation;
  ddraw->GetCaps(&d.hardware, &d.emulation);
  // The record was zeroed and the copy stops one short, so a description of 260 characters or more
  // is cut to 259 and still terminated.
  std::strncpy(d.description, description ? description : "", sizeof d.description - 1);
  DDDEVICEIDENTIFIER2 id;
  std::memset(&id, 0, sizeof id);
  ddraw->GetDeviceIdentifier(&id, 0);
  LogDriverVersion("%s(%d.%02d.%02d.%04d) is detected.", id.szDescription, id.liDriverVersion);
  ddraw->Release();
  ++g_driver_count;
  return TRUE;
}
}  // namespace

// The table is static and refilled from the start by each call, so entries handed out earlier are
// overwritten.
int DD_EnumerateDrivers(DisplayDriver** table) {
  WriteLog("\r\n[DirectDrawEmumerate]");
  g_driver_count = 0;
  DirectDrawEnumerateA(EnumDriverCallback, nullptr);
  if (table) *table = g_drivers;
  return g_driver_count;
}
