// The frame picture of the frame and menu tests: every tile and arrow cell one colour of its own
// with one black (keyed) pixel in its middle, and pixel access to 32-bit surfaces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/graphics/surface.h"
#include "tools/bmp/bmp_writer.h"

namespace frame_test {

constexpr int kPictureWidth = 216;
constexpr int kPictureHeight = 164;

// 0x00RRGGBB of tile (column, row) of the 3×3 block.
constexpr uint32_t TileColour(int column, int row) {
  return static_cast<uint32_t>(0x40 + 0x40 * column) << 16 | static_cast<uint32_t>(0x40 + 0x40 * row) << 8 | 0x20;
}
// Of the arrow cell for a state (0 to 2) and direction (0 up, 1 down).
constexpr uint32_t ArrowColour(int state, int direction) {
  return static_cast<uint32_t>(0x50 + 0x50 * state) << 16 | static_cast<uint32_t>(0x30 + 0x90 * direction) << 8 | 0xE0;
}

inline uint32_t PictureAt(int x, int y) {
  if (x < 60 && y < 72) {
    if (x % 20 == 10 && y % 24 == 12) return 0;  // the keyed hole
    return TileColour(x / 20, y / 24);
  }
  for (int state = 0; state < 3; ++state) {
    const int left = 8 + 80 * state;
    if (x < left || x >= left + 48) continue;
    for (int direction = 0; direction < 2; ++direction) {
      const int top = direction == 0 ? 88 : 126;
      if (y >= top && y < top + 38) return ArrowColour(state, direction);
    }
  }
  return 0;
}

inline std::string FramePicture() {
  return tools::WriteBmp24(kPictureWidth, kPictureHeight, [](int x, int y) { return PictureAt(x, y); });
}

// Reads or writes the pixels of a 32-bit surface as 0x00RRGGBB.
class Pixels {
 public:
  explicit Pixels(IDDSurface* surface) : surface_(surface) {
    desc_ = EmptySurfaceDesc();
    ok_ = win::SUCCEEDED(surface_->Lock(nullptr, &desc_, win::DDLOCK_WAIT, nullptr));
    EXPECT_TRUE(ok_);
    EXPECT_EQ(desc_.ddpfPixelFormat.dwRGBBitCount, 32u);
  }
  ~Pixels() {
    if (ok_) surface_->Unlock(nullptr);
  }
  int width() const { return static_cast<int>(desc_.dwWidth); }
  int height() const { return static_cast<int>(desc_.dwHeight); }
  uint32_t* Row(int y) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(desc_.lpSurface) + y * desc_.lPitch);
  }
  uint32_t At(int x, int y) { return ok_ ? Row(y)[x] & 0xFFFFFF : 0xDEADBEEF; }
  void Put(int x, int y, uint32_t colour) {
    if (ok_) Row(y)[x] = colour;
  }
  void FillWith(const std::function<uint32_t(int, int)>& colour) {
    for (int y = 0; ok_ && y < height(); ++y)
      for (int x = 0; x < width(); ++x) Row(y)[x] = colour(x, y);
  }

 private:
  IDDSurface* surface_;
  win::DDSURFACEDESC2 desc_;
  bool ok_ = false;
};

}  // namespace frame_test
