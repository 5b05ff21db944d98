// The Direct3D device's rasteriser on the game's typical loads in a 640x480 target, 16 and 32
// bits, beside Mesa's llvmpipe (OSMesa) drawing the same scenes with the same states:
// - Layer: one full-screen textured quad, modulated, alpha-blended, depth-tested (point and
//   linear filtering);
// - Mesh: a lit, textured grid of 10,000 triangles in perspective, depth-tested and written;
// - Billboards: 2,000 additive (SRCALPHA, ONE) colour-keyed 24x24 quads, depth-tested.
// Every iteration finishes its drawing (glFinish for Mesa; ours is synchronous).
// llvmpipe uses as many threads as LP_NUM_THREADS says (all cores by default); ours uses one.
#include <GL/gl.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/build_context.h"
#include "platform/backend/headless/headless.h"
#include "platform/d3d/d3d.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_access.h"

namespace {

using namespace win;

// Times repeated draws of one scene by either of two devices that share the same constructor,
// Setup and Draw shape, so that the Run template can drive both. Geometry is built once, on the
// first call to Shared(), and both devices read their texels, grid and billboards from it. Setup
// has to come before Draw: it sets filters, blending, depth and matrices and clears the target,
// and Draw relies on those. Run draws once untimed before the measured loop.
constexpr int kW = 640, kH = 480;
constexpr int kGridX = 100, kGridZ = 50;  // 10,000 triangles
constexpr int kBillboards = 2000;
constexpr int kTex = 256;

enum class Scene { Layer, LayerLinear, Mesh, Billboards };

// --- Shared scene data -----------------------------------------------------------------------

struct GridVertex {  // format 0x152
  // Order and size (36 bytes) have to match the format, because OurDevice copies the grid into its
  // vertex buffer with memcpy and MesaDevice uses sizeof(GridVertex) as the stride.
  float x, y, z, nx, ny, nz;
  DWORD diffuse;
  float u, v;
};

struct Geometry {
  std::vector<uint32_t> texture;  // kTex x kTex, 0xAARRGGBB; black texels are the colour key
  std::vector<GridVertex> grid;
  std::vector<WORD> grid_indices;
  std::vector<D3DTLVERTEX> boards;
  std::vector<WORD> board_indices;

