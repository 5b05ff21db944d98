/*
 * Decodes MPEG layer 3 to 16-bit PCM with libmpg123 behind the Windows ACM calls. Opening a stream
 * checks both formats, gives it a decoder of its own and enters it in a global table; the handle
 * is the stream's address, and later calls look it up there. A buffer header must be prepared
 * before it is converted, and may be converted many times before it is unprepared. One lock guards
 * the table and another in each stream guards its decoder and prepared headers; the two are never
 * held together.
 */
#include "platform/acm/acm.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace win {

namespace {

// A source without a single frame in this many bytes is no MPEG audio.
constexpr uint64_t kNoFrameLimit = 4096;
// The source goes to the decoder in pieces, so feeding can stop soon after the output is full. A
// source of 40000 bytes goes in as 16384, 16384 and 7232.
constexpr size_t kFeedChunk = 16384;
// Damaged data is skipped while looking for the next frame, but not without end.
constexpr long kResyncLimit = 16384;

bool IsMpegRate(DWORD rate) {
  switch (rate) {
    case 8000: case 11025: case 12000: case 16000: case 22050: case 24000: case 32000: case 44100: case 48000:
      return true;
    default:
      return false;
  }
}

// Only the common WAVEFORMATEX fields count; the extra layer 3 fields behind them are not looked
// at.
bool IsMp3(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_MPEGLAYER3 && (f.nChannels == 1 || f.nChannels == 2) &&
         IsMpegRate(f.nSamplesPerSec);
}

// The derived fields are computed here so that they always agree: 44100 Hz stereo gives a block of
// 4 bytes and 176400 bytes per second.
WAVEFORMATEX Pcm16(DWORD rate, WORD channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

// MPEG 1 layer 3 frames hold 1152 samples; MPEG 2 and 2.5 (the rates below 32 kHz) 576.
int SamplesPerFrame(DWORD rate) { return rate >= 32000 ? 1152 : 576; }

// A copy of what the header held when it was prepared, since the caller can change the header
// afterwards. The header's address is the key by which convert and unprepare find it.
struct Prepared {
  const ACMSTREAMHEADER* header;
  LPBYTE src;
  DWORD src_length;
  LPBYTE dst;
  DWORD dst_length;
};

// The two formats do not change once the stream is open, so acmStreamSize reads them without the
// lock. The rest changes during conversion and needs it.
struct Stream {
  std::mutex lock;
  WAVEFORMATEX src{};
  WAVEFORMATEX dst{};
  mpg123_handle* decoder = nullptr;
  uint64_t fed = 0;          // source bytes given to the decoder since the start
  bool found_frame = false;  // the decoder has found MPEG audio
  std::vector<Prepared> prepared;

  ~Stream() {
    if (decoder) mpg123_delete(decoder);
  }
};

std::mutex g_streams_lock;
std::map<HACMSTREAM, std::shared_ptr<Stream>> g_streams;

// The handle is only compared, never dereferenced, so a closed or unknown one simply gives null.
// The returned pointer keeps the stream alive for the caller even if another thread closes it
// meanwhile.
std::shared_ptr<Stream> Find(HACMSTREAM has) {
  std::lock_guard<std::mutex> g(g_streams_lock);
  auto it = g_streams.find(has);
  return it == g_streams.end() ? nullptr : it->second;
}

// Builds a fresh decoder for a new stream, for a restart and after a decoding error. The old
// decoder is replaced only when the new one is fully set up, so a failure leaves the stream as it
// was. The accepted output formats are cleared before the single wanted one is added, so no other
// rate, channel count or sample type can come out.
bool OpenDecoder(Stream& s) {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  int error = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (!h) return false;
  // A codec that sees only the frames: no gapless trimming, no messages on stderr.
  bool ok = mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) == MPG123_OK &&
            mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | (s.dst.nChannels == 1 ? MPG123_MONO_MIX : MPG123_FORCE_STEREO), 0) == MPG123_OK &&
            mpg123_param(h, MPG123_RESYNC_LIMIT, kResyncLimit, 0) == MPG123_OK && mpg123_format_none(h) == MPG123_OK &&
            mpg123_format(h, static_cast<long>(s.dst.nSamplesPerSec), s.dst.nChannels == 1 ? MPG123_MONO : MPG123_STEREO,
                          MPG123_ENC_SIGNED_16) == MPG123_OK &&
            mpg123_open_feed(h) == MPG123_OK;
  if (!ok) {
    mpg123_delete(h);
    return false;
  }
  if (s.decoder) mpg123_delete(s.decoder);
  s.decoder = h;
  s.fed = 0;
  s.found_frame = false;
  return true;
}

