// A field frame: a 64x64-cell terrain map with walls, 50 placed models (some facing the camera)
// and a pond, drawn by IMap::Draw into the 640x480 back buffer on the headless display, with
// the reflective water (reflection pass and two-stage water) and without it (plain water), on
// a 32-bit and a 16-bit display.
// The field's camera: 40 units away, 30 degrees up, a field of view of pi/16. Time per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/build_context.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/textures.h"
#include "engine/terrain/map.h"
#include "platform/user/user.h"
#include "tests/support/headless_screen.h"
#include "tests/support/temp_dir.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bqm/bqm_writer.h"
#include "tools/map/map_writer.h"

namespace {

using namespace win;

constexpr int kCells = 64;
constexpr int kModels = 50;

// One untextured white quad standing in the x-y plane.
std::string QuadModel() {
  // The two triangles share the edge from vertex 1 to vertex 2, so four vertices are enough. The
  // quad is 1 wide and 1.5 tall, centred on x with its foot at y = 0, so the model's origin is the
  // spot where it stands.
  bqm::Model model;
  bqm::Material material;
  material.triangles = {{0, 1, 2}, {2, 1, 3}};
  model.materials = {material};
  model.vertices = {{-0.5f, 0.0f, 0, 0, 0}, {-0.5f, 1.5f, 0, 0, 0}, {0.5f, 0.0f, 0, 0, 0}, {0.5f, 1.5f, 0, 0, 0}};
  return bqm::Write(model);
}

tools::MapText FieldMap() {
  tools::MapText m;
  m.Resize(kCells, kCells);
  m.textures = {{"grass.bmp"}, {"rock.bmp"}};
  m.models = {{"tree.bqm", 1, 1, 0, 0}, {"tree.bqm", 4, 1, 1, 1}};
  m.water_level = 0.0f;
  m.water_colour[0] = 0.6f;
  m.water_colour[1] = 0.8f;
  m.water_alpha = 0.7f;
  m.water_mirror = 1;
  const int uv[4][2] = {{0, 64}, {0, 0}, {64, 64}, {64, 0}};
  // Heights come from map-wide corner coordinates rather than per cell, so cells that meet agree
  // at a shared corner: heights[2] of cell (c, r) and heights[0] of cell (c + 1, r) are both
  // height(c + 1, r + 1).
  auto height = [](int x, int z) {
    const float dx = static_cast<float>(x - 32), dz = static_cast<float>(z - 32);
    // A basin in the middle, rolling hills around it, in steps of a quarter.
    const float h = 0.02f * (dx * dx + dz * dz) - 3.0f + std::sin(x * 0.4f) * std::cos(z * 0.3f);
    // Multiplying by 4, rounding and dividing by 4 snaps to quarters. At x = z = 32 the sum is
    // about -3.23, which becomes -13 / 4 = -3.25, below the water level of 0.
    return std::round(h * 4.0f) / 4.0f;
  };
  int placed = 0;
  for (int r = 0; r < kCells; ++r)
    for (int c = 0; c < kCells; ++c) {
      tools::MapCellText& cell = m.Cell(c, r);
      cell.heights[0] = height(c, r + 1);
      cell.heights[1] = height(c, r);
      cell.heights[2] = height(c + 1, r + 1);
      cell.heights[3] = height(c + 1, r);
      cell.top = (c + r) % 7 ? 1 : 2;
      std::memcpy(cell.top_uv, uv, sizeof uv);
      cell.east = cell.south = 2;
      std::memcpy(cell.east_uv, uv, sizeof uv);
      std::memcpy(cell.south_uv, uv, sizeof uv);
      for (int& s : cell.smooth) s = 1;
      cell.water = 1;
      // Since 79 is prime and larger than the map is wide, at most one cell of a row passes the
      // test. Over the 64 rows 52 cells pass, so the cap is what holds the count at exactly
      // kModels.
      if ((c * 7 + r * 13) % 79 == 0 && placed < kModels) {
        // Placements 0, 3, 6 and so on get model number 2, which makes 17 of the 50; the others
        // get number 1.
        cell.model = placed % 3 ? 1 : 2;
        cell.angles[1] = static_cast<float>(placed * 37);
        ++placed;
      }
    }
  return m;
}

class Field {
 public:
  // The files have to be on disk and the display mode set before the map is loaded. An early
  // return leaves ok_ false, and as the object still counts as constructed, the destructor runs
  // and tidies up whatever was made.
  explicit Field(int bits) {
    testing_support::UseHeadlessScreen(bits, folder_);
    SetLogEnable(0);
    folder_.Write("texture/grass.bmp",
              tools::WriteBmp24(64, 64, [](int x, int y) { return 0x206020u + ((x ^ y) & 15) * 0x0101u; }));
    folder_.Write("texture/rock.bmp", tools::WriteBmp24(64, 64, [](int x, int y) { return 0x606060u + ((x * y) & 31); }));
    folder_.Write("texture/wave02.bmp",
              tools::WriteBmp24(64, 64, [](int x, int y) { return 0x4080C0u + (((x + y) / 4) & 15); }));
    folder_.Write("model/tree.bqm", QuadModel());
    folder_.Write("map/field.map", tools::WriteMap(FieldMap()));

    window_ = testing_support::OpenMainWindow();
    d3d_ = D3D_Init(window_, 0);
    if (!d3d_ || D3D_ChangeDisplayMode(0, 640, 480, 0, 1) != 0) return;
    ok_ = map_.Load(GetPath(PATH_MAP, "field"), 1, 0.0f) == 1;
    IDDSurface* water = nullptr;
    D3D_LoadTexture(GetPath(PATH_TEXTURE, "wave02.bmp"), &water);
    map_.SetWaterTexture(water);
    if (water) water->Release();

    // The angles are 7/4 pi and pi/6. The offset is 40 * (0.612, 0.5, -0.612), which puts the eye
    // at about (56.5, 20, -56.5), looking down at the middle of the map.
    const float yaw = 5.4977875f, pitch = 0.5235988f, distance = 40.0f;
    const D3DVECTOR look_at(32.0f, 0.0f, -32.0f), up(0, 1, 0);
    const D3DVECTOR eye = look_at + D3DVECTOR(std::cos(yaw) * std::cos(pitch), std::sin(pitch),
                                              std::sin(yaw) * std::cos(pitch)) * distance;
    D3D_SetProjection(0.1f, 9999.0f, 0.19634955f);
    D3D_SetView(&eye, &look_at, &up);
  }
  // The map goes first, while the display layer it drew with still exists, and the window last.
  // The checks are for a constructor that returned early.
  ~Field() {
    map_.Release();
    if (D3D_GetContext()) D3D_Release();
    if (window_) DestroyWindow(window_);
  }
  bool ok() const { return ok_; }

