// A heavy effect frame: every kind of effect piece alive at once over a cleared 640×480 target,
// 16 and 32 bits, drawn by the headless device's rasteriser as the frame update draws them (the
// clear, the pool's tick, the sprites' step, the tasks' draw and the 3D sprites' draw in one
// scene). At the standard count (scale 100) the frame holds 8 rings, 4 domes, 2 bolts,
// 3 ribbons, a grid sheet, 400 billboards, 200 light particles, 2 smoke columns and an explosion;
// scale 50 and 200 halve and double every count. Pieces that end are started again outside the
// timing, so every frame carries the same load. The sprite pieces (light particles, smoke, the
// blast's sprites) share the 256 sprites of the pool and the tasks the 64 of the effect pool:
// what does not fit is not made, and the counters say what lived.
//
// Argument device 1 draws for real; device 0 swallows the device's clears and draw calls (the
// pieces still build every vertex, set every state and bind every texture), which leaves the
// pieces' own work: the device's share is the difference. The time is per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/build_context.h"
#include "bench/pool_counts.h"
#include "effects/toolkit/billboards.h"
#include "effects/toolkit/bolt.h"
#include "effects/toolkit/camera.h"
#include "effects/toolkit/comets.h"
#include "effects/toolkit/domes.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/ribbons.h"
#include "effects/toolkit/rings.h"
#include "effects/toolkit/sheets.h"
#include "effects/toolkit/smoke.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/user/user.h"
#include "tests/support/headless_screen.h"
#include "tests/support/pass_through_device.h"
#include "tests/support/temp_dir.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/kel/kel_writer.h"

namespace {

using namespace win;

constexpr DWORD kFrameMs = 16;

// The device with its draws swallowed.
class NoDrawDevice final : public testing_support::PassThroughDevice {
 public:
  explicit NoDrawDevice(IDirect3DDevice7* real) : PassThroughDevice(real) {}
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, DWORD, LPVOID, DWORD, DWORD) override { return D3D_OK; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, DWORD, LPVOID, DWORD, LPWORD, DWORD, DWORD) override {
    return D3D_OK;
  }
  HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7, DWORD, DWORD, LPWORD, DWORD,
                                 DWORD) override {
    return D3D_OK;
  }
  HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7, DWORD, DWORD, DWORD) override { return D3D_OK; }
  HRESULT Clear(DWORD, LPD3DRECT, DWORD, D3DCOLOR, D3DVALUE, DWORD) override { return D3D_OK; }
};

// A soft round glow: bright in the middle, black (transparent when keyed, nothing when added) at
// the rim.
uint32_t Glow(int x, int y, int size, uint32_t rgb) {
  const float dx = (2.0f * static_cast<float>(x) - static_cast<float>(size) + 1) / static_cast<float>(size);
  const float dy = (2.0f * static_cast<float>(y) - static_cast<float>(size) + 1) / static_cast<float>(size);
  const float f = 1.0f - std::sqrt(dx * dx + dy * dy);
  if (f <= 0) return 0;
  const auto channel = [f](uint32_t c) { return static_cast<uint32_t>(static_cast<float>(c) * f) & 0xFF; };
  return channel(rgb >> 16) << 16 | channel((rgb >> 8) & 0xFF) << 8 | channel(rgb & 0xFF);
}

void WriteGlowSprite(const testing_support::TempDir& folder, const std::string& name,
                     const std::vector<std::string>& labels, int size, uint32_t rgb) {
  const std::string picture = name.substr(0, name.find('.')) + ".bmp";
  folder.Write("sprite/" + picture,
               tools::WriteBmp24(size, size, [size, rgb](int x, int y) { return Glow(x, y, size, rgb); }));
  kel::Source source;
  source.is_3d = true;
  source.images = {{picture, 2}};  // added
  for (int frame = 1; frame <= 2; ++frame) {
    kel::Part part;
    part.image = 0;
    part.frame = static_cast<uint16_t>(frame);
    part.width = part.height = static_cast<int16_t>(size);
    part.offset_x = part.offset_y = static_cast<int16_t>(-size / 2);
    source.parts.push_back(part);
  }
  for (const std::string& label : labels) source.animations.push_back({label, "s200p1-2"});
  std::string bytes, error;
  kel::BuildKel(source, bytes, error);
  folder.Write("sprite/" + name, bytes);
}

