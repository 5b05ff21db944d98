// The rasteriser's SIMD stages and fused spans against its generic stages: random states and
// primitives drawn both ways into the same starting pixels must leave the same bytes in the
// target and in the depth buffer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "platform/d3d/raster.h"

namespace {

using namespace win;
using namespace win::d3d;
using platform::PixelFormat;
using platform::PixelImage;

class Random {
 public:
  explicit Random(unsigned seed) : gen_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  float Real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen_); }
  bool Bit() { return Int(0, 1) == 1; }
  template <typename T, size_t N>
  T Pick(const T (&items)[N]) {
    return items[Int(0, static_cast<int>(N) - 1)];
  }

 private:
  std::mt19937 gen_;
};

struct Texture {
  PixelImage image;
  TexFormat format = TexFormat::Other;
};

// A texture of a few colours, black (the key) among them, so that keyed texels come up often.
Texture MakeTexture(Random& rnd) {
  struct Kind {
    PixelFormat pf;
    TexFormat format;
  };
  const Kind kinds[] = {{PixelFormat::Rgb565(), TexFormat::R5G6B5},
                        {PixelFormat::Rgb555(), TexFormat::X1R5G5B5},
                        {PixelFormat::Xrgb8888(), TexFormat::X8R8G8B8},
                        {PixelFormat::Argb8888(), TexFormat::A8R8G8B8}};
  const int sizes[] = {1, 2, 4, 8, 16, 32, 6};  // 6: no power of two
  Kind k = rnd.Pick(kinds);
  Texture t{PixelImage(rnd.Pick(sizes), rnd.Pick(sizes), k.pf), k.format};
  uint32_t colours[4] = {0xFF000000u, 0, 0, 0};
  for (int i = 1; i < 4; ++i) colours[i] = static_cast<uint32_t>(rnd.Int(0, 0x7FFFFFFF)) * 2u + rnd.Int(0, 1);
  for (int y = 0; y < t.image.height(); ++y)
    for (int x = 0; x < t.image.width(); ++x) t.image.view().WriteArgb(x, y, colours[rnd.Int(0, 3)]);
  return t;
}

// A copy of pixels that ends where a page nothing may read begins, so that a read past their
// last byte faults.
class GuardedPixels {
 public:
  explicit GuardedPixels(const platform::PixelBuffer& p) : view_(p) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = static_cast<size_t>(p.pitch) * static_cast<size_t>(p.height);
    const size_t pages = (bytes + page - 1) / page * page;
    size_ = pages + page;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(base, MAP_FAILED);
    base_ = static_cast<uint8_t*>(base);
    EXPECT_EQ(mprotect(base_ + pages, page, PROT_NONE), 0);
    view_.bits = base_ + pages - bytes;
    std::memcpy(view_.bits, p.bits, bytes);
  }
  GuardedPixels(const GuardedPixels&) = delete;
  GuardedPixels& operator=(const GuardedPixels&) = delete;
  ~GuardedPixels() { munmap(base_, size_); }
  const platform::PixelBuffer& view() const { return view_; }

 private:
  platform::PixelBuffer view_;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

RasterVertex MakeVertex(Random& rnd, int w, int h, const RasterVertex* like, bool same_colour, bool same_rhw) {
  RasterVertex v{};
  v.x = rnd.Real(-8.0f, w + 8.0f);
  v.y = rnd.Real(-8.0f, h + 8.0f);
  v.z = rnd.Real(-0.1f, 1.1f);
  v.rhw = same_rhw && like ? like->rhw : rnd.Real(0.2f, 2.0f);
  for (int j = 0; j < 4; ++j) v.diffuse[j] = same_colour && like ? like->diffuse[j] : rnd.Real(0.0f, 255.0f);
  for (int j = 0; j < 3; ++j) v.specular[j] = same_colour && like ? like->specular[j] : rnd.Real(0.0f, 255.0f);
  for (auto& c : v.tex) {
    c[0] = rnd.Real(-2.0f, 3.0f);
    c[1] = rnd.Real(-2.0f, 3.0f);
  }
  return v;
}

