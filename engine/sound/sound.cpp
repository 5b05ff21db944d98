/*
 * Loads WAV and MP3 files as PCM and plays them through DirectSound, with ACM doing the MP3
 * conversion. DS_Init comes first, since it fills the device, primary buffer and window that
 * buffer creation and the timers rely on. DS_LoadWave turns a file into a PCM block, DS_LoadSound
 * copies that block into a DirectSound buffer, and DS_PlaySound keeps the buffer in a fixed table
 * of slots. Callers get a slot number paired with a generation, so a handle to a freed slot
 * resolves to nothing. A window timer for each filled slot frees it once its sound has ended, so
 * the window's thread must dispatch messages, and the table, which has no lock, belongs to that
 * thread.
 */
#include "engine/sound/sound.h"

#include <cstring>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "platform/acm/acm.h"
#include "platform/bytes/byte_reader.h"
#include "platform/kernel/heap.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

int SoundVolume = 100;

namespace {

constexpr const char* kModule = "dslib";
constexpr DWORD kWaveHeader = 44;

// A slot is free exactly when buffer is null; the search for room, the timer and the handle checks
// all go by that pointer. The slot owns one reference to each of its interfaces.
struct SoundSlot {
  LPDIRECTSOUNDBUFFER buffer = nullptr;
  LPDIRECTSOUND3DBUFFER buffer3d = nullptr;
  // Nonzero means that the next timer tick which finds the buffer silent frees the slot. For a
  // sound its caller starts, this stays 0 until a tick has seen it playing.
  int auto_release = 0;
  // Goes up at each FreeSlot and is not reset, not even by DS_Init, so handles from before a new
  // start stay stale too.
  DWORD generation = 0;
};

LPDIRECTSOUND g_sound = nullptr;
LPDIRECTSOUNDBUFFER g_primary = nullptr;
// Owner of the slot timers. DS_Release leaves it set, and DS_Init replaces it only after the old
// slots are freed, so their timers are killed on the window that has them.
HWND g_window = nullptr;
int g_environment = 0;
SoundSlot g_slots[kSoundSlots];

constexpr GUID kEaxListener = {0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kEaxBuffer = {0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Clears the caller's pointer as well as releasing it, so a second call on the same variable does
// nothing.
template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

const char* MmErrorText(MMRESULT code) {
  // Indexed by code minus one: 7 gives kTexts[6], the memory allocation text. Codes outside 1 to
  // 20, such as ACM's own from 512 up, get the text after the table.
  static const char* const kTexts[] = {"unspecified error.",
                                       "device ID out of range.",
                                       "driver failed enable.",
                                       "device already allocated.",
                                       "device handle is invalid.",
                                       "no device driver present.",
                                       "memory allocation error.",
                                       "function isn't supported.",
                                       "error value out of range.",
                                       "invalid flag passed.",
                                       "invalid parameter passed.",
                                       "handle being used.",
                                       "specified alias not found.",
                                       "bad registry database.",
                                       "registry key not found.",
                                       "registry read error.",
                                       "registry write error.",
                                       "registry delete error.",
                                       "registry value not found.",
                                       "driver does not call DriverCallback."};
  if (code >= 1 && code <= 20) return kTexts[code - 1];
  return "unknoen error.";
}

// Used both for PCM blocks and for what LoadFile returns, so both must be LocalAlloc memory; a
// block from new or malloc must not come here.
void FreeBlock(BYTE* block) { LocalFree(reinterpret_cast<HLOCAL>(block)); }


// Frees a slot: its timer, its buffers, and a new generation so that old handles go stale.
void FreeSlot(int i) {
  SoundSlot& s = g_slots[i];
  // The timer goes before the buffer, so that an emptied slot is not polled until it is used
  // again.
  if (g_window) KillTimer(g_window, kSoundTimerBase + i);
  if (s.buffer) s.buffer->Stop();
  SafeRelease(s.buffer3d);
  SafeRelease(s.buffer);
  s.auto_release = 0;
  ++s.generation;
}

// Turns a handle into its slot, or null when the number is out of range, the slot is empty or the
// generation has moved on. A handle with generation 4 fails once the slot has been freed and
// refilled at 5. The result is good only until the slot is next freed.
SoundSlot* Resolve(SoundHandle h) {
  if (h.slot < 0 || h.slot >= kSoundSlots) return nullptr;
  SoundSlot& s = g_slots[h.slot];
  if (!s.buffer || s.generation != h.generation) return nullptr;
  return &s;
}

// Finds out whether the device offers the two property sets by asking a small throwaway 3D buffer.
// It needs g_sound, and DS_Init clears g_environment before calling it, because a failure at any
// step here just leaves the flag as it was.
void ProbeEnvironment() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 11025;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 22050;
  LPDIRECTSOUNDBUFFER buffer = DS_CreateBuffer(nullptr, 1024, DSBCAPS_CTRL3D | DSBCAPS_STATIC, &f);
  LPDIRECTSOUND3DBUFFER b3d = nullptr;
  LPKSPROPERTYSET props = nullptr;
  if (buffer && buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)) == DS_OK &&
      b3d->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)) == DS_OK) {
    ULONG listener = 0, source = 0;
    // Both sets must be readable and writable; support for only one direction does not count.
    constexpr ULONG kBoth = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    if (props->QuerySupport(kEaxListener, 0, &listener) == DS_OK &&
        props->QuerySupport(kEaxBuffer, 0, &source) == DS_OK && (listener & kBoth) == kBoth &&
        (source & kBoth) == kBoth) {
      g_environment = 1;
      WriteLog("Environment Audio is supported.");
    }
  }
  SafeRelease(props);
  SafeRelease(b3d);
  SafeRelease(buffer);
}

