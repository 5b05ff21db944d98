// Terrain maps: square cells with four corner heights, textured tops and walls, per-corner
// colours and normals, placed models and an optional water surface, read from "MAP" files and
// drawn in the 3D pass (terrain_draw.cpp, water.cpp).
//
// Map file (little-endian; offsets from the start of the file):
//   header, 264 bytes: 0 magic "MAP\0", 4 version (at least 512), 8 texture records offset,
//   12 width, 16 height, 20 cell record size, 24 texture record size, 28 texture count,
//   32 model record size, 36 model count, 40 light on, 44 ambient r g b and a fourth float,
//   60 a D3DLIGHT7, 212 water level, 216 water colour r g b, 228 water alpha, 232 water mirror.
//   The model records follow the texture records, the cell records (row by row) the models.
//   Texture record: name at 0, D3DMATERIAL7 at 300, flags at 368 (bit 0 colour key; only in
//   versions above 515). Model record: name at 0, blend mode 288, linear filter 292, face camera
//   296, tilt to camera 300. Cell record: see MapCell; versions before 515 keep one colour per
//   corner at 64, later ones six per corner at 316.
#pragma once

#include <cstdint>

#include "engine/graphics/surface.h"
#include "engine/terrain/model.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

constexpr int kMapHeaderSize = 264;
constexpr int kMapCellSize = 412;  // the record in memory, whatever the file's size
constexpr int kMapOldColourVersion = 515;  // before it: one colour per corner
constexpr int kMapTextureFlagsVersion = 515;  // above it: the texture record has flags
constexpr int kMapTextureNameSize = 300;
constexpr int kMapModelNameSize = 288;
constexpr int kMapTextureRecordMin = 368;  // through the material
constexpr int kMapTextureRecordFlagged = 372;
constexpr int kMapModelRecordMin = 304;

// Vertex format 0x152: position, normal, diffuse, one texture coordinate (36 bytes).
constexpr win::DWORD kTerrainVertexFormat = 0x152;
struct TerrainVertex {
  float x, y, z;
  float nx, ny, nz;
  win::DWORD color;
  float u, v;
};
static_assert(sizeof(TerrainVertex) == 36);

// Vertex format 0x2E2: position, a reserved word, diffuse, specular, two texture coordinates
// (the reflection's, then the water texture's).
constexpr win::DWORD kWaterVertexFormat = 0x2E2;
struct WaterVertex {
  float x, y, z;
  win::DWORD reserved;
  win::DWORD diffuse;
  win::DWORD specular;
  float ru, rv;
  float wu, wv;
};
static_assert(sizeof(WaterVertex) == 40);

// A cell as the file gives it, the derived corner positions and normals beside it. Byte offsets
// of the 412-byte record in the comments.
struct MapCell {
  float heights[4];              // 0
  win::D3DVECTOR positions[4];   // 16, computed at load (turned by the map's angle)
  win::DWORD old_colours[4];     // 64, files before version 515
  int walkable;                  // 80, not read by the map
  int top_texture;               // 84, 1 to the texture count, 0 none
  int top_uv[4][2];              // 88, texture pixels
  int top_diagonal;              // 120
  int east_texture;              // 124
  int south_texture;             // 128
  int east_uv[4][2];             // 132
  int south_uv[4][2];            // 164
  int east_diagonal;             // 196
  int south_diagonal;            // 200
  float centre_height;           // 204, not read by the map
  int model_number;              // 212, 1-based, 0 none
  win::D3DVECTOR model_offset;   // 216
  float model_angles[3];         // 228, degrees about X, Y, Z
  float model_scale;             // 240, 0 means 1
  int water;                     // 248
  win::D3DVECTOR normals[4];     // 252, smoothed at load
  int smooth[4];                 // 300, nonzero: the smoothed normal, else the face normal
  win::DWORD colours[4][6];      // 316, per corner: 2 top, 2 east wall, 2 south wall
};

struct MapTexture {
  win::IDirect3DVertexBuffer7* vertex_buffer;
  int vertex_count;
  IDDSurface* texture;
  win::D3DMATERIAL7 material;
  int flags;  // bit 0: colour key on
};

