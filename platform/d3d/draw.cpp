// Drawing: vertices are transformed once per draw call (on first use), lit only for primitives
// that may draw (not outside one clip plane, culled or beside the viewport), clipped in
// homogeneous space and handed to the rasteriser.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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

#if !defined(__SSE2__)
uint8_t Outcode(const float* clip, bool depth) {
  uint8_t code = 0;
  for (int p = 0; p < kPlanes; ++p)
    if (Dist(clip, p) < 0) code |= static_cast<uint8_t>(1 << p);
  return depth ? code : static_cast<uint8_t>(code & ~kDepthPlanes);
}
#endif

}  // namespace

// A pre-transformed vertex's clip-space x is ((x - left) / half width - 1) w, w = 1 / rhw,
// and the guard band's sides test kGuard w + x and kGuard w - x against 0 (y alike). Where the
// quotient of the first lies in (-3, 5), its less 1 lies in [-4, 4], rounding kept in order, and
// neither product with w exceeds kGuard w in magnitude, rounded as it is: neither side fails.
// A screen x in [left - 2.9 half width, left + 4.9 half width] has its quotient there, the two
// roundings on the way (relative errors of 2^-24) being far below the margin for a half width
// of 1/4 or more. rhw in [1e-5, 1e5] keeps w finite and above kMinW, and |z| <= 1e30 keeps
// z w finite.
void TransformedInsideBounds(float left, float top, float half_width, float half_height, float lo[4], float hi[4]) {
  std::fill(lo, lo + 4, 0.0f);
  std::fill(hi, hi + 4, -1.0f);  // nothing inside
  auto plain = [](float v) { return std::isfinite(v) && std::fabs(v) <= 1.0e7f; };
  if (!plain(left) || !plain(top) || !plain(half_width) || !plain(half_height) || half_width < 0.25f ||
      half_height < 0.25f)
    return;
  // The floats inside each bound worked out in doubles.
  auto up = [](double v) {
    float f = static_cast<float>(v);
    return f < v ? std::nextafter(f, HUGE_VALF) : f;
  };
  auto down = [](double v) {
    float f = static_cast<float>(v);
    return f > v ? std::nextafter(f, -HUGE_VALF) : f;
  };
  lo[0] = up(static_cast<double>(left) - 2.9 * half_width);
  hi[0] = down(static_cast<double>(left) + 4.9 * half_width);
  lo[1] = up(static_cast<double>(top) - 2.9 * half_height);
  hi[1] = down(static_cast<double>(top) + 4.9 * half_height);
  lo[2] = -1.0e30f;
  hi[2] = 1.0e30f;
  lo[3] = 1.0e-5f;
  hi[3] = 1.0e5f;
}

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
  st.depth_fill = nullptr;
  if (IDirectDrawSurface7* z = DepthBuffer()) {
    hr = z->IsLost();
    platform::PendingFill* fill = nullptr;
    platform::PixelBuffer* depth = ddraw::SurfaceMemory(z, fill);
    z->Release();  // the target's attachment keeps it
    if (FAILED(hr)) return hr;
    if (depth && (depth->format.bits == 16 || depth->format.bits == 24 || depth->format.bits == 32) &&
        depth->width >= st.clip_right && depth->height >= st.clip_bottom) {
      st.depth = depth;
      st.depth_fill = fill && fill->active() ? fill : nullptr;
    }
  }
  DWORD zenable = Rs(D3DRENDERSTATE_ZENABLE);
  if (zenable == D3DZB_USEW) NotImplemented("w-buffering (D3DZB_USEW)", "depth is z");
  st.z_test = zenable != D3DZB_FALSE;
  st.z_write = st.z_test && Rs(D3DRENDERSTATE_ZWRITEENABLE) != FALSE;
  st.z_func = Rs(D3DRENDERSTATE_ZFUNC);
  // Depths are clamped to the farthest value, so a buffer still wholly to be cleared to it
  // passes every LESSEQUAL test: what does not write depth draws without it, and the buffer
  // stays pending (the effects' glows and smoke over a frame's fresh clear).
  if (st.depth_fill && st.depth_fill->untouched() && st.z_test && !st.z_write &&
      (st.z_func == D3DCMP_LESSEQUAL || st.z_func == D3DCMP_ALWAYS)) {
    if (st.depth_fill->value() == DepthMax(st.depth->format.bits)) st.z_test = false;
  }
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
  // The caller's vertices, as many as it says there are (Windows trusts it too); the draw call
  // has checked that every index lies among them, and a vertex's fields lie inside its stride.
  source_ = vertices;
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
  fields_.diffuse = layout.diffuse;
  fields_.specular = layout.specular;
  for (int k = 0; k < 2; ++k) {
    const int set = tex_set_[k];
    const bool read = tex_needed_[k] && set < layout.tex_count;
    fields_.tex[k] = read ? layout.tex[set] : -1;
    fields_.tex_v[k] = read && layout.tex_size[set] >= 2;
  }
  const float origin[4] = {vp_x_, vp_y_, 0, 0}, scale[4] = {vp_hw_, vp_hh_, 1, 1};
  std::copy(origin, origin + 4, tl_origin_);
  std::copy(scale, scale + 4, tl_scale_);
  TransformedInsideBounds(vp_x_, vp_y_, vp_hw_, vp_hh_, tl_inside_lo_, tl_inside_hi_);
  if (vertices_.size() < vertex_count) {
    vertices_.resize(vertex_count);
    complete_stamps_.resize(vertex_count, 0);
  }
  if (lighting_ && ++generation_ == 0) {
    std::fill(complete_stamps_.begin(), complete_stamps_.end(), 0);
    generation_ = 1;
  }
  ProcessVertices(vertex_count);
}

