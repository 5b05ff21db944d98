#include "platform/dsound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/backend/backend.h"

namespace win::ds {

namespace {

constexpr double kSpeedOfSound = 343.3;  // metres a second
constexpr float kMaxPitch = 4.0f;
// The far side of a source at the listener's side is lowered by this much (hundredths of dB).
constexpr float kSideAttenuation = 2000.0f;

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Scale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
bool Normalize(Vec3& a) {
  float l = Length(a);
  if (!(l > 1e-20f) || !std::isfinite(l)) return false;
  a = Scale(a, 1.0f / l);
  return true;
}

// The listener's right, up and front axes, orthonormal, whatever the caller gave.
void ListenerAxes(const Listener3D& l, Vec3& right, Vec3& up, Vec3& front) {
  front = l.front;
  if (!Normalize(front)) front = {0, 0, 1};
  up = Sub(l.top, Scale(front, Dot(l.top, front)));
  if (!Normalize(up)) {
    // Top along the front: take any up at right angles to it.
    up = std::fabs(front.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{0, 0, -1};
    up = Sub(up, Scale(front, Dot(up, front)));
    Normalize(up);
  }
  // Left-handed: with y up and z to the front, x is to the right.
  right = Cross(up, front);
}

// 16-bit scale values of one frame.
template <int Bits>
inline int Sample(const uint8_t* p) {
  if constexpr (Bits == 16) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    return (static_cast<int>(*p) - 128) * 256;
  }
}

// Both channels of a frame, or their mean for a stereo frame of a 3D buffer; doubled, so the mean
// stays an integer.
template <int Bits, int Channels, bool Downmix>
inline void Frame(const uint8_t* data, uint32_t index, int& left, int& right) {
  constexpr int kBlock = Channels * Bits / 8;
  const uint8_t* p = data + static_cast<size_t>(index) * kBlock;
  if constexpr (Channels == 1) {
    left = right = Sample<Bits>(p) * 2;
  } else if constexpr (Downmix) {
    left = right = Sample<Bits>(p) + Sample<Bits>(p + Bits / 8);
  } else {
    left = Sample<Bits>(p) * 2;
    right = Sample<Bits>(p + Bits / 8) * 2;
  }
}

// Mixes `count` output frames from positions pos, pos + step, ...; every position's frame and
// the one after it lie inside the buffer. The gains carry the halving of the doubled samples.
// Interpolation in integers with a 14-bit fraction: (b - a) of doubled samples times the
// fraction stays within 32 bits.
template <int Bits, int Channels, bool Downmix, bool Interpolate>
void MixRun(const uint8_t* data, uint64_t pos, uint64_t step, int count, float gl, float gr, float* acc) {
  gl *= 0.5f;
  gr *= 0.5f;
  for (int i = 0; i < count; ++i, pos += step, acc += 2) {
    uint32_t index = static_cast<uint32_t>(pos >> 32);
    int l, r;
    Frame<Bits, Channels, Downmix>(data, index, l, r);
    if constexpr (Interpolate) {
      int f = static_cast<int>(static_cast<uint32_t>(pos) >> 18);
      int l2, r2;
      Frame<Bits, Channels, Downmix>(data, index + 1, l2, r2);
      l += ((l2 - l) * f) >> 14;
      if constexpr (Channels == 2 && !Downmix) {
        r += ((r2 - r) * f) >> 14;
      } else {
        r = l;
      }
    }
    acc[0] += static_cast<float>(l) * gl;
    acc[1] += static_cast<float>(r) * gr;
  }
}

using RunFn = void (*)(const uint8_t*, uint64_t, uint64_t, int, float, float, float*);

template <bool Interpolate>
RunFn PickRun(int bits, int channels, bool downmix) {
  if (bits == 16) {
    if (channels == 1) return &MixRun<16, 1, false, Interpolate>;
    return downmix ? &MixRun<16, 2, true, Interpolate> : &MixRun<16, 2, false, Interpolate>;
  }
  if (channels == 1) return &MixRun<8, 1, false, Interpolate>;
  return downmix ? &MixRun<8, 2, true, Interpolate> : &MixRun<8, 2, false, Interpolate>;
}

// The frame at the last index, interpolated toward the frame that follows it: the first one of
// a looping buffer, itself for a one-shot one.
void MixLast(const Voice& v, uint64_t pos, float gl, float gr, float* acc) {
  const uint8_t* data = v.data->bytes.data();
  uint32_t index = static_cast<uint32_t>(pos >> 32);
  uint32_t next = v.looping ? 0 : index;
  float f = static_cast<float>(static_cast<uint32_t>(pos)) / 4294967296.0f;
  RunFn read = PickRun<false>(v.bits, v.channels, v.is3d && v.channels == 2);
  float a[2] = {0, 0}, b[2] = {0, 0};
  read(data, uint64_t{index} << 32, 0, 1, 1.0f, 1.0f, a);
  read(data, uint64_t{next} << 32, 0, 1, 1.0f, 1.0f, b);
  acc[0] += (a[0] + (b[0] - a[0]) * f) * gl;
  acc[1] += (a[1] + (b[1] - a[1]) * f) * gr;
}

// Moves a voice on by `count` output frames without mixing it; false when it ended.
bool Advance(Voice& v, uint64_t count) {
  uint64_t end = uint64_t{v.frames} << 32;
  v.position += count * v.step;
  if (v.position < end) return true;
  if (v.looping) {
    v.position %= end;
    return true;
  }
  v.playing = false;
  v.position = 0;
  return false;
}

void MixVoice(Voice& v, float* acc, int count, float master_left, float master_right) {
  if (v.frames == 0 || !v.data) {
    v.playing = false;
    return;
  }
  float gl = v.gain_left * master_left;
  float gr = v.gain_right * master_right;
  if (gl == 0.0f && gr == 0.0f) {
    Advance(v, static_cast<uint64_t>(count));
    return;
  }
  const uint8_t* data = v.data->bytes.data();
  const uint64_t end = uint64_t{v.frames} << 32;
  const uint64_t last = uint64_t{v.frames - 1} << 32;
  const uint64_t step = v.step;
  const bool downmix = v.is3d && v.channels == 2;
  // Whole steps from a whole position never fall between two frames.
  const bool interpolate = (step & 0xFFFFFFFFu) != 0 || (v.position & 0xFFFFFFFFu) != 0;
  RunFn run = interpolate ? PickRun<true>(v.bits, v.channels, downmix) : PickRun<false>(v.bits, v.channels, downmix);
  int i = 0;
  while (i < count) {
    if (v.position >= end) {
      if (!v.looping) {
        v.playing = false;
        v.position = 0;
        return;
      }
      v.position %= end;
    }
    if (v.position < last) {
      // Output frames whose positions stay below the last frame.
      uint64_t room = (last - v.position + step - 1) / step;
      int n = static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(count - i)));
      run(data, v.position, step, n, gl, gr, acc + 2 * i);
      v.position += static_cast<uint64_t>(n) * step;
      i += n;
    } else {
      MixLast(v, v.position, gl, gr, acc + 2 * i);
      v.position += step;
      ++i;
    }
  }
  if (v.position >= end) {
    if (v.looping) {
      v.position %= end;
    } else {
      v.playing = false;
      v.position = 0;
    }
  }
}

}  // namespace