// Keeps a piece alive and busy: rings and domes turn, billboards drift round their spot.
int KeepRing(EffectTask*, FxRing* ring, DWORD ms) {
  ring->params.y_angle += static_cast<float>(ms) * 0.002f;
  return 1;
}
int KeepDome(EffectTask*, FxDome* dome, DWORD ms) {
  dome->params.tv0 += static_cast<float>(ms) * 0.0005f;
  return 1;
}
// A trail's head circles, a new point every frame.
int CircleRibbon(EffectTask* task, FxRibbon* ribbon, DWORD) {
  const float a = static_cast<float>(task->age) / 400;
  const D3DVECTOR& c = ribbon->params.start;
  FxRibbon_AddPoint(ribbon, c + D3DVECTOR(3 * std::cos(a), 1.5f * std::sin(2 * a), 2 * std::sin(a)));
  return 1;
}
int KeepSheet(EffectTask*, FxSheet* sheet, DWORD ms) {
  sheet->params.tu0 -= static_cast<float>(ms) * 0.00006f;
  return 1;
}
int KeepBillboard(EffectTask* task, FxBillboard* billboard, DWORD) {
  const float a = static_cast<float>(task->age % 4000) * kFxPi / 2000;
  billboard->params.position.y += 0.002f * std::sin(a);
  return 1;
}

// The piece kinds, to have one kind alone in the frame.
enum Kinds {
  kRings = 1,
  kDomes = 2,
  kBolts = 4,
  kBillboards = 8,
  kLights = 16,
  kSmoke = 32,
  kBlast = 64,
  kRibbons = 128,
  kSheet = 256,
  kAllKinds = 511,
};

class HeavyFrame {
 public:
  HeavyFrame(int bits, int scale, int kinds = kAllKinds) : scale_(scale), kinds_(kinds) {
    testing_support::UseHeadlessScreen(bits, folder_);
    SetLogEnable(0);
    for (const char* name : {"effect06.bmp", "thunder.bmp", "cloud.bmp"})
      folder_.Write(std::string("texture/") + name,
                    tools::WriteBmp24(64, 64, [](int x, int y) { return 0x203040u + ((x ^ y) & 63) * 0x020302u; }));
    folder_.Write("texture/glow.bmp", tools::WriteBmp24(32, 32, [](int x, int y) { return Glow(x, y, 32, 0xFFC080); }));
    WriteGlowSprite(folder_, "light_r.kel", {"SS", "S", "M", "L"}, 16, 0xFF4040);
    WriteGlowSprite(folder_, "light_b.kel", {"SS", "S", "M", "L"}, 16, 0x4060FF);
    WriteGlowSprite(folder_, "smoke_s.kel", {"SMOKE"}, 32, 0x606060);
    WriteGlowSprite(folder_, "explode00.kel", {"EXPLODE"}, 32, 0xFF8020);

    window_ = testing_support::OpenMainWindow();
    d3d_ = D3D_Init(window_, 0);
    if (!d3d_ || D3D_ChangeDisplayMode(0, 640, 480, 0, 1) != 0) return;
    InitSpritePool();
    EndEffectTasks();
    Fx_Set3D(1);
    SetRandomSeed(31);
    const D3DVECTOR eye(0, 4, -16), look_at(0, 1, 0), up(0, 1, 0);
    D3D_SetView(&eye, &look_at, &up);
    D3D_SetProjection(1.0f, 200.0f, kFxPi / 3);
    Fx_ForgetViewportForTest();
    ok_ = DD_GetBackBuffer() != nullptr && Start();
    for (int i = 0; ok_ && i < 30; ++i) {
      Refill();
      Frame();
    }
  }
  ~HeavyFrame() {
    EndEffectTasks();
    ReleaseAllSprites();
    Fx_Set3D(0);
    if (D3D_GetContext()) D3D_Release();
    if (window_) DestroyWindow(window_);
  }
  bool ok() const { return ok_; }
  int Count(int standard, int kind) const {
    if (!(kinds_ & kind)) return 0;
    return standard * scale_ / 100 > 0 ? standard * scale_ / 100 : 1;
  }

  void SwallowDraws(bool on) {
    if (on && !no_draw_) {
      no_draw_ = new NoDrawDevice(d3d_->device);
      d3d_->device = no_draw_;
    } else if (!on && no_draw_) {
      d3d_->device = real_device_;
      delete no_draw_;
      no_draw_ = nullptr;
    }
  }

