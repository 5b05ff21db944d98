#include "engine/graphics/antimap.h"

// Being written: nothing is built or drawn yet.
bool BuildAntiMap(const platform::PixelBuffer&, std::vector<uint8_t>*) { return false; }
bool TrimAntiEdges(int, int, int*, int*, win::RECT*) { return false; }
bool BlendAntiMap(const uint8_t*, size_t, const platform::PixelBuffer&, const win::RECT&, const platform::PixelBuffer&, int,
                  int, BlitPath) {
  return false;
}
