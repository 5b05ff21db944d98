/*
 * Puts the DirectSound COM interfaces on top of a software mixer that does the sounding.
 * DirectSoundCreate opens the output and makes a DirectSoundDevice, which in turn makes
 * SoundBuffers; each secondary buffer carries a voice that is listed in the shared device state
 * for the mixer. Setters check their arguments, take the mixer's one lock, store the value and,
 * where the sound depends on it, have the voice, the master or the 3D result worked out again. 3D
 * settings exist twice, in effect and waiting, and CommitDeferredSettings moves the waiting ones
 * across. Buffers share ownership of the device state, so they can outlive the DirectSound object
 * that made them.
 */
#include "platform/dsound/dsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/dsound/mixer.h"
#include "platform/win/not_implemented.h"

namespace win {

namespace {

using ds::Mixer;

// The one output device, as DirectSoundEnumerateA names it.
constexpr GUID kDeviceGuid = {0x7674726C, 0x6D69, 0x7865, {0x72, 0x00, 0x44, 0x53, 0x4F, 0x55, 0x4E, 0x44}};
// The primary buffer has no memory of its own; its cursors run over a nominal ring of this size.
constexpr DWORD kPrimaryBytes = 16384;

// Flags that CreateSoundBuffer knows; a bit outside this set fails with DSERR_INVALIDPARAM.
// DSBCAPS_LOCHARDWARE is in the set although it cannot be had, so that asking for it gets an
// answer of its own.
constexpr DWORD kKnownCaps = DSBCAPS_PRIMARYBUFFER | DSBCAPS_STATIC | DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE |
                             DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                             DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_STICKYFOCUS | DSBCAPS_GLOBALFOCUS |
                             DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_MUTE3DATMAXDISTANCE | DSBCAPS_LOCDEFER;
// The subset allowed with DSBCAPS_PRIMARYBUFFER. Frequency control is not in it, which is why the
// frequency calls refuse a primary buffer outright.
constexpr DWORD kPrimaryCaps = DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN |
                               DSBCAPS_CTRLVOLUME | DSBCAPS_STICKYFOCUS | DSBCAPS_GLOBALFOCUS |
                               DSBCAPS_GETCURRENTPOSITION2;

HRESULT NotImplemented(const char* what) {
  platform::NotImplemented("dsound", what);
  return E_NOTIMPL;
}

// The caller must keep the result in a named variable, as a discarded temporary unlocks at once.
// The mutex is not recursive: code that holds it must not call anything here that takes it again,
// including a Release that could be the last one.
std::unique_lock<std::mutex> Guard() { return std::unique_lock<std::mutex>(Mixer::Get().lock()); }

bool ValidApply(DWORD apply) { return apply == DS3D_IMMEDIATE || apply == DS3D_DEFERRED; }
// Keeps NaN and infinities out of the 3D settings.
bool Finite(D3DVALUE x, D3DVALUE y, D3DVALUE z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
bool Finite(const D3DVECTOR& v) { return Finite(v.x, v.y, v.z); }
ds::Vec3 Vec(D3DVALUE x, D3DVALUE y, D3DVALUE z) { return {x, y, z}; }
ds::Vec3 Vec(const D3DVECTOR& v) { return {v.x, v.y, v.z}; }
D3DVECTOR ToD3D(const ds::Vec3& v) {
  D3DVECTOR out;
  out.x = v.x;
  out.y = v.y;
  out.z = v.z;
  return out;
}
// Exact comparison, for refusing orientation vectors that have no direction; a tiny non-zero
// vector passes.
bool IsZero(const ds::Vec3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// The block size has to agree with the other fields: 16-bit stereo needs 2 * 16 / 8 = 4.
// nAvgBytesPerSec and cbSize are not looked at, since callers rebuild the format with Pcm before
// keeping it.
bool ValidPcm(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= DSBFREQUENCY_MIN &&
         f.nSamplesPerSec <= DSBFREQUENCY_MAX && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// Derives the dependent fields, so a stored format is consistent whatever the application passed.
// For 22050 Hz, 2 channels and 8 bits the block is 2 bytes and the average 44100 bytes per second.
WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

class SoundBuffer;

// A face of a secondary SoundBuffer without state of its own: the settings are in the owner's
// voice, and the identity and reference count are the owner's.
class Buffer3D final : public IDirectSound3DBuffer {
 public:
  explicit Buffer3D(SoundBuffer& owner) : owner_(owner) {}

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetAllParameters(LPDS3DBUFFER params) override;
  HRESULT GetConeAngles(LPDWORD inside, LPDWORD outside) override;
  HRESULT GetConeOrientation(LPD3DVECTOR orientation) override;
  HRESULT GetConeOutsideVolume(LPLONG volume) override;
  HRESULT GetMaxDistance(LPD3DVALUE distance) override;
  HRESULT GetMinDistance(LPD3DVALUE distance) override;
  HRESULT GetMode(LPDWORD mode) override;
  HRESULT GetPosition(LPD3DVECTOR position) override;
  HRESULT GetVelocity(LPD3DVECTOR velocity) override;
  HRESULT SetAllParameters(LPCDS3DBUFFER params, DWORD apply) override;
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override;
  HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT SetMode(DWORD mode, DWORD apply) override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;

 private:
  // Changes the waiting settings, and with DS3D_IMMEDIATE those in effect as well.
  template <typename Change>
  HRESULT Apply(DWORD apply, Change change);
  // out serves only for the null check; read does the copying, under the lock.
  template <typename Read>
  HRESULT Get(void* out, Read read);

  // A plain reference without an AddRef. This object is a member of the owner, so a counted
  // reference would keep the owner alive for ever.
  SoundBuffer& owner_;
};

// Reached through the primary buffer, but its settings are in the device state, so they outlast
// that buffer and apply to all 3D voices of the device.
class Listener final : public IDirectSound3DListener {
 public:
  explicit Listener(SoundBuffer& owner) : owner_(owner) {}

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetAllParameters(LPDS3DLISTENER params) override;
  HRESULT GetDistanceFactor(LPD3DVALUE factor) override;
  HRESULT GetDopplerFactor(LPD3DVALUE factor) override;
  HRESULT GetOrientation(LPD3DVECTOR front, LPD3DVECTOR top) override;
  HRESULT GetPosition(LPD3DVECTOR position) override;
  HRESULT GetRolloffFactor(LPD3DVALUE factor) override;
  HRESULT GetVelocity(LPD3DVECTOR velocity) override;
  HRESULT SetAllParameters(LPCDS3DLISTENER params, DWORD apply) override;
  HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT SetDopplerFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT SetOrientation(D3DVALUE x_front, D3DVALUE y_front, D3DVALUE z_front, D3DVALUE x_top, D3DVALUE y_top,
                         D3DVALUE z_top, DWORD apply) override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetRolloffFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT CommitDeferredSettings() override;

 private:
  template <typename Change>
  HRESULT Apply(DWORD apply, Change change);
  template <typename Read>
  HRESULT Get(void* out, Read read);

  SoundBuffer& owner_;
};

// Offered so that an application can ask for property sets and be told that there are none.
class PropertySet final : public IKsPropertySet {
 public:
  explicit PropertySet(SoundBuffer& owner) : owner_(owner) {}

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // The count is cleared as well, so a caller that overlooks the result does not read stale data
  // as a property.
  HRESULT Get(REFGUID, ULONG, LPVOID, ULONG, LPVOID, ULONG, ULONG* bytes_returned) override {
    if (bytes_returned) *bytes_returned = 0;
    return E_NOTIMPL;
  }
  HRESULT Set(REFGUID, ULONG, LPVOID, ULONG, LPVOID, ULONG) override { return E_NOTIMPL; }
  // Zero support bits say neither get nor set, in agreement with the failure code.
  HRESULT QuerySupport(REFGUID, ULONG, ULONG* type_support) override {
    if (type_support) *type_support = 0;
    return E_NOTIMPL;
  }

 private:
  SoundBuffer& owner_;
};

// A primary or secondary buffer. Its 3D buffer, listener and property-set interfaces are parts
// of it and share its reference count.
class SoundBuffer final : public IDirectSoundBuffer {
 public:
  SoundBuffer(std::shared_ptr<ds::Device> device, bool primary) : device(std::move(device)), primary(primary) {}
  // The voice has to leave the device's list under the lock before its memory goes, because the
  // list holds bare pointers. A primary buffer clears the slot only if it is still the one in it:
  // while this destructor waits for the lock, CreatePrimary may already have put a new buffer
  // there.
  ~SoundBuffer() {
    auto g = Guard();
    if (primary) {
      if (device->primary == this) device->primary = nullptr;
    } else {
      auto& voices = device->voices;
      voices.erase(std::remove(voices.begin(), voices.end(), &voice), voices.end());
    }
  }

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  // The last Release runs the destructor, which takes the mixer's lock, so it must not be called
  // with that lock held.
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  // AddRef unless the last reference is already gone (the object is being destroyed).
  bool TryAddRef() {
    // A plain AddRef could raise the count from 0 to 1 while the destructor is waiting for the
    // lock, and hand out an object about to be freed. A failed exchange reloads n, so zero is
    // tested again on each round.
    ULONG n = refs_.load();
    while (n != 0) {
      if (refs_.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }

  HRESULT GetCaps(LPDSBCAPS caps) override;
  HRESULT GetCurrentPosition(LPDWORD play_cursor, LPDWORD write_cursor) override;
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size_allocated, LPDWORD size_written) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetPan(LPLONG pan) override;
  HRESULT GetFrequency(LPDWORD frequency) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(LPCWAVEFORMATEX format) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetPan(LONG pan) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) override;
  HRESULT Restore() override { return DS_OK; }

  // A primary buffer's flags are kept in the device state, because later requests for the same
  // buffer can add to them.
  DWORD Caps() const { return primary ? device->primary_caps : voice.caps; }
  // Play and write cursors in bytes; with the lock held.
  void Cursors(DWORD& play, DWORD& write) const;

  // Shared ownership keeps the voice list and the listener valid for as long as a buffer exists,
  // even after the DirectSound object is gone.
  const std::shared_ptr<ds::Device> device;
  const bool primary;
  // The rest is guarded by the mixer's lock.
  ds::Voice voice;  // secondary buffers
  // For secondary buffers only; the primary's format is in the device state.
  WAVEFORMATEX format{};
  // Locked regions: the caller writes a copy, which Unlock puts into the buffer.
  struct LockedRegion {
    // offset is where the first part starts in the buffer; the second part, if there is one,
    // belongs at the buffer's start.
    DWORD offset = 0, bytes1 = 0, bytes2 = 0;
    // Holds both parts back to back. Its address is what Unlock recognises the region by.
    std::unique_ptr<uint8_t[]> copy;
  };
  // Several regions may be locked at the same time, and they may be unlocked in any order.
  std::vector<LockedRegion> locked;

  // These three get *this while the buffer is still being constructed, which is fine as long as
  // their constructors only store the reference.
  Buffer3D buffer3d{*this};
  Listener listener{*this};
  PropertySet properties{*this};

 private:
  std::atomic<ULONG> refs_{1};
};

// --- SoundBuffer ---------------------------------------------------------------------------------

HRESULT SoundBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // DSBCAPS_CTRL3D opens the 3D interfaces, and the kind of buffer decides which: 3D buffer and
  // property set on a secondary one, listener on the primary.
  bool three_d = (Caps() & DSBCAPS_CTRL3D) != 0;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSoundBuffer)) {
    *object = static_cast<IDirectSoundBuffer*>(this);
  } else if (IsEqualIID(iid, IID_IDirectSound3DBuffer) && three_d && !primary) {
    *object = static_cast<IDirectSound3DBuffer*>(&buffer3d);
  } else if (IsEqualIID(iid, IID_IKsPropertySet) && three_d && !primary) {
    *object = static_cast<IKsPropertySet*>(&properties);
  } else if (IsEqualIID(iid, IID_IDirectSound3DListener) && three_d && primary) {
    *object = static_cast<IDirectSound3DListener*>(&listener);
  } else {
    return E_NOINTERFACE;
  }
  // One count serves all the interfaces, so the same AddRef is right whichever pointer was handed
  // out.
  AddRef();
  return S_OK;
}

HRESULT SoundBuffer::GetCaps(LPDSBCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  auto g = Guard();
  // Secondary buffers are mixed in software whether or not the application asked for that, so the
  // location flag is added to what it passed.
  caps->dwFlags = Caps() | (primary ? DSBCAPS_PRIMARYBUFFER : DSBCAPS_LOCSOFTWARE);
  caps->dwBufferBytes = primary ? kPrimaryBytes : static_cast<DWORD>(voice.data->bytes.size());
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
  return DS_OK;
}

void SoundBuffer::Cursors(DWORD& play, DWORD& write) const {
  if (primary) {
    // A mixed frame is 4 bytes, 16-bit stereo, whatever primary_format says. After 5000 frames the
    // cursor is at 20000 % 16384 = 3616, and the write cursor of a playing buffer 8 bytes, or two
    // frames, further at 3624.
    play = static_cast<DWORD>((Mixer::Get().frames_mixed() * 4) % kPrimaryBytes);
    write = device->primary_playing ? (play + 8) % kPrimaryBytes : play;
    return;
  }
  // The position is fixed point: whole frames in the upper 32 bits, the fraction of a frame in the
  // lower 32.
  uint32_t frame = static_cast<uint32_t>(voice.position >> 32);
  // With 100 frames of 4 bytes and the cursor in frame 99, play is 396 and write wraps to (101 %
  // 100) * 4 = 4. The modulo needs at least one frame, which CreateSoundBuffer makes sure of.
  play = frame * static_cast<DWORD>(voice.block);
  // The frame at the cursor and the next one may still be read for the interpolation.
  write = voice.playing ? ((frame + 2) % voice.frames) * static_cast<DWORD>(voice.block) : play;
}

// Either pointer may be null. Both cursors come from one hold of the lock, so they belong to the
// same moment.
HRESULT SoundBuffer::GetCurrentPosition(LPDWORD play_cursor, LPDWORD write_cursor) {
  auto g = Guard();
  DWORD play = 0, write = 0;
  Cursors(play, write);
  if (play_cursor) *play_cursor = play;
  if (write_cursor) *write_cursor = write;
  return DS_OK;
}

// With a null out this is a size query and only size_written is filled; otherwise as much of the
// format is copied as the caller has room for.
HRESULT SoundBuffer::GetFormat(LPWAVEFORMATEX out, DWORD size_allocated, LPDWORD size_written) {
  auto g = Guard();
  WAVEFORMATEX f = primary ? device->primary_format : format;
  if (!out) {
    if (!size_written) return DSERR_INVALIDPARAM;
    *size_written = sizeof(WAVEFORMATEX);
    return DS_OK;
  }
  // A 16-byte PCMWAVEFORMAT gets the fields before cbSize.
  if (size_allocated < 16) return DSERR_INVALIDPARAM;
  // Larger allocations are cut to the structure's size, so bytes beyond it in the caller's memory
  // stay untouched.
  DWORD n = std::min<DWORD>(size_allocated, sizeof(WAVEFORMATEX));
  std::memcpy(out, &f, n);
  if (size_written) *size_written = n;
  return DS_OK;
}

// Readable only if the buffer was created with volume control. For the primary this is the
// device-wide volume that UpdateMaster works from.
HRESULT SoundBuffer::GetVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  auto g = Guard();
  if (!(Caps() & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  *volume = primary ? device->primary_volume : voice.volume;
  return DS_OK;
}

HRESULT SoundBuffer::GetPan(LPLONG pan) {
  if (!pan) return DSERR_INVALIDPARAM;
  auto g = Guard();
  if (!(Caps() & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  *pan = primary ? device->primary_pan : voice.pan;
  return DS_OK;
}

HRESULT SoundBuffer::GetFrequency(LPDWORD frequency) {
  if (!frequency) return DSERR_INVALIDPARAM;
  auto g = Guard();
  // A stored frequency of 0 stands for the buffer's own rate, and the caller then gets that rate
  // instead of 0.
  if (primary || !(voice.caps & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  *frequency = voice.frequency ? voice.frequency : static_cast<DWORD>(voice.rate);
  return DS_OK;
}

// A primary buffer can only be played looping, so playing and looping are reported together for
// it.
HRESULT SoundBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  auto g = Guard();
  if (primary) {
    *status = device->primary_playing ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
  } else {
    *status = voice.playing ? (DSBSTATUS_PLAYING | (voice.looping ? DSBSTATUS_LOOPING : 0)) : 0;
  }
  return DS_OK;
}

// The caller gets a private copy of the region rather than the buffer's memory, so the mixer never
// reads half-written samples; nothing is heard until Unlock copies it back.
HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
                          DWORD flags) {
  // The outputs are cleared before the remaining checks, so a failed lock leaves null pointers and
  // zero sizes.
  if (!part1 || !bytes1 || (part2 && !bytes2)) return DSERR_INVALIDPARAM;
  *part1 = nullptr;
  *bytes1 = 0;
  if (part2) *part2 = nullptr;
  if (bytes2) *bytes2 = 0;
  if (flags & ~(DSBLOCK_FROMWRITECURSOR | DSBLOCK_ENTIREBUFFER)) return DSERR_INVALIDPARAM;
  if (primary) return DSERR_PRIOLEVELNEEDED;  // only DSSCL_WRITEPRIMARY may, and it is not offered
  auto g = Guard();
  const DWORD size = static_cast<DWORD>(voice.data->bytes.size());
  // The write cursor replaces the offset that was passed in. Together with DSBLOCK_ENTIREBUFFER
  // this gives the whole ring, starting at the cursor.
  if (flags & DSBLOCK_FROMWRITECURSOR) {
    DWORD play = 0;
    Cursors(play, offset);
  }
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
  // Has to come after the flags, which may have replaced offset and bytes. It also guarantees that
  // size - offset below cannot wrap around.
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  // A region past the end continues at the start: with size 1000, offset 900 and bytes 300, the
  // first part is 100 bytes and the second 200.
  DWORD first = std::min(bytes, size - offset);
  // Without a second pointer a lock that wraps ends at the end of the buffer.
  DWORD second = part2 ? bytes - first : 0;
  LockedRegion region;
  region.offset = offset;
  region.bytes1 = first;
  region.bytes2 = second;
  // One block for both parts, the second directly behind the first; Unlock relies on this layout.
  region.copy.reset(new (std::nothrow) uint8_t[first + second]);
  if (!region.copy) return DSERR_OUTOFMEMORY;
  const uint8_t* data = voice.data->bytes.data();
  // Starting from the present contents means that bytes the caller leaves alone go back with the
  // values they had at Lock.
  std::memcpy(region.copy.get(), data + offset, first);
  if (second) std::memcpy(region.copy.get() + first, data, second);
  *part1 = region.copy.get();
  *bytes1 = first;
  if (part2) *part2 = second ? region.copy.get() + first : nullptr;
  if (bytes2) *bytes2 = second;
  // Moving the region, or the vector growing later, does not move the heap block, so the pointers
  // just handed out stay valid.
  locked.push_back(std::move(region));
  return DS_OK;
}

// A call that fails one of the checks leaves the region locked, so the caller can try again with
// the right arguments.
HRESULT SoundBuffer::Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) {
  if (primary) return DSERR_INVALIDCALL;
  auto g = Guard();
  // The first part's address alone identifies the region. A null pointer matches none.
  auto it = std::find_if(locked.begin(), locked.end(),
                         [part1](const LockedRegion& r) { return part1 && r.copy.get() == part1; });
  if (it == locked.end()) return DSERR_INVALIDPARAM;
  // Fewer bytes than were locked are allowed, and then only those are copied; the rest of the
  // region keeps what the buffer holds.
  if (bytes1 > it->bytes1 || bytes2 > it->bytes2) return DSERR_INVALIDPARAM;
  // The second part starts after the length that was locked, not after the bytes1 passed here.
  // With 100 bytes locked and 60 reported as written, it is still at copy + 100.
  if (bytes2 && part2 != it->copy.get() + it->bytes1) return DSERR_INVALIDPARAM;
  uint8_t* data = voice.data->bytes.data();
  std::memcpy(data + it->offset, it->copy.get(), bytes1);
  if (bytes2) std::memcpy(data, it->copy.get() + it->bytes1, bytes2);
  // Frees the copy, so both pointers from Lock are dead from here on.
  locked.erase(it);
  return DS_OK;
}

// Does not touch the position: a stopped buffer goes on from where it was, and a call during play
// changes only the looping.
HRESULT SoundBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
  if (reserved != 0 || (flags & ~DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
  auto g = Guard();
  // A priority has meaning only for buffers whose placement is left until Play, so other buffers
  // must pass 0.
  if (priority != 0 && !(Caps() & DSBCAPS_LOCDEFER)) return DSERR_INVALIDPARAM;
  if (primary) {
    if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
    device->primary_playing = true;
    return DS_OK;
  }
  voice.playing = true;
  voice.looping = (flags & DSBPLAY_LOOPING) != 0;
  return DS_OK;
}

// Positions are rounded down to a whole frame and the fraction is cleared: byte 7 with 4-byte
// frames becomes frame 1, at byte 4.
HRESULT SoundBuffer::SetCurrentPosition(DWORD position) {
  if (primary) return DSERR_INVALIDCALL;
  auto g = Guard();
  if (position >= voice.data->bytes.size()) return DSERR_INVALIDPARAM;
  uint32_t frame = position / static_cast<DWORD>(voice.block);
  if (frame >= voice.frames) frame = 0;  // in the bytes after the last whole frame
  voice.position = uint64_t{frame} << 32;
  return DS_OK;
}

// For the primary buffer only, and the device must have been given at least DSSCL_PRIORITY through
// SetCooperativeLevel.
HRESULT SoundBuffer::SetFormat(LPCWAVEFORMATEX f) {
  if (!primary) return DSERR_INVALIDCALL;
  if (!f) return DSERR_INVALIDPARAM;
  auto g = Guard();
  if (device->level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
  if (!ValidPcm(*f)) return DSERR_BADFORMAT;
  // The output stays 44.1 kHz 16-bit stereo; the primary format is only kept and reported.
  device->primary_format = Pcm(f->nSamplesPerSec, f->nChannels, f->wBitsPerSample);
  return DS_OK;
}

// On the primary buffer this is the master volume of the whole device, on a secondary one that of
// its voice alone. The update call belongs to the same hold of the lock as the store.
HRESULT SoundBuffer::SetVolume(LONG volume) {
  auto g = Guard();
  if (!(Caps() & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  if (primary) {
    device->primary_volume = volume;
    ds::UpdateMaster(*device);
  } else {
    voice.volume = volume;
    ds::UpdateVoice(voice);
  }
  return DS_OK;
}

// Works as SetVolume does: the primary's pan goes to the master, a secondary buffer's to its own
// voice.
HRESULT SoundBuffer::SetPan(LONG pan) {
  auto g = Guard();
  if (!(Caps() & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  if (primary) {
    device->primary_pan = pan;
    ds::UpdateMaster(*device);
  } else {
    voice.pan = pan;
    ds::UpdateVoice(voice);
  }
  return DS_OK;
}

HRESULT SoundBuffer::SetFrequency(DWORD frequency) {
  auto g = Guard();
  if (primary || !(voice.caps & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  // DSBFREQUENCY_ORIGINAL is 0 and so below the minimum; it has to be let through separately. It
  // is stored as 0, which GetFrequency translates back into the buffer's rate.
  if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
    return DSERR_INVALIDPARAM;
  voice.frequency = frequency;
  ds::UpdateVoice(voice);
  return DS_OK;
}

HRESULT SoundBuffer::Stop() {
  auto g = Guard();
  if (primary) {
    device->primary_playing = false;
  } else {
    voice.playing = false;  // the position stays where the mixer left it
  }
  return DS_OK;
}

// --- Buffer3D ------------------------------------------------------------------------------------

HRESULT Buffer3D::QueryInterface(REFIID iid, void** object) { return owner_.QueryInterface(iid, object); }
ULONG Buffer3D::AddRef() { return owner_.AddRef(); }
ULONG Buffer3D::Release() { return owner_.Release(); }

// The waiting settings are changed in both cases. A commit copies the whole waiting set over the
// one in effect, so an immediate change missing from it would be undone: after an immediate
// position and a deferred velocity, the commit must keep the position.
template <typename Change>
HRESULT Buffer3D::Apply(DWORD apply, Change change) {
  if (!ValidApply(apply)) return DSERR_INVALIDPARAM;
  auto g = Guard();
  ds::Voice& v = owner_.voice;
  change(v.deferred);
  if (apply == DS3D_IMMEDIATE) {
    change(v.source);
    // Only settings in effect influence the sound, so a deferred change needs no recomputing until
    // it is committed.
    ds::Recompute3D(v, owner_.device->listener);
  }
  return DS_OK;
}

// Reads the settings in effect; a deferred value is not seen here before CommitDeferredSettings.
template <typename Read>
HRESULT Buffer3D::Get(void* out, Read read) {
  if (!out) return DSERR_INVALIDPARAM;
  auto g = Guard();
  read(owner_.voice.source);
  return DS_OK;
}

HRESULT Buffer3D::GetAllParameters(LPDS3DBUFFER p) {
  if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  return Get(p, [p](const ds::Source3D& s) {
    p->vPosition = ToD3D(s.position);
    p->vVelocity = ToD3D(s.velocity);
    p->dwInsideConeAngle = s.inside_angle;
    p->dwOutsideConeAngle = s.outside_angle;
    p->vConeOrientation = ToD3D(s.cone_orientation);
    p->lConeOutsideVolume = s.cone_outside_volume;
    p->flMinDistance = s.min_distance;
    p->flMaxDistance = s.max_distance;
    p->dwMode = s.mode;
  });
}
// Does not go through Get, since either pointer may be null as long as the other is not.
HRESULT Buffer3D::GetConeAngles(LPDWORD inside, LPDWORD outside) {
  if (!inside && !outside) return DSERR_INVALIDPARAM;
  auto g = Guard();
  if (inside) *inside = owner_.voice.source.inside_angle;
  if (outside) *outside = owner_.voice.source.outside_angle;
  return DS_OK;
}
HRESULT Buffer3D::GetConeOrientation(LPD3DVECTOR o) {
  return Get(o, [o](const ds::Source3D& s) { *o = ToD3D(s.cone_orientation); });
}
HRESULT Buffer3D::GetConeOutsideVolume(LPLONG v) {
  return Get(v, [v](const ds::Source3D& s) { *v = s.cone_outside_volume; });
}
HRESULT Buffer3D::GetMaxDistance(LPD3DVALUE d) {
  return Get(d, [d](const ds::Source3D& s) { *d = s.max_distance; });
}
HRESULT Buffer3D::GetMinDistance(LPD3DVALUE d) {
  return Get(d, [d](const ds::Source3D& s) { *d = s.min_distance; });
}
HRESULT Buffer3D::GetMode(LPDWORD m) {
  return Get(m, [m](const ds::Source3D& s) { *m = s.mode; });
}
HRESULT Buffer3D::GetPosition(LPD3DVECTOR p) {
  return Get(p, [p](const ds::Source3D& s) { *p = ToD3D(s.position); });
}
HRESULT Buffer3D::GetVelocity(LPD3DVECTOR v) {
  return Get(v, [v](const ds::Source3D& s) { *v = ToD3D(s.velocity); });
}

// The whole structure is checked before anything is stored, so a bad field leaves all the settings
// as they were. dwMode is unsigned and DS3DMODE_DISABLE the highest mode, so one comparison covers
// it.
HRESULT Buffer3D::SetAllParameters(LPCDS3DBUFFER p, DWORD apply) {
  if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  if (!Finite(p->vPosition) || !Finite(p->vVelocity) || !Finite(p->vConeOrientation) ||
      p->dwInsideConeAngle > DS3D_MAXCONEANGLE || p->dwOutsideConeAngle > DS3D_MAXCONEANGLE ||
      p->lConeOutsideVolume < DSBVOLUME_MIN || p->lConeOutsideVolume > DSBVOLUME_MAX ||
      !(p->flMinDistance > 0) || !std::isfinite(p->flMinDistance) || !(p->flMaxDistance > 0) ||
      !std::isfinite(p->flMaxDistance) || p->dwMode > DS3DMODE_DISABLE)
    return DSERR_INVALIDPARAM;
  DS3DBUFFER copy = *p;
  // Apply may run this twice, on the waiting settings and then on those in effect, so it must
  // depend on nothing but its captured values.
  return Apply(apply, [copy](ds::Source3D& s) {
    s.position = Vec(copy.vPosition);
    s.velocity = Vec(copy.vVelocity);
    s.inside_angle = copy.dwInsideConeAngle;
    s.outside_angle = copy.dwOutsideConeAngle;
    s.cone_orientation = Vec(copy.vConeOrientation);
    s.cone_outside_volume = copy.lConeOutsideVolume;
    s.min_distance = copy.flMinDistance;
    s.max_distance = copy.flMaxDistance;
    s.mode = copy.dwMode;
  });
}
HRESULT Buffer3D::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  if (inside > DS3D_MAXCONEANGLE || outside > DS3D_MAXCONEANGLE) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Source3D& s) {
    s.inside_angle = inside;
    s.outside_angle = outside;
  });
}
// A zero vector is accepted here, unlike for the listener's orientation.
HRESULT Buffer3D::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!Finite(x, y, z)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Source3D& s) { s.cone_orientation = Vec(x, y, z); });
}
HRESULT Buffer3D::SetConeOutsideVolume(LONG volume, DWORD apply) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Source3D& s) { s.cone_outside_volume = volume; });
}
// Written as !(d > 0) so that NaN is refused along with zero and negative values; isfinite then
// refuses infinity.
HRESULT Buffer3D::SetMaxDistance(D3DVALUE d, DWORD apply) {
  if (!(d > 0) || !std::isfinite(d)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Source3D& s) { s.max_distance = d; });
}
HRESULT Buffer3D::SetMinDistance(D3DVALUE d, DWORD apply) {
  if (!(d > 0) || !std::isfinite(d)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Source3D& s) { s.min_distance = d; });
}
HRESULT Buffer3D::SetMode(DWORD mode, DWORD apply) {
  if (mode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Source3D& s) { s.mode = mode; });
}
HRESULT Buffer3D::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!Finite(x, y, z)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Source3D& s) { s.position = Vec(x, y, z); });
}
HRESULT Buffer3D::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!Finite(x, y, z)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Source3D& s) { s.velocity = Vec(x, y, z); });
}

