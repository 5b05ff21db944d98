/*
 * Loads a stage map and builds from it what the drawing needs. Load reads the file and passes it
 * to Read, which checks the header and the extent of the texture, model and cell records before it
 * allocates anything. Read then fills the cells, light, textures and models, turns the cell
 * corners by the map's angle, and runs SmoothNormals, BuildTerrain, PlaceModels and BuildWater in
 * that order, as the terrain needs the turned corners and their normals. Failed steps just return
 * 0 with their results still attached, and Load clears the whole map through Release.
 */
#include "engine/terrain/map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/textures.h"
#include "engine/terrain/file_bytes.h"
#include "engine/graphics/vector_math.h"
#include "platform/codepage/codepage.h"
#include "platform/kernel/heap.h"
#include "platform/win/using.h"

namespace {

// The terminating zero is part of the mark, so four bytes are compared.
constexpr char kMagic[4] = {'M', 'A', 'P', '\0'};
constexpr uint32_t kOldestVersion = 512;
constexpr float kDegrees = 3.1415927f / 180.0f;
// The water keeps its cells as 16-bit columns and rows.
constexpr uint32_t kMostCells = 0xFFFF;
constexpr int kVertexGrowth = 128;

using platform::ByteReader;
using terrain_file::ReadColour;
using terrain_file::ReadMaterial;
using terrain_file::ReadVector;

// The light; false when its type is none the device knows (the type is then directional).
bool ReadLight(ByteReader& r, D3DLIGHT7& l) {
  const uint32_t type = r.U32();
  const bool known = type == D3DLIGHT_POINT || type == D3DLIGHT_SPOT || type == D3DLIGHT_DIRECTIONAL;
  l.dltType = known ? static_cast<D3DLIGHTTYPE>(type) : D3DLIGHT_DIRECTIONAL;
  l.dcvDiffuse = ReadColour(r);
  l.dcvSpecular = ReadColour(r);
  l.dcvAmbient = ReadColour(r);
  l.dvPosition = ReadVector(r);
  l.dvDirection = ReadVector(r);
  l.dvRange = r.F32();
  l.dvFalloff = r.F32();
  l.dvAttenuation0 = r.F32();
  l.dvAttenuation1 = r.F32();
  l.dvAttenuation2 = r.F32();
  l.dvTheta = r.F32();
  l.dvPhi = r.F32();
  return known;
}

// The 412-byte memory record, zero past what the file gave.
void ReadCell(ByteReader r, MapCell& c, bool old_colours) {
  for (float& h : c.heights) h = r.F32();
  for (D3DVECTOR& p : c.positions) p = ReadVector(r);
  for (DWORD& colour : c.old_colours) colour = r.U32();
  c.walkable = r.I32();
  c.top_texture = r.I32();
  for (auto& uv : c.top_uv)
    for (int& v : uv) v = r.I32();
  c.top_diagonal = r.I32();
  c.east_texture = r.I32();
  c.south_texture = r.I32();
  for (auto& uv : c.east_uv)
    for (int& v : uv) v = r.I32();
  for (auto& uv : c.south_uv)
    for (int& v : uv) v = r.I32();
  c.east_diagonal = r.I32();
  c.south_diagonal = r.I32();
  c.centre_height = r.F32();
  r.Skip(4);
  c.model_number = r.I32();
  c.model_offset = ReadVector(r);
  for (float& a : c.model_angles) a = r.F32();
  c.model_scale = r.F32();
  r.Skip(4);
  c.water = r.I32();
  for (D3DVECTOR& n : c.normals) n = ReadVector(r);
  for (int& s : c.smooth) s = r.I32();
  // Each corner has six colours: slots 0 and 1 for the top face, 2 and 3 for the east wall, 4 and
  // 5 for the south wall. Old maps have one colour per corner, which is spread over all six.
  for (int k = 0; k < 4; ++k)
    for (int s = 0; s < 6; ++s) {
      const DWORD colour = r.U32();
      c.colours[k][s] = old_colours ? c.old_colours[k] : colour;
    }
}

// The name at the start of a record, or null (with a log line) when it runs past its field,
// would not fit the path buffer in its folder, or would leave the folder.
const char* RecordName(const char* path, ByteReader record, uint32_t field, int kind, const char* what) {
  const char* name = record.CString(field);
  // The comparison is >= because the terminator needs a place in the path buffer too.
  if (!name || std::strlen(GetPath(kind, "")) + std::strlen(name) >= PATH_BUFFER_SIZE) {
    WriteLog("IMap::Load: %s has a broken %s name.", path, what);
    return nullptr;
  }
  if (!NameStaysInFolder(name)) {
    WriteLog("IMap::Load: %s names a %s outside its folder: %s", path, what, name);
    return nullptr;
  }
  return name;
}

// A vertex list grown by 128 vertices at a time.
struct VertexList {
  TerrainVertex* data = nullptr;
  int count = 0;
  int capacity = 0;
  ~VertexList() { std::free(data); }
  // False means out of memory; realloc then leaves the old block in place, so the vertices already
  // added stay valid and the destructor frees them. The 129th vertex raises the capacity from 128
  // to 256.
  bool Add(const TerrainVertex& v) {
    if (count == capacity) {
      void* grown = std::realloc(data, sizeof(TerrainVertex) * static_cast<size_t>(capacity + kVertexGrowth));
      if (!grown) return false;
      data = static_cast<TerrainVertex*>(grown);
      capacity += kVertexGrowth;
    }
    data[count++] = v;
    return true;
  }
};

// The three faces a cell may give, with the corner each face point takes.
enum class Face { Top, East, South };
// The points of a wall belong to two neighbouring cells, so each point carries its own cell for
// position, normal and colour.
struct FacePoint {
  const MapCell* cell;
  int corner;
};

// Triangle vertex order by diagonal flag.
constexpr int kTriangles[2][6] = {{0, 1, 2, 2, 1, 3}, {0, 3, 2, 0, 1, 3}};
// Top colour slots by position in the triangle list.
constexpr int kTopSlots[2][6] = {{0, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 0}};

}  // namespace

