// The DirectSound mixer with 64 playing 16-bit voices (half of them 3D, moving, so resampled for
// their Doppler shift), one second of 44.1 kHz stereo output pulled in the device's 1024-frame
// periods or at once; and one minute of MP3 (128 kbit/s stereo, made by lame) decoded through
// acmStreamConvert beside libmpg123 decoding the same bytes by itself.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/build_context.h"
#include "platform/acm/acm.h"
#include "platform/backend/headless/headless.h"
#include "platform/dsound/dsound.h"
#include "tests/support/temp_dir.h"

using namespace win;

namespace {

// One benchmark pulls a second of mixed output from looping voices, and two decode the same MP3
// bytes by different routes. Voices opens DirectSound and starts its buffers, in the formats Pcm
// fills in, before timing begins. Minute() encodes the MP3 on its first call and keeps it; an
// empty string means failure, and both decoding benchmarks then skip. These two open and close
// their decoder in every iteration, so that cost is in their times.
WAVEFORMATEX Pcm(DWORD rate, WORD channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

struct Voices {
  LPDIRECTSOUND ds = nullptr;
  LPDIRECTSOUNDBUFFER primary = nullptr;
  LPDIRECTSOUND3DLISTENER listener = nullptr;
  std::vector<LPDIRECTSOUNDBUFFER> buffers;
  std::vector<LPDIRECTSOUND3DBUFFER> b3d;

  bool Open() {
    if (DirectSoundCreate(nullptr, &ds, nullptr) != DS_OK) return false;
    ds->SetCooperativeLevel(reinterpret_cast<HWND>(uintptr_t{1}), DSSCL_PRIORITY);
    DSBUFFERDESC pd{};
    pd.dwSize = sizeof(pd);
    pd.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    if (ds->CreateSoundBuffer(&pd, &primary, nullptr) != DS_OK) return false;
    primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener));
    std::mt19937 rng(7);
    for (int i = 0; i < 64; ++i) {
      // Even voices are 3D. By i % 4 the rate is 22050 for 0 and 1, otherwise 44100; voice 3 of
      // each eight is plain mono. That makes 32 mono 3D voices, 8 plain mono and 24 stereo.
      bool three_d = i % 2 == 0;
      // Sound effects come at 22050 and 44100 Hz; 3D sources are mono.
      WAVEFORMATEX f = Pcm(i % 4 < 2 ? 22050 : 44100, three_d || i % 8 == 3 ? 1 : 2);
      DSBUFFERDESC d{};
      d.dwSize = sizeof(d);
      d.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | (three_d ? DSBCAPS_CTRL3D : 0);
      // Two seconds of sound, 88,200 bytes for 22050 Hz mono. The buffers loop, so the voices keep
      // playing however many seconds are pulled.
      d.dwBufferBytes = f.nAvgBytesPerSec * 2;
      d.lpwfxFormat = &f;
      LPDIRECTSOUNDBUFFER b = nullptr;
      if (ds->CreateSoundBuffer(&d, &b, nullptr) != DS_OK) return false;
      void* p1 = nullptr;
      DWORD n1 = 0;
      b->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
      auto* s = static_cast<int16_t*>(p1);
      for (DWORD k = 0; k < n1 / 2; ++k) s[k] = static_cast<int16_t>(static_cast<int>(rng() % 2000) - 1000);
      b->Unlock(p1, n1, nullptr, 0);
      b->SetVolume(-static_cast<LONG>(rng() % 1500));
      b->SetPan(static_cast<LONG>(rng() % 4000) - 2000);
      if (three_d) {
        LPDIRECTSOUND3DBUFFER b3 = nullptr;
        b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3));
        float x = static_cast<float>(rng() % 200) - 100, z = static_cast<float>(rng() % 200) - 100;
        b3->SetPosition(x, 0, z, DS3D_DEFERRED);
        // A twentieth of the position, turned towards the origin, where the listener is by
        // default: x = 80 gives -4. The velocity just sets the Doppler shift; DirectSound does not
        // move the source by it.
        b3->SetVelocity(-x * 0.05f, 0, -z * 0.05f, DS3D_DEFERRED);
        b3->SetMinDistance(30, DS3D_DEFERRED);
        b3d.push_back(b3);
      }
      b->Play(0, 0, DSBPLAY_LOOPING);
      buffers.push_back(b);
    }
    listener->SetDistanceFactor(1, DS3D_DEFERRED);
    listener->SetDopplerFactor(1, DS3D_DEFERRED);
    // The deferred positions, velocities and factors take effect here together, before the first
    // output is pulled.
    listener->CommitDeferredSettings();
    return true;
  }
  // Pointers start null and the vectors hold just what was made, so this also works after Open has
  // returned false.
  ~Voices() {
    for (auto* b : b3d) b->Release();
    for (auto* b : buffers) b->Release();
    if (listener) listener->Release();
    if (primary) primary->Release();
    if (ds) ds->Release();
  }
};