struct PlacedModel {
  IModel* model;
  win::D3DVECTOR position;
  float angle_x;  // radians
  float angle_y;  // radians, negated
  float angle_z;
  float scale;
  win::D3DMATRIX world;
};

// A water grid reference: the cell and corner a water vertex came from.
struct WaterCorner {
  uint16_t column;
  uint16_t row;
  uint16_t corner;
};

struct MapWater {
  WaterCorner* corners;  // one per vertex
  int vertex_count;
  WaterVertex* vertices;
  int draw_vertex_count;
  uint16_t* indices;  // six per water cell
  int index_count;
  int mirror;
  float level;
  IDDSurface* render_texture;  // with its own z-buffer attached
  IDDSurface* copy_texture;
};

class IMap {
 public:
  IMap();
  ~IMap();
  IMap(const IMap&) = delete;
  IMap& operator=(const IMap&) = delete;

  // Reads a map file by its full path. 1 loaded; 0 with an empty map (a log line says why when
  // the file is at fault).
  int Load(const char* path, int apply_light, float angle);
  void Release();
  static void Delete(IMap* map);
  // The unturned map-space position of a corner from the heights.
  void GetCornerPosition(win::D3DVECTOR& out, int column, int row, int corner) const;

  // Drawing (terrain_draw.cpp). Draw returns 1 when drawn, 0 when hidden, empty or fade 0.
  int Draw(float fade, int flag);
  void DrawScene(const win::D3DMATRIX& world, const win::D3DVIEWPORT7& viewport, int with_water);
  void DrawReflection(const win::D3DMATRIX& world, const win::D3DVIEWPORT7& viewport);
  int ApplyLight();
  void SetVisible(int on) { visible = on; }

  // Water (water.cpp). The map holds a reference of its water texture of its own: setting one
  // takes a reference and drops the old one, and Release drops it.
  void SetWaterReflect(int on) { water_reflect = on; }
  void SetWaterBump(int on) { water_bump = on; }
  void SetWaterScroll(float u, float v) {
    water_scroll_u = u;
    water_scroll_v = v;
  }
  void SetWaterTexture(IDDSurface* surface);
  IDDSurface* GetWaterTexture() const { return water_texture; }
  // Makes the two reflection textures; 1 also when they exist or there is no water.
  int CreateWaterTexture(int size);

  // The record, in the game's order.
  IModel* models = nullptr;
  int model_count = 0;
  MapTexture* textures = nullptr;
  int texture_count = 0;  // the file's count + 1
  PlacedModel* placed = nullptr;
  int placed_count = 0;
  float* heights = nullptr;  // four per cell
  int width = 0;
  int height = 0;
  float origin_x = 0.0f;
  float origin_z = -1.0f;
  win::D3DMATRIX matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int visible = 1;
  float ambient[4] = {};
  win::DWORD reflection_clear = 0;
  int water_reflect = 0;
  int water_bump = 0;
  IDDSurface* water_texture = nullptr;
  float water_scroll_u = 0.0f;
  float water_scroll_v = 0.0f;
  int light_on = 0;
  win::D3DLIGHT7 light = {};
  win::BYTE header[kMapHeaderSize] = {};
  MapCell* cells = nullptr;
  MapWater* water = nullptr;

 private:
  int Read(const char* path, const win::BYTE* file, win::DWORD size, int apply_light, float angle);
  void SmoothNormals();
  int BuildTerrain(const char* path);
  int PlaceModels(float angle);
  int BuildWater(const char* path, const win::BYTE* file);
  void ReleaseWater();
  void DrawTerrain();
  void DrawModels(const win::D3DMATRIX& world);
  void DrawWater(const win::D3DVIEWPORT7& viewport);
  // The stage states the terrain and the models are drawn with.
  void SetSceneStages();
  const MapCell& Cell(int column, int row) const { return cells[row * width + column]; }
  bool IsWaterCell(int column, int row) const { return Cell(column, row).water != 0; }

  int fading_ = 0;  // set while a Draw with a fade between 0 and 1 runs
};

// The battle's stage map is released the same way.
void ReleaseStageMap(IMap* map);
