// Clippers (a window's client area or a list of rectangles) and 8-bit palettes.
#include <algorithm>
#include <cstring>

#include "platform/ddraw/objects.h"
#include "platform/user/user.h"

namespace win::ddraw {

namespace {

// The client area of a window in screen coordinates; empty when the window is gone.
bool ClientOnScreen(HWND window, RECT& rect) {
  RECT client;
  if (!GetClientRect(window, &client)) return false;
  POINT origin{0, 0};
  if (!ClientToScreen(window, &origin)) return false;
  // The client rectangle supplies only the size and the converted origin the position: a 320x240
  // client area at (100, 50) becomes {100, 50, 420, 290}.
  rect = {origin.x, origin.y, origin.x + (client.right - client.left), origin.y + (client.bottom - client.top)};
  return true;
}

}  // namespace

// --- Clipper ---------------------------------------------------------------------------------

Clipper::Clipper() { RegisterClipper(this); }
// Once it has left the registry, AsClipper no longer accepts this object's pointer.
Clipper::~Clipper() { UnregisterClipper(this); }

HRESULT Clipper::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectDrawClipper)) {
    AddRef();
    *object = static_cast<IDirectDrawClipper*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG Clipper::AddRef() { return ++refs_; }

ULONG Clipper::Release() {
  // A count already at zero stays there instead of being decremented past it.
  if (refs_ == 0) return 0;
  if (--refs_ > 0) return refs_;
  delete this;
  return 0;
}

// A window takes precedence over a list. False means that neither was set; true with no rectangles
// means that everything is clipped away, as happens when the window's client area can't be found
// or is empty.
bool Clipper::Region(std::vector<RECT>& rects) const {
  rects.clear();
  if (window_) {
    RECT r;
    if (ClientOnScreen(window_, r) && r.left < r.right && r.top < r.bottom) rects.push_back(r);
    return true;
  }
  if (!has_list_) return false;
  rects = list_;
  return true;
}

HRESULT Clipper::GetClipList(LPRECT clip, LPRGNDATA region, LPDWORD size) {
  if (!size) return DDERR_INVALIDPARAMS;
  std::vector<RECT> rects;
  if (!Region(rects)) return DDERR_NOCLIPLIST;
  if (clip) {
    // Rectangles that miss the caller's clip rectangle are dropped, so the resulting region can be
    // empty and still succeed.
    std::vector<RECT> cut;
    for (const RECT& r : rects) {
      RECT c{std::max(r.left, clip->left), std::max(r.top, clip->top), std::min(r.right, clip->right),
             std::min(r.bottom, clip->bottom)};
      if (c.left < c.right && c.top < c.bottom) cut.push_back(c);
    }
    rects.swap(cut);
  }
  // Three rectangles need 32 + 3 * 16 = 80 bytes. A caller can first pass a null region to learn
  // this size, then call again with a buffer; size is not written when the data is delivered.
  DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  if (!region) {
    *size = needed;
    return DD_OK;
  }
  if (*size < needed) {
    *size = needed;
    return DDERR_REGIONTOOSMALL;
  }
  RGNDATAHEADER& h = region->rdh;
  h.dwSize = sizeof(RGNDATAHEADER);
  h.iType = RDH_RECTANGLES;
  h.nCount = static_cast<DWORD>(rects.size());
  h.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  h.rcBound = {0, 0, 0, 0};
  for (size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    // The first rectangle seeds the bound. Starting from the zeros instead would stretch it to the
    // origin: a lone rectangle at (100, 100) would get a bound from (0, 0).
    if (i == 0) {
      h.rcBound = r;
    } else {
      h.rcBound.left = std::min(h.rcBound.left, r.left);
      h.rcBound.top = std::min(h.rcBound.top, r.top);
      h.rcBound.right = std::max(h.rcBound.right, r.right);
      h.rcBound.bottom = std::max(h.rcBound.bottom, r.bottom);
    }
    std::memcpy(region->Buffer + i * sizeof(RECT), &r, sizeof(RECT));
  }
  return DD_OK;
}

HRESULT Clipper::GetHWnd(HWND* window) {
  if (!window) return DDERR_INVALIDPARAMS;
  *window = window_;
  return DD_OK;
}

HRESULT Clipper::Initialize(LPDIRECTDRAW, DWORD) { return DDERR_ALREADYINITIALIZED; }

HRESULT Clipper::IsClipListChanged(BOOL* changed) {
  if (changed) *changed = FALSE;
  return NotImplemented("IDirectDrawClipper::IsClipListChanged");
}

// The new list is built aside and swapped in at the end, so a malformed region leaves the old list
// in force.
HRESULT Clipper::SetClipList(LPRGNDATA region, DWORD flags) {
  if (flags) return DDERR_INVALIDPARAMS;
  // The window has to be detached with SetHWnd(0, null) before a list can be set.
  if (window_) return DDERR_CLIPPERISUSINGHWND;
  // Removing the list is not the same as setting one with no rectangles: without a list Region
  // fails, with an empty one it succeeds and clips everything.
  if (!region) {
    has_list_ = false;
    list_.clear();
    return DD_OK;
  }
  const RGNDATAHEADER& h = region->rdh;
  if (h.dwSize != sizeof(RGNDATAHEADER) || h.iType != RDH_RECTANGLES) return DDERR_INVALIDCLIPLIST;
  std::vector<RECT> rects;
  rects.reserve(h.nCount);
  for (DWORD i = 0; i < h.nCount; ++i) {
    RECT r;
    std::memcpy(&r, region->Buffer + static_cast<size_t>(i) * sizeof(RECT), sizeof r);
    // One inverted rectangle rejects the whole region, while a rectangle of zero width or height
    // is merely left out.
    if (r.left > r.right || r.top > r.bottom) return DDERR_INVALIDCLIPLIST;
    if (r.left < r.right && r.top < r.bottom) rects.push_back(r);
  }
  list_.swap(rects);
  has_list_ = true;
  return DD_OK;
}

HRESULT Clipper::SetHWnd(DWORD flags, HWND window) {
  if (flags) return DDERR_INVALIDPARAMS;
  // A list set earlier is kept and applies again when the window is set back to null.
  window_ = window;
  return DD_OK;
}

// --- Palette ---------------------------------------------------------------------------------

Palette::Palette(DWORD caps, const PALETTEENTRY* entries) : caps_(caps), colours_(256, 0) {
  // The whole table is copied whatever the flags say, so the caller must supply all the entries.
  std::memcpy(entries_, entries, sizeof entries_);
  for (int i = 0; i < 256; ++i)
    colours_[i] = (static_cast<uint32_t>(entries_[i].peRed) << 16) | (static_cast<uint32_t>(entries_[i].peGreen) << 8) |
                  entries_[i].peBlue;
  RegisterPalette(this);
}

Palette::~Palette() { UnregisterPalette(this); }

HRESULT Palette::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectDrawPalette)) {
    AddRef();
    *object = static_cast<IDirectDrawPalette*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG Palette::AddRef() { return ++refs_; }

ULONG Palette::Release() {
  if (refs_ == 0) return 0;
  if (--refs_ > 0) return refs_;
  delete this;
  return 0;
}

// Each surface is listed once, so SetEntries updates it once. The list holds plain pointers: a
// surface has to be taken out with Unuse before it goes away.
void Palette::Use(Surface* surface) {
  if (std::find(users_.begin(), users_.end(), surface) == users_.end()) users_.push_back(surface);
}

void Palette::Unuse(Surface* surface) { users_.erase(std::remove(users_.begin(), users_.end(), surface), users_.end()); }

HRESULT Palette::GetCaps(LPDWORD caps) {
  if (!caps) return DDERR_INVALIDPARAMS;
  *caps = caps_;
  return DD_OK;
}

HRESULT Palette::GetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) {
  // Comparing count with 256 - base avoids the sum, which could wrap: base 1 with count 0xFFFFFFFF
  // would add up to 0 and pass. Base 256 with count 0 is allowed and copies nothing.
  if (flags || !entries || base > 256 || count > 256 - base) return DDERR_INVALIDPARAMS;
  std::memcpy(entries, entries_ + base, count * sizeof(PALETTEENTRY));
  return DD_OK;
}

HRESULT Palette::Initialize(LPDIRECTDRAW, DWORD, LPPALETTEENTRY) { return DDERR_ALREADYINITIALIZED; }

HRESULT Palette::SetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) {
  if (flags || !entries || base > 256 || count > 256 - base) return DDERR_INVALIDPARAMS;
  std::memcpy(entries_ + base, entries, count * sizeof(PALETTEENTRY));
  // Only the changed entries are packed again, as 0x00RRGGBB: red 0x12, green 0x34 and blue 0x56
  // give 0x123456.
  for (DWORD i = base; i < base + count; ++i)
    colours_[i] = (static_cast<uint32_t>(entries_[i].peRed) << 16) | (static_cast<uint32_t>(entries_[i].peGreen) << 8) |
                  entries_[i].peBlue;
  // Surfaces get the full colour table, not just the changed range, and this has to come after the
  // repacking above.
  for (Surface* s : users_) s->TakePalette(colours_);
  return DD_OK;
}

}  // namespace win::ddraw
