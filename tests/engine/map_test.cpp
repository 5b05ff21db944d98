#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/paths.h"
#include "engine/terrain/map.h"
#include "tests/support/map_fixture.h"
#include "tools/map/map_writer.h"

using namespace win;

namespace {

constexpr float kPi = 3.1415927f;

testing::AssertionResult Near(const D3DVECTOR& v, float x, float y, float z) {
  if (std::fabs(v.x - x) < 1e-4f && std::fabs(v.y - y) < 1e-4f && std::fabs(v.z - z) < 1e-4f)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

// Colours that name their corner and slot.
DWORD SlotColour(int corner, int slot) { return 0xFF000000u | static_cast<DWORD>(corner << 8) | static_cast<DWORD>(slot); }

class MapTest : public testing_support::MapFixture {
 protected:
  void SetUp() override {
    MapFixture::SetUp();
    WriteTexture("top.bmp", 16, 16, 0x00FF00);
    WriteTexture("east.bmp", 32, 16, 0xFF0000);
    WriteTexture("south.bmp", 16, 32, 0x0000FF);
  }

  // Loads without a device, so that the vertex buffers stay readable (the device would
  // optimise them out of reach).
  int LoadReadable(IMap& map, const tools::MapText& text, float angle = 0.0f) {
    IDirect3DDevice7* device = d3d_->device;
    d3d_->device = nullptr;
    const int loaded = Load(map, text, angle);
    d3d_->device = device;
    return loaded;
  }

  static std::vector<TerrainVertex> Vertices(const IMap& map, int record) {
    std::vector<TerrainVertex> out;
    IDirect3DVertexBuffer7* vb = map.textures[record].vertex_buffer;
    if (!vb) return out;
    void* data = nullptr;
    if (FAILED(vb->Lock(DDLOCK_READONLY | DDLOCK_WAIT, &data, nullptr))) return out;
    const auto* v = static_cast<const TerrainVertex*>(data);
    out.assign(v, v + map.textures[record].vertex_count);
    vb->Unlock();
    return out;
  }

  // A flat 3×3 map at height 0 with all three textures; cell (1, 1) has its corner 1 raised to
  // 2, which gives one east wall (from (0, 1)) and one south wall (from (1, 0)).
  static tools::MapText ThreeByThree() {
    tools::MapText m;
    m.Resize(3, 3);
    m.textures = {{"top.bmp"}, {"east.bmp"}, {"south.bmp"}};
    for (auto& c : m.cells) {
      c.top = 1;
      c.east = 2;
      c.south = 3;
      const int uv[4][2] = {{0, 16}, {0, 0}, {16, 16}, {16, 0}};
      std::memcpy(c.top_uv, uv, sizeof uv);
      const int wall[4][2] = {{0, 0}, {8, 0}, {0, 16}, {8, 16}};
      std::memcpy(c.east_uv, wall, sizeof wall);
      std::memcpy(c.south_uv, wall, sizeof wall);
      for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 6; ++s) c.colours[k][s] = SlotColour(k, s);
    }
    m.Cell(1, 1).heights[1] = 2.0f;
    m.Cell(1, 1).smooth[1] = 1;
    m.Cell(1, 1).normals[1][0] = 5.0f;  // overwritten by the smoothing
    m.Cell(2, 2).normals[3][0] = 7.0f;  // never reached by it: kept
    m.Cell(2, 2).normals[3][1] = 8.0f;
    m.Cell(2, 2).normals[3][2] = 9.0f;
    return m;
  }
};

}  // namespace

