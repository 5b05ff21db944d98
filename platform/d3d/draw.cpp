// Drawing: vertices are transformed once per draw call (on first use), lit only for primitives
// that may draw (not outside one clip plane, culled or beside the viewport), clipped in
// homogeneous space and handed to the rasteriser.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "platform/d3d/internal.h"
#include "platform/win/not_implemented.h"

namespace win::d3d {

namespace {

// The guard band: x and y are clipped at four times the viewport's half-size around its centre,
// so coordinates stay small while almost nothing that reaches the screen needs clipping.
constexpr float kGuard = 4.0f;
constexpr float kMinW = 1.0e-6f;
constexpr int kPlanes = 7;
constexpr uint8_t kDepthPlanes = (1 << 4) | (1 << 5);

inline float BitsToFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, sizeof f);
  return f;
}

void MatrixToArray(const D3DMATRIX& m, float out[16]) { std::memcpy(out, &m, 16 * sizeof(float)); }

void MultiplyArrays(const float a[16], const float b[16], float out[16]) {
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] + a[i * 4 + 3] * b[12 + j];
  std::memcpy(out, r, sizeof r);
}

// The inverse transpose of the upper 3x3 of m, so that n' = n * result turns normals as
// Direct3D does; a singular matrix gives its own 3x3.
void NormalMatrix(const float m[16], float out[9]) {
  float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  float det = a * A + b * B + c * C;
  if (!std::isfinite(det) || std::fabs(det) < 1e-30f) {
    float k[9] = {a, b, c, d, e, f, g, h, i};
    std::memcpy(out, k, sizeof k);
    return;
  }
  float inv = 1.0f / det;
  // Rows of the inverse transpose are the cofactors divided by the determinant.
  out[0] = A * inv;
  out[1] = B * inv;
  out[2] = C * inv;
  out[3] = -(b * i - c * h) * inv;
  out[4] = (a * i - c * g) * inv;
  out[5] = -(a * h - b * g) * inv;
  out[6] = (b * f - c * e) * inv;
  out[7] = -(a * f - c * d) * inv;
  out[8] = (a * e - b * d) * inv;
}

void ColourToFloats(DWORD c, float out[4]) {
  out[0] = static_cast<float>((c >> 16) & 0xFF);
  out[1] = static_cast<float>((c >> 8) & 0xFF);
  out[2] = static_cast<float>(c & 0xFF);
  out[3] = static_cast<float>(c >> 24);
}

inline bool Finite(float v) { return std::isfinite(v); }

float Dist(const float* clip, int plane) {
  const float x = clip[0], y = clip[1], z = clip[2], w = clip[3];
  switch (plane) {
    case 0:
      return x + kGuard * w;
    case 1:
      return kGuard * w - x;
    case 2:
      return y + kGuard * w;
    case 3:
      return kGuard * w - y;
    case 4:
      return z;
    case 5:
      return w - z;
    default:
      return w - kMinW;
  }
}

uint8_t Outcode(const float* clip, bool depth) {
  uint8_t code = 0;
  for (int p = 0; p < kPlanes; ++p)
    if (Dist(clip, p) < 0) code |= static_cast<uint8_t>(1 << p);
  return depth ? code : static_cast<uint8_t>(code & ~kDepthPlanes);
}

}  // namespace

// --- State for the rasteriser ----------------------------------------------------------------

