// One frame of 2D sprites: 256 sprites of 64x64 spread over a 640x480 back buffer, drawn by
// DrawAllSprites in depth order with the draw modes mixed (keyed, alpha, additive, subtractive,
// keyed and smoothed), 16 and 32 bits. Each picture is a disc, so the key and the edge map have
// work to do. The time is per frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/build_context.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/antimap.h"
#include "engine/graphics/display.h"
#include "engine/sprites/sprite.h"
#include "platform/user/user.h"
#include "tests/support/headless_screen.h"
#include "tests/support/pixel_views.h"
#include "tests/support/temp_dir.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/kel/kel_writer.h"

namespace {

using namespace win;

constexpr int kSize = 64;
constexpr int kModes = 5;

uint32_t Disc(int x, int y) {
  const int dx = 2 * x - kSize + 1, dy = 2 * y - kSize + 1;
  if (dx * dx + dy * dy > kSize * kSize) return 0;  // the key
  return 0x204060u + static_cast<uint32_t>((x * 3) & 0xFF) * 0x10000u + static_cast<uint32_t>((y * 2) & 0x7F);
}

class Screen {
 public:
  explicit Screen(int bits) {
    testing_support::UseHeadlessScreen(bits, folder_);
    SetLogEnable(0);

    // One picture per image mode, with the edge map beside the smoothed one.
    kel::Source source;
    platform::PixelImage picture(kSize, kSize, platform::PixelFormat::Xrgb8888());
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) picture.view().WritePixel(x, y, Disc(x, y));
    std::vector<uint8_t> map;
    BuildAntiMap(testing_support::AsPixelView(picture.view()), &map);
    for (int mode = 0; mode < kModes; ++mode) {
      const std::string name = "disc" + std::to_string(mode) + ".bmp";
      folder_.Write("sprite/" + name, tools::WriteBmp24(kSize, kSize, Disc));
      source.images.push_back({name, mode});
      kel::Part part;
      part.image = static_cast<uint16_t>(mode);
      part.frame = static_cast<uint16_t>(mode + 1);
      part.width = part.height = kSize;
      part.offset_x = part.offset_y = -kSize / 2;
      source.parts.push_back(part);
    }
    folder_.Write("sprite/disc4.ant", std::string(map.begin(), map.end()));
    std::string bytes, error;
    kel::BuildKel(source, bytes, error);
    folder_.Write("sprite/discs.kel", bytes);

    window_ = testing_support::OpenMainWindow();
    if (!DD_Init(window_, 0) || DD_ChangeDisplayMode(0, 640, 480, 0, 0) != 0) return;
    InitSpritePool();
    std::mt19937 rng(11);
    for (int i = 0; i < kSpritePoolSize; ++i) {
      ISprite* s = CreateSprite("discs.kel", 1);
      if (!s) return;
      s->frame = i % kModes + 1;
      s->flags = kSpriteVisible | (i % 3 == 0 ? kSpriteMirrorLeftRight : 0);
      s->SetScreenPos(static_cast<int>(rng() % 640), static_cast<int>(rng() % 480), static_cast<float>(rng() % 1000) / 1000)
          ->SetAlpha(96 + static_cast<int>(rng() % 160))
          ->SetBlendMode(4);  // each image's own mode, smoothing included
    }
    ok_ = DD_GetBackBuffer() != nullptr;
  }
  ~Screen() {
    ReleaseAllSprites();
    if (DD_GetContext()) DD_Release();
    if (window_) DestroyWindow(window_);
  }
  bool ok() const { return ok_; }

  void Frame() {
    UpdateAllSprites(0);
    DrawAllSprites();
  }

 private:
  testing_support::TempDir folder_;  // removed after everything else
  HWND window_ = nullptr;
  bool ok_ = false;
};

void BM_SpriteFrame2D(benchmark::State& state) {
  Screen screen(static_cast<int>(state.range(0)));
  if (!screen.ok()) {
    state.SkipWithError("the display or the sprites did not come up");
    return;
  }
  screen.Frame();
  for (auto _ : state) screen.Frame();
  state.counters["sprites"] = kSpritePoolSize;
}
BENCHMARK(BM_SpriteFrame2D)->ArgName("bits")->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The smoothing of one disc's outline alone (the frame's mode-4 sprites each pay this once),
// on the vector path, the disc moving so that it does not blend one spot over and over.
void BM_SmoothedDisc(benchmark::State& state) {
  const platform::PixelFormat format =
      state.range(0) == 16 ? platform::PixelFormat::Rgb565() : platform::PixelFormat::Xrgb8888();
  platform::PixelImage picture(kSize, kSize, format);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) picture.view().WriteArgb(x, y, 0xFF000000u | Disc(x, y));
  std::vector<uint8_t> map;
  if (!BuildAntiMap(testing_support::AsPixelView(picture.view()), &map)) {
    state.SkipWithError("no edge map");
    return;
  }
  platform::PixelImage back(640, 480, format);
  const PixelView src = testing_support::AsPixelView(picture.view()), dst = testing_support::AsPixelView(back.view());
  const win::RECT rect = {0, 0, kSize, kSize};
  int step = 0;
  for (auto _ : state) {
    const int x = 8 + (step * 37) % 560, y = 8 + (step * 23) % 400;
    ++step;
    benchmark::DoNotOptimize(
        BlendAntiMap(map.data(), map.size(), src, rect, dst, x, y, BlitPath::Vector));
  }
}
BENCHMARK(BM_SmoothedDisc)->ArgName("bits")->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