// --- Listener ------------------------------------------------------------------------------------

HRESULT Listener::QueryInterface(REFIID iid, void** object) { return owner_.QueryInterface(iid, object); }
ULONG Listener::AddRef() { return owner_.AddRef(); }
ULONG Listener::Release() { return owner_.Release(); }

// Works as Buffer3D::Apply does, but on the device's listener. Every 3D voice depends on the
// listener, so an immediate change recomputes them all, at a cost that grows with the number of
// buffers.
template <typename Change>
HRESULT Listener::Apply(DWORD apply, Change change) {
  if (!ValidApply(apply)) return DSERR_INVALIDPARAM;
  auto g = Guard();
  ds::Device& d = *owner_.device;
  change(d.listener_deferred);
  if (apply == DS3D_IMMEDIATE) {
    change(d.listener);
    for (ds::Voice* v : d.voices)
      if (v->is3d) ds::Recompute3D(*v, d.listener);
  }
  return DS_OK;
}

// As with buffers, this shows the listener in effect and not the waiting one.
template <typename Read>
HRESULT Listener::Get(void* out, Read read) {
  if (!out) return DSERR_INVALIDPARAM;
  auto g = Guard();
  read(owner_.device->listener);
  return DS_OK;
}

HRESULT Listener::GetAllParameters(LPDS3DLISTENER p) {
  if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  return Get(p, [p](const ds::Listener3D& l) {
    p->vPosition = ToD3D(l.position);
    p->vVelocity = ToD3D(l.velocity);
    p->vOrientFront = ToD3D(l.front);
    p->vOrientTop = ToD3D(l.top);
    p->flDistanceFactor = l.distance_factor;
    p->flRolloffFactor = l.rolloff_factor;
    p->flDopplerFactor = l.doppler_factor;
  });
}
HRESULT Listener::GetDistanceFactor(LPD3DVALUE f) {
  return Get(f, [f](const ds::Listener3D& l) { *f = l.distance_factor; });
}
HRESULT Listener::GetDopplerFactor(LPD3DVALUE f) {
  return Get(f, [f](const ds::Listener3D& l) { *f = l.doppler_factor; });
}
HRESULT Listener::GetOrientation(LPD3DVECTOR front, LPD3DVECTOR top) {
  // Both pointers are required, and Get tests only the one passed as out, so the other has to be
  // checked here.
  if (!front || !top) return DSERR_INVALIDPARAM;
  return Get(front, [front, top](const ds::Listener3D& l) {
    *front = ToD3D(l.front);
    *top = ToD3D(l.top);
  });
}
HRESULT Listener::GetPosition(LPD3DVECTOR p) {
  return Get(p, [p](const ds::Listener3D& l) { *p = ToD3D(l.position); });
}
HRESULT Listener::GetRolloffFactor(LPD3DVALUE f) {
  return Get(f, [f](const ds::Listener3D& l) { *f = l.rolloff_factor; });
}
HRESULT Listener::GetVelocity(LPD3DVECTOR v) {
  return Get(v, [v](const ds::Listener3D& l) { *v = ToD3D(l.velocity); });
}

