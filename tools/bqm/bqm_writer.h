// Writes "BQM0100" model files from the readable description that tools/bqm/main.cpp describes;
// the same functions serve tests that need model files, sound or lying.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bqm {

struct Material {
  int texture = -1;  // -1: none
  std::array<float, 4> diffuse = {1, 1, 1, 1};
  std::array<float, 4> ambient = {1, 1, 1, 1};
  std::array<float, 4> specular = {0, 0, 0, 0};
  std::array<float, 4> emissive = {0, 0, 0, 0};
  float power = 0;
  std::vector<std::array<uint16_t, 3>> triangles;
};

struct Vertex {
  float x = 0, y = 0, z = 0, u = 0, v = 0;
};

struct Model {
  int name_size = 0;  // 0: chosen from the names
  std::vector<std::string> textures;
  std::vector<Material> materials;
  std::vector<Vertex> vertices;
};

// Header field offsets, for tests that make a file lie.
constexpr int kTextureCountAt = 12;
constexpr int kNameSizeAt = 16;
constexpr int kNamesAt = 20;
constexpr int kMaterialCountAt = 24;
constexpr int kMaterialsAt = 28;
constexpr int kRangesAt = 32;
constexpr int kVertexCountAt = 36;
constexpr int kVerticesAt = 40;
constexpr int kTriangleCountAt = 44;
constexpr int kTrianglesAt = 48;

// False with a message naming the line when the text does not describe a model.
bool Parse(const std::string& text, Model* model, std::string* error);
// The file image. Writes whatever the model holds (indices and texture numbers unchecked), so
// that tests can describe broken files too.
std::string Write(const Model& model);
// Parse then Write; false with a message on a bad description.
bool Compile(const std::string& text, std::string* out, std::string* error);
// Reads the description `in` and writes the model file `out`.
bool CompileFile(const std::filesystem::path& in, const std::filesystem::path& out, std::string* error);

}  // namespace bqm