namespace {

inline float ReadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

inline uint32_t ReadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

#if defined(__SSE2__)
// True when a lane is an infinity or a NaN: either less itself is a NaN.
inline bool AnyNotFinite(__m128 v) { return _mm_movemask_ps(_mm_cmpunord_ps(_mm_sub_ps(v, v), v)) != 0; }

// The guard band's sides (planes 0-3) that a clip-space position (x, y, z, w in c) lies
// outside: kGuard * w + (x, -x, y, -y) < 0. The lanes take the steps of Dist in the same
// order, so they give the same bits.
inline int SideCode(__m128 c) {
  const __m128 sides = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kGuard), _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3))),
                                  _mm_xor_ps(_mm_unpacklo_ps(c, c), _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f)));
  return _mm_movemask_ps(_mm_cmplt_ps(sides, _mm_setzero_ps()));
}

// All the planes it lies outside; planes 4-6: (z, w, w) - (0, z, kMinW) < 0.
inline uint8_t ClipCode(__m128 c, float z, float w) {
  const __m128 depth = _mm_sub_ps(_mm_setr_ps(z, w, w, 0.0f), _mm_setr_ps(0.0f, z, kMinW, 0.0f));
  return static_cast<uint8_t>(SideCode(c) | (_mm_movemask_ps(_mm_cmplt_ps(depth, _mm_setzero_ps())) << 4));
}

// A colour word as r, g, b, a lanes of 0..255.
inline __m128 ColourLanes(uint32_t c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgra = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c)), zero), zero);
  const __m128 f = _mm_cvtepi32_ps(bgra);
  return _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 0, 1, 2));
}
#endif

}  // namespace

