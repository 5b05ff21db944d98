// The objects behind the Direct3D interfaces. Internal to platform/d3d.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/d3d/d3d.h"
#include "platform/d3d/raster.h"
#include "platform/ddraw/surface_access.h"

namespace win::d3d {

// The DirectDraw query hook: IID_IDirect3D7 gives a new IDirect3D7 of that DirectDraw object.
HRESULT QueryDirect3D(IDirectDraw7* ddraw, REFIID iid, void** object);

// What the device does not implement: reported (platform::NotImplemented); the first answers
// E_NOTIMPL, the second says what is drawn in its place.
HRESULT NotImplemented(const char* name);
void NotImplemented(const char* name, const char* instead);

// --- Devices ---------------------------------------------------------------------------------
enum class DeviceKind { Rgb, Hal, TnlHal };

bool DeviceFromGuid(REFCLSID id, DeviceKind& kind);
const GUID& DeviceGuid(DeviceKind kind);
// Whether the driver of this DirectDraw object offers the device (test settings included).
bool DeviceOffered(IDirectDraw7* ddraw, DeviceKind kind);
// The capabilities of a device, as the current test settings make them.
void DescribeDevice(DeviceKind kind, D3DDEVICEDESC7& desc);
// The texture formats in the order EnumTextureFormats gives them.
std::vector<DDPIXELFORMAT> TextureFormats();

// --- Vertex formats --------------------------------------------------------------------------
struct FvfLayout {
  DWORD fvf = 0;
  uint32_t stride = 0;
  bool transformed = false;  // D3DFVF_XYZRHW
  int normal = -1;           // byte offsets, -1 when absent
  int diffuse = -1;
  int specular = -1;
  int tex_count = 0;
  int tex[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int tex_size[8] = {2, 2, 2, 2, 2, 2, 2, 2};  // floats per set
};
// False for a format that is not valid or that the device does not implement (logged).
bool DecodeFvf(DWORD fvf, FvfLayout& layout);

// Bounds of the screen positions (x, y, z, rhw) of pre-transformed vertices, both included, that
// are surely well inside the guard band of a viewport of this left, top, half width and height,
// finite, with rhw above 0, and whose clip-space position (worked back from them) is finite and
// far enough in front: those need no clip-space position unless a triangle is clipped. For a
// viewport too odd to tell, bounds that hold nothing.
void TransformedInsideBounds(float left, float top, float half_width, float half_height, float lo[4], float hi[4]);

// --- Objects ---------------------------------------------------------------------------------
class Direct3D final : public IDirect3D7 {
 public:
  explicit Direct3D(IDirectDraw7* ddraw);  // takes a reference on ddraw
  ~Direct3D();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) override;
  HRESULT CreateDevice(REFCLSID device_id, LPDIRECTDRAWSURFACE7 target, LPDIRECT3DDEVICE7* device) override;
  HRESULT CreateVertexBuffer(LPD3DVERTEXBUFFERDESC desc, LPDIRECT3DVERTEXBUFFER7* buffer, DWORD flags) override;
  HRESULT EnumZBufferFormats(REFCLSID device_id, LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) override;
  HRESULT EvictManagedTextures() override;

  IDirectDraw7* ddraw() const { return ddraw_; }

 private:
  ULONG refs_ = 1;
  IDirectDraw7* ddraw_;
};

class VertexBuffer final : public IDirect3DVertexBuffer7 {
 public:
  VertexBuffer(const FvfLayout& layout, DWORD count, DWORD caps);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Lock(DWORD flags, LPVOID* data, LPDWORD size) override;
  HRESULT Unlock() override;
  HRESULT ProcessVertices(DWORD operations, DWORD dest_index, DWORD count, LPDIRECT3DVERTEXBUFFER7 source,
                          DWORD source_index, LPDIRECT3DDEVICE7 device, DWORD flags) override;
  HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC desc) override;
  HRESULT Optimize(LPDIRECT3DDEVICE7 device, DWORD flags) override;
  HRESULT ProcessVerticesStrided(DWORD operations, DWORD dest_index, DWORD count, LPD3DDRAWPRIMITIVESTRIDEDDATA data,
                                 DWORD source_index, LPDIRECT3DDEVICE7 device, DWORD flags) override;

  const FvfLayout& layout() const { return layout_; }
  DWORD count() const { return count_; }
  bool locked() const { return locked_; }
  const uint8_t* data() const { return data_.data(); }

