// Writes "MAP" terrain map files from a readable description: the header (light, ambient,
// water), texture and model records and the cells row by row. Versions below 515 keep one colour
// per corner at byte 64 of the cell; 515 and later six per corner at byte 316 (both are written,
// the loader reads the one of its version). Records are cut to the sizes the description names,
// so fixtures of 400-, 412- and 420-byte cells come from the same text.
//
// The text, one statement a line, '#' to the end of a line is a comment:
//   version 516            file version (default 516)
//   cellsize 412           cell record size (default 412)
//   texturesize 372        texture record size (default 372)
//   modelsize 304          model record size (default 304)
//   size W H               the map in cells; comes before any cell statement
//   ambient R G B A        floats 0..1 (default 1 1 1 1)
//   light TYPE ...         TYPE off, directional, point or spot, then any of: diffuse R G B A,
//                          specular R G B A, ambient R G B A, position X Y Z, direction X Y Z,
//                          range F, falloff F, attenuation A0 A1 A2, theta F, phi F
//   water ...              any of: level F, colour R G B, alpha F, mirror N
//   texture NAME ...       a texture record; any of: colorkey, diffuse R G B A, ambient R G B A,
//                          specular R G B A, emissive R G B A, power F (default material white)
//   model NAME ...         a model record; any of: blend N, linear N, face N, tilt N
//   cells PROPS            every cell
//   cell C R PROPS         one cell (column, row)
//   rect C0 R0 C1 R1 PROPS the cells of a block, both corners included
// Cell properties: heights H0 H1 H2 H3 | height H (all four) | walk N | top N | topuv U0 V0 U1 V1
// U2 V2 U3 V3 | topdiag N | east N | eastuv (8 ints) | eastdiag N | south N | southuv (8 ints) |
// southdiag N | centre H | model N | offset X Y Z | angles X Y Z (degrees) | scale F | water N |
// smooth S0 S1 S2 S3 | normal K X Y Z | colour K ARGB (the corner's old colour and all six slots)
// | colours ARGB (every corner) | slot K S ARGB | oldcolour K ARGB. Colours are hexadecimal
// (0xAARRGGBB); texture numbers count from 1, 0 is none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct MapCellText {
  float heights[4] = {};
  int walkable = 1;
  int top = 0;
  int top_uv[4][2] = {};
  int top_diagonal = 0;
  int east = 0;
  int east_uv[4][2] = {};
  int east_diagonal = 0;
  int south = 0;
  int south_uv[4][2] = {};
  int south_diagonal = 0;
  float centre = 0.0f;
  int model = 0;
  float offset[3] = {};
  float angles[3] = {};  // degrees
  float scale = 0.0f;
  int water = 0;
  float normals[4][3] = {};
  int smooth[4] = {};
  uint32_t old_colours[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint32_t colours[4][6] = {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                            {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                            {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                            {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
};

struct MapTextureText {
  std::string name;
  // diffuse, ambient, specular, emissive (r g b a each), power
  float material[17] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int flags = 0;  // bit 0: colour key
};

struct MapModelText {
  std::string name;
  int blend = 0;
  int linear = 1;
  int face = 0;
  int tilt = 0;
};

struct MapLightText {
  int on = 0;
  int type = 3;  // 1 point, 2 spot, 3 directional
  float diffuse[4] = {1, 1, 1, 1};
  float specular[4] = {};
  float ambient[4] = {};
  float position[3] = {};
  float direction[3] = {0, -1, 0};
  float range = 0.0f;
  float falloff = 0.0f;
  float attenuation[3] = {};
  float theta = 0.0f;
  float phi = 0.0f;
};

struct MapText {
  int version = 516;
  int cell_size = 412;
  int texture_record_size = 372;
  int model_record_size = 304;
  int width = 0;
  int height = 0;
  float ambient[4] = {1, 1, 1, 1};
  MapLightText light;
  float water_level = 0.0f;
  float water_colour[3] = {1, 1, 1};
  float water_alpha = 1.0f;
  int water_mirror = 0;
  std::vector<MapTextureText> textures;
  std::vector<MapModelText> models;
  std::vector<MapCellText> cells;  // width × height, row by row

  void Resize(int w, int h);
  MapCellText& Cell(int column, int row) { return cells[static_cast<size_t>(row) * width + column]; }
};

// Parses the text; false with a message naming the line on a mistake.
bool ParseMapText(const std::string& text, MapText* out, std::string* error);
// The file's bytes.
std::string WriteMap(const MapText& map);
// Both steps.
bool MakeMap(const std::string& text, std::string* bytes, std::string* error);

}  // namespace tools
