// What a test hears of the sample game's music: a track's samples from its file, and how
// closely a stretch of mixed sound follows a track.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sample_test {

constexpr int kOutputRate = 44100;

// A track's samples as its file holds them (16-bit mono PCM after the plain 44-byte header).
struct Track {
  int rate = 0;
  std::vector<int16_t> samples;
};

inline Track LoadTrack(const std::string& folder, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "/music/bgm%02da.wav", number);
  Track t;
  FILE* f = std::fopen((folder + name).c_str(), "rb");
  if (!f) return t;
  std::vector<uint8_t> b;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  if (b.size() <= 44 || b[22] != 1 || b[34] != 16) return t;
  t.rate = b[24] | (b[25] << 8) | (b[26] << 16);
  for (size_t at = 44; at + 1 < b.size(); at += 2) t.samples.push_back(static_cast<int16_t>(b[at] | (b[at + 1] << 8)));
  return t;
}

inline double Rms(const std::vector<int16_t>& s, size_t from) {
  double sum = 0;
  for (size_t i = from; i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
  return s.size() > from ? std::sqrt(sum / static_cast<double>(s.size() - from)) : 0.0;
}

// How closely what was heard from `from` on follows the track: the best normalised correlation
// of it, taken at the track's rate, with a stretch of the track anywhere in its file. The music
// is mixed at 44100 Hz from a file at a rate that divides it, so one sample of the mix in every
// step is one of the file's, scaled by the volume (which one depends on where the song began).
inline double Likeness(const std::vector<int16_t>& heard, size_t from, const Track& track) {
  if (track.rate <= 0 || kOutputRate % track.rate) return 0;
  const size_t step = static_cast<size_t>(kOutputRate / track.rate);
  const std::vector<int16_t>& t = track.samples;
  double best = 0;
  for (size_t phase = 0; phase < step; ++phase) {
    std::vector<double> h;
    for (size_t i = from + phase; i < heard.size(); i += step) h.push_back(heard[i]);
    const size_t n = h.size();
    if (n < 256 || t.size() < n) return 0;
    double hh = 0;
    for (double v : h) hh += v * v;
    if (hh <= 0) return 0;
    // The stretch is found from its first samples; only the likely places are compared in full.
    constexpr size_t kProbe = 96;
    double hp = 0;
    for (size_t i = 0; i < kProbe; ++i) hp += h[i] * h[i];
    for (size_t lag = 0; lag + n <= t.size(); ++lag) {
      double ht = 0, tt = 0;
      for (size_t i = 0; i < kProbe; ++i) {
        ht += h[i] * t[lag + i];
        tt += static_cast<double>(t[lag + i]) * t[lag + i];
      }
      if (tt <= 0 || ht / std::sqrt(hp * tt) < 0.95) continue;
      ht = tt = 0;
      for (size_t i = 0; i < n; ++i) {
        ht += h[i] * t[lag + i];
        tt += static_cast<double>(t[lag + i]) * t[lag + i];
      }
      best = std::max(best, ht / std::sqrt(hh * tt));
    }
  }
  return best;
}

}  // namespace sample_test
