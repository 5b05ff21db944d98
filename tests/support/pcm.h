// PCM for tests: wave formats and 16-bit sample buffers (frames interleaved by channel).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/mmsystem.h"

namespace testing_support {

inline win::WAVEFORMATEX PcmFormat(win::DWORD rate, win::WORD channels, win::WORD bits) {
  win::WAVEFORMATEX f{};
  f.wFormatTag = win::WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<win::WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

inline std::vector<int16_t> ConstantSamples(size_t n, int16_t value) { return std::vector<int16_t>(n, value); }

// Sample i is i * step, so a sample tells where it came from.
inline std::vector<int16_t> RampSamples(size_t n, int step) {
  std::vector<int16_t> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<int16_t>(static_cast<int>(i) * step);
  return r;
}

// A sine of hz at rate, rounded to whole samples, the same in every channel.
inline std::vector<int16_t> SineSamples(int frames, int rate, double hz, double amplitude, int channels = 1) {
  std::vector<int16_t> s;
  s.reserve(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    for (int c = 0; c < channels; ++c) s.push_back(v);
  }
  return s;
}

// The amplitude DirectSound gives a volume in hundredths of a decibel.
inline double Gain(long hundredths) { return hundredths <= -10000 ? 0.0 : std::pow(10.0, hundredths / 2000.0); }

}  // namespace testing_support
