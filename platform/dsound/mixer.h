// The software mixer behind DirectSound: voices (the state of each secondary buffer), devices
// (listener, primary settings, their voices) and the one output that the backend pulls from.
// Every field here is guarded by Mixer::lock(); the COM objects in dsound.cpp take it around each
// call, the backend's audio thread around each pull.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dsound/dsound.h"

namespace platform {
class Backend;
}

namespace win::ds {

constexpr int kOutputRate = 44100;

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// A 3D buffer's parameters.
struct Source3D {
  Vec3 position;
  Vec3 velocity;
  DWORD inside_angle = DS3D_DEFAULTCONEANGLE;
  DWORD outside_angle = DS3D_DEFAULTCONEANGLE;
  Vec3 cone_orientation{0, 0, 1};
  LONG cone_outside_volume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
  float min_distance = DS3D_DEFAULTMINDISTANCE;
  float max_distance = DS3D_DEFAULTMAXDISTANCE;
  DWORD mode = DS3DMODE_NORMAL;
};

struct Listener3D {
  Vec3 position;
  Vec3 velocity;
  Vec3 front{0, 0, 1};
  Vec3 top{0, 1, 0};
  float distance_factor = DS3D_DEFAULTDISTANCEFACTOR;
  float rolloff_factor = DS3D_DEFAULTROLLOFFFACTOR;
  float doppler_factor = DS3D_DEFAULTDOPPLERFACTOR;
};

// The bytes of a buffer, shared by its duplicates.
struct SampleData {
  std::vector<uint8_t> bytes;
};

struct Voice {
  std::shared_ptr<SampleData> data;
  int rate = 0, channels = 0, bits = 0, block = 0;
  uint32_t frames = 0;  // whole frames in the buffer; positions wrap here
  DWORD caps = 0;
  LONG volume = 0, pan = 0;
  DWORD frequency = 0;  // 0: the format's rate
  bool playing = false, looping = false;
  uint64_t position = 0;  // in frames, 32.32 fixed point
  bool is3d = false;
  Source3D source;    // in effect
  Source3D deferred;  // in effect plus the settings waiting for a commit
  // Results of the 3D model.
  float gain3d_left = 1, gain3d_right = 1, pitch3d = 1;
  // What the mixer uses.
  float gain_left = 1, gain_right = 1;
  uint64_t step = 0;  // source frames per output frame, 32.32
};

struct Device {
  DWORD level = 0;  // cooperative level, 0 before SetCooperativeLevel
  Listener3D listener;
  Listener3D listener_deferred;
  WAVEFORMATEX primary_format{};
  DWORD primary_caps = 0;
  LONG primary_volume = 0, primary_pan = 0;
  bool primary_playing = false;
  float master_left = 1, master_right = 1;
  void* primary = nullptr;  // the primary buffer object while it lives
  std::vector<Voice*> voices;
};

// Amplitude of a volume in hundredths of a decibel; -10000 and below is silence.
float VolumeGain(LONG hundredths);
// Recomputes what the mixer uses from the volume, pan, frequency and 3D results.
void UpdateVoice(Voice& voice);
// Runs the 3D model on the voice's parameters in effect, then UpdateVoice.
void Recompute3D(Voice& voice, const Listener3D& listener);
void UpdateMaster(Device& device);

class Mixer {
 public:
  static Mixer& Get();

  std::mutex& lock() { return lock_; }

  // Opens the backend's output for one more user; false when there is no audio device.
  // Not with the lock held (the backend's audio thread takes it).
  bool AcquireOutput();
  void ReleaseOutput();

  // With the lock held.
  void AddDevice(Device* device);
  void RemoveDevice(Device* device);
  uint64_t frames_mixed() const { return frames_mixed_; }

  // Takes the lock; fills frame_count interleaved stereo frames.
  void Mix(int16_t* out, int frame_count);

 private:
  Mixer() = default;

  std::mutex lock_;
  std::vector<Device*> devices_;
  std::vector<float> accumulator_;
  uint64_t frames_mixed_ = 0;

  std::mutex output_lock_;
  int users_ = 0;
  platform::Backend* backend_ = nullptr;
};

}  // namespace win::ds