namespace {
// These three need no isfinite: a comparison with NaN is false, and infinity is above the upper
// limit.
bool ValidDistanceFactor(D3DVALUE f) { return f >= DS3D_MINDISTANCEFACTOR && f <= DS3D_MAXDISTANCEFACTOR; }
bool ValidRolloff(D3DVALUE f) { return f >= DS3D_MINROLLOFFFACTOR && f <= DS3D_MAXROLLOFFFACTOR; }
bool ValidDoppler(D3DVALUE f) { return f >= DS3D_MINDOPPLERFACTOR && f <= DS3D_MAXDOPPLERFACTOR; }
}  // namespace

// The front and top vectors must not be zero, but they are stored as given, without being
// normalised. As with the buffer version, nothing changes unless every field passes.
HRESULT Listener::SetAllParameters(LPCDS3DLISTENER p, DWORD apply) {
  if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  if (!Finite(p->vPosition) || !Finite(p->vVelocity) || !Finite(p->vOrientFront) || !Finite(p->vOrientTop) ||
      IsZero(Vec(p->vOrientFront)) || IsZero(Vec(p->vOrientTop)) || !ValidDistanceFactor(p->flDistanceFactor) ||
      !ValidRolloff(p->flRolloffFactor) || !ValidDoppler(p->flDopplerFactor))
    return DSERR_INVALIDPARAM;
  DS3DLISTENER copy = *p;
  return Apply(apply, [copy](ds::Listener3D& l) {
    l.position = Vec(copy.vPosition);
    l.velocity = Vec(copy.vVelocity);
    l.front = Vec(copy.vOrientFront);
    l.top = Vec(copy.vOrientTop);
    l.distance_factor = copy.flDistanceFactor;
    l.rolloff_factor = copy.flRolloffFactor;
    l.doppler_factor = copy.flDopplerFactor;
  });
}
HRESULT Listener::SetDistanceFactor(D3DVALUE f, DWORD apply) {
  if (!ValidDistanceFactor(f)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Listener3D& l) { l.distance_factor = f; });
}
HRESULT Listener::SetDopplerFactor(D3DVALUE f, DWORD apply) {
  if (!ValidDoppler(f)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Listener3D& l) { l.doppler_factor = f; });
}
// Both vectors are set in one step, so the listener never has a new front with an old top.
HRESULT Listener::SetOrientation(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt, D3DVALUE zt,
                                 DWORD apply) {
  if (!Finite(xf, yf, zf) || !Finite(xt, yt, zt) || IsZero(Vec(xf, yf, zf)) || IsZero(Vec(xt, yt, zt)))
    return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Listener3D& l) {
    l.front = Vec(xf, yf, zf);
    l.top = Vec(xt, yt, zt);
  });
}
HRESULT Listener::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!Finite(x, y, z)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Listener3D& l) { l.position = Vec(x, y, z); });
}
HRESULT Listener::SetRolloffFactor(D3DVALUE f, DWORD apply) {
  if (!ValidRolloff(f)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Listener3D& l) { l.rolloff_factor = f; });
}
HRESULT Listener::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!Finite(x, y, z)) return DSERR_INVALIDPARAM;
  return Apply(apply, [=](ds::Listener3D& l) { l.velocity = Vec(x, y, z); });
}