// A smaller size would mean that the caller's structure lacks fields used here; a larger one is
// accepted.
bool ValidHeader(const ACMSTREAMHEADER* h) { return h && h->cbStruct >= sizeof(ACMSTREAMHEADER); }

MMRESULT Unsupported(const char* what) {
  std::fprintf(stderr, "acm: %s\n", what);
  return ACMERR_NOTPOSSIBLE;
}

}  // namespace

DWORD acmGetVersion() { return 0x04000000; }  // 4.00

MMRESULT acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst, DWORD cbwfxDst,
                          DWORD fdwSuggest) {
  if (had) return MMSYSERR_INVALHANDLE;
  if (fdwSuggest & ~ACM_FORMATSUGGESTF_TYPEMASK) return MMSYSERR_INVALFLAG;
  // 16 bytes hold the PCM fields without cbSize. The copy at the end is cut to the given size, so
  // cbSize is then left unwritten.
  if (!pwfxSrc || !pwfxDst || cbwfxDst < 16) return MMSYSERR_INVALPARAM;
  // Copied first, so the result is right even if both pointers name the same structure.
  const WAVEFORMATEX src = *pwfxSrc;
  if (!IsMp3(src)) return ACMERR_NOTPOSSIBLE;
  const WAVEFORMATEX want = Pcm16(src.nSamplesPerSec, src.nChannels);
  // Each flag marks a destination field the caller has already fixed, and a value that differs
  // from the only possible output is refused. Fields without their flag are ignored and
  // overwritten.
  if ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) && pwfxDst->wFormatTag != WAVE_FORMAT_PCM) return ACMERR_NOTPOSSIBLE;
  if ((fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) && pwfxDst->nChannels != want.nChannels) return ACMERR_NOTPOSSIBLE;
  if ((fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && pwfxDst->nSamplesPerSec != want.nSamplesPerSec)
    return ACMERR_NOTPOSSIBLE;
  if ((fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && pwfxDst->wBitsPerSample != 16) return ACMERR_NOTPOSSIBLE;
  std::memcpy(pwfxDst, &want, std::min<DWORD>(cbwfxDst, sizeof(WAVEFORMATEX)));
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                       LPWAVEFILTER pwfltr, DWORD_PTR /*dwCallback*/, DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
  // Cleared before any check, so a failed open leaves a null handle.
  if (phas) *phas = nullptr;
  if (had) return MMSYSERR_INVALHANDLE;
  if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
    return MMSYSERR_INVALFLAG;
  if (!pwfxSrc || !pwfxDst) return MMSYSERR_INVALPARAM;
  if (!(fdwOpen & ACM_STREAMOPENF_QUERY) && !phas) return MMSYSERR_INVALPARAM;
  if (pwfltr) return Unsupported("acmStreamOpen: filters are not offered");
  if (fdwOpen & ACM_STREAMOPENF_ASYNC) return Unsupported("acmStreamOpen: asynchronous streams are not offered");
  const WAVEFORMATEX src = *pwfxSrc;
  const WAVEFORMATEX dst = *pwfxDst;
  if (!IsMp3(src)) return ACMERR_NOTPOSSIBLE;
  // There is no resampling and no mixing of channels, so rate and channel count must equal the
  // source's.
  if (dst.wFormatTag != WAVE_FORMAT_PCM || dst.wBitsPerSample != 16 || dst.nChannels != src.nChannels ||
      dst.nSamplesPerSec != src.nSamplesPerSec || dst.nBlockAlign != dst.nChannels * 2)
    return ACMERR_NOTPOSSIBLE;
  // A query stops here, before any decoder is made, and needs no place for a handle.
  if (fdwOpen & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;

  auto stream = std::make_shared<Stream>();
  stream->src = src;
  stream->dst = Pcm16(src.nSamplesPerSec, src.nChannels);
  if (!OpenDecoder(*stream)) return MMSYSERR_NOMEM;
  // Taken before the move below empties the pointer. The address is unique for as long as the
  // stream is in the table.
  HACMSTREAM handle = reinterpret_cast<HACMSTREAM>(stream.get());
  {
    std::lock_guard<std::mutex> g(g_streams_lock);
    g_streams[handle] = std::move(stream);
  }
  *phas = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes, DWORD fdwSize) {
  std::shared_ptr<Stream> s = Find(has);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (fdwSize & ~ACM_STREAMSIZEF_QUERYMASK) return MMSYSERR_INVALFLAG;
  if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
  const double rate = s->src.nSamplesPerSec;
  const int per_frame = SamplesPerFrame(s->src.nSamplesPerSec);
  const uint64_t block = s->dst.nBlockAlign;
  // The first frame's bit rate stands for the whole stream; 8 kbit/s is the lowest there is.
  const double avg = s->src.nAvgBytesPerSec ? s->src.nAvgBytesPerSec : 1000.0;
  // Average bytes in one frame: at 16000 bytes per second and 44100 Hz, 16000 * 1152 / 44100 is
  // about 418.
  const double frame_bytes = avg * per_frame / rate;
  switch (fdwSize & ACM_STREAMSIZEF_QUERYMASK) {
    case ACM_STREAMSIZEF_SOURCE: {
      // Handled apart because the spare frames below would otherwise give a size for no input.
      if (cbInput == 0) {
        *pdwOutputBytes = 0;
        return MMSYSERR_NOERROR;
      }
      // The division rounds down, and two frames are added on top. 4096 bytes at about 418 per
      // frame give 9 + 2 = 11 frames, or 50688 bytes of stereo PCM.
      uint64_t frames = static_cast<uint64_t>(cbInput / frame_bytes) + 2;
      uint64_t bytes = frames * static_cast<uint64_t>(per_frame) * block;
      if (bytes > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
      *pdwOutputBytes = static_cast<DWORD>(bytes);
      return MMSYSERR_NOERROR;
    }
    case ACM_STREAMSIZEF_DESTINATION: {
      // Only whole frames count: 10000 bytes of stereo output at 1152 samples hold 2 frames of
      // 4608 bytes, which is about 835 source bytes. Room for less than one frame is refused.
      uint64_t frames = cbInput / (static_cast<uint64_t>(per_frame) * block);
      if (frames == 0) return ACMERR_NOTPOSSIBLE;
      *pdwOutputBytes = static_cast<DWORD>(std::min<double>(frames * frame_bytes, 0xFFFFFFFFu));
      return MMSYSERR_NOERROR;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare) {
  std::shared_ptr<Stream> s = Find(has);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (fdwPrepare != 0) return MMSYSERR_INVALFLAG;
  if (!ValidHeader(pash) || !pash->pbSrc || !pash->pbDst) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> g(s->lock);
  // Preparing the same header again succeeds but keeps the buffers and lengths recorded the first
  // time.
  for (const Prepared& p : s->prepared)
    if (p.header == pash) return MMSYSERR_NOERROR;
  s->prepared.push_back({pash, pash->pbSrc, pash->cbSrcLength, pash->pbDst, pash->cbDstLength});
  pash->fdwStatus = (pash->fdwStatus & ~ACMSTREAMHEADER_STATUSF_INQUEUE) | ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert) {
  std::shared_ptr<Stream> s = Find(has);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (fdwConvert & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
    return MMSYSERR_INVALFLAG;
  if (!ValidHeader(pash)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> g(s->lock);
  auto it = std::find_if(s->prepared.begin(), s->prepared.end(), [pash](const Prepared& p) { return p.header == pash; });
  if (it == s->prepared.end() || !(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // The buffers must be the prepared ones, but the lengths may be shorter, as for a last piece.
  if (pash->pbSrc != it->src || pash->pbDst != it->dst || pash->cbSrcLength > it->src_length ||
      pash->cbDstLength > it->dst_length)
    return MMSYSERR_INVALPARAM;
  // A restart drops all decoder state, including PCM not yet fetched, and resets the count of
  // bytes fed.
  if ((fdwConvert & ACM_STREAMCONVERTF_START) && !OpenDecoder(*s)) return MMSYSERR_NOMEM;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  pash->cbSrcLengthUsed = 0;
  pash->cbDstLengthUsed = 0;

  const uint8_t* src = pash->pbSrc;
  uint8_t* dst = pash->pbDst;
  const size_t src_length = pash->cbSrcLength;
  // Cut to whole sample blocks, so a stereo sample is never split: 1001 bytes count as 1000.
  const size_t capacity = pash->cbDstLength - pash->cbDstLength % s->dst.nBlockAlign;
  size_t in = 0, out = 0;
  bool failed = false;
  // Reads before it feeds, because the decoder may still hold PCM from an earlier call. The loop
  // ends when the output is full, the source is used up or decoding fails.
  for (;;) {
    while (out < capacity) {
      size_t done = 0;
      int r = mpg123_read(s->decoder, dst + out, capacity - out, &done);
      out += done;
      // Reports that a stream format was recognised, which is no error; reading simply goes on.
      if (r == MPG123_NEW_FORMAT) {
        s->found_frame = true;
        continue;
      }
      if (r == MPG123_OK) {
        s->found_frame = true;
        // Success without any bytes would otherwise repeat the same read forever.
        if (done == 0) break;
        continue;
      }
      // Needing more data is the normal way out to the feeding step below.
      if (r != MPG123_NEED_MORE && r != MPG123_DONE) failed = true;
      break;
    }
    if (failed || out >= capacity || in >= src_length) break;
    size_t chunk = std::min(kFeedChunk, src_length - in);
    if (mpg123_feed(s->decoder, src + in, chunk) != MPG123_OK) {
      failed = true;
      break;
    }
    in += chunk;
    s->fed += chunk;
  }
  // Counts the bytes handed to the decoder, even if their PCM is still waiting inside it. When the
  // output fills up first, the caller passes the unused rest with the next call.
  pash->cbSrcLengthUsed = static_cast<DWORD>(in);
  pash->cbDstLengthUsed = static_cast<DWORD>(out);
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  if (failed) {
    // Start clean on the next call; what was decoded stands.
    OpenDecoder(*s);
    if (out == 0) return MMSYSERR_ERROR;
  }
  // A short source without a frame is accepted at first, because more may follow: 1000 bytes
  // succeed with no output. The bytes fed add up over the calls until the limit is reached.
  if (!s->found_frame && src_length > 0 && (s->fed >= kNoFrameLimit || (fdwConvert & ACM_STREAMCONVERTF_END)))
    return MMSYSERR_ERROR;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwUnprepare) {
  std::shared_ptr<Stream> s = Find(has);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (fdwUnprepare != 0) return MMSYSERR_INVALFLAG;
  if (!ValidHeader(pash)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> g(s->lock);
  // Stricter than converting: a caller that shortened a length for the last piece must restore it
  // before unpreparing.
  auto it = std::find_if(s->prepared.begin(), s->prepared.end(), [pash](const Prepared& p) { return p.header == pash; });
  if (it == s->prepared.end()) return ACMERR_UNPREPARED;
  // The buffers and lengths must be those it was prepared with.
  if (pash->pbSrc != it->src || pash->cbSrcLength != it->src_length || pash->pbDst != it->dst ||
      pash->cbDstLength != it->dst_length)
    return MMSYSERR_INVALPARAM;
  s->prepared.erase(it);
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
  // With a bad flag the stream stays open, and the handle is looked up only to choose the error.
  if (fdwClose != 0) return Find(has) ? MMSYSERR_INVALFLAG : MMSYSERR_INVALHANDLE;
  // Declared outside the block so that the decoder is deleted after the table's lock is released.
  // If another thread is still converting, its own pointer delays the deletion until that call
  // returns.
  std::shared_ptr<Stream> s;
  {
    std::lock_guard<std::mutex> g(g_streams_lock);
    auto it = g_streams.find(has);
    if (it == g_streams.end()) return MMSYSERR_INVALHANDLE;
    s = std::move(it->second);
    g_streams.erase(it);
  }
  return MMSYSERR_NOERROR;
}

}  // namespace win