// Every layout the tool writes loads; the texture flags come only from versions above 515, the
// corner colours of older files fill all six slots, and short records leave the rest zero.
TEST_F(MapTest, VersionsAndCellRecordSizes) {
  for (int version : {514, 516}) {
    for (int cell_size : {400, 412, 420}) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", cells of " << cell_size);
      tools::MapText m;
      m.version = version;
      m.cell_size = cell_size;
      m.Resize(2, 2);
      m.textures = {{"top.bmp"}};
      m.textures[0].flags = 1;
      m.textures[0].material[4] = 0.25f;  // ambient red
      for (int i = 0; i < 4; ++i) {
        tools::MapCellText& c = m.cells[i];
        c.top = 1;
        c.heights[0] = static_cast<float>(i);
        c.walkable = i + 10;
        for (int k = 0; k < 4; ++k) {
          c.old_colours[k] = 0xFF100000u + static_cast<DWORD>(i * 16 + k);
          for (int s = 0; s < 6; ++s) c.colours[k][s] = SlotColour(k, s) + static_cast<DWORD>(i << 16);
        }
      }
      IMap map;
      ASSERT_EQ(Load(map, m), 1) << Log();
      EXPECT_EQ(map.texture_count, 2);
      EXPECT_EQ(map.textures[1].flags, version > 515 ? 1 : 0);
      EXPECT_EQ(map.textures[1].material.ambient.r, 0.25f);
      for (int i = 0; i < 4; ++i) {
        const MapCell& c = map.cells[i];
        EXPECT_EQ(c.heights[0], static_cast<float>(i));
        EXPECT_EQ(c.walkable, i + 10);  // the records stay aligned whatever their size
        for (int k = 0; k < 4; ++k)
          for (int s = 0; s < 6; ++s) {
            DWORD want = version < 515 ? 0xFF100000u + static_cast<DWORD>(i * 16 + k)
                                       : SlotColour(k, s) + static_cast<DWORD>(i << 16);
            if (version >= 515 && 316 + 24 * k + 4 * s >= cell_size) want = 0;  // past a 400-byte record
            EXPECT_EQ(c.colours[k][s], want) << "cell " << i << " corner " << k << " slot " << s;
          }
      }
    }
  }
}