// Bit rates in kilobits: [MPEG 1][layer I, II, III] and [MPEG 2/2.5][layer I, II and III].
constexpr int kRatesV1[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
constexpr int kRatesV2[2][16] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
                                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
// Rows are MPEG 1, 2 and 2.5, columns the header's two-bit rate index; index 3 is reserved and is
// refused before the lookup.
constexpr DWORD kFrequencies[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Reads the first frame header; false for reserved version, layer, bit-rate or rate fields.
bool Mp3Format(const BYTE* h, MPEGLAYER3WAVEFORMAT* out) {
  // Bytes FF FB 90 give version bits 3, layer bits 1, rate index 9 and frequency index 0: MPEG 1
  // layer III at 128 kbit and 44100 Hz. The sync bits are not tested here, and the caller must
  // make sure that four bytes can be read.
  int version_bits = (h[1] >> 3) & 3;  // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
  int layer_bits = (h[1] >> 1) & 3;    // 1 III, 2 II, 3 I, 0 reserved
  int rate_index = h[2] >> 4;
  int freq_index = (h[2] >> 2) & 3;
  if (version_bits == 1 || layer_bits == 0 || rate_index == 0 || rate_index == 15 || freq_index == 3) return false;
  int layer = 3 - layer_bits;  // 0 I, 1 II, 2 III
  int kilobits = version_bits == 3 ? kRatesV1[layer][rate_index] : kRatesV2[layer == 0 ? 0 : 1][rate_index];
  DWORD frequency = kFrequencies[version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2][freq_index];
  std::memset(out, 0, sizeof(*out));
  out->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  // Channel mode 3 is mono; the other three modes, stereo, joint stereo and dual channel, all
  // carry two channels.
  out->wfx.nChannels = (h[3] >> 6) == 3 ? 1 : 2;
  out->wfx.nSamplesPerSec = frequency;
  out->wfx.nAvgBytesPerSec = static_cast<DWORD>(kilobits) * 1000 / 8;
  out->wfx.nBlockAlign = 1;
  out->wfx.wBitsPerSample = 0;
  out->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  out->wID = MPEGLAYER3_ID_MPEG;
  out->fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
  // Frame length in bytes without padding, rounded down: 128 * 144000 / 44100 gives 417.
  out->nBlockSize = static_cast<WORD>(static_cast<DWORD>(kilobits) * 144000 / frequency);
  out->nFramesPerBlock = 1;
  out->nCodecDelay = 1393;
  return true;
}

// `cut` tells that the file was read only up to a limit: its end is then no tag, and when the
// frames read fail to convert or convert to fewer bytes than were asked for, `short_read` is set
// and nothing is handed out or logged, so that the caller can convert the whole file instead.
DWORD ConvertMp3(const char* path, BYTE* file, DWORD file_size, WAVEFORMATEX* formatOut, BYTE** dataInOut,
                 DWORD maxBytes, bool cut, bool* short_read) {
  MPEGLAYER3WAVEFORMAT source;
  if (file_size < 4 || !Mp3Format(file, &source)) {
    WriteLog("%s:DS_LoadWave: %s is not an MPEG audio file.", kModule, path);
    return 0;
  }
  DWORD length = file_size;
  // An ID3 version 1 tag is the last 128 bytes; a shorter file has none.
  if (!cut && length >= 128 + 4 && std::memcmp(file + length - 128, "TAG", 3) == 0) length -= 128;
  BYTE* src = file + 4;
  DWORD src_length = length - 4;

  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  HACMSTREAM stream = nullptr;
  ACMSTREAMHEADER header{};
  bool prepared = false;
  BYTE* block = nullptr;
  DWORD dst_length = 0;
  // Only the PCM tag is fixed in advance; ACM fills in the rate, channels and sample size it would
  // convert to. Each later step runs only while r is 0, so r ends up holding the first error.
  MMRESULT r = acmFormatSuggest(nullptr, &source.wfx, &pcm, sizeof(pcm), ACM_FORMATSUGGESTF_WFORMATTAG);
  if (r == 0) r = acmStreamOpen(&stream, nullptr, &source.wfx, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
  if (r == 0) r = acmStreamSize(stream, src_length, &dst_length, ACM_STREAMSIZEF_SOURCE);
  bool no_memory = false;
  if (r == 0) {
    // LPTR zeroes the block, so whatever the conversion leaves unfilled is silence. A size of 0
    // still allocates one byte, which keeps a null pointer meaning out of memory.
    block = reinterpret_cast<BYTE*>(LocalAlloc(LPTR, dst_length ? dst_length : 1));
    no_memory = block == nullptr;
  }
  if (r == 0 && block) {
    header.cbStruct = sizeof(header);
    header.pbSrc = src;
    header.cbSrcLength = src_length;
    header.pbDst = block;
    header.cbDstLength = dst_length;
    r = acmStreamPrepareHeader(stream, &header, 0);
    prepared = r == 0;
  }
  if (r == 0 && prepared) r = acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
  // The header must be unprepared while the stream is still open and the block still exists, so
  // this comes before the close and before any FreeBlock.
  if (prepared) acmStreamUnprepareHeader(stream, &header, 0);
  if (stream) acmStreamClose(stream, 0);
  if (r != 0 || no_memory) {
    if (block) FreeBlock(block);
    if (cut && r != 0) {
      *short_read = true;  // the frames read may end too soon to find one whole
      return 0;
    }
    if (r != 0) WriteLog("%s:ACM Error(%s): %s", kModule, path, MmErrorText(r));
    return 0;
  }
  // dst_length is ACM's estimate for the whole source, not the count really written. With maxBytes
  // 1000 and an estimate of 40000 the result is 1000; if a cut read then converted to only 900
  // bytes, the check below asks for the whole file.
  DWORD result = (maxBytes && maxBytes < dst_length) ? maxBytes : dst_length;
  if (cut && header.cbDstLengthUsed < result) {
    FreeBlock(block);
    *short_read = true;
    return 0;
  }
  // The first 16 bytes are the fields up to wBitsPerSample; the caller's cbSize is left untouched.
  if (formatOut) std::memcpy(formatOut, &pcm, 16);
  if (dataInOut) {
    // A null *dataInOut receives the block itself, which the caller must then free with LocalFree.
    // Otherwise it points to the caller's own memory, which must have room for result bytes.
    if (!*dataInOut) {
      *dataInOut = block;
      block = nullptr;
    } else {
      std::memcpy(*dataInOut, block, result);
    }
  }
  if (block) FreeBlock(block);
  return result;
}

}  // namespace

LPDIRECTSOUND DS_GetDirectSound() { return g_sound; }
LPDIRECTSOUNDBUFFER DS_GetPrimaryBuffer() { return g_primary; }
int DS_IsEnvironmentAudio() { return g_environment; }

LPDIRECTSOUND DS_Init(HWND window, const GUID* device) {
  WriteLog("\r\n[DirectSound]");
  // Starting again first drops the previous device with its slots, so buffers and interface
  // pointers obtained earlier must no longer be used.
  DS_Release();
  HRESULT hr = DirectSoundCreate(device, &g_sound, nullptr);
  // Priority level is what permits SetFormat on the primary buffer further down.
  if (hr == DS_OK) hr = g_sound->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (hr == DS_OK) {
    // Described here and not through DS_CreateBuffer, because a primary buffer must be given
    // neither a size nor a format. CTRL3D is what lets DS_CreateListener get its listener from it.
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    hr = g_sound->CreateSoundBuffer(&desc, &g_primary, nullptr);
  }
  if (hr == DS_OK) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 176400;
    g_primary->SetFormat(&f);  // the device keeps its own format when it refuses ours
    // A primary buffer can only be played looping. Keeping it running holds the mixer active
    // between sounds.
    hr = g_primary->Play(0, 0, DSBPLAY_LOOPING);
  }
  if (hr != DS_OK) {
    DS_Release();
    WriteLog("%s:DS_Init: %s", kModule, GetErrorText(hr));
    return nullptr;
  }
  g_window = window;
  for (SoundSlot& s : g_slots) {
    s.buffer = nullptr;
    s.buffer3d = nullptr;
    s.auto_release = 0;
  }
  // The top byte is the major version and the next one the minor: 0x05000000 is logged as 5.00.
  DWORD version = acmGetVersion();
  WriteLog("ACM Version: %d.%02d", static_cast<int>(version >> 24), static_cast<int>((version >> 16) & 0xFF));
  g_environment = 0;
  ProbeEnvironment();
  return g_sound;
}

// Slots go first, then the primary buffer, then the device that made them. It also copes with a
// half-finished DS_Init, since null pointers and empty slots are skipped.
void DS_Release() {
  for (int i = 0; i < kSoundSlots; ++i)
    if (g_slots[i].buffer) FreeSlot(i);
  SafeRelease(g_primary);
  SafeRelease(g_sound);
  g_environment = 0;
}

// Without keepOut the sound starts at once and frees itself when it ends. With keepOut it is
// loaded but not started, and the caller plays it through the handle. buffer3dOut adds 3D control
// and receives the same handle, whether or not keepOut is given. Both handles are reset first, so
// they do not keep an old value when the call fails.
int DS_PlaySound(const char* path, LONG volume, SoundHandle* keepOut, SoundHandle* buffer3dOut) {
  if (keepOut) *keepOut = SoundHandle{};
  if (buffer3dOut) *buffer3dOut = SoundHandle{};
  if (!g_sound) return 0;
  int slot = 0;
  for (int i = 0; i < kSoundSlots; ++i)
    if (!g_slots[i].buffer) {
      slot = i;
      break;
    }
  // With every slot busy the sound in slot 0 gives way, also when its owner still holds it.
  if (g_slots[slot].buffer) FreeSlot(slot);
  // Without a path the call only makes sure that a slot is free, and reports success.
  if (!path) return 1;
  DWORD caps = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
  if (buffer3dOut) caps |= DSBCAPS_CTRL3D;
  LPDIRECTSOUNDBUFFER buffer = DS_LoadSound(path, caps, 0);
  if (!buffer) return 0;
  SoundSlot& s = g_slots[slot];
  s.buffer = buffer;
  buffer->SetVolume(volume);
  // Taken after any FreeSlot above, so the handle carries the new generation and the previous
  // owner's no longer matches.
  SoundHandle handle{slot, s.generation};
  if (buffer3dOut) {
    buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&s.buffer3d));
    *buffer3dOut = handle;
  }
  s.auto_release = keepOut ? 0 : 1;
  if (keepOut)
    *keepOut = handle;
  else
    DS_Play(buffer, 0);
  // Polls ten times a second. The id encodes the slot, which is how SoundTimerProc finds its way
  // back; setting an id already in use on the window replaces that timer.
  SetTimer(g_window, kSoundTimerBase + slot, 100, SoundTimerProc);
  return 1;
}

