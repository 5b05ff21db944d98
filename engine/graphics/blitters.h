// The pixel loops of the software blits and fills (BltAlpha, BltAdd, BltSub, FillAdd, FillSub)
// on memory that the surface layer has already locked and clipped. 16-bit pixels go through the
// three colour masks, 24- and 32-bit pixels byte by byte (blue, green, red from the lowest
// address). Two paths, the vector unit's and plain integer code, give the same pixels.
#pragma once

#include <cstdint>

#include "engine/graphics/pixel_view.h"

// Which loops run. Auto asks HasMMX on the call, as the surface layer always did.
enum class BlitPath { Auto, Plain, Vector };

// 1 when the processor has the vector unit the fast loops use (CPUID 1, EDX bit 26), else 0.
// The processor is asked on the first call only; later calls give that answer.
int HasMMX();
// Tests and benches: 0 or 1 fixes the answer of HasMMX; -1 gives the processor's answer again.
void SetHasMMXForTest(int answer);
// Auto resolved to Plain or Vector.
BlitPath ResolveBlitPath(BlitPath path);

// The effect bits of DDBLTFX that the blits honour.
constexpr uint32_t kBlitMirrorLeftRight = 0x2;  // each source row is read from right to left
constexpr uint32_t kBlitMirrorUpDown = 0x4;     // source rows are read from the last to the first

// One blit: the first pixels of the locked source and destination rectangles, both width ×
// height. Mirroring only changes the order in which the source is read; the destination is
// written left to right, top to bottom.
struct BlitBlock {
  const uint8_t* src = nullptr;
  int src_pitch = 0;
  uint8_t* dst = nullptr;
  int dst_pitch = 0;
  int width = 0;
  int height = 0;
  PixelLayout format;  // bits 16, 24 or 32; the masks count for 16 only
  int alpha = 256;               // strength a, 1..256 (constant source alpha + 1); clamped
  uint32_t mirror = 0;           // kBlitMirrorLeftRight | kBlitMirrorUpDown
  bool keyed = false;            // BltAlpha: skip source pixels equal to key
  uint32_t key = 0;              // 16-bit: the whole pixel; 24/32-bit: its three colour bytes
};

// One fill: the first pixel of a locked rectangle of width × height.
struct FillBlock {
  uint8_t* dst = nullptr;
  int pitch = 0;
  int width = 0;
  int height = 0;
  PixelLayout format;
  uint32_t colour = 0;  // 0x00BBGGRR; the top byte is ignored
};

// Each returns false and draws nothing when the depth is not 16, 24 or 32, or when a 16-bit
// mask is not one run of at most 8 bits (0 is allowed: that channel stays 0). An empty block
// draws nothing and returns true.
//
// BltAlpha:  (s × a + d × (256 − a)) >> 8 per channel; keyed source pixels left alone.
// BltAdd:    min(max, d + ((s × a) >> 8));  BltSub: max(0, d − ((s × a) >> 8)); source pixels
//            whose colour bits are all 0 left alone.
// FillAdd / FillSub: saturating add or subtract of the colour, 16-bit fields aligned to the top
//            of the pixel first (so a subtract borrows: d − ⌈C / 2^(8−n)⌉).
// Written 16-bit pixels have 0 outside the masks; the fourth byte of a 32-bit pixel keeps its value.
bool BltAlphaPixels(const BlitBlock& block, BlitPath path = BlitPath::Auto);
bool BltAddPixels(const BlitBlock& block, BlitPath path = BlitPath::Auto);
bool BltSubPixels(const BlitBlock& block, BlitPath path = BlitPath::Auto);
bool FillAddPixels(const FillBlock& block, BlitPath path = BlitPath::Auto);
bool FillSubPixels(const FillBlock& block, BlitPath path = BlitPath::Auto);