float VolumeGain(LONG hundredths) {
  if (hundredths <= DSBVOLUME_MIN) return 0.0f;
  if (hundredths >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths / 2000.0));
}

void UpdateVoice(Voice& v) {
  float volume = VolumeGain(v.volume);
  float pan_left = v.pan > 0 ? VolumeGain(-v.pan) : 1.0f;
  float pan_right = v.pan < 0 ? VolumeGain(v.pan) : 1.0f;
  v.gain_left = volume * pan_left * v.gain3d_left;
  v.gain_right = volume * pan_right * v.gain3d_right;
  double rate = v.frequency ? v.frequency : static_cast<double>(v.rate);
  double step = rate * static_cast<double>(v.pitch3d) / kOutputRate * 4294967296.0;
  v.step = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(step)));
}

void Recompute3D(Voice& v, const Listener3D& l) {
  const Source3D& s = v.source;
  v.gain3d_left = v.gain3d_right = 1.0f;
  v.pitch3d = 1.0f;
  if (!v.is3d || s.mode == DS3DMODE_DISABLE) {
    UpdateVoice(v);
    return;
  }
  Vec3 right, up, front;
  ListenerAxes(l, right, up, front);
  Vec3 position = s.position, velocity = s.velocity;
  if (s.mode == DS3DMODE_HEADRELATIVE) {
    // Given in the listener's axes; it moves with the listener.
    position = Add(l.position, Add(Add(Scale(right, s.position.x), Scale(up, s.position.y)), Scale(front, s.position.z)));
    velocity = Add(l.velocity, Add(Add(Scale(right, s.velocity.x), Scale(up, s.velocity.y)), Scale(front, s.velocity.z)));
  }
  Vec3 offset = Sub(position, l.position);  // listener to source
  float distance = Length(offset);
  float gain = 1.0f;
  if (distance > s.max_distance) {
    gain = 0.0f;
  } else if (distance > s.min_distance) {
    gain = static_cast<float>(std::pow(static_cast<double>(s.min_distance) / distance, l.rolloff_factor));
  }
  Vec3 toward = offset;
  bool has_direction = Normalize(toward);
  if (gain > 0.0f && has_direction && (s.inside_angle < 360 || s.outside_angle < 360)) {
    Vec3 cone = s.cone_orientation;
    if (Normalize(cone)) {
      float c = std::clamp(-Dot(cone, toward), -1.0f, 1.0f);  // source's axis against the way to the listener
      float angle = std::acos(c) * (180.0f / 3.14159265f);
      float inside = s.inside_angle * 0.5f, outside = std::max(inside, s.outside_angle * 0.5f);
      float hundredths = 0.0f;
      if (angle >= outside) {
        hundredths = static_cast<float>(s.cone_outside_volume);
      } else if (angle > inside) {
        hundredths = s.cone_outside_volume * (angle - inside) / (outside - inside);
      }
      gain *= VolumeGain(static_cast<LONG>(std::lround(hundredths)));
    }
  }
  float side = has_direction ? Dot(toward, right) : 0.0f;
  float far = static_cast<float>(std::pow(10.0, -std::fabs(side) * kSideAttenuation / 2000.0));
  v.gain3d_left = gain * (side > 0 ? far : 1.0f);
  v.gain3d_right = gain * (side < 0 ? far : 1.0f);
  if (has_direction && l.doppler_factor > 0.0f) {
    double scale = static_cast<double>(l.distance_factor) * l.doppler_factor;
    double listener_in = Dot(l.velocity, toward) * scale;  // listener moving toward the source
    double source_in = -Dot(velocity, toward) * scale;     // source moving toward the listener
    double num = std::max(kSpeedOfSound + listener_in, 0.0);
    double den = std::max(kSpeedOfSound - source_in, kSpeedOfSound / kMaxPitch);
    double pitch = num / den;
    if (!std::isfinite(pitch)) pitch = 1.0;
    v.pitch3d = static_cast<float>(std::clamp(pitch, 1.0 / kMaxPitch, static_cast<double>(kMaxPitch)));
  }
  UpdateVoice(v);
}