IMap::IMap() = default;

IMap::~IMap() { Release(); }

void IMap::Delete(IMap* map) {
  if (!map) return;
  map->Release();
  delete map;
}

// The object itself stays and can be loaded again, unlike after Delete.
void ReleaseStageMap(IMap* map) {
  if (map) map->Release();
}

// Each pointer and count is set back after its release, so a second call, as when Delete runs this
// and then the destructor does, finds nothing left to do. It also clears a half-built map: the
// arrays start zeroed, so a texture or vertex buffer not yet made is null.
void IMap::Release() {
  if (textures) {
    for (int i = 0; i < texture_count; ++i) {
      if (textures[i].vertex_buffer) textures[i].vertex_buffer->Release();
      if (textures[i].texture) textures[i].texture->Release();
    }
    delete[] textures;
  }
  textures = nullptr;
  texture_count = 0;
  delete[] heights;
  heights = nullptr;
  delete[] placed;
  placed = nullptr;
  placed_count = 0;
  delete[] models;
  models = nullptr;
  model_count = 0;
  ReleaseWater();
  if (water_texture) water_texture->Release();
  water_texture = nullptr;
  delete[] cells;
  cells = nullptr;
  width = height = 0;
  std::memset(header, 0, sizeof header);
}

// Gives the corner as it lies before the map's turn, unlike MapCell::positions. Column 3, row 2,
// corner 3 gives x = 3 + 1 = 4 and z = -2 - 1 + 1 = -2. Without a loaded map, or out of range, the
// result is the origin.
void IMap::GetCornerPosition(D3DVECTOR& out, int column, int row, int corner) const {
  if (!heights || column < 0 || row < 0 || column >= width || row >= height || corner < 0 || corner > 3) {
    out = D3DVECTOR(0, 0, 0);
    return;
  }
  out = D3DVECTOR(static_cast<float>(column + corner / 2), heights[(row * width + column) * 4 + corner],
                  static_cast<float>(-row - 1 + corner % 2));
}

