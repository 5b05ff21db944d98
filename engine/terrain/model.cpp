/*
 * Reads a model file into textures, materials, triangle ranges, an index array and a Direct3D
 * vertex buffer, and draws them one material at a time. Loading first empties the model, then
 * checks counts, offsets and indices against the file before making anything from them; a failure
 * part way empties the model again. Drawing trusts those checks and applies the blend row chosen
 * by the blend mode around its draw calls. Vertex colours can be read or changed only until the
 * buffer is optimized, so colouring has to come first.
 */
#include "engine/terrain/model.h"

#include <cstring>
#include <new>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/textures.h"
#include "engine/terrain/file_bytes.h"
#include "platform/codepage/codepage.h"
#include "platform/kernel/heap.h"
#include "platform/win/using.h"

namespace {

// The closing zero is part of the eight bytes compared.
constexpr char kMagic[8] = {'B', 'Q', 'M', '0', '1', '0', '0', '\0'};
// Ten 32-bit fields start at byte 12, so the header ends at 12 + 10 * 4 = 52.
constexpr DWORD kHeaderSize = 52;
constexpr DWORD kMaterialRecord = 80;
constexpr DWORD kRangeRecord = 4;
constexpr DWORD kVertexRecord = 32;
constexpr DWORD kTriangleRecord = 6;
// Ranges and indices are 16-bit, so nothing past these can be addressed.
constexpr DWORD kMostTextures = 0xFFFF;  // 0xFFFF itself means "none"
constexpr DWORD kMostMaterials = 0xFFFF;
// A range end is a 16-bit triangle number, so this also keeps triangle count * 3 far from
// overflowing 32 bits.
constexpr DWORD kMostTriangles = 0xFFFF;
constexpr DWORD kMostVertices = D3DMAXNUMVERTICES;

using platform::ByteReader;

// Answers false when there is no Direct3D context, so a caller that negates the result must test
// for the context itself.
bool SameDevice(const GUID& id) {
  const D3DContext* d3d = D3D_GetContext();
  return d3d && IsEqualGUID(d3d->desc.deviceGUID, id);
}

void LogBroken(const char* path, const char* what) { WriteLog("IModel::Load: %s has broken %s.", path, what); }

}  // namespace

int IsTnLHalDevice() { return SameDevice(IID_IDirect3DTnLHalDevice) ? 1 : 0; }
int IsHalDevice() { return SameDevice(IID_IDirect3DHALDevice) ? 1 : 0; }
// Without the context test, a missing device would pass as software, since both hardware checks
// answer 0 then.
int IsSoftwareDevice() {
  if (!D3D_GetContext()) return 0;
  return !IsTnLHalDevice() && !IsHalDevice() ? 1 : 0;
}

// Null for a mode outside the table; Draw then leaves the blend states as it finds them.
const DWORD* ModelBlendRow(int mode) {
  if (mode < 0 || mode >= kModelBlendModeCount) return nullptr;
  return kModelBlendValues[mode];
}

IModel::IModel() = default;

IModel::~IModel() { Release(); }

// Works on a half-loaded model too: the texture slots start out null and empty ones are skipped.
// The counts are cleared last because the texture loop still needs its own.
void IModel::Release() {
  if (textures) {
    for (int i = 0; i < texture_count; ++i)
      if (textures[i]) textures[i]->Release();
    delete[] textures;
  }
  delete[] materials;
  delete[] ranges;
  delete[] indices;
  if (vertex_buffer) vertex_buffer->Release();
  textures = nullptr;
  materials = nullptr;
  ranges = nullptr;
  indices = nullptr;
  vertex_buffer = nullptr;
  texture_count = material_count = triangle_count = vertex_count = 0;
  optimized = 0;
  // With every switch at 1, Draw considers each state of the blend row. Load passes through here,
  // so switches, blend mode and filter set before a Load are lost and must be set after it.
  for (uint16_t& s : switches) s = 1;
  blend_mode = 0;
  linear_filter = 1;
  face_camera = 0;
  tilt_to_camera = 0;
  model_number = 0;
}