HRESULT Device::PrepareRaster(RasterState& st, bool& empty) {
  empty = false;
  platform::PixelBuffer* pixels = ddraw::SurfacePixels(target_);
  if (!pixels) return DDERR_INVALIDOBJECT;
  HRESULT hr = target_->IsLost();
  if (FAILED(hr)) return hr;
  if (!ClassifyTarget(pixels->format, st.target_format)) return DDERR_INVALIDPIXELFORMAT;
  st.target = pixels;
  st.clip_left = static_cast<int>(std::min<DWORD>(viewport_.dwX, pixels->width));
  st.clip_top = static_cast<int>(std::min<DWORD>(viewport_.dwY, pixels->height));
  st.clip_right = static_cast<int>(std::min<uint64_t>(uint64_t{viewport_.dwX} + viewport_.dwWidth, pixels->width));
  st.clip_bottom = static_cast<int>(std::min<uint64_t>(uint64_t{viewport_.dwY} + viewport_.dwHeight, pixels->height));
  if (st.clip_left >= st.clip_right || st.clip_top >= st.clip_bottom) empty = true;

  st.depth = nullptr;
  if (IDirectDrawSurface7* z = DepthBuffer()) {
    hr = z->IsLost();
    platform::PixelBuffer* depth = ddraw::SurfacePixels(z);
    z->Release();  // the target's attachment keeps it
    if (FAILED(hr)) return hr;
    if (depth && (depth->format.bits == 16 || depth->format.bits == 24 || depth->format.bits == 32) &&
        depth->width >= st.clip_right && depth->height >= st.clip_bottom)
      st.depth = depth;
  }
  DWORD zenable = Rs(D3DRENDERSTATE_ZENABLE);
  if (zenable == D3DZB_USEW) NotImplemented("w-buffering (D3DZB_USEW)", "depth is z");
  st.z_test = zenable != D3DZB_FALSE;
  st.z_write = st.z_test && Rs(D3DRENDERSTATE_ZWRITEENABLE) != FALSE;
  st.z_func = Rs(D3DRENDERSTATE_ZFUNC);
  st.z_bias = Rs(D3DRENDERSTATE_ZBIAS);
  st.alpha_test = Rs(D3DRENDERSTATE_ALPHATESTENABLE) != FALSE;
  st.alpha_func = Rs(D3DRENDERSTATE_ALPHAFUNC);
  st.alpha_ref = Rs(D3DRENDERSTATE_ALPHAREF);
  st.blend = Rs(D3DRENDERSTATE_ALPHABLENDENABLE) != FALSE;
  st.src_blend = Rs(D3DRENDERSTATE_SRCBLEND);
  st.dest_blend = Rs(D3DRENDERSTATE_DESTBLEND);
  st.color_key = Rs(D3DRENDERSTATE_COLORKEYENABLE) != FALSE;
  st.specular = Rs(D3DRENDERSTATE_SPECULARENABLE) != FALSE;
  st.perspective = Rs(D3DRENDERSTATE_TEXTUREPERSPECTIVE) != FALSE;
  st.cull = Rs(D3DRENDERSTATE_CULLMODE);
  st.last_pixel = Rs(D3DRENDERSTATE_LASTPIXEL) != FALSE;
  st.texture_factor = Rs(D3DRENDERSTATE_TEXTUREFACTOR);
  if (Rs(D3DRENDERSTATE_FOGENABLE)) NotImplemented("fog", "drawn without");
  if (Rs(D3DRENDERSTATE_STENCILENABLE)) NotImplemented("stencil", "drawn without");
  if (Rs(D3DRENDERSTATE_FILLMODE) != D3DFILL_SOLID) NotImplemented("a fill mode other than solid", "drawn solid");
  if (Rs(D3DRENDERSTATE_VERTEXBLEND)) NotImplemented("vertex blending", "drawn without");
  if (Rs(D3DRENDERSTATE_CLIPPLANEENABLE)) NotImplemented("user clip planes", "drawn without");
  for (int i = 0; i < 8; ++i)
    if (Rs(static_cast<D3DRENDERSTATETYPE>(D3DRENDERSTATE_WRAP0 + i)))
      NotImplemented("texture wrapping (D3DRENDERSTATE_WRAPn)", "drawn without");

  int count = 0;
  while (count < kStages && tss_[count][D3DTSS_COLOROP] != D3DTOP_DISABLE) ++count;
  if (count > caps_.wMaxTextureBlendStages) {
    platform::LogOnce("d3d: texture stages beyond the device's blend stages are not drawn");
    count = caps_.wMaxTextureBlendStages;
  }
  st.stage_count = std::min(count, 2);
  for (int k = 0; k < 2; ++k) {
    tex_needed_[k] = false;
    tex_set_[k] = 0;
    if (k >= st.stage_count) continue;
    const DWORD* t = tss_[k];
    StageSetup& s = st.stage[k];
    s = StageSetup();
    s.color_op = t[D3DTSS_COLOROP];
    s.color_arg1 = t[D3DTSS_COLORARG1];
    s.color_arg2 = t[D3DTSS_COLORARG2];
    s.alpha_op = t[D3DTSS_ALPHAOP];
    s.alpha_arg1 = t[D3DTSS_ALPHAARG1];
    s.alpha_arg2 = t[D3DTSS_ALPHAARG2];
    if ((s.color_op == D3DTOP_BUMPENVMAP || s.color_op == D3DTOP_BUMPENVMAPLUMINANCE) &&
        !(caps_.dwTextureOpCaps & D3DTEXOPCAPS_BUMPENVMAP))
      s.color_op = D3DTOP_SELECTARG2;  // a device without bump mapping passes the colour on
    if (s.color_op > D3DTOP_BUMPENVMAPLUMINANCE || s.color_op == D3DTOP_BLENDTEXTUREALPHAPM ||
        (s.color_op >= D3DTOP_PREMODULATE && s.color_op <= D3DTOP_MODULATEINVCOLOR_ADDALPHA))
      NotImplemented("a texture colour operation", "drawn as SELECTARG1");
    s.bump[0] = BitsToFloat(t[D3DTSS_BUMPENVMAT00]);
    s.bump[1] = BitsToFloat(t[D3DTSS_BUMPENVMAT01]);
    s.bump[2] = BitsToFloat(t[D3DTSS_BUMPENVMAT10]);
    s.bump[3] = BitsToFloat(t[D3DTSS_BUMPENVMAT11]);
    s.lum_scale = BitsToFloat(t[D3DTSS_BUMPENVLSCALE]);
    s.lum_offset = BitsToFloat(t[D3DTSS_BUMPENVLOFFSET]);
    DWORD mag = t[D3DTSS_MAGFILTER], min = t[D3DTSS_MINFILTER];
    if ((mag != D3DTFG_POINT && mag != D3DTFG_LINEAR) || (min != D3DTFN_POINT && min != D3DTFN_LINEAR))
      NotImplemented("a texture filter other than point and linear", "linear is used");
    s.linear_mag = mag != D3DTFG_POINT;
    s.linear_min = min != D3DTFN_POINT;
    auto clamp_mode = [&](DWORD a) {
      if (a != D3DTADDRESS_WRAP && a != D3DTADDRESS_CLAMP)
        NotImplemented("texture addressing other than wrap and clamp", "wrap is used");
      return a == D3DTADDRESS_CLAMP;
    };
    s.clamp_u = clamp_mode(t[D3DTSS_ADDRESSU]);
    s.clamp_v = clamp_mode(t[D3DTSS_ADDRESSV]);
    if (t[D3DTSS_TEXTURETRANSFORMFLAGS]) NotImplemented("texture transforms", "drawn without");
    if (t[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000u) NotImplemented("texture coordinate generation", "drawn without");
    tex_set_[k] = static_cast<int>(t[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
    if (IDirectDrawSurface7* texture = textures_[k]) {
      hr = texture->IsLost();
      if (FAILED(hr)) return hr;
      platform::PixelBuffer* pb = ddraw::SurfacePixels(texture);
      DDPIXELFORMAT pf{};
      pf.dwSize = sizeof pf;
      if (!pb || !pb->Valid() || FAILED(texture->GetPixelFormat(&pf))) return DDERR_INVALIDOBJECT;
      TextureView& v = s.texture;
      v.pixels = pb;
      v.format = ClassifyTexture(pf);
      DDCOLORKEY key;
      if (v.format != TexFormat::DuDv88 && SUCCEEDED(texture->GetColorKey(DDCKEY_SRCBLT, &key))) {
        const platform::PixelFormat& f = pb->format;
        v.key_mask = f.IsIndexed() ? 0xFFu : (f.r_mask | f.g_mask | f.b_mask | f.a_mask);
        v.key = key.dwColorSpaceLowValue & v.key_mask;
        v.keyed = true;
      }
      tex_needed_[k] = true;
    }
  }
  return D3D_OK;
}

// --- Vertices --------------------------------------------------------------------------------

void Device::PrepareVertices(const uint8_t* vertices, const FvfLayout& layout, DWORD vertex_count) {
  // The caller's vertices, as many as it says there are (Windows trusts it too).
  source_ = platform::ByteReader(vertices, static_cast<size_t>(vertex_count) * layout.stride);
  layout_ = &layout;
  tl_ = layout.transformed;
  lighting_ = !tl_ && Rs(D3DRENDERSTATE_LIGHTING) != FALSE;
  flat_ = Rs(D3DRENDERSTATE_SHADEMODE) == D3DSHADE_FLAT;
  vp_x_ = static_cast<float>(viewport_.dwX);
  vp_y_ = static_cast<float>(viewport_.dwY);
  vp_hw_ = viewport_.dwWidth * 0.5f;
  vp_hh_ = viewport_.dwHeight * 0.5f;
  vp_minz_ = viewport_.dvMinZ;
  vp_dz_ = viewport_.dvMaxZ - viewport_.dvMinZ;
  if (!tl_) {
    float w[16], v[16], p[16];
    MatrixToArray(world_, w);
    MatrixToArray(view_, v);
    MatrixToArray(projection_, p);
    MultiplyArrays(w, v, wv_);
    MultiplyArrays(wv_, p, wvp_);
    NormalMatrix(wv_, normal_matrix_);
  }
  active_lights_.clear();
  if (lighting_) {
    float v[16];
    MatrixToArray(view_, v);
    for (const auto& [index, slot] : lights_) {
      if (!slot.enabled) continue;
      const D3DLIGHT7& l = slot.light;
      LightWork k{};
      k.type = l.dltType;
      const D3DCOLORVALUE* src[3] = {&l.dcvDiffuse, &l.dcvSpecular, &l.dcvAmbient};
      float* dst[3] = {k.diffuse, k.specular, k.ambient};
      for (int j = 0; j < 3; ++j) {
        dst[j][0] = src[j]->r;
        dst[j][1] = src[j]->g;
        dst[j][2] = src[j]->b;
      }
      const D3DVECTOR& pos = l.dvPosition;
      for (int j = 0; j < 3; ++j) k.pos[j] = pos.x * v[j] + pos.y * v[4 + j] + pos.z * v[8 + j] + v[12 + j];
      const D3DVECTOR& dir = l.dvDirection;
      float d[3];
      for (int j = 0; j < 3; ++j) d[j] = dir.x * v[j] + dir.y * v[4 + j] + dir.z * v[8 + j];
      float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int j = 0; j < 3; ++j) k.dir[j] = len > 0 ? d[j] / len : 0.0f;
      k.range = l.dvRange;
      k.att0 = l.dvAttenuation0;
      k.att1 = l.dvAttenuation1;
      k.att2 = l.dvAttenuation2;
      k.cos_theta = std::cos(l.dvTheta * 0.5f);
      k.cos_phi = std::cos(l.dvPhi * 0.5f);
      k.falloff = l.dvFalloff;
      active_lights_.push_back(k);
    }
  }
  if (vertices_.size() < vertex_count) {
    vertices_.resize(vertex_count);
    stamps_.resize(vertex_count, 0);
    complete_stamps_.resize(vertex_count, 0);
  }
  if (++generation_ == 0) {
    std::fill(stamps_.begin(), stamps_.end(), 0);
    std::fill(complete_stamps_.begin(), complete_stamps_.end(), 0);
    generation_ = 1;
  }
}

void Device::FirstPosition(DWORD index) {
  ProcessPosition(source_.View(static_cast<uint64_t>(index) * layout_->stride, 1, layout_->stride), vertices_[index]);
  stamps_[index] = generation_;
}

void Device::FirstComplete(DWORD index) {
  ProcessAttributes(source_.View(static_cast<uint64_t>(index) * layout_->stride, 1, layout_->stride),
                    vertices_[index]);
  complete_stamps_[index] = generation_;
}

void Device::Project(Vertex& v) const {
  if (!(v.w > 0)) return;
  float rhw = 1.0f / v.w;
  v.rhw = rhw;
  v.sx = vp_x_ + (1.0f + v.x * rhw) * vp_hw_;
  v.sy = vp_y_ + (1.0f - v.y * rhw) * vp_hh_;
  v.sz = tl_ ? v.z * rhw : vp_minz_ + v.z * rhw * vp_dz_;
}

void Device::ProcessPosition(platform::ByteReader src, Vertex& o) const {
  const float x = src.F32(), y = src.F32(), z = src.F32();
  // A vertex outside the caller's vertices reads as zeros and is not drawn.
  bool bad = !src.ok() || !(Finite(x) && Finite(y) && Finite(z));
  if (tl_) {
    float rhw = src.F32();
    if (!src.ok()) bad = true;
    if (!(Finite(rhw) && rhw > 0)) bad = true;
    float w = bad ? 1.0f : 1.0f / rhw;
    if (!Finite(w)) bad = true;
    o.sx = x;
    o.sy = y;
    o.sz = z;
    o.rhw = rhw;
    o.w = w;
    o.x = ((x - vp_x_) / vp_hw_ - 1.0f) * w;
    o.y = (1.0f - (y - vp_y_) / vp_hh_) * w;
    o.z = z * w;
  } else {
#if defined(__SSE2__)
    // Most vertices get no further than here. The lanes take the steps of the scalar sums and
    // of Dist in the same order, so they give the same bits.
    const float* m = wvp_;
    __m128 c = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), _mm_loadu_ps(m)),
                                                _mm_mul_ps(_mm_set1_ps(y), _mm_loadu_ps(m + 4))),
                                     _mm_mul_ps(_mm_set1_ps(z), _mm_loadu_ps(m + 8))),
                          _mm_loadu_ps(m + 12));
    _mm_storeu_ps(&o.x, c);
    // An infinity or a NaN less itself is a NaN.
    if (bad || _mm_movemask_ps(_mm_cmpunord_ps(_mm_sub_ps(c, c), c))) {
      o.code = 0;
      o.bad = true;
      return;
    }
    // Planes 0-3: kGuard * w + (x, -x, y, -y); planes 4-6: (z, w, w) - (0, z, kMinW).
    __m128 sides = _mm_xor_ps(_mm_unpacklo_ps(c, c), _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f));
    sides = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kGuard), _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3))), sides);
    __m128 depth = _mm_sub_ps(_mm_setr_ps(o.z, o.w, o.w, 0.0f), _mm_setr_ps(0.0f, o.z, kMinW, 0.0f));
    const __m128 zero = _mm_setzero_ps();
    o.code = static_cast<uint8_t>(_mm_movemask_ps(_mm_cmplt_ps(sides, zero)) |
                                  (_mm_movemask_ps(_mm_cmplt_ps(depth, zero)) << 4));
    o.bad = false;
    Project(o);
    return;
