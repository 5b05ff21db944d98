// A scenario frame as the player sees it most: a background, two standing characters, a face,
// the message window with a name and three lines of text, during a cross-fade, at 640×480 in 16
// and 32 bits; the frame is what the scenario's routine does each frame while a transition runs
// (the scene filled black, composed, copied to the back buffer). Beside it, in the same run:
// memcpy of the frame's bytes, the same frame without a transition (a redraw), and the steps of
// the frame alone, to tell where the time goes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/build_context.h"
#include "engine/files/log.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "engine/sprites/sprite.h"
#include "game/scenario/interpreter.h"
#include "game/scenario/message_window.h"
#include "game/scenario/scene.h"
#include "game/shell/shell.h"
#include "platform/user/user.h"
#include "tests/support/headless_screen.h"
#include "tests/support/standing_sprite.h"
#include "tests/support/temp_dir.h"
#include "tools/bmp/bmp_writer.h"

namespace {

using namespace win;

constexpr uint32_t kFadeTime = 1000;

uint32_t Gradient(int x, int y) {
  return static_cast<uint32_t>((x * 255 / 639) << 16 | (y * 255 / 479) << 8 | ((x + y) & 0xFF));
}

// A standing picture: a rounded figure on the black key, so the keyed blit has edges to skip.
std::string Figure(int w, int h, uint32_t rgb) {
  return tools::WriteBmp24(w, h, [w, rgb](int x, int y) {
    const int dx = 2 * x - w;
    return (y > 40 || dx * dx + (y - 40) * (y - 40) * 4 < w * w) && (x > 10 && x < w - 10) ? rgb + (y & 0x1F) : 0u;
  });
}

class ScenarioScreen {
 public:
  explicit ScenarioScreen(int bits) {
    testing_support::UseHeadlessScreen(bits, folder_);
    SetLogEnable(0);
    folder_.Write("bmp/back.bmp", tools::WriteBmp24(640, 480, Gradient));
    folder_.Write("bmp/shade.bmp",
                  tools::WriteBmp24(640, 24, [](int, int y) { return 0x010101u * static_cast<uint32_t>(255 - y * 11); }));
    WriteSprite("stand_a", 240, 420, 0x3060A0);
    WriteSprite("stand_b", 220, 400, 0xA06030);
    WriteSprite("face", 140, 150, 0x60A060);

    window_ = testing_support::OpenMainWindow();
    if (!DD_Init(window_, 0) || DD_ChangeDisplayMode(0, 640, 480, 0, 0) != 0) return;
    InitSpritePool();
    TheShell() = Shell();
    ScenarioState& player = Scenario();
    player.stand[0] = testing_support::ShowStanding("stand_a");
    player.stand[1] = testing_support::ShowStanding("stand_b");
    player.face = testing_support::ShowStanding("face");
    if (!player.stand[0] || !player.stand[1] || !player.face) return;
    player.face->SetScreenPos(0, 480);
    player.face_shown = 1;
    if (FAILED(DD_LoadBitmap(GetPath(PATH_BMP, "back"), DDSCAPS_SYSTEMMEMORY, &Scene().background))) return;
    if (!EnsureSceneSurface() || !EnsureTextSurface()) return;
    SetSpeakerName("ミナ");
    player.line = -1;
    Say("「湖の(畔/ほとり)で待っているね。今日は風が気持ちいいから、");
    Say("みんなも来るよ」");
    player.message_visible = 1;
    ok_ = DD_GetBackBuffer() != nullptr;
  }
  ~ScenarioScreen() {
    FreeScenePictures();
    ReleaseAllSprites();
    Scenario() = ScenarioState();
    if (DD_GetContext()) DD_Release();
    if (window_) DestroyWindow(window_);
  }
  bool ok() const { return ok_; }

  // The previous picture is the scene as it stands; the fade holds halfway.
  bool StartCrossFade() {
    ComposeScene(Scene().scene, 0);
    Scene().transition_time = kFadeTime;
    StartTransition(kTransitionCrossFade);
    ComposeScene(Scene().scene, 1);
    Scene().transition_elapsed = static_cast<int>(kFadeTime / 2);
    return Scene().transition_kind == kTransitionCrossFade;
  }