// Puts the waiting listener and the waiting settings of every 3D voice into effect under one hold
// of the lock, so the mixer cannot catch a half-moved scene. The waiting sets are kept, not
// cleared; immediate changes go into them too, so a second commit with nothing in between alters
// no setting.
HRESULT Listener::CommitDeferredSettings() {
  auto g = Guard();
  ds::Device& d = *owner_.device;
  // Comes before the loop, because each voice is recomputed against the new listener.
  d.listener = d.listener_deferred;
  for (ds::Voice* v : d.voices) {
    if (!v->is3d) continue;
    v->source = v->deferred;
    ds::Recompute3D(*v, d.listener);
  }
  return DS_OK;
}

// --- PropertySet ---------------------------------------------------------------------------------

HRESULT PropertySet::QueryInterface(REFIID iid, void** object) { return owner_.QueryInterface(iid, object); }
ULONG PropertySet::AddRef() { return owner_.AddRef(); }
ULONG PropertySet::Release() { return owner_.Release(); }

// --- The device ----------------------------------------------------------------------------------

class DirectSoundDevice final : public IDirectSound {
 public:
  explicit DirectSoundDevice(std::shared_ptr<ds::Device> state) : state_(std::move(state)) {
    // Windows' primary buffer starts as 22 kHz 8-bit stereo.
    state_->primary_format = Pcm(22050, 2, 8);
    auto g = Guard();
    // The mixer gets a bare pointer, so the destructor has to take it back before state_ goes.
    Mixer::Get().AddDevice(state_.get());
  }
  ~DirectSoundDevice() {
    {
      // Buffers still held stay valid objects but are not heard any more.
      auto g = Guard();
      Mixer::Get().RemoveDevice(state_.get());
    }
    // Balances the AcquireOutput made by DirectSoundCreate. It stands outside the inner block, so
    // the mixer's lock is already free here.
    Mixer::Get().ReleaseOutput();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDirectSound)) return E_NOINTERFACE;
    *object = static_cast<IDirectSound*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, IUnknown* outer) override;
  HRESULT GetCaps(LPDSCAPS caps) override;
  HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* duplicate) override;
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
  // There is no sound memory to compact, so only the cooperative level is checked.
  HRESULT Compact() override {
    auto g = Guard();
    return state_->level >= DSSCL_PRIORITY ? DS_OK : DSERR_PRIOLEVELNEEDED;
  }
  HRESULT GetSpeakerConfig(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    *config = DSSPEAKER_STEREO;
    return DS_OK;
  }
  HRESULT SetSpeakerConfig(DWORD) override { return NotImplemented("IDirectSound::SetSpeakerConfig"); }
  HRESULT Initialize(const GUID*) override { return DSERR_ALREADYINITIALIZED; }

 private:
  HRESULT CreatePrimary(DWORD flags, LPDIRECTSOUNDBUFFER* buffer);

  std::atomic<ULONG> refs_{1};
  // Shared with every buffer made from this object. DuplicateSoundBuffer also compares it to tell
  // whether a buffer is this object's own.
  std::shared_ptr<ds::Device> state_;
};

