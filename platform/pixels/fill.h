// Filling pixel memory with one value: at once, or row by row as the rows are first needed.
// Not a Windows interface.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pixels/pixels.h"

namespace platform {

// One pixel value into [x0, x1) x [y0, y1), which lies inside the buffer.
void FillPixels(const PixelBuffer& pb, int x0, int y0, int x1, int y1, uint32_t value);

// A fill of a whole buffer that is not done yet. A clear of a depth buffer is followed by
// another before much is drawn, and drawing touches only some of its rows: each row is filled
// when something first reads or writes it, so a row nothing touches before the next clear is
// never written, and the rows drawn into are filled just before the drawing reads them, while
// they are in the cache. Whoever touches the memory asks for the rows it touches first; the
// buffer (its address, size and format) must stay the same while a fill is pending.
class PendingFill {
 public:
  bool active() const { return left_ > 0; }
  // Whether no row has been filled yet: the whole buffer is to hold value().
  bool untouched() const { return left_ > 0 && left_ == static_cast<int>(pending_.size()); }
  uint32_t value() const { return value_; }
  // Replaces whatever is pending by a fill of every row of pb with value.
  void Start(const PixelBuffer& pb, uint32_t value);
  // Fills the pending rows among [top, bottom), clipped to the buffer.
  void Rows(const PixelBuffer& pb, int top, int bottom) {
    if (left_ > 0) FillRows(pb, top, bottom);
  }
  void All(const PixelBuffer& pb) { Rows(pb, 0, pb.height); }
  // Forgets the fill: the memory is gone.
  void Drop();

 private:
  void FillRows(const PixelBuffer& pb, int top, int bottom);

  std::vector<uint8_t> pending_;  // per row: 1 while it is still to be filled
  int left_ = 0;                  // rows still to be filled
  uint32_t value_ = 0;
};

}  // namespace platform
