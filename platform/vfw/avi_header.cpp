#include "platform/vfw/avi_header.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/vfw/vfw.h"

namespace win::vfw {

namespace {

// Bounds against hostile files.
constexpr uint32_t kMaxFormatBytes = 1u << 20;
constexpr size_t kMaxStreams = 64;
constexpr int kMaxChunks = 4096;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

class Reader {
 public:
  Reader(std::FILE* f, uint64_t size) : f_(f), size_(size) {}
  uint64_t size() const { return size_; }
  // Reads n bytes at offset; false when they are not all in the file.
  bool Read(uint64_t at, void* out, size_t n) {
    if (at > size_ || n > size_ - at) return false;
    if (fseeko(f_, static_cast<off_t>(at), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, f_) == n;
  }

 private:
  std::FILE* f_;
  uint64_t size_;
};

struct Chunk {
  uint32_t id = 0;
  uint32_t size = 0;
  uint64_t data = 0;  // offset of the chunk's data
  uint64_t next = 0;  // offset of the chunk after it (sizes are padded to even)
};

// The chunk at `at` inside [.., end); false (result set) when it does not fit.
bool ReadChunk(Reader& r, uint64_t at, uint64_t end, Chunk& c, HRESULT& result) {
  uint8_t head[8];
  if (at + 8 > end) {
    result = AVIERR_BADFORMAT;
    return false;
  }
  if (!r.Read(at, head, 8)) {
    result = AVIERR_FILEREAD;
    return false;
  }
  c.id = Le32(head);
  c.size = Le32(head + 4);
  c.data = at + 8;
  c.next = c.data + c.size + (c.size & 1u);
  if (c.data + c.size > end) {
    result = c.data + c.size > r.size() ? AVIERR_FILEREAD : AVIERR_BADFORMAT;
    return false;
  }
  return true;
}

HRESULT ReadStreamList(Reader& r, uint64_t at, uint64_t end, AviStreamHeader& s) {
  HRESULT result = AVIERR_OK;
  bool have_header = false;
  for (int n = 0; at + 8 <= end && n < kMaxChunks; ++n) {
    Chunk c;
    if (!ReadChunk(r, at, end, c, result)) return result;
    if (c.id == mmioFOURCC('s', 't', 'r', 'h')) {
      if (c.size < 48) return AVIERR_BADFORMAT;
      uint8_t h[56] = {};
      if (!r.Read(c.data, h, c.size >= 56 ? 56 : 48)) return AVIERR_FILEREAD;
      s.fccType = Le32(h);
      s.fccHandler = Le32(h + 4);
      s.dwFlags = Le32(h + 8);
      s.wPriority = Le16(h + 12);
      s.wLanguage = Le16(h + 14);
      s.dwInitialFrames = Le32(h + 16);
      s.dwScale = Le32(h + 20);
      s.dwRate = Le32(h + 24);
      s.dwStart = Le32(h + 28);
      s.dwLength = Le32(h + 32);
      s.dwSuggestedBufferSize = Le32(h + 36);
      s.dwQuality = Le32(h + 40);
      s.dwSampleSize = Le32(h + 44);
      for (int i = 0; i < 4; ++i) s.rcFrame[i] = static_cast<int16_t>(Le16(h + 48 + 2 * i));
      have_header = true;
    } else if (c.id == mmioFOURCC('s', 't', 'r', 'f')) {
      if (c.size > kMaxFormatBytes) return AVIERR_BADFORMAT;
      s.format.resize(c.size);
      if (c.size && !r.Read(c.data, s.format.data(), c.size)) return AVIERR_FILEREAD;
    } else if (c.id == mmioFOURCC('s', 't', 'r', 'n')) {
      char name[64] = {};
      size_t n = c.size < sizeof name - 1 ? c.size : sizeof name - 1;
      if (!r.Read(c.data, name, n)) return AVIERR_FILEREAD;
      s.name.assign(name, strnlen(name, n));
    }
    at = c.next;
  }
  return have_header ? AVIERR_OK : AVIERR_BADFORMAT;
}

HRESULT ReadHeaderList(Reader& r, uint64_t at, uint64_t end, std::vector<AviStreamHeader>& streams) {
  HRESULT result = AVIERR_OK;
  for (int n = 0; at + 8 <= end && n < kMaxChunks; ++n) {
    Chunk c;
    if (!ReadChunk(r, at, end, c, result)) return result;
    uint8_t type[4];
    if (c.id == mmioFOURCC('L', 'I', 'S', 'T') && c.size >= 4) {
      if (!r.Read(c.data, type, 4)) return AVIERR_FILEREAD;
      if (Le32(type) == mmioFOURCC('s', 't', 'r', 'l')) {
        if (streams.size() >= kMaxStreams) return AVIERR_BADFORMAT;
        AviStreamHeader s;
        HRESULT hr = ReadStreamList(r, c.data + 4, c.data + c.size, s);
        if (hr != AVIERR_OK) return hr;
        streams.push_back(std::move(s));
      }
    }
    at = c.next;
  }
  return AVIERR_OK;
}

}  // namespace

HRESULT ReadAviHeaders(std::FILE* file, std::vector<AviStreamHeader>& streams) {
  streams.clear();
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return AVIERR_FILEREAD;
  Reader r(file, static_cast<uint64_t>(st.st_size));
  uint8_t riff[12];
  if (!r.Read(0, riff, sizeof riff)) return AVIERR_BADFORMAT;
  if (Le32(riff) != mmioFOURCC('R', 'I', 'F', 'F') || Le32(riff + 8) != mmioFOURCC('A', 'V', 'I', ' '))
    return AVIERR_BADFORMAT;
  // A file cut short still says its whole length: its chunks are looked for in what is there.
  uint64_t end = 8 + static_cast<uint64_t>(Le32(riff + 4));
  if (end > r.size()) end = r.size();
  uint64_t at = 12;
  HRESULT result = AVIERR_OK;
  for (int n = 0; at + 8 <= end && n < kMaxChunks; ++n) {
    Chunk c;
    if (!ReadChunk(r, at, ~0ull, c, result)) return result;
    if (c.id == mmioFOURCC('L', 'I', 'S', 'T') && c.size >= 4) {
      uint8_t type[4];
      if (!r.Read(c.data, type, 4)) return AVIERR_FILEREAD;
      if (Le32(type) == mmioFOURCC('h', 'd', 'r', 'l')) {
        HRESULT hr = ReadHeaderList(r, c.data + 4, c.data + c.size, streams);
        if (hr != AVIERR_OK) return hr;
        return streams.empty() ? AVIERR_BADFORMAT : AVIERR_OK;
      }
    }
    at = c.next;
  }
  return AVIERR_BADFORMAT;
}

}  // namespace win::vfw