HRESULT DirectSoundDevice::CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, IUnknown* outer) {
  if (!buffer) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  // Both sizes of the description are accepted; only fields that the shorter one has as well are
  // read below.
  if (!desc || (desc->dwSize != sizeof(DSBUFFERDESC) && desc->dwSize != sizeof(DSBUFFERDESC1)))
    return DSERR_INVALIDPARAM;
  const DWORD flags = desc->dwFlags;
  // Asking for hardware and software placement at once is a contradiction, not a preference.
  if ((flags & ~kKnownCaps) || ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE)))
    return DSERR_INVALIDPARAM;
  if (flags & DSBCAPS_LOCHARDWARE) {
    std::fprintf(stderr, "dsound: there are no hardware buffers (DSBCAPS_LOCHARDWARE)\n");
    return DSERR_INVALIDCALL;
  }
  if (flags & DSBCAPS_PRIMARYBUFFER) {
    // The primary takes neither a size nor a format here; its format is set later through
    // SetFormat.
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat || (flags & ~kPrimaryCaps)) return DSERR_INVALIDPARAM;
    return CreatePrimary(flags, buffer);
  }
  if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
  const WAVEFORMATEX f = *desc->lpwfxFormat;
  if (!ValidPcm(f)) return DSERR_BADFORMAT;
  // At least one whole frame must fit, so voice.frames is never 0 and the cursor arithmetic can
  // divide by it.
  if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX || desc->dwBufferBytes < f.nBlockAlign)
    return DSERR_INVALIDPARAM;

  auto data = std::make_shared<ds::SampleData>();
  SoundBuffer* made = nullptr;
  try {
    // A new buffer is silent. 8-bit PCM is unsigned with its middle at 0x80, while 16-bit PCM is
    // signed and silent at 0.
    data->bytes.assign(desc->dwBufferBytes, f.wBitsPerSample == 8 ? uint8_t{0x80} : uint8_t{0});
    made = new SoundBuffer(state_, false);
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  made->format = Pcm(f.nSamplesPerSec, f.nChannels, f.wBitsPerSample);
  ds::Voice& v = made->voice;
  v.data = std::move(data);
  v.rate = static_cast<int>(f.nSamplesPerSec);
  v.channels = f.nChannels;
  v.bits = f.wBitsPerSample;
  v.block = f.nBlockAlign;
  // An incomplete frame at the end is not counted: 1003 bytes of 4-byte frames give 250 frames,
  // and the last 3 bytes can be locked but are not a position to play from.
  v.frames = desc->dwBufferBytes / f.nBlockAlign;
  v.caps = flags;
  v.is3d = (flags & DSBCAPS_CTRL3D) != 0;
  {
    // Up to here no one else can see the voice, so it was filled in without the lock. It must be
    // complete before it enters the list, and the listener may be read only with the lock held.
    auto g = Guard();
    ds::Recompute3D(v, state_->listener);
    state_->voices.push_back(&v);
  }
  *buffer = made;
  return DS_OK;
}

