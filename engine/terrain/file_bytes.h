// The records the model and map files share, read from the byte reader. Internal to
// engine/terrain.
#pragma once

#include "platform/bytes/byte_reader.h"
#include "platform/d3d/d3d.h"

namespace terrain_file {

inline win::D3DCOLORVALUE ReadColour(platform::ByteReader& r) {
  const float red = r.F32(), green = r.F32(), blue = r.F32(), alpha = r.F32();
  return {red, green, blue, alpha};
}
inline win::D3DVECTOR ReadVector(platform::ByteReader& r) {
  const float x = r.F32(), y = r.F32(), z = r.F32();
  return win::D3DVECTOR(x, y, z);
}
// Diffuse, ambient, specular and emissive colours and the power: 68 bytes.
inline win::D3DMATERIAL7 ReadMaterial(platform::ByteReader& r) {
  win::D3DMATERIAL7 m;
  m.diffuse = ReadColour(r);
  m.ambient = ReadColour(r);
  m.specular = ReadColour(r);
  m.emissive = ReadColour(r);
  m.power = r.F32();
  return m;
}

}  // namespace terrain_file
