// Surfaces: memory, locks, device contexts, colour keys, attachments, loss and restore.
#include <algorithm>
#include <cstring>

#include "platform/ddraw/objects.h"
#include "platform/gdi/surface_dc.h"
#include "platform/user/present.h"

namespace win::ddraw {

namespace {

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// The memory_ member is declared before image_ and pending_, so the two references bind to a
// Memory that already exists. Registering lets AsSurface recognise the pointer when a caller
// passes it back in.
Surface::Surface(DirectDraw* owner, const DDSCAPS2& caps, int width, int height, const DDPIXELFORMAT& pf,
                 const platform::PixelFormat& format)
    : owner_(owner),
      caps_(caps),
      pf_(pf),
      memory_(std::make_shared<Memory>(Memory{platform::PixelImage(width, height, format), {}})),
      image_(memory_->image),
      pending_(memory_->pending) {
  RegisterSurface(this);
}

// Copying the shared pointer keeps the pixels alive until the last sharer goes. The colour keys
// are copied by value, so later changes on one object do not reach the other. Clipper, palette,
// locks and attachments are not taken over, and the count starts at 1.
Surface::Surface(DirectDraw* owner, const Surface& original)
    : owner_(owner),
      caps_(original.caps_),
      pf_(original.pf_),
      memory_(original.memory_),
      image_(memory_->image),
      pending_(memory_->pending),
      src_key_(original.src_key_),
      dest_key_(original.dest_key_) {
  RegisterSurface(this);
}

// Links are not dropped here: Destroy and Orphan call DropLinks before they delete the object.
Surface::~Surface() { UnregisterSurface(this); }

// Links both ways, and DropLinks undoes both. Call it before `back` is handed to anyone, because
// references already counted on it are overwritten.
void Surface::Chain(Surface* back) {
  back_ = back;
  back->front_ = this;
  // The chain holds the back buffer; its count tracks only what GetAttachedSurface hands out.
  back->refs_ = 0;
}

// The husk test comes first, so an orphaned surface answers DDERR_INVALIDOBJECT even if it was
// also lost. Calls that need no pixels, such as GetSurfaceDesc, test owner_ alone and so still
// answer while the surface is lost.
HRESULT Surface::Usable() const {
  if (!owner_) return DDERR_INVALIDOBJECT;
  if (lost_) return DDERR_SURFACELOST;
  return DD_OK;
}

HRESULT Surface::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectDrawSurface7)) {
    AddRef();
    *object = static_cast<IDirectDrawSurface7*>(this);
    return S_OK;
  }
  // Interfaces other than the surface's own are left to the hook, if one is installed; *object is
  // already null by then.
  if (SurfaceQueryHook hook = CurrentSurfaceQueryHook()) return hook(this, iid, object);
  return E_NOINTERFACE;
}

ULONG Surface::AddRef() { return ++refs_; }

ULONG Surface::Release() {
  // An implicit back buffer rests at 0. Without this test an extra Release would wrap the unsigned
  // count to a huge value and the surface would never go.
  if (refs_ == 0) return 0;
  if (--refs_ > 0) return refs_;
  // GetAttachedSurface takes a back buffer from 0 to 1 and the matching Release brings it back to
  // 0 here, with the object kept. Once it is orphaned front_ is null, so the last Release does
  // destroy it.
  if (front_ && owner_) return 0;  // a flip chain's back buffer goes with its front
  Destroy();
  return 0;
}