// The old model is gone even if the name is null or the file can't be read. Returns 1 when loaded,
// 0 with an empty model.
int IModel::Load(const char* name) {
  Release();
  if (!name) return 0;
  char path[PATH_BUFFER_SIZE];
  std::strncpy(path, GetPath(PATH_MODEL, name), sizeof path - 1);
  path[sizeof path - 1] = '\0';
  DWORD size = 0;
  BYTE* file = LoadFile(path, &size, 0);
  if (!file) {
    WriteLog("IModel::Load: %s is not found.", path);
    return 0;
  }
  const int loaded = Read(path, file, size);
  LocalFree(reinterpret_cast<HLOCAL>(file));
  // Read may stop with counts set and some arrays, textures or the vertex buffer already made;
  // this drops them.
  if (!loaded) Release();
  return loaded;
}

// Checks the whole file first, then fills the members. On failure it returns at once and leaves
// the clean-up to Load.
int IModel::Read(const char* path, const BYTE* file, DWORD size) {
  ByteReader in(file, size);
  if (size < kHeaderSize || !in.Match(kMagic, sizeof kMagic)) {
    WriteLog("IModel::Load: %s is not a model file.", path);
    return 0;
  }
  // Bytes 8 to 11 are passed over. The reads below follow the order of the fields in the file, so
  // they can't be rearranged.
  in.Seek(12);
  const uint32_t textures_n = in.U32();
  const uint32_t name_size = in.U32();
  const uint32_t names_at = in.U32();
  const uint32_t materials_n = in.U32();
  const uint32_t materials_at = in.U32();
  const uint32_t ranges_at = in.U32();
  const uint32_t vertices_n = in.U32();
  const uint32_t vertices_at = in.U32();
  const uint32_t triangles_n = in.U32();
  const uint32_t triangles_at = in.U32();
  const ByteReader names = in.View(names_at, textures_n, name_size);
  // With no textures the name size and offset don't matter, so a model without any still loads.
  if (textures_n > kMostTextures || (textures_n && (name_size == 0 || !names.ok()))) {
    LogBroken(path, "texture names");
    return 0;
  }
  const ByteReader material_records = in.View(materials_at, materials_n, kMaterialRecord);
  if (materials_n > kMostMaterials || !material_records.ok()) {
    LogBroken(path, "materials");
    return 0;
  }
  // There is one range per material, so the material count sizes this table as well.
  const ByteReader range_records = in.View(ranges_at, materials_n, kRangeRecord);
  if (!range_records.ok()) {
    LogBroken(path, "ranges");
    return 0;
  }
  const ByteReader vertex_records = in.View(vertices_at, vertices_n, kVertexRecord);
  if (vertices_n > kMostVertices || !vertex_records.ok()) {
    LogBroken(path, "vertices");
    return 0;
  }
  const ByteReader triangle_records = in.View(triangles_at, triangles_n, kTriangleRecord);
  if (triangles_n > kMostTriangles || !triangle_records.ok()) {
    LogBroken(path, "triangles");
    return 0;
  }

  // Every index must name something that exists before anything is made of it.
  for (ByteReader r = triangle_records; r.remaining();) {
    // With no vertices any index fails here, so triangles can't refer to an empty buffer.
    if (r.U16() >= vertices_n) {
      LogBroken(path, "triangle indices");
      return 0;
    }
  }
  uint32_t previous_end = 0;
  for (ByteReader r = range_records; r.remaining();) {
    const uint16_t end = r.U16();
    const uint16_t texture = r.U16();
    // Ends are running totals and may not fall, which keeps the triangle counts Draw takes from
    // their differences from going negative. Equal ends pass and give an empty range.
    if (end < previous_end || end > triangles_n || (texture != kNoModelTexture && texture >= textures_n)) {
      LogBroken(path, "ranges");
      return 0;
    }
    previous_end = end;
  }
  // The texture's path must fit the path buffer with the model folder in front.
  const size_t folder_length = std::strlen(GetPath(PATH_MODEL, ""));
  for (ByteReader r = names; r.remaining();) {
    const char* texture_name = r.CString(name_size);
    // Using >= leaves room for the terminator: a 20-character folder and a 30-character name need
    // 51 bytes.
    if (!texture_name || folder_length + std::strlen(texture_name) >= PATH_BUFFER_SIZE) {
      LogBroken(path, "texture names");
      return 0;
    }
    if (!NameStaysInFolder(texture_name)) {
      WriteLog("IModel::Load: %s names a texture outside its folder: %s", path, texture_name);
      return 0;
    }
  }

  texture_count = static_cast<int>(textures_n);
  material_count = static_cast<int>(materials_n);
  vertex_count = static_cast<int>(vertices_n);
  triangle_count = static_cast<int>(triangles_n);
  // The slots are zeroed so that Release can tell loaded textures from those never reached.
  textures = new (std::nothrow) IDDSurface*[textures_n]();
  materials = new (std::nothrow) D3DMATERIAL7[materials_n]();
  ranges = new (std::nothrow) ModelRange[materials_n]();
  indices = new (std::nothrow) uint16_t[triangles_n * 3]();
  if (!textures || !materials || !ranges || !indices) {
    WriteLog("IModel::Load: %s: out of memory.", path);
    return 0;
  }

  ByteReader name_records = names;
  for (uint32_t i = 0; i < textures_n; ++i) {
    const char* texture_name = name_records.CString(name_size);
    IDDSurface* texture = nullptr;
    const HRESULT hr = D3D_LoadTexture(GetPath(PATH_MODEL, texture_name), &texture);
    if (FAILED(hr)) {
      if (texture) texture->Release();  // the empty surface of the failed load
      WriteLog("IModel::Load: %s: texture %s is not loaded.", path, texture_name);
      return 0;
    }
    // Stored at once, so that Release finds this texture if a later one fails.
    textures[i] = texture;
    // Black becomes the colour key.
    texture->SetColorKeyRGB(0);
  }
  ByteReader m = material_records, r = range_records;
  for (uint32_t i = 0; i < materials_n; ++i) {
    // Each material is read from its own 80-byte slice, so bytes left unread at its end don't
    // shift the next one.
    ByteReader record = m.Sub(kMaterialRecord);
    record.Skip(4);
    materials[i] = terrain_file::ReadMaterial(record);
    ranges[i].end = r.U16();
    ranges[i].texture = r.U16();
  }
  ByteReader t = triangle_records;
  for (uint32_t i = 0; i < triangles_n * 3; ++i) indices[i] = t.U16();

  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->d3d) {
    WriteLog("IModel::Load: %s: no Direct3D.", path);
    return 0;
  }
  D3DVERTEXBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  // Without hardware transform the processor works on the vertices, so the buffer is kept in
  // system memory.
  desc.dwCaps = IsTnLHalDevice() ? 0 : D3DVBCAPS_SYSTEMMEMORY;
  desc.dwFVF = kModelVertexFormat;
  desc.dwNumVertices = vertices_n;
  HRESULT hr = d3d->d3d->CreateVertexBuffer(&desc, &vertex_buffer, 0);
  if (FAILED(hr)) {
    vertex_buffer = nullptr;
    WriteLog("IModel::Load: %s: CreateVertexBuffer: %s", path, GetErrorText(hr));
    return 0;
  }
  void* data = nullptr;
  DWORD locked_size = 0;
  hr = vertex_buffer->Lock(DDLOCK_WRITEONLY | DDLOCK_WAIT, &data, &locked_size);
  // A lock that succeeds but is too small must be undone here, and is logged as E_FAIL because hr
  // itself holds no error.
  if (FAILED(hr) || !data || locked_size < vertices_n * sizeof(D3DLVERTEX)) {
    if (SUCCEEDED(hr)) vertex_buffer->Unlock();
    WriteLog("IModel::Load: %s: Lock: %s", path, GetErrorText(FAILED(hr) ? hr : E_FAIL));
    return 0;
  }
  auto* vertices = static_cast<D3DLVERTEX*>(data);
  ByteReader v = vertex_records;
  for (uint32_t i = 0; i < vertices_n; ++i) {
    ByteReader record = v.Sub(kVertexRecord);
    D3DLVERTEX& out = vertices[i];
    out.x = record.F32();
    out.y = record.F32();
    out.z = record.F32();
    record.Skip(12);  // not read
    out.dwReserved = 0;
    out.color = 0xFFFFFFFF;
    out.specular = 0x00000001;
    out.tu = record.F32();
    out.tv = record.F32();
  }
  vertex_buffer->Unlock();
  return 1;
}

