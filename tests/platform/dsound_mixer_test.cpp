// DirectSound buffers through the mixer: every expectation reads the samples of the headless mix.
#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/platform/dsound_test_support.h"
#include "tests/support/not_implemented.h"

using namespace win;
using dsound_test::DsFixture;
using dsound_test::Gain;
using testing_support::ConstantSamples;
using testing_support::PcmFormat;
using testing_support::RampSamples;

namespace {

// A buffer accepts volume, pan and frequency changes only if it was created with the matching
// flag; RefusesWhatItCannotDo checks the refusals.
constexpr DWORD kControls = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;


class DsMixerTest : public DsFixture {};

// Values are hundredths of a decibel, with 0 as full level and -10000 as the floor. A negative pan
// lowers the right side and a positive one the left.
struct GainCase {
  LONG volume, pan, primary_volume;
};

TEST_F(DsMixerTest, VolumeAndPanScaleEachSide) {
  const GainCase cases[] = {
      {0, 0, 0},         {-600, 0, 0},    {0, -10000, 0}, {0, 10000, 0},   {0, -2000, 0},
      {-1000, 500, 0},   {-10000, 0, 0},  {0, 0, -600},   {-300, -1500, -300},
  };
  DSBUFFERDESC pd{};
  pd.dwSize = sizeof(pd);
  pd.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
  LPDIRECTSOUNDBUFFER primary = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
  Hold(primary);
  LPDIRECTSOUNDBUFFER b = Make16(44100, 1, ConstantSamples(1000, 10000), kControls);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  for (const GainCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan << " primary " << c.primary_volume);
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    ASSERT_EQ(primary->SetVolume(c.primary_volume), DS_OK);
    // Decibels add where gains multiply, so -300 on the buffer and -300 on the primary sound like
    // a single -600, about 0.501.
    double g = Gain(c.volume) * Gain(c.primary_volume);
    // Pan only takes away from the far side; the near side keeps its level. Pan -2000 leaves the
    // left at 10000 and cuts the right by 20 dB to 1000.
    double left = 10000 * g * (c.pan > 0 ? Gain(-c.pan) : 1.0);
    double right = 10000 * g * (c.pan < 0 ? Gain(c.pan) : 1.0);
    std::vector<int16_t> out = Mix(64);
    ASSERT_EQ(out.size(), 128u);
    for (int i = 0; i < 64; ++i) {
      // Half a unit is the most that one rounding to the nearest integer can cost, and the extra
      // thousandth covers floating-point error. Truncating would fail this.
      ASSERT_NEAR(out[2 * i], left, 0.5 + 1e-3) << "frame " << i;
      ASSERT_NEAR(out[2 * i + 1], right, 0.5 + 1e-3) << "frame " << i;
    }
    // The seed of 1 is not used by any case, so a getter that returns DS_OK without writing is
    // caught.
    LONG v = 1, p = 1;
    EXPECT_EQ(b->GetVolume(&v), DS_OK);
    EXPECT_EQ(b->GetPan(&p), DS_OK);
    EXPECT_EQ(v, c.volume);
    EXPECT_EQ(p, c.pan);
  }
  // Unit gain is the very samples.
  ASSERT_EQ(b->SetVolume(0), DS_OK);
  ASSERT_EQ(b->SetPan(0), DS_OK);
  ASSERT_EQ(primary->SetVolume(0), DS_OK);
  std::vector<int16_t> out = Mix(4);
  EXPECT_EQ(out, ConstantSamples(8, 10000));
}

