// Little-endian fields of the model and map files, and the bounds test every record passes
// before it is read. Internal to engine/terrain.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/d3d/d3d.h"

namespace terrain_file {

inline uint32_t ReadU32(const win::BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t ReadU16(const win::BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int ReadInt(const win::BYTE* p) { return static_cast<int>(ReadU32(p)); }
inline float ReadFloat(const win::BYTE* p) {
  const uint32_t bits = ReadU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline win::D3DCOLORVALUE ReadColour(const win::BYTE* p) {
  return {ReadFloat(p), ReadFloat(p + 4), ReadFloat(p + 8), ReadFloat(p + 12)};
}

// True when count records of record_size bytes at offset lie inside a file of size bytes.
inline bool Fits(win::DWORD size, uint64_t offset, uint64_t count, uint64_t record_size) {
  return offset <= size && count * record_size <= size - offset;
}

}  // namespace terrain_file