// The pointer is lent without an added reference: callers must not release it, and should resolve
// the handle again at each use, since a timer tick may have freed the slot in between.
LPDIRECTSOUNDBUFFER DS_GetSoundBuffer(SoundHandle handle) {
  SoundSlot* s = Resolve(handle);
  return s ? s->buffer : nullptr;
}

LPDIRECTSOUND3DBUFFER DS_GetSound3DBuffer(SoundHandle handle) {
  SoundSlot* s = Resolve(handle);
  return s ? s->buffer3d : nullptr;
}

int DS_StopSound(SoundHandle handle) {
  if (!Resolve(handle)) return 0;
  FreeSlot(handle.slot);
  return 1;
}

// Gives the current handle of an occupied slot, so code that knows only slot numbers can still use
// the calls that take handles.
SoundHandle DS_GetSlotHandle(int slot) {
  if (slot < 0 || slot >= kSoundSlots || !g_slots[slot].buffer) return SoundHandle{};
  return SoundHandle{slot, g_slots[slot].generation};
}

void SoundTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  if (id < kSoundTimerBase || id >= kSoundTimerBase + kSoundSlots) return;
  int i = static_cast<int>(id - kSoundTimerBase);
  SoundSlot& s = g_slots[i];
  if (!s.buffer) return;
  // DS_GetStatus gives 0 on failure, so a buffer whose status cannot be read counts as stopped.
  int playing = (DS_GetStatus(s.buffer) & DSBSTATUS_PLAYING) ? 1 : 0;
  // A kept sound begins with 0 and survives any number of ticks until it is started; a tick that
  // sees it playing sets 1, and the first silent tick after that frees it. Stopping such a buffer
  // by hand therefore also gives up its slot at the next tick.
  if (s.auto_release && !playing)
    FreeSlot(i);
  else
    s.auto_release = playing;
}