// An empty path leaves the current map alone. With a path the old map is released first, so it is
// gone even when the new file is not found.
int IMap::Load(const char* path, int apply_light, float angle) {
  if (!path || !path[0]) return 0;
  Release();
  DWORD size = 0;
  BYTE* file = LoadFile(path, &size, 0);
  if (!file) {
    WriteLog("IMap::Load: %s is not found.", path);
    return 0;
  }
  const int loaded = Read(path, file, size, apply_light, angle);
  LocalFree(reinterpret_cast<HLOCAL>(file));
  if (!loaded) Release();
  return loaded;
}

int IMap::Read(const char* path, const BYTE* file, DWORD size, int apply_light, float angle) {
  ByteReader in(file, size);
  // The size test guards the fixed header fields read below.
  if (size < kMapHeaderSize || !in.Match(kMagic, sizeof kMagic)) {
    WriteLog("IMap::Load: %s is not a map file.", path);
    return 0;
  }
  const uint32_t version = in.U32();
  if (version < kOldestVersion) {
    WriteLog("IMap::Load: %s has version %d.", path, static_cast<int>(version));
    return 0;
  }
  // Only the textures have an offset in the header; the places of the models and cells follow from
  // the counts and record sizes before them.
  const uint32_t textures_at = in.U32();
  const uint32_t columns = in.U32();
  const uint32_t rows = in.U32();
  const uint32_t cell_size = in.U32();
  const uint32_t texture_size = in.U32();
  const uint32_t textures_n = in.U32();
  const uint32_t model_size = in.U32();
  const uint32_t models_n = in.U32();
  const bool flagged = version > kMapTextureFlagsVersion;

  // Everything is checked against the file before anything is made of it. The models follow
  // the textures, the cells the models.
  const uint32_t texture_least = flagged ? kMapTextureRecordFlagged : kMapTextureRecordMin;
  const ByteReader texture_records = in.View(textures_at, textures_n, texture_size);
  // The record size matters only when there are records; a map without textures may carry any
  // value there.
  if ((textures_n && texture_size < texture_least) || !texture_records.ok()) {
    WriteLog("IMap::Load: %s has broken texture records.", path);
    return 0;
  }
  const uint64_t models_at = uint64_t{textures_at} + texture_records.size();
  const ByteReader model_records = in.View(models_at, models_n, model_size);
  if ((models_n && model_size < kMapModelRecordMin) || !model_records.ok()) {
    WriteLog("IMap::Load: %s has broken model records.", path);
    return 0;
  }
  const uint64_t cells_at = models_at + model_records.size();
  // The product is taken in 64 bits: 65536 columns by 65536 rows would wrap to 0 in 32 bits and
  // pass as an empty map.
  const uint64_t cells_n = uint64_t{columns} * rows;
  const ByteReader cell_records = in.View(cells_at, cells_n, cell_size);
  // Records of size 0 would let any number of cells fit into the file, so that size is refused as
  // soon as there are cells.
  if (columns > kMostCells || rows > kMostCells || (cells_n && cell_size == 0) || !cell_records.ok()) {
    WriteLog("IMap::Load: %s has broken cell records.", path);
    return 0;
  }
  // BuildTerrain uses this context without testing it again, so the test has to stand before it.
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->d3d) {
    WriteLog("IMap::Load: %s: no Direct3D.", path);
    return 0;
  }

  std::memcpy(header, file, sizeof header);
  width = static_cast<int>(columns);
  height = static_cast<int>(rows);
  cells = new (std::nothrow) MapCell[cells_n ? cells_n : 1]();
  heights = new (std::nothrow) float[cells_n ? cells_n * 4 : 1]();
  // One more than the file has: record 0 stands for no texture, and file record i lands at i + 1,
  // the number the cells use for it.
  textures = new (std::nothrow) MapTexture[textures_n + 1]();
  models = new (std::nothrow) IModel[models_n ? models_n : 1];
  if (!cells || !heights || !textures || !models) {
    WriteLog("IMap::Load: %s: out of memory.", path);
    return 0;
  }
  // The counts are set only once all four arrays exist, so they never describe an array that could
  // not be allocated.
  texture_count = static_cast<int>(textures_n) + 1;
  model_count = static_cast<int>(models_n);

  // Cells: each file record into the 412-byte memory record, the rest zero.
  const bool old_colours = version < kMapOldColourVersion;
  // Cell records may be shorter or longer than 412 bytes. One of 316 bytes ends just before the
  // six-slot colours, which then stay zero; bytes past 412 are ignored, but Sub still steps over
  // the whole record.
  const uint32_t copied = cell_size < kMapCellSize ? cell_size : kMapCellSize;
  ByteReader cell_reader = cell_records;
  for (uint64_t i = 0; i < cells_n; ++i) {
    BYTE record[kMapCellSize] = {};
    cell_reader.Sub(cell_size).Copy(record, copied);
    ReadCell(ByteReader(record, sizeof record), cells[i], old_colours);
  }

  // Ambient and light.
  ByteReader lighting = in.View(40, 1, kMapHeaderSize - 40);
  light_on = lighting.U32() != 0;
  for (float& a : ambient) a = lighting.F32();
  const uint32_t light_type = ByteReader(lighting).U32();  // read from a copy, for the log
  if (!ReadLight(lighting, light)) {
    // The device would refuse the light; the map is lit by its ambient colour alone.
    if (light_on) WriteLog("IMap::Load: %s has a light of unknown type %u; the light is off.", path, light_type);
    light_on = 0;
  }
  // A light of unknown type comes through here too, as ReadLight has made it directional.
  if (light.dltType == D3DLIGHT_DIRECTIONAL) {
    light.dvAttenuation0 = 1.0f;
    light.dvAttenuation1 = 0.0f;
    light.dvAttenuation2 = 0.0f;
    light.dvRange = D3DLIGHT_RANGE_MAX;
  }
  if (apply_light) ApplyLight();

  // Texture records: 0 has no texture and lights by ambient alone.
  textures[0].material.ambient = {1.0f, 1.0f, 1.0f, 0.0f};
  ByteReader texture_reader = texture_records;
  for (uint32_t i = 0; i < textures_n; ++i) {
    const ByteReader record = texture_reader.Sub(texture_size);
    MapTexture& t = textures[i + 1];
    // The name stands at the start of the record, the 68-byte material at 300 to 367, and the
    // flags, in versions that have them, at 368.
    ByteReader fields = record.From(300);
    t.material = ReadMaterial(fields);
    t.flags = flagged ? fields.I32() : 0;
    const char* name = RecordName(path, record, kMapTextureNameSize, PATH_TEXTURE, "texture");
    // Returning here ends the whole load; Load then releases the textures made so far.
    if (!name) return 0;
    IDDSurface* texture = nullptr;
    const HRESULT hr = D3D_LoadTexture(GetPath(PATH_TEXTURE, name), &texture);
    if (FAILED(hr)) {
      if (texture) texture->Release();  // the empty surface of the failed load
      WriteLog("IMap::Load: %s: texture %s is not loaded.", path, name);
      return 0;
    }
    // From here on the record owns the surface, and Release gives it back.
    t.texture = texture;
    texture->SetColorKeyRGB(0);
  }

  // Models: one that fails leaves number 0 and is placed nowhere.
  ByteReader model_reader = model_records;
  for (uint32_t i = 0; i < models_n; ++i) {
    const ByteReader record = model_reader.Sub(model_size);
    IModel& m = models[i];
    const char* name = RecordName(path, record, kMapModelNameSize, PATH_MODEL, "model");
    if (!name || !m.Load(name)) {
      m.model_number = 0;
      continue;
    }
    m.Optimize();
    // Cells number the models from 1, so this matches MapCell::model_number, and 0 remains free to
    // mark a model that failed.
    m.model_number = static_cast<int>(i) + 1;
    ByteReader fields = record.From(288);
    m.blend_mode = fields.I32();
    m.linear_filter = fields.I32();
    m.face_camera = fields.I32();
    m.tilt_to_camera = fields.I32();
  }

  // Corners, turned by the map's angle.
  Fx_RotationYMatrix(matrix, angle);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      MapCell& cell = cells[r * width + c];
      for (int k = 0; k < 4; ++k) {
        heights[(r * width + c) * 4 + k] = cell.heights[k];
        // Corner numbers by place, with north toward row 0: 0 south-west, 1 north-west, 2
        // south-east, 3 north-east. The positions read from the file are replaced by the turned
        // ones, while heights keeps the plain values for GetCornerPosition.
        const D3DVECTOR p(static_cast<float>(c + k / 2), cell.heights[k], static_cast<float>(-r - 1 + k % 2));
        D3D_TransformVector(cell.positions[k], p, matrix);
      }
    }
  }
  SmoothNormals();
  if (!BuildTerrain(path) || !PlaceModels(angle)) return 0;
  return BuildWater(path, file);
}