HRESULT DirectSoundDevice::CreatePrimary(DWORD flags, LPDIRECTSOUNDBUFFER* buffer) {
  auto g = Guard();
  // There is one primary buffer; asking again gives it once more.
  if (auto* existing = static_cast<SoundBuffer*>(state_->primary); existing && existing->TryAddRef()) {
    // The flags are added up, so the earlier holder keeps its controls and both holders gain the
    // new ones. Volume and pan stay as they are.
    state_->primary_caps |= flags;
    *buffer = existing;
    return DS_OK;
  }
  // Also reached when an old primary is just being destroyed and TryAddRef failed. The old one
  // finds the slot changed and leaves it alone.
  auto* made = new (std::nothrow) SoundBuffer(state_, true);
  if (!made) return DSERR_OUTOFMEMORY;
  state_->primary = made;
  state_->primary_caps = flags;
  // A new primary starts at full volume and centred, and the master has to follow, since the
  // previous one may have left other values. The format and the listener belong to the device and
  // carry over.
  state_->primary_volume = 0;
  state_->primary_pan = 0;
  ds::UpdateMaster(*state_);
  *buffer = made;
  return DS_OK;
}

HRESULT DirectSoundDevice::GetCaps(LPDSCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
  // The size is saved across the memset. Fields not set afterwards report 0, among them those for
  // hardware buffers.
  DWORD size = caps->dwSize;
  std::memset(caps, 0, sizeof(DSCAPS));
  caps->dwSize = size;
  caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                  DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                  DSCAPS_SECONDARY16BIT;
  caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
  caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
  caps->dwPrimaryBuffers = 1;
  return DS_OK;
}