 private:
  ~VertexBuffer() = default;
  ULONG refs_ = 1;
  FvfLayout layout_;
  DWORD count_;
  DWORD caps_;
  bool locked_ = false;
  bool optimized_ = false;
  std::vector<uint8_t> data_;
};

class Device final : public IDirect3DDevice7 {
 public:
  Device(Direct3D* d3d, DeviceKind kind, IDirectDrawSurface7* target);  // references both

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override;
  HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT GetDirect3D(LPDIRECT3D7* d3d) override;
  HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7 target, DWORD flags) override;
  HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7* target) override;
  HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) override;
  HRESULT SetViewport(LPD3DVIEWPORT7 viewport) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) override;
  HRESULT GetViewport(LPD3DVIEWPORT7 viewport) override;
  HRESULT SetMaterial(LPD3DMATERIAL7 material) override;
  HRESULT GetMaterial(LPD3DMATERIAL7 material) override;
  HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) override;
  HRESULT GetLight(DWORD index, LPD3DLIGHT7 light) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(LPDWORD block) override;
  HRESULT PreLoad(LPDIRECTDRAWSURFACE7 texture) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertex_count, DWORD flags) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertex_count, LPWORD indices,
                               DWORD index_count, DWORD flags) override;
  HRESULT SetClipStatus(LPD3DCLIPSTATUS status) override;
  HRESULT GetClipStatus(LPD3DCLIPSTATUS status) override;
  HRESULT DrawPrimitiveStrided(D3DPRIMITIVETYPE type, DWORD fvf, LPD3DDRAWPRIMITIVESTRIDEDDATA data, DWORD vertex_count,
                               DWORD flags) override;
  HRESULT DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE type, DWORD fvf, LPD3DDRAWPRIMITIVESTRIDEDDATA data,
                                      DWORD vertex_count, LPWORD indices, DWORD index_count, DWORD flags) override;
  HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start_vertex, DWORD vertex_count,
                          DWORD flags) override;
  HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start_vertex,
                                 DWORD vertex_count, LPWORD indices, DWORD index_count, DWORD flags) override;
  HRESULT ComputeSphereVisibility(LPD3DVECTOR centers, LPD3DVALUE radii, DWORD count, DWORD flags,
                                  LPDWORD results) override;
  HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* texture) override;
  HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, LPDWORD value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(LPDWORD passes) override;
  HRESULT ApplyStateBlock(DWORD block) override;
  HRESULT CaptureStateBlock(DWORD block) override;
  HRESULT DeleteStateBlock(DWORD block) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, LPDWORD block) override;
  HRESULT Load(LPDIRECTDRAWSURFACE7 dest, LPPOINT dest_point, LPDIRECTDRAWSURFACE7 source, LPRECT source_rect,
               DWORD flags) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, D3DVALUE* plane) override;
  HRESULT GetClipPlane(DWORD index, D3DVALUE* plane) override;
  HRESULT GetInfo(DWORD id, LPVOID info, DWORD size) override;

  static constexpr int kStages = 8;
  static constexpr int kStageStates = 25;  // D3DTSS_ values 1..24
  static constexpr int kRenderStates = 256;

 private:
  ~Device();

  struct LightSlot {
    D3DLIGHT7 light;
    bool enabled = false;
  };
  // What a draw call needs to know of its vertices, after transform and lighting.
  struct Vertex {
    float x, y, z, w;     // clip space; of a pre-transformed vertex, set only where it lies outside
    RasterVertex screen;  // what the rasteriser takes: the screen position, colours, coordinates
    uint8_t code;         // clip planes outside
    bool bad;             // not finite, or rhw not above 0: no primitive uses it
  };
  HRESULT Draw(D3DPRIMITIVETYPE type, const FvfLayout& layout, const uint8_t* vertices, DWORD vertex_count,
               const WORD* indices, DWORD index_count);
  HRESULT PrepareRaster(RasterState& state, bool& empty);
  void PrepareVertices(const uint8_t* vertices, const FvfLayout& layout, DWORD vertex_count);
  // Every vertex of the draw call gets its position, outcode and screen position at once, and,
  // unlit, its colours and texture coordinates too.
  void ProcessVertices(DWORD count);
  // Its loops, built for any processor and (draw.cpp) for those with AVX2: the same steps on the
  // same numbers, taken where the rasteriser takes its set-up built for AVX2.
  template <bool Wide>
  void ProcessVerticesIn(DWORD count);
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  __attribute__((target("avx2"))) void ProcessVerticesWide(DWORD count);
#endif
  // A vertex lit and with its texture coordinates: lighting waits for the first primitive
  // that is drawn with the vertex.
  Vertex& Complete(DWORD index) {
    if (lighting_ && complete_stamps_[index] != generation_) FirstComplete(index);
    return vertices_[index];
  }
  void FirstComplete(DWORD index);
  // Where a vertex's colours and texture coordinates lie (byte offsets, -1 when absent).
  struct Fields {
    int diffuse = -1, specular = -1;
    int tex[2] = {-1, -1};            // the coordinates that stages 0 and 1 read
    bool tex_v[2] = {false, false};  // whether those have a v
  };
  void ProcessPosition(const uint8_t* vertex, Vertex& out) const;
  void ProcessTransformed(const uint8_t* vertex, Vertex& out) const;
  // A pre-transformed vertex's clip-space position, worked back from its screen position: what
  // clipping takes of it (ProcessTransformed leaves it out for those well inside the guard band).
  void TransformedClipSpace(Vertex& v) const;
  template <bool Wide>
  static void ProcessUnlit(const uint8_t* vertex, const Fields& fields, Vertex& out);
  void ProcessLit(const uint8_t* vertex, Vertex& out) const;
  static void TextureCoordinates(const uint8_t* vertex, const Fields& fields, Vertex& out);
  // plain: the draw is neither lit nor flat shaded.
  void DrawTriangle(const Vertex* vertices, DWORD ia, DWORD ib, DWORD ic, int provoking, bool plain);
  // The rest of DrawTriangle (for a triangle with no bad vertex, not outside one plane):
  // lighting, flat shading and clipping.
  void ShadeOrClipTriangle(DWORD ia, DWORD ib, DWORD ic, int provoking);
  void DrawLine(DWORD ia, DWORD ib);
  void Project(Vertex& v) const;
  IDirectDrawSurface7* DepthBuffer() const;  // referenced; null without one
  DWORD Rs(D3DRENDERSTATETYPE s) const { return rs_[s]; }

  ULONG refs_ = 1;
  Direct3D* d3d_;
  DeviceKind kind_;
  D3DDEVICEDESC7 caps_;
  IDirectDrawSurface7* target_;
  bool in_scene_ = false;
  D3DVIEWPORT7 viewport_;
  D3DMATRIX world_, view_, projection_;
  D3DMATRIX world_extra_[3];
  D3DMATRIX texture_transform_[8];
  D3DMATERIAL7 material_;
  std::map<DWORD, LightSlot> lights_;
  DWORD rs_[kRenderStates];
  DWORD tss_[kStages][kStageStates];
  IDirectDrawSurface7* textures_[kStages] = {};
  Rasterizer raster_;

  // Per draw call.
  struct LightWork {
    DWORD type;
    float diffuse[3], specular[3], ambient[3];
    float pos[3], dir[3];  // view space; dir points away from the light
    float range, att0, att1, att2;
    float cos_theta, cos_phi, falloff;
  };
  std::vector<LightWork> active_lights_;
  float wvp_[16];           // world x view x projection
  float wv_[16];            // world x view
  float normal_matrix_[9];  // inverse transpose of world x view, rows
  bool lighting_ = false;
  bool flat_ = false;
  bool tl_ = false;
  int tex_set_[2] = {0, 1};
  bool tex_needed_[2] = {false, false};
  float vp_x_ = 0, vp_y_ = 0, vp_hw_ = 1, vp_hh_ = 1, vp_minz_ = 0, vp_dz_ = 1;
  const uint8_t* source_ = nullptr;  // the draw call's vertices, as many as it says
  const FvfLayout* layout_ = nullptr;
  Fields fields_;
  // Pre-transformed vertices back to clip space: the viewport's left and top, then its half
  // width and height, in the lanes of x and y (0 and 1 in those of z and rhw).
  alignas(16) float tl_origin_[4] = {0, 0, 0, 0};
  alignas(16) float tl_scale_[4] = {1, 1, 1, 1};
  // Screen positions (x, y, z, rhw) between these, both included, are surely well inside the
  // guard band, finite, with rhw above 0 and a clip-space position in range (none when the
  // viewport is too odd to tell).
  alignas(16) float tl_inside_lo_[4] = {0, 0, 0, 0};
  alignas(16) float tl_inside_hi_[4] = {-1, -1, -1, -1};
  std::vector<Vertex> vertices_;
  // The generation in which a lit vertex got its colours.
  std::vector<uint32_t> complete_stamps_;
  uint32_t generation_ = 0;
};

}  // namespace win::d3d