// Goes over the grid points by the cell whose north-west corner lies there and gives one normal to
// all cells that share the point. Points on the south and east rims have no such cell, so the
// corners there keep the normals from the file.
void IMap::SmoothNormals() {
  // Each shared vertex at a cell's corner 1 takes the mean of the faces that meet there.
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      MapCell& here = cells[r * width + c];
      D3DVECTOR sum(0, 0, 0), n;
      int count = 1;
      // In each cell the triangle is made of the corner at the shared point and its two
      // neighbours, here 0 and 3 around 1. The corners are named in the same turning direction in
      // all four cells, so the normals point to the same side and can be added.
      D3D_FaceNormal(n, here.positions[0], here.positions[1], here.positions[3]);
      sum += n;
      MapCell* west = c > 0 ? &cells[r * width + c - 1] : nullptr;
      MapCell* north = r > 0 ? &cells[(r - 1) * width + c] : nullptr;
      MapCell* north_west = west && north ? &cells[(r - 1) * width + c - 1] : nullptr;
      if (west) {
        D3D_FaceNormal(n, west->positions[2], west->positions[1], west->positions[3]);
        sum += n;
        ++count;
      }
      if (north) {
        D3D_FaceNormal(n, north->positions[0], north->positions[1], north->positions[2]);
        sum += n;
        ++count;
      }
      if (north_west) {
        D3D_FaceNormal(n, north_west->positions[2], north_west->positions[0], north_west->positions[3]);
        sum += n;
        ++count;
      }
      const D3DVECTOR mean = sum / static_cast<float>(count);
      // The same point is corner 1 here, 3 in the west cell, 0 in the north cell and 2 in the
      // north-west cell.
      here.normals[1] = mean;
      if (west) west->normals[3] = mean;
      if (north) north->normals[0] = mean;
      if (north_west) north_west->normals[2] = mean;
    }
  }
}