void UpdateMaster(Device& d) {
  float volume = VolumeGain(d.primary_volume);
  d.master_left = volume * (d.primary_pan > 0 ? VolumeGain(-d.primary_pan) : 1.0f);
  d.master_right = volume * (d.primary_pan < 0 ? VolumeGain(d.primary_pan) : 1.0f);
}

Mixer& Mixer::Get() {
  // Never destroyed: the backend's audio thread may still pull while the program ends.
  static Mixer* mixer = new Mixer();
  return *mixer;
}

bool Mixer::AcquireOutput() {
  std::lock_guard<std::mutex> g(output_lock_);
  platform::Backend& backend = platform::CurrentBackend();
  if (users_ > 0 && backend_ == &backend) {
    ++users_;
    return true;
  }
  // A backend installed since the output was opened gets its own.
  platform::AudioSpec wanted;
  wanted.rate = kOutputRate;
  wanted.channels = 2;
  Mixer* self = this;
  if (!backend.OpenAudio(wanted, [self](int16_t* out, int frames) { self->Mix(out, frames); })) return false;
  backend_ = &backend;
  ++users_;
  return true;
}

void Mixer::ReleaseOutput() {
  std::lock_guard<std::mutex> g(output_lock_);
  if (users_ == 0) return;
  if (--users_ > 0) return;
  if (backend_ == &platform::CurrentBackend()) backend_->CloseAudio();
  backend_ = nullptr;
}

void Mixer::AddDevice(Device* device) { devices_.push_back(device); }

void Mixer::RemoveDevice(Device* device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

void Mixer::Mix(int16_t* out, int frame_count) {
  if (frame_count <= 0) return;
  std::lock_guard<std::mutex> g(lock_);
  accumulator_.assign(static_cast<size_t>(frame_count) * 2, 0.0f);
  float* acc = accumulator_.data();
  for (Device* d : devices_) {
    for (Voice* v : d->voices) {
      if (v->playing) MixVoice(*v, acc, frame_count, d->master_left, d->master_right);
    }
  }
  for (size_t i = 0, n = static_cast<size_t>(frame_count) * 2; i < n; ++i) {
    float s = std::clamp(acc[i], -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(std::lrint(s));
  }
  frames_mixed_ += static_cast<uint64_t>(frame_count);
}

}  // namespace win::ds