  // One frame as the frame update draws it.
  void Frame() {
    D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    D3D_BeginScene();
    TickEffectTasks(kFrameMs);
    UpdateAllSprites(kFrameMs);
    elapsed_ += kFrameMs;
    D3D_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    DrawEffectTasks();
    DrawAllSprites();
    D3D_EndScene();
  }

  // What ends is started again: light particles, smoke, the blast's sprites.
  void Refill() {
    const int lights = Count(200, kLights);
    for (int i = LiveLights(); i < lights; ++i) {
      const D3DVECTOR at(static_cast<float>(GetRandom(1200)) / 100 - 6, 0, static_cast<float>(GetRandom(400)) / 100);
      Fx_SpawnLight(1000 + static_cast<DWORD>(GetRandom(1000)), &at, 0, 2, 0, 0, -1, 0, i % 2 ? 2 : 0, i % 4);
    }
    columns_.resize(static_cast<size_t>(Count(2, kSmoke)));
    for (size_t c = 0; c < columns_.size(); ++c)
      if (!Fx_GetSmokeBurst(columns_[c]))
        columns_[c] = Fx_SmokeBurst("smoke_s.kel", "SMOKE",
                                    D3DVECTOR(-5.0f + 10.0f * static_cast<float>(c % 2), 0, 2.0f * static_cast<float>(c / 2)),
                                    D3DVECTOR(0, 1.5f, 0), 0.5f);
  }
  // The blast is part of the frame's own work: its spawns are timed.
  void Blast() {
    for (int i = 0; i < Count(1, kBlast); ++i)
      Fx_ExplosionBurst(3000, elapsed_ % 3000, kFrameMs, D3DVECTOR(static_cast<float>(i) * 2, 1, 0), 0);
  }

 private:
  static int LiveLights() {
    int n = 0;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const ISprite& s = GetSpritePool()[i];
      n += s.def && s.step_callback == Fx_LightUpdate ? 1 : 0;
    }
    return n;
  }

  // The pieces that live for the whole run.
  bool Start() {
    real_device_ = d3d_->device;
    bool all = true;
    for (int i = 0; i < Count(8, kRings); ++i) {
      FxRingParams ring;
      const float x = static_cast<float>(i % 4) * 3 - 4.5f, z = static_cast<float>(i / 4) * 3;
      FxRingParams_Set(&ring, 32, i % 2 ? 1.5f : 0.0f, 1.0f, 2.0f, 0xFFFFFFFF, 0x00FFFFFF, 0, 0, 1, 1, kBlendAdditive,
                       0, x, 0.5f, z, 0, 1, 0, 0, 1, 1, 1, 1, nullptr);
      all &= Fx_CreateRing(ring, KeepRing, "effect06.bmp") != nullptr;
    }
    for (int i = 0; i < Count(4, kDomes); ++i) {
      FxDomeParams dome;
      FxDomeParams_Set(&dome, 16, 16, 0, 16, 1.5f, 0x80FFFFFF, 0, 0, 0, 1, 2, kBlendAdditive, 0,
                       static_cast<float>(i) * 3 - 4.5f, 1, 5, 0, 1, 0, 1, 1, 1, 1, nullptr);
      all &= Fx_CreateDome(dome, KeepDome, "effect06.bmp") != nullptr;
    }
    for (int i = 0; i < Count(2, kBolts); ++i) {
      const float x = static_cast<float>(i) * 4 - 2;
      FxBoltParams bolt;
      FxBoltParams_Set(&bolt, D3DVECTOR(x, 9, 2), D3DVECTOR(x + 1, 4, 2), D3DVECTOR(x, 0, 2), 0.4f, 0.5f, 24, 25,
                       0xFFB2B2FF, 0, 0, 0.25f, 0.2f, kBlendAdditive, 0, 1, nullptr);
      all &= Fx_CreateBolt(&bolt, nullptr, "thunder.bmp") != nullptr;
    }
    for (int i = 0; i < Count(3, kRibbons); ++i) {
      FxRibbonParams ribbon;
      ribbon.point_life = 800;
      ribbon.start = D3DVECTOR(static_cast<float>(i) * 3 - 3, 2, 1);
      ribbon.width = 0.4f;
      ribbon.colour = 0x00FFFFFF;
      ribbon.tu1 = 0.5f;
      ribbon.tv1 = 0.1f;
      ribbon.blend_mode = kBlendAdditive;
      ribbon.life = 1;
      all &= FxRibbon_Create(ribbon, CircleRibbon, "thunder.bmp") != nullptr;
    }
    for (int i = 0; i < Count(1, kSheet); ++i) {
      FxSheetParams sheet;
      FxSheetParams_Set(&sheet, 16, 16, 12, 8, 0x80FFFFFF, 0, 0, 0, 0.25f, 0.25f, kBlendAdditive, 0, 0,
                        -0.5f + static_cast<float>(i) * 0.2f, 3, 0, 1, 0, 1, 1, 1, 1, nullptr);
      all &= Fx_CreateSheet(sheet, KeepSheet, "cloud.bmp") != nullptr;
    }
    for (int i = 0; i < Count(400, kBillboards); ++i) {
      FxBillboardParams b;
      FxBillboardParams_Set(&b, 0xFFFFFFFF, 0, 0, 0, 1, 1, kBlendAdditive, 0, 0.6f, 0.6f,
                            static_cast<float>(i % 40) * 0.3f - 6, static_cast<float>(i / 40) * 0.4f, 1, 1, 1, 1, 1,
                            nullptr);
      all &= FxBillboard_Add(b, KeepBillboard, "glow.bmp") != nullptr;
    }
    return all;
  }

  int scale_;
  int kinds_;
  testing_support::TempDir folder_;  // removed after everything else
  HWND window_ = nullptr;
  D3DContext* d3d_ = nullptr;
  IDirect3DDevice7* real_device_ = nullptr;
  NoDrawDevice* no_draw_ = nullptr;
  std::vector<EffectTask*> columns_;  // one smoke burst each, started again when it ends
  DWORD elapsed_ = 0;
  bool ok_ = false;
};