// Works in two passes: the faces of all cells are first gathered into one vertex list per texture,
// then each list is copied into a vertex buffer of its exact size.
int IMap::BuildTerrain(const char* path) {
  VertexList* lists = new (std::nothrow) VertexList[texture_count];
  if (!lists) {
    WriteLog("IMap::Load: %s: out of memory.", path);
    return 0;
  }
  // A texture number outside the records names no face.
  auto record_of = [&](int number) { return number > 0 && number < texture_count ? number : 0; };
  bool ok = true;
  // Adds one face as two triangles of three vertices each, with no vertex shared. The points must
  // come in the layout kTriangles expects, and number, uv and diagonal from the cell that owns the
  // face.
  auto add_face = [&](Face kind, const FacePoint points[4], int number, const int uv[4][2], int diagonal) {
    const int t = record_of(number);
    if (!t || !textures[t].texture) return;
    const float tw = static_cast<float>(textures[t].texture->GetWidth());
    const float th = static_cast<float>(textures[t].texture->GetHeight());
    const int flag = diagonal ? 1 : 0;
    for (int tri = 0; tri < 2; ++tri) {
      const int* order = kTriangles[flag] + tri * 3;
      D3DVECTOR face_normal;
      // The normal is taken for each triangle, since the four points of a face need not lie in one
      // plane.
      D3D_FaceNormal(face_normal, points[order[0]].cell->positions[points[order[0]].corner],
                     points[order[1]].cell->positions[points[order[1]].corner],
                     points[order[2]].cell->positions[points[order[2]].corner]);
      for (int j = 0; j < 3; ++j) {
        const int position = tri * 3 + j;
        const int point = order[j];
        const MapCell& owner = *points[point].cell;
        const int corner = points[point].corner;
        // Walls take their texture corners in reverse, so point 0 uses uv[3] and point 3 uses
        // uv[0].
        const int entry = kind == Face::Top ? point : 3 - point;
        // A wall's slot depends on the point and the diagonal flag. With flag 0, east points 0 and
        // 1 take slot 3, points 2 and 3 slot 2; south points 0 and 2 take slot 5, points 1 and 3
        // slot 4. Flag 1 swaps the two slots.
        int slot;
        if (kind == Face::Top)
          slot = kTopSlots[flag][position];
        else if (kind == Face::East)
          slot = 3 - ((flag ^ (point / 2)) & 1);
        else
          slot = 5 - ((flag ^ point) & 1);
        const D3DVECTOR& p = owner.positions[corner];
        // The cell's smooth flag for this corner chooses between the shared mean normal and the
        // flat one of this triangle.
        const D3DVECTOR& normal = owner.smooth[corner] ? owner.normals[corner] : face_normal;
        TerrainVertex v;
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.nx = normal.x;
        v.ny = normal.y;
        v.nz = normal.z;
        v.color = owner.colours[corner][slot];
        // The file gives texture places in pixels: 64 on a texture 128 wide becomes 0.5.
        v.u = static_cast<float>(uv[entry][0]) / tw;
        v.v = static_cast<float>(uv[entry][1]) / th;
        // The lambda returns nothing, so a failed Add is kept in ok, which stops the row loop and
        // fails the build.
        if (!lists[t].Add(v)) ok = false;
      }
    }
  };
  for (int r = 0; r < height && ok; ++r) {
    for (int c = 0; c < width; ++c) {
      const MapCell& here = Cell(c, r);
      if (here.top_texture) {
        const FacePoint top[4] = {{&here, 0}, {&here, 1}, {&here, 2}, {&here, 3}};
        add_face(Face::Top, top, here.top_texture, here.top_uv, here.top_diagonal);
      }
      if (c > 0) {
        const MapCell& w = Cell(c - 1, r);
        // The wall between two cells belongs to the west one and is built only where the edges
        // differ in height; an even edge would give a wall without area. Corners 0 and 1 here lie
        // on the same ground points as 2 and 3 in the west cell. The last column has no neighbour
        // to the east and gets no such wall.
        if (w.east_texture && (here.heights[0] != w.heights[2] || here.heights[1] != w.heights[3])) {
          const FacePoint east[4] = {{&w, 3}, {&here, 1}, {&w, 2}, {&here, 0}};
          add_face(Face::East, east, w.east_texture, w.east_uv, w.east_diagonal);
        }
      }
      // The south wall works the same way against the row below: corners 0 and 2 here meet 1 and 3
      // there. The last row has none.
      if (here.south_texture && r + 1 < height) {
        const MapCell& s = Cell(c, r + 1);
        if (here.heights[0] != s.heights[1] || here.heights[2] != s.heights[3]) {
          const FacePoint south[4] = {{&here, 2}, {&s, 3}, {&here, 0}, {&s, 1}};
          add_face(Face::South, south, here.south_texture, here.south_uv, here.south_diagonal);
        }
      }
    }
  }
  if (!ok) {
    delete[] lists;
    WriteLog("IMap::Load: %s: out of memory.", path);
    return 0;
  }

  // One vertex buffer per texture record that has vertices.
  D3DContext* d3d = D3D_GetContext();
  for (int t = 0; t < texture_count && ok; ++t) {
    MapTexture& record = textures[t];
    // Record 0 and textures that no face uses get no buffer; their vertex_count stays 0.
    if (!record.texture || lists[t].count == 0) continue;
    D3DVERTEXBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    // Without hardware transform the processor reads the vertices, so the buffer is asked for in
    // system memory.
    desc.dwCaps = IsTnLHalDevice() ? 0 : D3DVBCAPS_SYSTEMMEMORY;
    desc.dwFVF = kTerrainVertexFormat;
    desc.dwNumVertices = static_cast<DWORD>(lists[t].count);
    HRESULT hr = d3d->d3d->CreateVertexBuffer(&desc, &record.vertex_buffer, 0);
    if (FAILED(hr)) {
      record.vertex_buffer = nullptr;
      WriteLog("IMap::Load: %s: CreateVertexBuffer: %s", path, GetErrorText(hr));
      ok = false;
      break;
    }
    void* data = nullptr;
    DWORD locked = 0;
    hr = record.vertex_buffer->Lock(DDLOCK_WRITEONLY | DDLOCK_WAIT, &data, &locked);
    const size_t bytes = sizeof(TerrainVertex) * static_cast<size_t>(lists[t].count);
    // A lock that succeeds but gives too little room must still be unlocked. Its hr is a success
    // code, so E_FAIL is logged in its place.
    if (FAILED(hr) || !data || locked < bytes) {
      if (SUCCEEDED(hr)) record.vertex_buffer->Unlock();
      WriteLog("IMap::Load: %s: Lock: %s", path, GetErrorText(FAILED(hr) ? hr : E_FAIL));
      ok = false;
      break;
    }
    std::memcpy(data, lists[t].data, bytes);
    record.vertex_buffer->Unlock();
    record.vertex_count = lists[t].count;
    // This has to follow the copy, since Direct3D does not let an optimized vertex buffer be
    // locked again.
    if (d3d->device) record.vertex_buffer->Optimize(d3d->device, 0);
  }
  delete[] lists;
  return ok ? 1 : 0;
}

