/*
 * Turns a tone text into the bytes of a mono 16-bit WAV file. BuildWav takes the text line by line
 * and appends each statement's samples, as doubles, to one growing list; Wave looks up the shape
 * and Sample computes one value of it. After the last line the samples are clamped, packed into
 * bytes and handed to tools::WriteWav. The rate, the sample list and the noise state carry over
 * from line to line, so the order of statements matters. The first bad line ends the work and
 * leaves wav untouched.
 */
#include "tools/tone/tone_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "tools/wav/wav_writer.h"

namespace tone {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool Wave(const std::string& name, int* kind) {
  static const char* const kNames[] = {"sine", "square", "triangle", "saw", "noise"};
  for (int i = 0; i < 5; ++i)
    if (name == kNames[i]) {
      *kind = i;
      return true;
    }
  return false;
}

// Only the fraction of phase counts, so 2.25 and 0.25 give the same value and the caller never has
// to wrap it. Noise ignores phase and steps the caller's generator instead.
double Sample(int kind, double phase, uint32_t* noise) {
  const double f = phase - std::floor(phase);
  switch (kind) {
    case 1: return f < 0.5 ? 1.0 : -1.0;
    case 2: return f < 0.5 ? 4 * f - 1 : 3 - 4 * f;
    case 3: return 2 * f - 1;
    case 4:
      *noise = *noise * 1664525u + 1013904223u;
      // The upper 24 bits, 0 to 16777215, divided by 8388608 stay below 2, so the result runs from
      // -1 to just under 1.
      return static_cast<double>(*noise >> 8) / 8388608.0 - 1.0;
    default: return std::sin(2 * kPi * f);
  }
}

}  // namespace

bool BuildWav(const std::string& text, std::string* wav, std::string* error) {
  int rate = 22050;
  std::vector<double> samples;
  uint32_t noise = 12345;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string op;
    if (!(words >> op) || op[0] == '#') continue;
    if (op == "rate") {
      // Samples already made are not converted and the header gets the last rate read, so a rate
      // belongs before the first sound.
      if (!(words >> rate) || rate < 1000 || rate > 96000) return fail("rate HZ");
      continue;
    }
    if (op == "repeat") {
      int n = 0;
      if (!(words >> n) || n < 1 || n > 100) return fail("repeat N");
      // A copy, because inserting a vector's own range into itself is not allowed. With 100
      // samples and N 3 it is added twice, giving 300.
      const std::vector<double> once = samples;
      for (int i = 1; i < n; ++i) samples.insert(samples.end(), once.begin(), once.end());
      continue;
    }
    std::vector<double> from, to;
    double ms = 0;
    if (op == "rest") {
      if (!(words >> ms) || ms < 0) return fail("rest MS");
      samples.insert(samples.end(), static_cast<size_t>(ms * rate / 1000), 0.0);
      continue;
    }
    if (op == "tone") {
      double f = 0;
      if (!(words >> f >> ms)) return fail("tone FREQ MS [VOLUME] [WAVE]");
      from = to = {f};
    } else if (op == "sweep") {
      double a = 0, b = 0;
      if (!(words >> a >> b >> ms)) return fail("sweep FROM TO MS [VOLUME] [WAVE]");
      from = {a};
      to = {b};
    } else if (op == "chord") {
      std::string list;
      if (!(words >> list >> ms)) return fail("chord F1,F2,... MS [VOLUME] [WAVE]");
      std::istringstream items(list);
      std::string item;
      while (std::getline(items, item, ',')) from.push_back(std::atof(item.c_str()));
      to = from;
    } else {
      return fail("unknown statement " + op);
    }
    double volume = 50;
    std::string wave_name = "sine";
    // A word that is no number would leave 0 here, so the default is put back; a wave is read only
    // after a volume.
    if (!(words >> volume)) volume = 50;
    else words >> wave_name;
    int kind = 0;
    if (!Wave(wave_name, &kind)) return fail("unknown wave " + wave_name);
    if (ms <= 0 || ms > 600000 || volume < 0 || volume > 100) return fail("a length above 0 and a volume of 0 to 100");
    for (const std::vector<double>* list : {&from, &to})
      for (double f : *list)
        if (f <= 0 || f > rate / 2.0)   return fail("a frequency above 0 and below half the rate");
    const size_t n = static_cast<size_t>(ms * rate / 1000);
    // At 22050 Hz the edge is 88 samples; a tone shorter than two edges rises for one half and
    // falls for the other.
    const size_t edge = std::min(n / 2, static_cast<size_t>(rate / 250));
    std::vector<double> phase(from.size(), 0.0);
    for (size_t i = 0; i < n; ++i) {
      const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
      double v = 0;
      for (size_t k = 0; k < from.size(); ++k) {
        v += Sample(kind, phase[k], &noise);
        // Adding up the phase step by step keeps the wave unbroken while a sweep's frequency
        // moves; t reaches 1 at the last sample.
        phase[k] += (from[k] + (to[k] - from[k]) * t) / rate;
      }
      double envelope = 1.0;
      if (edge && i < edge) envelope = static_cast<double>(i) / edge;
      if (edge && n - i <= edge) envelope = std::min(envelope, static_cast<double>(n - i - 1) / edge);
      samples.push_back(v / static_cast<double>(from.size()) * volume / 100.0 * envelope);
    }
  }
  std::string data;
  data.reserve(samples.size() * 2);
  for (double s : samples) {
    const int v = static_cast<int>(std::lround(std::clamp(s, -1.0, 1.0) * 32767));
    // WAV samples are little-endian, so the low byte goes first.
    data += static_cast<char>(v & 0xFF);
    data += static_cast<char>((v >> 8) & 0xFF);
  }
  *wav = tools::WriteWav(static_cast<uint32_t>(rate), 1, 16, data);
  return true;
}

}  // namespace tone
