// Models: static textured meshes read from "BQM0100" files in the model folder, drawn with one
// of five blend modes; and the device tests that every vertex-buffer user asks.
//
// Model file (little-endian, offsets from the start of the file):
//   0 magic "BQM0100\0", 8 unused, 12 texture count, 16 texture name record size,
//   20 texture names offset, 24 material count, 28 materials offset, 32 ranges offset,
//   36 vertex count, 40 vertices offset, 44 triangle count, 48 triangle indices offset.
//   Texture name: zero-terminated at the start of its record. Material: 80 bytes, a D3DMATERIAL7
//   at bytes 4-71. Range: u16 end (running triangle total), u16 texture (0xFFFF none), one per
//   material. Vertex: 32 bytes, x y z at 0, u at 24, v at 28. Triangle: three u16 indices.
#pragma once

#include <cstdint>

#include "engine/graphics/surface.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

// Which device the Direct3D layer chose; all 0 while there is no layer. Software is neither
// the T&L HAL nor the HAL device.
int IsTnLHalDevice();
int IsHalDevice();
int IsSoftwareDevice();

// The render states a blend mode sets, in the order of IModel's switches, and each mode's values.
constexpr int kModelBlendModeCount = 5;
constexpr int kModelBlendStateCount = 6;
inline constexpr win::D3DRENDERSTATETYPE kModelBlendStates[kModelBlendStateCount] = {
    win::D3DRENDERSTATE_SRCBLEND, win::D3DRENDERSTATE_DESTBLEND,      win::D3DRENDERSTATE_ZWRITEENABLE,
    win::D3DRENDERSTATE_ZENABLE,  win::D3DRENDERSTATE_COLORKEYENABLE, win::D3DRENDERSTATE_ALPHABLENDENABLE,
};
inline constexpr win::DWORD kModelBlendValues[kModelBlendModeCount][kModelBlendStateCount] = {
    {win::D3DBLEND_ONE, win::D3DBLEND_ZERO, 1, 1, 0, 0},              // 0 opaque
    {win::D3DBLEND_ONE, win::D3DBLEND_ZERO, 1, 1, 1, 0},              // 1 opaque, colour key
    {win::D3DBLEND_SRCALPHA, win::D3DBLEND_ONE, 0, 1, 0, 1},          // 2 additive
    {win::D3DBLEND_ZERO, win::D3DBLEND_INVSRCCOLOR, 0, 1, 0, 1},      // 3 darkening
    {win::D3DBLEND_SRCALPHA, win::D3DBLEND_INVSRCALPHA, 0, 1, 0, 1},  // 4 alpha blend
};
// The row of a blend mode, or null for a mode outside 0-4 (which then sets no blend state).
const win::DWORD* ModelBlendRow(int mode);

// One range per material: the triangles up to `end` (running total) drawn with that material
// and texture `texture` (kNoModelTexture for none).
struct ModelRange {
  uint16_t end;
  uint16_t texture;
};
constexpr uint16_t kNoModelTexture = 0xFFFF;

// The vertex format of the model's buffer (D3DLVERTEX).
constexpr win::DWORD kModelVertexFormat = 0x1E2;

class IModel {
 public:
  IModel();
  ~IModel();
  IModel(const IModel&) = delete;
  IModel& operator=(const IModel&) = delete;

  // Frees textures, arrays and the vertex buffer and returns to the constructed state.
  void Release();
  // Reads "model\<name>" with its textures (from the same folder). 1 loaded; 0 with an empty
  // model and a log line.
  int Load(const char* name);
  // Optimises the vertex buffer for the device; returns the optimised flag.
  int Optimize();
  // The diffuse colour of the first vertex; 0 when optimised or without a buffer.
  win::DWORD GetColor();
  // One diffuse colour into every vertex; 0 when optimised or without a buffer.
  int SetColor(win::DWORD colour);
  void SetRenderMode(int mode) { blend_mode = mode; }
  // Draws every range. With apply_blend the blend mode's states that differ from the device's
  // are set and put back afterwards, also when a draw fails. 1 drawn, 0 when a draw call failed.
  int Draw(int apply_blend);

  // The record, in the game's order.
  IDDSurface** textures = nullptr;
  win::D3DMATERIAL7* materials = nullptr;
  ModelRange* ranges = nullptr;  // one per material
  uint16_t* indices = nullptr;   // three per triangle
  win::IDirect3DVertexBuffer7* vertex_buffer = nullptr;
  int texture_count = 0;
  int material_count = 0;
  int triangle_count = 0;
  int vertex_count = 0;
  int optimized = 0;  // once set, the vertices can no longer be read or written
  uint16_t switches[kModelBlendStateCount] = {1, 1, 1, 1, 1, 1};  // nonzero: the state is applied
  int blend_mode = 0;
  int linear_filter = 1;   // 1 linear, 0 point
  int face_camera = 0;     // set from the terrain map's model record
  int tilt_to_camera = 0;  // likewise
  int model_number = 0;    // 1-based number in its map, 0 when it failed to load

 private:
  // Checks the whole file against its size before anything is made of it.
  int Read(const char* path, const win::BYTE* file, win::DWORD size);
};