// Smoothed normals, walls, colour slots, texture coordinates and face normals of a 3×3 map,
// against values worked out by hand.
TEST_F(MapTest, ThreeByThreeByHand) {
  IMap map;
  ASSERT_EQ(LoadReadable(map, ThreeByThree()), 1) << Log();
  // Corner normals of the raised cell: the mean of the four faces at each shared vertex.
  const MapCell& raised = map.cells[4];
  EXPECT_TRUE(Near(raised.normals[0], 0.0f, 1.0f, -0.5f));
  EXPECT_TRUE(Near(raised.normals[1], 0.5f, 1.0f, -0.5f));
  EXPECT_TRUE(Near(raised.normals[2], 0.0f, 1.0f, 0.0f));
  EXPECT_TRUE(Near(raised.normals[3], 0.5f, 1.0f, 0.0f));
  EXPECT_TRUE(Near(map.cells[3].normals[3], 0.5f, 1.0f, -0.5f));  // the west neighbour shares it
  EXPECT_TRUE(Near(map.cells[8].normals[3], 7.0f, 8.0f, 9.0f));    // last row and column: the file's

  // Tops: nine faces; the raised one is the fifth.
  const std::vector<TerrainVertex> top = Vertices(map, 1);
  ASSERT_EQ(top.size(), 9u * 6u);
  const TerrainVertex* t = &top[4 * 6];
  const int corners[6] = {0, 1, 2, 2, 1, 3};
  const int slots[6] = {0, 0, 1, 0, 1, 0};
  const float positions[4][3] = {{1, 0, -2}, {1, 2, -1}, {2, 0, -2}, {2, 0, -1}};
  const float uvs[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const int k = corners[i];
    EXPECT_EQ(t[i].x, positions[k][0]);
    EXPECT_EQ(t[i].y, positions[k][1]);
    EXPECT_EQ(t[i].z, positions[k][2]);
    EXPECT_EQ(t[i].color, SlotColour(k, slots[i]));
    EXPECT_EQ(t[i].u, uvs[k][0]);
    EXPECT_EQ(t[i].v, uvs[k][1]);
  }
  // Corner 1 takes the smoothed normal, the others their triangle's face normal.
  EXPECT_EQ(t[1].nx, 0.5f);
  EXPECT_EQ(t[1].ny, 1.0f);
  EXPECT_EQ(t[0].nx, 0.0f);  // (0, 1, -2) of the triangle (0, 1, 2)
  EXPECT_EQ(t[0].ny, 1.0f);
  EXPECT_EQ(t[0].nz, -2.0f);
  EXPECT_EQ(t[5].nx, 2.0f);  // (2, 1, 0) of the triangle (2, 1, 3)
  EXPECT_EQ(t[5].ny, 1.0f);
  EXPECT_EQ(t[5].nz, 0.0f);

  // One east wall: (0, 1)'s corners 3 and 2 with the raised cell's corners 1 and 0; equal edges
  // give none, whatever their wall texture.
  const std::vector<TerrainVertex> east = Vertices(map, 2);
  ASSERT_EQ(east.size(), 6u);
  const struct {
    float x, y, z;
    DWORD colour;
    float u, v;
  } east_want[6] = {
      {1, 0, -1, SlotColour(3, 3), 8.0f / 32, 1},  // point 0: W's corner 3, entry 3
      {1, 2, -1, SlotColour(1, 3), 0, 1},          // point 1: corner 1 of the raised cell, entry 2
      {1, 0, -2, SlotColour(2, 2), 8.0f / 32, 0},  // point 2: W's corner 2, entry 1
      {1, 0, -2, SlotColour(2, 2), 8.0f / 32, 0},
      {1, 2, -1, SlotColour(1, 3), 0, 1},
      {1, 0, -2, SlotColour(0, 2), 0, 0},  // point 3: corner 0 of the raised cell, entry 0
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(east[i].x, east_want[i].x);
    EXPECT_EQ(east[i].y, east_want[i].y);
    EXPECT_EQ(east[i].z, east_want[i].z);
    EXPECT_EQ(east[i].color, east_want[i].colour);
    EXPECT_EQ(east[i].u, east_want[i].u);
    EXPECT_EQ(east[i].v, east_want[i].v);
  }
  EXPECT_EQ(east[0].nx, -2.0f);  // the face normal points west, away from the high side
  EXPECT_EQ(east[1].ny, 1.0f);  // the smoothed corner

  // One south wall: (1, 0)'s corners 2 and 0 with the raised cell's corners 3 and 1.
  const std::vector<TerrainVertex> south = Vertices(map, 3);
  ASSERT_EQ(south.size(), 6u);
  const DWORD south_colours[6] = {SlotColour(2, 5), SlotColour(3, 4), SlotColour(0, 5),
                                  SlotColour(0, 5), SlotColour(3, 4), SlotColour(1, 4)};
  const float south_y[6] = {0, 0, 0, 0, 0, 2};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(south[i].color, south_colours[i]) << i;
    EXPECT_EQ(south[i].y, south_y[i]) << i;
  }
  EXPECT_EQ(south[2].u, 8.0f / 16) << "entry 1 of the wall list";
  EXPECT_EQ(south[2].v, 0.0f);
  EXPECT_EQ(south[5].v, 0.0f);
  EXPECT_EQ(south[0].v, 16.0f / 32);
}

// With diagonal flag 1 the faces split along the other diagonal and take their slots so.
TEST_F(MapTest, DiagonalFlagSplitsTheOtherWay) {
  tools::MapText m = ThreeByThree();
  m.Resize(1, 1);
  m.textures = {{"top.bmp"}};
  tools::MapCellText& c = m.Cell(0, 0);
  c.top = 1;
  c.top_diagonal = 1;
  for (int k = 0; k < 4; ++k)
    for (int s = 0; s < 6; ++s) c.colours[k][s] = SlotColour(k, s);
  IMap map;
  ASSERT_EQ(LoadReadable(map, m), 1) << Log();
  const std::vector<TerrainVertex> v = Vertices(map, 1);
  ASSERT_EQ(v.size(), 6u);
  const int corners[6] = {0, 3, 2, 0, 1, 3};
  const int slots[6] = {0, 1, 0, 1, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].color, SlotColour(corners[i], slots[i])) << i;
}