void Device::ProcessVertices(DWORD count) {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  if (WideSetup()) return ProcessVerticesWide(count);
#endif
  ProcessVerticesIn<false>(count);
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"), flatten)) void Device::ProcessVerticesWide(DWORD count) { ProcessVerticesIn<true>(count); }
#endif

template <bool Wide>
__attribute__((always_inline)) inline void Device::ProcessVerticesIn(DWORD count) {
  const uint32_t stride = layout_->stride;
  const Fields fields = fields_;
  const uint8_t* p = source_;
  Vertex* o = vertices_.data();
  if (tl_) {
    for (DWORD i = 0; i < count; ++i, p += stride) {
      ProcessTransformed(p, o[i]);
      ProcessUnlit<Wide>(p, fields, o[i]);
    }
  } else if (!lighting_) {
    for (DWORD i = 0; i < count; ++i, p += stride) {
      ProcessPosition(p, o[i]);
      ProcessUnlit<Wide>(p, fields, o[i]);
    }
  } else {
    for (DWORD i = 0; i < count; ++i, p += stride) ProcessPosition(p, o[i]);
  }
}

void Device::FirstComplete(DWORD index) {
  ProcessLit(source_ + static_cast<size_t>(index) * layout_->stride, vertices_[index]);
  complete_stamps_[index] = generation_;
}

__attribute__((always_inline)) inline void Device::Project(Vertex& v) const {
  if (!(v.w > 0)) return;
  float rhw = 1.0f / v.w;
  v.screen.rhw = rhw;
  v.screen.x = vp_x_ + (1.0f + v.x * rhw) * vp_hw_;
  v.screen.y = vp_y_ + (1.0f - v.y * rhw) * vp_hh_;
  v.screen.z = tl_ ? v.z * rhw : vp_minz_ + v.z * rhw * vp_dz_;
}

__attribute__((always_inline)) inline void Device::ProcessPosition(const uint8_t* src, Vertex& o) const {
  const float x = ReadFloat(src), y = ReadFloat(src + 4), z = ReadFloat(src + 8);
  const float* m = wvp_;
#if defined(__SSE2__)
  // Most vertices get no further than here. The lanes take the steps of the scalar sums in the
  // same order, so they give the same bits. A coordinate that is no number or infinite leaves
  // every lane so.
  const __m128 c = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), _mm_loadu_ps(m)),
                                                    _mm_mul_ps(_mm_set1_ps(y), _mm_loadu_ps(m + 4))),
                                         _mm_mul_ps(_mm_set1_ps(z), _mm_loadu_ps(m + 8))),
                              _mm_loadu_ps(m + 12));
  _mm_storeu_ps(&o.x, c);
  if (AnyNotFinite(c)) {
    o.code = 0;
    o.bad = true;
    return;
  }
  o.code = ClipCode(c, o.z, o.w);
#else
  o.x = x * m[0] + y * m[4] + z * m[8] + m[12];
  o.y = x * m[1] + y * m[5] + z * m[9] + m[13];
  o.z = x * m[2] + y * m[6] + z * m[10] + m[14];
  o.w = x * m[3] + y * m[7] + z * m[11] + m[15];
  if (!(Finite(x) && Finite(y) && Finite(z) && Finite(o.x) && Finite(o.y) && Finite(o.z) && Finite(o.w))) {
    o.code = 0;
    o.bad = true;
    return;
  }
  const float clip[4] = {o.x, o.y, o.z, o.w};
  o.code = Outcode(clip, true);
#endif
  o.bad = false;
  Project(o);
}

__attribute__((always_inline)) inline void Device::TransformedClipSpace(Vertex& o) const {
  // ((x - left) / half width - 1, 1 - (y - top) / half height, z) times w, and w, where
  // w = 1 / rhw.
#if defined(__SSE2__)
  const __m128 v = _mm_loadu_ps(&o.screen.x);  // x, y, z, rhw
  // The x and y lanes divided, z's divided by 1 after taking 0; then (q0 - 1, 1 - q1, z) as
  // (q0, -q1, z) + (-1, 1, -0), and 1 in the last lane, so that it gives w.
  const __m128 q = _mm_div_ps(_mm_sub_ps(v, _mm_load_ps(tl_origin_)), _mm_load_ps(tl_scale_));
  __m128 n = _mm_add_ps(_mm_xor_ps(q, _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f)), _mm_setr_ps(-1.0f, 1.0f, -0.0f, 0.0f));
  n = _mm_or_ps(_mm_and_ps(n, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))), _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
  _mm_storeu_ps(&o.x, _mm_mul_ps(n, _mm_set1_ps(1.0f / o.screen.rhw)));