HRESULT DS_Play(LPDIRECTSOUNDBUFFER buffer, DWORD flags) {
  if (!buffer) return DSERR_INVALIDPARAM;
  // Play on a buffer already playing does not restart it, so it is rewound first. A stopped buffer
  // continues from where it stood.
  if (DS_GetStatus(buffer) & DSBSTATUS_PLAYING) buffer->SetCurrentPosition(0);
  HRESULT hr = buffer->Play(0, 0, flags);
  if (hr != DS_OK) WriteLog("%s:DS_Play: %s", kModule, GetErrorText(hr));
  return hr;
}

DWORD DS_GetStatus(LPDIRECTSOUNDBUFFER buffer) {
  DWORD status = 0;
  if (!buffer || buffer->GetStatus(&status) != DS_OK) return 0;
  return status;
}

// On failure neither output is written, so callers must look at the result before using them.
// Either pointer may be null.
HRESULT DS_GetCurrentPosition(LPDIRECTSOUNDBUFFER buffer, DWORD* playOut, DWORD* writeOut) {
  if (!buffer) return DSERR_INVALIDPARAM;
  DWORD play = 0, write = 0;
  HRESULT hr = buffer->GetCurrentPosition(&play, &write);
  if (hr != DS_OK) {
    WriteLog("%s:DS_GetCurrentPosition: %s", kModule, GetErrorText(hr));
    return hr;
  }
  if (playOut) *playOut = play;
  if (writeOut) *writeOut = write;
  return hr;
}

