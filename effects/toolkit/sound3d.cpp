/*
 * Keeps one DirectSound 3D listener on the effect camera and gives each emitter a slot of the
 * sound layer. Emitters store a handle, not buffers, and look the buffers up on every call, so a
 * lost slot turns the calls into no-ops. Positions and velocities are deferred: in each frame move
 * the emitters first, then call Snd3D_UpdateListener, whose commit makes them all heard together.
 */
#include "effects/toolkit/sound3d.h"

#include <new>

#include "effects/toolkit/camera.h"
#include "engine/files/paths.h"
#include "platform/win/using.h"

namespace {

LPDIRECTSOUND3DLISTENER g_listener = nullptr;
// Non-zero while there is no earlier position to measure from; the next update then sends velocity
// 0.
int g_listener_first = 0;
float g_distance_factor = 30.0f;
float g_rolloff_factor = 1.0f;
float g_doppler_factor = 10.0f;

constexpr float kFarAway = 1000000000.0f;

LPDIRECTSOUNDBUFFER BufferOf(const Sound3D* emitter) { return emitter ? DS_GetSoundBuffer(emitter->slot) : nullptr; }
LPDIRECTSOUND3DBUFFER Buffer3DOf(const Sound3D* emitter) {
  return emitter ? DS_GetSound3DBuffer(emitter->slot) : nullptr;
}

void ApplyVolume(Sound3D* emitter) {
  if (LPDIRECTSOUNDBUFFER buffer = BufferOf(emitter)) buffer->SetVolume(Snd3D_Volume(emitter->volume_percent));
}

}  // namespace

// The share is scaled linearly onto -10000..0. With 50 percent and a SoundVolume of 80 the
// whole-number share is 40, giving -6000. Dividing by 100 early drops fractions, so the result
// moves in steps of 100.
LONG Snd3D_Volume(int percent) {
  LONG v = percent * SoundVolume / 100 * 10000 / 100 - 10000;
  // A share above 100 % or below 0 would leave the range a buffer accepts.
  if (v > DSBVOLUME_MAX) v = DSBVOLUME_MAX;
  if (v < DSBVOLUME_MIN) v = DSBVOLUME_MIN;
  return v;
}

// --- Listener ------------------------------------------------------------------------------------

LPDIRECTSOUND3DLISTENER Snd3D_CreateListener() {
  if (!DS_GetDirectSound()) return nullptr;
  if (g_listener) Snd3D_ReleaseListener();
  g_listener = DS_CreateListener();
  // A new listener has not been placed yet, so its first move must not count as speed.
  g_listener_first = 1;
  return g_listener;
}

LPDIRECTSOUND3DLISTENER Snd3D_ReleaseListener() {
  // The listener shares its count with the primary buffer, which the sound layer keeps: the count
  // never reaches 0 here, and the reference this module held is gone all the same.
  if (g_listener) g_listener->Release();
  g_listener = nullptr;
  return g_listener;
}

// For a camera cut: the jump would otherwise be taken for a very fast movement and bend the pitch
// of the sounds.
void Snd3D_ResetListenerVelocity() { g_listener_first = 1; }
void Snd3D_SetDistanceFactor(float f) { g_distance_factor = f; }
void Snd3D_SetRolloffFactor(float f) { g_rolloff_factor = f; }
void Snd3D_SetDopplerFactor(float f) { g_doppler_factor = f; }

void Snd3D_SetFactors(float distance, float rolloff, float doppler) {
  g_distance_factor = distance;
  g_rolloff_factor = rolloff;
  g_doppler_factor = doppler;
}

int Snd3D_UpdateListener() {
  if (!g_listener) return 0;
  D3DVECTOR eye, point;
  Cam_GetEye(&eye);
  Cam_GetPoint(&point);
  D3DVECTOR velocity(0, 0, 0);
  if (g_listener_first) {
    g_listener_first = 0;
  } else {
    D3DVECTOR was(0, 0, 0);
    // The old position has to be read before the new one is set. The difference is the way covered
    // since the last update, not a speed per second.
    g_listener->GetPosition(&was);
    velocity = eye - was;
  }
  g_listener->SetVelocity(velocity.x, velocity.y, velocity.z, DS3D_DEFERRED);
  g_listener->SetPosition(eye.x, eye.y, eye.z, DS3D_DEFERRED);
  const D3DVECTOR front = point - eye;
  g_listener->SetOrientation(front.x, front.y, front.z, 0, 1, 0, DS3D_DEFERRED);
  g_listener->SetDistanceFactor(g_distance_factor, DS3D_DEFERRED);
  g_listener->SetRolloffFactor(g_rolloff_factor, DS3D_DEFERRED);
  g_listener->SetDopplerFactor(g_doppler_factor, DS3D_DEFERRED);
  // This also applies what the emitters have deferred since the last commit, which is why it comes
  // after every other setting.
  g_listener->CommitDeferredSettings();
  return 1;
}

// --- Emitters --------------------------------------------------------------------------------------