#else
    const float* m = wvp_;
    o.x = x * m[0] + y * m[4] + z * m[8] + m[12];
    o.y = x * m[1] + y * m[5] + z * m[9] + m[13];
    o.z = x * m[2] + y * m[6] + z * m[10] + m[14];
    o.w = x * m[3] + y * m[7] + z * m[11] + m[15];
#endif
  }
  if (!(Finite(o.x) && Finite(o.y) && Finite(o.z) && Finite(o.w))) bad = true;
  const float clip[4] = {o.x, o.y, o.z, o.w};
  o.code = bad ? 0 : Outcode(clip, !tl_);
  if (!tl_ && !bad) Project(o);
  o.bad = bad;
}

void Device::ProcessAttributes(platform::ByteReader src, Vertex& o) const {
  const FvfLayout& layout = *layout_;
  bool bad = !src.ok();
  float vdiffuse[4] = {255, 255, 255, 255}, vspecular[4] = {0, 0, 0, 0};
  bool has_diffuse = layout.diffuse >= 0, has_specular = layout.specular >= 0;
  if (has_diffuse) ColourToFloats(src.From(layout.diffuse).U32(), vdiffuse);
  if (has_specular) ColourToFloats(src.From(layout.specular).U32(), vspecular);

  if (!lighting_) {
    std::copy(vdiffuse, vdiffuse + 4, o.diffuse);
    std::copy(vspecular, vspecular + 3, o.specular);
  } else {
    // Material colours, taken from the vertex where the material sources say so.
    bool colour_vertex = Rs(D3DRENDERSTATE_COLORVERTEX) != FALSE;
    auto source = [&](D3DRENDERSTATETYPE state, const D3DCOLORVALUE& material, float out[4]) {
      DWORD s = colour_vertex ? Rs(state) : static_cast<DWORD>(D3DMCS_MATERIAL);
      if (s == D3DMCS_COLOR1 && has_diffuse) {
        for (int j = 0; j < 4; ++j) out[j] = vdiffuse[j] / 255.0f;
      } else if (s == D3DMCS_COLOR2 && has_specular) {
        for (int j = 0; j < 4; ++j) out[j] = vspecular[j] / 255.0f;
      } else {
        out[0] = material.r;
        out[1] = material.g;
        out[2] = material.b;
        out[3] = material.a;
      }
    };
    float md[4], ma[4], ms[4], me[4];
    source(D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, material_.diffuse, md);
    source(D3DRENDERSTATE_AMBIENTMATERIALSOURCE, material_.ambient, ma);
    source(D3DRENDERSTATE_SPECULARMATERIALSOURCE, material_.specular, ms);
    source(D3DRENDERSTATE_EMISSIVEMATERIALSOURCE, material_.emissive, me);
    float ambient_light[4];
    ColourToFloats(Rs(D3DRENDERSTATE_AMBIENT), ambient_light);
    float amb[3] = {ambient_light[0] / 255.0f, ambient_light[1] / 255.0f, ambient_light[2] / 255.0f};
    float dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
    // Lighting is done in view space.
    const float* wv = wv_;
    platform::ByteReader position = src;
    const float x = position.F32(), y = position.F32(), z = position.F32();
    float P[3];
    for (int j = 0; j < 3; ++j) P[j] = x * wv[j] + y * wv[4 + j] + z * wv[8 + j] + wv[12 + j];
    bool has_normal = layout.normal >= 0;
    float N[3] = {0, 0, 0};
    if (has_normal) {
      platform::ByteReader normal = src.From(layout.normal);
      const float nx = normal.F32(), ny = normal.F32(), nz = normal.F32();
      if (!(Finite(nx) && Finite(ny) && Finite(nz))) bad = true;
      const float* n = normal_matrix_;
      for (int j = 0; j < 3; ++j) N[j] = nx * n[j] + ny * n[3 + j] + nz * n[6 + j];
      if (Rs(D3DRENDERSTATE_NORMALIZENORMALS)) {
        float len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
        if (len > 0)
          for (float& c : N) c /= len;
      }
    }
    bool specular_on = Rs(D3DRENDERSTATE_SPECULARENABLE) != FALSE;
    bool local_viewer = Rs(D3DRENDERSTATE_LOCALVIEWER) != FALSE;
    for (const LightWork& l : active_lights_) {
      float L[3], atten = 1.0f, spot = 1.0f;
      if (l.type == D3DLIGHT_DIRECTIONAL) {
        for (int j = 0; j < 3; ++j) L[j] = -l.dir[j];
      } else {
        float d[3] = {l.pos[0] - P[0], l.pos[1] - P[1], l.pos[2] - P[2]};
        float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (dist > l.range) continue;
        for (int j = 0; j < 3; ++j) L[j] = dist > 0 ? d[j] / dist : 0.0f;
        float den = l.att0 + l.att1 * dist + l.att2 * dist * dist;
        atten = den > 0 ? 1.0f / den : 1.0f;
        if (l.type == D3DLIGHT_SPOT) {
          float rho = -(L[0] * l.dir[0] + L[1] * l.dir[1] + L[2] * l.dir[2]);
          if (rho <= l.cos_phi) {
            spot = 0;
          } else if (rho <= l.cos_theta) {
            float t = (rho - l.cos_phi) / (l.cos_theta - l.cos_phi);
            spot = l.falloff == 1.0f ? t : std::pow(t, l.falloff);
          }
        }
      }
      float k = atten * spot;
      if (k == 0) continue;
      for (int j = 0; j < 3; ++j) amb[j] += k * l.ambient[j];
      if (!has_normal) continue;  // without a normal only emissive and ambient light
      float ndl = N[0] * L[0] + N[1] * L[1] + N[2] * L[2];
      if (ndl <= 0) continue;
      for (int j = 0; j < 3; ++j) dif[j] += k * ndl * l.diffuse[j];
      if (specular_on) {
        float V[3] = {0, 0, -1};  // the camera looks along +z
        if (local_viewer) {
          float len = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
          if (len > 0)
            for (int j = 0; j < 3; ++j) V[j] = -P[j] / len;
        }
        float H[3] = {L[0] + V[0], L[1] + V[1], L[2] + V[2]};
        float hl = std::sqrt(H[0] * H[0] + H[1] * H[1] + H[2] * H[2]);
        if (hl > 0) {
          float ndh = (N[0] * H[0] + N[1] * H[1] + N[2] * H[2]) / hl;
          if (ndh > 0) {
            float f = k * std::pow(ndh, material_.power);
            for (int j = 0; j < 3; ++j) spe[j] += f * l.specular[j];
          }
        }
      }
    }
    for (int j = 0; j < 3; ++j) {
      float c = me[j] + ma[j] * amb[j] + md[j] * dif[j];
      o.diffuse[j] = std::clamp(c, 0.0f, 1.0f) * 255.0f;
      o.specular[j] = specular_on ? std::clamp(ms[j] * spe[j], 0.0f, 1.0f) * 255.0f : 0.0f;
    }
    o.diffuse[3] = std::clamp(md[3], 0.0f, 1.0f) * 255.0f;
    for (float c : o.diffuse)
      if (!Finite(c)) bad = true;
    for (float c : o.specular)
      if (!Finite(c)) bad = true;
  }

  for (int k = 0; k < 2; ++k) {
    o.tex[k][0] = o.tex[k][1] = 0;
    if (!tex_needed_[k]) continue;
    int set = tex_set_[k];
    if (set >= layout.tex_count) continue;
    platform::ByteReader t = src.From(layout.tex[set]);
    o.tex[k][0] = t.F32();
    o.tex[k][1] = layout.tex_size[set] >= 2 ? t.F32() : 0.0f;
    if (!(Finite(o.tex[k][0]) && Finite(o.tex[k][1]))) bad = true;
  }
  if (bad) o.bad = true;
}

