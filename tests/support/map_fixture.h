// Terrain maps for one test: the Direct3D fixture with helpers that write textures, models and
// maps (through tools/map) into the test's program folder and load them.
#pragma once

#include <string>

#include "engine/files/paths.h"
#include "engine/terrain/map.h"
#include "tests/support/d3d_fixture.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bqm/bqm_writer.h"
#include "tools/map/map_writer.h"

namespace testing_support {

// A model file of one untextured white quad (two triangles, one material) standing in the x-y
// plane, x from -0.5 to 0.5 and y from 0 to `tall`.
inline std::string OneQuadModelFile(float tall = 1.0f) {
  bqm::Model model;
  bqm::Material material;
  material.triangles = {{0, 1, 2}, {2, 1, 3}};
  model.materials = {material};
  model.vertices = {{-0.5f, 0.0f, 0, 0, 0}, {-0.5f, tall, 0, 0, 0}, {0.5f, 0.0f, 0, 0, 0}, {0.5f, tall, 0, 0, 0}};
  return bqm::Write(model);
}

class MapFixture : public D3DFixture {
 protected:
  explicit MapFixture(int screen_bits = 32) : D3DFixture(screen_bits) {}
  // A 24-bit picture of one colour (0xRRGGBB) in the texture folder.
  void WriteTexture(const std::string& name, int w, int h, uint32_t rgb) {
    dir_.Write("texture/" + name, tools::WriteBmp24(w, h, [rgb](int, int) { return rgb; }));
  }
  void WriteModel(const std::string& name, const std::string& bytes) { dir_.Write("model/" + name, bytes); }
  void WriteMapFile(const std::string& name, const std::string& bytes) { dir_.Write("map/" + name + ".map", bytes); }
  // Writes the map as "map\test.map" and loads it.
  int Load(IMap& map, const tools::MapText& text, float angle = 0.0f) {
    WriteMapFile("test", tools::WriteMap(text));
    return map.Load(GetPath(PATH_MAP, "test"), 0, angle);
  }
  int LoadBytes(IMap& map, const std::string& bytes) {
    WriteMapFile("test", bytes);
    return map.Load(GetPath(PATH_MAP, "test"), 0, 0.0f);
  }
};

}  // namespace testing_support
