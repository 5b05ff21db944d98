// The map's water: the mesh at the water level built at load time, the two reflection textures,
// and the water's part of the drawing (three paths: bump-mapped reflection, reflection times the
// water texture in two stages, and the scrolling water texture alone).
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "engine/files/log.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/graphics/vector_math.h"
#include "engine/terrain/map.h"
#include "platform/bytes/byte_reader.h"
#include "platform/win/using.h"

namespace {

// Builds, owns and draws a map's water surface. BuildWater turns the map's water cells into one
// indexed mesh with shared vertices and asks CreateWaterTexture for a render target, its depth
// buffer and a texture copy. For each draw, DrawWater recomputes both sets of texture coordinates
// in the mesh's own vertex array, picks a texturing path and then restores the scene's stages. A
// null water member means the map has no water, and ReleaseWater returns to that state;
// water_texture is counted separately and outlives it.
constexpr int kReflectionSize = 512;
constexpr float kPi = 3.1415927f;
// Scales the alpha of edge cells: a water alpha of 0.5 gives 0.5 * 255 * 0.8 = 102, against about
// 127 elsewhere.
constexpr float kEdgeFade = 0.8f;
// Water vertices order by the cell's top diagonal flag.
constexpr int kWaterOrder[2][6] = {{0, 1, 2, 2, 1, 3}, {0, 1, 3, 0, 3, 2}};

// Gives the bit pattern, not the converted number: 1.0f becomes 0x3F800000. Position keys compare
// these bits, and the bump stage states expect floats passed this way.
DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, sizeof d);
  return d;
}