// Shared by Destroy and Orphan. Each member is cleared before the object it named is released, so
// whatever runs during that release finds no stale link here.
void Surface::DropLinks() {
  // The device context draws into this surface's pixels, so it has to go before Orphan frees them.
  if (dc_) {
    gdi::ReleasePixelDC(dc_);
    dc_ = nullptr;
  }
  locks_.clear();
  if (clipper_) {
    Clipper* c = clipper_;
    clipper_ = nullptr;
    c->Release();
  }
  if (palette_) {
    Palette* p = palette_;
    palette_ = nullptr;
    // The palette must forget this surface before the reference is given up, since that reference
    // may be the last one keeping the palette alive.
    p->Unuse(this);
    p->Release();
  }
  std::vector<Surface*> attached;
  // Each entry holds a reference, and releasing it may delete the z-buffer. Swapping the list out
  // first leaves attached_ empty while that happens.
  attached.swap(attached_);
  for (Surface* s : attached) s->Release();
  // When the back buffer goes first, the front must lose its pointer to it or it would later
  // destroy freed memory.
  if (front_) {
    front_->back_ = nullptr;
    front_ = nullptr;
  }
  if (back_) {
    Surface* back = back_;
    back_ = nullptr;
    // Cleared before the back buffer is torn down, so its own DropLinks does not reach back into
    // this front.
    back->front_ = nullptr;
    // Releasing the front frees its chain; a back buffer still held stays as a husk.
    if (back->refs_ == 0)
      back->Destroy();
    else
      back->Orphan();
  }
}

// Ends the object when its count has run out. Nothing may touch the surface after this call, and
// callers return straight away.
void Surface::Destroy() {
  DropLinks();
  if (owner_) owner_->Forget(this);
  owner_ = nullptr;
  delete this;
}

// The owner is detached first, so this surface already counts as a husk while its links are
// dropped. The fill is dropped rather than carried out because its pixels are about to be freed.
void Surface::Orphan() {
  if (owner_) owner_->Forget(this);
  owner_ = nullptr;
  DropLinks();
  pending_.Drop();
  image_ = platform::PixelImage();
  // An unreferenced back buffer has no holder whose Release could delete it later, so it goes now.
  if (refs_ == 0) delete this;
}

void Surface::TakePalette(const std::vector<uint32_t>& colours) {
  std::vector<uint32_t>& table = image_.palette();
  // A table too small for all the colours is left untouched. A larger one takes them from index 0
  // and keeps its remaining entries: 16 colours into 256 slots replace 0 to 15.
  if (table.size() < colours.size()) return;
  std::copy(colours.begin(), colours.end(), table.begin());
}

// The pending fill is completed first, so the screen gets finished pixels. The rectangle is then
// cut to the surface: (-5, 0, 700, 480) on a 640 by 480 surface becomes (0, 0, 640, 480), and one
// wholly outside shows nothing.
void Surface::Present(const RECT& rect, HWND window) {
  const platform::PixelBuffer& view = Filled();
  int left = std::max<LONG>(rect.left, 0), top = std::max<LONG>(rect.top, 0);
  int right = std::min<LONG>(rect.right, view.width), bottom = std::min<LONG>(rect.bottom, view.height);
  if (right <= left || bottom <= top) return;
  user::PresentOnScreen(window, view, left, top, right - left, bottom - top, left, top);
}

// --- Description -----------------------------------------------------------------------------

HRESULT Surface::GetSurfaceDesc(LPDDSURFACEDESC2 desc) {
  // The caller must set dwSize beforehand; it is tested here because the memset below wipes it.
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  if (!owner_) return DDERR_INVALIDOBJECT;
  std::memset(desc, 0, sizeof *desc);
  desc->dwSize = sizeof *desc;
  desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = static_cast<DWORD>(image_.width());
  desc->dwHeight = static_cast<DWORD>(image_.height());
  desc->lPitch = image_.view().pitch;
  desc->ddpfPixelFormat = pf_;
  desc->ddsCaps = caps_;
  // A chain has exactly one back buffer here, so the count is 1 when there is one. The back buffer
  // itself reports none, since its back_ is null.
  if (back_) {
    desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
    desc->dwBackBufferCount = 1;
  }
  if (src_key_.set) {
    desc->dwFlags |= DDSD_CKSRCBLT;
    desc->ddckCKSrcBlt = src_key_.value;
  }
  if (dest_key_.set) {
    desc->dwFlags |= DDSD_CKDESTBLT;
    desc->ddckCKDestBlt = dest_key_.value;
  }
  return DD_OK;
}

