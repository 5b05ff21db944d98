// The effect toolkit's own work in one battle frame, apart from the device's drawing: 64 live
// tasks of the effect pool (a camera move, a shake, an ambient fade, twinkle bursts, twinkle
// spirals and light spirals at every point of their lives) and 40 self-freeing moving sprites,
// stepped as the frame update steps them (the pool's tick, then the sprites). Tasks and sprites
// that end are started again outside the timing, so every frame has the same load. No display:
// the pieces draw through sprites, which the sprite benchmark times. The time is per frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/build_context.h"
#include "bench/pool_counts.h"
#include "effects/toolkit/camera.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/motions.h"
#include "effects/toolkit/twinkles.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/files/system_report.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "tests/support/temp_dir.h"
#include "tools/kel/kel_writer.h"

namespace {

using namespace win;

constexpr DWORD kFrameMs = 16;
constexpr int kBursts = 20;
constexpr int kSpirals = 20;  // half twinkles, half light sparkles
constexpr int kMovers = 40;

void WriteSprite(const testing_support::TempDir& folder, const std::string& name, const std::vector<std::string>& labels) {
  kel::Source source;
  source.is_3d = true;
  for (const std::string& label : labels) source.animations.push_back({label, "s50p1-8"});
  std::string bytes, error;
  kel::BuildKel(source, bytes, error);
  folder.Write("sprite/" + name, bytes);
}

class Battle {
 public:
  Battle() {
    SetProgramFolderForTest(folder_.windows().c_str());
    SetSecondDataRoot("");
    SetLogEnable(0);
    WriteSprite(folder_, "twinkle.kel", {"TWINKLE_R", "TWINKLE_G", "TWINKLE_B", "TWINKLE_W"});
    WriteSprite(folder_, "light_r.kel", {"SS", "S", "M", "L"});
    WriteSprite(folder_, "light_b.kel", {"SS", "S", "M", "L"});
    WriteSprite(folder_, "spark.kel", {"SPARK"});
    InitSpritePool();
    EndEffectTasks();
    Cam_InitState();
    Fx_Set3D(1);
    SetRandomSeed(77);
    // Started a frame apart, so that their lives are spread over every point.
    for (int i = 0; i < kBursts + kSpirals; ++i) {
      Refill();
      Frame();
    }
  }
  ~Battle() {
    EndEffectTasks();
    ReleaseAllSprites();
    Cam_InitState();
  }

  void Frame() {
    TickEffectTasks(kFrameMs);
    UpdateAllSprites(kFrameMs);
  }

  // Starts again whatever has ended.
  void Refill() {
    if (!move_ || !move_->active) move_ = Cam_MoveTo(4000, D3DVECTOR(3, 1, -2), 1.0f, 0.4f, 30.0f, kEaseSineInOut);
    if (!shake_ || !shake_->active) shake_ = Cam_Shake(3000, 0.3f);
    if (!fade_ || !fade_->active) fade_ = Cam_FadeAmbient(3000, 0.4f, 0.4f, 0.5f);
    for (int i = 0; i < kBursts; ++i)
      if (!bursts_[i] || !bursts_[i]->active)
        bursts_[i] = Fx_TwinkleBurst(D3DVECTOR(static_cast<float>(i % 5), 0.5f, static_cast<float>(i / 5)), i % 2, 1.0f, i % 3);
    for (int i = 0; i < kSpirals; ++i)
      if (!spirals_[i] || !spirals_[i]->active)
        spirals_[i] = i % 2 ? Fx_LightSpiral(D3DVECTOR(0, 0, static_cast<float>(i)), 1.5f, 2.5f, 0, 1.0f, 0)
                            : Fx_TwinkleSpiralAt(D3DVECTOR(static_cast<float>(i), 0, 0), 1, 1.0f, 6);
    // Whatever is left of the 64 slots: more bursts that are never refilled early.
    while (bench_support::LiveTasks() < kEffectTaskCount && Fx_TwinkleBurst(D3DVECTOR(0, 1, 0), 0, 2.0f, 1)) {
    }
    int movers = 0;
    for (int i = 0; i < kSpritePoolSize; ++i)
      movers += GetSpritePool()[i].def && std::string(GetSpritePool()[i].label) == "SPARK" ? 1 : 0;
    for (; movers < kMovers; ++movers)
      Fx_SpawnTimedMoving("spark.kel", "SPARK", 1000, D3DVECTOR(0, 0, 0), D3DVECTOR(1, 3, 0), D3DVECTOR(0, -8, 0));
  }

 private:
  testing_support::TempDir folder_;
  EffectTask* move_ = nullptr;
  EffectTask* shake_ = nullptr;
  EffectTask* fade_ = nullptr;
  EffectTask* bursts_[kBursts] = {};
  EffectTask* spirals_[kSpirals] = {};
};

// Argument 0: the whole frame (the pool's tick and the sprites' step, which runs the self-freeing
// sprites' callbacks); 1: the pool's tick alone, the sprites stepped outside the timing.
void BM_EffectFrame(benchmark::State& state) {
  const bool tick_only = state.range(0) == 1;
  Battle battle;
  double tasks = 0, sprites = 0;
  for (auto _ : state) {
    state.PauseTiming();
    battle.Refill();
    tasks += bench_support::LiveTasks();
    sprites += bench_support::LiveSprites();
    state.ResumeTiming();
    TickEffectTasks(kFrameMs);
    if (tick_only) state.PauseTiming();
    UpdateAllSprites(kFrameMs);
    if (tick_only) state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["tasks"] = tasks / n;
  state.counters["sprites"] = sprites / n;
}
BENCHMARK(BM_EffectFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