// Creates a buffer, silences it and, when data is given, copies in bytes bytes, which data must
// hold. A null return means that some step failed and that nothing is left for the caller to
// release.
LPDIRECTSOUNDBUFFER DS_CreateBuffer(const void* data, DWORD bytes, DWORD flags, const WAVEFORMATEX* format) {
  if (!g_sound) return nullptr;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = flags;
  desc.dwBufferBytes = bytes;
  WAVEFORMATEX f{};
  if (format) f = *format;
  // The copy is cut to a plain WAVEFORMATEX: with cbSize 0 DirectSound looks for no extra format
  // bytes behind it.
  f.cbSize = 0;
  desc.lpwfxFormat = &f;
  LPDIRECTSOUNDBUFFER buffer = nullptr;
  HRESULT hr = g_sound->CreateSoundBuffer(&desc, &buffer, nullptr);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // A new buffer's memory is not guaranteed to be silent, so all of it is cleared.
  // DSBLOCK_ENTIREBUFFER makes Lock ignore the byte count of 0.
  if (hr == DS_OK) hr = buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
  if (hr == DS_OK) {
    if (p1) std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
    hr = buffer->Unlock(p1, n1, p2, n2);
  }
  if (hr == DS_OK && data) {
    hr = buffer->Lock(0, bytes, &p1, &n1, &p2, &n2, 0);
    if (hr == DS_OK) {
      const BYTE* src = static_cast<const BYTE*>(data);
      if (p1) std::memcpy(p1, src, n1);
      // Lock may return the range in two pieces where it wraps round the buffer's end; the second
      // piece continues at src + n1.
      if (p2) std::memcpy(p2, src + n1, n2);
      hr = buffer->Unlock(p1, n1, p2, n2);
    }
  }
  if (hr != DS_OK) {
    WriteLog("%s:DS_CreateBuffer: %s", kModule, GetErrorText(hr));
    SafeRelease(buffer);
    return nullptr;
  }
  return buffer;
}