TEST_F(DsMixerTest, SampleFormats) {
  struct Case {
    const char* name;
    WAVEFORMATEX format;
    std::vector<uint8_t> frame;  // one frame, repeated
    int16_t left, right;
  };
  // 8-bit samples are unsigned around 0x80 and scale by 256: 0xC0 gives 64 * 256 = 16384, and 0xFF
  // gives 127 * 256 = 32512, not 32767. 16-bit samples are little-endian, so 0x18, 0xFC is 0xFC18,
  // or -1000. Mono goes to both sides at full level.
  const Case cases[] = {
      {"8-bit mono", PcmFormat(44100, 1, 8), {0xC0}, 16384, 16384},
      {"8-bit mono silence", PcmFormat(44100, 1, 8), {0x80}, 0, 0},
      {"8-bit stereo", PcmFormat(44100, 2, 8), {0x00, 0xFF}, -32768, 32512},
      {"16-bit stereo", PcmFormat(44100, 2, 16), {0x18, 0xFC, 0xD0, 0x07}, -1000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 100; ++i) bytes.insert(bytes.end(), c.frame.begin(), c.frame.end());
    LPDIRECTSOUNDBUFFER b = Make(c.format, bytes, 0);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<int16_t> out = Mix(10);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(out[2 * i], c.left);
      EXPECT_EQ(out[2 * i + 1], c.right);
    }
    // The fixture still holds the buffer, and a looping voice left running would be added into the
    // next case.
    ASSERT_EQ(b->Stop(), DS_OK);
  }
}

TEST_F(DsMixerTest, VoicesAddUpAndClip) {
  LPDIRECTSOUNDBUFFER a = Make16(44100, 1, ConstantSamples(100, 20000), 0);
  LPDIRECTSOUNDBUFFER b = Make16(44100, 1, ConstantSamples(100, -5000), 0);
  ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Mix(2), ConstantSamples(4, 15000));
  ASSERT_EQ(b->Stop(), DS_OK);
  LPDIRECTSOUNDBUFFER c = Make16(44100, 1, ConstantSamples(100, 20000), 0);
  ASSERT_EQ(c->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The first voice is still playing, so the sum is 40000. It must saturate at 32767; a wrapped
  // 16-bit sum would come out as -25536.
  EXPECT_EQ(Mix(2), ConstantSamples(4, 32767));
}