struct Scene {
  RasterState state;
  std::vector<RasterVertex> triangles, lines;
};

// billboards: every scene has a rectangle at a few texels a pixel (see Shapes).
Scene MakeScene(Random& rnd, PixelImage& target, TargetFormat target_format, PixelImage* depth, Texture& texture,
                Texture& second, bool billboards) {
  Scene s;
  RasterState& st = s.state;
  st.target = &target.view();
  st.target_format = target_format;
  st.depth = depth ? &depth->view() : nullptr;
  st.clip_left = rnd.Int(0, 3);
  st.clip_top = rnd.Int(0, 3);
  st.clip_right = target.width() - rnd.Int(0, 3);
  st.clip_bottom = target.height() - rnd.Int(0, 3);
  st.z_test = rnd.Int(0, 3) != 0;
  st.z_write = rnd.Bit();
  const DWORD z_funcs[] = {D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_ALWAYS, D3DCMP_GREATER};
  st.z_func = rnd.Pick(z_funcs);
  st.z_bias = rnd.Bit() ? 0 : rnd.Int(1, 16);
  st.alpha_test = rnd.Int(0, 3) == 0;
  const DWORD alpha_funcs[] = {D3DCMP_GREATER, D3DCMP_GREATEREQUAL, D3DCMP_LESS, D3DCMP_EQUAL, D3DCMP_NOTEQUAL};
  st.alpha_func = rnd.Pick(alpha_funcs);
  st.alpha_ref = rnd.Int(0, 255);
  const DWORD blends[][2] = {{D3DBLEND_ONE, D3DBLEND_ZERO},         {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                             {D3DBLEND_SRCALPHA, D3DBLEND_ONE},     {D3DBLEND_ONE, D3DBLEND_ONE},
                             {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},    {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
                             {D3DBLEND_DESTCOLOR, D3DBLEND_SRCALPHA}};
  const auto& b = blends[rnd.Int(0, 6)];
  st.blend = rnd.Int(0, 5) != 0;
  st.src_blend = b[0];
  st.dest_blend = b[1];
  st.color_key = rnd.Bit();
  st.specular = rnd.Int(0, 3) == 0;
  st.perspective = rnd.Int(0, 3) != 0;
  st.cull = D3DCULL_NONE;
  st.texture_factor = static_cast<DWORD>(rnd.Int(0, 0x7FFFFFFF)) * 2u;
  st.stage_count = rnd.Int(0, 5) == 0 ? 0 : 1;
  StageSetup& sg = st.stage[0];
  const DWORD ops[] = {D3DTOP_MODULATE, D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_ADD};
  const DWORD args[] = {D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_CURRENT};
  bool usual = rnd.Bit();  // texture times diffuse, the common case
  sg.color_op = usual ? DWORD{D3DTOP_MODULATE} : rnd.Pick(ops);
  sg.color_arg1 = usual ? D3DTA_TEXTURE : rnd.Pick(args);
  sg.color_arg2 = usual ? D3DTA_DIFFUSE : rnd.Pick(args);
  sg.alpha_op = usual ? DWORD{D3DTOP_MODULATE} : (rnd.Bit() ? DWORD{D3DTOP_DISABLE} : rnd.Pick(ops));
  sg.alpha_arg1 = usual ? D3DTA_TEXTURE : rnd.Pick(args);
  sg.alpha_arg2 = usual ? D3DTA_DIFFUSE : rnd.Pick(args);
  if (rnd.Int(0, 7) != 0) {
    const platform::PixelFormat& pf = texture.image.view().format;
    sg.texture.pixels = &texture.image.view();
    sg.texture.format = texture.format;
    sg.texture.keyed = rnd.Int(0, 2) != 0;
    sg.texture.key_mask = pf.r_mask | pf.g_mask | pf.b_mask;
    sg.texture.key = 0;
  }
  sg.linear_mag = rnd.Bit();
  sg.linear_min = rnd.Int(0, 3) == 0 ? !sg.linear_mag : sg.linear_mag;
  sg.clamp_u = rnd.Bit();
  sg.clamp_v = rnd.Bit();
  if (st.stage_count == 1 && rnd.Int(0, 2) == 0) {
    // A second stage on the first one's result, as the water lays its texture over its
    // reflection; now and then filtered unlike the first.
    st.stage_count = 2;
    StageSetup& s1 = st.stage[1];
    const DWORD args1[] = {D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_CURRENT, D3DTA_CURRENT};
    bool water = rnd.Bit();
    s1.color_op = water ? DWORD{D3DTOP_MODULATE} : rnd.Pick(ops);
    s1.color_arg1 = water ? D3DTA_TEXTURE : rnd.Pick(args1);
    s1.color_arg2 = water ? D3DTA_CURRENT : rnd.Pick(args1);
    s1.alpha_op = water ? DWORD{D3DTOP_MODULATE} : (rnd.Int(0, 3) == 0 ? DWORD{D3DTOP_DISABLE} : rnd.Pick(ops));
    s1.alpha_arg1 = water ? D3DTA_DIFFUSE : rnd.Pick(args1);
    s1.alpha_arg2 = water ? D3DTA_CURRENT : rnd.Pick(args1);
    const platform::PixelFormat& pf = second.image.view().format;
    s1.texture.pixels = &second.image.view();
    s1.texture.format = second.format;
    s1.texture.keyed = rnd.Int(0, 3) == 0;
    s1.texture.key_mask = pf.r_mask | pf.g_mask | pf.b_mask;
    s1.linear_mag = rnd.Int(0, 3) == 0 ? !sg.linear_mag : sg.linear_mag;
    s1.linear_min = rnd.Int(0, 3) == 0 ? !s1.linear_mag : s1.linear_mag;
    s1.clamp_u = rnd.Bit();
    s1.clamp_v = rnd.Bit();
  }

  bool flat = rnd.Bit(), affine = rnd.Bit();
  if (billboards || rnd.Int(0, 3) == 0) {
    // A rectangle drawn one texel to a pixel, as 2D layers are, now and then wrapping or clamping.
    const platform::PixelBuffer& tv = texture.image.view();
    float x0 = rnd.Int(-12, target.width()) - 0.5f, y0 = rnd.Int(-4, target.height()) - 0.5f;
    float w = static_cast<float>(rnd.Int(1, 40)), h = static_cast<float>(rnd.Int(1, 8));
    float u0 = rnd.Int(-40, 40) / static_cast<float>(tv.width), v0 = rnd.Int(-40, 40) / static_cast<float>(tv.height);
    // Billboards: a few texels a pixel either way, from anywhere in a texel, and now and then
    // tilted so that a row's texels cross a texel row.
    float su = 1, sv = 1, tilt = 0;
    if (billboards) {
      const float scales[] = {2.24f, -2.24f, 3.0f, -3.0f, 2.6f, 1.6f, -1.1f, 1.0f};
      su = rnd.Pick(scales);
      sv = rnd.Pick(scales);
      h = static_cast<float>(rnd.Int(1, 24));
      u0 += rnd.Real(0.0f, 1.0f) / static_cast<float>(tv.width);
      if (rnd.Bit()) tilt = rnd.Real(-1.0f, 1.0f) / static_cast<float>(tv.height);
    }
    float u1 = u0 + su * w / tv.width, v1 = v0 + sv * h / tv.height;
    RasterVertex c[4];
    for (int k = 0; k < 4; ++k) {
      c[k] = MakeVertex(rnd, target.width(), target.height(), k ? &c[0] : nullptr, true, true);
      c[k].rhw = 1;
      c[k].x = k & 1 ? x0 + w : x0;
      c[k].y = k & 2 ? y0 + h : y0;
      c[k].z = c[0].z;
      c[k].tex[0][0] = k & 1 ? u1 : u0;
      c[k].tex[0][1] = (k & 2 ? v1 : v0) + (k & 1 ? tilt : 0.0f);
    }
    for (int k : {0, 1, 2, 2, 1, 3}) s.triangles.push_back(c[k]);
  }
  int count = rnd.Int(1, 8);
  for (int i = 0; i < count; ++i) {
    RasterVertex a = MakeVertex(rnd, target.width(), target.height(), nullptr, flat, affine);
    // Small primitives, as billboards and meshes have, as well as large ones.
    int reach = rnd.Bit() ? 6 : 60;
    for (int k = 0; k < 3; ++k) {
      RasterVertex v = k == 0 ? a : MakeVertex(rnd, target.width(), target.height(), &a, flat, affine);
      if (k > 0) {
        v.x = a.x + rnd.Real(-1.0f, 1.0f) * reach;
        v.y = a.y + rnd.Real(-1.0f, 1.0f) * reach;
      }
      s.triangles.push_back(v);
    }
  }
  // Now and then every vertex is opaque, as most of the terrain is.
  if (rnd.Int(0, 2) == 0)
    for (RasterVertex& v : s.triangles) v.diffuse[3] = 255.0f;
  for (int i = 0; i < 2; ++i)
    s.lines.push_back(MakeVertex(rnd, target.width(), target.height(), s.lines.empty() ? nullptr : &s.lines[0], flat,
                                 affine));
  return s;
}

enum class Stages { Generic, Fast, Narrow };  // Narrow: fused spans of eight pixels only

void Draw(const Scene& s, Stages stages) {
  TestSettings settings;
  settings.generic_pixel_stages = stages == Stages::Generic;
  settings.narrow_fused_spans = stages == Stages::Narrow;
  SetTestSettings(settings);
  Rasterizer r;
  r.Begin(s.state);
  for (size_t i = 0; i + 2 < s.triangles.size(); i += 3)
    r.Triangle(s.triangles[i], s.triangles[i + 1], s.triangles[i + 2]);
  r.Line(s.lines[0], s.lines[1]);
  SetTestSettings({});
}

std::vector<uint8_t> Bytes(const PixelImage& p) {
  const platform::PixelBuffer& v = p.view();
  return std::vector<uint8_t>(v.bits, v.bits + static_cast<size_t>(v.pitch) * v.height);
}

// The offset of the first byte that differs, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

void Fill(PixelImage& p, Random& rnd) {
  const platform::PixelBuffer& v = p.view();
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.pitch; ++x) v.Row(y)[x] = static_cast<uint8_t>(rnd.Int(0, 255));
}

// The state the effects draw with: no depth writes, alpha tested GREATEREQUAL, added or added by
// alpha, texture times diffuse in one stage, a 32-bit texture.
void AsEffect(Random& rnd, RasterState& st) {
  st.z_write = false;
  st.alpha_test = true;
  st.alpha_func = D3DCMP_GREATEREQUAL;
  st.alpha_ref = rnd.Bit() ? 1 : static_cast<DWORD>(rnd.Int(0, 255));
  st.blend = true;
  st.src_blend = rnd.Bit() ? D3DBLEND_SRCALPHA : D3DBLEND_ONE;
  st.dest_blend = D3DBLEND_ONE;
  st.specular = false;
  st.stage_count = 1;
  StageSetup& sg = st.stage[0];
  sg.color_op = sg.alpha_op = D3DTOP_MODULATE;
  sg.color_arg1 = sg.alpha_arg1 = D3DTA_TEXTURE;
  sg.color_arg2 = sg.alpha_arg2 = D3DTA_DIFFUSE;
}

// Random cases drawn by the generic stages, then by the fast ones with the widest fused spans the
// processor runs and with those of eight; effects: every case in the effects' state.
// What the random cases draw besides the usual: rows, the targets' largest height; far: the
// triangles' texture coordinates now and then scaled up to thousands of repeats, around the
// largest the fused spans take, and their colours now and then beyond 0 to 255; splits: each
// triangle's middle vertex next to where the rows' walk ends a batch; own_depth: the depth
// buffer holding the primitives' own depths (drawn first, without bias), which each depth test
// and bias then decides pixel by pixel; billboards: a rectangle in every scene at a few texels
// a pixel, as the effects' billboards are drawn, their rows' texels wrapping, clamped, at the
// texture's edges and now and then across texel rows; guarded: the first stage's texture read
// from memory that ends where reading faults (GuardedPixels).
struct Shapes {
  int rows = 24;
  bool far = false, splits = false, own_depth = false, billboards = false, guarded = false;
};

void DrawCasesBothWays(unsigned seed, int cases, bool effects, const Shapes& shapes = {}) {
  const int rows = shapes.rows;
  const bool far = shapes.far, splits = shapes.splits;
  struct Target {
    PixelFormat pf;
    TargetFormat format;
  };
  const Target targets[] = {{PixelFormat::Rgb565(), TargetFormat::R5G6B5},
                            {PixelFormat::Rgb555(), TargetFormat::X1R5G5B5},
                            {PixelFormat::Xrgb8888(), TargetFormat::X8R8G8B8},
                            {PixelFormat::Argb8888(), TargetFormat::A8R8G8B8}};
  const int depths[] = {0, 16, 32, 24};
  Random rnd(seed);
  for (int c = 0; c < cases; ++c) {
    SCOPED_TRACE(testing::Message() << "case " << c);
    // The effects draw into targets without alpha.
    Target t = effects ? targets[rnd.Int(0, 2)] : rnd.Pick(targets);
    // Widths that end on a block of eight and widths that do not.
    const int widths[] = {13, 16, 37, 40, 71};
    PixelImage target(rnd.Pick(widths), rnd.Int(5, rows), t.pf);
    int depth_bits = depths[rnd.Int(0, 3)];
    PixelImage depth;
    if (depth_bits)
      depth = PixelImage(target.width(), target.height(), PixelFormat{static_cast<uint32_t>(depth_bits), 0, 0, 0, 0});
    Texture texture = MakeTexture(rnd), second = MakeTexture(rnd);
    // Billboards' textures are mostly of eight texels or more a row.
    while ((effects && texture.format != TexFormat::X8R8G8B8 && texture.format != TexFormat::A8R8G8B8) ||
           (shapes.billboards && texture.image.width() < 8 && rnd.Bit()))
      texture = MakeTexture(rnd);
    Fill(target, rnd);
    if (depth_bits) Fill(depth, rnd);
    Scene scene = MakeScene(rnd, target, t.format, depth_bits ? &depth : nullptr, texture, second,
                            shapes.billboards);
    if (far) {
      const float scales[] = {1.0f, 64.0f, 400.0f, 700.0f, 3000.0f};
      for (size_t i = 0; i + 2 < scene.triangles.size(); i += 3) {
        const float scale = rnd.Pick(scales);
        const bool bright = rnd.Int(0, 2) == 0;
        for (size_t k = i; k < i + 3; ++k) {
          for (auto& uv : scene.triangles[k].tex) {
            uv[0] *= scale;
            uv[1] *= scale;
          }
          if (bright)
            for (float& c : scene.triangles[k].diffuse) c = rnd.Real(-80.0f, 340.0f);
        }
      }
    }
    if (splits) {
      // The middle vertex a row or so either side of where the rows' walk ends a batch (every
      // 32 rows from the top), below a top vertex inside the clip rectangle.
      for (size_t i = 0; i + 2 < scene.triangles.size(); i += 3) {
        const float top = rnd.Real(4.0f, 6.0f);
        scene.triangles[i].y = top;
        scene.triangles[i + 1].y = top + rnd.Int(1, 2) * 32.0f + rnd.Int(-6, 6) * 0.25f;
        scene.triangles[i + 2].y = top + rnd.Real(70.0f, 125.0f);
      }
    }
    if (effects) {
      AsEffect(rnd, scene.state);
      StageSetup& sg = scene.state.stage[0];
      sg.texture.pixels = &texture.image.view();
      sg.texture.format = texture.format;
      sg.texture.key_mask = texture.image.view().format.r_mask | texture.image.view().format.g_mask |
                            texture.image.view().format.b_mask;
      // Billboards are mostly keyed and filtered.
      if (shapes.billboards && rnd.Bit()) {
        sg.texture.keyed = true;
        sg.linear_mag = sg.linear_min = true;
      }
    }

    std::optional<GuardedPixels> guarded;
    if (shapes.guarded && scene.state.stage[0].texture.pixels == &texture.image.view()) {
      guarded.emplace(texture.image.view());
      scene.state.stage[0].texture.pixels = &guarded->view();
    }

    if (shapes.own_depth && depth_bits) {
      Scene first = scene;
      first.state.z_test = true;
      first.state.z_func = D3DCMP_ALWAYS;
      first.state.z_write = true;
      first.state.z_bias = 0;
      Draw(first, Stages::Generic);
    }
    const std::vector<uint8_t> start = Bytes(target), start_depth = depth_bits ? Bytes(depth) : std::vector<uint8_t>();

    Draw(scene, Stages::Generic);
    const std::vector<uint8_t> want = Bytes(target), want_depth = depth_bits ? Bytes(depth) : std::vector<uint8_t>();
    for (Stages stages : {Stages::Fast, Stages::Narrow}) {
      SCOPED_TRACE(stages == Stages::Fast ? "fast" : "narrow");
      std::memcpy(target.view().bits, start.data(), start.size());
      if (depth_bits) std::memcpy(depth.view().bits, start_depth.data(), start_depth.size());
      Draw(scene, stages);
      ASSERT_EQ(FirstDifference(want, Bytes(target)), -1) << "in the target";
      if (depth_bits) {
        ASSERT_EQ(FirstDifference(want_depth, Bytes(depth)), -1) << "in the depth buffer";
      }
    }
  }
}

TEST(D3DFastStages, DrawTheSameBytesAsTheGenericStages) { DrawCasesBothWays(20261218, 900, false); }

// The effects' state has spans of its own.
TEST(D3DFastStages, DrawTheEffectsStateAsTheGenericStages) { DrawCasesBothWays(20261219, 600, true); }

// Texture coordinates near and past the largest the fused spans take, and colours beyond 0 to
// 255: the rows beyond what the spans take go through the stages.
TEST(D3DFastStages, DrawFarCoordinatesAndBrightColoursAsTheGenericStages) {
  DrawCasesBothWays(20261222, 200, false, {.far = true});
  DrawCasesBothWays(20261223, 300, true, {.far = true});
}

// Triangles of more rows than the rows' walk takes in one batch.
TEST(D3DFastStages, DrawTallTrianglesAsTheGenericStages) {
  DrawCasesBothWays(20261220, 150, false, {.rows = 130});
  DrawCasesBothWays(20261221, 150, true, {.rows = 130});
}

// Triangles whose lower edge comes in at the end of a batch of rows, or next to it.
TEST(D3DFastStages, DrawTrianglesSplitAtTheEndOfABatchAsTheGenericStages) {
  DrawCasesBothWays(20261224, 120, false, {.rows = 130, .splits = true});
  DrawCasesBothWays(20261225, 120, true, {.rows = 130, .splits = true});
}

// Rectangles at a few texels a pixel, as billboards are drawn, reading nothing past the
// texture's memory.
TEST(D3DFastStages, DrawBillboardsAsTheGenericStages) {
  DrawCasesBothWays(20261228, 300, false, {.billboards = true, .guarded = true});
  DrawCasesBothWays(20261229, 1500, true, {.billboards = true, .guarded = true});
}

// Depth tests and biases against the very depths the primitives have, layers' level ones
// among them.
TEST(D3DFastStages, DrawOverTheirOwnDepthsAsTheGenericStages) {
  DrawCasesBothWays(20261226, 300, false, {.own_depth = true});
  DrawCasesBothWays(20261227, 300, true, {.own_depth = true});
}

}  // namespace