HRESULT Surface::GetPixelFormat(LPDDPIXELFORMAT format) {
  if (!format || format->dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
  if (!owner_) return DDERR_INVALIDOBJECT;
  *format = pf_;
  return DD_OK;
}

HRESULT Surface::GetCaps(LPDDSCAPS2 caps) {
  if (!caps) return DDERR_INVALIDPARAMS;
  if (!owner_) return DDERR_INVALIDOBJECT;
  *caps = caps_;
  return DD_OK;
}

HRESULT Surface::GetDDInterface(LPVOID* ddraw) {
  if (!ddraw) return DDERR_INVALIDPARAMS;
  *ddraw = nullptr;
  if (!owner_) return DDERR_INVALIDOBJECT;
  // The caller owns this reference to the DirectDraw object and has to release it.
  owner_->AddRef();
  *ddraw = static_cast<IDirectDraw7*>(owner_);
  return DD_OK;
}

// --- Lock and device contexts ----------------------------------------------------------------

HRESULT Surface::Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  if (flags & DDLOCK_EVENT) return NotImplemented("IDirectDrawSurface7::Lock with DDLOCK_EVENT");
  // Without a rectangle the whole surface is locked. A given one must be non-empty and lie inside;
  // right and bottom are exclusive, so right may equal the width.
  RECT area{0, 0, image_.width(), image_.height()};
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right > area.right || rect->bottom > area.bottom ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return DDERR_INVALIDPARAMS;
    area = *rect;
  }
  // Waiting would not help: nothing but this program releases a lock.
  if (dc_) return DDERR_SURFACEBUSY;
  // Several locks can be held together as long as their areas are disjoint. At most one of them
  // can be a whole-surface lock, as it overlaps any other.
  for (const LockedRect& l : locks_)
    if (Overlap(l.rect, area)) return DDERR_SURFACEBUSY;
  // Recorded only after every check has passed, so a refused Lock leaves nothing to unlock.
  locks_.push_back({area, rect == nullptr, (flags & DDLOCK_READONLY) != 0});
  // This clears the descriptor, so the surface pointer and its flag must be set afterwards.
  GetSurfaceDesc(desc);
  const platform::PixelBuffer& view = image_.view();
  // The rows locked are the caller's until Unlock.
  pending_.Rows(view, area.top, area.bottom);
  desc->dwFlags |= DDSD_LPSURFACE;
  // Points at the area's top-left pixel, while lPitch stays that of the full surface. With left =
  // 5 and 2 bytes per pixel the pointer is 10 bytes into row area.top.
  desc->lpSurface = view.Row(area.top) + static_cast<intptr_t>(area.left) * view.format.BytesPerPixel();
  return DD_OK;
}

HRESULT Surface::Unlock(LPRECT rect) {
  if (!owner_) return DDERR_INVALIDOBJECT;
  if (locks_.empty()) return DDERR_NOTLOCKED;
  // Lenient as the display drivers are: a null rectangle ends the whole-surface lock (or the
  // only or latest one), a rectangle the lock made with it.
  auto it = locks_.end();
  if (!rect) {
    it = std::find_if(locks_.begin(), locks_.end(), [](const LockedRect& l) { return l.whole; });
    // No whole-surface lock is held, so the most recent one ends; locks_ is known not to be empty
    // here.
    if (it == locks_.end()) it = locks_.end() - 1;
  } else {
    it = std::find_if(locks_.begin(), locks_.end(), [&](const LockedRect& l) { return SameRect(l.rect, *rect); });
    if (it == locks_.end()) {
      // A rectangle that matches no lock is forgiven when just one is held, as there is no doubt
      // which is meant. With two or more the call fails and all of them stay.
      if (locks_.size() != 1) return DDERR_NOTLOCKED;
      it = locks_.begin();
    }
  }
  // Copied because the erase invalidates the iterator, and the rectangle and its read-only mark
  // are still needed below.
  LockedRect done = *it;
  locks_.erase(it);
  // What was written into the primary's memory is on the screen.
  if (IsFront() && !done.read_only && !lost_) Present(done.rect, nullptr);
  return DD_OK;
}