// Returns whether the buffer is optimized. One that already was counts as success; without a
// device the earlier answer stands. Direct3D doesn't allow an optimized buffer to be locked, which
// is why GetColor and SetColor refuse afterwards.
int IModel::Optimize() {
  if (!vertex_buffer) return 0;
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return optimized;
  const HRESULT hr = vertex_buffer->Optimize(d3d->device, 0);
  if (SUCCEEDED(hr) || hr == D3DERR_VERTEXBUFFEROPTIMIZED)
    optimized = 1;
  else
    WriteLog("IModel::Optimize: %s", GetErrorText(hr));
  return optimized;
}

// Reads the first vertex only, which stands for the model as long as colours are set through
// SetColor. A result of 0 can be a failure or a real colour of 0.
DWORD IModel::GetColor() {
  if (optimized || !vertex_buffer || vertex_count <= 0) return 0;
  void* data = nullptr;
  if (FAILED(vertex_buffer->Lock(DDLOCK_READONLY | DDLOCK_WAIT, &data, nullptr)) || !data) return 0;
  const DWORD colour = static_cast<D3DLVERTEX*>(data)[0].color;
  vertex_buffer->Unlock();
  return colour;
}

int IModel::SetColor(DWORD colour) {
  if (optimized || !vertex_buffer) return 0;
  void* data = nullptr;
  if (FAILED(vertex_buffer->Lock(DDLOCK_WRITEONLY | DDLOCK_WAIT, &data, nullptr)) || !data) return 0;
  auto* vertices = static_cast<D3DLVERTEX*>(data);
  for (int i = 0; i < vertex_count; ++i) vertices[i].color = colour;
  vertex_buffer->Unlock();
  return 1;
}

