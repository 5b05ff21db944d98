// The PCM music player on the headless mix and test clock, where the stream thread makes one pass
// for each 100 ms the test lets pass: the ring buffer read back byte for byte, the loop modes,
// the fades, the play position and the bounded waits for the thread.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sound/music.h"
#include "platform/kernel/time.h"
#include "platform/mci/mci.h"
#include "tests/support/sound_fixture.h"

using namespace sound_test;

namespace {

double Gain(LONG hundredths) { return hundredths <= -10000 ? 0.0 : std::pow(10.0, hundredths / 2000.0); }

std::string Song(const std::string& data) { return Wav(44100, 2, 16, data); }

class MusicFixture : public SoundFixture {
 protected:
  // Whether the song's thread runs, once it has settled into its 100 ms wait (or ended).
  bool StreamWaits() {
    EXPECT_TRUE(backend_->SettleThreads());
    return IsMusicStreamRunningForTest();
  }
  // The thread's next pass.
  void Pass() { backend_->AdvanceClock(100000); }
};

class MusicTest : public MusicFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    ASSERT_EQ(CreateMusicWindow(window_, 1), 1);
    ASSERT_EQ(IsMusicWindowOpen(), 1);
  }
  void TearDown() override {
    DestroyMusicWindow();
    SoundFixture::TearDown();
  }
  // Plays `bytes` of output in pieces the thread refills behind, one pass a piece.
  std::string Listen(size_t bytes) {
    std::string heard;
    while (heard.size() < bytes) {
      std::vector<int16_t> out = Mix(4096);
      heard.append(reinterpret_cast<const char*>(out.data()), out.size() * 2);
      Pass();
    }
    heard.resize(bytes);
    return heard;
  }
  static std::string Repeat(const std::string& head, const std::string& loop, size_t bytes) {
    std::string s = head;
    while (s.size() < bytes) s += loop;
    s.resize(bytes);
    return s;
  }
  // The left sample of the mix now.
  int Level() { return Mix(4)[0]; }
};

TEST_F(MusicTest, IntroThenLoopFileStreamsByteExactAcrossTheSeam) {
  const std::string intro = Pattern(150000, 1), loop = Pattern(40000, 100);
  std::string a = Write("bgm05a.wav", Song(intro));
  Write("bgm05b.wav", Song(loop));
  ASSERT_EQ(PlayMusic(5, a.c_str(), 2, 1), 0);
  ASSERT_TRUE(StreamWaits());
  EXPECT_EQ(IsMusicPlaying(), 1);
  EXPECT_EQ(GetMusicLoopMode(), 2);
  EXPECT_EQ(GetMusicPosition(), 0u);
  Tick(1234);
  EXPECT_EQ(GetMusicPosition(), 1234u);

  const size_t n = 150000 + 3 * 40000 + 1000;
  std::string heard = Listen(n);
  std::string expected = Repeat(intro, loop, n);
  ASSERT_EQ(heard.size(), expected.size());
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(heard[i], expected[i]) << "byte " << i << (i >= 150000 ? " (loop file)" : " (intro)");

  // The remembered song is the loop file's: asking for the intro again starts it over.
  ASSERT_EQ(PlayMusic(5, a.c_str(), 2, 1), 0);
  ASSERT_TRUE(StreamWaits());
  std::string again = Listen(20000);
  EXPECT_EQ(again, intro.substr(0, 20000));
  StopMusic();
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_FALSE(StreamWaits());
}

struct ModeCase {
  const char* name;
  const char* file;
  size_t size;
  int mode;
  bool repeats;  // else silence follows
};