// Returns the PCM length in bytes, or 0 on failure. maxBytes 0 means no limit, and a null
// dataInOut asks only for format and length. A null *dataInOut is filled with a block the caller
// must free; otherwise the caller's memory is written and must be large enough.
DWORD DS_LoadWave(const char* path, WAVEFORMATEX* formatOut, BYTE** dataInOut, DWORD maxBytes) {
  // Room for the header is added to the limit: maxBytes 1000 reads up to 1044 bytes, a query
  // without data reads 44, and 0 stands for the whole file.
  DWORD limit = (maxBytes || !dataInOut) ? maxBytes + kWaveHeader : 0;
  DWORD size = 0;
  BYTE* file = path ? LoadFile(path, &size, limit) : nullptr;
  if (!file) {
    WriteLog("%s:DS_LoadWave: %s is not found.", kModule, path ? path : "");
    return 0;
  }
  DWORD result = 0;
  // An MPEG frame starts with eleven set bits, FF and the top three of the next byte. A WAV file
  // starts with the letter R, 0x52, and so goes on to the header code below.
  if (size >= 2 && file[0] == 0xFF && (file[1] & 0xE0) == 0xE0) {
    // A limit counts PCM bytes, and MP3 frames convert to many more bytes than they take, so
    // the first limit bytes of the file normally give the first limit bytes of sound. A header
    // alone tells nothing of an MP3's length, and frames that convert to less than the limit
    // would cut the sound short: those take the whole file.
    bool cut = limit && size == limit;
    bool short_read = false;
    if (cut && maxBytes) {
      result = ConvertMp3(path, file, size, formatOut, dataInOut, maxBytes, true, &short_read);
      if (!short_read) {
        FreeBlock(file);
        return result;
      }
    }
    // Reached after a conversion that fell short, and directly for a header-only query, where only
    // converting the whole file gives the length.
    if (cut) {
      FreeBlock(file);
      file = LoadFile(path, &size, 0);
      if (!file) {
        WriteLog("%s:DS_LoadWave: %s is not found.", kModule, path);
        return 0;
      }
    }
    result = ConvertMp3(path, file, size, formatOut, dataInOut, maxBytes, false, &short_read);
    FreeBlock(file);
    return result;
  }
  if (size < kWaveHeader) {
    WriteLog("%s:DS_LoadWave: %s is too short.", kModule, path);
    FreeBlock(file);
    return 0;
  }
  // The canonical 44-byte header: the format's fields at 22, the data's size at 40.
  platform::ByteReader header(file, kWaveHeader);
  // Each read moves the reader on: channels at 22, rate at 24, alignment at 32 and bits at 34,
  // with skips over the byte rate at 28 and the data tag at 36.
  header.Seek(22);
  const WORD channels = header.U16();
  const DWORD rate = header.U32();
  header.Skip(4);
  const WORD block_align = header.U16();
  const WORD bits = header.U16();
  header.Skip(4);
  result = header.U32();
  if (maxBytes && maxBytes < result) result = maxBytes;
  // A header that claims more than the file holds is cut to what was read (a header-only read
  // reads no data and keeps the header's word).
  if ((dataInOut || maxBytes) && result > size - kWaveHeader) result = size - kWaveHeader;
  if (dataInOut) {
    if (!*dataInOut) {
      *dataInOut = reinterpret_cast<BYTE*>(LocalAlloc(LPTR, result ? result : 1));
      if (!*dataInOut) {
        FreeBlock(file);
        return 0;
      }
    }
    std::memcpy(*dataInOut, file + kWaveHeader, result);
  }
  if (formatOut) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = block_align;
    f.wBitsPerSample = bits;
    // Worked out rather than taken from the file: 44100 Hz with 4-byte blocks gives 176400.
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    std::memcpy(formatOut, &f, 16);
  }
  FreeBlock(file);
  return result;
}