int Snd3D_Create(const char* name, Sound3D** out) {
  // After a return of 0 the caller still has to look at *out: it is null when memory ran out, but
  // holds an emitter to free when only the load failed.
  if (!out) return 0;
  *out = new (std::nothrow) Sound3D{SoundHandle{}, g_distance_factor, kFarAway, 100, 0};
  if (!*out) return 0;
  return Snd3D_Load(*out, name);
}

int Snd3D_Load(Sound3D* emitter, const char* name) {
  if (!emitter || !name) return 0;
  DS_StopSound(emitter->slot);  // a second load gives the first slot back
  emitter->slot = SoundHandle{};
  SoundHandle kept, with_3d;
  DS_PlaySound(GetPath(PATH_SOUND, name), Snd3D_Volume(emitter->volume_percent), &kept, &with_3d);
  emitter->slot = with_3d;
  LPDIRECTSOUND3DBUFFER buffer3d = Buffer3DOf(emitter);
  if (!buffer3d) return 0;
  // Set at once instead of deferred, so the distances hold even if the sound starts before the
  // next commit.
  buffer3d->SetMinDistance(emitter->min_distance, DS3D_IMMEDIATE);
  buffer3d->SetMaxDistance(emitter->max_distance, DS3D_IMMEDIATE);
  return BufferOf(emitter) ? 1 : 0;
}

// A null emitter or a lost slot gives no 3D buffer, so this one test covers both before the
// emitter is read.
void Snd3D_SetPosition(Sound3D* emitter, const D3DVECTOR& position) {
  LPDIRECTSOUND3DBUFFER buffer3d = Buffer3DOf(emitter);
  if (!buffer3d) return;
  D3DVECTOR velocity(0, 0, 0);
  if (emitter->first_update) {
    emitter->first_update = 0;
  } else {
    D3DVECTOR was(0, 0, 0);
    buffer3d->GetPosition(&was);
    velocity = position - was;
  }
  buffer3d->SetVelocity(velocity.x, velocity.y, velocity.z, DS3D_DEFERRED);
  buffer3d->SetPosition(position.x, position.y, position.z, DS3D_DEFERRED);
}

void Snd3D_SetPositionXYZ(Sound3D* emitter, float x, float y, float z) {
  Snd3D_SetPosition(emitter, D3DVECTOR(x, y, z));
}

void Snd3D_SetVolume(Sound3D* emitter, int percent) {
  if (!emitter) return;
  emitter->volume_percent = percent;
  ApplyVolume(emitter);
}

void Snd3D_Play(Sound3D* emitter, int loop) {
  LPDIRECTSOUNDBUFFER buffer = BufferOf(emitter);
  if (!buffer) return;
  // The volume is set again because Snd3D_Mute may have silenced the buffer or SoundVolume may
  // have changed since the load.
  ApplyVolume(emitter);
  buffer->SetCurrentPosition(0);
  DS_Play(buffer, loop ? DSBPLAY_LOOPING : 0);
  emitter->first_update = 1;
}

// Only the buffer is silenced; volume_percent keeps its value, so Snd3D_SetVolume or Snd3D_Play
// makes the emitter audible again.
void Snd3D_Mute(Sound3D* emitter) {
  if (LPDIRECTSOUNDBUFFER buffer = BufferOf(emitter)) buffer->SetVolume(DSBVOLUME_MIN);
}

void Snd3D_SetMinDistance(Sound3D* emitter, float d) {
  if (!emitter) return;
  // The value is kept in the emitter as well, so a later Snd3D_Load gives it to the new buffer.
  emitter->min_distance = d;
  if (LPDIRECTSOUND3DBUFFER buffer3d = Buffer3DOf(emitter)) buffer3d->SetMinDistance(d, DS3D_DEFERRED);
}

void Snd3D_SetMaxDistance(Sound3D* emitter, float d) {
  if (!emitter) return;
  emitter->max_distance = d;
  if (LPDIRECTSOUND3DBUFFER buffer3d = Buffer3DOf(emitter)) buffer3d->SetMaxDistance(d, DS3D_DEFERRED);
}

int Snd3D_Free(Sound3D* emitter) {
  if (!emitter) return 0;
  const int had_slot = DS_StopSound(emitter->slot);
  // Freed either way: a caller cannot tell a reaped sound from any other and would leak it.
  delete emitter;
  // The sense is reversed: 0 means that the slot was still held, 1 that it was already gone.
  return had_slot ? 0 : 1;
}

void Snd3D_PlayAt(const char* name, const D3DVECTOR& position) {
  Sound3D* emitter = nullptr;
  if (!Snd3D_Create(name, &emitter)) {
    Snd3D_Free(emitter);  // a slot kept unplayed would never be reaped
    return;
  }
  Snd3D_SetPosition(emitter, position);
  // The position above is only deferred, so it takes effect with the next Snd3D_UpdateListener.
  // Snd3D_Free would be wrong after this call, as it stops the sound.
  Snd3D_Play(emitter, 0);
  delete emitter;  // the sound stays in its slot until the sound layer reaps it
}