TEST_F(MusicTest, LoopModesRepeatOrEndInSilence) {
  const ModeCase cases[] = {
      {"intro without a loop file loops itself", "bgm07a.wav", 150000, 2, true},
      {"a name without a dot has no loop file", "song", 150000, 2, true},
      {"streamed song, loop mode 1", "bgm08a.wav", 150000, 1, true},
      {"streamed song, loop mode 0", "bgm09a.wav", 150000, 0, false},
      {"song held whole, loop mode 1", "bgm10a.wav", 20000, 1, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Pattern(c.size, 7);
    std::string path = Write(c.file, Song(data));
    ASSERT_EQ(PlayMusic(1, path.c_str(), c.mode, 1), 0);
    ASSERT_TRUE(StreamWaits());
    const size_t n = c.size * 2 + 5000;
    std::string heard = Listen(n);
    std::string expected = c.repeats ? Repeat(data, data, n) : data + std::string(n - c.size, '\0');
    EXPECT_TRUE(heard == expected);
    EXPECT_EQ(IsMusicPlaying(), 1);
    // The same song asked for again goes on undisturbed (Listen plays whole pieces).
    if (c.mode == 1) {
      ASSERT_EQ(PlayMusic(1, path.c_str(), c.mode, 1), 0);
      const size_t played = (n + 16383) / 16384 * 16384;
      EXPECT_TRUE(Listen(16384) == Repeat(data, data, played + 16384).substr(played));
    }
    StopMusic();
  }

  // A song held whole in loop mode 0 plays once; the thread ends when the buffer stops.
  std::string once = Write("bgm11a.wav", Song(Pattern(20000, 9)));
  ASSERT_EQ(PlayMusic(1, once.c_str(), 0, 1), 0);
  ASSERT_TRUE(StreamWaits());
  Mix(8000);
  Pass();
  EXPECT_FALSE(StreamWaits());
  EXPECT_EQ(IsMusicPlaying(), 0);

  // A missing song plays nothing.
  std::string missing = Path("bgm99a.wav");
  PlayMusic(1, missing.c_str(), 1, 1);
  EXPECT_FALSE(StreamWaits());
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_NE(Log().find("dslib:DS_LoadWave: " + missing + " is not found."), std::string::npos);
}

TEST_F(MusicTest, PausedRequestStartsOnResume) {
  const std::string data = Pattern(20000, 3);
  std::string path = Write("bgm12a.wav", Song(data));
  ASSERT_EQ(PlayMusic(1, path.c_str(), 1, 0), 0);
  ASSERT_TRUE(StreamWaits());
  EXPECT_EQ(IsMusicPlaying(), 0);
  std::vector<int16_t> quiet = Mix(100);
  EXPECT_EQ(quiet, std::vector<int16_t>(200, 0));
  PauseMusic(0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  EXPECT_EQ(Listen(8000), data.substr(0, 8000));
}

TEST_F(MusicTest, FadesStepEvery50MsAndStopOnTheTarget) {
  std::string path = Write("bgm20a.wav", Song(Samples16(std::vector<int16_t>(2000, 10000))));
  ASSERT_EQ(PlayMusic(1, path.c_str(), 1, 1), 0);
  ASSERT_TRUE(StreamWaits());
  EXPECT_NEAR(Level(), 10000, 0.5);
  auto expect_volume = [&](int v) {
    EXPECT_NEAR(Level(), 10000 * Gain(v == 0 ? -10000 : (v - 100) * 50), 0.5 + 1e-3) << "volume " << v;
  };

  // 1000 ms to 0: step -5, 20 ticks.
  FadeMusic(1000, 0);
  for (int tick = 1; tick <= 20; ++tick) {
    EXPECT_EQ(IsMusicFading(), 1) << "tick " << tick;
    Tick(50);
    if (tick == 10) expect_volume(50);
  }
  EXPECT_EQ(IsMusicFading(), 0);
  expect_volume(0);

  // Less than one tick: the whole way in one step.
  SetMusicVolume(100);
  expect_volume(100);
  FadeMusic(10, 40);
  Tick(50);
  EXPECT_EQ(IsMusicFading(), 0);
  expect_volume(40);

  // 100 to 27: a step of -3.65 ends on 27, not past it.
  SetMusicVolume(100);
  FadeMusic(1000, 27);
  for (int tick = 1; tick <= 20; ++tick) Tick(50);
  EXPECT_EQ(IsMusicFading(), 0);
  expect_volume(27);
  Tick(50);
  expect_volume(27);

  // StopMusic ends a fade and restores the remembered volume.
  FadeMusic(1000, 80);
  Tick(50);
  StopMusic();
  EXPECT_EQ(IsMusicFading(), 0);
}

TEST_F(MusicTest, AStreamThatDoesNotEndIsLeftToEndByItself) {
  std::string first = Write("bgm30a.wav", Song(Pattern(150000, 2)));
  std::string second = Write("bgm31a.wav", Song(Pattern(20000, 4)));
  ASSERT_EQ(PlayMusic(1, first.c_str(), 1, 1), 0);
  ASSERT_TRUE(StreamWaits());
  HoldMusicStreamForTest(true);
  // A new song waits 1000 ms for the old thread and is dropped.
  DWORD before = timeGetTime();
  EXPECT_EQ(PlayMusic(2, second.c_str(), 1, 1), 0);
  EXPECT_EQ(timeGetTime() - before, 1000u);
  EXPECT_EQ(MusicStreamThreadsForTest(), 1);
  // The stop waits 4000 ms, silences the song and leaves the thread to end by itself.
  before = timeGetTime();
  StopMusic();
  EXPECT_EQ(timeGetTime() - before, 4000u);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(Mix(100), std::vector<int16_t>(200, 0));
  EXPECT_EQ(MusicStreamThreadsForTest(), 1);
  HoldMusicStreamForTest(false);
  Pass();
  EXPECT_EQ(MusicStreamThreadsForTest(), 0);
  EXPECT_EQ(IsMusicPlaying(), 0);
  ASSERT_EQ(PlayMusic(2, second.c_str(), 1, 1), 0);
  ASSERT_TRUE(StreamWaits());
  EXPECT_EQ(IsMusicPlaying(), 1);
  EXPECT_EQ(Listen(4000), Pattern(20000, 4).substr(0, 4000));
}

TEST_F(MusicTest, WithoutDirectSoundThePcmWindowIsRefused) {
  DestroyMusicWindow();
  DS_Release();
  EXPECT_EQ(CreateMusicWindow(window_, 1), 0);
  EXPECT_EQ(IsMusicWindowOpen(), 0);
  EXPECT_EQ(PlayMusic(1, "x", 1, 1), 0);
  EXPECT_EQ(CreateMusicWindow(window_, 5), 0);
}

}  // namespace

namespace {

// CD-DA on a fake drive: a data track and three half-second audio tracks.
class MusicCdTest : public MusicFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    dir_.Write("data.bin", std::string(17640, 'd'));
    std::vector<std::string> tracks = {(dir_.path() / "data.bin").string()};
    for (int i = 2; i <= 4; ++i) {
      std::string name = "t" + std::to_string(i) + ".wav";
      dir_.Write(name, Song(std::string(88200, '\0')));
      tracks.push_back((dir_.path() / name).string());
    }
    ASSERT_TRUE(win::mci::InstallFakeCdDrive('Q', tracks));
    backend_->AdvanceClock(5000000);  // a position base of 0 means "not taken yet"
  }
  void TearDown() override {
    DestroyMusicWindow();
    win::mci::RemoveAllFakeCdDrives();
    SoundFixture::TearDown();
  }
};