HRESULT Surface::GetDC(HDC* dc) {
  if (!dc) return DDERR_INVALIDPARAMS;
  *dc = nullptr;
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  // Stricter than Lock: a held lock anywhere on the surface, or a device context already out,
  // refuses the call.
  if (busy()) return DDERR_SURFACEBUSY;
  if ((caps_.dwCaps & DDSCAPS_ZBUFFER) || (pf_.dwFlags & DDPF_BUMPDUDV)) return DDERR_CANTCREATEDC;
  // The whole pending fill is carried out first, since drawing through the context may touch any
  // pixel.
  HDC made = gdi::CreatePixelDC(Filled());
  if (!made) return DDERR_CANTCREATEDC;
  dc_ = made;
  *dc = made;
  return DD_OK;
}

HRESULT Surface::ReleaseDC(HDC dc) {
  if (!owner_) return DDERR_INVALIDOBJECT;
  if (!dc_) return DDERR_NODC;
  // Only the handle GetDC gave out is accepted; a wrong one leaves the real context open and the
  // surface busy.
  if (dc != dc_) return DDERR_INVALIDPARAMS;
  gdi::ReleasePixelDC(dc_);
  dc_ = nullptr;
  return DD_OK;
}

// Nothing is pinned. Both calls just check their arguments, and the flags are tested before the
// owner.
HRESULT Surface::PageLock(DWORD flags) { return flags ? DDERR_INVALIDPARAMS : owner_ ? DD_OK : DDERR_INVALIDOBJECT; }
HRESULT Surface::PageUnlock(DWORD flags) {
  return flags ? DDERR_INVALIDPARAMS : owner_ ? DD_OK : DDERR_INVALIDOBJECT;
}

// --- Loss ------------------------------------------------------------------------------------

HRESULT Surface::IsLost() {
  if (!owner_) return DDERR_INVALIDOBJECT;
  return lost_ ? DDERR_SURFACELOST : DD_OK;
}

// The memory comes back with the bytes it held when it was lost.
HRESULT Surface::Restore() {
  if (!owner_) return DDERR_INVALIDOBJECT;
  // The back buffer comes back with its front, below, and cannot be restored by itself.
  if (front_) return DDERR_IMPLICITLYCREATED;
  // The mode is compared only while the surface is lost, so restoring a primary that was never
  // lost succeeds in any mode.
  if (lost_ && IsFront() && !(mode_ == CurrentMode())) return DDERR_WRONGMODE;
  lost_ = false;
  if (back_) back_->lost_ = false;
  for (Surface* s : attached_) s->lost_ = false;
  return DD_OK;
}

// --- Colour keys -----------------------------------------------------------------------------

HRESULT Surface::SetColorKey(DWORD flags, LPDDCOLORKEY key) {
  if (!owner_) return DDERR_INVALIDOBJECT;
  if (flags & (DDCKEY_SRCOVERLAY | DDCKEY_DESTOVERLAY)) return NotImplemented("overlay colour keys");
  DWORD which = flags & (DDCKEY_SRCBLT | DDCKEY_DESTBLT);
  // Exactly one of the two blit keys must be named. Neither gives 0 and both give the combined
  // bits, and each of those fails here.
  if (which != DDCKEY_SRCBLT && which != DDCKEY_DESTBLT) return DDERR_INVALIDPARAMS;
  if (flags & ~(DDCKEY_SRCBLT | DDCKEY_DESTBLT | DDCKEY_COLORSPACE)) return DDERR_INVALIDPARAMS;
  Key& slot = which == DDCKEY_SRCBLT ? src_key_ : dest_key_;
  // A null key removes the one stored, after which GetColorKey answers DDERR_NOCOLORKEY.
  if (!key) {
    slot = Key();
    return DD_OK;
  }
  slot.set = true;
  slot.value.dwColorSpaceLowValue = key->dwColorSpaceLowValue;
  // Without DDCKEY_COLORSPACE the key is one colour.
  slot.value.dwColorSpaceHighValue = (flags & DDCKEY_COLORSPACE) ? key->dwColorSpaceHighValue : key->dwColorSpaceLowValue;
  return DD_OK;
}