  void Frame(bool reflect) {
    map_.SetWaterReflect(reflect ? 1 : 0);
    // The scroll is kept from frame to frame and moves by a fixed step, not by elapsed time, so
    // the drawn pictures do not depend on how fast the frames run.
    map_.SetWaterScroll(0.0f, scroll_ -= 0.0016f);
    D3D_BeginScene();
    D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF404060, 1.0f, 0);
    // The field's render states.
    D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, 1);
    D3D_SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 1);
    D3D_SetRenderState(D3DRENDERSTATE_ZENABLE, 1);
    D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, 1);
    D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    D3D_SetRenderState(D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    D3D_SetRenderState(D3DRENDERSTATE_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    D3D_SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    D3D_SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    map_.Draw(1.0f, 1);
    D3D_EndScene();
  }
  const IMap& map() const { return map_; }

 private:
  testing_support::TempDir folder_;  // removed after everything else
  HWND window_ = nullptr;
  D3DContext* d3d_ = nullptr;
  IMap map_;
  float scroll_ = 0.0f;
  bool ok_ = false;
};

// Building the field and tearing it down lie outside the timed loop, so only Frame is measured.
void BM_FieldFrame(benchmark::State& state) {
  const bool reflect = state.range(0) != 0;
  Field field(static_cast<int>(state.range(1)));
  if (!field.ok()) {
    state.SkipWithError("the map did not load");
    return;
  }
  field.Frame(reflect);  // the first frame makes nothing new, but warms the caches
  for (auto _ : state) field.Frame(reflect);
  state.counters["placed_models"] = field.map().placed_count;
  state.counters["water_vertices"] = field.map().water ? field.map().water->vertex_count : 0;
}
BENCHMARK(BM_FieldFrame)
    ->ArgNames({"reflect", "bits"})
    ->Args({1, 32})
    ->Args({0, 32})
    ->Args({1, 16})
    ->Args({0, 16})
    ->Unit(benchmark::kMillisecond);

}  // namespace
