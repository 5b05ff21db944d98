// The sound layer ("dslib"): DirectSound, the primary buffer, 64 one-shot sound slots, and WAV
// and MP3 reading (MP3 converted to PCM through ACM in one go).
#pragma once

#include "platform/dsound/dsound.h"
#include "platform/win/mmsystem.h"
#include "platform/win/types.h"

// A one-shot slot as its holder knows it. A slot that was freed (its sound reaped, stopped, or
// taken over when all 64 were busy) has a new generation, so an old handle reaches nothing.
struct SoundHandle {
  int slot = -1;
  win::DWORD generation = 0;
};

struct SoundDevice {
  win::GUID guid;
  win::GUID* guid_ptr;  // &guid, or null for the default device
  win::DSCAPS caps;
  char description[512];
};

constexpr int kSoundSlots = 64;
constexpr win::UINT_PTR kSoundTimerBase = 9000;
constexpr int kMaxSoundDevices = 10;

// The sound-effect volume setting "SoundVolume", 0 to 100: start-up reads it, the sound dialog
// writes it, and whatever plays a sound effect turns it into hundredths of a decibel.
extern int SoundVolume;

win::LPDIRECTSOUND DS_Init(win::HWND window, const win::GUID* device);
void DS_Release();
win::LPDIRECTSOUND DS_GetDirectSound();
win::LPDIRECTSOUNDBUFFER DS_GetPrimaryBuffer();
int DS_IsEnvironmentAudio();

// keepOut: the sound is handed out unplayed; buffer3dOut: the slot gets a 3D buffer. Both
// receive the slot's handle (or an empty one).
int DS_PlaySound(const char* path, win::LONG volume, SoundHandle* keepOut, SoundHandle* buffer3dOut);
// The buffers behind a handle; null once the slot has been freed.
win::LPDIRECTSOUNDBUFFER DS_GetSoundBuffer(SoundHandle handle);
win::LPDIRECTSOUND3DBUFFER DS_GetSound3DBuffer(SoundHandle handle);
// 1, or 0 when the handle's slot was freed already.
int DS_StopSound(SoundHandle handle);
// The handle of what a slot holds now, empty when it is free (for inspection).
SoundHandle DS_GetSlotHandle(int slot);
void SoundTimerProc(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);

win::HRESULT DS_Play(win::LPDIRECTSOUNDBUFFER buffer, win::DWORD flags);
win::DWORD DS_GetStatus(win::LPDIRECTSOUNDBUFFER buffer);
win::HRESULT DS_GetCurrentPosition(win::LPDIRECTSOUNDBUFFER buffer, win::DWORD* playOut, win::DWORD* writeOut);
win::LPDIRECTSOUNDBUFFER DS_CreateBuffer(const void* data, win::DWORD bytes, win::DWORD flags,
                                         const win::WAVEFORMATEX* format);
// Returns the PCM byte count, 0 on failure. formatOut gets 16 bytes of WAVEFORMATEX; *dataInOut,
// when null, receives a LocalAlloc block (freed with LocalFree), else the bytes are copied into it.
win::DWORD DS_LoadWave(const char* path, win::WAVEFORMATEX* formatOut, win::BYTE** dataInOut, win::DWORD maxBytes);
win::LPDIRECTSOUNDBUFFER DS_LoadSound(const char* path, win::DWORD caps, win::DWORD maxBytes);
win::LPDIRECTSOUND3DLISTENER DS_CreateListener();
win::LPDIRECTSOUNDBUFFER DS_DuplicateSoundBuffer(win::LPDIRECTSOUNDBUFFER buffer);
int DS_SetEnvironment(win::IUnknown* object, win::DWORD environment);
int DS_EnumerateDevices(SoundDevice* tableOut);
