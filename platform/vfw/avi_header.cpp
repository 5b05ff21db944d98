/*
 * Walks the nested chunks of a RIFF file to collect one AviStreamHeader per stream. ReadAviHeaders
 * checks the signature and looks for the first "hdrl" list, ReadHeaderList goes through its "strl"
 * lists, and ReadStreamList fills one record from each. All three step with ReadChunk, which
 * yields a chunk's data offset and the next chunk's offset, and all file access goes through
 * Reader, which knows the file's real size. The first error ends the walk and is returned as it
 * is.
 */
#include "platform/vfw/avi_header.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/bytes/byte_reader.h"
#include "platform/vfw/vfw.h"

namespace win::vfw {

namespace {

// Bounds against hostile files.
constexpr uint32_t kMaxFormatBytes = 1u << 20;
constexpr size_t kMaxStreams = 64;
// Counted separately by each list walk, not over the whole file.
constexpr int kMaxChunks = 4096;

using platform::ByteReader;

// Borrows the FILE without closing it; AVIStreamOpenFromFileA does that. Each read seeks first, so
// calls may come in any order.
class Reader {
 public:
  Reader(std::FILE* f, uint64_t size) : f_(f), size_(size) {}
  uint64_t size() const { return size_; }
  // Reads n bytes at offset; false when they are not all in the file.
  bool Read(uint64_t at, void* out, size_t n) {
    // Subtracting after the first test cannot wrap, as at + n could: with size 100, at 96 and n 8,
    // only 4 bytes remain and the read is refused.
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
  ByteReader fields(head, sizeof head);
  c.id = fields.U32();
  c.size = fields.U32();
  c.data = at + 8;
  // The sum is 64-bit, so a huge size cannot wrap. Data at 108 with size 5 gives next = 114,
  // skipping one pad byte.
  c.next = c.data + c.size + (c.size & 1u);
  if (c.data + c.size > end) {
    // Running past the real file means it was cut short; running past only the enclosing list
    // means the sizes contradict each other.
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
      // The fields up to dwSampleSize take 48 bytes, and the four 16-bit rectangle sides bring it
      // to 56.
      if (c.size < 48) return AVIERR_BADFORMAT;
      uint8_t h[56] = {};
      if (!r.Read(c.data, h, c.size >= 56 ? 56 : 48)) return AVIERR_FILEREAD;
      ByteReader fields(h, sizeof h);  // a 48-byte header leaves the frame rectangle 0
      s.fccType = fields.U32();
      s.fccHandler = fields.U32();
      s.dwFlags = fields.U32();
      s.wPriority = fields.U16();
      s.wLanguage = fields.U16();
      s.dwInitialFrames = fields.U32();
      s.dwScale = fields.U32();
      s.dwRate = fields.U32();
      s.dwStart = fields.U32();
      s.dwLength = fields.U32();
      s.dwSuggestedBufferSize = fields.U32();
      s.dwQuality = fields.U32();
      s.dwSampleSize = fields.U32();
      for (int16_t& side : s.rcFrame) side = fields.I16();
      have_header = true;
    } else if (c.id == mmioFOURCC('s', 't', 'r', 'f')) {
      // Checked before the resize, so a false size cannot force a large allocation.
      if (c.size > kMaxFormatBytes) return AVIERR_BADFORMAT;
      s.format.resize(c.size);
      if (c.size && !r.Read(c.data, s.format.data(), c.size)) return AVIERR_FILEREAD;
    } else if (c.id == mmioFOURCC('s', 't', 'r', 'n')) {
      char name[64] = {};
      // At most 63 bytes are taken; strnlen then drops the terminator and anything after it.
      size_t n = c.size < sizeof name - 1 ? c.size : sizeof name - 1;
      if (!r.Read(c.data, name, n)) return AVIERR_FILEREAD;
      s.name.assign(name, strnlen(name, n));
    }
    at = c.next;
  }
  // A missing "strf" is no error here: format stays empty, and AVIStreamOpenFromFileA refuses that
  // for video.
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
      if (ByteReader(type, sizeof type).U32() == mmioFOURCC('s', 't', 'r', 'l')) {
        if (streams.size() >= kMaxStreams) return AVIERR_BADFORMAT;
        AviStreamHeader s;
        HRESULT hr = ReadStreamList(r, c.data + 4, c.data + c.size, s);
        if (hr != AVIERR_OK) return hr;
        // Added only once fully read, in file order: AVIStreamOpenFromFileA uses the position here
        // as the stream's ordinal.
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
  ByteReader head(riff, sizeof riff);
  if (!head.Match("RIFF", 4)) return AVIERR_BADFORMAT;
  const uint32_t length = head.U32();
  if (!head.Match("AVI ", 4)) return AVIERR_BADFORMAT;
  // A file cut short still says its whole length: its chunks are looked for in what is there.
  uint64_t end = 8 + static_cast<uint64_t>(length);
  if (end > r.size()) end = r.size();
  uint64_t at = 12;
  HRESULT result = AVIERR_OK;
  for (int n = 0; at + 8 <= end && n < kMaxChunks; ++n) {
    Chunk c;
    // No upper bound here, so a list reaching past the clamped end can still be entered; Reader
    // refuses bytes that are not there.
    if (!ReadChunk(r, at, ~0ull, c, result)) return result;
    if (c.id == mmioFOURCC('L', 'I', 'S', 'T') && c.size >= 4) {
      uint8_t type[4];
      if (!r.Read(c.data, type, 4)) return AVIERR_FILEREAD;
      if (ByteReader(type, sizeof type).U32() == mmioFOURCC('h', 'd', 'r', 'l')) {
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