#else
  const float x = o.screen.x, y = o.screen.y, z = o.screen.z, rhw = o.screen.rhw;
  const float w = 1.0f / rhw;
  o.w = w;
  o.x = ((x - vp_x_) / vp_hw_ - 1.0f) * w;
  o.y = (1.0f - (y - vp_y_) / vp_hh_) * w;
  o.z = z * w;
#endif
}

__attribute__((always_inline)) inline void Device::ProcessTransformed(const uint8_t* src, Vertex& o) const {
  // The screen position is the vertex's own; the clip-space one, which only clipping needs, is
  // worked back from it where the vertex is not surely inside the guard band (clipping works it
  // out again for the others).
#if defined(__SSE2__)
  const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(src));  // x, y, z, rhw
  _mm_storeu_ps(&o.screen.x, v);
  if (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(v, _mm_load_ps(tl_inside_lo_)),
                                 _mm_cmple_ps(v, _mm_load_ps(tl_inside_hi_)))) == 0xF) {
    o.code = 0;
    o.bad = false;
    return;
  }
  const float rhw = o.screen.rhw;
  if (AnyNotFinite(v) || !(rhw > 0)) {
    o.code = 0;
    o.bad = true;
    return;
  }
  TransformedClipSpace(o);
  const __m128 c = _mm_loadu_ps(&o.x);
  if (AnyNotFinite(c)) {
    o.code = 0;
    o.bad = true;
    return;
  }
  // Pre-transformed vertices are not clipped in depth.
  o.code = static_cast<uint8_t>(SideCode(c) | (o.w - kMinW < 0 ? 1 << 6 : 0));
#else
  std::memcpy(&o.screen.x, src, 4 * sizeof(float));
  TransformedClipSpace(o);
  const float x = o.screen.x, y = o.screen.y, z = o.screen.z, rhw = o.screen.rhw;
  if (!(Finite(x) && Finite(y) && Finite(z) && Finite(rhw) && rhw > 0 && Finite(o.w) && Finite(o.x) &&
        Finite(o.y) && Finite(o.z))) {
    o.code = 0;
    o.bad = true;
    return;
  }
  const float clip[4] = {o.x, o.y, o.z, o.w};
  o.code = Outcode(clip, false);
#endif
  o.bad = false;
}

__attribute__((always_inline)) inline void Device::TextureCoordinates(const uint8_t* src, const Fields& f, Vertex& o) {
#if defined(__SSE2__)
  // u and v of stage 0 in the low lanes, those of stage 1 in the high ones.
  auto read = [src, &f](int k) {
    const uint8_t* at = src + f.tex[k];
    return f.tex_v[k] ? _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)))
                      : _mm_set_ss(ReadFloat(at));
  };
  __m128 t = f.tex[0] >= 0 ? read(0) : _mm_setzero_ps();
  if (f.tex[1] >= 0) t = _mm_movelh_ps(t, read(1));
  _mm_storeu_ps(&o.screen.tex[0][0], t);
  if (AnyNotFinite(t)) o.bad = true;
#else
  float t[4] = {0, 0, 0, 0};
  for (int k = 0; k < 2; ++k) {
    if (f.tex[k] < 0) continue;
    const uint8_t* at = src + f.tex[k];
    t[2 * k] = ReadFloat(at);
    if (f.tex_v[k]) t[2 * k + 1] = ReadFloat(at + 4);
  }
  std::memcpy(o.screen.tex, t, sizeof t);
  for (float c : t)
    if (!Finite(c)) o.bad = true;