// Placed models: only numbers of loaded models, sorted by number; world matrices by hand.
TEST_F(MapTest, PlacedModelsAndTheirMatrices) {
  WriteModel("quad.bqm", testing_support::OneQuadModelFile());
  tools::MapText m = ThreeByThree();
  m.models = {{"quad.bqm", 4, 0, 0, 0}, {"quad.bqm", 2, 1, 1, 0}, {"missing.bqm"}};
  m.Cell(0, 0).model = 2;  // face camera: comes second after the sort
  m.Cell(0, 0).angles[1] = 30.0f;
  m.Cell(2, 1).model = 1;
  m.Cell(2, 1).offset[0] = 0.1f;
  m.Cell(2, 1).offset[1] = 0.2f;
  m.Cell(2, 1).offset[2] = 0.3f;
  m.Cell(2, 1).angles[1] = 90.0f;
  m.Cell(2, 1).scale = 2.0f;
  m.Cell(1, 2).model = 3;   // its file is missing: placed nowhere
  m.Cell(2, 2).model = 9;   // no such model
  IMap map;
  ASSERT_EQ(Load(map, m), 1) << Log();
  ASSERT_EQ(map.model_count, 3);
  EXPECT_EQ(map.models[0].model_number, 1);
  EXPECT_EQ(map.models[0].blend_mode, 4);
  EXPECT_EQ(map.models[0].linear_filter, 0);
  EXPECT_EQ(map.models[0].optimized, 1);
  EXPECT_EQ(map.models[1].face_camera, 1);
  EXPECT_EQ(map.models[2].model_number, 0);
  ASSERT_EQ(map.placed_count, 2);
  const PlacedModel& first = map.placed[0];
  EXPECT_EQ(first.model, &map.models[0]);
  EXPECT_TRUE(Near(first.position, 2.6f, 0.2f, -1.2f));
  EXPECT_NEAR(first.angle_y, -kPi / 2, 1e-6);
  EXPECT_EQ(first.scale, 2.0f);
  // Rotation about Y by -90°, scale 2, translation.
  const float want[16] = {0, 0, 2, 0, 0, 2, 0, 0, -2, 0, 0, 0, 2.6f, 0.2f, -1.2f, 1};
  const float* got = &first.world._11;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
  // The camera-facing model keeps only scale and place; its angle waits for the drawing.
  const PlacedModel& second = map.placed[1];
  EXPECT_EQ(second.model, &map.models[1]);
  EXPECT_EQ(second.scale, 1.0f);
  const float facing[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, -0.5f, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((&second.world._11)[i], facing[i], 1e-6) << i;
}

// A quarter turn moves the corners about Y; camera-facing models undo it in their own matrix.
TEST_F(MapTest, AngleTurnsTheTerrain) {
  tools::MapText m = ThreeByThree();
  WriteModel("quad.bqm", testing_support::OneQuadModelFile());
  m.models = {{"quad.bqm", 0, 1, 1, 0}};
  m.Cell(0, 0).model = 1;
  IMap map;
  ASSERT_EQ(Load(map, m, kPi / 2), 1) << Log();
  EXPECT_TRUE(Near(map.cells[0].positions[0], -1.0f, 0.0f, 0.0f));
  EXPECT_TRUE(Near(map.cells[0].positions[3], 0.0f, 0.0f, -1.0f));
  D3DVECTOR unturned;
  map.GetCornerPosition(unturned, 0, 0, 0);
  EXPECT_TRUE(Near(unturned, 0.0f, 0.0f, -1.0f));
  ASSERT_EQ(map.placed_count, 1);
  EXPECT_NEAR(map.placed[0].world._13, 1.0f, 1e-6);  // rotation about Y by -pi/2
}

// Texture numbers outside the records give no face; the loader neither reads past its records
// nor fails the map.
TEST_F(MapTest, TextureNumbersOutsideTheRecordsDrawNothing) {
  tools::MapText m = ThreeByThree();
  m.Cell(0, 0).top = 4;
  m.Cell(1, 0).top = -1;
  m.Cell(2, 0).top = 0x7FFFFFFF;
  m.Cell(0, 1).east = -5;
  IMap map;
  ASSERT_EQ(LoadReadable(map, m), 1) << Log();
  EXPECT_EQ(Vertices(map, 1).size(), 6u * 6u);
  EXPECT_EQ(Vertices(map, 2).size(), 0u);
}

// A file that lies about its counts, offsets, sizes or names fails to load with a log line.
TEST_F(MapTest, FilesThatLieFailWithALogLine) {
  const std::string good = tools::WriteMap(ThreeByThree());
  auto with = [&](size_t at, uint32_t value) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return s;
  };
  auto named = [&](const std::string& name) {
    tools::MapText m = ThreeByThree();
    m.textures[0].name = name;
    return tools::WriteMap(m);
  };
  tools::MapText with_models = ThreeByThree();
  with_models.models = {{"quad.bqm"}};
  with_models.model_record_size = 100;
  const std::string small_models = tools::WriteMap(with_models);
  const struct {
    const char* what;
    std::string bytes;
    const char* log;
  } cases[] = {
      {"short header", good.substr(0, 200), "is not a map file"},
      {"magic", with(0, 0x0050414E), "is not a map file"},
      {"version", with(4, 511), "has version 511"},
      {"texture offset", with(8, 0xFFFFFF00u), "broken texture records"},
      {"texture count", with(28, 0x40000000), "broken texture records"},
      {"texture record size", with(24, 300), "broken texture records"},
      {"no room for the flags", with(24, 368), "broken texture records"},
      {"model count", with(36, 0x01000000), "broken model records"},
      {"model record size", small_models, "broken model records"},
      {"width", with(12, 0x10000), "broken cell records"},
      {"height", with(16, 4), "broken cell records"},
      {"cell record size", with(20, 0), "broken cell records"},
      {"cut short", good.substr(0, good.size() - 1), "broken cell records"},
      {"unterminated name", named(std::string(300, 'a')), "broken texture name"},
      {"name too long for the path", named(std::string(258, 'a')), "broken texture name"},
      {"parent folder", named("..\\..\\secret.bmp"), "outside its folder"},
      {"separator", named("sub/top.bmp"), "outside its folder"},
      {"drive", named("C:top.bmp"), "outside its folder"},
      {"dot dot", named(".."), "outside its folder"},
      {"missing texture", named("none.bmp"), "texture none.bmp is not loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetLogForTest();
    IMap map;
    EXPECT_EQ(LoadBytes(map, c.bytes), 0);
    EXPECT_EQ(map.textures, nullptr);
    EXPECT_EQ(map.cells, nullptr);
    EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
  }
  IMap map;
  EXPECT_EQ(map.Load(GetPath(PATH_MAP, "nothing"), 0, 0), 0);
  EXPECT_EQ(map.Load("", 0, 0), 0);
  EXPECT_EQ(map.Load(nullptr, 0, 0), 0);
}

// Model names that would leave the model folder are refused; the map loads without them.
TEST_F(MapTest, ModelNamesStayInTheirFolder) {
  WriteModel("quad.bqm", testing_support::OneQuadModelFile());
  dir_.Write("quad.bqm", testing_support::OneQuadModelFile());
  tools::MapText m = ThreeByThree();
  m.models = {{"..\\quad.bqm"}, {"quad.bqm"}};
  m.Cell(0, 0).model = 1;
  m.Cell(1, 0).model = 2;
  IMap map;
  ASSERT_EQ(Load(map, m), 1) << Log();
  EXPECT_EQ(map.models[0].model_number, 0);
  EXPECT_EQ(map.models[1].model_number, 2);
  EXPECT_EQ(map.placed_count, 1);
  EXPECT_NE(Log().find("names a model outside its folder: ..\\quad.bqm"), std::string::npos) << Log();
}

// Release empties the map, which loads again; the light is kept from the file and applied.
TEST_F(MapTest, ReleaseAndLight) {
  tools::MapText m = ThreeByThree();
  m.light.on = 1;
  m.light.type = 3;
  m.ambient[0] = 0.5f;
  m.ambient[1] = 0.25f;
  m.ambient[2] = 1.0f;
  IMap map;
  WriteMapFile("lit", tools::WriteMap(m));
  ASSERT_EQ(map.Load(GetPath(PATH_MAP, "lit"), 1, 0), 1) << Log();
  EXPECT_EQ(map.light.dvAttenuation0, 1.0f);
  EXPECT_EQ(map.light.dvRange, D3DLIGHT_RANGE_MAX);
  EXPECT_EQ(d3d_->ambient, 0xFF7F3FFFu);
  BOOL enabled = FALSE;
  d3d_->device->GetLightEnable(0, &enabled);
  EXPECT_TRUE(enabled);
  map.Release();
  EXPECT_EQ(map.textures, nullptr);
  EXPECT_EQ(map.header[0], 0);
  ASSERT_EQ(Load(map, m), 1);
  EXPECT_EQ(map.header[0], 'M');
}

// A light of a type the device does not know leaves the map lit by its ambient colour, with a log
// line; ambient and water colours outside 0..1, infinite or NaN stay within their bytes.
TEST_F(MapTest, HostileLightAndColoursLoadWithinRange) {
  const float inf = INFINITY, nan = NAN;
  struct Case {
    const char* what;
    int light_type;
    float ambient[3];
    float water[4];  // red, green, blue, alpha
    DWORD expect_ambient;
    DWORD expect_water;
  } cases[] = {
      {"unknown light type", -1, {0.5f, 0.25f, 1.0f}, {1, 1, 1, 1}, 0xFF7F3FFFu, 0xFFFFFFFFu},
      {"light type 0", 0, {0.5f, 0.25f, 1.0f}, {1, 1, 1, 1}, 0xFF7F3FFFu, 0xFFFFFFFFu},
      {"infinities", 3, {inf, -inf, inf}, {-inf, inf, -inf, inf}, 0xFFFF00FFu, 0xFF00FF00u},
      {"NaN", 3, {nan, nan, nan}, {nan, nan, nan, nan}, 0xFF000000u, 0x00000000u},
      {"huge", 3, {1e30f, -1e30f, 3e9f}, {3e9f, -3e9f, 1e30f, -1e30f}, 0xFFFF00FFu, 0x00FF00FFu},
      {"just outside", 3, {1.5f, -0.5f, 1.004f}, {2.0f, -1.0f, 0.5f, 1.25f}, 0xFFFF00FFu, 0xFFFF007Fu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t logged = Log().size();
    tools::MapText m = ThreeByThree();
    m.light.on = 1;
    m.light.type = c.light_type;
    for (int i = 0; i < 3; ++i) m.ambient[i] = c.ambient[i];
    for (int i = 0; i < 3; ++i) m.water_colour[i] = c.water[i];
    m.water_alpha = c.water[3];
    m.water_level = 1.0f;
    for (auto& cell : m.cells) cell.water = 1;
    IMap map;
    WriteMapFile("lit", tools::WriteMap(m));
    ASSERT_EQ(map.Load(GetPath(PATH_MAP, "lit"), 1, 0), 1) << Log();
    EXPECT_EQ(d3d_->ambient, c.expect_ambient);
    const bool known = c.light_type >= 1 && c.light_type <= 3;
    EXPECT_EQ(map.light_on, known ? 1 : 0);
    BOOL enabled = FALSE;
    d3d_->device->GetLightEnable(0, &enabled);
    EXPECT_EQ(enabled, known ? TRUE : FALSE);
    EXPECT_EQ(Log().find("light of unknown type", logged) != std::string::npos, !known) << Log();
    // Every cell is water, so none is an edge that fades.
    ASSERT_NE(map.water, nullptr);
    for (int i = 0; i < map.water->vertex_count; ++i) EXPECT_EQ(map.water->vertices[i].diffuse, c.expect_water) << i;
  }
}

// A map described in the tool's text loads as described.
TEST_F(MapTest, TextDescriptionLoads) {
  const char* text =
      "version 514\n"
      "size 2 1\n"
      "texture top.bmp\n"
      "cells top 1 topuv 0 16 0 0 16 16 16 0 colours 0xFF112233\n"
      "cell 1 0 heights 1 1 1 1 colour 3 0xFF445566\n";
  std::string bytes, error;
  ASSERT_TRUE(tools::MakeMap(text, &bytes, &error)) << error;
  IMap map;
  ASSERT_EQ(LoadBytes(map, bytes), 1) << Log();
  EXPECT_EQ(map.width, 2);
  EXPECT_EQ(map.cells[1].heights[2], 1.0f);
  EXPECT_EQ(map.cells[1].colours[3][4], 0xFF445566u);
  EXPECT_EQ(map.cells[0].colours[3][4], 0xFF112233u);
  EXPECT_EQ(map.textures[1].vertex_count, 12);
}
