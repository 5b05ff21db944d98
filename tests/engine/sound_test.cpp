// The sound layer on the headless mix: reading WAV and MP3 files, the one-shot slots with their
// timers, handles that go stale, and volumes and pans read back from the mix.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/heap.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/pcm.h"
#include "tests/support/sound_fixture.h"

using namespace sound_test;

namespace {

using testing_support::Gain;

std::string ConstantWav(int frames, int16_t value) {
  return Wav(44100, 1, 16, Samples16(testing_support::ConstantSamples(static_cast<size_t>(frames), value)));
}

std::string SineWav(int rate, int frames) {
  return Wav(rate, 1, 16, Samples16(testing_support::SineSamples(frames, rate, 440.0, 12000)));
}

class SoundTest : public SoundFixture {
 protected:
  // Encodes a WAV with lame (constant bit rate, mono); empty after a reported failure.
  std::string Encode(const std::string& name, int rate, int kbps, int frames) {
    dir_.Write(name + ".wav", SineWav(rate, frames));
    ::testing::AssertionResult made = testing_support::RunFixtureTool(
        "lame", "--quiet --cbr -b " + std::to_string(kbps) + " -m m '" + (dir_.path() / (name + ".wav")).string() +
                    "' '" + (dir_.path() / (name + ".mp3")).string() + "'");
    if (!made) {
      ADD_FAILURE() << made.message();
      return std::string();
    }
    return dir_.Read(name + ".mp3");
  }
  SoundHandle Kept(const std::string& path) {
    SoundHandle h;
    EXPECT_EQ(DS_PlaySound(path.c_str(), 0, &h, nullptr), 1);
    return h;
  }
};

struct WaveCase {
  const char* name;
  std::string file;
  bool with_data;
  DWORD max_bytes;
  DWORD expected;
  std::string expected_data;  // from byte 44 on
};

TEST_F(SoundTest, LoadWaveReadsFromByte44WithTheSizeAtByte40) {
  std::string data = Pattern(100, 3);
  // fmt chunk, then a LIST chunk whose size word sits at byte 40, then the data chunk.
  std::string header = Wav(22050, 2, 8, "");
  header.resize(36);
  const std::string extra = tools::ByteWriter(header).Bytes("LIST").U32(4).Bytes("INFOdata").U32(100).Bytes(data).Take();
  const WaveCase cases[] = {
      {"plain", Wav(22050, 2, 8, data), true, 0, 100, data},
      {"plain, at most 30", Wav(22050, 2, 8, data), true, 30, 30, data.substr(0, 30)},
      {"plain, header only", Wav(22050, 2, 8, data), false, 0, 100, ""},
      {"extra chunk", extra, true, 0, 4, "INFO"},
      {"truncated", Wav(22050, 2, 8, data, 1000), true, 0, 100, data},
      {"truncated, at most 500", Wav(22050, 2, 8, data, 1000), true, 500, 100, data},
      {"truncated, header only", Wav(22050, 2, 8, data, 1000), false, 0, 1000, ""},
      {"shorter than its header", Wav(22050, 2, 8, "").substr(0, 30), true, 0, 0, ""},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write("w.wav", c.file);
    WAVEFORMATEX f{};
    f.cbSize = 0x5A5A;
    BYTE* bytes = nullptr;
    DWORD n = DS_LoadWave(path.c_str(), &f, c.with_data ? &bytes : nullptr, c.max_bytes);
    EXPECT_EQ(n, c.expected);
    if (c.with_data && c.expected) {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), c.expected_data);
    }
    if (bytes) LocalFree(reinterpret_cast<HLOCAL>(bytes));
    if (c.expected) {
      EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
      EXPECT_EQ(f.nChannels, 2);
      EXPECT_EQ(f.nSamplesPerSec, 22050u);
      EXPECT_EQ(f.nBlockAlign, 2);
      EXPECT_EQ(f.wBitsPerSample, 8);
      EXPECT_EQ(f.nAvgBytesPerSec, 44100u);
      EXPECT_EQ(f.cbSize, 0x5A5A) << "only 16 bytes of the format are written";
    }
  }
  std::string missing = Path("none.wav");
  EXPECT_EQ(DS_LoadWave(missing.c_str(), nullptr, nullptr, 0), 0u);
  EXPECT_NE(Log().find("dslib:DS_LoadWave: " + missing + " is not found."), std::string::npos) << Log();
}