#endif
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
namespace {

// The diffuse and specular colour words side by side (at c) as ColourLanes makes them, into the
// diffuse colour's four floats, the specular's three and the float after them.
__attribute__((target("avx2"))) inline void TwoColourLanes(const uint8_t* c, float* out) {
  const __m256i bgra = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
  _mm256_storeu_ps(out, _mm256_permutevar8x32_ps(_mm256_cvtepi32_ps(bgra), _mm256_setr_epi32(2, 1, 0, 3, 6, 5, 4, 7)));
}

}  // namespace
#endif

template <bool Wide>
__attribute__((always_inline)) inline void Device::ProcessUnlit(const uint8_t* src, const Fields& f, Vertex& o) {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  if constexpr (Wide) {
    // Both colours in one go where the specular word follows the diffuse one, as in the
    // pre-transformed vertex formats.
    if (f.diffuse >= 0 && f.specular == f.diffuse + 4) {
      static_assert(offsetof(RasterVertex, specular) == offsetof(RasterVertex, diffuse) + 16 &&
                    offsetof(RasterVertex, tex) == offsetof(RasterVertex, specular) + 12);
      TwoColourLanes(src + f.diffuse, o.screen.diffuse);
      TextureCoordinates(src, f, o);
      return;
    }
  }
#endif
#if defined(__SSE2__)
  _mm_storeu_ps(o.screen.diffuse, f.diffuse >= 0 ? ColourLanes(ReadWord(src + f.diffuse)) : _mm_set1_ps(255.0f));
  // Four lanes into the three of specular and the first texture coordinate, written next.
  _mm_storeu_ps(o.screen.specular, f.specular >= 0 ? ColourLanes(ReadWord(src + f.specular)) : _mm_setzero_ps());
#else
  float diffuse[4] = {255, 255, 255, 255}, specular[4] = {0, 0, 0, 0};
  if (f.diffuse >= 0) ColourToFloats(ReadWord(src + f.diffuse), diffuse);
  if (f.specular >= 0) ColourToFloats(ReadWord(src + f.specular), specular);
  std::copy(diffuse, diffuse + 4, o.screen.diffuse);
  std::copy(specular, specular + 3, o.screen.specular);
#endif
  TextureCoordinates(src, f, o);
}

void Device::ProcessLit(const uint8_t* src, Vertex& o) const {
  const FvfLayout& layout = *layout_;
  bool bad = false;
  float vdiffuse[4] = {255, 255, 255, 255}, vspecular[4] = {0, 0, 0, 0};
  bool has_diffuse = layout.diffuse >= 0, has_specular = layout.specular >= 0;
  if (has_diffuse) ColourToFloats(ReadWord(src + layout.diffuse), vdiffuse);
  if (has_specular) ColourToFloats(ReadWord(src + layout.specular), vspecular);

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
  const float x = ReadFloat(src), y = ReadFloat(src + 4), z = ReadFloat(src + 8);
  float P[3];
  for (int j = 0; j < 3; ++j) P[j] = x * wv[j] + y * wv[4 + j] + z * wv[8 + j] + wv[12 + j];
  bool has_normal = layout.normal >= 0;
  float N[3] = {0, 0, 0};
  if (has_normal) {
    const uint8_t* normal = src + layout.normal;
    const float nx = ReadFloat(normal), ny = ReadFloat(normal + 4), nz = ReadFloat(normal + 8);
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
  float* diffuse = o.screen.diffuse;
  float* specular = o.screen.specular;
  for (int j = 0; j < 3; ++j) {
    float c = me[j] + ma[j] * amb[j] + md[j] * dif[j];
    diffuse[j] = std::clamp(c, 0.0f, 1.0f) * 255.0f;
    specular[j] = specular_on ? std::clamp(ms[j] * spe[j], 0.0f, 1.0f) * 255.0f : 0.0f;
  }
  diffuse[3] = std::clamp(md[3], 0.0f, 1.0f) * 255.0f;
  for (int j = 0; j < 4; ++j)
    if (!Finite(diffuse[j])) bad = true;
  for (int j = 0; j < 3; ++j)
    if (!Finite(specular[j])) bad = true;
  if (bad) o.bad = true;
  TextureCoordinates(src, fields_, o);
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
  const RasterVertex &sa = a.screen, &sb = b.screen;
  RasterVertex& sr = r.screen;
  for (int j = 0; j < 4; ++j) sr.diffuse[j] = sa.diffuse[j] + (sb.diffuse[j] - sa.diffuse[j]) * t;
  for (int j = 0; j < 3; ++j) sr.specular[j] = sa.specular[j] + (sb.specular[j] - sa.specular[j]) * t;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j) sr.tex[k][j] = sa.tex[k][j] + (sb.tex[k][j] - sa.tex[k][j]) * t;
  return r;
}