HRESULT DirectSoundDevice::DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* duplicate) {
  if (!duplicate) return DSERR_INVALIDPARAM;
  *duplicate = nullptr;
  // Gives null for a null pointer and for a buffer of some other implementation, whose voice could
  // not be copied.
  auto* source = dynamic_cast<SoundBuffer*>(original);
  if (!source) return DSERR_INVALIDPARAM;
  // A primary buffer cannot be duplicated, nor can a buffer of another DirectSound object, even
  // one made by this same code.
  if (source->primary || source->device != state_) return DSERR_INVALIDCALL;
  auto* made = new (std::nothrow) SoundBuffer(state_, false);
  if (!made) return DSERR_OUTOFMEMORY;
  auto g = Guard();
  // Same data and settings; its own cursor, stopped at the start.
  made->format = source->format;
  // Copies volume, pan, frequency and both sets of 3D settings along with the reference to the
  // samples, so what is later unlocked into one buffer is heard from the other too. Regions locked
  // on the source are not taken over.
  made->voice = source->voice;
  made->voice.playing = false;
  made->voice.looping = false;
  made->voice.position = 0;
  ds::Recompute3D(made->voice, state_->listener);
  state_->voices.push_back(&made->voice);
  *duplicate = made;
  return DS_OK;
}

// The window is only tested for null and not kept. The level is what SetFormat and Compact ask
// for.
HRESULT DirectSoundDevice::SetCooperativeLevel(HWND window, DWORD level) {
  if (!window || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  // Refused before anything is stored, so the level set earlier stays in force.
  if (level == DSSCL_WRITEPRIMARY) return NotImplemented("DSSCL_WRITEPRIMARY");
  auto g = Guard();
  state_->level = level;
  return DS_OK;
}

}  // namespace

