// Terrain maps for one test: the Direct3D fixture with helpers that write textures, models and
// maps (through tools/map) into the test's program folder and load them.
#pragma once

#include <cstring>
#include <string>

#include "engine/files/paths.h"
#include "engine/terrain/map.h"
#include "tests/support/d3d_fixture.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/map/map_writer.h"

namespace testing_support {

// A model file of one untextured quad (two triangles, one material) in the x-y plane.
inline std::string OneQuadModelFile() {
  std::string f(276, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put_float = [&](size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put(at, bits);
  };
  std::memcpy(f.data(), "BQM0100", 8);
  put(20, 52);   // names
  put(24, 1);    // one material
  put(28, 52);   // materials
  put(32, 132);  // ranges
  put(36, 4);    // vertices
  put(40, 136);
  put(44, 2);  // triangles
  put(48, 264);
  for (int i = 0; i < 4; ++i) put_float(56 + 4 * i, 1.0f);  // diffuse
  // The range: end 2, no texture.
  f[132] = 2;
  f[133] = 0;
  f[134] = static_cast<char>(0xFF);
  f[135] = static_cast<char>(0xFF);
  const float quad[4][2] = {{-0.5f, 0.0f}, {-0.5f, 1.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}};
  for (int v = 0; v < 4; ++v) {
    put_float(136 + 32 * v, quad[v][0]);
    put_float(140 + 32 * v, quad[v][1]);
  }
  const uint16_t tris[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; ++i) {
    f[264 + 2 * i] = static_cast<char>(tris[i] & 0xFF);
    f[265 + 2 * i] = static_cast<char>(tris[i] >> 8);
  }
  return f;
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