HRESULT Surface::GetColorKey(DWORD flags, LPDDCOLORKEY key) {
  if (!key) return DDERR_INVALIDPARAMS;
  if (!owner_) return DDERR_INVALIDOBJECT;
  if (flags == DDCKEY_SRCOVERLAY || flags == DDCKEY_DESTOVERLAY) return DDERR_NOCOLORKEY;
  // Compared for equality, unlike SetColorKey's bit tests: DDCKEY_SRCBLT combined with
  // DDCKEY_COLORSPACE is refused here.
  if (flags != DDCKEY_SRCBLT && flags != DDCKEY_DESTBLT) return DDERR_INVALIDPARAMS;
  const Key& slot = flags == DDCKEY_SRCBLT ? src_key_ : dest_key_;
  if (!slot.set) return DDERR_NOCOLORKEY;
  *key = slot.value;
  return DD_OK;
}

// --- Clipper and palette ---------------------------------------------------------------------

HRESULT Surface::SetClipper(LPDIRECTDRAWCLIPPER clipper) {
  if (!owner_) return DDERR_INVALIDOBJECT;
  Clipper* c = nullptr;
  if (clipper) {
    c = AsClipper(clipper);
    if (!c) return DDERR_INVALIDPARAMS;
    // The new reference is taken before the old one is released. Setting the clipper already in
    // place thus goes up one and down one and never reaches 0 in between.
    c->AddRef();
  }
  Clipper* old = clipper_;
  clipper_ = c;
  if (old) old->Release();
  return DD_OK;
}

HRESULT Surface::GetClipper(LPDIRECTDRAWCLIPPER* clipper) {
  if (!clipper) return DDERR_INVALIDPARAMS;
  *clipper = nullptr;
  if (!owner_) return DDERR_INVALIDOBJECT;
  if (!clipper_) return DDERR_NOCLIPPERATTACHED;
  clipper_->AddRef();
  *clipper = clipper_;
  return DD_OK;
}

HRESULT Surface::SetPalette(LPDIRECTDRAWPALETTE palette) {
  if (!owner_) return DDERR_INVALIDOBJECT;
  Palette* p = nullptr;
  if (palette) {
    p = AsPalette(palette);
    if (!p) return DDERR_INVALIDPARAMS;
    // Only indexed memory has use for a palette. Detaching with null skips this test and works for
    // any format.
    if (!image_.view().format.IsIndexed()) return DDERR_NOTPALETTIZED;
  }
  // The surface already holds its reference to this palette, so setting it again must not add
  // another.
  if (p == palette_) return DD_OK;
  if (p) {
    p->AddRef();
    p->Use(this);
    // Detaching copies nothing, so the colour table then keeps the last palette's colours.
    TakePalette(p->colours());
  }
  Palette* old = palette_;
  palette_ = p;
  if (old) {
    old->Unuse(this);
    old->Release();
  }
  // The screen's palette is the whole chain's.
  if (back_) back_->SetPalette(palette);
  return DD_OK;
}

HRESULT Surface::GetPalette(LPDIRECTDRAWPALETTE* palette) {
  if (!palette) return DDERR_INVALIDPARAMS;
  *palette = nullptr;
  if (!owner_) return DDERR_INVALIDOBJECT;
  if (!palette_) return DDERR_NOPALETTEATTACHED;
  palette_->AddRef();
  *palette = palette_;
  return DD_OK;
}

// --- Attachments -----------------------------------------------------------------------------