  Geometry() {
    std::mt19937 rng(7);
    texture.resize(kTex * kTex);
    for (int y = 0; y < kTex; ++y)
      for (int x = 0; x < kTex; ++x) {
        uint32_t c = 0xFF000000u | ((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF);
        // Black goes in 8x8 blocks along diagonals, about one block in five: x = 16, y = 24 gives
        // 2 + 3 = 5, so that texel is keyed.
        if (((x / 8) + (y / 8)) % 5 == 0) c = 0xFF000000u;  // keyed
        texture[y * kTex + x] = c;
      }
    // A gently rolling terrain in front of the camera.
    for (int j = 0; j <= kGridZ; ++j)
      for (int i = 0; i <= kGridX; ++i) {
        float x = -12.0f + 24.0f * i / kGridX, z = 3.0f + 30.0f * j / kGridZ;
        float y = -2.0f + 0.6f * std::sin(x * 0.7f) * std::cos(z * 0.5f);
        // The slopes of y in x and z: 0.6 * 0.7 = 0.42 and 0.6 * 0.5 = 0.3. The normal is (-dx, 1,
        // -dz) divided by its length, so a change to the height formula needs a matching change
        // here.
        float dx = 0.42f * std::cos(x * 0.7f) * std::cos(z * 0.5f), dz = -0.3f * std::sin(x * 0.7f) * std::sin(z * 0.5f);
        float len = std::sqrt(dx * dx + 1 + dz * dz);
        grid.push_back({x, y, z, -dx / len, 1 / len, -dz / len, 0xFFFFFFFF, i / 10.0f, j / 10.0f});
      }
    for (int j = 0; j < kGridZ; ++j)
      for (int i = 0; i < kGridX; ++i) {
        // A row has 101 vertices. The first cell has a = 0, b = 1, c = 101, d = 102 and gives
        // triangles 0, 101, 1 and 1, 101, 102. The last index is 101 * 51 - 1 = 5150, well inside
        // a WORD.
        WORD a = static_cast<WORD>(j * (kGridX + 1) + i), b = static_cast<WORD>(a + 1),
             c = static_cast<WORD>(a + kGridX + 1), d = static_cast<WORD>(c + 1);
        for (WORD k : {a, c, b, b, c, d}) grid_indices.push_back(k);
      }
    // The upper limits keep the 24-pixel quads inside the target, so no clipping at the edges
    // enters the figures, and z stays in front of the cleared depth of 1.
    std::uniform_real_distribution<float> px(0, kW - 24), py(0, kH - 24), pz(0.1f, 0.9f);
    for (int q = 0; q < kBillboards; ++q) {
      float x = px(rng), y = py(rng), z = pz(rng);
      DWORD c = 0x80FFFFFF;
      // 0.125 of the texture is 32 texels, squeezed into 24 pixels. That corner holds 4x4 blocks,
      // three of them black (block sums 0 and 5), so the colour key has work to do in each quad.
      boards.push_back(D3DTLVERTEX(D3DVECTOR(x, y + 24, z), 1, c, 0, 0, 0.125f));
      boards.push_back(D3DTLVERTEX(D3DVECTOR(x, y, z), 1, c, 0, 0, 0));
      boards.push_back(D3DTLVERTEX(D3DVECTOR(x + 24, y + 24, z), 1, c, 0, 0.125f, 0.125f));
      boards.push_back(D3DTLVERTEX(D3DVECTOR(x + 24, y, z), 1, c, 0, 0.125f, 0));
      WORD base = static_cast<WORD>(4 * q);
      for (int k : {0, 1, 2, 2, 1, 3}) board_indices.push_back(static_cast<WORD>(base + k));
    }
  }
};

const Geometry& Shared() {
  static Geometry g;
  return g;
}

D3DMATRIX Identity() { return D3DMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

// --- Our device ------------------------------------------------------------------------------

class OurDevice {
 public:
  explicit OurDevice(int bits) {
    platform::HeadlessBackend& backend = platform::InstallHeadlessBackend();
    backend.SetScreen({kW, kH, 32});
    DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr);
    dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    dd_->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d_));
    DDPIXELFORMAT pf = Rgb(bits);
    target_ = Make(kW, kH, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, pf);
    DDPIXELFORMAT zf{};
    zf.dwSize = sizeof zf;
    zf.dwFlags = DDPF_ZBUFFER;
    zf.dwZBufferBitDepth = 32;
    zf.dwZBitMask = 0xFFFFFFFF;
    IDirectDrawSurface7* z = Make(kW, kH, DDSCAPS_ZBUFFER, zf);
    // The depth buffer has to be attached before CreateDevice, which takes it from the target. The
    // attachment holds its own reference, so z can be released at once and goes with the target.
    target_->AddAttachedSurface(z);
    z->Release();
    d3d_->CreateDevice(IID_IDirect3DHALDevice, target_, &device_);
    texture_ = Make(kTex, kTex, DDSCAPS_TEXTURE, pf);
    platform::PixelBuffer* t = ddraw::SurfacePixels(texture_);
    for (int y = 0; y < kTex; ++y)
      for (int x = 0; x < kTex; ++x) t->WriteArgb(x, y, Shared().texture[y * kTex + x]);
    // Black is the key, but it takes effect just in the Billboards scene, where Setup turns
    // COLORKEYENABLE on.
    DDCOLORKEY key = {0, 0};
    texture_->SetColorKey(DDCKEY_SRCBLT, &key);
    D3DVERTEXBUFFERDESC desc = {sizeof desc, D3DVBCAPS_SYSTEMMEMORY, 0x152,
                                static_cast<DWORD>(Shared().grid.size())};
    d3d_->CreateVertexBuffer(&desc, &grid_, 0);
    void* data = nullptr;
    grid_->Lock(DDLOCK_WAIT, &data, nullptr);
    std::memcpy(data, Shared().grid.data(), Shared().grid.size() * sizeof(GridVertex));
    grid_->Unlock();
    // Optimize comes after the copy, since an optimized vertex buffer can no longer be locked.
    grid_->Optimize(device_, 0);
  }
  ~OurDevice() {
    grid_->Release();
    texture_->Release();
    device_->Release();
    target_->Release();
    d3d_->Release();
    dd_->Release();
  }