template <typename V>
float PlaneDist(const V& v, int p) {
  const float c[4] = {v.x, v.y, v.z, v.w};
  return Dist(c, p);
}

}  // namespace

inline void Device::DrawTriangle(const Vertex* vertices, DWORD ia, DWORD ib, DWORD ic, int provoking, bool plain) {
  const Vertex& a = vertices[ia];
  const Vertex& b = vertices[ib];
  const Vertex& c = vertices[ic];
  // Each vertex's code and bad flag in one word.
  static_assert(offsetof(Vertex, bad) == offsetof(Vertex, code) + 1 && sizeof(bool) == 1);
  auto flags = [](const Vertex& v) {
    uint16_t f;
    std::memcpy(&f, &v.code, sizeof f);
    return f;
  };
  const unsigned fa = flags(a), fb = flags(b), fc = flags(c);
  // Most triangles lie inside the guard band, and most draws are smooth and unlit (plain):
  // those go to the rasteriser as they stand, from here in the draw call's loop.
  if (!(fa | fb | fc) && plain) {
    raster_.Triangle(a.screen, b.screen, c.screen);
    return;
  }
  if ((fa | fb | fc) & 0xFF00) return;  // a bad vertex
  if (fa & fb & fc) return;             // all outside one plane
  ShadeOrClipTriangle(ia, ib, ic, provoking);
}

void Device::ShadeOrClipTriangle(DWORD ia, DWORD ib, DWORD ic, int provoking) {
  const Vertex* a = &vertices_[ia];
  const Vertex* b = &vertices_[ib];
  const Vertex* c = &vertices_[ic];
  // A triangle inside the guard band goes to the rasteriser as it stands, so whether it draws
  // anything (its winding, where it lies) can be decided before its vertices are lit.
  const bool inside = !(a->code | b->code | c->code);
  PlacedTriangle placed;
  if (inside && !raster_.Place(a->screen.x, a->screen.y, b->screen.x, b->screen.y, c->screen.x, c->screen.y, placed))
    return;
  if (lighting_) {
    Complete(ia);
    Complete(ib);
    Complete(ic);
    if (a->bad || b->bad || c->bad) return;
  }
  Vertex flat[3];
  if (flat_) {
    // Flat shading takes the colours of the triangle's first vertex in drawing order.
    const Vertex* in[3] = {a, b, c};
    const RasterVertex& first = in[provoking]->screen;
    for (int i = 0; i < 3; ++i) {
      flat[i] = *in[i];
      std::copy(first.diffuse, first.diffuse + 4, flat[i].screen.diffuse);
      std::copy(first.specular, first.specular + 3, flat[i].screen.specular);
    }
    a = &flat[0];
    b = &flat[1];
    c = &flat[2];
  }
  if (inside) {
    raster_.Triangle(a->screen, b->screen, c->screen, placed);
    return;
  }
  // Sutherland-Hodgman against each plane the triangle crosses.
  constexpr int kMax = 3 + kPlanes + 2;
  Vertex buf[2][kMax];
  int n = 3;
  buf[0][0] = *a;
  buf[0][1] = *b;
  buf[0][2] = *c;
  if (tl_)
    for (int i = 0; i < 3; ++i) TransformedClipSpace(buf[0][i]);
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
  for (int i = 1; i + 1 < n; ++i) raster_.Triangle(poly[0].screen, poly[i].screen, poly[i + 1].screen);
}