void BM_MixOneSecond(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0));
  platform::HeadlessBackend& backend = platform::InstallHeadlessBackend();
  Voices v;
  if (!v.Open()) {
    state.SkipWithError("no DirectSound");
    return;
  }
  for (auto _ : state) {
    // With a period of 1024 this makes 43 full pulls, 44,032 frames, and a last one of 68; with
    // 44100, a single pull.
    for (int done = 0; done < 44100; done += period) {
      std::vector<int16_t> out = backend.MixAudio(std::min(period, 44100 - done));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["voices"] = 64;
}
BENCHMARK(BM_MixOneSecond)->Arg(1024)->Arg(44100)->Unit(benchmark::kMillisecond);

// One minute of a chord with a little noise, 44.1 kHz stereo, as MP3 at 128 kbit/s.
const std::string& Minute() {
  static std::string mp3 = [] {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) return std::string();
    testing_support::TempDir dir;
    const int rate = 44100, frames = rate * 60;
    std::string wav(44 + static_cast<size_t>(frames) * 4, '\0');
    // WAV numbers are little-endian, so the low byte goes first: 44100 (0xAC44) becomes 44 AC 00
    // 00.
    auto put = [&wav](size_t at, uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) wav[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::memcpy(&wav[0], "RIFF", 4);
    put(4, static_cast<uint32_t>(wav.size() - 8), 4);
    std::memcpy(&wav[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 2, 2);
    put(24, rate, 4);
    put(28, rate * 4, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    std::memcpy(&wav[36], "data", 4);
    put(40, static_cast<uint32_t>(frames) * 4, 4);
    std::mt19937 rng(3);
    for (int i = 0; i < frames; ++i) {
      double t = static_cast<double>(i) / rate;
      // The peak is 6000 + 4000 + 599 = 10,599, which keeps the 16-bit cast below well within
      // range.
      double l = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277.2 * t) + (rng() % 600);
      double r = 6000 * std::sin(2 * M_PI * 330 * t) + 4000 * std::sin(2 * M_PI * 440 * t) + (rng() % 600);
      put(44 + static_cast<size_t>(i) * 4, static_cast<uint16_t>(static_cast<int16_t>(l)), 2);
      put(46 + static_cast<size_t>(i) * 4, static_cast<uint16_t>(static_cast<int16_t>(r)), 2);
    }
    dir.Write("minute.wav", wav);
    std::string command = "lame --quiet --cbr -b 128 -m j '" + (dir.path() / "minute.wav").string() + "' '" +
                          (dir.path() / "minute.mp3").string() + "'";
    if (std::system(command.c_str()) != 0) return std::string();
    return dir.Read("minute.mp3");
  }();
  return mp3;
}

void BM_Mp3MinuteThroughAcm(benchmark::State& state) {
  const std::string& mp3 = Minute();
  if (mp3.empty()) {
    state.SkipWithError("lame is missing or failed");
    return;
  }
  MPEGLAYER3WAVEFORMAT f{};
  f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f.wfx.nChannels = 2;
  f.wfx.nSamplesPerSec = 44100;
  f.wfx.nAvgBytesPerSec = 16000;
  f.wfx.nBlockAlign = 1;
  f.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  f.wID = MPEGLAYER3_ID_MPEG;
  f.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
  f.nBlockSize = 417;
  f.nFramesPerBlock = 1;
  f.nCodecDelay = 1393;
  std::vector<uint8_t> src(mp3.begin() + 4, mp3.end());
  DWORD produced = 0;
  for (auto _ : state) {
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    // Just the tag is set, and ACM fills in the rate, channels and bits that suit the MP3 format.
    acmFormatSuggest(nullptr, reinterpret_cast<LPWAVEFORMATEX>(&f), &pcm, sizeof(pcm), ACM_FORMATSUGGESTF_WFORMATTAG);
    HACMSTREAM s = nullptr;
    acmStreamOpen(&s, nullptr, reinterpret_cast<LPWAVEFORMATEX>(&f), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    DWORD size = 0;
    // Asks how much room the whole input needs, so that one call can convert everything.
    acmStreamSize(s, static_cast<DWORD>(src.size()), &size, ACM_STREAMSIZEF_SOURCE);
    std::vector<uint8_t> dst(size);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = src.data();
    h.cbSrcLength = static_cast<DWORD>(src.size());
    h.pbDst = dst.data();
    h.cbDstLength = size;
    acmStreamPrepareHeader(s, &h, 0);
    // A failure is reported without leaving the loop body, so the header and stream are still
    // released below.
    if (acmStreamConvert(s, &h, 0) != MMSYSERR_NOERROR) state.SkipWithError("conversion failed");
    produced = h.cbDstLengthUsed;
    acmStreamUnprepareHeader(s, &h, 0);
    acmStreamClose(s, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  // One second is 44100 * 2 channels * 2 bytes = 176,400 bytes; a result near 60 shows that the
  // whole minute was decoded.
  state.counters["pcm_seconds"] = produced / 176400.0;
}
BENCHMARK(BM_Mp3MinuteThroughAcm)->Unit(benchmark::kMillisecond);

void BM_Mp3MinuteMpg123Alone(benchmark::State& state) {
  const std::string& mp3 = Minute();
  if (mp3.empty()) {
    state.SkipWithError("lame is missing or failed");
    return;
  }
  mpg123_init();
  // Room for 61 seconds, one more than was encoded, because the padding in MP3 frames can make the
  // output a little longer.
  std::vector<uint8_t> out(61 * 176400);
  size_t produced = 0;
  for (auto _ : state) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted formats first, so that the one added next is the only output possible.
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    size_t done = 0;
    // The first call hands over the whole input. The calls in the loop pass none and collect
    // output until mpg123 asks for more input.
    int r = mpg123_decode(h, reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size(), out.data(), out.size(),
                          &done);
    produced = done;
    while (r == MPG123_NEW_FORMAT || r == MPG123_OK) {
      r = mpg123_decode(h, nullptr, 0, out.data() + produced, out.size() - produced, &done);
      produced += done;
      // Nothing produced and no error: stop here, or the loop could go round for good.
      if (done == 0 && r == MPG123_OK) break;
    }
    mpg123_delete(h);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pcm_seconds"] = static_cast<double>(produced) / 176400.0;
}
BENCHMARK(BM_Mp3MinuteMpg123Alone)->Unit(benchmark::kMillisecond);

}  // namespace
