/*
 * Gives read-only access to files through small integer handles, expanding SZDD-compressed ones on
 * demand and passing others through. Opening checks the header, then hands the descriptor to a
 * Stream stored in a global table; seeks and reads find the Stream by its handle. A compressed
 * Stream owns a Decoder that can only run forward, so reading behind what it has produced restarts
 * it from the top. The table lock guards just the slots, and each Stream has its own lock for its
 * position and decoder, so a long read on one handle does not hold up another.
 */
#include "platform/lz/lz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bytes/byte_reader.h"
#include "platform/kernel/paths.h"

namespace win {

namespace {

constexpr size_t kHeaderSize = 14;
constexpr uint8_t kMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
constexpr uint8_t kMethodA = 'A';
constexpr unsigned kWindowSize = 4096;
constexpr unsigned kWindowMask = kWindowSize - 1;
constexpr unsigned kWindowStart = kWindowSize - 16;
constexpr size_t kInputChunk = 32 * 1024;
constexpr size_t kMaxHandles = 256;
constexpr int64_t kMostExpansion = 9;

// pread that rides out signals and short reads; -1 only on a real I/O error.
ssize_t ReadAt(int fd, uint8_t* buf, size_t count, int64_t offset) {
  size_t got = 0;
  while (got < count) {
    // pread leaves the descriptor's own file offset alone, so the offset passed in alone decides
    // what is read.
    ssize_t n = ::pread(fd, buf + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already gathered are given up here; the caller sees only the failure.
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The LZSS expander, run forward on demand. A failure leaves it to be restarted.
class Decoder {
 public:
  // The descriptor is borrowed; Stream closes it.
  Decoder(int fd) : fd_(fd), input_(kInputChunk) { Restart(); }

  void Restart() {
    // The history starts as 4096 spaces with writing at 4080, so a reference to a place not yet
    // written yields spaces. The compressor counts on both values; with others, early references
    // would give wrong bytes.
    window_.fill(0x20);
    write_pos_ = kWindowStart;
    flags_ = 0;
    flag_items_ = 0;
    copy_pos_ = 0;
    copy_left_ = 0;
    produced_ = 0;
    file_offset_ = kHeaderSize;
    in_next_ = 0;
    in_end_ = 0;
  }

  int64_t produced() const { return produced_; }

  // Produces exactly `count` bytes into `out` (or only into the window when out is null).
  // False when the data ends first or the file cannot be read.
  bool Expand(uint8_t* out, int64_t count) {
    int64_t done = 0;
    while (done < count) {
      // A reference can outlast one call: if 10 bytes are wanted of an 18-byte one, copy_left_
      // keeps 8, and these go out first in the next call, before another flag bit is used.
      if (copy_left_ > 0) {
        // Byte by byte, so that a reference overlapping its own output repeats it.
        while (copy_left_ > 0 && done < count) {
          uint8_t c = window_[copy_pos_];
          copy_pos_ = (copy_pos_ + 1) & kWindowMask;
          --copy_left_;
          Emit(c, out, done);
        }
        continue;
      }
      // One flag byte governs the next eight items, lowest bit first: 1 is a literal byte, 0 a
      // two-byte reference.
      if (flag_items_ == 0) {
        uint8_t f;
        if (!NextByte(&f)) return false;
        flags_ = f;
        flag_items_ = 8;
      }
      bool literal = (flags_ & 1) != 0;
      flags_ >>= 1;
      --flag_items_;
      if (literal) {
        uint8_t c;
        if (!NextByte(&c)) return false;
        Emit(c, out, done);
      } else {
        uint8_t b0, b1;
        if (!NextByte(&b0) || !NextByte(&b1)) return false;
        // A reference is a 12-bit absolute window position and a 4-bit length less 3: bytes 0x34
        // 0x12 copy 5 bytes from position 0x134.
        copy_pos_ = b0 | ((b1 & 0xF0u) << 4);
        copy_left_ = (b1 & 0x0Fu) + 3;
      }
    }
    return true;
  }

 private:
  void Emit(uint8_t c, uint8_t* out, int64_t& done) {
    // The byte enters the window even when out is null, since later references may point at it.
    window_[write_pos_] = c;
    write_pos_ = (write_pos_ + 1) & kWindowMask;
    if (out) out[done] = c;
    ++done;
    ++produced_;
  }

  bool NextByte(uint8_t* b) {
    if (in_next_ == in_end_) {
      ssize_t n = ReadAt(fd_, input_.data(), input_.size(), file_offset_);
      // The end of the data and a read error both come back as false and are not told apart
      // further up.
      if (n <= 0) return false;
      file_offset_ += n;
      in_next_ = 0;
      in_end_ = static_cast<size_t>(n);
    }
    *b = input_[in_next_++];
    return true;
  }

  int fd_;
  std::array<uint8_t, kWindowSize> window_;
  unsigned write_pos_;
  unsigned flags_;
  int flag_items_;
  unsigned copy_pos_;
  unsigned copy_left_;
  int64_t produced_;
  std::vector<uint8_t> input_;
  int64_t file_offset_;
  size_t in_next_;
  size_t in_end_;
};

// One open file. It owns the descriptor and closes it when the last shared_ptr goes; copying is
// barred so that it is closed once.
class Stream {
 public:
  Stream(int fd, bool compressed, int64_t expanded_length)
      : fd_(fd), compressed_(compressed), expanded_length_(expanded_length) {
    if (compressed_) decoder_ = std::make_unique<Decoder>(fd_);
  }
  ~Stream() { ::close(fd_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  LONG Seek(LONG offset, INT origin) {
    std::lock_guard<std::mutex> hold(lock_);
    int64_t base;
    switch (origin) {
      case 0: base = 0; break;
      case 1: base = position_; break;
      case 2: {
        int64_t end = Length();
        if (end < 0) return LZERROR_READ;
        base = end;
        break;
      }
      default: return LZERROR_BADVALUE;
    }
    // Worked out in 64 bits, so a sum too large for LONG is caught by the range check instead of
    // wrapping. A target past the end is accepted, and a read there returns 0.
    int64_t target = base + offset;
    if (target < 0 || target > std::numeric_limits<LONG>::max()) return LZERROR_BADVALUE;
    // Only the position moves here; the decoder catches up at the next read.
    position_ = target;
    return static_cast<LONG>(target);
  }

  INT Read(uint8_t* buf, INT count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!compressed_) {
      ssize_t n = ReadAt(fd_, buf, static_cast<size_t>(count), position_);
      if (n < 0) return LZERROR_READ;
      position_ += n;
      return static_cast<INT>(n);
    }
    if (position_ >= expanded_length_) return 0;
    int64_t want = std::min<int64_t>(count, expanded_length_ - position_);
    // Going back means expanding from the start again: at position 100 with 5000 bytes produced,
    // the decoder restarts, drops 100 bytes and then fills buf.
    if (position_ < decoder_->produced()) decoder_->Restart();
    // The first call only brings the window up to the position; in sequential reading its count is
    // 0.
    bool ok = decoder_->Expand(nullptr, position_ - decoder_->produced()) && decoder_->Expand(buf, want);
    if (!ok) {
      // A failed Expand may stop between the bytes of an item, so its state cannot be continued.
      // position_ stays put, and a later read tries from the same place.
      decoder_->Restart();
      return LZERROR_READ;
    }
    position_ += want;
    return static_cast<INT>(want);
  }

 private:
  int64_t Length() const {
    if (compressed_) return expanded_length_;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
  }

  std::mutex lock_;
  int fd_;
  bool compressed_;
  int64_t expanded_length_;
  int64_t position_ = 0;
  std::unique_ptr<Decoder> decoder_;
};

// Handles are indices into this table; a closed slot is reused by the next open.
std::mutex g_table_lock;
std::vector<std::shared_ptr<Stream>> g_streams;

// Hands out a shared_ptr copy, so the stream outlives an LZClose on another thread while the
// caller uses it. A closed slot holds null and looks the same as an unknown handle.
std::shared_ptr<Stream> Find(INT handle) {
  std::lock_guard<std::mutex> hold(g_table_lock);
  if (handle < 0 || static_cast<size_t>(handle) >= g_streams.size()) return nullptr;
  return g_streams[handle];
}

INT Insert(std::shared_ptr<Stream> stream) {
  std::lock_guard<std::mutex> hold(g_table_lock);
  for (size_t i = 0; i < g_streams.size(); ++i) {
    if (!g_streams[i]) {
      g_streams[i] = std::move(stream);
      return static_cast<INT>(i);
    }
  }
  // The stream is dropped on this path, which closes its descriptor.
  if (g_streams.size() >= kMaxHandles) return LZERROR_GLOBALLOC;
  g_streams.push_back(std::move(stream));
  return static_cast<INT>(g_streams.size() - 1);
}

WORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return static_cast<WORD>(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return static_cast<WORD>(ERROR_PATH_NOT_FOUND);
    case EMFILE:
    case ENFILE: return static_cast<WORD>(ERROR_TOO_MANY_OPEN_FILES);
    default: return static_cast<WORD>(ERROR_ACCESS_DENIED);
  }
}

}  // namespace

INT LZOpenFileA(LPSTR lpFileName, LPOFSTRUCT lpReOpenBuf, WORD wStyle) {
  auto fail = [lpReOpenBuf](INT result, DWORD code) {
    if (lpReOpenBuf) lpReOpenBuf->nErrCode = static_cast<WORD>(code);
    return result;
  };
  if (lpReOpenBuf) {
    std::memset(lpReOpenBuf, 0, sizeof(*lpReOpenBuf));
    lpReOpenBuf->cBytes = static_cast<BYTE>(sizeof(OFSTRUCT));
    lpReOpenBuf->fFixedDisk = 1;
    if (lpFileName) {
      // At most 127 characters are copied, so the zero left by the memset above still ends the
      // string.
      size_t n = std::min<size_t>(std::strlen(lpFileName), OFS_MAXPATHNAME - 1);
      std::memcpy(lpReOpenBuf->szPathName, lpFileName, n);
    }
  }
  // Reading only: the access bits must say OF_READ; the sharing bits do not matter here.
  constexpr WORD kShareBits = 0x0070;
  if ((wStyle & ~kShareBits) != OF_READ) return fail(LZERROR_BADVALUE, ERROR_INVALID_PARAMETER);
  if (!lpFileName) return fail(LZERROR_BADINHANDLE, ERROR_INVALID_PARAMETER);

  paths::Resolved where = paths::Resolve(lpFileName);
  if (!where.ok) return fail(LZERROR_BADINHANDLE, ERROR_PATH_NOT_FOUND);
  if (!where.exists)
    return fail(LZERROR_BADINHANDLE, where.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);

  int fd = ::open(where.linux_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(LZERROR_BADINHANDLE, ErrorFromErrno(errno));
  struct stat st;
  // Opening a directory for reading succeeds too, hence the test for a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(LZERROR_BADINHANDLE, ERROR_ACCESS_DENIED);
  }

  uint8_t header[kHeaderSize];
  ssize_t got = ReadAt(fd, header, sizeof(header), 0);
  if (got < 0) {
    ::close(fd);
    return fail(LZERROR_READ, ERROR_READ_FAULT);
  }
  // A file shorter than the eight magic bytes counts as plain; one that has the magic but ends
  // before byte 14 is refused as truncated.
  bool compressed = got >= static_cast<ssize_t>(sizeof(kMagic)) &&
                    std::memcmp(header, kMagic, sizeof(kMagic)) == 0;
  int64_t expanded_length = 0;
  if (compressed) {
    if (got < static_cast<ssize_t>(kHeaderSize)) {
      ::close(fd);
      return fail(LZERROR_READ, ERROR_INVALID_DATA);
    }
    if (header[8] != kMethodA) {
      ::close(fd);
      return fail(LZERROR_UNKNOWNALG, ERROR_INVALID_DATA);
    }
    // The claimed length sits in header bytes 10 to 13, and Stream takes it as the end of the
    // expanded data.
    expanded_length = platform::ByteReader(header, kHeaderSize).From(10).U32();
    // A flag byte and eight two-byte references give at most 8 x 18 bytes from 17: no stream
    // expands to more than nine times its bytes. A larger claim is a broken file, refused here so
    // that no reader sizes a buffer by it.
    if (expanded_length > kMostExpansion * (static_cast<int64_t>(st.st_size) - static_cast<int64_t>(kHeaderSize))) {
      ::close(fd);
      return fail(LZERROR_READ, ERROR_INVALID_DATA);
    }
  }

  // The stream owns the descriptor from here on.
  INT handle = Insert(std::make_shared<Stream>(fd, compressed, expanded_length));
  if (handle < 0) return fail(handle, ERROR_TOO_MANY_OPEN_FILES);
  return handle;
}

LONG LZSeek(INT hFile, LONG lOffset, INT iOrigin) {
  std::shared_ptr<Stream> stream = Find(hFile);
  if (!stream) return LZERROR_BADINHANDLE;
  return stream->Seek(lOffset, iOrigin);
}

INT LZRead(INT hFile, LPSTR lpBuffer, INT cbRead) {
  std::shared_ptr<Stream> stream = Find(hFile);
  if (!stream) return LZERROR_BADINHANDLE;
  if (cbRead < 0 || (cbRead > 0 && !lpBuffer)) return LZERROR_BADVALUE;
  if (cbRead == 0) return 0;
  return stream->Read(reinterpret_cast<uint8_t*>(lpBuffer), cbRead);
}

void LZClose(INT hFile) {
  // Declared outside the block so that the destructor, with its close call, runs after the table
  // lock is released.
  std::shared_ptr<Stream> closing;
  {
    std::lock_guard<std::mutex> hold(g_table_lock);
    if (hFile < 0 || static_cast<size_t>(hFile) >= g_streams.size()) return;
    closing = std::move(g_streams[hFile]);
  }
  // A read still running on another thread keeps the stream until it returns.
}

}  // namespace win