TEST_F(MusicCdTest, TracksPlayLoopAndReportTheirPosition) {
  ASSERT_EQ(CreateMusicWindow(window_, 0), 1);
  EXPECT_EQ(CheckMusicCD("Q:\\"), 1);
  EXPECT_EQ(CheckMusicCD("C:\\"), 0);
  // Music number n is disc track n + 1; beyond the disc nothing plays.
  EXPECT_EQ(PlayMusic(4, nullptr, 1, 1), 0);
  ASSERT_EQ(PlayMusic(1, nullptr, 1, 1), 1);
  EXPECT_EQ(IsMusicPlaying(), 1);
  EXPECT_EQ(PlayMusic(1, nullptr, 1, 1), 0) << "the track that plays already";
  Tick(200);
  DWORD at = GetMusicPosition();
  EXPECT_NEAR(static_cast<double>(at), 200, 14);
  Tick(100);
  EXPECT_EQ(GetMusicPosition(), at + 100);

  // At its end the track starts again (loop mode 1), and the position with it. The drive's
  // notification comes from its own thread.
  Tick(400);
  bool again = false;
  for (int i = 0; i < 300 && !again; ++i) {
    usleep(10000);
    Pump();
    again = GetMusicPosition() < 14;
  }
  EXPECT_TRUE(again);
  EXPECT_EQ(IsMusicPlaying(), 1);

  // No volume, so a fade ends at its first tick.
  FadeMusic(1000, 0);
  EXPECT_EQ(IsMusicFading(), 1);
  Tick(50);
  EXPECT_EQ(IsMusicFading(), 0);

  // Paused, the position is 0; resuming plays the track from its start.
  PauseMusic(1);
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(GetMusicPosition(), 0u);
  PauseMusic(0);
  EXPECT_EQ(IsMusicPlaying(), 1);
  EXPECT_LT(GetMusicPosition(), 14u);

  // Another track, and the last one (which plays to the end of the disc).
  ASSERT_EQ(PlayMusic(2, nullptr, 0, 1), 1);
  ASSERT_EQ(PlayMusic(3, nullptr, 0, 1), 1);
  StopMusic();
  EXPECT_EQ(IsMusicPlaying(), 0);
}

TEST_F(MusicCdTest, SwitchingBetweenPcmAndCdDa) {
  std::string path = Write("bgm01a.wav", Song(Pattern(20000, 5)));
  ASSERT_EQ(CreateMusicWindow(window_, 1), 1);
  PlayMusic(0, path.c_str(), 1, 1);
  ASSERT_TRUE(StreamWaits());
  EXPECT_EQ(IsMusicPlaying(), 1);

  ASSERT_EQ(CreateMusicWindow(window_, 0), 1);  // stops the PCM song
  EXPECT_FALSE(StreamWaits());
  EXPECT_EQ(IsMusicPlaying(), 0);
  EXPECT_EQ(PlayMusic(0, path.c_str(), 1, 1), 1);
  EXPECT_EQ(IsMusicPlaying(), 1);

  ASSERT_EQ(CreateMusicWindow(window_, 1), 1);  // stops the disc
  EXPECT_EQ(IsMusicPlaying(), 0);
  PlayMusic(0, path.c_str(), 1, 1);
  EXPECT_TRUE(StreamWaits());
  EXPECT_EQ(IsMusicPlaying(), 1);

  // Without a drive, CD-DA requests play nothing.
  win::mci::RemoveAllFakeCdDrives();
  ASSERT_EQ(CreateMusicWindow(window_, 0), 1);
  EXPECT_EQ(PlayMusic(0, nullptr, 1, 1), 0);
  EXPECT_EQ(IsMusicPlaying(), 0);
}

}  // namespace