LPDIRECTSOUNDBUFFER DS_LoadSound(const char* path, DWORD caps, DWORD maxBytes) {
  WAVEFORMATEX format{};
  BYTE* data = nullptr;
  DWORD bytes = DS_LoadWave(path, &format, &data, maxBytes);
  if (!bytes) {
    // A WAV with an empty data part returns 0 yet still hands out a one-byte block, which has to
    // be freed here.
    if (data) FreeBlock(data);
    return nullptr;
  }
  // A buffer asked for by size stays that size, silent behind a shorter sound.
  LPDIRECTSOUNDBUFFER buffer = DS_CreateBuffer(nullptr, maxBytes ? maxBytes : bytes, caps, &format);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // bytes is never above a nonzero maxBytes, so the range fits the buffer. DS_CreateBuffer has
  // already silenced the part behind it.
  if (buffer && buffer->Lock(0, bytes, &p1, &n1, &p2, &n2, 0) == DS_OK) {
    if (p1) std::memcpy(p1, data, n1);
    if (p2) std::memcpy(p2, data + n1, n2);
    buffer->Unlock(p1, n1, p2, n2);
  }
  // DirectSound has its own copy by now. The caller gets the buffer's only reference and must
  // release it.
  FreeBlock(data);
  return buffer;
}

// The listener comes from the primary buffer, so DS_Init must have succeeded. The caller owns the
// returned reference.
LPDIRECTSOUND3DLISTENER DS_CreateListener() {
  if (!g_primary) return nullptr;
  LPDIRECTSOUND3DLISTENER listener = nullptr;
  HRESULT hr = g_primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener));
  if (hr != DS_OK) {
    WriteLog("%s:DS_CreateListener: %s", kModule, GetErrorText(hr));
    return nullptr;
  }
  return listener;
}

// The duplicate shares the original's sample memory but has its own play position, so one sound
// can overlap itself; writing to either changes both. The caller releases it.
LPDIRECTSOUNDBUFFER DS_DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER buffer) {
  if (!g_sound) return nullptr;
  LPDIRECTSOUNDBUFFER duplicate = nullptr;
  HRESULT hr = g_sound->DuplicateSoundBuffer(buffer, &duplicate);
  if (hr != DS_OK) {
    WriteLog("%s:DS_DuplicateSoundBuffer: %s", kModule, GetErrorText(hr));
    return nullptr;
  }
  return duplicate;
}

// Does nothing and returns 0 unless ProbeEnvironment found support. The object must expose
// IKsPropertySet; the interface taken from it is released again whatever Set returns.
int DS_SetEnvironment(IUnknown* object, DWORD environment) {
  if (!g_environment || !object) return 0;
  LPKSPROPERTYSET props = nullptr;
  if (object->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)) != DS_OK) return 0;
  HRESULT hr = props->Set(kEaxListener, 1, nullptr, 0, &environment, sizeof(environment));
  props->Release();
  return hr == DS_OK;
}

namespace {

struct EnumState {
  SoundDevice* table;
  int count;
};

BOOL EnumSoundDeviceCallback(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context) {
  EnumState* st = static_cast<EnumState*>(context);
  if (st->count >= kMaxSoundDevices) return FALSE;
  SoundDevice& d = st->table[st->count];
  // Clearing the entry leaves guid_ptr null for the default device, which is listed with a null
  // GUID, and ends the description with a zero after strncpy.
  std::memset(&d, 0, sizeof(d));
  if (guid) {
    d.guid = *guid;
    // Points into the entry itself, so an entry copied elsewhere still refers to the GUID in the
    // original table.
    d.guid_ptr = &d.guid;
  }
  LPDIRECTSOUND probe = nullptr;
  // A device that cannot be opened is passed over: the count stays put and the next device
  // overwrites this entry. TRUE carries on with the enumeration, FALSE ends it.
  if (DirectSoundCreate(d.guid_ptr, &probe, nullptr) != DS_OK || !probe) return TRUE;
  // GetCaps requires the structure's size to be set beforehand.
  d.caps.dwSize = sizeof(d.caps);
  probe->GetCaps(&d.caps);
  probe->Release();
  std::strncpy(d.description, description ? description : "", sizeof(d.description) - 1);
  WriteLog("dslib: %s is detected.", d.description);
  ++st->count;
  return st->count < kMaxSoundDevices;
}

}  // namespace

// tableOut must have room for kMaxSoundDevices entries, the bound at which the callback stops. It
// works without DS_Init, as each device is opened only briefly.
int DS_EnumerateDevices(SoundDevice* tableOut) {
  WriteLog("\r\n[DirectSoundEmumerate]");
  if (!tableOut) return 0;
  EnumState st{tableOut, 0};
  DirectSoundEnumerateA(EnumSoundDeviceCallback, &st);
  return st.count;
}
