// Writes raw AVI files field by field, as old tools wrote them: one uncompressed 24-bit video
// stream, a "00db" chunk a frame (an empty frame is an empty chunk) and an idx1 index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct RawAvi {
  int width = 32;
  int height = 24;
  uint32_t rate = 15;  // frames per second are rate / scale
  uint32_t scale = 1;
  std::vector<std::string> frames;  // bottom-up BGR rows of width x height
  std::string format_tail;          // bytes after the 40-byte header in the stream's format
  std::string Build() const;
};

}  // namespace tools