// Exactly equal positions share one vertex; -0 equals 0.
struct PositionKey {
  DWORD x, y, z;
  bool operator==(const PositionKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct PositionHash {
  size_t operator()(const PositionKey& k) const {
    return (static_cast<size_t>(k.x) * 0x9E3779B1u) ^ (static_cast<size_t>(k.y) * 0x85EBCA77u) ^
           (static_cast<size_t>(k.z) * 0xC2B2AE3Du);
  }
};
PositionKey KeyOf(float x, float y, float z) {
  // Adding 0.0f turns -0 into +0. Their bits differ, so without it two equal positions would get
  // separate vertices.
  return {FloatBits(x + 0.0f), FloatBits(y + 0.0f), FloatBits(z + 0.0f)};
}

// Breaks the link between the reflection target and its depth buffer. GetAttachedSurface adds a
// reference, so z is released here as well as detached.
void DetachZBuffer(IDDSurface* render) {
  IDirectDrawSurface7* surface = render ? render->GetInterface() : nullptr;
  if (!surface) return;
  DDSCAPS2 caps = {};
  caps.dwCaps = DDSCAPS_ZBUFFER;
  IDirectDrawSurface7* z = nullptr;
  if (SUCCEEDED(surface->GetAttachedSurface(&caps, &z)) && z) {
    surface->DeleteAttachedSurface(0, z);
    z->Release();
  }
}

// Also cleans up after a partly failed CreateWaterTexture, so either surface may be null. Clearing
// the pointers makes a second call harmless and lets a later creation attempt start afresh.
void ReleaseReflection(MapWater* w) {
  if (w->render_texture) {
    // Has to come before the target's release, while its interface can still be asked for the
    // attached depth buffer.
    DetachZBuffer(w->render_texture);
    w->render_texture->Release();
  }
  if (w->copy_texture) w->copy_texture->Release();
  w->render_texture = nullptr;
  w->copy_texture = nullptr;
}

// A missing surface or a failed query counts as no bump map.
bool IsBumpMap(IDDSurface* surface) {
  if (!surface) return false;
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  if (FAILED(surface->GetSurfaceDesc(&desc))) return false;
  return (desc.ddpfPixelFormat.dwFlags & DDPF_BUMPDUDV) != 0;
}

void SetStage(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) { D3D_SetTextureStageState(stage, type, value); }

}  // namespace

void IMap::ReleaseWater() {
  if (!water) return;
  ReleaseReflection(water);
  delete[] water->corners;
  delete[] water->vertices;
  delete[] water->indices;
  delete water;
  water = nullptr;
}

void IMap::SetWaterTexture(IDDSurface* surface) {
  if (surface == water_texture) return;
  // Each holder keeps its own reference, so the map and its user release one each.
  if (surface) surface->AddRef();
  if (water_texture) water_texture->Release();
  water_texture = surface;
}

// Needs the cells filled in and at least kMapHeaderSize bytes at file. Returns 0 only when memory
// runs out; a dry map, an oversized mesh or a failed reflection texture still returns 1, so the
// map loads.
int IMap::BuildWater(const char* path, const BYTE* file) {
  // The water's fields of the header: level, colour and the mirror switch.
  platform::ByteReader fields = platform::ByteReader(file, kMapHeaderSize).From(212);
  // The reads advance through the header, so their order is the file's order: level, red, green,
  // blue, alpha, mirror.
  const float level = fields.F32();
  const float red = fields.F32(), green = fields.F32(), blue = fields.F32(), alpha = fields.F32();
  const int mirror = fields.U32() != 0;

  D3DContext* d3d = D3D_GetContext();
  int size = kReflectionSize;
  // Halving keeps the size a power of two: a device limit of 300 brings 512 down to 256. Without a
  // device context it stays at 512.
  while (size > 1 && d3d && (static_cast<DWORD>(size) > d3d->desc.dwMaxTextureWidth ||
                             static_cast<DWORD>(size) > d3d->desc.dwMaxTextureHeight))
    size /= 2;

  // A water cell needs a corner under the water.
  int water_cells = 0;
  for (int i = 0; i < width * height; ++i) {
    MapCell& cell = cells[i];
    if (!cell.water) continue;
    bool under = false;
    for (int k = 0; k < 4; ++k) under = under || cell.positions[k].y < level;
    // Clears the mark for good when no corner lies below the level, so the mesh loop below skips
    // the cell.
    cell.water = under ? cell.water : 0;
    if (under) ++water_cells;
  }
  if (!water_cells) return 1;

  // Six indices per cell is also the upper bound for vertices, so the scratch arrays cannot
  // overflow, even if no corner is shared.
  const int total = water_cells * 6;
  water = new (std::nothrow) MapWater();
  WaterVertex* all = new (std::nothrow) WaterVertex[total];
  WaterCorner* all_corners = new (std::nothrow) WaterCorner[total];
  if (water) {
    water->indices = new (std::nothrow) uint16_t[total];
    water->mirror = mirror;
    water->level = level;
  }
  // Usable while the scratch arrays are still owned here; null pointers among them are fine to
  // delete.
  auto out_of_memory = [&]() {
    delete[] all;
    delete[] all_corners;
    ReleaseWater();
    WriteLog("IMap::Load: %s: out of memory.", path);
    return 0;
  };
  if (!water || !all || !all_corners || !water->indices) return out_of_memory();

  // Colours outside 0..1 (a broken file) stay within their byte.
  auto to_byte = [](float f) { return ClampedByte(f * 255.0f); };
  const DWORD rgb = (to_byte(red) << 16) | (to_byte(green) << 8) | to_byte(blue);
  int unique = 0;
  int index = 0;
  try {
    std::unordered_map<PositionKey, int, PositionHash> seen;
    seen.reserve(static_cast<size_t>(total));
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const MapCell& cell = Cell(c, r);
        if (!cell.water) continue;
        // The edge of the water is more transparent.
        bool edge = false;
        // Steps of 2 visit just the four diagonal neighbours. Neighbours beyond the map are
        // ignored, so the map's border alone does not make an edge.
        for (int dr = -1; dr <= 1; dr += 2)
          for (int dc = -1; dc <= 1; dc += 2) {
            const int nc = c + dc, nr = r + dr;
            if (nc >= 0 && nr >= 0 && nc < width && nr < height && !IsWaterCell(nc, nr)) edge = true;
          }
        const float a = edge ? alpha * 255.0f * kEdgeFade : alpha * 255.0f;
        const DWORD colour = (ClampedByte(a) << 24) | rgb;
        const int* order = kWaterOrder[cell.top_diagonal ? 1 : 0];
        for (int j = 0; j < 6; ++j) {
          const int corner = order[j];
          const D3DVECTOR& p = cell.positions[corner];
          // The height is the same for all keys, so x and z decide. If the position is known,
          // emplace adds nothing and returns the earlier entry, whose index is reused; the vertex
          // keeps the colour and corner of the first cell that made it.
          auto [it, added] = seen.emplace(KeyOf(p.x, level, p.z), unique);
          if (added) {
            WaterVertex& v = all[unique];
            v = WaterVertex{};
            v.x = p.x;
            v.y = level;
            v.z = p.z;
            v.diffuse = colour;
            all_corners[unique] = {static_cast<uint16_t>(c), static_cast<uint16_t>(r), static_cast<uint16_t>(corner)};
            ++unique;
          }
          // A lone cell gives 6 indices to 4 vertices. Indices past 16 bits wrap here, but the
          // vertex count check after the loop discards such a mesh.
          water->indices[index++] = static_cast<uint16_t>(it->second & 0xFFFF);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  // Indices are 16-bit and the device draws at most that many vertices in one call.
  if (unique > static_cast<int>(D3DMAXNUMVERTICES)) {
    delete[] all;
    delete[] all_corners;
    ReleaseWater();
    WriteLog("IMap::Load: %s: the water has %d vertices, more than 16-bit indices reach; no water.", path, unique);
    return 1;
  }
  // Copies into arrays of the exact size. The scratch arrays are deleted only after both
  // allocations succeed, since out_of_memory would delete them too.
  water->vertices = new (std::nothrow) WaterVertex[unique];
  water->corners = new (std::nothrow) WaterCorner[unique];
  if (!water->vertices || !water->corners) return out_of_memory();
  std::memcpy(water->vertices, all, sizeof(WaterVertex) * static_cast<size_t>(unique));
  std::memcpy(water->corners, all_corners, sizeof(WaterCorner) * static_cast<size_t>(unique));
  delete[] all;
  delete[] all_corners;
  water->vertex_count = unique;
  water->draw_vertex_count = unique;
  water->index_count = index;

  if (!CreateWaterTexture(size)) WriteLog("Failed create water texture.");
  return 1;
}

// Each step runs only while hr is a success, and a failure anywhere ends in one cleanup. An
// existing render texture counts as done.
int IMap::CreateWaterTexture(int size) {
  if (!water || water->render_texture) return 1;
  D3DContext* d3d = D3D_GetContext();
  IDDSurface* back = DD_GetBackBuffer();
  // Starts as an error, so a missing device or back buffer goes straight to the failure branch.
  HRESULT hr = DDERR_NO3D;
  DDSURFACEDESC2 back_desc = EmptySurfaceDesc();
  if (d3d && d3d->dd && d3d->dd->ddraw && back) hr = back->GetSurfaceDesc(&back_desc);
  if (SUCCEEDED(hr)) {
    DDPIXELFORMAT format = back_desc.ddpfPixelFormat;
    int count = 0;
    const DDPIXELFORMAT* formats = D3D_GetTextureFormats(&count);
    for (int i = 0; i < count; ++i) {
      // Requires the flags to be exactly DDPF_RGB, which passes over formats with alpha. If none
      // matches the back buffer's depth, the back buffer's own format is used.
      if (formats[i].dwFlags == DDPF_RGB && formats[i].dwRGBBitCount == back_desc.ddpfPixelFormat.dwRGBBitCount) {
        format = formats[i];
        break;
      }
    }
    // Target, copy and depth buffer share one kind of memory: system memory for the software
    // device, video memory otherwise.
    const DWORD memory = IsSoftwareDevice() ? DDSCAPS_SYSTEMMEMORY : DDSCAPS_VIDEOMEMORY;
    DDSURFACEDESC2 desc = EmptySurfaceDesc();
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = desc.dwHeight = static_cast<DWORD>(size);
    desc.ddpfPixelFormat = format;
    desc.ddsCaps.dwCaps = DDSCAPS_3DDEVICE | memory;
    water->render_texture = new IDDSurface;
    hr = water->render_texture->CreateSurface(&desc);
    if (SUCCEEDED(hr)) {
      // The same description is reused for the copy, so size and format match and BltFast can copy
      // without scaling.
      desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | memory;
      desc.ddsCaps.dwCaps2 = DDSCAPS2_HINTDYNAMIC;
      water->copy_texture = new IDDSurface;
      hr = water->copy_texture->CreateSurface(&desc);
    }
    if (SUCCEEDED(hr)) {
      // The reflection has a depth buffer of its own, in the back buffer's depth format.
      DDSURFACEDESC2 z_desc = EmptySurfaceDesc();
      hr = d3d->zbuffer ? d3d->zbuffer->GetSurfaceDesc(&z_desc) : D3DERR_ZBUFFER_NOTPRESENT;
      if (SUCCEEDED(hr)) {
        DDSURFACEDESC2 zd = EmptySurfaceDesc();
        zd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        // The depth buffer gets the target's size, as the two are attached and used together.
        zd.dwWidth = zd.dwHeight = static_cast<DWORD>(size);
        zd.ddpfPixelFormat = z_desc.ddpfPixelFormat;
        zd.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | memory;
        IDirectDrawSurface7* z = nullptr;
        hr = d3d->dd->ddraw->CreateSurface(&zd, &z, nullptr);
        if (SUCCEEDED(hr)) {
          hr = water->render_texture->GetInterface()->AddAttachedSurface(z);
          z->Release();  // the attachment holds it
        }
      }
    }
  }
  if (FAILED(hr)) {
    WriteLog("CreateWaterTexture: %s", GetErrorText(hr));
    ReleaseReflection(water);
    return 0;
  }
  return 1;
}

void IMap::DrawWater(const D3DVIEWPORT7& viewport) {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device || !water || !water->index_count) return;
  D3D_SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 0);

  // Reflection coordinates from the screen positions of the corners at the water level, water
  // coordinates from the grid with a slow sideways sway.
  const float w = viewport.dwWidth ? static_cast<float>(viewport.dwWidth) : 1.0f;
  const float h = viewport.dwHeight ? static_cast<float>(viewport.dwHeight) : 1.0f;
  const float sv = std::fabs(water_scroll_v);
  // The fraction drives the sway: a scroll of -2.25 gives 0.25.
  const float f = sv - std::floor(sv);
  for (int i = 0; i < water->vertex_count; ++i) {
    const WaterCorner& g = water->corners[i];
    WaterVertex& v = water->vertices[i];
    D3DVECTOR p, screen;
    // The position is read again and moved by the map's matrix on each draw, so the reflection
    // follows the camera and the map's placement.
    GetCornerPosition(p, g.column, g.row, g.corner);
    p.y = water->level;
    D3D_TransformVector(p, p, matrix);
    D3D_ProjectToScreen(screen, p, nullptr);
    // Pixels become texture coordinates: x = 320 in a viewport 640 wide gives 0.5.
    v.ru = screen.x / w;
    v.rv = screen.y / h;
    // A view from the mirrored eye comes out upside down, so v is flipped: 0.25 becomes 0.75.
    if (water->mirror) v.rv = 1.0f - v.rv;
    // Turns cell and corner into a grid point: column 5, row 2, corner 3 gives xi 6 and zi 2.
    // Cells that meet at a corner get the same point, which suits their shared vertex.
    const int xi = g.column + g.corner / 2;
    const int zi = g.row + 1 - g.corner % 2;
    const int b = zi % 2;
    // Odd and even grid rows sway in opposite directions: at f = 0.5 the offset is +0.01 for b = 0
    // and -0.01 for b = 1. The texture repeats every 8 cells.
    v.wu = SinF((static_cast<float>(b) + f) * kPi) * 0.01f + static_cast<float>(xi) / 8.0f + water_scroll_u;
    v.wv = static_cast<float>(zi) / 8.0f + water_scroll_v;
  }

  const bool bump = water_reflect && water_bump && IsBumpMap(water_texture);
  if (bump) {
    D3D_SetTexture(0, water_texture);
    SetStage(0, D3DTSS_TEXCOORDINDEX, 1);
    SetStage(0, D3DTSS_BUMPENVMAT00, FloatBits(0.02f));
    SetStage(0, D3DTSS_BUMPENVMAT01, FloatBits(-0.02f));
    SetStage(0, D3DTSS_BUMPENVMAT10, FloatBits(-0.02f));
    SetStage(0, D3DTSS_BUMPENVMAT11, FloatBits(0.02f));
    SetStage(0, D3DTSS_BUMPENVLSCALE, FloatBits(1.0f));
    SetStage(0, D3DTSS_BUMPENVLOFFSET, FloatBits(0.0f));
    // Draws no colour itself: the bump map's values, scaled by the matrix above, shift the
    // coordinates with which stage 1 looks up the reflection.
    SetStage(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
    SetStage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    SetStage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  }
  const bool two_stage = !bump && water_reflect && water_texture && !IsBumpMap(water_texture) &&
                         d3d->desc.wMaxTextureBlendStages >= 2;
  if (bump || two_stage) {
    // The bump map must sit in the stage before the reflection it distorts, so the two textures
    // trade places between the paths.
    const DWORD reflection_stage = bump ? 1 : 0;
    const DWORD water_stage = bump ? 0 : 1;
    D3D_SetTexture(reflection_stage, water->copy_texture);
    SetStage(reflection_stage, D3DTSS_TEXCOORDINDEX, 0);
    if (!bump) {
      D3D_SetTexture(water_stage, water_texture);
      SetStage(water_stage, D3DTSS_TEXCOORDINDEX, 1);
    }
    SetStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    SetStage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    SetStage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Brings in the vertex alpha, which carries the water's transparency and the fainter edges.
    SetStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    SetStage(1, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    SetStage(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  } else {
    // Stage 1 is still disabled from SetSceneStages, so only the water texture and the vertex
    // colour count.
    D3D_SetTexture(0, water_texture);
    SetStage(0, D3DTSS_TEXCOORDINDEX, 1);
    D3D_SetTexture(1, nullptr);
  }
  D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
  D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
  const HRESULT hr = d3d->device->DrawIndexedPrimitive(
      D3DPT_TRIANGLELIST, kWaterVertexFormat, water->vertices, static_cast<DWORD>(water->draw_vertex_count),
      water->indices, static_cast<DWORD>(water->index_count), 0);
  if (FAILED(hr)) WriteLog("%s:IMap::Draw: %s", kD3DLib, GetErrorText(hr));
  // Needed because the paths above leave stage 0 on coordinate set 1 and may leave bump mapping or
  // stage 1 switched on. It keeps a running fade, as fading_ is still set.
  SetSceneStages();
  D3D_SetTexture(0, nullptr);
  D3D_SetTexture(1, nullptr);
}
