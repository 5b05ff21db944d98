// Writes Windows bitmap files (".bmp"): 8 bits with a colour table, or 24 bits; bottom-up as
// usual, or top-down (negative height).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

// colour(x, y) gives 0x00RRGGBB for 24 bits, or a palette index for 8 bits.
std::string WriteBmp24(int width, int height, const std::function<uint32_t(int, int)>& colour, bool top_down = false);
std::string WriteBmp8(int width, int height, const std::vector<uint32_t>& palette_rgb,
                      const std::function<uint32_t(int, int)>& index, bool top_down = false);

}  // namespace tools