TEST_F(DsMixerTest, ResamplesLinearly) {
  struct Case {
    DWORD rate, frequency;  // frequency 0: the buffer's own rate
    double step;            // source frames per output frame
  };
  // The step is the playing frequency divided by the 44100 Hz output rate, so 22050 Hz advances
  // half a source frame for each output frame.
  const Case cases[] = {{22050, 0, 0.5}, {11025, 0, 0.25}, {44100, 88200, 2.0}, {44100, 22050, 0.5}, {32000, 0, 32000.0 / 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz at " << c.frequency);
    // The fastest case reads up to frame 999 * 2 + 1 = 1999, so 4000 frames keep the one-shot
    // playing and the k + 1 lookup below in range.
    const std::vector<int16_t> ramp = RampSamples(4000, 8);
    LPDIRECTSOUNDBUFFER b = Make16(c.rate, 1, ramp, DSBCAPS_CTRLFREQUENCY);
    ASSERT_TRUE(b);
    // Frequency 0 is a valid request that restores the buffer's own rate, and GetFrequency then
    // reports that rate rather than 0.
    ASSERT_EQ(b->SetFrequency(c.frequency), DS_OK);
    DWORD f = 0;
    ASSERT_EQ(b->GetFrequency(&f), DS_OK);
    EXPECT_EQ(f, c.frequency ? c.frequency : c.rate);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    const int n = 1000;
    std::vector<int16_t> out = Mix(n);
    for (int i = 0; i < n; ++i) {
      double pos = i * c.step;
      int k = static_cast<int>(pos);
      // At step 0.5, output frame 3 falls at position 1.5 and must be the midpoint of source
      // frames 1 and 2.
      double want = ramp[k] + (ramp[k + 1] - ramp[k]) * (pos - k);
      ASSERT_NEAR(out[2 * i], want, 1.0) << "frame " << i;
      ASSERT_EQ(out[2 * i], out[2 * i + 1]);
    }
    // The cursor stands at the first frame not yet consumed.
    EXPECT_EQ(PlayCursor(b), static_cast<DWORD>(n * c.step) * 2);
    ASSERT_EQ(b->Stop(), DS_OK);
  }
}

TEST_F(DsMixerTest, OneShotStopsAtTheEndAndLoopsWrap) {
  const std::vector<int16_t> ramp = RampSamples(100, 10);
  LPDIRECTSOUNDBUFFER once = Make16(44100, 1, ramp, 0);
  ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Status(once), DSBSTATUS_PLAYING);
  // The mix runs 50 frames past the end, which must be silence rather than a repeat or stale data.
  std::vector<int16_t> out = Mix(150);
  for (int i = 0; i < 150; ++i) ASSERT_EQ(out[2 * i], i < 100 ? ramp[i] : 0) << i;
  EXPECT_EQ(Status(once), 0u);
  EXPECT_EQ(PlayCursor(once), 0u);  // ready to play again from the start

  // The one-shot has ended by now, so the samples heard from here on come from the looping buffer
  // alone.
  LPDIRECTSOUNDBUFFER loop = Make16(44100, 1, ramp, 0);
  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // 250 frames are two full passes and 50 frames of a third, which leaves the cursor at frame 50,
  // byte 100.
  out = Mix(250);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(out[2 * i], ramp[i % 100]) << i;
  EXPECT_EQ(Status(loop), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  EXPECT_EQ(PlayCursor(loop), 50u * 2);

  // Play on a playing buffer changes only the looping flag; it ends at the end of this pass.
  ASSERT_EQ(loop->Play(0, 0, 0), DS_OK);
  out = Mix(60);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(out[2 * i], i < 50 ? ramp[50 + i] : 0) << i;
  EXPECT_EQ(Status(loop), 0u);
}

TEST_F(DsMixerTest, CursorsFollowTheMixAndStopKeepsThePosition) {
  const std::vector<int16_t> ramp = RampSamples(1000, 3);
  // The ramp is interleaved, so stereo frame k holds ramp[2k] and ramp[2k + 1]. At 4 bytes a frame
  // the buffer is 2000 bytes long.
  LPDIRECTSOUNDBUFFER b = Make16(44100, 2, ramp, 0);  // 500 stereo frames
  DWORD play = 1, write = 1;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Mix(37);
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 37u * 4);
  EXPECT_EQ(write, 39u * 4);  // the mixer may still read two frames from the play cursor
  ASSERT_EQ(b->Stop(), DS_OK);
  // Time passing in the mixer must not move the cursor of a stopped buffer.
  Mix(10);
  EXPECT_EQ(PlayCursor(b), 37u * 4);
  EXPECT_EQ(Mix(1), std::vector<int16_t>({0, 0}));
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  std::vector<int16_t> out = Mix(1);
  // Play resumes at the kept frame 37, which is samples 74 and 75.
  EXPECT_EQ(out, std::vector<int16_t>({ramp[74], ramp[75]}));
  ASSERT_EQ(b->SetCurrentPosition(403), DS_OK);  // rounded down to the frame
  EXPECT_EQ(PlayCursor(b), 400u);
  out = Mix(1);
  // Byte 400 is frame 100, so the next samples are 200 and 201. Starting at byte 403 itself would
  // split a sample and swap the sides.
  EXPECT_EQ(out, std::vector<int16_t>({ramp[200], ramp[201]}));
  // Valid positions are 0 to 1999; the buffer's length is already outside.
  EXPECT_EQ(b->SetCurrentPosition(2000), DSERR_INVALIDPARAM);
}