TEST_F(SoundTest, Mp3ConvertsToPcmAndBrokenHeadersAreRefused) {
  std::string mp3 = Encode("m44", 44100, 64, 44100 / 2);
  std::string mpeg2 = Encode("m22", 22050, 32, 22050 / 2);
  ASSERT_FALSE(mp3.empty());
  ASSERT_FALSE(mpeg2.empty());

  struct Song {
    const char* name;
    std::string bytes;
    DWORD rate;
  } songs[] = {{"MPEG 1, 44100 Hz", mp3, 44100}, {"MPEG 2, 22050 Hz, 32 kbit", mpeg2, 22050}};
  for (const Song& s : songs) {
    SCOPED_TRACE(s.name);
    std::string path = Write("s.mp3", s.bytes);
    WAVEFORMATEX f{};
    BYTE* data = nullptr;
    DWORD n = DS_LoadWave(path.c_str(), &f, &data, 0);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nSamplesPerSec, s.rate);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.wBitsPerSample, 16);
    // Half a second of sound, give or take the encoder's padding.
    EXPECT_GE(n, s.rate / 2 * 2 * 9 / 10);
    ASSERT_TRUE(data);
    int loud = 0;
    for (DWORD i = 0; i + 1 < n; i += 2) loud += std::abs(static_cast<int16_t>(data[i] | (data[i + 1] << 8))) > 4000;
    EXPECT_GT(loud, 100);
    // A byte limit counts PCM bytes: the start of the file gives the start of the sound, also
    // when the limit ends inside the encoder's first frame, which holds no sound.
    for (DWORD limit : {200u, 3000u}) {
      BYTE* part = nullptr;
      EXPECT_EQ(DS_LoadWave(path.c_str(), nullptr, &part, limit), limit);
      ASSERT_TRUE(part);
      EXPECT_EQ(std::memcmp(part, data, limit), 0) << limit;
      LocalFree(reinterpret_cast<HLOCAL>(part));
    }
    EXPECT_EQ(DS_LoadWave(path.c_str(), nullptr, nullptr, 3000), 3000u);
    BYTE* all = nullptr;
    EXPECT_EQ(DS_LoadWave(path.c_str(), nullptr, &all, n + 1000), n);
    if (all) LocalFree(reinterpret_cast<HLOCAL>(all));
    LocalFree(reinterpret_cast<HLOCAL>(data));
    // The length of an MP3 is that of its sound, also when only the header is asked for; an ID3
    // version 1 tag behind the frames is not decoded.
    EXPECT_EQ(DS_LoadWave(path.c_str(), nullptr, nullptr, 0), n);
    std::string tag = "TAG" + std::string(125, '\x7F');
    std::string tagged = Write("t.mp3", s.bytes + tag);
    EXPECT_EQ(DS_LoadWave(tagged.c_str(), nullptr, nullptr, 0), n);
  }

  // Reserved bit-rate and rate indexes, and a file shorter than a tag with "TAG" in reach.
  std::string bad_rate = mp3;
  bad_rate[2] = static_cast<char>(bad_rate[2] | 0xF0);
  std::string bad_freq = mp3;
  bad_freq[2] = static_cast<char>(bad_freq[2] | 0x0C);
  std::string tiny = mp3.substr(0, 4) + "TAG" + std::string(13, '\0');
  for (const std::string& file : {bad_rate, bad_freq, tiny}) {
    std::string path = Write("bad.mp3", file);
    BYTE* data = nullptr;
    EXPECT_EQ(DS_LoadWave(path.c_str(), nullptr, &data, 0), 0u);
    EXPECT_EQ(data, nullptr);
  }

  // An MP3 voice plays through a one-shot slot as PCM.
  std::string voice = Write("voice.mp3", mp3);
  SoundHandle h;
  ASSERT_EQ(DS_PlaySound(voice.c_str(), 0, nullptr, &h), 1);
  std::vector<int16_t> out = Mix(4410);
  int loud = 0;
  for (int16_t v : out) loud += std::abs(v) > 4000;
  EXPECT_GT(loud, 100);
}

