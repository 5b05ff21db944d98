// bqm IN OUT: writes the "BQM0100" model file OUT from the text description IN.
//
// The description is one statement a line; '#' starts a comment, blank lines are skipped.
//   namesize N           size of each texture name record (default: the longest name plus its
//                        zero, rounded up to 4, at least 16)
//   texture NAME         a texture file in the model folder; textures are numbered from 0
//   material [texture I|none] [diffuse R G B A] [ambient R G B A] [specular R G B A]
//            [emissive R G B A] [power P]
//                        starts a material (defaults: no texture, diffuse and ambient white,
//                        specular and emissive black, power 0); the triangles that follow
//                        belong to it
//   vertex X Y Z [U V]   a vertex (u, v default 0)
//   triangle A B C       three vertex indices, into the current material
// Triangles are written grouped by material in the order the materials were given, and each
// material's range ends at the running total of triangles. A triangle before any material
// starts an untextured default material.
//
// Example, a red square of two triangles, clockwise as the camera sees them (Direct3D's front):
//   material diffuse 1 0 0 1
//   vertex -1 -1 0
//   vertex  1 -1 0
//   vertex  1  1 0
//   vertex -1  1 0
//   triangle 0 2 1
//   triangle 0 3 2
//
// File layout: the 52-byte header, then the texture name records, the 80-byte material
// records, the 4-byte range records, the 32-byte vertex records and the 6-byte triangles.
#include <cstdio>
#include <string>

#include "tools/bqm/bqm_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bqm IN OUT\n");
    return 2;
  }
  std::string error;
  if (!bqm::CompileFile(argv[1], argv[2], &error)) {
    std::fprintf(stderr, "bqm: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
