// AVIFile: streams of AVI files, their headers and formats, and frames decoded by libavformat
// (the demuxer), libavcodec (the codec) and libswscale (into the DIB).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include "platform/bytes/bitmap_file.h"
#include "platform/kernel/paths.h"
#include "platform/vfw/avi_header.h"
#include "platform/vfw/vfw.h"

namespace win {

// The objects behind PAVISTREAM and PGETFRAME.
class IAVIStream {
 public:
  std::atomic<ULONG> refs{1};
  std::string linux_path;
  AVISTREAMINFOA info{};
  std::vector<uint8_t> format;
  int ordinal = 0;       // the stream's place among the file's streams
  int type_ordinal = 0;  // its place among the streams of its type
};

class IGetFrame {
 public:
  IAVIStream* stream = nullptr;
  int width = 0, height = 0, bits = 24;
  size_t stride = 0;
  std::vector<uint8_t> dib;  // BITMAPINFOHEADER, then the bits
  std::vector<uint8_t> scratch;
  bool shown = false;        // dib holds frame shown_index
  int64_t shown_index = -1;

  AVFormatContext* demuxer = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;  // scratch for the decoder
  AVFrame* held = nullptr;     // the latest frame taken from the decoder
  bool have_held = false;
  int64_t held_index = -1;
  int stream_index = -1;
  AVRational frame_rate_base{1, 1};  // one frame as dwScale / dwRate seconds
  bool input_done = false;   // the demuxer has nothing more; the decoder is draining
  bool output_done = false;  // the decoder has given its last frame
};

namespace {

std::atomic<int> g_init_count{0};

std::mutex g_objects_lock;
std::set<const void*> g_objects;  // live streams and frame decoders

void Track(const void* o) {
  std::lock_guard<std::mutex> l(g_objects_lock);
  g_objects.insert(o);
}
void Untrack(const void* o) {
  std::lock_guard<std::mutex> l(g_objects_lock);
  g_objects.erase(o);
}
bool Live(const void* o) {
  std::lock_guard<std::mutex> l(g_objects_lock);
  return o && g_objects.count(o);
}

// libav's own complaints about broken files stay quiet: failures come back as results.
void QuietLibav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

constexpr int kMaxSide = 16384;

// The fixed fields of a video stream's format (40 bytes or more: checked when the stream opens).
platform::DibHeader VideoFormat(const std::vector<uint8_t>& format) {
  platform::ByteReader r(format.data(), format.size());
  platform::DibHeader h;
  platform::ReadDibFields(r, h);
  return h;
}

// The picture's height whatever the order of its rows; the most negative height, which has no
// positive, counts as none.
int Height(const platform::DibHeader& h) { return h.height == INT32_MIN ? 0 : h.height < 0 ? -h.height : h.height; }
constexpr uint64_t kMaxFrameBytes = 256ull << 20;
// Frames further ahead than this are reached by seeking rather than decoding all between.
constexpr int64_t kSeekAhead = 32;

void CloseInput(IGetFrame* g) {
  if (g->codec) avcodec_free_context(&g->codec);
  if (g->demuxer) avformat_close_input(&g->demuxer);
  g->have_held = false;
  g->held_index = -1;
  g->input_done = g->output_done = false;
  g->stream_index = -1;
}

// Opens the file's demuxer and the video stream's decoder; false when either cannot be had.
bool OpenInput(IGetFrame* g) {
  CloseInput(g);
  const AVInputFormat* avi = av_find_input_format("avi");
  if (!avi) return false;
  std::string url = "file:" + g->stream->linux_path;
  if (avformat_open_input(&g->demuxer, url.c_str(), avi, nullptr) < 0) {
    g->demuxer = nullptr;
    return false;
  }
  // The stream of the same place in the file, else the one of the same place among the videos.
  int index = -1;
  unsigned ordinal = static_cast<unsigned>(g->stream->ordinal);
  if (ordinal < g->demuxer->nb_streams &&
      g->demuxer->streams[ordinal]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    index = static_cast<int>(ordinal);
  } else {
    int seen = 0;
    for (unsigned i = 0; i < g->demuxer->nb_streams; ++i) {
      if (g->demuxer->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      if (seen++ == g->stream->type_ordinal) {
        index = static_cast<int>(i);
        break;
      }
    }
  }
  if (index < 0) {
    CloseInput(g);
    return false;
  }
  AVStream* st = g->demuxer->streams[index];
  for (unsigned i = 0; i < g->demuxer->nb_streams; ++i)
    if (static_cast<int>(i) != index) g->demuxer->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
  if (!decoder) {
    CloseInput(g);
    return false;
  }
  g->codec = avcodec_alloc_context3(decoder);
  if (!g->codec || avcodec_parameters_to_context(g->codec, st->codecpar) < 0) {
    CloseInput(g);
    return false;
  }
  g->codec->thread_count = 1;
  if (avcodec_open2(g->codec, decoder, nullptr) < 0) {
    CloseInput(g);
    return false;
  }
  g->stream_index = index;
  return true;
}

// The frame number of a decoded frame's time stamp.
int64_t FrameIndexOf(IGetFrame* g, int64_t stamp) {
  AVStream* st = g->demuxer->streams[g->stream_index];
  return av_rescale_q_rnd(stamp, st->time_base, g->frame_rate_base,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Takes the next frame from the decoder into g->decoded; false at the end of what can be decoded.
bool NextFrame(IGetFrame* g, int64_t& index) {
  while (!g->output_done) {
    int r = avcodec_receive_frame(g->codec, g->decoded);
    if (r == 0) {
      int64_t stamp = g->decoded->best_effort_timestamp;
      if (stamp == AV_NOPTS_VALUE) stamp = g->decoded->pts;
      index = stamp == AV_NOPTS_VALUE ? g->held_index + 1 : FrameIndexOf(g, stamp);
      return true;
    }
    if (r != AVERROR(EAGAIN)) {
      g->output_done = true;
      break;
    }
    if (g->input_done) {
      g->output_done = true;
      break;
    }
    r = av_read_frame(g->demuxer, g->packet);
    if (r < 0) {
      g->input_done = true;
      avcodec_send_packet(g->codec, nullptr);  // drain
      continue;
    }
    // An empty chunk is a dropped frame (and an empty packet would end the decoder's input).
    if (g->packet->stream_index == g->stream_index && g->packet->size > 0) {
      avcodec_send_packet(g->codec, g->packet);  // a broken packet is skipped
    }
    av_packet_unref(g->packet);
  }
  return false;
}

// Moves the decoder to the key frame at or before `index` (or to the start of the file).
bool SeekTo(IGetFrame* g, int64_t index) {
  AVStream* st = g->demuxer->streams[g->stream_index];
  int64_t stamp = av_rescale_q(index, g->frame_rate_base, st->time_base);
  if (av_seek_frame(g->demuxer, g->stream_index, stamp, AVSEEK_FLAG_BACKWARD) >= 0) {
    avcodec_flush_buffers(g->codec);
    g->have_held = false;
    g->held_index = -1;
    g->input_done = g->output_done = false;
    return true;
  }
  return OpenInput(g);  // from the first frame again
}

// Writes the frame into the DIB, bottom row first.
bool Convert(IGetFrame* g, const AVFrame* f, int64_t index) {
  if (f->width <= 0 || f->height <= 0 || f->format < 0) return false;
  AVPixelFormat out = g->bits == 32 ? AV_PIX_FMT_BGRA : g->bits == 16 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_BGR24;
  g->scaler = sws_getCachedContext(g->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), g->width,
                                   g->height, out, SWS_POINT, nullptr, nullptr, nullptr);
  if (!g->scaler) return false;
  uint8_t* planes[4] = {g->scratch.data(), nullptr, nullptr, nullptr};
  int pitches[4] = {static_cast<int>(g->stride), 0, 0, 0};
  if (sws_scale(g->scaler, f->data, f->linesize, 0, f->height, planes, pitches) != g->height) return false;
  uint8_t* bits = g->dib.data() + sizeof(BITMAPINFOHEADER);
  for (int y = 0; y < g->height; ++y)
    std::memcpy(bits + static_cast<size_t>(g->height - 1 - y) * g->stride,
                g->scratch.data() + static_cast<size_t>(y) * g->stride, g->stride);
  g->shown = true;
  g->shown_index = index;
  return true;
}

void Hold(IGetFrame* g, int64_t index) {
  av_frame_unref(g->held);
  av_frame_move_ref(g->held, g->decoded);
  g->have_held = true;
  g->held_index = index;
}

LPVOID DecodeFrame(IGetFrame* g, int64_t index) {
  if (g->shown && g->shown_index == index) return g->dib.data();
  if (g->have_held && g->held_index == index) return Convert(g, g->held, index) ? g->dib.data() : nullptr;
  if (!g->demuxer && !OpenInput(g)) return nullptr;
  bool behind = g->have_held ? index < g->held_index : false;
  int64_t from = g->have_held ? g->held_index : -1;
  if (behind || index > from + kSeekAhead) {
    if (!SeekTo(g, index)) return nullptr;
  }
  int64_t got = 0;
  while (NextFrame(g, got)) {
    if (got == index) {
      Hold(g, got);
      return Convert(g, g->held, index) ? g->dib.data() : nullptr;
    }
    if (got > index) {
      // No frame of its own (a dropped frame): the one before it shows.
      bool ok = g->have_held && g->held_index < index && Convert(g, g->held, index);
      Hold(g, got);
      return ok ? g->dib.data() : nullptr;
    }
    Hold(g, got);
  }
  // The file ends before the frame: the last one there is shows.
  if (g->have_held && g->held_index < index && Convert(g, g->held, index)) return g->dib.data();
  return nullptr;
}

void FreeGetFrame(IGetFrame* g) {
  CloseInput(g);
  if (g->scaler) sws_freeContext(g->scaler);
  av_packet_free(&g->packet);
  av_frame_free(&g->decoded);
  av_frame_free(&g->held);
  AVIStreamRelease(g->stream);
  delete g;
}

}  // namespace

void AVIFileInit() { g_init_count.fetch_add(1); }

void AVIFileExit() {
  int n = g_init_count.load();
  while (n > 0 && !g_init_count.compare_exchange_weak(n, n - 1)) {
  }
}

HRESULT AVIStreamOpenFromFileA(PAVISTREAM* ppavi, LPCSTR szFile, DWORD fccType, LONG lParam, UINT mode,
                               CLSID* pclsidHandler) {
  if (!ppavi) return AVIERR_BADPARAM;
  *ppavi = nullptr;
  if (g_init_count.load() <= 0) return CO_E_NOTINITIALIZED;
  if (!szFile || lParam < 0) return AVIERR_BADPARAM;
  if (pclsidHandler) {
    std::fprintf(stderr, "AVIStreamOpenFromFile: only the AVI file handler is offered\n");
    return AVIERR_UNSUPPORTED;
  }
  if (mode & 0x0003) return AVIERR_READONLY;  // OF_WRITE, OF_READWRITE: files are only read
  paths::Resolved where = paths::Resolve(szFile);
  if (!where.ok || !where.exists) return AVIERR_FILEOPEN;
  struct stat st {};
  if (stat(where.linux_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AVIERR_FILEOPEN;
  std::FILE* file = std::fopen(where.linux_path.c_str(), "rb");
  if (!file) return AVIERR_FILEOPEN;
  std::vector<vfw::AviStreamHeader> streams;
  HRESULT hr = vfw::ReadAviHeaders(file, streams);
  std::fclose(file);
  if (hr != AVIERR_OK) return hr;

  int found = -1, type_ordinal = 0;
  for (size_t i = 0, seen = 0; i < streams.size(); ++i) {
    if (fccType && streams[i].fccType != fccType) continue;
    if (seen++ == static_cast<size_t>(lParam)) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (found < 0) return AVIERR_NODATA;
  for (int i = 0; i < found; ++i)
    if (streams[i].fccType == streams[found].fccType) ++type_ordinal;
  const vfw::AviStreamHeader& s = streams[found];
  if (s.fccType == streamtypeVIDEO && s.format.size() < sizeof(BITMAPINFOHEADER)) return AVIERR_BADFORMAT;

  auto* stream = new (std::nothrow) IAVIStream();
  if (!stream) return AVIERR_MEMORY;
  stream->linux_path = where.linux_path;
  stream->format = s.format;
  stream->ordinal = found;
  stream->type_ordinal = type_ordinal;
  AVISTREAMINFOA& info = stream->info;
  info.fccType = s.fccType;
  info.fccHandler = s.fccHandler;
  info.dwFlags = s.dwFlags;
  info.dwCaps = 0;
  info.wPriority = s.wPriority;
  info.wLanguage = s.wLanguage;
  info.dwScale = s.dwScale;
  info.dwRate = s.dwRate;
  info.dwStart = s.dwStart;
  info.dwLength = s.dwLength;
  info.dwInitialFrames = s.dwInitialFrames;
  info.dwSuggestedBufferSize = s.dwSuggestedBufferSize;
  info.dwQuality = s.dwQuality;
  info.dwSampleSize = s.dwSampleSize;
  info.rcFrame = RECT{s.rcFrame[0], s.rcFrame[1], s.rcFrame[2], s.rcFrame[3]};
  if (s.fccType == streamtypeVIDEO && info.rcFrame.right <= info.rcFrame.left &&
      info.rcFrame.bottom <= info.rcFrame.top) {
    // An empty frame rectangle stands for the whole picture.
    const platform::DibHeader h = VideoFormat(s.format);
    info.rcFrame = RECT{0, 0, h.width, Height(h)};
  }
  std::snprintf(info.szName, sizeof info.szName, "%s", s.name.c_str());
  Track(stream);
  *ppavi = stream;
  return AVIERR_OK;
}

ULONG AVIStreamAddRef(PAVISTREAM pavi) {
  if (!Live(pavi)) return 0;
  return pavi->refs.fetch_add(1) + 1;
}

ULONG AVIStreamRelease(PAVISTREAM pavi) {
  if (!Live(pavi)) return 0;
  ULONG left = pavi->refs.fetch_sub(1) - 1;
  if (left == 0) {
    Untrack(pavi);
    delete pavi;
  }
  return left;
}

HRESULT AVIStreamInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize) {
  if (!Live(pavi)) return AVIERR_BADHANDLE;
  if (!psi || lSize < 0) return lSize < 0 ? AVIERR_BADSIZE : AVIERR_BADPARAM;
  std::memcpy(psi, &pavi->info, std::min<size_t>(static_cast<size_t>(lSize), sizeof(AVISTREAMINFOA)));
  return AVIERR_OK;
}

HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG /*lPos*/, LPVOID lpFormat, LONG* lpcbFormat) {
  if (!Live(pavi)) return AVIERR_BADHANDLE;
  if (!lpcbFormat) return AVIERR_BADPARAM;
  LONG size = static_cast<LONG>(pavi->format.size());
  if (!lpFormat) {
    *lpcbFormat = size;
    return AVIERR_OK;
  }
  LONG room = *lpcbFormat < 0 ? 0 : *lpcbFormat;
  std::memcpy(lpFormat, pavi->format.data(), static_cast<size_t>(std::min(room, size)));
  *lpcbFormat = size;
  return room < size ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

LONG AVIStreamStart(PAVISTREAM pavi) {
  if (!Live(pavi)) return -1;
  return static_cast<LONG>(pavi->info.dwStart);
}

LONG AVIStreamLength(PAVISTREAM pavi) {
  if (!Live(pavi)) return -1;
  return static_cast<LONG>(pavi->info.dwLength);
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, LPBITMAPINFOHEADER lpbiWanted) {
  if (!Live(pavi) || pavi->info.fccType != streamtypeVIDEO) return nullptr;
  QuietLibav();
  const platform::DibHeader source = VideoFormat(pavi->format);
  int width = source.width;
  int height = Height(source);
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  int bits = source.bit_count == 32 ? 32 : 24;
  if (lpbiWanted && lpbiWanted != AVIGETFRAMEF_BESTDISPLAYFMT) {
    const BITMAPINFOHEADER& w = *lpbiWanted;
    if (w.biCompression != BI_RGB || (w.biBitCount != 16 && w.biBitCount != 24 && w.biBitCount != 32) ||
        w.biWidth != width || w.biHeight != height)
      return nullptr;
    bits = w.biBitCount;
  }
  size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  if (stride * static_cast<size_t>(height) > kMaxFrameBytes) return nullptr;

  auto* g = new (std::nothrow) IGetFrame();
  if (!g) return nullptr;
  g->stream = pavi;
  AVIStreamAddRef(pavi);
  g->width = width;
  g->height = height;
  g->bits = bits;
  g->stride = stride;
  if (pavi->info.dwScale && pavi->info.dwRate)
    g->frame_rate_base = AVRational{static_cast<int>(std::min<DWORD>(pavi->info.dwScale, 0x7FFFFFFF)),
                                    static_cast<int>(std::min<DWORD>(pavi->info.dwRate, 0x7FFFFFFF))};
  g->packet = av_packet_alloc();
  g->decoded = av_frame_alloc();
  g->held = av_frame_alloc();
  bool ok = g->packet && g->decoded && g->held;
  if (ok) {
    g->dib.assign(sizeof(BITMAPINFOHEADER) + stride * static_cast<size_t>(height), 0);
    g->scratch.assign(stride * static_cast<size_t>(height) + 64, 0);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
    std::memcpy(g->dib.data(), &h, sizeof h);
    // The codec must be one that can be decoded; the file is opened here to find out.
    ok = OpenInput(g);
  }
  if (!ok) {
    FreeGetFrame(g);
    return nullptr;
  }
  Track(g);
  return g;
}

LPVOID AVIStreamGetFrame(PGETFRAME pg, LONG lPos) {
  if (!Live(pg)) return nullptr;
  const AVISTREAMINFOA& info = pg->stream->info;
  int64_t index = static_cast<int64_t>(lPos) - info.dwStart;
  if (lPos < 0 || index < 0 || index >= static_cast<int64_t>(info.dwLength)) return nullptr;
  return DecodeFrame(pg, index);
}

HRESULT AVIStreamGetFrameClose(PGETFRAME pg) {
  if (!Live(pg)) return AVIERR_BADHANDLE;
  Untrack(pg);
  FreeGetFrame(pg);
  return AVIERR_OK;
}

}  // namespace win