TEST_F(SoundTest, TimersReapEndedSoundsAndKeepUnplayedOnes) {
  std::string shortSound = Write("short.wav", ConstantWav(100, 1000));
  SoundHandle played;  // auto-released, seen through its 3D handle
  ASSERT_EQ(DS_PlaySound(shortSound.c_str(), 0, nullptr, &played), 1);
  EXPECT_TRUE(DS_GetSound3DBuffer(played));
  SoundHandle kept = Kept(shortSound);
  SoundHandle started = Kept(shortSound);
  ASSERT_EQ(DS_Play(DS_GetSoundBuffer(started), 0), DS_OK);

  Tick(100);  // still playing: nothing goes
  EXPECT_TRUE(DS_GetSoundBuffer(played));
  EXPECT_TRUE(DS_GetSoundBuffer(started));
  Mix(200);  // both have ended
  Tick(100);
  EXPECT_EQ(DS_GetSoundBuffer(played), nullptr);
  EXPECT_EQ(DS_GetSound3DBuffer(played), nullptr);
  EXPECT_EQ(DS_GetSoundBuffer(started), nullptr) << "a handed-out sound goes once seen playing and stopped";
  for (int i = 0; i < 5; ++i) Tick(100);
  EXPECT_TRUE(DS_GetSoundBuffer(kept)) << "a handed-out sound never started stays";

  // The freed slot goes to a new sound; the old handle does not reach it.
  SoundHandle next = Kept(shortSound);
  EXPECT_EQ(next.slot, played.slot);
  EXPECT_EQ(DS_StopSound(played), 0);
  EXPECT_EQ(DS_GetSoundBuffer(played), nullptr);
  EXPECT_TRUE(DS_GetSoundBuffer(next));
  EXPECT_EQ(DS_StopSound(kept), 1);
  EXPECT_EQ(DS_StopSound(kept), 0);
  EXPECT_EQ(DS_PlaySound(nullptr, 0, nullptr, nullptr), 1) << "a null path frees a slot";
}

TEST_F(SoundTest, A65thSoundTakesSlotZeroAndItsHolderIsLeftWithNothing) {
  std::string sound = Write("s.wav", ConstantWav(100, 1000));
  std::vector<SoundHandle> held;
  for (int i = 0; i < kSoundSlots; ++i) held.push_back(Kept(sound));
  EXPECT_EQ(held.back().slot, kSoundSlots - 1);
  SoundHandle taker = Kept(sound);
  EXPECT_EQ(taker.slot, 0);
  EXPECT_EQ(DS_GetSoundBuffer(held[0]), nullptr);
  EXPECT_EQ(DS_StopSound(held[0]), 0);
  EXPECT_TRUE(DS_GetSoundBuffer(taker));
  EXPECT_TRUE(DS_GetSoundBuffer(held[1]));
}

TEST_F(SoundTest, VolumeAndPanReachTheMix) {
  std::string sound = Write("c.wav", ConstantWav(4000, 10000));
  struct Case {
    LONG volume, pan;
  } cases[] = {{0, 0}, {-600, 0}, {-1000, -2000}, {-300, 1500}, {-10000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
    SoundHandle h;
    ASSERT_EQ(DS_PlaySound(sound.c_str(), c.volume, nullptr, &h), 1);
    ASSERT_EQ(DS_GetSoundBuffer(h)->SetPan(c.pan), DS_OK);
    double left = 10000 * Gain(c.volume) * (c.pan > 0 ? Gain(-c.pan) : 1.0);
    double right = 10000 * Gain(c.volume) * (c.pan < 0 ? Gain(c.pan) : 1.0);
    std::vector<int16_t> out = Mix(32);
    for (int i = 0; i < 32; ++i) {
      ASSERT_NEAR(out[2 * i], left, 0.5 + 1e-3) << "frame " << i;
      ASSERT_NEAR(out[2 * i + 1], right, 0.5 + 1e-3) << "frame " << i;
    }
    EXPECT_EQ(DS_StopSound(h), 1);
  }
}

TEST_F(SoundTest, WithoutDirectSoundNothingPlays) {
  std::string sound = Write("s.wav", ConstantWav(10, 1));
  DS_Release();
  SoundHandle h{3, 7};
  EXPECT_EQ(DS_PlaySound(sound.c_str(), 0, &h, nullptr), 0);
  EXPECT_EQ(h.slot, -1);
  EXPECT_EQ(DS_CreateBuffer(nullptr, 16, 0, nullptr), nullptr);
}

}  // namespace