  void Setup(Scene scene) {
    IDirect3DDevice7* d = device_;
    d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    d->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetTexture(0, texture_);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    // The texture's format has no alpha bits, so its alpha counts as 1 and the product is the
    // diffuse alpha, 0xC0 for the Layer scenes and 0x80 for Billboards.
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    DWORD filter = scene == Scene::Layer ? D3DTFG_POINT : D3DTFG_LINEAR;
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
    // For the Layer scenes this is the one clear. Their z of 0.5 passes against 1.0, and as they
    // write no depth it goes on passing in later draws, while the colour keeps blending over the
    // previous result.
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0);
    switch (scene) {
      case Scene::Layer:
      case Scene::LayerLinear:
        d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, FALSE);
        break;
      case Scene::Mesh: {
        d->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
        d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, FALSE);
        // 0x33 / 0xFF = 0.2, the ambient level that MesaDevice sets too.
        d->SetRenderState(D3DRENDERSTATE_AMBIENT, 0xFF333333);
        D3DMATERIAL7 m{};
        m.diffuse = {1, 1, 1, 1};
        m.ambient = {1, 1, 1, 1};
        d->SetMaterial(&m);
        D3DLIGHT7 l{};
        l.dltType = D3DLIGHT_DIRECTIONAL;
        l.dcvDiffuse = {1, 1, 0.9f, 1};
        // The way the light travels, down and into the scene. GL wants the way towards the light,
        // so MesaDevice has the signs turned round.
        l.dvDirection = {0.3f, -1, 0.4f};
        d->SetLight(0, &l);
        d->LightEnable(0, TRUE);
        D3DMATRIX id = Identity();
        d->SetTransform(D3DTRANSFORMSTATE_WORLD, &id);
        d->SetTransform(D3DTRANSFORMSTATE_VIEW, &id);
        // 60 degrees across, 4:3, near 0.1, far 100.
        float c = std::cos(0.5236f), s = std::sin(0.5236f), q = s / (1 - 0.1f / 100);
        // Row vectors: depth is q * (z - 0.1) and w is s * z. As q is s / 0.999, z = 0.1 gives 0
        // and z = 100 gives 100s / 100s = 1. The common factor s cancels in the division by w.
        D3DMATRIX p(c * 0.75f, 0, 0, 0, 0, c, 0, 0, 0, 0, q, s, 0, 0, -q * 0.1f, 0);
        d->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &p);
        break;
      }
      case Scene::Billboards:
        d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        // With no depth written, quads do not hide one another, whatever their z; overlapping ones
        // add up.
        d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
        d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
        break;
    }
  }

  void Draw(Scene scene) {
    IDirect3DDevice7* d = device_;
    d->BeginScene();
    switch (scene) {
      case Scene::Layer:
      case Scene::LayerLinear: {
        // Pixel centres lie on whole coordinates here, so starting at -0.5 covers pixels 0 to 639
        // exactly and puts pixel 0 at 0.5 texels, the centre of the first texel.
        D3DTLVERTEX v[4] = {D3DTLVERTEX(D3DVECTOR(-0.5f, -0.5f, 0.5f), 1, 0xC0FFFFFF, 0, 0, 0),
                            D3DTLVERTEX(D3DVECTOR(kW - 0.5f, -0.5f, 0.5f), 1, 0xC0FFFFFF, 0, 2.5f, 0),
                            D3DTLVERTEX(D3DVECTOR(-0.5f, kH - 0.5f, 0.5f), 1, 0xC0FFFFFF, 0, 0, 1.875f),
                            D3DTLVERTEX(D3DVECTOR(kW - 0.5f, kH - 0.5f, 0.5f), 1, 0xC0FFFFFF, 0, 2.5f, 1.875f)};
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0);
        break;
      }
      case Scene::Mesh:
        // Depth left from the previous iteration would reject the pixels of hidden triangles early
        // and change the work, so the clear is repeated and is part of the timed draw.
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0);
        d->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, grid_, 0, static_cast<DWORD>(Shared().grid.size()),
                                  const_cast<WORD*>(Shared().grid_indices.data()),
                                  static_cast<DWORD>(Shared().grid_indices.size()), 0);
        break;
      case Scene::Billboards:
        // Without this the additive quads would pile up over the iterations until the colours
        // saturate.
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0);
        d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, const_cast<D3DTLVERTEX*>(Shared().boards.data()),
                                static_cast<DWORD>(Shared().boards.size()),
                                const_cast<WORD*>(Shared().board_indices.data()),
                                static_cast<DWORD>(Shared().board_indices.size()), 0);
        break;
    }
    d->EndScene();
  }

 private:
  static DDPIXELFORMAT Rgb(int bits) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = bits == 16 ? 0xF800 : 0xFF0000;
    pf.dwGBitMask = bits == 16 ? 0x07E0 : 0x00FF00;
    pf.dwBBitMask = bits == 16 ? 0x001F : 0x0000FF;
    return pf;
  }
  IDirectDrawSurface7* Make(int w, int h, DWORD caps, const DDPIXELFORMAT& pf) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = w;
    d.dwHeight = h;
    d.ddsCaps.dwCaps = caps;
    d.ddpfPixelFormat = pf;
    IDirectDrawSurface7* s = nullptr;
    dd_->CreateSurface(&d, &s, nullptr);
    return s;
  }

  IDirectDraw7* dd_ = nullptr;
  IDirect3D7* d3d_ = nullptr;
  IDirect3DDevice7* device_ = nullptr;
  IDirectDrawSurface7* target_ = nullptr;
  IDirectDrawSurface7* texture_ = nullptr;
  IDirect3DVertexBuffer7* grid_ = nullptr;
};