void Device::ToRaster(const Vertex& v, RasterVertex& r) const {
  // The screen part of a vertex is a RasterVertex, field for field: one copy.
  static_assert(offsetof(Vertex, sy) - offsetof(Vertex, sx) == offsetof(RasterVertex, y) &&
                offsetof(Vertex, rhw) - offsetof(Vertex, sx) == offsetof(RasterVertex, rhw) &&
                offsetof(Vertex, diffuse) - offsetof(Vertex, sx) == offsetof(RasterVertex, diffuse) &&
                offsetof(Vertex, specular) - offsetof(Vertex, sx) == offsetof(RasterVertex, specular) &&
                offsetof(Vertex, tex) - offsetof(Vertex, sx) == offsetof(RasterVertex, tex) &&
                offsetof(Vertex, tex) + sizeof v.tex - offsetof(Vertex, sx) == sizeof(RasterVertex));
  std::memcpy(&r, reinterpret_cast<const unsigned char*>(&v) + offsetof(Vertex, sx), sizeof r);
}

// --- Clipping --------------------------------------------------------------------------------

namespace {

template <typename V>
V Lerp(const V& a, const V& b, float t) {
  V r = a;
  r.x = a.x + (b.x - a.x) * t;
  r.y = a.y + (b.y - a.y) * t;
  r.z = a.z + (b.z - a.z) * t;
  r.w = a.w + (b.w - a.w) * t;
  for (int j = 0; j < 4; ++j) r.diffuse[j] = a.diffuse[j] + (b.diffuse[j] - a.diffuse[j]) * t;
  for (int j = 0; j < 3; ++j) r.specular[j] = a.specular[j] + (b.specular[j] - a.specular[j]) * t;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j) r.tex[k][j] = a.tex[k][j] + (b.tex[k][j] - a.tex[k][j]) * t;
  return r;
}

