// The software blits and fills on a full 640×480 screen and on a 128×256 sprite drawn onto it,
// 16 and 32 bits, both paths; beside memcpy of the same rows and beside pixman doing the same
// work (OVER through a constant mask for the alpha blend, ADD for the additive ones).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/build_context.h"
#include "engine/graphics/blitters.h"

namespace {


// At static initialisation a benchmark is registered for each size, depth, operation and path, and
// Run carries out whichever one the library starts. Run builds a Scene, which owns the pixels,
// points the blit and fill blocks and the pixman images into it, then repeats the chosen operation
// in the timed loop. The blocks and images hold plain pointers, so the Scene has to outlive them.
constexpr int kScreenW = 640, kScreenH = 480;
constexpr int kAlpha = 128;  // a constant alpha of 127

// Order matters: Run creates its pixman images for values from PixmanOver on, so new pixman work
// goes at the end and other work before PixmanOver.
enum class Work { Alpha, Add, Sub, FillAdd, FillSub, Memcpy, PixmanOver, PixmanAdd, PixmanFillAdd };

struct Scene {
  Scene(bool sprite, int bits) {
    format = bits == 16 ? PixelLayout::Rgb565() : PixelLayout::Xrgb8888();
    bpp = bits / 8;
    w = sprite ? 128 : kScreenW;
    h = sprite ? 256 : kScreenH;
    src_pitch = w * bpp;
    dst_pitch = kScreenW * bpp;
    // The sprite sits in the middle of the screen.
    dx = sprite ? (kScreenW - w) / 2 : 0;
    dy = sprite ? (kScreenH - h) / 2 : 0;
    src.resize(static_cast<size_t>(src_pitch) * h / 4 + 1);
    dst.resize(static_cast<size_t>(dst_pitch) * kScreenH / 4 + 1);
    std::mt19937 rng(42);
    // Setting bits 0 and 16 makes both 16-bit halves nonzero, so the key of 0 that Run sets
    // matches no pixel at either depth: even a random 0 becomes 0x00010001.
    for (uint32_t& v : src) v = rng() | 0x00010001;  // nothing keyed, nothing black
    for (uint32_t& v : dst) v = rng();
  }
  uint8_t* Src() { return reinterpret_cast<uint8_t*>(src.data()); }
  // Address of the blit's top-left pixel. For the 16-bit sprite dx is 256 and dy 112, so it lies
  // 112 * 1280 + 256 * 2 = 143,872 bytes in.
  uint8_t* Dst() { return reinterpret_cast<uint8_t*>(dst.data()) + static_cast<size_t>(dy) * dst_pitch + dx * bpp; }

  PixelLayout format;
  int bpp, w, h, src_pitch, dst_pitch, dx, dy;
  std::vector<uint32_t> src, dst;
};

void Run(benchmark::State& state, Work work, bool sprite, int bits, BlitPath path) {
  Scene s(sprite, bits);
  BlitBlock b;
  b.src = s.Src();
  b.src_pitch = s.src_pitch;
  b.dst = s.Dst();
  b.dst_pitch = s.dst_pitch;
  b.width = s.w;
  b.height = s.h;
  b.format = s.format;
  b.alpha = kAlpha;
  b.keyed = true;
  b.key = 0;
  FillBlock f;
  f.dst = s.Dst();
  f.pitch = s.dst_pitch;
  f.width = s.w;
  f.height = s.h;
  f.format = s.format;
  f.colour = 0x00304050;

  pixman_image_t* psrc = nullptr;
  pixman_image_t* pdst = nullptr;
  pixman_image_t* mask = nullptr;
  const pixman_format_code_t pf = bits == 16 ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8;
  if (work >= Work::PixmanOver) {
    // pixman works directly on the vectors' memory and wants 32-bit aligned rows with a pitch that
    // divides by four; the smallest pitch here is 128 * 2 = 256.
    psrc = pixman_image_create_bits(pf, s.w, s.h, s.src.data(), s.src_pitch);
    pdst = pixman_image_create_bits(pf, kScreenW, kScreenH, s.dst.data(), s.dst_pitch);
    pixman_color_t m = {0, 0, 0, static_cast<uint16_t>(kAlpha << 8)};
    pixman_color_t c = {0x5050, 0x4040, 0x3030, 0xFFFF};
    // For the solid fill this image is the source rather than a mask; its colour channels are the
    // bytes of f.colour, lowest first, each repeated to fill 16 bits.
    mask = pixman_image_create_solid_fill(work == Work::PixmanFillAdd ? &c : &m);
  }

  for (auto _ : state) {
    switch (work) {
      case Work::Alpha:
        BltAlphaPixels(b, path);
        break;
      case Work::Add:
        BltAddPixels(b, path);
        break;
      case Work::Sub:
        BltSubPixels(b, path);
        break;
      case Work::FillAdd:
        FillAddPixels(f, path);
        break;
      case Work::FillSub:
        FillSubPixels(f, path);
        break;
      case Work::Memcpy:
        for (int y = 0; y < s.h; ++y)
          std::memcpy(s.Dst() + static_cast<size_t>(y) * s.dst_pitch, s.Src() + static_cast<size_t>(y) * s.src_pitch,
                      static_cast<size_t>(s.w) * s.bpp);
        break;
      case Work::PixmanOver:
        // pdst covers the whole screen, so the sprite's offset is passed here, whereas b.dst and
        // f.dst already include it.
        pixman_image_composite32(PIXMAN_OP_OVER, psrc, mask, pdst, 0, 0, 0, 0, s.dx, s.dy, s.w, s.h);
        break;
      case Work::PixmanAdd:
        pixman_image_composite32(PIXMAN_OP_ADD, psrc, mask, pdst, 0, 0, 0, 0, s.dx, s.dy, s.w, s.h);
        break;
      case Work::PixmanFillAdd:
        pixman_image_composite32(PIXMAN_OP_ADD, mask, nullptr, pdst, 0, 0, 0, 0, s.dx, s.dy, s.w, s.h);
        break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.w * s.h * s.bpp);
  if (mask) pixman_image_unref(mask);
  if (pdst) pixman_image_unref(pdst);
  if (psrc) pixman_image_unref(psrc);
}

const int kRegistered = [] {
  struct Named {
    const char* name;
    Work work;
    bool has_path;
  };
  const Named works[] = {{"BltAlpha", Work::Alpha, true},       {"BltAdd", Work::Add, true},
                         {"BltSub", Work::Sub, true},           {"FillAdd", Work::FillAdd, true},
                         {"FillSub", Work::FillSub, true},      {"memcpy", Work::Memcpy, false},
                         {"pixman_OVER_mask", Work::PixmanOver, false}, {"pixman_ADD_mask", Work::PixmanAdd, false},
                         {"pixman_ADD_solid", Work::PixmanFillAdd, false}};
  for (bool sprite : {false, true})
    for (int bits : {16, 32})
      for (const Named& n : works)
        for (BlitPath path : {BlitPath::Vector, BlitPath::Plain}) {
          // Works without a path are registered once, in the Vector pass: 2 sizes * 2 depths * (5
          // * 2 + 4) = 56 benchmarks.
          if (!n.has_path && path == BlitPath::Plain) continue;
          std::string name = std::string(n.name) + "/" + (sprite ? "128x256" : "640x480") + "/" +
                             std::to_string(bits) + (n.has_path ? (path == BlitPath::Vector ? "/vector" : "/plain") : "");
          // The capture copies n, although it is a reference, because the works array is gone by
          // the time the benchmark runs.
          benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { Run(st, n.work, sprite, bits, path); });
        }
  return 0;
}();

}  // namespace