  // What the scenario's routine does with the picture each frame a transition runs.
  void Frame() {
    IDDSurface* scene = Scene().scene;
    scene->Fill(nullptr, 0);
    ComposeScene(scene, 0);
    DD_GetBackBuffer()->BltFast(0, 0, scene, nullptr, 0);
  }

 private:
  void WriteSprite(const std::string& name, int w, int h, uint32_t rgb) {
    std::string bytes, error;
    testing_support::BuildStandingKel(name, w, h, bytes, error);
    folder_.Write("sprite/" + name + ".kel", bytes);
    folder_.Write("sprite/" + name + ".bmp", Figure(w, h, rgb));
  }
  void Say(const std::string& text) {
    const std::string script = text + '\0';
    size_t position = 0;
    while (LayoutTextLine(Scene().text, reinterpret_cast<const uint8_t*>(script.data()), script.size(), &position)) {
    }
  }

  testing_support::TempDir folder_;  // removed after everything else
  HWND window_ = nullptr;
  bool ok_ = false;
};

void BM_ScenarioCrossFadeFrame(benchmark::State& state) {
  ScenarioScreen screen(static_cast<int>(state.range(0)));
  if (!screen.ok() || !screen.StartCrossFade()) {
    state.SkipWithError("the scene did not come up");
    return;
  }
  screen.Frame();
  for (auto _ : state) screen.Frame();
  state.counters["level"] = 255 - 127;
}
BENCHMARK(BM_ScenarioCrossFadeFrame)->ArgName("bits")->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The same scene composed without a transition, as after any change to it.
void BM_ScenarioRedrawFrame(benchmark::State& state) {
  ScenarioScreen screen(static_cast<int>(state.range(0)));
  if (!screen.ok()) {
    state.SkipWithError("the scene did not come up");
    return;
  }
  screen.Frame();
  for (auto _ : state) screen.Frame();
}
BENCHMARK(BM_ScenarioRedrawFrame)->ArgName("bits")->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The frame's bytes copied once: the floor any frame of 640×480 stands on.
void BM_FrameMemcpy(benchmark::State& state) {
  const size_t bytes = 640u * 480u * static_cast<size_t>(state.range(0) / 8);
  std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FrameMemcpy)->ArgName("bits")->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The cross-fade frame's steps one at a time: 0 the black fill, 1 the new picture copied to the
// scene, 2 the old picture blended over it, 3 the shade and the band darkened, 4 the face, 5 the
// text, 6 the scene copied to the back buffer; and 7, of the redraw frame, the two standing
// characters.
void BM_ScenarioFrameStep(benchmark::State& state) {
  ScenarioScreen screen(static_cast<int>(state.range(0)));
  if (!screen.ok() || !screen.StartCrossFade()) {
    state.SkipWithError("the scene did not come up");
    return;
  }
  IDDSurface* scene = Scene().scene;
  IDDSurface* fresh = Scenario().fade_source;
  IDDSurface* old = Scene().transition_source;
  IDDSurface* back = DD_GetBackBuffer();
  ISprite* face = Scenario().face;
  screen.Frame();  // the shade is made
  IDDSurface* shade = Scene().shade;
  const COLORREF colour = TheShell().settings.wnd_color;
  DDBLTFX fx = {};
  fx.dwSize = sizeof fx;
  const int step = static_cast<int>(state.range(1));
  for (auto _ : state) {
    switch (step) {
      case 0: scene->Fill(nullptr, 0); break;
      case 1: scene->BltFast(0, 0, fresh, nullptr, 0); break;
      case 2:
        fx.dwAlphaSrcConst = 128;
        scene->BltAlpha(0, 0, old, nullptr, &fx);
        break;
      case 3: {
        fx.dwAlphaSrcConst = 255;
        scene->BltSub(0, 309 - shade->GetHeight(), shade, nullptr, &fx);
        RECT band = {0, 309, 640, 480};
        scene->FillSub(&band, colour);
        break;
      }
      case 4:
        face->Show(1);
        face->Draw(scene);
        face->Show(0);
        break;
      case 5: scene->BltFast(26, 309, Scene().text, nullptr, DDBLTFAST_SRCCOLORKEY); break;
      case 6: back->BltFast(0, 0, scene, nullptr, 0); break;
      default: DrawStandingCharacters(scene); break;
    }
  }
}
BENCHMARK(BM_ScenarioFrameStep)
    ->ArgNames({"bits", "step"})
    ->ArgsProduct({{16, 32}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