template <typename V>
float PlaneDist(const V& v, int p) {
  const float c[4] = {v.x, v.y, v.z, v.w};
  return Dist(c, p);
}

}  // namespace

void Device::DrawTriangle(DWORD ia, DWORD ib, DWORD ic, int provoking) {
  const Vertex* a = &Position(ia);
  const Vertex* b = &Position(ib);
  const Vertex* c = &Position(ic);
  if (a->bad || b->bad || c->bad) return;
  if (a->code & b->code & c->code) return;
  // A triangle inside the guard band goes to the rasteriser as it stands, so whether it draws
  // anything (its winding, where it lies) can be decided before its vertices are lit.
  const bool inside = !(a->code | b->code | c->code);
  PlacedTriangle placed;
  if (inside && !raster_.Place(a->sx, a->sy, b->sx, b->sy, c->sx, c->sy, placed)) return;
  Complete(ia);
  Complete(ib);
  Complete(ic);
  if (a->bad || b->bad || c->bad) return;
  Vertex flat[3];
  if (flat_) {
    // Flat shading takes the colours of the triangle's first vertex in drawing order.
    const Vertex* in[3] = {a, b, c};
    const Vertex* first = in[provoking];
    for (int i = 0; i < 3; ++i) {
      flat[i] = *in[i];
      std::copy(first->diffuse, first->diffuse + 4, flat[i].diffuse);
      std::copy(first->specular, first->specular + 3, flat[i].specular);
    }
    a = &flat[0];
    b = &flat[1];
    c = &flat[2];
  }
  RasterVertex r[3];
  if (inside) {
    ToRaster(*a, r[0]);
    ToRaster(*b, r[1]);
    ToRaster(*c, r[2]);
    raster_.Triangle(r[0], r[1], r[2], placed);
    return;
  }
  // Sutherland-Hodgman against each plane the triangle crosses.
  constexpr int kMax = 3 + kPlanes + 2;
  Vertex buf[2][kMax];
  int n = 3;
  buf[0][0] = *a;
  buf[0][1] = *b;
  buf[0][2] = *c;
  int cur = 0;
  uint8_t planes = a->code | b->code | c->code;
  for (int p = 0; p < kPlanes; ++p) {
    if (!(planes & (1 << p))) continue;
    Vertex* in = buf[cur];
    Vertex* out = buf[cur ^ 1];
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const Vertex& s = in[i];
      const Vertex& e = in[(i + 1) % n];
      float ds = PlaneDist(s, p), de = PlaneDist(e, p);
      if (ds >= 0) out[m++] = s;
      if ((ds >= 0) != (de >= 0) && m < kMax) out[m++] = Lerp(s, e, ds / (ds - de));
    }
    n = m;
    cur ^= 1;
    if (n < 3) return;
  }
  Vertex* poly = buf[cur];
  for (int i = 0; i < n; ++i) {
    Project(poly[i]);
    if (!(poly[i].w > 0)) return;
  }
  ToRaster(poly[0], r[0]);
  for (int i = 1; i + 1 < n; ++i) {
    ToRaster(poly[i], r[1]);
    ToRaster(poly[i + 1], r[2]);
    raster_.Triangle(r[0], r[1], r[2]);
  }
}

