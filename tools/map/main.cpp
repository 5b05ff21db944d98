// mkmap: writes a "MAP" terrain map file from a text description.
//
//   mkmap DESCRIPTION.txt OUTPUT.map
//
// The description, one statement a line ('#' starts a comment):
//   version 516 | cellsize 412 | texturesize 372 | modelsize 304   record layout (defaults shown)
//   size W H                                   the map in cells, before any cell statement
//   ambient R G B A
//   light off|directional|point|spot [diffuse R G B A] [specular ..] [ambient ..]
//         [position X Y Z] [direction X Y Z] [range F] [falloff F] [attenuation A0 A1 A2]
//         [theta F] [phi F]
//   water [level F] [colour R G B] [alpha F] [mirror N]
//   texture NAME [colorkey] [diffuse R G B A] [ambient ..] [specular ..] [emissive ..] [power F]
//   model NAME [blend N] [linear N] [face N] [tilt N]
//   cells PROPS | cell C R PROPS | rect C0 R0 C1 R1 PROPS
// Cell properties: heights H0 H1 H2 H3, height H, walk N, top N, topuv (8 ints), topdiag N,
// east N, eastuv (8), eastdiag N, south N, southuv (8), southdiag N, centre H, model N,
// offset X Y Z, angles X Y Z (degrees), scale F, water N, smooth S0 S1 S2 S3, normal K X Y Z,
// colour K 0xAARRGGBB, colours 0xAARRGGBB, slot K S 0xAARRGGBB, oldcolour K 0xAARRGGBB.
// Corners: 0 (x, z-1) 1 (x, z) 2 (x+1, z-1) 3 (x+1, z) of cell (x = column, z = -row).
// Example: a 2x2 grass field with a pond in one cell
//   size 2 2
//   texture grass.bmp
//   water level 0.5 colour 0.2 0.4 1 alpha 0.6
//   cells height 1 top 1 topuv 0 32 0 0 32 32 32 0
//   cell 1 1 height 0 water 1
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/map/map_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkmap DESCRIPTION.txt OUTPUT.map\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkmap: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string bytes, error;
  if (!tools::MakeMap(text, &bytes, &error)) {
    std::fprintf(stderr, "mkmap: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "mkmap: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