// The first count includes models that failed to load, so it is an upper bound for the array;
// placed_count then grows only with the entries really filled. A map without models succeeds with
// placed left null.
int IMap::PlaceModels(float angle) {
  int count = 0;
  for (int i = 0; i < width * height; ++i)
    if (cells[i].model_number >= 1 && cells[i].model_number <= model_count) ++count;
  if (!count) return 1;
  placed = new (std::nothrow) PlacedModel[count]();
  if (!placed) {
    WriteLog("IMap::Load: out of memory.");
    return 0;
  }
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const MapCell& cell = Cell(c, r);
      if (cell.model_number < 1 || cell.model_number > model_count) continue;
      IModel* model = &models[cell.model_number - 1];
      if (!model->model_number) continue;  // failed to load: nothing to place
      PlacedModel& p = placed[placed_count++];
      p.model = model;
      // The model stands in the middle of its cell at the height of corner 1: column 3, row 2
      // gives x 3.5 and z -2.5 before the offset. This place is not turned by the map's angle.
      p.position = D3DVECTOR(c + 0.5f, cell.heights[1], -(r + 0.5f)) + cell.model_offset;
      p.angle_x = cell.model_angles[0] * kDegrees;
      p.angle_y = -cell.model_angles[1] * kDegrees;
      p.angle_z = cell.model_angles[2] * kDegrees;
      // A scale of 0 means full size; cell records too short to hold a scale also arrive here with
      // 0.
      p.scale = cell.model_scale == 0.0f ? 1.0f : cell.model_scale;
      D3DMATRIX m, step;
      if (model->face_camera || model->tilt_to_camera) {
        // The drawing adds the turn toward the camera; the map's own turn is undone.
        Fx_RotationYMatrix(m, -angle);
      } else {
        // The order of the steps is part of the result, as matrix products do not commute: turns
        // about Z, X and Y, then the scale, then the place.
        Matrix_RotateZ(m, p.angle_z);
        Matrix_RotateX(step, p.angle_x);
        D3D_MultiplyMatrix(m, step, m);
        Fx_RotationYMatrix(step, p.angle_y);
        D3D_MultiplyMatrix(m, step, m);
      }
      Fx_ScaleMatrix(step, p.scale, p.scale, p.scale);
      D3D_MultiplyMatrix(m, step, m);
      Matrix_SetTranslationOf(step, p.position);
      D3D_MultiplyMatrix(p.world, step, m);
    }
  }
  // Puts all placements of one model next to each other; the stable sort keeps them in cell order,
  // row by row, within the model.
  std::stable_sort(placed, placed + placed_count,
                   [](const PlacedModel& a, const PlacedModel& b) { return a.model->model_number < b.model->model_number; });
  return 1;
}