void Device::DrawLine(DWORD ia, DWORD ib) {
  const Vertex* a = &Position(ia);
  const Vertex* b = &Position(ib);
  if (a->bad || b->bad) return;
  if (a->code & b->code) return;
  Complete(ia);
  Complete(ib);
  if (a->bad || b->bad) return;
  Vertex fb;
  if (flat_) {
    fb = *b;
    std::copy(a->diffuse, a->diffuse + 4, fb.diffuse);
    std::copy(a->specular, a->specular + 3, fb.specular);
    b = &fb;
  }
  RasterVertex r[2];
  if (!(a->code | b->code)) {
    ToRaster(*a, r[0]);
    ToRaster(*b, r[1]);
    raster_.Line(r[0], r[1]);
    return;
  }
  float t0 = 0, t1 = 1;
  uint8_t planes = a->code | b->code;
  for (int p = 0; p < kPlanes; ++p) {
    if (!(planes & (1 << p))) continue;
    float da = PlaneDist(*a, p), db = PlaneDist(*b, p);
    if (da < 0 && db < 0) return;
    float t = da / (da - db);
    if (da < 0) t0 = std::max(t0, t);
    if (db < 0) t1 = std::min(t1, t);
  }
  if (t0 >= t1) return;
  Vertex ca = Lerp(*a, *b, t0), cb = Lerp(*a, *b, t1);
  Project(ca);
  Project(cb);
  if (!(ca.w > 0 && cb.w > 0)) return;
  ToRaster(ca, r[0]);
  ToRaster(cb, r[1]);
  raster_.Line(r[0], r[1]);
}