// --- Mesa's llvmpipe -------------------------------------------------------------------------

class MesaDevice {
 public:
  explicit MesaDevice(int bits) : bits_(bits) {
    ctx_ = OSMesaCreateContextExt(bits == 16 ? OSMESA_RGB_565 : OSMESA_BGRA, 24, 0, 0, nullptr);
    // Four bytes per pixel is enough for either format; RGB 565 fills half. Mesa draws straight
    // into this memory, so it has to live as long as the context: the destructor destroys the
    // context first, then the member goes.
    buffer_.resize(static_cast<size_t>(kW) * kH * 4);
    ok_ = ctx_ && OSMesaMakeCurrent(ctx_, buffer_.data(), bits == 16 ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE,
                                    kW, kH);
    // GL calls need a current context, so a failure ends here with tex_ still 0, and Run asks ok()
    // before going on.
    if (!ok_) return;
    glGenTextures(1, &tex_);
    glBindTexture(GL_TEXTURE_2D, tex_);
    // Keyed (black) texels get alpha 0 and go by the alpha test, as close as GL comes.
    std::vector<uint32_t> rgba(kTex * kTex);
    for (int i = 0; i < kTex * kTex; ++i) {
      uint32_t c = Shared().texture[i];
      uint32_t a = (c & 0xFFFFFF) ? 0xFF : 0;
      // Swaps red and blue, since GL_RGBA reads red from the lowest byte on a little-endian
      // processor: 0xFF460F09 becomes 0xFF090F46.
      rgba[i] = (a << 24) | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, bits == 16 ? GL_RGB5_A1 : GL_RGBA8, kTex, kTex, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glViewport(0, 0, kW, kH);
  }
  ~MesaDevice() {
    if (tex_) glDeleteTextures(1, &tex_);
    if (ctx_) OSMesaDestroyContext(ctx_);
  }
  bool ok() const { return ok_; }

  void Setup(Scene scene) {
    GLint filter = scene == Scene::Layer ? GL_NEAREST : GL_LINEAR;
    // Also makes the texture usable: GL's default minifying filter wants mipmaps, and just level 0
    // was loaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glShadeModel(GL_SMOOTH);
    glClearColor(0.125f, 0.19f, 0.25f, 1);
    glClearDepth(1.0);
    // This has to precede glDepthMask(GL_FALSE) below, which stops glClear from writing depth as
    // well. The clear in the Billboards draw therefore leaves depth alone, and it is still 1
    // because nothing wrote to it.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (scene == Scene::Mesh) {
      glDisable(GL_BLEND);
      glDisable(GL_ALPHA_TEST);
      glDepthMask(GL_TRUE);
      glEnable(GL_LIGHTING);
      glEnable(GL_LIGHT0);
      float c = std::cos(0.5236f), s = std::sin(0.5236f), f = 100, n = 0.1f;
      // GL looks down -z: the same frustum as the Direct3D scene, its z turned round.
      float proj[16] = {c / s * 0.75f, 0, 0, 0, 0, c / s, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0,
                        -2 * f * n / (f - n), 0};
      glMatrixMode(GL_PROJECTION);
      glLoadMatrixf(proj);
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      glScalef(1, 1, -1);
      float dir[4] = {-0.3f, 1, -0.4f, 0}, diffuse[4] = {1, 1, 0.9f, 1}, ambient[4] = {0.2f, 0.2f, 0.2f, 1};
      // GL passes the position through the current model-view matrix, so this follows glScalef: z
      // goes from -0.4 to 0.4. The last component, 0, makes it a direction.
      glLightfv(GL_LIGHT0, GL_POSITION, dir);
      glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
      glEnable(GL_NORMALIZE);
    } else {
      glDisable(GL_LIGHTING);
      // Maps x = -0.5 to the left edge, so whole coordinates fall on pixel centres as in Direct3D,
      // and makes y run downwards. Near 0 and far -1 turn z into 2z - 1, which the depth range
      // brings back to z.
      glOrtho(-0.5, kW - 0.5, kH - 0.5, -0.5, 0, -1);  // TL: z 0..1 as given
      glDepthMask(GL_FALSE);
      glEnable(GL_BLEND);
      if (scene == Scene::Billboards) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0);
      } else {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_ALPHA_TEST);
      }
    }
  }

  void Draw(Scene scene) {
    const Geometry& g = Shared();
    switch (scene) {
      case Scene::Layer:
      case Scene::LayerLinear:
        glColor4ub(255, 255, 255, 0xC0);
        glBegin(GL_TRIANGLE_STRIP);
        glTexCoord2f(0, 0);
        glVertex3f(-0.5f, -0.5f, 0.5f);
        glTexCoord2f(2.5f, 0);
        glVertex3f(kW - 0.5f, -0.5f, 0.5f);
        glTexCoord2f(0, 1.875f);
        glVertex3f(-0.5f, kH - 0.5f, 0.5f);
        glTexCoord2f(2.5f, 1.875f);
        glVertex3f(kW - 0.5f, kH - 0.5f, 0.5f);
        glEnd();
        break;
      case Scene::Mesh:
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, sizeof(GridVertex), &g.grid[0].x);
        glNormalPointer(GL_FLOAT, sizeof(GridVertex), &g.grid[0].nx);
        glTexCoordPointer(2, GL_FLOAT, sizeof(GridVertex), &g.grid[0].u);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(g.grid_indices.size()), GL_UNSIGNED_SHORT,
                       g.grid_indices.data());
        glDisableClientState(GL_NORMAL_ARRAY);
        break;
      case Scene::Billboards:
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, sizeof(D3DTLVERTEX), &g.boards[0].sx);
        // Direct3D colours are 0xAARRGGBB, which lie in memory as blue, green, red, alpha; GL_BGRA
        // reads them in that order without a copy.
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(D3DTLVERTEX), &g.boards[0].color);
        glTexCoordPointer(2, GL_FLOAT, sizeof(D3DTLVERTEX), &g.boards[0].tu);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(g.board_indices.size()), GL_UNSIGNED_SHORT,
                       g.board_indices.data());
        glDisableClientState(GL_COLOR_ARRAY);
        break;
    }
    glFinish();
  }

 private:
  int bits_;
  OSMesaContext ctx_ = nullptr;
  std::vector<uint8_t> buffer_;
  GLuint tex_ = 0;
  bool ok_ = false;
};