HRESULT DirectSoundCreate(const GUID* device, LPDIRECTSOUND* sound, IUnknown* outer) {
  if (!sound) return DSERR_INVALIDPARAM;
  *sound = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  // A null device means the default one, which is the same single output that the GUID names.
  if (device && !IsEqualGUID(*device, kDeviceGuid)) return DSERR_NODRIVER;
  // Taken before the object exists, because the object's destructor gives it back. Every later way
  // out has to keep the two calls balanced.
  if (!Mixer::Get().AcquireOutput()) return DSERR_NODRIVER;
  try {
    *sound = new DirectSoundDevice(std::make_shared<ds::Device>());
  } catch (const std::bad_alloc&) {
    // If construction throws, the destructor does not run, so the output must be given back here.
    Mixer::Get().ReleaseOutput();
    return DSERR_OUTOFMEMORY;
  }
  return DS_OK;
}

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  // A device is there when the output opens (or is open already).
  if (!Mixer::Get().AcquireOutput()) return DS_OK;
  // The output was opened only as a test. It is given back before the callbacks run, so the
  // enumeration does not hold it meanwhile.
  Mixer::Get().ReleaseOutput();
  // The null GUID stands for the default device. A callback that returns FALSE ends the
  // enumeration, so the second entry is then not offered.
  if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
  // A local copy, as the callback gets a pointer it could write through. It is gone after the
  // return, so a callback that wants the GUID must copy the value and not the pointer.
  GUID id = kDeviceGuid;
  callback(&id, "vtrl software mixer", "vtrl", context);
  return DS_OK;
}

}  // namespace win
