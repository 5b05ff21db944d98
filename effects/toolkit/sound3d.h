// Positional sound for the battle effects: one DirectSound 3D listener that follows the effect
// camera, and emitters (Sound3D) loaded from the sound folder, placed, moved and played. Every 3D
// setting is deferred and takes effect when the listener's update commits them, once a frame.
// Main thread only.
#pragma once

#include "engine/sound/sound.h"
#include "platform/d3d/d3d.h"
#include "platform/dsound/dsound.h"
#include "platform/win/types.h"

// An emitter holds a one-shot slot of the sound layer by its handle: once the slot is reaped or
// taken over, the handle reaches nothing and the emitter falls silent.
struct Sound3D {
  SoundHandle slot;
  float min_distance;  // the distance factor at construction
  float max_distance;
  int volume_percent;
  int first_update;  // the next position update starts with velocity 0
};

// --- Listener ----------------------------------------------------------------------------------
// Null without DirectSound; a listener that exists is released first.
win::LPDIRECTSOUND3DLISTENER Snd3D_CreateListener();
// Releases it; returns what is left (null: the module holds no reference after this).
win::LPDIRECTSOUND3DLISTENER Snd3D_ReleaseListener();
void Snd3D_ResetListenerVelocity();
// For the next update; the distance factor is also the minimum distance of new emitters.
void Snd3D_SetDistanceFactor(float f);
void Snd3D_SetRolloffFactor(float f);
void Snd3D_SetDopplerFactor(float f);
void Snd3D_SetFactors(float distance, float rolloff, float doppler);
// Moves the listener to the camera's eye looking at its look-at point and commits every deferred
// setting; 0 without a listener.
int Snd3D_UpdateListener();

// --- Emitters (null emitters are ignored) ---------------------------------------------------
// Makes an emitter in *out and loads it; on a failed load the emitter stays in *out for the
// caller to free. 0 for a null out.
int Snd3D_Create(const char* name, Sound3D** out);
// Takes a slot for "sound\<name>.wav" at the emitter's volume without playing it; 1 when it has
// its buffer and its 3D buffer.
int Snd3D_Load(Sound3D* emitter, const char* name);
void Snd3D_SetPosition(Sound3D* emitter, const win::D3DVECTOR& position);
void Snd3D_SetPositionXYZ(Sound3D* emitter, float x, float y, float z);
void Snd3D_SetVolume(Sound3D* emitter, int percent);
// From the start, looped when loop is non-zero.
void Snd3D_Play(Sound3D* emitter, int loop);
void Snd3D_Mute(Sound3D* emitter);
void Snd3D_SetMinDistance(Sound3D* emitter, float d);
void Snd3D_SetMaxDistance(Sound3D* emitter, float d);
// Stops the sound, frees its slot and frees the emitter, always. 0, or 1 when the sound had lost
// its slot already (reaped after it ended); 0 for null.
int Snd3D_Free(Sound3D* emitter);
// A one-shot positional sound; its slot is reaped after it ends.
void Snd3D_PlayAt(const char* name, const win::D3DVECTOR& position);

// The emitter's volume in hundredths of a decibel at the sound-effect volume.
win::LONG Snd3D_Volume(int percent);