template <typename Device>
void Run(benchmark::State& state, Scene scene, int bits) {
  Device device(bits);
  // A compile-time test, since OurDevice has no ok(). After SkipWithError the function returns
  // without entering the timed loop.
  if constexpr (std::is_same_v<Device, MesaDevice>) {
    if (!device.ok()) {
      state.SkipWithError("OSMesa context not available");
      return;
    }
  }
  device.Setup(scene);
  device.Draw(scene);  // warm caches and lazy set-up
  for (auto _ : state) device.Draw(scene);
  // Pixel rate is given for the layers alone, as one draw there covers the target exactly once:
  // 640 * 480 = 307,200 pixels. kIsRate divides the total by the measured time.
  if (scene == Scene::Layer || scene == Scene::LayerLinear)
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Plain functions under these names give the macro something to capture and name the benchmarks,
// as in Ours/Mesh_32.
void Ours(benchmark::State& state, Scene scene, int bits) { Run<OurDevice>(state, scene, bits); }
void Llvmpipe(benchmark::State& state, Scene scene, int bits) { Run<MesaDevice>(state, scene, bits); }

// timing: nothing for ours, which draws on the calling thread (its processor time is its time);
// ->UseRealTime() for llvmpipe, whose drawing runs on worker threads that the calling thread's
// processor time does not see.
#define SCENES(fn, timing)                                                                                    \
  BENCHMARK_CAPTURE(fn, Layer_16, Scene::Layer, 16)->Unit(benchmark::kMillisecond) timing;                   \
  BENCHMARK_CAPTURE(fn, Layer_32, Scene::Layer, 32)->Unit(benchmark::kMillisecond) timing;                   \
  BENCHMARK_CAPTURE(fn, LayerLinear_16, Scene::LayerLinear, 16)->Unit(benchmark::kMillisecond) timing;       \
  BENCHMARK_CAPTURE(fn, LayerLinear_32, Scene::LayerLinear, 32)->Unit(benchmark::kMillisecond) timing;       \
  BENCHMARK_CAPTURE(fn, Mesh_16, Scene::Mesh, 16)->Unit(benchmark::kMillisecond) timing;                     \
  BENCHMARK_CAPTURE(fn, Mesh_32, Scene::Mesh, 32)->Unit(benchmark::kMillisecond) timing;                     \
  BENCHMARK_CAPTURE(fn, Billboards_16, Scene::Billboards, 16)->Unit(benchmark::kMillisecond) timing;         \
  BENCHMARK_CAPTURE(fn, Billboards_32, Scene::Billboards, 32)->Unit(benchmark::kMillisecond) timing

SCENES(Ours, );
SCENES(Llvmpipe, ->UseRealTime());

}  // namespace
