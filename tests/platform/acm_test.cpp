// MPEG layer 3 to PCM through the Audio Compression Manager, on MP3 files that lame makes from
// generated sine waves.
#include "platform/acm/acm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fixture_tools.h"
#include "tests/support/pcm.h"
#include "tests/support/temp_dir.h"
#include "tools/bytes/byte_writer.h"
#include "tools/wav/wav_writer.h"

using namespace win;

namespace {

// Loud enough to measure yet far below the 16-bit limit of 32767, so lossy coding has room to
// overshoot without clipping.
constexpr int kAmplitude = 12000;

// A 16-bit WAV file of a 440 Hz sine.
std::string SineWav(int rate, int channels, int frames) {
  // The samples are interleaved when there are two channels, and `frames` counts one sample per
  // channel.
  tools::ByteWriter data;
  for (int16_t v : testing_support::SineSamples(frames, rate, 440.0, kAmplitude, channels))
    data.U16(static_cast<uint16_t>(v));
  return tools::WriteWav(static_cast<uint32_t>(rate), static_cast<uint16_t>(channels), 16, data.bytes());
}

// `frames` is the length of the sine per channel. Mp3Format does not use it, so a caller that
// needs just a format may pass 0.
struct Song {
  int rate, channels, kbps, frames;
};

// Encodes the sine with lame (constant bit rate); empty after a failure that has been reported.
std::string Encode(const testing_support::TempDir& dir, const Song& s) {
  // The file names are fixed, so a second call with the same directory overwrites the first song.
  dir.Write("in.wav", SineWav(s.rate, s.channels, s.frames));
  ::testing::AssertionResult made = testing_support::RunFixtureTool(
      "lame", "--quiet --cbr -b " + std::to_string(s.kbps) + " -m " + (s.channels == 1 ? "m" : "j") + " '" +
                  (dir.path() / "in.wav").string() + "' '" + (dir.path() / "out.mp3").string() + "'");
  // ASSERT macros need a function that returns void. The failure is therefore recorded here and
  // the empty string lets the caller stop with its own ASSERT.
  if (!made) {
    ADD_FAILURE() << made.message();
    return std::string();
  }
  return dir.Read("out.mp3");
}

// The format a caller derives from the first frame header.
MPEGLAYER3WAVEFORMAT Mp3Format(const Song& s) {
  // Zero-initialised, so a field that is not set below reads as 0.
  MPEGLAYER3WAVEFORMAT f{};
  f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f.wfx.nChannels = static_cast<WORD>(s.channels);
  f.wfx.nSamplesPerSec = static_cast<DWORD>(s.rate);
  // Bits to bytes per second: 128 kbps gives 128000 / 8 = 16000.
  f.wfx.nAvgBytesPerSec = static_cast<DWORD>(s.kbps * 1000 / 8);
  // Compressed data has no fixed sample block, so the source is counted in single bytes.
  f.wfx.nBlockAlign = 1;
  f.wfx.wBitsPerSample = 0;
  // Counts the bytes behind the WAVEFORMATEX part. They hold the layer 3 fields set below.
  f.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  f.wID = MPEGLAYER3_ID_MPEG;
  f.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
  // At 128 kbps and 44100 Hz this is 18432000 / 44100 = 417 after truncation, the length of a
  // frame that carries no padding byte.
  f.nBlockSize = static_cast<WORD>(s.kbps * 144000 / s.rate);
  f.nFramesPerBlock = 1;
  f.nCodecDelay = 1393;
  return f;
}

// Valid because the WAVEFORMATEX is the first member. The non-const reference keeps temporaries
// out, so the pointer refers to a named object of the caller.
LPWAVEFORMATEX Wfx(MPEGLAYER3WAVEFORMAT& f) { return reinterpret_cast<LPWAVEFORMATEX>(&f); }

// The result starts as an error, so a conversion that never ran cannot pass for a successful one.
// Stereo samples stay interleaved.
struct Decoded {
  MMRESULT result = MMSYSERR_ERROR;
  WAVEFORMATEX pcm{};
  std::vector<int16_t> samples;
};

// Converts the whole source in one call, as the sound layer does.
Decoded Convert(MPEGLAYER3WAVEFORMAT format, const std::string& source) {
  // The format comes by value because Wfx needs an object it can point into, while callers pass
  // the temporary from Mp3Format.
  Decoded d;
  d.pcm.wFormatTag = WAVE_FORMAT_PCM;
  // The flag makes the tag set above a demand; the remaining fields of d.pcm are for the call to
  // fill in, and the stream is then opened with them.
  EXPECT_EQ(acmFormatSuggest(nullptr, Wfx(format), &d.pcm, sizeof(d.pcm), ACM_FORMATSUGGESTF_WFORMATTAG),
            MMSYSERR_NOERROR);
  HACMSTREAM stream = nullptr;
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, Wfx(format), &d.pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
            MMSYSERR_NOERROR);
  // EXPECT does not end the function, so a failed open has to leave here before the null handle is
  // used.
  if (!stream) return d;
  DWORD size = 0;
  // Asks how much PCM the whole source can give at most. The answer becomes the destination
  // length, since there is no second call to fetch a remainder.
  EXPECT_EQ(acmStreamSize(stream, static_cast<DWORD>(source.size()), &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  std::vector<uint8_t> src(source.begin(), source.end());
  // The extra byte keeps the vector non-empty even for a size of 0, so data() points at real
  // storage. The header declares just `size` bytes.
  std::vector<uint8_t> dst(size + 1);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof(h);
  h.pbSrc = src.data();
  h.cbSrcLength = static_cast<DWORD>(src.size());
  h.pbDst = dst.data();
  h.cbDstLength = size;
  EXPECT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  d.result = acmStreamConvert(stream, &h, 0);
  // These checks run for broken input too: a conversion that returns an error must still mark the
  // header as done and report a length within the buffer.
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
  EXPECT_LE(h.cbDstLengthUsed, size);
  // Output must end on a whole sample frame, for example a multiple of 4 bytes for 16-bit stereo.
  EXPECT_EQ(h.cbDstLengthUsed % d.pcm.nBlockAlign, 0u);
  d.samples.resize(h.cbDstLengthUsed / 2);
  // An empty vector may return null from data(), which memcpy must not be given even for 0 bytes.
  if (h.cbDstLengthUsed) std::memcpy(d.samples.data(), dst.data(), h.cbDstLengthUsed);
  // Pointers and lengths in the header are still those it was prepared with. It is released before
  // its stream is closed.
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  return d;
}

// Root mean square of the half-open range [from, to). The range must not be empty, as its length
// is the divisor.
double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(AcmTest, ConvertsMp3ToPcmOfTheRightShape) {
  // The songs mix mono with stereo and MPEG 1 with MPEG 2 rates, because both change the frame
  // size and the PCM layout.
  const Song songs[] = {
      {44100, 2, 128, 44100},  // MPEG 1
      {22050, 1, 32, 22050},   // MPEG 2
      {48000, 1, 64, 24000},
      {16000, 2, 48, 8000},
  };
  for (const Song& song : songs) {
    SCOPED_TRACE(testing::Message() << song.rate << " Hz, " << song.channels << " channels, " << song.kbps << " kbps");
    testing_support::TempDir dir;
    std::string mp3 = Encode(dir, song);
    ASSERT_FALSE(mp3.empty());
    // The first byte of a frame's sync word. It shows that no tag precedes the first frame, so
    // cutting 4 bytes below removes exactly its header. The cast matters where char is signed and
    // 0xFF would compare as -1.
    ASSERT_EQ(static_cast<uint8_t>(mp3[0]), 0xFF);
    // The sound layer hands over the file from behind the first frame header.
    Decoded d = Convert(Mp3Format(song), mp3.substr(4));
    ASSERT_EQ(d.result, MMSYSERR_NOERROR);
    EXPECT_EQ(d.pcm.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(d.pcm.nChannels, song.channels);
    EXPECT_EQ(d.pcm.nSamplesPerSec, static_cast<DWORD>(song.rate));
    EXPECT_EQ(d.pcm.wBitsPerSample, 16);
    EXPECT_EQ(d.pcm.nBlockAlign, song.channels * 2);
    EXPECT_EQ(d.pcm.nAvgBytesPerSec, static_cast<DWORD>(song.rate * song.channels * 2));
    // The encoder's delay and its padding of the last frame come on top.
    const int per_frame = song.rate >= 32000 ? 1152 : 576;
    const size_t frames = d.samples.size() / static_cast<size_t>(song.channels);
    EXPECT_GE(frames, static_cast<size_t>(song.frames));
    // For the first song the limit is 44100 + 576 + 529 + 2304 = 47509. With the whole-frame check
    // below, that admits 39 to 41 frames of 1152.
    EXPECT_LE(frames, static_cast<size_t>(song.frames + 576 + 529 + 2 * per_frame));
    EXPECT_EQ(frames % per_frame, 0u);
    // The second quarter lies clear of the silence at the start and the padding at the end. A
    // sine's RMS is its amplitude over the square root of 2, here about 8485, and the tolerance is
    // 1200.
    double rms = Rms(d.samples, d.samples.size() / 4, d.samples.size() / 2);
    EXPECT_NEAR(rms, kAmplitude / std::sqrt(2.0), kAmplitude * 0.1);
    if (song.channels == 2) {
      // The sample count is a multiple of 1152 in stereo, so a quarter of it is even and i starts
      // on a left sample. Lossy coding may part the two channels a little, hence the margin of
      // 300.
      for (size_t i = d.samples.size() / 4; i < d.samples.size() / 2; i += 2)
        ASSERT_NEAR(d.samples[i], d.samples[i + 1], 300) << i;
    }
  }
}

// Decodes one song in a single call and again in small steps, then compares sample by sample.
// State kept between calls, such as a partly received frame, must not change the result.
TEST(AcmTest, AStreamFedInPiecesGivesTheSameSamples) {
  const Song song{44100, 2, 128, 30000};
  testing_support::TempDir dir;
  std::string mp3 = Encode(dir, song);
  ASSERT_FALSE(mp3.empty());
  Decoded whole = Convert(Mp3Format(song), mp3);
  ASSERT_EQ(whole.result, MMSYSERR_NOERROR);

  MPEGLAYER3WAVEFORMAT format = Mp3Format(song);
  WAVEFORMATEX pcm{};
  // Without flags nothing in pcm is a demand, so the zeroed structure is acceptable input.
  ASSERT_EQ(acmFormatSuggest(nullptr, Wfx(format), &pcm, sizeof(pcm), 0), MMSYSERR_NOERROR);
  HACMSTREAM stream = nullptr;
  ASSERT_EQ(acmStreamOpen(&stream, nullptr, Wfx(format), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  std::vector<uint8_t> src(mp3.begin(), mp3.end());
  // Smaller than one decoded stereo frame of 1152 * 4 = 4608 bytes, so a frame cannot come out
  // whole in one call and its rest must survive until the next.
  std::vector<uint8_t> buffer(4096);
  std::vector<int16_t> pieces;
  size_t offset = 0;
  // The bound ends the loop if the converter stops making progress; the comparisons after it then
  // fail instead of the test hanging.
  for (int guard = 0; guard < 10000; ++guard) {
    // Becomes 0 once the source is used up. The passes after that fetch what the stream still
    // holds.
    size_t n = std::min<size_t>(1000, src.size() - offset);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    // Continues at the first byte the converter has not taken, which need not be 1000 bytes after
    // the last start.
    h.pbSrc = src.data() + offset;
    h.cbSrcLength = static_cast<DWORD>(n);
    h.pbDst = buffer.data();
    h.cbDstLength = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    // The end flag goes with empty input alone, since more source follows until then.
    ASSERT_EQ(acmStreamConvert(stream, &h, n == 0 ? ACM_STREAMCONVERTF_END : 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    ASSERT_LE(h.cbSrcLengthUsed, n);
    size_t at = pieces.size();
    pieces.resize(at + h.cbDstLengthUsed / 2);
    if (h.cbDstLengthUsed) std::memcpy(pieces.data() + at, buffer.data(), h.cbDstLengthUsed);
    offset += h.cbSrcLengthUsed;
    // No output while source remains is normal, as the bytes may not complete a frame yet. Silence
    // after an end call means the stream is drained.
    if (n == 0 && h.cbDstLengthUsed == 0) break;
  }
  ASSERT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(offset, src.size());
  // Convert passes no end flag, so equality also shows that its single call holds nothing back.
  EXPECT_EQ(pieces, whole.samples);
}

TEST(AcmTest, BrokenDataIsAnErrorNotACrash) {
  const Song song{22050, 1, 32, 22050};
  MPEGLAYER3WAVEFORMAT format = Mp3Format(song);

  // Plain ASCII contains no 0xFF byte, so no frame sync can be found anywhere in it.
  std::string text;
  while (text.size() < 8000) text += "this is no MPEG audio at all; ";
  Decoded d = Convert(format, text);
  EXPECT_EQ(d.result, MMSYSERR_ERROR);
  EXPECT_TRUE(d.samples.empty());

  std::string noise;
  // A fixed seed gives the same noise on each run. The unsigned arithmetic wraps by definition,
  // and the top byte is taken because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    noise.push_back(static_cast<char>(seed >> 24));
  }
  Convert(format, noise);  // any result, within its buffers

  testing_support::TempDir dir;
  std::string mp3 = Encode(dir, song);
  ASSERT_FALSE(mp3.empty());
  // A cut file gives the frames that are whole.
  d = Convert(format, mp3.substr(4, 1500));
  EXPECT_EQ(d.result, MMSYSERR_NOERROR);
  EXPECT_GT(d.samples.size(), 0u);
  EXPECT_LT(d.samples.size(), 22050u);
  // Frames with damage in their middle are skipped or decoded, never read past.
  std::string damaged = mp3;
  // The step of 97 is shorter than a frame of at least 104 bytes, so each whole frame from byte
  // 600 on is hit. The value 0xFF also imitates the start of a sync word.
  for (size_t i = 600; i < damaged.size(); i += 97) damaged[i] = static_cast<char>(0xFF);
  Convert(format, damaged.substr(4));
}

TEST(AcmTest, RefusesWhatItCannotConvert) {
  // The top byte of the version is the major number.
  EXPECT_EQ(acmGetVersion() >> 24, 4u);
  MPEGLAYER3WAVEFORMAT mp3 = Mp3Format({44100, 2, 128, 0});
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = 1;
  // The source is stereo and the flag insists on one channel: the converter does not mix down.
  EXPECT_EQ(acmFormatSuggest(nullptr, Wfx(mp3), &pcm, sizeof(pcm), ACM_FORMATSUGGESTF_NCHANNELS), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmFormatSuggest(nullptr, Wfx(mp3), &pcm, sizeof(pcm), 1), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmFormatSuggest(reinterpret_cast<HACMDRIVER>(1), Wfx(mp3), &pcm, sizeof(pcm), 0), MMSYSERR_INVALHANDLE);
  // Eight bytes cannot hold even the 16 bytes of fields before cbSize.
  EXPECT_EQ(acmFormatSuggest(nullptr, Wfx(mp3), &pcm, 8, 0), MMSYSERR_INVALPARAM);
  WAVEFORMATEX wav{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_EQ(acmFormatSuggest(nullptr, &wav, &pcm, sizeof(pcm), 0), ACMERR_NOTPOSSIBLE);
  // A 16-byte destination gets the fields before cbSize.
  uint8_t small[17];
  // The byte behind the 16 declared ones keeps this pattern unless the call writes too far.
  std::memset(small, 0xAB, sizeof(small));
  ASSERT_EQ(acmFormatSuggest(nullptr, Wfx(mp3), reinterpret_cast<LPWAVEFORMATEX>(small), 16, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(small[16], 0xAB);
  // Gives pcm the complete matching format that the opens below rely on.
  ASSERT_EQ(acmFormatSuggest(nullptr, Wfx(mp3), &pcm, sizeof(pcm), 0), MMSYSERR_NOERROR);

  // Starts non-null so that the query has to reset it: a query checks the formats and leaves no
  // stream to close.
  HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, Wfx(mp3), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, Wfx(mp3), &pcm, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, Wfx(mp3), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, Wfx(mp3), &pcm, nullptr, 0, 0, 0x100), MMSYSERR_INVALFLAG);
  struct BadPcm {
    WORD tag, channels;
    DWORD rate;
    WORD bits;
  };
  // Each case departs from the matching format in one way: sample width, rate, channel count or
  // tag.
  for (const BadPcm& b : {BadPcm{WAVE_FORMAT_PCM, 2, 44100, 8}, BadPcm{WAVE_FORMAT_PCM, 2, 22050, 16},
                          BadPcm{WAVE_FORMAT_PCM, 1, 44100, 16}, BadPcm{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0}}) {
    // Block size and byte rate are derived from the case, 2 * 8 / 8 = 2 for the first, so the
    // structure agrees with itself and is refused for the mismatch alone.
    WAVEFORMATEX dst{b.tag, b.channels, b.rate, 0, static_cast<WORD>(b.channels * b.bits / 8), b.bits, 0};
    dst.nAvgBytesPerSec = b.rate * dst.nBlockAlign;
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, Wfx(mp3), &dst, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  }
  MPEGLAYER3WAVEFORMAT odd_rate = mp3;
  // Not a sampling rate that layer 3 knows. The change is made on a copy because mp3 is opened
  // again below.
  odd_rate.wfx.nSamplesPerSec = 44000;
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, Wfx(odd_rate), &pcm, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);

  ASSERT_EQ(acmStreamOpen(&stream, nullptr, Wfx(mp3), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  DWORD size = 0;
  EXPECT_EQ(acmStreamSize(stream, 1000, &size, 0x10), MMSYSERR_INVALFLAG);
  ASSERT_EQ(acmStreamSize(stream, 1000, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_GE(size, 3u * 1152 * 4);  // 1000 bytes hold over two frames of 418 bytes
  uint8_t src[64] = {};
  // Twice the declared 128 bytes, so the oversized length tried below still describes real memory.
  std::vector<uint8_t> dst(256);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof(h);
  h.pbSrc = src;
  h.cbSrcLength = sizeof(src);
  h.pbDst = dst.data();
  h.cbDstLength = 128;
  EXPECT_EQ(acmStreamConvert(stream, &h, 0), ACMERR_UNPREPARED);
  // Too small for the structure, and therefore refused; the right size is restored before the next
  // attempt.
  h.cbStruct = 8;
  EXPECT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_INVALPARAM);
  h.cbStruct = sizeof(h);
  EXPECT_EQ(acmStreamPrepareHeader(stream, &h, 1), MMSYSERR_INVALFLAG);
  ASSERT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  // Room is checked against the length given at preparation, not against the header's present
  // value.
  h.cbDstLength = 256;  // more than was prepared
  EXPECT_EQ(acmStreamConvert(stream, &h, 0), MMSYSERR_INVALPARAM);
  h.cbDstLength = 128;
  EXPECT_EQ(acmStreamConvert(stream, &h, 0x1000), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamConvert(stream, &h, 0), MMSYSERR_NOERROR);  // 64 zero bytes: too little to judge
  EXPECT_EQ(h.cbDstLengthUsed, 0u);
  // Unpreparing needs the length used at preparation. The refusal leaves the header prepared, so
  // it succeeds once 64 is back.
  h.cbSrcLength = 32;
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_INVALPARAM);
  h.cbSrcLength = sizeof(src);
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  // A closed handle must be recognised as such by the calls below as well.
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamSize(stream, 1000, &size, 0), MMSYSERR_INVALHANDLE);
  // The header is unprepared by now, yet the handle error is expected, so the handle has to be
  // checked first.
  EXPECT_EQ(acmStreamConvert(stream, &h, 0), MMSYSERR_INVALHANDLE);
}

}  // namespace