HRESULT Surface::AddAttachedSurface(LPDIRECTDRAWSURFACE7 surface) {
  Surface* z = AsSurface(surface);
  if (!z) return DDERR_INVALIDPARAMS;
  if (!owner_ || !z->owner_) return DDERR_INVALIDOBJECT;
  // Only z-buffers are attached by hand here; flip chains are built by CreateSurface.
  if (z == this || !(z->caps_.dwCaps & DDSCAPS_ZBUFFER) || (caps_.dwCaps & DDSCAPS_ZBUFFER) || z->owner_ != owner_)
    return DDERR_CANNOTATTACHSURFACE;
  // The z-buffer must match this surface in both width and height; a larger one is refused too.
  if (z->image_.width() != image_.width() || z->image_.height() != image_.height()) return DDERR_CANNOTATTACHSURFACE;
  // One z-buffer at a time: the present one has to be detached before another can be attached.
  for (Surface* s : attached_)
    if (s->caps_.dwCaps & DDSCAPS_ZBUFFER) return DDERR_SURFACEALREADYATTACHED;
  // Given back by DeleteAttachedSurface or DropLinks.
  z->AddRef();
  attached_.push_back(z);
  return DD_OK;
}

HRESULT Surface::DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE7 surface) {
  if (flags) return DDERR_INVALIDPARAMS;
  if (!owner_) return DDERR_INVALIDOBJECT;
  // Null detaches everything attached by hand. The back buffer is kept apart in back_, so the flip
  // chain survives this.
  if (!surface) {
    std::vector<Surface*> attached;
    attached.swap(attached_);
    for (Surface* s : attached) s->Release();
    return DD_OK;
  }
  Surface* s = AsSurface(surface);
  if (s && s == back_) return DDERR_CANNOTDETACHSURFACE;
  auto it = std::find(attached_.begin(), attached_.end(), s);
  if (!s || it == attached_.end()) return DDERR_SURFACENOTATTACHED;
  // Taken out of the list before the release, which may delete the surface.
  attached_.erase(it);
  s->Release();
  return DD_OK;
}

HRESULT Surface::GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) {
  if (!caps || !surface) return DDERR_INVALIDPARAMS;
  *surface = nullptr;
  if (!owner_) return DDERR_INVALIDOBJECT;
  // The order decides which surface wins when several match: the flip partner first, then the
  // z-buffer. A request with no capability bits matches the first candidate, whatever it is.
  std::vector<Surface*> candidates;
  if (back_) candidates.push_back(back_);
  if (front_) candidates.push_back(front_);  // a chain of two is a ring
  candidates.insert(candidates.end(), attached_.begin(), attached_.end());
  for (Surface* s : candidates) {
    // caps2 holds hints only (DDSCAPS2_HINTANTIALIASING and the like): they select nothing.
    if ((s->caps_.dwCaps & caps->dwCaps) == caps->dwCaps) {
      // For a back buffer this may be the count's step from 0 to 1; the caller must release it.
      s->AddRef();
      *surface = s;
      return DD_OK;
    }
  }
  return DDERR_NOTFOUND;
}

HRESULT Surface::EnumAttachedSurfaces(LPVOID context, LPDDENUMSURFACESCALLBACK7 callback) {
  if (!callback) return DDERR_INVALIDPARAMS;
  if (!owner_) return DDERR_INVALIDOBJECT;
  // A copy, so a callback that attaches or detaches surfaces does not disturb the list being
  // walked. The front is not reported from a back buffer, so a caller that walks down the chain
  // comes to an end.
  std::vector<Surface*> list;
  if (back_) list.push_back(back_);
  list.insert(list.end(), attached_.begin(), attached_.end());
  for (Surface* s : list) {
    DDSURFACEDESC2 desc;
    // GetSurfaceDesc rejects a descriptor whose size is not set.
    desc.dwSize = sizeof desc;
    s->GetSurfaceDesc(&desc);
    s->AddRef();  // the callback owns this reference
    if (callback(s, &desc, context) == DDENUMRET_CANCEL) break;
  }
  return DD_OK;
}

// --- Status ----------------------------------------------------------------------------------

// Blits finish before Blt returns.
HRESULT Surface::GetBltStatus(DWORD flags) {
  if (flags != DDGBS_CANBLT && flags != DDGBS_ISBLTDONE) return DDERR_INVALIDPARAMS;
  return owner_ ? DD_OK : DDERR_INVALIDOBJECT;
}