void RunFrames(benchmark::State& state, HeavyFrame& frame) {
  if (!frame.ok()) {
    state.SkipWithError("the display or a piece did not come up");
    return;
  }
  double tasks = 0, sprites = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame.Refill();
    tasks += bench_support::LiveTasks();
    sprites += bench_support::LiveSprites();
    state.ResumeTiming();
    frame.Blast();
    frame.Frame();
  }
  frame.SwallowDraws(false);
  const double n = static_cast<double>(state.iterations());
  state.counters["tasks"] = tasks / n;
  state.counters["sprites"] = sprites / n;
  state.counters["billboards"] = FxBillboard_Count();
}

void BM_HeavyEffectFrame(benchmark::State& state) {
  HeavyFrame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  frame.SwallowDraws(state.range(2) == 0);
  RunFrames(state, frame);
}
// With --benchmark_repetitions, the fastest repetition too: on a shared machine a core's
// throughput swings from minute to minute with what else runs on it, and the least time of many
// short repetitions is the frame's own cost.
double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(BM_HeavyEffectFrame)
    ->ArgNames({"bits", "scale", "device"})
    ->ArgsProduct({{16, 32}, {50, 100, 200}, {1, 0}})
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

// The standard frame a fixed number of times, to count its instructions under callgrind
// (--toggle-collect='*RunFrames*', then divide by 40): the timed runs' iteration counts follow
// the clock, which valgrind slows.
void BM_HeavyEffectFrameCounted(benchmark::State& state) {
  HeavyFrame frame(static_cast<int>(state.range(0)), 100);
  RunFrames(state, frame);
}
BENCHMARK(BM_HeavyEffectFrameCounted)->ArgName("bits")->Arg(16)->Arg(32)->Iterations(40)->Unit(benchmark::kMillisecond);

// One kind alone at the standard count, 32 bits, drawn for real: where the frame's time goes.
void BM_OneKind(benchmark::State& state) {
  HeavyFrame frame(32, 100, static_cast<int>(state.range(0)));
  RunFrames(state, frame);
}
BENCHMARK(BM_OneKind)
    ->ArgName("kind")
    ->ComputeStatistics("min", Fastest)
    ->Arg(kRings)
    ->Arg(kDomes)
    ->Arg(kBolts)
    ->Arg(kBillboards)
    ->Arg(kLights)
    ->Arg(kSmoke)
    ->Arg(kBlast)
    ->Arg(kRibbons)
    ->Arg(kSheet)
    ->Unit(benchmark::kMillisecond);

}  // namespace