// --- Draw calls ------------------------------------------------------------------------------

HRESULT Device::Draw(D3DPRIMITIVETYPE type, const FvfLayout& layout, const uint8_t* vertices, DWORD vertex_count,
                     const WORD* indices, DWORD index_count) {
  if (!in_scene_) return D3DERR_SCENE_NOT_IN_SCENE;
  if (!vertices || vertex_count > D3DMAXNUMVERTICES) return DDERR_INVALIDPARAMS;
  switch (type) {
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
    case D3DPT_LINELIST:
      break;
    case D3DPT_POINTLIST:
      return NotImplemented("D3DPT_POINTLIST");
    case D3DPT_LINESTRIP:
      return NotImplemented("D3DPT_LINESTRIP");
    default:
      return DDERR_INVALIDPARAMS;
  }
  DWORD n = indices ? index_count : vertex_count;
  if (indices)
    for (DWORD i = 0; i < index_count; ++i)
      if (indices[i] >= vertex_count) return DDERR_INVALIDPARAMS;
  RasterState st;
  bool empty = false;
  HRESULT hr = PrepareRaster(st, empty);
  if (FAILED(hr)) return hr;
  if (empty || n == 0) return D3D_OK;
  raster_.Begin(st);
  PrepareVertices(vertices, layout, vertex_count);
  auto at = [&](DWORD i) -> DWORD { return indices ? indices[i] : i; };
  switch (type) {
    case D3DPT_TRIANGLELIST:
      for (DWORD i = 0; i + 2 < n; i += 3) DrawTriangle(at(i), at(i + 1), at(i + 2), 0);
      break;
    case D3DPT_TRIANGLESTRIP:
      // Every other triangle is turned round so that all keep the first one's winding; vertex i
      // stays the one whose colour flat shading takes.
      for (DWORD i = 0; i + 2 < n; ++i) {
        if (i & 1)
          DrawTriangle(at(i + 1), at(i), at(i + 2), 1);
        else
          DrawTriangle(at(i), at(i + 1), at(i + 2), 0);
      }
      break;
    case D3DPT_TRIANGLEFAN:
      // Flat shading takes each triangle's first vertex after the centre.
      for (DWORD i = 1; i + 1 < n; ++i) DrawTriangle(at(0), at(i), at(i + 1), 1);
      break;
    default:
      for (DWORD i = 0; i + 1 < n; i += 2) DrawLine(at(i), at(i + 1));
      break;
  }
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertex_count, DWORD) {
  FvfLayout layout;
  if (!DecodeFvf(fvf, layout)) return D3DERR_INVALIDVERTEXFORMAT;
  return Draw(type, layout, static_cast<const uint8_t*>(vertices), vertex_count, nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertex_count,
                                     LPWORD indices, DWORD index_count, DWORD) {
  FvfLayout layout;
  if (!DecodeFvf(fvf, layout)) return D3DERR_INVALIDVERTEXFORMAT;
  if (!indices) return DDERR_INVALIDPARAMS;
  return Draw(type, layout, static_cast<const uint8_t*>(vertices), vertex_count, indices, index_count);
}

HRESULT Device::DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start_vertex,
                                DWORD vertex_count, DWORD) {
  auto* vb = dynamic_cast<VertexBuffer*>(buffer);
  if (!vb) return DDERR_INVALIDPARAMS;
  if (vb->locked()) return D3DERR_VERTEXBUFFERLOCKED;
  if (uint64_t{start_vertex} + vertex_count > vb->count()) return DDERR_INVALIDPARAMS;
  const uint8_t* base = vb->data() + static_cast<size_t>(start_vertex) * vb->layout().stride;
  return Draw(type, vb->layout(), base, vertex_count, nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start_vertex,
                                       DWORD vertex_count, LPWORD indices, DWORD index_count, DWORD) {
  auto* vb = dynamic_cast<VertexBuffer*>(buffer);
  if (!vb || !indices) return DDERR_INVALIDPARAMS;
  if (vb->locked()) return D3DERR_VERTEXBUFFERLOCKED;
  if (uint64_t{start_vertex} + vertex_count > vb->count()) return DDERR_INVALIDPARAMS;
  const uint8_t* base = vb->data() + static_cast<size_t>(start_vertex) * vb->layout().stride;
  return Draw(type, vb->layout(), base, vertex_count, indices, index_count);
}

}  // namespace win::d3d