void Device::DrawLine(DWORD ia, DWORD ib) {
  const Vertex* a = &vertices_[ia];
  const Vertex* b = &vertices_[ib];
  if (a->bad || b->bad) return;
  if (a->code & b->code) return;
  if (lighting_) {
    Complete(ia);
    Complete(ib);
    if (a->bad || b->bad) return;
  }
  Vertex fb;
  if (flat_) {
    fb = *b;
    std::copy(a->screen.diffuse, a->screen.diffuse + 4, fb.screen.diffuse);
    std::copy(a->screen.specular, a->screen.specular + 3, fb.screen.specular);
    b = &fb;
  }
  if (!(a->code | b->code)) {
    raster_.Line(a->screen, b->screen);
    return;
  }
  Vertex ta, tb;
  if (tl_) {
    ta = *a;
    tb = *b;
    TransformedClipSpace(ta);
    TransformedClipSpace(tb);
    a = &ta;
    b = &tb;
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
  raster_.Line(ca.screen, cb.screen);
}

// --- Draw calls ------------------------------------------------------------------------------

namespace {

// Whether every index is below count.
bool IndicesBelow(const WORD* indices, DWORD n, DWORD count) {
  if (count > 0xFFFF) return true;  // every WORD is
  if (count == 0) return n == 0;
  DWORD i = 0;
#if defined(__SSE2__)
  // Eight at a time: an index above the last one leaves something after the saturating subtraction.
  const __m128i last = _mm_set1_epi16(static_cast<short>(count - 1));
  __m128i over = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8)
    over = _mm_or_si128(over, _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i)), last));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
  for (; i < n; ++i)
    if (indices[i] >= count) return false;
  return true;
}

}  // namespace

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
  if (indices && !IndicesBelow(indices, index_count, vertex_count)) return DDERR_INVALIDPARAMS;
  RasterState st;
  bool empty = false;
  HRESULT hr = PrepareRaster(st, empty);
  if (FAILED(hr)) return hr;
  if (empty || n == 0) return D3D_OK;
  raster_.Begin(st);
  PrepareVertices(vertices, layout, vertex_count);
  // The primitives' loops, once for indices and once for the vertices in order. The vertices
  // stay where they are and the draw's flags as they are until the draw call ends.
  const Vertex* const v = vertices_.data();
  const bool plain = !lighting_ && !flat_;
  auto draw = [&](auto at) {
    switch (type) {
      case D3DPT_TRIANGLELIST:
        for (DWORD i = 0; i + 2 < n; i += 3) DrawTriangle(v, at(i), at(i + 1), at(i + 2), 0, plain);
        break;
      case D3DPT_TRIANGLESTRIP:
        // Every other triangle is turned round so that all keep the first one's winding; vertex i
        // stays the one whose colour flat shading takes.
        for (DWORD i = 0; i + 2 < n; ++i) {
          if (i & 1)
            DrawTriangle(v, at(i + 1), at(i), at(i + 2), 1, plain);
          else
            DrawTriangle(v, at(i), at(i + 1), at(i + 2), 0, plain);
        }
        break;
      case D3DPT_TRIANGLEFAN:
        // Flat shading takes each triangle's first vertex after the centre.
        for (DWORD i = 1; i + 1 < n; ++i) DrawTriangle(v, at(0), at(i), at(i + 1), 1, plain);
        break;
      default:
        for (DWORD i = 0; i + 1 < n; i += 2) DrawLine(at(i), at(i + 1));
        break;
    }
  };
  if (indices)
    draw([indices](DWORD i) -> DWORD { return indices[i]; });
  else
    draw([](DWORD i) { return i; });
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
