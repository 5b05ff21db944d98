#include "platform/pixels/fill.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// A 2- or 4-byte pixel value, repeated through v, into [p, end) (16 bytes or more): 256 bytes a
// step while they last, then 32, the last 16 ending at end, since a clear writes whole screens a
// frame. The pattern repeats every 4 bytes, so stores that overlap write what is there.
__attribute__((target("avx2"))) void FillBytesWide(uint8_t* p, uint8_t* end, __m128i v) {
  const __m256i w = _mm256_broadcastsi128_si256(v);
  for (; end - p >= 256; p += 256) {
    for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * k), w);
  }
  for (; end - p >= 32; p += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), w);
  if (end - p > 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  if (p != end) _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), v);
}

bool WideFill() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}
#endif

// One 2- or 4-byte pixel value into count pixels from p.
void FillRun(uint8_t* p, size_t count, int bytes, uint32_t value) {
#if defined(__x86_64__) || defined(__i386__)
  if (count * static_cast<size_t>(bytes) >= 16 && WideFill()) {
    const __m128i v =
        bytes == 2 ? _mm_set1_epi16(static_cast<int16_t>(value)) : _mm_set1_epi32(static_cast<int32_t>(value));
    FillBytesWide(p, p + count * static_cast<size_t>(bytes), v);
    return;
  }
#endif
  if (bytes == 2)
    std::fill(reinterpret_cast<uint16_t*>(p), reinterpret_cast<uint16_t*>(p) + count, static_cast<uint16_t>(value));
  else
    std::fill(reinterpret_cast<uint32_t*>(p), reinterpret_cast<uint32_t*>(p) + count, value);
}

}  // namespace

// Pixels of 2 or 4 bytes go in runs; whole rows that follow one another without a gap are one.
void FillPixels(const PixelBuffer& pb, int x0, int y0, int x1, int y1, uint32_t value) {
  if (x0 >= x1 || y0 >= y1) return;
  const int bytes = static_cast<int>(pb.format.BytesPerPixel());
  if (bytes != 2 && bytes != 4) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) pb.WritePixel(x, y, value);
    return;
  }
  if (x0 == 0 && x1 == pb.width && pb.pitch == pb.width * bytes) {
    FillRun(pb.Row(y0), static_cast<size_t>(y1 - y0) * static_cast<size_t>(pb.width), bytes, value);
    return;
  }
  for (int y = y0; y < y1; ++y)
    FillRun(pb.Row(y) + static_cast<std::ptrdiff_t>(x0) * bytes, static_cast<size_t>(x1 - x0), bytes, value);
}

void PendingFill::Start(const PixelBuffer& pb, uint32_t value) {
  if (!pb.Valid()) {
    Drop();
    return;
  }
  pending_.assign(static_cast<size_t>(pb.height), 1);
  left_ = pb.height;
  value_ = value;
}

void PendingFill::Drop() {
  pending_.clear();
  left_ = 0;
}

// Runs of pending rows go to FillPixels whole.
void PendingFill::FillRows(const PixelBuffer& pb, int top, int bottom) {
  top = std::max(top, 0);
  bottom = std::min({bottom, pb.height, static_cast<int>(pending_.size())});
  int y = top;
  while (y < bottom) {
    if (!pending_[static_cast<size_t>(y)]) {
      ++y;
      continue;
    }
    const int first = y;
    while (y < bottom && pending_[static_cast<size_t>(y)]) pending_[static_cast<size_t>(y++)] = 0;
    FillPixels(pb, 0, first, pb.width, y, value_);
    left_ -= y - first;
  }
  if (left_ == 0) pending_.clear();
}

}  // namespace platform
