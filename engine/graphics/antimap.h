// Edge maps of pictures drawn with a colour key, and the smoothing blend that walks them
// (CreateAntiMap's builder and BltAnti's decoder). The map is the ".ant" file's bytes: the rows
// from the top, each a run of items ended by 0xFF; 0x00 one unmarked pixel, 0x0F + 16-bit
// little-endian count that many unmarked pixels, any other byte one marked cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/graphics/blitters.h"
#include "engine/graphics/pixel_view.h"
#include "platform/win/types.h"

// Cell bits: which neighbour lies across the outline, whether the pixel is opaque, distance.
constexpr uint8_t kAntiRight = 0x80;
constexpr uint8_t kAntiLeft = 0x40;
constexpr uint8_t kAntiBelow = 0x20;
constexpr uint8_t kAntiAbove = 0x10;
constexpr uint8_t kAntiOpaque = 0x08;
constexpr uint8_t kAntiDistance = 0x07;

// Builds the encoded edge map of a picture (16, 24 or 32 bits; a pixel is opaque when any of
// its bytes is non-zero). false for another depth, an empty picture or no memory.
bool BuildAntiMap(const PixelView& picture, std::vector<uint8_t>* map);

// BltAnti's rule for the destination's outermost rows and columns: a block that starts at
// column 0 or row 0, or ends at the destination's width or height, loses that column or row
// (in the source rectangle and at the point alike). false when nothing is left.
bool TrimAntiEdges(int dst_width, int dst_height, int* x, int* y, win::RECT* src_rect);

// Smooths the outline of the picture src (the whole source surface, with the map's cells) that
// was just drawn with its rectangle src_rect at (x, y) on dst (the whole destination surface).
// The rectangle is intersected with the source, clipped to the destination and trimmed as
// above here, so the caller may pass it as given. Vector path: per channel
// ((B × (256 − w)) >> 8) + ((N × w) >> 8) with w 128, 64, 30 by distance; plain path: the
// halving form. The map is read only within map_size bytes, the destination written only
// inside the trimmed block, and partners only read inside the two surfaces; cells that would
// reach outside, or carry no side bit or a distance other than 1..3, are left alone.
// false (nothing drawn) when the depths differ or are not 16, 24 or 32.
bool BlendAntiMap(const uint8_t* map, size_t map_size, const PixelView& src, const win::RECT& src_rect,
                  const PixelView& dst, int x, int y, BlitPath path = BlitPath::Auto);