HRESULT Surface::GetFlipStatus(DWORD flags) {
  if (flags != DDGFS_CANFLIP && flags != DDGFS_ISFLIPDONE) return DDERR_INVALIDPARAMS;
  if (!owner_) return DDERR_INVALIDOBJECT;
  // Either half of a flip chain answers DD_OK, as no flip is ever reported as still in progress; a
  // surface outside a chain cannot flip.
  return back_ || front_ ? DD_OK : DDERR_NOTFLIPPABLE;
}

// --- Not used by the system ------------------------------------------------------------------

HRESULT Surface::AddOverlayDirtyRect(LPRECT) { return NotImplemented("IDirectDrawSurface7::AddOverlayDirtyRect"); }
HRESULT Surface::BltBatch(LPDDBLTBATCH, DWORD, DWORD) { return NotImplemented("IDirectDrawSurface7::BltBatch"); }
HRESULT Surface::EnumOverlayZOrders(DWORD, LPVOID, LPDDENUMSURFACESCALLBACK7) {
  return NotImplemented("IDirectDrawSurface7::EnumOverlayZOrders");
}
HRESULT Surface::GetOverlayPosition(LPLONG, LPLONG) { return NotImplemented("IDirectDrawSurface7::GetOverlayPosition"); }
// The constructor sets the surface up in full, so a second initialisation is refused, even on a
// husk.
HRESULT Surface::Initialize(LPDIRECTDRAW, LPDDSURFACEDESC2) { return DDERR_ALREADYINITIALIZED; }
HRESULT Surface::SetOverlayPosition(LONG, LONG) { return NotImplemented("IDirectDrawSurface7::SetOverlayPosition"); }
HRESULT Surface::UpdateOverlay(LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD, LPDDOVERLAYFX) {
  return NotImplemented("IDirectDrawSurface7::UpdateOverlay");
}
HRESULT Surface::UpdateOverlayDisplay(DWORD) { return NotImplemented("IDirectDrawSurface7::UpdateOverlayDisplay"); }
HRESULT Surface::UpdateOverlayZOrder(DWORD, LPDIRECTDRAWSURFACE7) {
  return NotImplemented("IDirectDrawSurface7::UpdateOverlayZOrder");
}
HRESULT Surface::SetSurfaceDesc(LPDDSURFACEDESC2, DWORD) { return NotImplemented("IDirectDrawSurface7::SetSurfaceDesc"); }
HRESULT Surface::SetPrivateData(REFGUID, LPVOID, DWORD, DWORD) {
  return NotImplemented("IDirectDrawSurface7::SetPrivateData");
}
// The stubs ignore their arguments and leave output parameters unwritten, so callers must go by
// the result alone.
HRESULT Surface::GetPrivateData(REFGUID, LPVOID, LPDWORD) { return NotImplemented("IDirectDrawSurface7::GetPrivateData"); }
HRESULT Surface::FreePrivateData(REFGUID) { return NotImplemented("IDirectDrawSurface7::FreePrivateData"); }
HRESULT Surface::GetUniquenessValue(LPDWORD) { return NotImplemented("IDirectDrawSurface7::GetUniquenessValue"); }
HRESULT Surface::ChangeUniquenessValue() { return NotImplemented("IDirectDrawSurface7::ChangeUniquenessValue"); }
HRESULT Surface::SetPriority(DWORD) { return NotImplemented("IDirectDrawSurface7::SetPriority"); }
HRESULT Surface::GetPriority(LPDWORD) { return NotImplemented("IDirectDrawSurface7::GetPriority"); }
HRESULT Surface::SetLOD(DWORD) { return NotImplemented("IDirectDrawSurface7::SetLOD"); }
HRESULT Surface::GetLOD(LPDWORD) { return NotImplemented("IDirectDrawSurface7::GetLOD"); }

}  // namespace win::ddraw