// Returns 1 when every range was drawn, also when there are none, and 0 after the first failed
// draw call, which ends the loop.
int IModel::Draw(int apply_blend) {
  // Step 1: only the states that differ are set, and remembered to be put back.
  const DWORD* row = apply_blend ? ModelBlendRow(blend_mode) : nullptr;
  DWORD saved[kModelBlendStateCount] = {};
  bool changed[kModelBlendStateCount] = {};
  if (row) {
    for (int i = 0; i < kModelBlendStateCount; ++i) {
      if (!switches[i]) continue;
      DWORD current = row[i];  // an unreadable state is left alone
      D3D_GetRenderState(kModelBlendStates[i], &current);
      // The blend factors compare by value, the four switches as true or false.
      const bool differs = i < 2 ? current != row[i] : (current != 0) != (row[i] != 0);
      // A switch reading 2 against a row value of 1 counts as equal and is left; a blend factor of
      // 2 against 1 is changed.
      if (!differs) continue;
      saved[i] = current;
      changed[i] = true;
      D3D_SetRenderState(kModelBlendStates[i], row[i]);
    }
  }
  // The filters, the material and the texture stay set after the call; only the blend states are
  // put back.
  D3D_SetTextureStageState(0, D3DTSS_MAGFILTER, linear_filter ? D3DTFG_LINEAR : D3DTFG_POINT);
  D3D_SetTextureStageState(0, D3DTSS_MINFILTER, linear_filter ? D3DTFN_LINEAR : D3DTFN_POINT);

  int result = 1;
  D3DContext* d3d = D3D_GetContext();
  IDirect3DDevice7* device = d3d ? d3d->device : nullptr;
  bool previous_untextured = false;
  for (int i = 0; i < material_count; ++i) {
    // With ends 10 and 25 the second range starts at triangle 10 and has 15, so it draws 45
    // indices from index 30 on.
    const int first = i ? ranges[i - 1].end : 0;
    const int count = ranges[i].end - first;
    D3D_SetMaterial(&materials[i]);
    const uint16_t texture = ranges[i].texture;
    if (texture == kNoModelTexture) {
      // The texture is cleared once for a run of untextured ranges. The first range always clears
      // it, since an earlier draw may have left one set.
      if (i == 0 || !previous_untextured) D3D_SetTexture(0, nullptr);
      previous_untextured = true;
    } else {
      D3D_SetTexture(0, textures[texture]);
      previous_untextured = false;
    }
    // A missing device or buffer takes the same failing path as a refused draw call, so the saved
    // states are still put back.
    const HRESULT hr =
        device && vertex_buffer
            ? device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vertex_buffer, 0, static_cast<DWORD>(vertex_count),
                                             indices + first * 3, static_cast<DWORD>(count * 3), 0)
            : DDERR_NO3D;
    if (FAILED(hr)) {
      WriteLog("%s:IModel::Draw: %s", kD3DLib, GetErrorText(hr));
      result = 0;
      break;
    }
  }

  // Put back what step 1 changed, on the failing path too.
  for (int i = 0; i < kModelBlendStateCount; ++i)
    if (changed[i]) D3D_SetRenderState(kModelBlendStates[i], saved[i]);
  return result;
}