TEST_F(DsMixerTest, LockInTwoPartsAtTheWrap) {
  LPDIRECTSOUNDBUFFER b = Make(PcmFormat(44100, 1, 16), std::vector<uint8_t>(1000, 0), 0);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // Only 200 of the 400 bytes fit between offset 800 and the end at 1000. The other 200 continue
  // from the start of the buffer as the second part.
  ASSERT_EQ(b->Lock(800, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 200u);
  EXPECT_EQ(n2, 200u);
  ASSERT_TRUE(p1 && p2);
  std::vector<int16_t> tail(100, 111), head(100, 222);
  std::memcpy(p1, tail.data(), 200);
  std::memcpy(p2, head.data(), 200);
  // Nothing reaches the buffer before the Unlock.
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Frame 0 belongs to the locked second part, so hearing 0 instead of 222 shows the writes are
  // still held back.
  EXPECT_EQ(Mix(1), std::vector<int16_t>({0, 0}));
  ASSERT_EQ(b->Stop(), DS_OK);
  ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  std::vector<int16_t> out = Mix(500);
  // The second part landed in bytes 0 to 199, frames 0 to 99, and the first part in bytes 800 to
  // 999, frames 400 to 499.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(out[2 * i], i < 100 ? 222 : i >= 400 ? 111 : 0) << i;

  // Without a second pointer the lock ends at the end of the buffer.
  ASSERT_EQ(b->Lock(900, 300, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  // The 300 bytes asked for are cut to the 100 left before the end, and the call still succeeds.
  EXPECT_EQ(n1, 100u);
  // Only the bytes said to be written are taken.
  std::memset(p1, 0x7F, n1);
  // Two bytes are one sample, so only frame 450 changes. Frame 451 keeps its 111 although the
  // locked memory was overwritten there too.
  ASSERT_EQ(b->Unlock(p1, 2, nullptr, 0), DS_OK);
  ASSERT_EQ(b->SetCurrentPosition(900), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  out = Mix(2);
  EXPECT_EQ(out, std::vector<int16_t>({0x7F7F, 0x7F7F, 111, 111}));

  // From the write cursor, which stands at the play cursor while stopped.
  ASSERT_EQ(b->Stop(), DS_OK);
  ASSERT_EQ(b->SetCurrentPosition(100), DS_OK);
  // With this flag the region starts at the write cursor, byte 100, and not at the offset
  // argument. The 4 bytes therefore cover frames 50 and 51, and frame 52 is still 222.
  ASSERT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  const int16_t mark[2] = {333, 333};
  std::memcpy(p1, mark, 4);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Mix(3), std::vector<int16_t>({333, 333, 333, 333, 222, 222}));
}

TEST_F(DsMixerTest, LockRefusesRegionsOutsideTheBuffer) {
  LPDIRECTSOUNDBUFFER b = Make(PcmFormat(44100, 1, 16), std::vector<uint8_t>(1000, 0), 0);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // An offset equal to the size, a length above the size, a length of zero, a missing first
  // pointer and an unknown flag are each refused on their own.
  EXPECT_EQ(b->Lock(1000, 1, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 10, nullptr, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0x80), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), DS_OK);
  // A region that does not wrap must clear the second part, so callers can pass p2 and n2 on to
  // Unlock without a special case.
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n2, 0u);
  int other = 0;
  EXPECT_EQ(b->Unlock(&other, 4, nullptr, 0), DSERR_INVALIDPARAM);
  // A refused Unlock does not end the lock: the correct call that follows still succeeds.
  EXPECT_EQ(b->Unlock(p1, 11, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Unlock(p1, 10, p2, n2), DS_OK);
  EXPECT_EQ(b->Unlock(p1, 10, nullptr, 0), DSERR_INVALIDPARAM);  // already unlocked
}

TEST_F(DsMixerTest, DuplicateSharesTheData) {
  const std::vector<int16_t> ramp = RampSamples(200, 5);
  LPDIRECTSOUNDBUFFER a = Make16(44100, 1, ramp, DSBCAPS_CTRLVOLUME);
  ASSERT_EQ(a->SetVolume(-600), DS_OK);
  LPDIRECTSOUNDBUFFER dup = nullptr;
  // The duplicate copies the settings as they stand now, here volume -600. Later changes to either
  // buffer stay with that buffer.
  ASSERT_EQ(ds_->DuplicateSoundBuffer(a, &dup), DS_OK);
  ASSERT_TRUE(dup);
  LONG v = 0;
  ASSERT_EQ(dup->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, -600);
  // Back to full volume, so the shared bytes can be compared exactly: two bytes of 0x01 make the
  // sample 0x0101.
  ASSERT_EQ(dup->SetVolume(0), DS_OK);
  // Data written through the original plays from the duplicate.
  Fill(a, std::vector<uint8_t>(400, 0x01));
  ASSERT_EQ(dup->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Mix(1), std::vector<int16_t>({0x0101, 0x0101}));
  EXPECT_EQ(Status(a), 0u);  // each has its own cursor and state
  // Releasing the original while its duplicate plays must not free the shared samples.
  a->Release();
  // The reference was just given up by hand, so the fixture's list must not keep the pointer.
  held_.erase(std::find(held_.begin(), held_.end(), a));
  EXPECT_EQ(Mix(1), std::vector<int16_t>({0x0101, 0x0101}));
  dup->Release();

  LPDIRECTSOUNDBUFFER primary = nullptr;
  DSBUFFERDESC pd{};
  pd.dwSize = sizeof(pd);
  pd.dwFlags = DSBCAPS_PRIMARYBUFFER;
  ASSERT_EQ(ds_->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
  Hold(primary);
  // dup still holds the address of the released duplicate, so the null check that follows shows
  // that the failing call clears its output.
  EXPECT_EQ(ds_->DuplicateSoundBuffer(primary, &dup), DSERR_INVALIDCALL);
  EXPECT_EQ(dup, nullptr);
}

TEST_F(DsMixerTest, ReleasedBuffersAreNeverHeardAgain) {
  LPDIRECTSOUNDBUFFER b = Make16(44100, 1, ConstantSamples(1000, 1234), 0);
  // Forgetting the pointer does not release it. The test now owns the single reference, and its
  // own Release below must bring the count to 0.
  held_.clear();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Mix(2), ConstantSamples(4, 1234));
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(Mix(2), ConstantSamples(4, 0));

  // Buffers outliving their device stay usable objects, and silent.
  LPDIRECTSOUNDBUFFER kept = Make16(44100, 1, ConstantSamples(1000, 1234), 0);
  held_.clear();
  ASSERT_EQ(kept->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  LPDIRECTSOUND second = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &second, nullptr), DS_OK);  // keeps the output open
  ds_->Release();
  // The device is gone, and the member would otherwise keep a dangling pointer.
  ds_ = nullptr;
  EXPECT_EQ(Mix(2), ConstantSamples(4, 0));
  EXPECT_EQ(kept->SetCurrentPosition(0), DS_OK);
  EXPECT_EQ(kept->Release(), 0u);
  second->Release();
  // The second device was the last one holding the output open.
  EXPECT_FALSE(backend_->IsAudioOpen());
}

TEST_F(DsMixerTest, RefusesWhatItCannotDo) {
  LPDIRECTSOUNDBUFFER plain = Make16(44100, 1, ConstantSamples(100, 0), 0);
  EXPECT_EQ(plain->SetVolume(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetPan(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
  // A non-null seed shows that the failed query resets the output pointer, as COM callers rely on.
  IUnknown* none = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(plain->SetFormat(nullptr), DSERR_INVALIDCALL);

  LPDIRECTSOUNDBUFFER controls = Make16(44100, 1, ConstantSamples(100, 0), kControls);
  // These values sit one step outside the limits: volume -10000 to 0, pan up to 10000, frequency
  // 100 to 100000.
  EXPECT_EQ(controls->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(controls->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(controls->SetPan(10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(controls->SetFrequency(99), DSERR_INVALIDPARAM);
  EXPECT_EQ(controls->SetFrequency(100001), DSERR_INVALIDPARAM);
  // The first argument of Play is reserved and must be zero.
  EXPECT_EQ(controls->Play(1, 0, 0), DSERR_INVALIDPARAM);

  // Each row breaks a single rule, so the error code can be tied to that rule. Malformed
  // descriptions give DSERR_INVALIDPARAM, while a complete description with an unusable format
  // gives DSERR_BADFORMAT.
  struct BadBuffer {
    const char* name;
    DWORD size, flags, bytes;
    WAVEFORMATEX format;
    bool with_format;
    HRESULT want;
  };
  WAVEFORMATEX odd_block = PcmFormat(22050, 2, 16);
  // 16-bit stereo needs a block of 2 * 2 = 4 bytes, so 3 contradicts the other fields.
  odd_block.nBlockAlign = 3;
  WAVEFORMATEX adpcm = PcmFormat(22050, 1, 16);
  adpcm.wFormatTag = 2;
  const BadBuffer bad[] = {
      {"no format", sizeof(DSBUFFERDESC), 0, 100, {}, false, DSERR_INVALIDPARAM},
      {"wrong size", sizeof(DSBUFFERDESC) + 4, 0, 100, PcmFormat(22050, 1, 16), true, DSERR_INVALIDPARAM},
      {"too small", sizeof(DSBUFFERDESC), 0, 3, PcmFormat(22050, 1, 8), true, DSERR_INVALIDPARAM},
      {"too large", sizeof(DSBUFFERDESC), 0, DSBSIZE_MAX + 1, PcmFormat(22050, 1, 8), true, DSERR_INVALIDPARAM},
      {"24 bits", sizeof(DSBUFFERDESC), 0, 120, PcmFormat(22050, 1, 24), true, DSERR_BADFORMAT},
      {"3 channels", sizeof(DSBUFFERDESC), 0, 120, PcmFormat(22050, 3, 16), true, DSERR_BADFORMAT},
      {"50 Hz", sizeof(DSBUFFERDESC), 0, 120, PcmFormat(50, 1, 16), true, DSERR_BADFORMAT},
      {"block", sizeof(DSBUFFERDESC), 0, 120, odd_block, true, DSERR_BADFORMAT},
      {"not PCM", sizeof(DSBUFFERDESC), 0, 120, adpcm, true, DSERR_BADFORMAT},
      {"unknown flag", sizeof(DSBUFFERDESC), 0x80000000u, 120, PcmFormat(22050, 1, 16), true, DSERR_INVALIDPARAM},
      {"primary with data", sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 120, PcmFormat(22050, 1, 16), true,
       DSERR_INVALIDPARAM},
      {"hardware", sizeof(DSBUFFERDESC), DSBCAPS_LOCHARDWARE, 120, PcmFormat(22050, 1, 16), true, DSERR_INVALIDCALL},
  };
  for (const BadBuffer& c : bad) {
    SCOPED_TRACE(c.name);
    DSBUFFERDESC d{};
    d.dwSize = c.size;
    d.dwFlags = c.flags;
    d.dwBufferBytes = c.bytes;
    // The description takes a pointer to a modifiable format, so the const case is copied first.
    WAVEFORMATEX f = c.format;
    d.lpwfxFormat = c.with_format ? &f : nullptr;
    LPDIRECTSOUNDBUFFER b = reinterpret_cast<LPDIRECTSOUNDBUFFER>(1);
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), c.want);
    EXPECT_EQ(b, nullptr);
  }
  // The DirectX 3 description is still taken.
  DSBUFFERDESC1 old{};
  // dwSize tells the two descriptions apart. The older one is shorter but starts with the same
  // fields, which is why the cast below works, provided nothing past this size is read.
  old.dwSize = sizeof(old);
  old.dwBufferBytes = 100;
  WAVEFORMATEX f = PcmFormat(11025, 1, 8);
  old.lpwfxFormat = &f;
  LPDIRECTSOUNDBUFFER b = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(reinterpret_cast<LPCDSBUFFERDESC>(&old), &b, nullptr), DS_OK);
  Hold(b);
  WAVEFORMATEX got{};
  DWORD written = 0;
  ASSERT_EQ(b->GetFormat(&got, sizeof(got), &written), DS_OK);
  EXPECT_EQ(written, sizeof(WAVEFORMATEX));
  EXPECT_EQ(got.nSamplesPerSec, 11025u);
  EXPECT_EQ(got.nAvgBytesPerSec, 11025u);
}

TEST_F(DsMixerTest, PrimaryBuffer) {
  DSBUFFERDESC pd{};
  pd.dwSize = sizeof(pd);
  pd.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
  LPDIRECTSOUNDBUFFER primary = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
  Hold(primary);
  LPDIRECTSOUNDBUFFER again = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&pd, &again, nullptr), DS_OK);
  EXPECT_EQ(again, primary);  // one primary buffer per device
  // Although the pointer is the same, the second creation added a reference that has to be given
  // back.
  again->Release();

  WAVEFORMATEX f = PcmFormat(44100, 2, 16);
  ASSERT_EQ(primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX got{};
  ASSERT_EQ(primary->GetFormat(&got, sizeof(got), nullptr), DS_OK);
  EXPECT_EQ(got.nSamplesPerSec, 44100u);
  EXPECT_EQ(got.nBlockAlign, 4);
  // 44100 frames of 4 bytes each second.
  EXPECT_EQ(got.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(primary->Play(0, 0, 0), DSERR_INVALIDPARAM);  // the primary buffer only loops
  ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Status(primary), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  void* p = nullptr;
  DWORD n = 0;
  // Direct access to the primary samples needs the write-primary level, which the code below shows
  // to be unimplemented.
  EXPECT_EQ(primary->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DSERR_PRIOLEVELNEEDED);
  EXPECT_EQ(primary->SetVolume(0), DSERR_CONTROLUNAVAIL);

  ASSERT_EQ(ds_->SetCooperativeLevel(dsound_test::TestWindow(), DSSCL_NORMAL), DS_OK);
  // The same call succeeded above; dropping to the normal level takes the right to set the format
  // away.
  EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
  {
    // The inner block confines the expected report to this single call.
    testing_support::ExpectNotImplemented write_primary("dsound: DSSCL_WRITEPRIMARY");
    EXPECT_EQ(ds_->SetCooperativeLevel(dsound_test::TestWindow(), DSSCL_WRITEPRIMARY), E_NOTIMPL);
  }
  EXPECT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);

  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(ds_->GetCaps(&caps), DS_OK);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_SECONDARY16BIT);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 100000u);
  // A size that does not match the structure is refused, so the caller's memory is not overrun.
  caps.dwSize = 12;
  EXPECT_EQ(ds_->GetCaps(&caps), DSERR_INVALIDPARAM);
}

// This test uses no fixture because it has to look at the backend before a device exists and after
// the last one is gone.
TEST(DsDeviceTest, NoAudioDeviceMeansNoDirectSound) {
  platform::HeadlessBackend& backend = platform::InstallHeadlessBackend();
  struct Seen {
    int count = 0;
    bool first_null = false;
  } seen;
  // The lambda captures nothing, so it converts to the plain callback pointer, and its results
  // travel through the context argument instead.
  auto count = [](LPGUID guid, LPCSTR, LPCSTR, LPVOID context) -> BOOL {
    Seen* s = static_cast<Seen*>(context);
    if (s->count++ == 0) s->first_null = guid == nullptr;
    return TRUE;
  };
  ASSERT_EQ(DirectSoundEnumerateA(count, &seen), DS_OK);
  // The default device comes first with a null GUID, followed by one more entry. Listing them must
  // not open the output.
  EXPECT_EQ(seen.count, 2);
  EXPECT_TRUE(seen.first_null);
  EXPECT_FALSE(backend.IsAudioOpen());

  backend.SetAudioAvailable(false);
  // The non-null seed shows that a failed creation clears the pointer.
  LPDIRECTSOUND ds = reinterpret_cast<LPDIRECTSOUND>(1);
  EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
  seen = Seen();
  ASSERT_EQ(DirectSoundEnumerateA(count, &seen), DS_OK);
  EXPECT_EQ(seen.count, 0);

  backend.SetAudioAvailable(true);
  GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DirectSoundCreate(&unknown, &ds, nullptr), DSERR_NODRIVER);
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  // The output is opened with the device and closed by its last Release.
  EXPECT_TRUE(backend.IsAudioOpen());
  EXPECT_EQ(ds->Release(), 0u);
  EXPECT_FALSE(backend.IsAudioOpen());
}

// The music player fills its looping buffer on its own thread while the game sets volumes and the
// device mixes; every frame heard must be one the writer put there whole.
TEST_F(DsMixerTest, AThreadFillsAPlayingBuffer) {
  constexpr DWORD kBytes = 8192;
  LPDIRECTSOUNDBUFFER b = Make(PcmFormat(44100, 2, 16), std::vector<uint8_t>(kBytes, 0), DSBCAPS_CTRLVOLUME);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Between here and the join the test must not return early: destroying a thread that is still
  // joinable terminates the process. That is why failures are counted on both sides and checked
  // after the join.
  std::thread writer([&] {
    int16_t value = 1;
    DWORD cursor = 0;
    while (!stop.load()) {
      DWORD play = 0;
      if (b->GetCurrentPosition(&play, nullptr) != DS_OK) failures++;
      // The gap from the writer's cursor forward to the play cursor has already been heard and may
      // be overwritten. Adding kBytes first keeps the unsigned subtraction from going below zero:
      // play 256 and cursor 7936 give 512. Equal cursors give 0, so the writer waits until the mix
      // has moved.
      DWORD free_bytes = (kBytes + play - cursor) % kBytes;
      // 1024 bytes are 256 stereo frames, the size of one mix round below.
      if (free_bytes < 1024) {
        std::this_thread::yield();
        continue;
      }
      void* p1 = nullptr;
      void* p2 = nullptr;
      DWORD n1 = 0, n2 = 0;
      if (b->Lock(cursor, free_bytes, &p1, &n1, &p2, &n2, 0) != DS_OK) {
        failures++;
        // Without a lock there are no valid pointers to write through, so the thread ends and the
        // counted failure reports it.
        break;
      }
      // Values run from 1 to 1000 and never reach 0, which sets written frames apart from the
      // initial silence. Left and right get the same value, so unequal sides betray a torn frame.
      value = static_cast<int16_t>(value % 1000 + 1);
      for (DWORD i = 0; i < n1 / 2; ++i) static_cast<int16_t*>(p1)[i] = value;
      for (DWORD i = 0; i < n2 / 2; ++i) static_cast<int16_t*>(p2)[i] = value;
      if (b->Unlock(p1, n1, p2, n2) != DS_OK) failures++;
      cursor = (cursor + n1 + n2) % kBytes;
    }
  });
  bool whole = true, heard = false;
  // At least 300 rounds, and on until the writer has been heard: a fast build mixes 300 rounds
  // before the writer's thread first runs.
  for (int round = 0; round < 300 || (!heard && round < 3000000); ++round) {
    // The volume flips between 0 and -100 to compete with the writer. It scales both sides alike,
    // so whole frames stay equal.
    if (b->SetVolume(-(round % 2) * 100) != DS_OK) failures++;
    std::vector<int16_t> out = Mix(256);
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      if (out[i] != out[i + 1]) whole = false;
      if (out[i] != 0) heard = true;
    }
  }
  stop = true;
  // After the join the writer no longer touches the buffer or the counters, so the checks read
  // final values.
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(whole) << "a frame written in halves";
  EXPECT_TRUE(heard);
}

}  // namespace
