// The rasteriser: triangles and lines in screen space, drawn into pixel memory with the
// fixed-function pixel pipeline (texture stages, colour key, alpha test, depth, blending).
// Internal to platform/d3d; it knows nothing of COM objects, only of pixel memory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d/d3d.h"
#include "platform/pixels/fill.h"
#include "platform/pixels/pixels.h"

namespace win::d3d {

enum class TexFormat { R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4, X8R8G8B8, A8R8G8B8, DuDv88, Other };
enum class TargetFormat { R5G6B5, X1R5G5B5, X8R8G8B8, A8R8G8B8 };

// The texture formats the device reads quickly; Other is read through PixelBuffer::ReadArgb.
TexFormat ClassifyTexture(const DDPIXELFORMAT& pf);
// False for a format the device cannot draw into.
bool ClassifyTarget(const platform::PixelFormat& format, TargetFormat& out);

struct TextureView {
  const platform::PixelBuffer* pixels = nullptr;  // null: no texture, reads white
  TexFormat format = TexFormat::Other;
  bool keyed = false;  // a source colour key is set
  uint32_t key = 0;    // the key's raw texel value, masked
  uint32_t key_mask = 0;
};

struct StageSetup {
  DWORD color_op = D3DTOP_DISABLE;
  DWORD color_arg1 = D3DTA_TEXTURE;
  DWORD color_arg2 = D3DTA_CURRENT;
  DWORD alpha_op = D3DTOP_DISABLE;
  DWORD alpha_arg1 = D3DTA_TEXTURE;
  DWORD alpha_arg2 = D3DTA_CURRENT;
  TextureView texture;
  bool linear_mag = false;
  bool linear_min = false;
  bool clamp_u = false;  // CLAMP, else WRAP
  bool clamp_v = false;
  float bump[4] = {0, 0, 0, 0};  // BUMPENVMAT00, 01, 10, 11
  float lum_scale = 0;
  float lum_offset = 0;
};

// The farthest value of a depth word of bits bits (16, 24 or 32): every bit set.
inline uint32_t DepthMax(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

struct RasterState {
  platform::PixelBuffer* target = nullptr;
  TargetFormat target_format = TargetFormat::X8R8G8B8;
  platform::PixelBuffer* depth = nullptr;  // 16, 24 or 32-bit depth words; null: none
  // The fill pending on depth's rows, done row by row as the primitives that test or write
  // depth reach them; null: none.
  platform::PendingFill* depth_fill = nullptr;
  // Pixels drawn: [left, right) x [top, bottom), inside the target.
  int clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;
  bool z_test = false;
  bool z_write = false;
  DWORD z_func = D3DCMP_LESSEQUAL;
  DWORD z_bias = 0;
  bool alpha_test = false;
  DWORD alpha_func = D3DCMP_ALWAYS;
  DWORD alpha_ref = 0;
  bool blend = false;
  DWORD src_blend = D3DBLEND_ONE;
  DWORD dest_blend = D3DBLEND_ZERO;
  bool color_key = false;
  bool specular = false;    // SPECULARENABLE
  bool flat = false;        // SHADEMODE FLAT: the first vertex's colours
  bool perspective = true;  // TEXTUREPERSPECTIVE
  DWORD cull = D3DCULL_CCW;
  bool last_pixel = true;
  DWORD texture_factor = 0xFFFFFFFF;
  int stage_count = 0;  // stages in use: 0 (the colour is the diffuse colour), 1 or 2
  StageSetup stage[2];
};

// A vertex in screen space: x and y in pixels, z in 0..1, rhw = 1/w > 0; colours 0..255.
struct RasterVertex {
  float x, y, z, rhw;
  float diffuse[4];   // r, g, b, a
  float specular[3];  // r, g, b
  float tex[2][2];    // u, v of the coordinates that stages 0 and 1 use
};

// A triangle's vertices in 1/256 pixels, as the rasteriser rounds them (the fourth a copy of
// the first), its doubled area and the rows [top, bottom) it covers inside the clip rectangle.
struct PlacedTriangle {
  alignas(16) int32_t x[4], y[4];
  int64_t area2;
  int32_t top, bottom;
};

// Whether the rasteriser's triangle set-up (and the device's vertex loops) take their builds for
// AVX2, asked for each state.
bool WideSetup();

class Rasterizer {
 public:
  Rasterizer();
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // Takes the state for the primitives that follow. The pixel memory must stay put until the
  // last primitive of the state is drawn.
  void Begin(const RasterState& state);
  // Culls by winding (screen y grows downward; CCW culls what runs counter-clockwise on the
  // screen), then fills by the top-left rule.
  void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) { triangle_(*impl_, a, b, c); }
  // False when Triangle would draw nothing of a triangle at these screen positions for where it
  // lies alone (culled, without area, far outside, clear of the clip rectangle, or with no
  // pixel column or row inside its bounds): the very test Triangle makes, so that a caller can
  // spare the rest of its vertices' work. Else where it lies, for the Triangle below.
  bool Place(float ax, float ay, float bx, float by, float cx, float cy, PlacedTriangle& placed) const;
  // Triangle for vertices at the screen positions that Place took.
  void Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, const PlacedTriangle& placed);
  void Line(const RasterVertex& a, const RasterVertex& b);

  struct Impl;
  using TriangleFn = void (*)(Impl& r, const RasterVertex& a, const RasterVertex& b, const RasterVertex& c);

 private:
  Impl* impl_;
  TriangleFn triangle_;  // the set-up's build for the state, placement and all
};

}  // namespace win::d3d
