// The rasteriser. Triangles are scan-converted with exact integer edge stepping on vertex
// positions snapped to 1/256 pixel; each row's run of covered pixels goes through the pixel
// pipeline in chunks of up to 64 pixels, one pass per stage over small arrays (depth, texture
// coordinates, texel fetch, colour stages, tests, blending), so that the inner loops are plain,
// free of calls and mostly vectorised by the compiler.
#include "platform/d3d/raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/d3d/internal.h"
#include "platform/d3d/raster_impl.h"

namespace win::d3d {

using namespace raster;

// --- Formats ---------------------------------------------------------------------------------

TexFormat ClassifyTexture(const DDPIXELFORMAT& pf) {
  if (pf.dwFlags == DDPF_BUMPDUDV && pf.dwBumpBitCount == 16 && pf.dwBumpDuBitMask == 0x00FF &&
      pf.dwBumpDvBitMask == 0xFF00)
    return TexFormat::DuDv88;
  if (!(pf.dwFlags & DDPF_RGB) || (pf.dwFlags & ~(DDPF_RGB | DDPF_ALPHAPIXELS))) return TexFormat::Other;
  DWORD a = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
  auto is = [&](DWORD bits, DWORD r, DWORD g, DWORD b, DWORD am) {
    return pf.dwRGBBitCount == bits && pf.dwRBitMask == r && pf.dwGBitMask == g && pf.dwBBitMask == b && a == am;
  };
  if (is(16, 0xF800, 0x07E0, 0x001F, 0)) return TexFormat::R5G6B5;
  if (is(16, 0x7C00, 0x03E0, 0x001F, 0)) return TexFormat::X1R5G5B5;
  if (is(16, 0x7C00, 0x03E0, 0x001F, 0x8000)) return TexFormat::A1R5G5B5;
  if (is(16, 0x0F00, 0x00F0, 0x000F, 0xF000)) return TexFormat::A4R4G4B4;
  if (is(32, 0xFF0000, 0xFF00, 0xFF, 0)) return TexFormat::X8R8G8B8;
  if (is(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return TexFormat::A8R8G8B8;
  return TexFormat::Other;
}

bool ClassifyTarget(const platform::PixelFormat& f, TargetFormat& out) {
  if (f == platform::PixelFormat::Rgb565()) {
    out = TargetFormat::R5G6B5;
    return true;
  }
  if (f == platform::PixelFormat::Rgb555()) {
    out = TargetFormat::X1R5G5B5;
    return true;
  }
  if (f == platform::PixelFormat::Xrgb8888()) {
    out = TargetFormat::X8R8G8B8;
    return true;
  }
  if (f == platform::PixelFormat::Argb8888()) {
    out = TargetFormat::A8R8G8B8;
    return true;
  }
  return false;
}

// --- State -----------------------------------------------------------------------------------

namespace {

bool UsesArg(const StageSetup& s, DWORD arg) {
  auto is = [&](DWORD a) { return (a & D3DTA_SELECTMASK) == arg; };
  auto op_uses = [&](DWORD op, DWORD a1, DWORD a2) {
    if (op == D3DTOP_DISABLE || op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE) return false;
    if (op == D3DTOP_SELECTARG1) return is(a1);
    if (op == D3DTOP_SELECTARG2) return is(a2);
    if (op == D3DTOP_BLENDTEXTUREALPHA && arg == D3DTA_TEXTURE) return true;
    if (op == D3DTOP_BLENDDIFFUSEALPHA && arg == D3DTA_DIFFUSE) return true;
    return is(a1) || is(a2);
  };
  return op_uses(s.color_op, s.color_arg1, s.color_arg2) || op_uses(s.alpha_op, s.alpha_arg1, s.alpha_arg2);
}

Blend ChooseBlend(const RasterState& st) {
  if (!st.blend) return Blend::Replace;
  DWORD s = st.src_blend, d = st.dest_blend;
  if (s == D3DBLEND_ONE && d == D3DBLEND_ZERO) return Blend::Replace;
  if (s == D3DBLEND_SRCALPHA && d == D3DBLEND_INVSRCALPHA) return Blend::Alpha;
  if (s == D3DBLEND_SRCALPHA && d == D3DBLEND_ONE) return Blend::AddAlpha;
  if (s == D3DBLEND_ONE && d == D3DBLEND_ONE) return Blend::Add;
  if (s == D3DBLEND_ZERO && d == D3DBLEND_SRCCOLOR) return Blend::MulSrc;
  if (s == D3DBLEND_ZERO && d == D3DBLEND_INVSRCCOLOR) return Blend::MulInvSrc;
  return Blend::Generic;
}

}  // namespace

// Where the processor has AVX2 and the fused spans of sixteen pixels are not turned off for a
// test (which then compares the two builds through the pixels they lead to).
bool WideSetup() {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const TestSettings& settings = GetTestSettings();
  return avx2 && !settings.generic_pixel_stages && !settings.narrow_fused_spans;
#else
  return false;
#endif
}

void Rasterizer::Impl::Begin(const RasterState& state) {
  st = state;
  tbits = st.target->bits;
  tpitch = st.target->pitch;
  zbits = nullptr;
  need_z = false;
  zfill = nullptr;
  if (st.depth && st.depth->Valid() && (st.z_test || st.z_write)) {
    zbits = st.depth->bits;
    zfill = st.depth_fill;
    zpitch = st.depth->pitch;
    zbytes = static_cast<int>(st.depth->format.bits / 8);
    zmax = DepthMax(st.depth->format.bits);
    // One unit of bias is a 65536th of the depth range.
    zbias = static_cast<int64_t>(std::min<DWORD>(st.z_bias, 0xFFFF)) << (zbytes * 8 - 16) << 16;
    need_z = true;
  } else {
    st.z_test = st.z_write = false;
  }
  if (st.stage_count < 0) st.stage_count = 0;
  if (st.stage_count > 2) st.stage_count = 2;
  bump = false;
  bump_lum = false;
  for (int k = 0; k < 2; ++k) {
    Tex& t = tex[k];
    t = Tex();
    if (k >= st.stage_count) continue;
    const StageSetup& s = st.stage[k];
    const TextureView& v = s.texture;
    bool is_bump = (s.color_op == D3DTOP_BUMPENVMAP || s.color_op == D3DTOP_BUMPENVMAPLUMINANCE);
    if (!v.pixels || !v.pixels->Valid()) continue;
    t.pb = v.pixels;
    t.format = v.format;
    t.w = v.pixels->width;
    t.h = v.pixels->height;
    t.keyed = v.keyed && st.color_key && v.format != TexFormat::DuDv88;
    t.key = v.key;
    t.key_mask = v.key_mask;
    if (is_bump && k == 0 && st.stage_count == 2 && v.format == TexFormat::DuDv88) {
      bump = true;
      bump_lum = s.color_op == D3DTOP_BUMPENVMAPLUMINANCE;
      t.sampled = true;
      t.keyed = false;
    } else {
      t.sampled = UsesArg(s, D3DTA_TEXTURE);
    }
  }
  if (bump) {
    const StageSetup& s0 = st.stage[0];
    float w1 = static_cast<float>(tex[1].pb ? tex[1].w : 1), h1 = static_cast<float>(tex[1].pb ? tex[1].h : 1);
    auto m = [](float v) { return std::isfinite(v) ? Clamp(v, -64.0f, 64.0f) : 0.0f; };
    // du and dv are signed bytes standing for value / 128.
    bump_m[0] = m(s0.bump[0]) * w1 * 2.0f;
    bump_m[1] = m(s0.bump[1]) * h1 * 2.0f;
    bump_m[2] = m(s0.bump[2]) * w1 * 2.0f;
    bump_m[3] = m(s0.bump[3]) * h1 * 2.0f;
    // The du/dv format has no luminance: it counts as 1.
    float l = m(s0.lum_scale) + m(s0.lum_offset);
    bump_l = static_cast<uint16_t>(Clamp(l, 0.0f, 1.0f) * 255.0f + 0.5f);
  }
  need_spec = st.specular;
  for (int k = 0; k < st.stage_count; ++k)
    if (UsesArg(st.stage[k], D3DTA_SPECULAR)) need_spec = true;
  blend = ChooseBlend(st);
  Fill(tfactor, st.texture_factor, kSpan);
  Fill(white, 0xFFFFFFFFu, kSpan);
  ChooseFastStages();
  ChooseFused();
  wide_setup = WideSetup();
  flat_known = false;
}

// --- Primitives ------------------------------------------------------------------------------

#if defined(__SSE2__)

// Two planes at a time: each lane takes the steps of the scalar version below, so both give the
// same numbers.
template <bool Wide>
__attribute__((always_inline)) inline void Rasterizer::Impl::SetupAttributes(const RasterVertex* v[3], double ex1,
                                                                             double ey1, double ex2, double ey2,
                                                                             double inv_area, double pixel_area) {
  fz.ready = false;
  struct Planes {
    __m128d c, dx, dy;
  };
  const __m128d vex1 = _mm_set1_pd(ex1), vey1 = _mm_set1_pd(ey1), vex2 = _mm_set1_pd(ex2), vey2 = _mm_set1_pd(ey2),
                inv = _mm_set1_pd(inv_area);
  auto planes = [&](__m128d a0, __m128d a1, __m128d a2) {
    const __m128d d1 = _mm_sub_pd(a1, a0), d2 = _mm_sub_pd(a2, a0);
    return Planes{a0, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d1, vey2), _mm_mul_pd(d2, vey1)), inv),
                  _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d2, vex1), _mm_mul_pd(d1, vex2)), inv)};
  };
  auto low = [](const Planes& p, Plane& out) {
    _mm_storel_pd(&out.c, p.c);
    _mm_storel_pd(&out.dx, p.dx);
    _mm_storel_pd(&out.dy, p.dy);
  };
  auto high = [](const Planes& p, Plane& out) {
    _mm_storeh_pd(&out.c, p.c);
    _mm_storeh_pd(&out.dx, p.dx);
    _mm_storeh_pd(&out.dy, p.dy);
  };
  auto pairs = [](const Planes& p, double* c, double* dx, double* dy) {
    _mm_store_pd(c, p.c);
    _mm_store_pd(dx, p.dx);
    _mm_store_pd(dy, p.dy);
  };
  // std::min({a, b, c}) and std::max({a, b, c}), and Clamp, lane by lane, signed zeros alike.
  auto min3 = [](__m128d a, __m128d b, __m128d c) { return _mm_min_pd(c, _mm_min_pd(b, a)); };
  auto max3 = [](__m128d a, __m128d b, __m128d c) { return _mm_max_pd(c, _mm_max_pd(b, a)); };
  auto two_floats = [](const float* f) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))));
  };

  affine = !st.perspective || (v[0]->rhw == v[1]->rhw && v[0]->rhw == v[2]->rhw);
  if (need_z) {
    const double scale = static_cast<double>(zmax) * 65536.0;
    auto zq = [&](int i) {
      return _mm_setr_pd(Clamp(static_cast<double>(v[i]->z), -4.0, 4.0) * scale, static_cast<double>(v[i]->rhw));
    };
    const Planes p = planes(zq(0), zq(1), zq(2));
    low(p, z);
    if (!affine) high(p, q);
  } else if (!affine) {
    // The same steps in one lane.
    const double q0 = v[0]->rhw, d1 = v[1]->rhw - q0, d2 = v[2]->rhw - q0;
    q.c = q0;
    q.dx = (d1 * ey2 - d2 * ey1) * inv_area;
    q.dy = (d2 * ex1 - d1 * ex2) * inv_area;
  }
  for (int k = 0; k < 2; ++k) {
    if (!tex[k].sampled) continue;
    const StageSetup& s = st.stage[k];
    __m128d t[3];
    for (int i = 0; i < 3; ++i) t[i] = two_floats(v[i]->tex[k]);
    // Wrapped coordinates lose whole repeats, which keeps the numbers small.
    if (!s.clamp_u || !s.clamp_v) {
      const __m128d keep = _mm_castsi128_pd(_mm_setr_epi32(-!s.clamp_u, -!s.clamp_u, -!s.clamp_v, -!s.clamp_v));
      const __m128d low = min3(t[0], t[1], t[2]);
      __m128d floor;
      if constexpr (Wide) {
        // SSE4.1 rounds each lane down in one step.
        floor = _mm_setr_pd(std::floor(_mm_cvtsd_f64(low)), std::floor(_mm_cvtsd_f64(_mm_unpackhi_pd(low, low))));
      } else {
        floor = FloorPair(low);
      }
      const __m128d shift = _mm_and_pd(keep, floor);  // +0 where clamped
      for (__m128d& x : t) x = _mm_sub_pd(x, shift);
    }
    const __m128d size = _mm_setr_pd(tex[k].w, tex[k].h), lim = _mm_set1_pd(1048576.0), nlim = _mm_set1_pd(-1048576.0);
    __m128d uv[3];  // texels
    for (int i = 0; i < 3; ++i) uv[i] = _mm_max_pd(nlim, _mm_min_pd(lim, _mm_mul_pd(t[i], size)));
    TexPlanes& tpk = tp[k];
    Planes p;
    if (affine) {
      p = planes(uv[0], uv[1], uv[2]);
    } else {
      // The bounds of the coordinates that 1/w divides: only those need them.
      const __m128d sub = _mm_set1_pd(kSub), one = _mm_set1_pd(1.0);
      const __m128d lo = _mm_sub_pd(_mm_mul_pd(min3(uv[0], uv[1], uv[2]), sub), one);
      const __m128d hi = _mm_add_pd(_mm_mul_pd(max3(uv[0], uv[1], uv[2]), sub), one);
      tpk.smin = static_cast<float>(_mm_cvtsd_f64(lo));
      tpk.tmin = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo)));
      tpk.smax = static_cast<float>(_mm_cvtsd_f64(hi));
      tpk.tmax = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi)));
      auto w = [&](int i) { return _mm_mul_pd(uv[i], _mm_set1_pd(v[i]->rhw)); };
      p = planes(w(0), w(1), w(2));
    }
    low(p, tpk.u);
    high(p, tpk.v);
    pairs(p, fz.uv_c[k], fz.uv_dx[k], fz.uv_dy[k]);
    if (s.linear_mag == s.linear_min) {
      tpk.linear = s.linear_mag;
    } else {
      double U[3], V[3];
      for (int i = 0; i < 3; ++i) {
        U[i] = _mm_cvtsd_f64(uv[i]);
        V[i] = _mm_cvtsd_f64(_mm_unpackhi_pd(uv[i], uv[i]));
      }
      double texel_area = std::fabs((U[1] - U[0]) * (V[2] - V[0]) - (U[2] - U[0]) * (V[1] - V[0]));
      tpk.linear = texel_area > pixel_area ? s.linear_min : s.linear_mag;
    }
  }
  // Diffuse in four lanes; specular in three, the fourth (the first texture coordinate) unused.
  __m128 d[3], sp[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = _mm_loadu_ps(v[i]->diffuse);
    sp[i] = _mm_loadu_ps(v[i]->specular);
  }
  auto same = [](const __m128 c[3]) {
    return _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(c[0], c[1]), _mm_cmpeq_ps(c[0], c[2])));
  };
  flat_colour = same(d) == 0xF && (!need_spec || (same(sp) & 7) == 7);
  // A flat primitive of the colours of the state's last one, bit for bit, finds flat and fz.flat
  // as that one left them: most meshes are of one colour, and a billboard is two triangles.
  auto same_bits = [](__m128 c, const uint32_t* bits) {
    return _mm_movemask_epi8(
        _mm_cmpeq_epi32(_mm_castps_si128(c), _mm_load_si128(reinterpret_cast<const __m128i*>(bits))));
  };
  if (flat_colour) {
    if (!flat_known || same_bits(d[0], flat_bits[0]) != 0xFFFF ||
        (same_bits(sp[0], flat_bits[1]) & 0x0FFF) != 0x0FFF) {
      flat_known = true;
      _mm_store_ps(reinterpret_cast<float*>(flat_bits[0]), d[0]);
      _mm_store_ps(reinterpret_cast<float*>(flat_bits[1]), sp[0]);
      const __m128 zero = _mm_setzero_ps(), full = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
      auto round = [&](__m128 c) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_max_ps(zero, _mm_min_ps(full, c)), half));
      };
      alignas(16) uint16_t words[8];
      const __m128i all = _mm_packs_epi32(round(d[0]), round(sp[0]));
      _mm_store_si128(reinterpret_cast<__m128i*>(words), all);
      std::memcpy(flat, words, sizeof flat);
      flat_white = flat[0] == 255 && flat[1] == 255 && flat[2] == 255;
      // And each colour in the eight lanes of the fused path, unpacked: w0 w0 w1 w1 w2 w2 w3 w3.
      auto spread = [&](__m128i pairs, int from, int count) {
        const __m128i lo = _mm_unpacklo_epi32(pairs, pairs), hi = _mm_unpackhi_epi32(pairs, pairs);
        const __m128i lanes[4] = {_mm_unpacklo_epi64(lo, lo), _mm_unpackhi_epi64(lo, lo), _mm_unpacklo_epi64(hi, hi),
                                  _mm_unpackhi_epi64(hi, hi)};
        for (int j = 0; j < count; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(fz.flat[from + j]), lanes[j]);
      };
      spread(_mm_unpacklo_epi16(all, all), 0, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&fz.flat_bgra), _mm_shufflelo_epi16(all, _MM_SHUFFLE(3, 0, 1, 2)));
      if (need_spec) spread(_mm_unpackhi_epi16(all, all), 4, 3);
    }
  } else {
    const __m128d fixed = _mm_set1_pd(65536.0);
    auto channels = [&](const float* c0, const float* c1, const float* c2) {
      return planes(_mm_mul_pd(two_floats(c0), fixed), _mm_mul_pd(two_floats(c1), fixed),
                    _mm_mul_pd(two_floats(c2), fixed));
    };
    for (int j = 0; j < 4; j += 2) {
      const Planes p = channels(v[0]->diffuse + j, v[1]->diffuse + j, v[2]->diffuse + j);
      low(p, col[j]);
      high(p, col[j + 1]);
      pairs(p, fz.col_c + j, fz.col_dx + j, fz.col_dy + j);
    }
    if (need_spec) {
      const Planes p = channels(v[0]->specular, v[1]->specular, v[2]->specular);
      low(p, col[4]);
      high(p, col[5]);
      low(channels(v[0]->specular + 2, v[1]->specular + 2, v[2]->specular + 2), col[6]);
    }
  }
}

#else

template <bool Wide>
void Rasterizer::Impl::SetupAttributes(const RasterVertex* v[3], double ex1, double ey1, double ex2, double ey2,
                                       double inv_area, double pixel_area) {
  fz.ready = false;
  auto plane = [&](double a0, double a1, double a2) {
    Plane p;
    double d1 = a1 - a0, d2 = a2 - a0;
    p.c = a0;
    p.dx = (d1 * ey2 - d2 * ey1) * inv_area;
    p.dy = (d2 * ex1 - d1 * ex2) * inv_area;
    return p;
  };
  if (need_z) {
    double scale = static_cast<double>(zmax) * 65536.0;
    auto zv = [&](int i) { return Clamp(static_cast<double>(v[i]->z), -4.0, 4.0) * scale; };
    z = plane(zv(0), zv(1), zv(2));
  }
  affine = !st.perspective || (v[0]->rhw == v[1]->rhw && v[0]->rhw == v[2]->rhw);
  if (!affine) q = plane(v[0]->rhw, v[1]->rhw, v[2]->rhw);
  for (int k = 0; k < 2; ++k) {
    if (!tex[k].sampled) continue;
    const StageSetup& s = st.stage[k];
    double W = tex[k].w, H = tex[k].h;
    double u[3], vv[3];
    for (int i = 0; i < 3; ++i) {
      u[i] = v[i]->tex[k][0];
      vv[i] = v[i]->tex[k][1];
    }
    // Wrapped coordinates lose whole repeats, which keeps the numbers small.
    if (!s.clamp_u) {
      double shift = std::floor(std::min({u[0], u[1], u[2]}));
      for (double& x : u) x -= shift;
    }
    if (!s.clamp_v) {
      double shift = std::floor(std::min({vv[0], vv[1], vv[2]}));
      for (double& x : vv) x -= shift;
    }
    double lim = 1048576.0;  // texels
    double U[3], V[3];
    for (int i = 0; i < 3; ++i) {
      U[i] = Clamp(u[i] * W, -lim, lim);
      V[i] = Clamp(vv[i] * H, -lim, lim);
    }
    TexPlanes& t = tp[k];
    t.smin = static_cast<float>(std::min({U[0], U[1], U[2]}) * kSub - 1);
    t.smax = static_cast<float>(std::max({U[0], U[1], U[2]}) * kSub + 1);
    t.tmin = static_cast<float>(std::min({V[0], V[1], V[2]}) * kSub - 1);
    t.tmax = static_cast<float>(std::max({V[0], V[1], V[2]}) * kSub + 1);
    if (affine) {
      t.u = plane(U[0], U[1], U[2]);
      t.v = plane(V[0], V[1], V[2]);
    } else {
      t.u = plane(U[0] * v[0]->rhw, U[1] * v[1]->rhw, U[2] * v[2]->rhw);
      t.v = plane(V[0] * v[0]->rhw, V[1] * v[1]->rhw, V[2] * v[2]->rhw);
    }
    if (s.linear_mag == s.linear_min) {
      t.linear = s.linear_mag;
    } else {
      double texel_area = std::fabs((U[1] - U[0]) * (V[2] - V[0]) - (U[2] - U[0]) * (V[1] - V[0]));
      t.linear = texel_area > pixel_area ? s.linear_min : s.linear_mag;
    }
  }
  const float* c[3][7];
  flat_colour = true;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) c[i][j] = &v[i]->diffuse[j];
    for (int j = 0; j < 3; ++j) c[i][4 + j] = &v[i]->specular[j];
  }
  int channels = need_spec ? 7 : 4;
  for (int j = 0; j < channels; ++j)
    if (*c[0][j] != *c[1][j] || *c[0][j] != *c[2][j]) flat_colour = false;
  if (flat_colour) {
    for (int j = 0; j < 7; ++j) flat[j] = static_cast<uint16_t>(Clamp(*c[0][j], 0.0f, 255.0f) + 0.5f);
    flat_white = flat[0] == 255 && flat[1] == 255 && flat[2] == 255;
  } else {
    for (int j = 0; j < channels; ++j) col[j] = plane(*c[0][j] * 65536.0, *c[1][j] * 65536.0, *c[2][j] * 65536.0);
  }
}

#endif


// --- The fused path's part of a primitive ----------------------------------------------------

#if defined(__SSE2__)

namespace {

// Lane offsets of the first eight pixels for a step d, in 32-bit lanes (wrapping as the lanes do).
__attribute__((always_inline)) inline void Steps(int32_t (&lo)[4], int32_t (&hi)[4], int64_t d) {
  // The low 32 bits of d * j are those of (low 32 bits of d) * j.
  const __m128i one = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(d))));
  const __m128i a = _mm_slli_si128(one, 4);  // 0, d, d, d
  const __m128i l = _mm_add_epi32(_mm_add_epi32(a, _mm_slli_si128(a, 4)), _mm_slli_si128(a, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), l);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm_add_epi32(l, _mm_slli_epi32(one, 2)));
}

// The four channels' steps along a row of a primitive of varying colour, clamped (NaNs pass, to
// become 0x80000000 as a scalar conversion makes them) and truncated, and the lane offsets of
// each as the columns of the rows 0, 1, ..., 7 times the steps.
__attribute__((always_inline)) inline void ColourStepsIn(raster::Fused& f) {
  const __m128d lo = _mm_set1_pd(-1.0e8), hi = _mm_set1_pd(1.0e8);
  auto clamped = [&](int j) { return _mm_max_pd(lo, _mm_min_pd(hi, _mm_load_pd(f.col_dx + j))); };
  const __m128i d = _mm_unpacklo_epi64(_mm_cvttpd_epi32(clamped(0)), _mm_cvttpd_epi32(clamped(2)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(f.dc), d);
  _mm_store_pd(f.col_step, _mm_cvtepi32_pd(d));
  _mm_store_pd(f.col_step + 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(d, d)));
  auto columns = [&](__m128i r0, __m128i r1, __m128i r2, __m128i r3, int half) {
    const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpacklo_epi32(r2, r3);
    const __m128i c = _mm_unpackhi_epi32(r0, r1), e = _mm_unpackhi_epi32(r2, r3);
    const __m128i out[4] = {_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), _mm_unpacklo_epi64(c, e),
                            _mm_unpackhi_epi64(c, e)};
    for (int j = 0; j < 4; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(f.lc[j][half]), out[j]);
  };
  const __m128i d2 = _mm_add_epi32(d, d), d3 = _mm_add_epi32(d2, d), d4 = _mm_add_epi32(d2, d2);
  columns(_mm_setzero_si128(), d, d2, d3, 0);
  columns(d4, _mm_add_epi32(d4, d), _mm_add_epi32(d4, d2), _mm_add_epi32(d4, d3), 1);
}

// Out of line: inlined in PrepareFused, the registers it takes would be saved and restored for
// every primitive.
__attribute__((noinline)) void ColourSteps(raster::Fused& f) { ColourStepsIn(f); }
#if defined(__x86_64__) || defined(__i386__)
__attribute__((noinline, target("avx2"))) void ColourStepsWide(raster::Fused& f) { ColourStepsIn(f); }
#endif

}  // namespace

template <bool Wide>
__attribute__((always_inline)) inline bool Rasterizer::Impl::PrepareFusedIn() {
  // Specular that varies over the primitive takes the stages.
  if (need_spec && !flat_colour) return false;
  raster::Fused& f = fz;
  // Two stages filter alike or take the stages.
  if (f.two && tp[0].linear != tp[1].linear) return false;
  const bool linear = tex[0].sampled && tp[0].linear;
  const raster::Fused::Path& path = f.paths[linear][affine][flat_colour];
  f.fn = path.fn;
  f.fn_short = path.fn_short;
  f.row = path.row;
  f.rows = path.rows;
  f.affine = affine;
  f.flat_colour = flat_colour;
  if (need_z) f.dz = Round(z.dx);
  if (!affine) f.dq = static_cast<float>(q.dx);
  for (int k = 0; k < (f.two ? 2 : 1); ++k) {
    raster::FusedTexture& x = f.tx[k];
    x.unit_step = false;
    if (!tex[k].sampled) continue;
    const TexPlanes& t = tp[k];
    if (affine) {
      x.ds = Round(t.u.dx * 65536.0);
      x.dt = Round(t.v.dx * 65536.0);
      x.unit_step = x.ds == 65536 && x.dt == 0;
      Steps(x.ls[0], x.ls[1], x.ds);
      Steps(x.lt[0], x.lt[1], x.dt);
    } else {
      x.du = static_cast<float>(t.u.dx);
      x.dv = static_cast<float>(t.v.dx);
      x.smin = t.smin;
      x.smax = t.smax;
      x.tmin = t.tmin;
      x.tmax = t.tmax;
      _mm_store_ps(x.uv_step, _mm_set1_ps(x.du));
      _mm_store_ps(x.uv_step + 4, _mm_set1_ps(x.dv));
      _mm_store_ps(x.uv_min, _mm_set1_ps(x.smin));
      _mm_store_ps(x.uv_min + 4, _mm_set1_ps(x.tmin));
      _mm_store_ps(x.uv_max, _mm_set1_ps(x.smax));
      _mm_store_ps(x.uv_max + 4, _mm_set1_ps(x.tmax));
    }
  }
  if (!flat_colour) {
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (Wide) {
      ColourStepsWide(f);
    } else {
      ColourSteps(f);
    }
#else
    ColourSteps(f);
#endif
  }
  // The flat diffuse colour serves flat primitives; the specular one is all the chunk reads of
  // specular (a varying one took the stages above). SetupAttributes spread both into fz.flat.
  f.modulate_white = f.modulate && flat_colour && flat_white;
  return true;
}

bool Rasterizer::Impl::PrepareFused() { return PrepareFusedIn<false>(); }

#else

template <bool Wide>
bool Rasterizer::Impl::PrepareFusedIn() {
  return false;
}

bool Rasterizer::Impl::PrepareFused() { return false; }

#endif

namespace {

// The order of a triangle's vertices from the top down, the stable sort by height (of those of
// one height the first first), for the three bits (y0 > y1) | (y1 > y2) << 1 | (y0 > y2) << 2;
// odd: the permutation is. Two of the eight cannot be; they keep the vertices' order.
struct VertexOrder {
  uint8_t top, mid, bottom;
  bool odd;
};

constexpr VertexOrder OrderOf(int bits) {
  const int c01 = bits & 1, c12 = (bits >> 1) & 1, c02 = (bits >> 2) & 1;
  // Before each vertex come those higher up, and those as high and before it.
  const int rank[3] = {c01 + c02, 1 - c01 + c12, 2 - c02 - c12};
  int at[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) at[rank[i]] = i;
  if (at[0] < 0 || at[1] < 0 || at[2] < 0) return {0, 1, 2, false};
  const bool odd = ((at[0] > at[1]) + (at[0] > at[2]) + (at[1] > at[2])) & 1;
  return {static_cast<uint8_t>(at[0]), static_cast<uint8_t>(at[1]), static_cast<uint8_t>(at[2]), odd};
}

constexpr VertexOrder kVertexOrders[8] = {OrderOf(0), OrderOf(1), OrderOf(2), OrderOf(3),
                                          OrderOf(4), OrderOf(5), OrderOf(6), OrderOf(7)};

}  // namespace

#if defined(__SSE2__) && defined(__x86_64__)
namespace {

// For each order, the lanes of a placed triangle's x and y (x0 x1 x2 x0 y0 y1 y2 y0) that its
// three edges start from (a) and end at (b): the long edge top to bottom, the upper one top to
// middle, the lower one middle to bottom, and a fourth lane unused.
struct alignas(32) EdgeEnds {
  int32_t a[8], b[8];
};

constexpr EdgeEnds EndsOf(int bits) {
  const VertexOrder o = OrderOf(bits);
  const int t = o.top, m = o.mid, b = o.bottom;
  return {{t, t, m, t, t + 4, t + 4, m + 4, t + 4}, {b, m, b, b, b + 4, m + 4, b + 4, b + 4}};
}

// EdgesWide stores q, r, qstep and rstep in one go.
static_assert(offsetof(Edge, r) == offsetof(Edge, q) + 8 && offsetof(Edge, qstep) == offsetof(Edge, q) + 16 &&
              offsetof(Edge, rstep) == offsetof(Edge, q) + 24);

constexpr EdgeEnds kEdgeEnds[8] = {EndsOf(0), EndsOf(1), EndsOf(2), EndsOf(3),
                                   EndsOf(4), EndsOf(5), EndsOf(6), EndsOf(7)};

// A quotient one less where its remainder is below 0, one more where it reaches d (d1 = d - 1),
// the remainder with it.
__attribute__((target("avx2"))) inline void StepToFloor(__m256i& q, __m256i& r, __m256i d, __m256i d1) {
  const __m256i below = _mm256_cmpgt_epi64(_mm256_setzero_si256(), r);  // all ones: -1
  q = _mm256_add_epi64(q, below);
  r = _mm256_add_epi64(r, _mm256_and_si256(d, below));
  const __m256i above = _mm256_cmpgt_epi64(r, d1);
  q = _mm256_sub_epi64(q, above);
  r = _mm256_sub_epi64(r, _mm256_and_si256(d, above));
}

// Edge::Init of a triangle's three edges in the lanes of AVX2 registers: the long one and the
// upper one from row0, the lower one from split, the vertices in the given order. used: bit 0
// the upper edge, bit 1 the lower one (the long one always); an edge not used is left as the
// lanes come. The quotients' estimates are those of FloorDiv (the numerators and denominators
// rounded to doubles alike), which lie within one of the floor where the edge has rows to draw
// (the rows' edge x then lies between its ends): a step each way makes them exact, and a
// remainder out of [0, d) after it sends the edges back to Init (false).
__attribute__((target("avx2"))) inline bool EdgesWide(const PlacedTriangle& placed, int order, int64_t row0,
                                                      int64_t split, int used, Edge& longe, Edge& upper,
                                                      Edge& lower) {
  const __m256i xy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(placed.x));  // x, then y
  const EdgeEnds& ends = kEdgeEnds[order];
  const __m256i a = _mm256_permutevar8x32_epi32(xy, _mm256_load_si256(reinterpret_cast<const __m256i*>(ends.a)));
  const __m256i b = _mm256_permutevar8x32_epi32(xy, _mm256_load_si256(reinterpret_cast<const __m256i*>(ends.b)));
  // Positions below 2^28 in magnitude: the differences fit in 32 bits, so do the factors below.
  const __m256i delta = _mm256_sub_epi32(b, a);
  const __m128i dx32 = _mm256_castsi256_si128(delta), dy32 = _mm256_extracti128_si256(delta, 1);
  const __m256i xa = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(a));
  const __m256i ya = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(a, 1));
  const __m256i dx = _mm256_cvtepi32_epi64(dx32), dy = _mm256_cvtepi32_epi64(dy32);
  const __m256i rows = _mm256_setr_epi64x(row0, row0, split, split);
  const __m256i d = _mm256_slli_epi64(dy, 8), one = _mm256_set1_epi64x(1), d1 = _mm256_sub_epi64(d, one);
  // m = xa dy + (row 256 - ya) dx + d - 1 and the step's 256 dx.
  const __m256i m = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(xa, dy),
                                                      _mm256_mul_epi32(_mm256_sub_epi64(_mm256_slli_epi64(rows, 8), ya), dx)),
                                     d1);
  const __m256i step = _mm256_slli_epi64(dx, 8);
  // m in a double, rounded once as a conversion rounds: its high half times 2^32 (exact) plus
  // its low half, unsigned.
  const __m256i magic_low = _mm256_set1_epi64x(0x4330000000000000), magic_high = _mm256_set1_epi64x(0x4530000080000000);
  const __m256d magic_all = _mm256_castsi256_pd(_mm256_set1_epi64x(0x4530000080100000));
  const __m256d high = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_xor_si256(_mm256_srli_epi64(m, 32), magic_high)), magic_all);
  const __m256d md = _mm256_add_pd(high, _mm256_castsi256_pd(_mm256_blend_epi32(magic_low, m, 0x55)));
  const __m256d sub = _mm256_set1_pd(256.0), dd = _mm256_mul_pd(_mm256_cvtepi32_pd(dy32), sub);
  __m256i q = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(_mm256_div_pd(md, dd)));
  __m256i s = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(_mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(dx32), sub), dd)));
  // The remainders, q d as (q dy) << 8.
  __m256i r = _mm256_sub_epi64(m, _mm256_slli_epi64(_mm256_mul_epi32(q, dy), 8));
  __m256i rs = _mm256_sub_epi64(step, _mm256_slli_epi64(_mm256_mul_epi32(s, dy), 8));
  const __m256i zero = _mm256_setzero_si256();
  StepToFloor(q, r, d, d1);
  StepToFloor(s, rs, d, d1);
  const __m256i out = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi64(zero, r), _mm256_cmpgt_epi64(r, d1)),
                                      _mm256_or_si256(_mm256_cmpgt_epi64(zero, rs), _mm256_cmpgt_epi64(rs, d1)));
  if (_mm256_movemask_pd(_mm256_castsi256_pd(out)) & (1 | used << 1)) return false;
  // Each edge's q, r, qstep and rstep side by side, then its d.
  const __m256i t0 = _mm256_unpacklo_epi64(q, r), t1 = _mm256_unpackhi_epi64(q, r);
  const __m256i t2 = _mm256_unpacklo_epi64(s, rs), t3 = _mm256_unpackhi_epi64(s, rs);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&longe.q), _mm256_permute2x128_si256(t0, t2, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&upper.q), _mm256_permute2x128_si256(t1, t3, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&lower.q), _mm256_permute2x128_si256(t0, t2, 0x31));
  const __m128i d01 = _mm256_castsi256_si128(d);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&longe.d), d01);
  _mm_storeh_pd(reinterpret_cast<double*>(&upper.d), _mm_castsi128_pd(d01));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&lower.d), _mm256_extracti128_si256(d, 1));
  return true;
}

// A triangle's doubled area from its positions in the lanes 0, 1 and 2 of x and y, in two 64-bit
// products, (x1 - x0) (y2 - y0) and (x2 - x0) (y1 - y0), of the differences in the even lanes:
// below 2^28 in magnitude, the positions' differences fit in 32 bits. Inlined where the
// triangle's set-up is built for AVX2.
__attribute__((target("avx2"))) inline int64_t DoubledAreaWide(__m128i x, __m128i y) {
  const __m128i ex = _mm_sub_epi32(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 2, 3, 1)), _mm_shuffle_epi32(x, 0));
  const __m128i ey = _mm_sub_epi32(_mm_shuffle_epi32(y, _MM_SHUFFLE(3, 1, 3, 2)), _mm_shuffle_epi32(y, 0));
  const __m128i products = _mm_mul_epi32(ex, ey);
  return _mm_cvtsi128_si64(_mm_sub_epi64(products, _mm_unpackhi_epi64(products, products)));
}

}  // namespace
#endif

template <bool Wide>
__attribute__((always_inline)) inline bool Rasterizer::Impl::PlaceIn(const float x[3], const float y[3],
                                                                      PlacedTriangle& placed) const {
  int32_t* X = placed.x;
  int32_t* Y = placed.y;
  auto doubled_area = [X, Y] {
    return (static_cast<int64_t>(X[1]) - X[0]) * (Y[2] - Y[0]) - (static_cast<int64_t>(X[2]) - X[0]) * (Y[1] - Y[0]);
  };
#if defined(__SSE2__)
  // Three lanes of x and of y, the fourth a copy of the first. Scaled by 256 a float stays
  // exact, and its rounding to 32 bits is that of the scaled double.
  const __m128 xs = _mm_setr_ps(x[0], x[1], x[2], x[0]), ys = _mm_setr_ps(y[0], y[1], y[2], y[0]);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), far = _mm_set1_ps(1.0e6f);
  // The device clips to its guard band; anything far outside (or no number) is no triangle of ours.
  if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(xs, magnitude), far),
                                 _mm_cmplt_ps(_mm_and_ps(ys, magnitude), far))) != 0xF)
    return false;
  const __m128 sub = _mm_set1_ps(static_cast<float>(kSub));
  const __m128 sx = _mm_mul_ps(xs, sub), sy = _mm_mul_ps(ys, sub);
  const __m128i xi = _mm_cvtps_epi32(sx), yi = _mm_cvtps_epi32(sy);
  _mm_store_si128(reinterpret_cast<__m128i*>(X), xi);
  _mm_store_si128(reinterpret_cast<__m128i*>(Y), yi);
  int64_t area2;
#if defined(__x86_64__)
  if constexpr (Wide) {
    area2 = DoubledAreaWide(xi, yi);
  } else
#endif
  {
    area2 = doubled_area();
  }
  // Rounding keeps the order, so the extremes are found before it: x0 y0 x1 y1 against
  // x2 y2 x0 y0, then the two halves.
  const __m128 a = _mm_unpacklo_ps(sx, sy), b = _mm_unpackhi_ps(sx, sy);
  __m128 lo = _mm_min_ps(a, b), hi = _mm_max_ps(a, b);
  lo = _mm_min_ps(lo, _mm_movehl_ps(lo, lo));
  hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
  const __m128i ends = _mm_cvtps_epi32(_mm_movelh_ps(lo, hi));
  const __m128i pixels = _mm_srai_epi32(_mm_add_epi32(ends, _mm_set1_epi32(255)), 8);
#else
  for (int i = 0; i < 3; ++i) {
    // The device clips to its guard band; anything far outside is no triangle of ours.
    if (!(std::fabs(x[i]) < 1.0e6f && std::fabs(y[i]) < 1.0e6f)) return false;
    X[i] = static_cast<int32_t>(Round(static_cast<double>(x[i]) * kSub));
    Y[i] = static_cast<int32_t>(Round(static_cast<double>(y[i]) * kSub));
  }
  X[3] = X[0];
  Y[3] = Y[0];
  const int64_t area2 = doubled_area();
#endif
  placed.area2 = area2;
  if (area2 == 0) return false;
  // Screen y grows downward, so a positive area runs clockwise on the screen.
  if (st.cull == D3DCULL_CCW && area2 < 0) return false;
  if (st.cull == D3DCULL_CW && area2 > 0) return false;
  // Every row's span starts and ends between the pixel bounds of the leftmost and rightmost
  // vertices, and the rows lie between those of the top and bottom ones: a triangle in the
  // guard band beside the clip rectangle has no pixel in it, nor has a sliver that passes
  // between two pixel centres.
#if defined(__SSE2__)
  // Left and top the larger of the bound and the clip, right and bottom the smaller.
  const __m128i clip = _mm_setr_epi32(st.clip_left, st.clip_top, st.clip_right, st.clip_bottom);
  const __m128i above = _mm_cmpgt_epi32(pixels, clip), high_half = _mm_setr_epi32(0, 0, -1, -1);
  const __m128i taken = _mm_xor_si128(above, high_half);  // lanes where the bound is kept
  const __m128i clipped = _mm_or_si128(_mm_and_si128(taken, pixels), _mm_andnot_si128(taken, clip));
  placed.top = _mm_cvtsi128_si32(_mm_shuffle_epi32(clipped, 1));
  placed.bottom = _mm_cvtsi128_si32(_mm_shuffle_epi32(clipped, 3));
  // Right and bottom beyond left and top.
  const __m128i beyond = _mm_cmpgt_epi32(_mm_srli_si128(clipped, 8), clipped);
  return (_mm_movemask_ps(_mm_castsi128_ps(beyond)) & 3) == 3;
#else
  auto bound = [](int32_t v) { return (v + 255) >> 8; };
  const int32_t left = std::max(bound(std::min({X[0], X[1], X[2]})), st.clip_left);
  const int32_t right = std::min(bound(std::max({X[0], X[1], X[2]})), st.clip_right);
  placed.top = std::max(bound(std::min({Y[0], Y[1], Y[2]})), st.clip_top);
  placed.bottom = std::min(bound(std::max({Y[0], Y[1], Y[2]})), st.clip_bottom);
  return left < right && placed.top < placed.bottom;
#endif
}

template <bool Wide>
__attribute__((always_inline)) inline void Rasterizer::Impl::TriangleIn(const RasterVertex& a, const RasterVertex& b,
                                                                        const RasterVertex& c,
                                                                        const PlacedTriangle& placed) {
  const RasterVertex* v[3] = {&a, &b, &c};
  const int64_t X[3] = {placed.x[0], placed.x[1], placed.x[2]};
  const int64_t Y[3] = {placed.y[0], placed.y[1], placed.y[2]};
  const int64_t area2 = placed.area2;

  // Rows whose centres lie in [top, bottom), as Place found them.
  const int64_t row0 = placed.top, row_end = placed.bottom;
  if (row0 >= row_end) return;
  // The depth rows still to be cleared are cleared as the first triangle that needs them comes.
  if (zfill) zfill->Rows(*st.depth, static_cast<int>(row0), static_cast<int>(row_end));

  // The vertices top, middle and bottom; those of one height keep their order.
#if defined(__SSE2__)
  // (y0, y1, y0) > (y1, y2, y2) in three lanes.
  const __m128i ys = _mm_load_si128(reinterpret_cast<const __m128i*>(placed.y));
  const int order = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_shuffle_epi32(ys, _MM_SHUFFLE(3, 0, 1, 0)),
                                                                     _mm_shuffle_epi32(ys, _MM_SHUFFLE(3, 2, 2, 1))))) &
                    7;
#else
  const int order = (Y[0] > Y[1]) | (Y[1] > Y[2]) << 1 | (Y[0] > Y[2]) << 2;
#endif
  const VertexOrder& o = kVertexOrders[order];
  const int64_t ym = placed.y[o.mid];
  // Which side the middle vertex lies on, seen from the long edge top to bottom: the sign of
  // (xm - xt) (yb - yt) - (xb - xt) (ym - yt), which is the doubled area of the vertices in the
  // new order, the area's own (never 0 here) for an even permutation, its negation for an odd
  // one.
  raster::TriangleRows rows;
  rows.mid_left = (area2 < 0) != o.odd;
  // Rounding up to whole rows: an arithmetic shift rounds down, as FloorDiv by 256 would.
  const int64_t row_mid = (ym + 255) >> 8;  // first row of the lower edge
  // The rows drawn above the middle vertex, [row0, split), and below it, [split, row_end): an
  // edge with rows to draw is not flat. A part without rows is left out, edges and all.
  const int64_t split = std::clamp(row_mid, row0, row_end);
  bool edges = false;
#if defined(__x86_64__)
  if constexpr (Wide)
    edges = EdgesWide(placed, order, row0, split, (row0 < split) | (split < row_end) << 1, rows.longe, rows.upper,
                      rows.lower);
#endif
  if (!edges) {
    const int64_t xt = X[o.top], yt = Y[o.top], xm = X[o.mid], xb = X[o.bottom], yb = Y[o.bottom];
    rows.longe.Init(xt, yt, xb, yb, row0);
    if (row0 < split) rows.upper.Init(xt, yt, xm, ym, row0);
    if (split < row_end) rows.lower.Init(xm, ym, xb, yb, split);
  }
  rows.top = row0;
  rows.split = split;
  rows.bottom = row_end;
  rows.x[0] = X[0];
  rows.x[1] = X[1];
  rows.x[2] = X[2];

  // The planes, from the first vertex.
  ox = X[0] / kSub;
  oy = Y[0] / kSub;
  double ex1 = (X[1] - X[0]) / kSub, ey1 = (Y[1] - Y[0]) / kSub;
  double ex2 = (X[2] - X[0]) / kSub, ey2 = (Y[2] - Y[0]) / kSub;
  double area = area2 / (kSub * kSub);
  SetupAttributes<Wide>(v, ex1, ey1, ex2, ey2, 1.0 / area, std::fabs(area) * 0.5);
  // FusedUsable, with PrepareFused inlined: the primitive is new.
  bool fused_rows = false;
  if (fused) {
    fz.usable = fused_rows = PrepareFusedIn<Wide>();
    fz.ready = true;
  }
  if (fused_rows)
    fz.rows(*this, rows);
  else
    raster::EachRow(st, rows, [this](int y, int x, int n) { Span(y, x, n); });
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))

namespace {

__attribute__((target("avx2"))) bool PlaceWide(const Rasterizer::Impl& r, float ax, float ay, float bx, float by,
                                               float cx, float cy, PlacedTriangle& placed) {
  const float x[3] = {ax, bx, cx}, y[3] = {ay, by, cy};
  return r.PlaceIn<true>(x, y, placed);
}

__attribute__((target("avx2"))) void TriangleWide(Rasterizer::Impl& r, const RasterVertex& a, const RasterVertex& b,
                                                  const RasterVertex& c, const PlacedTriangle& placed) {
  r.TriangleIn<true>(a, b, c, placed);
}

// Both in one.
__attribute__((target("avx2"))) void PlaceTriangleWide(Rasterizer::Impl& r, const RasterVertex& a,
                                                       const RasterVertex& b, const RasterVertex& c) {
  const float x[3] = {a.x, b.x, c.x}, y[3] = {a.y, b.y, c.y};
  PlacedTriangle placed;
  if (r.PlaceIn<true>(x, y, placed)) r.TriangleIn<true>(a, b, c, placed);
}

}  // namespace

bool Rasterizer::Impl::Place(const float x[3], const float y[3], PlacedTriangle& placed) const {
  return wide_setup ? PlaceWide(*this, x[0], y[0], x[1], y[1], x[2], y[2], placed) : PlaceIn<false>(x, y, placed);
}

void Rasterizer::Impl::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                                const PlacedTriangle& placed) {
  if (wide_setup)
    TriangleWide(*this, a, b, c, placed);
  else
    TriangleIn<false>(a, b, c, placed);
}

#else

bool Rasterizer::Impl::Place(const float x[3], const float y[3], PlacedTriangle& placed) const {
  return PlaceIn<false>(x, y, placed);
}

void Rasterizer::Impl::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                                const PlacedTriangle& placed) {
  TriangleIn<false>(a, b, c, placed);
}

#endif

void Rasterizer::Impl::Line(const RasterVertex& a, const RasterVertex& b) {
  double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  if (!(std::fabs(a.x) < 1.0e6f && std::fabs(a.y) < 1.0e6f && std::fabs(b.x) < 1.0e6f && std::fabs(b.y) < 1.0e6f))
    return;
  double len2 = dx * dx + dy * dy;
  if (len2 == 0) return;
  // Attributes vary along the line only: a plane whose gradient is the line's direction.
  const RasterVertex* v[3] = {&a, &b, &a};
  ox = a.x;
  oy = a.y;
  double ex1 = dx, ey1 = dy, ex2 = -dy, ey2 = dx;  // a third point beside the first, equal values
  double area = ex1 * ey2 - ex2 * ey1;             // = len2
  SetupAttributes(v, ex1, ey1, ex2, ey2, 1.0 / area, 0.0);
  bool xmajor = std::fabs(dx) >= std::fabs(dy);
  double p0 = xmajor ? a.x : a.y, p1 = xmajor ? b.x : b.y;
  int64_t i0 = static_cast<int64_t>(std::floor(p0 + 0.5)), i1 = static_cast<int64_t>(std::floor(p1 + 0.5));
  int64_t step = i1 >= i0 ? 1 : -1;
  int64_t count = (i1 - i0) * step + (st.last_pixel ? 1 : 0);
  double slope = xmajor ? dy / dx : dx / dy;
  for (int64_t k = 0; k < count; ++k) {
    int64_t major = i0 + k * step;
    double minor_f = (xmajor ? a.y : a.x) + (static_cast<double>(major) - p0) * slope;
    int64_t minor = static_cast<int64_t>(std::floor(minor_f + 0.5));
    int64_t px = xmajor ? major : minor, py = xmajor ? minor : major;
    if (px < st.clip_left || px >= st.clip_right || py < st.clip_top || py >= st.clip_bottom) continue;
    if (zfill) zfill->Rows(*st.depth, static_cast<int>(py), static_cast<int>(py) + 1);
    Span(static_cast<int>(py), static_cast<int>(px), 1);
  }
}

// --- The pixel pipeline ----------------------------------------------------------------------

namespace {

template <int Bytes>
inline uint32_t ReadDepth(const uint8_t* row, int i) {
  if constexpr (Bytes == 2) {
    return reinterpret_cast<const uint16_t*>(row)[i];
  } else if constexpr (Bytes == 4) {
    return reinterpret_cast<const uint32_t*>(row)[i];
  } else {
    const uint8_t* p = row + 3 * i;
    return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
  }
}

template <int Bytes, typename Cmp>
bool TestDepth(const uint8_t* row, const uint32_t* z, uint8_t* live, int n, Cmp cmp) {
  uint8_t any = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t pass = cmp(z[i], ReadDepth<Bytes>(row, i)) ? 1 : 0;
    live[i] = pass;
    any |= pass;
  }
  return any != 0;
}

template <int Bytes>
bool TestDepthFunc(DWORD func, const uint8_t* row, const uint32_t* z, uint8_t* live, int n) {
  switch (func) {
    case D3DCMP_NEVER:
      std::memset(live, 0, n);
      return false;
    case D3DCMP_LESS:
      return TestDepth<Bytes>(row, z, live, n, [](uint32_t a, uint32_t b) { return a < b; });
    case D3DCMP_EQUAL:
      return TestDepth<Bytes>(row, z, live, n, [](uint32_t a, uint32_t b) { return a == b; });
    case D3DCMP_LESSEQUAL:
      return TestDepth<Bytes>(row, z, live, n, [](uint32_t a, uint32_t b) { return a <= b; });
    case D3DCMP_GREATER:
      return TestDepth<Bytes>(row, z, live, n, [](uint32_t a, uint32_t b) { return a > b; });
    case D3DCMP_NOTEQUAL:
      return TestDepth<Bytes>(row, z, live, n, [](uint32_t a, uint32_t b) { return a != b; });
    case D3DCMP_GREATEREQUAL:
      return TestDepth<Bytes>(row, z, live, n, [](uint32_t a, uint32_t b) { return a >= b; });
    default:
      std::memset(live, 1, n);
      return true;
  }
}

}  // namespace

bool Rasterizer::Impl::DepthTest(int y, int x, int n) {
  // The plane is evaluated at the span's first pixel and stepped from there, so that every
  // path gets the same numbers whatever pieces it cuts the span into.
  double zs = z.c + z.dx * (span_x - ox) + z.dy * (y - oy);
  // Depth values are rounded to the nearest step of the buffer, as Clear rounds them.
  int64_t dz = Round(z.dx), z0 = Round(zs) + 32768 - zbias + dz * (x - span_x);
  int64_t zl = z0 + dz * (n - 1);
  int64_t lim = static_cast<int64_t>(zmax) << 16;
  if (z0 >= 0 && z0 <= lim && zl >= 0 && zl <= lim) {
    for (int i = 0; i < n; ++i) w.z[i] = static_cast<uint32_t>((z0 + dz * i) >> 16);
  } else {
    for (int i = 0; i < n; ++i) w.z[i] = static_cast<uint32_t>(Clamp<int64_t>(z0 + dz * i, 0, lim) >> 16);
  }
  if (!st.z_test) {
    std::memset(w.live, 1, n);
    return true;
  }
  const uint8_t* row = zbits + static_cast<intptr_t>(y) * zpitch + static_cast<intptr_t>(x) * zbytes;
  switch (zbytes) {
    case 2:
      return TestDepthFunc<2>(st.z_func, row, w.z, w.live, n);
    case 3:
      return TestDepthFunc<3>(st.z_func, row, w.z, w.live, n);
    default:
      return TestDepthFunc<4>(st.z_func, row, w.z, w.live, n);
  }
}

void Rasterizer::Impl::WriteDepth(int y, int x, int n) {
  uint8_t* row = zbits + static_cast<intptr_t>(y) * zpitch + static_cast<intptr_t>(x) * zbytes;
  switch (zbytes) {
    case 2: {
      auto* p = reinterpret_cast<uint16_t*>(row);
      for (int i = 0; i < n; ++i) p[i] = w.live[i] ? static_cast<uint16_t>(w.z[i]) : p[i];
      break;
    }
    case 3:
      for (int i = 0; i < n; ++i) {
        if (!w.live[i]) continue;
        uint8_t* p = row + 3 * i;
        p[0] = w.z[i] & 0xFF;
        p[1] = (w.z[i] >> 8) & 0xFF;
        p[2] = (w.z[i] >> 16) & 0xFF;
      }
      break;
    default: {
      auto* p = reinterpret_cast<uint32_t*>(row);
      for (int i = 0; i < n; ++i) p[i] = w.live[i] ? w.z[i] : p[i];
      break;
    }
  }
}

void Rasterizer::Impl::Coordinates(int k, int y, int x, int n) {
  const TexPlanes& t = tp[k];
  double px = span_x - ox, py = y - oy;
  const int o = x - span_x;
  int32_t* s = w.s[k];
  int32_t* tt = w.t[k];
  if (affine) {
    double u0 = t.u.c + t.u.dx * px + t.u.dy * py;
    double v0 = t.v.c + t.v.dx * px + t.v.dy * py;
    int64_t dS = Round(t.u.dx * 65536.0), S = Round(u0 * 65536.0) + 128 + dS * o;
    int64_t dT = Round(t.v.dx * 65536.0), T = Round(v0 * 65536.0) + 128 + dT * o;
    for (int i = 0; i < n; ++i) {
      s[i] = static_cast<int32_t>((S + dS * i) >> 8);
      tt[i] = static_cast<int32_t>((T + dT * i) >> 8);
    }
    return;
  }
  float q0 = static_cast<float>(q.c + q.dx * px + q.dy * py), dq = static_cast<float>(q.dx);
  float u0 = static_cast<float>(t.u.c + t.u.dx * px + t.u.dy * py), du = static_cast<float>(t.u.dx);
  float v0 = static_cast<float>(t.v.c + t.v.dx * px + t.v.dy * py), dv = static_cast<float>(t.v.dx);
#if defined(__SSE2__)
  const __m128 idx = _mm_setr_ps(0, 1, 2, 3);
  const __m128 sub = _mm_set1_ps(static_cast<float>(kSub));
  const __m128 smin = _mm_set1_ps(t.smin), smax = _mm_set1_ps(t.smax);
  const __m128 tmin = _mm_set1_ps(t.tmin), tmax = _mm_set1_ps(t.tmax);
  const __m128 tiny = _mm_set1_ps(1e-30f);
  for (int i = 0; i < n; i += 4) {
    __m128 fi = _mm_add_ps(_mm_set1_ps(static_cast<float>(o + i)), idx);
    __m128 qq = _mm_max_ps(_mm_add_ps(_mm_set1_ps(q0), _mm_mul_ps(fi, _mm_set1_ps(dq))), tiny);
    __m128 inv = _mm_div_ps(sub, qq);
    __m128 uu = _mm_mul_ps(_mm_add_ps(_mm_set1_ps(u0), _mm_mul_ps(fi, _mm_set1_ps(du))), inv);
    __m128 vv = _mm_mul_ps(_mm_add_ps(_mm_set1_ps(v0), _mm_mul_ps(fi, _mm_set1_ps(dv))), inv);
    uu = _mm_min_ps(_mm_max_ps(uu, smin), smax);
    vv = _mm_min_ps(_mm_max_ps(vv, tmin), tmax);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), _mm_cvtps_epi32(uu));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tt + i), _mm_cvtps_epi32(vv));
  }
#else
  for (int i = 0; i < n; ++i) {
    float fi = static_cast<float>(o + i);
    float qq = std::max(q0 + dq * fi, 1e-30f);
    float inv = static_cast<float>(kSub) / qq;
    s[i] = static_cast<int32_t>(std::lrint(Clamp((u0 + du * fi) * inv, t.smin, t.smax)));
    tt[i] = static_cast<int32_t>(std::lrint(Clamp((v0 + dv * fi) * inv, t.tmin, t.tmax)));
  }
#endif
}

namespace {

// Texel indices along one axis from coordinates in 1/256 texels: point sampling takes the texel
// under the coordinate; linear sampling the two around it and the weight of the second.
void AddressAxis(const int32_t* s, int n, int size, bool clamp, bool linear, int32_t* i0, int32_t* i1, uint8_t* frac) {
  if (!linear) {
    if (clamp) {
      for (int i = 0; i < n; ++i) i0[i] = Clamp(s[i] >> 8, 0, size - 1);
    } else if (IsPow2(size)) {
      int mask = size - 1;
      for (int i = 0; i < n; ++i) i0[i] = (s[i] >> 8) & mask;
    } else {
      for (int i = 0; i < n; ++i) {
        int v = (s[i] >> 8) % size;
        i0[i] = v < 0 ? v + size : v;
      }
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    int v = s[i] - 128;
    frac[i] = static_cast<uint8_t>(v & 255);
    i0[i] = v >> 8;
  }
  if (clamp) {
    for (int i = 0; i < n; ++i) {
      int a = i0[i];
      i0[i] = Clamp(a, 0, size - 1);
      i1[i] = Clamp(a + 1, 0, size - 1);
    }
  } else if (IsPow2(size)) {
    int mask = size - 1;
    for (int i = 0; i < n; ++i) {
      int a = i0[i];
      i0[i] = a & mask;
      i1[i] = (a + 1) & mask;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      int a = i0[i] % size;
      if (a < 0) a += size;
      i0[i] = a;
      i1[i] = a + 1 == size ? 0 : a + 1;
    }
  }
}

template <TexFormat F, bool Keyed>
void FetchPointT(const Tex& t, const int32_t* ix, const int32_t* iy, int n, Chan& out, uint8_t* live) {
  const uint8_t* bits = t.pb->bits;
  intptr_t pitch = t.pb->pitch;
  for (int i = 0; i < n; ++i) {
    uint32_t raw;
    if constexpr (F == TexFormat::Other)
      raw = t.pb->ReadPixel(ix[i], iy[i]);
    else
      raw = ReadTexel<F>(bits + iy[i] * pitch, ix[i]);
    if constexpr (Keyed) {
      if ((raw & t.key_mask) == t.key) live[i] = 0;
    }
    uint32_t c;
    if constexpr (F == TexFormat::Other)
      c = t.pb->ReadArgb(ix[i], iy[i]);
    else
      c = Unpack<F>(raw);
    Store(out, i, c);
  }
}

template <TexFormat F>
inline uint32_t Texel(const Tex& t, int x, int y, uint32_t& raw) {
  if constexpr (F == TexFormat::Other) {
    raw = t.pb->ReadPixel(x, y);
    return t.pb->ReadArgb(x, y);
  } else {
    raw = ReadTexel<F>(t.pb->bits + y * static_cast<intptr_t>(t.pb->pitch), x);
    return Unpack<F>(raw);
  }
}

template <TexFormat F, bool Keyed>
void FetchLinearT(const Tex& t, const int32_t* ix0, const int32_t* ix1, const int32_t* iy0, const int32_t* iy1,
                  const uint8_t* fx, const uint8_t* fy, int n, Chan& out, uint8_t* live) {
  for (int i = 0; i < n; ++i) {
    uint32_t r00, r10, r01, r11;
    uint32_t c00 = Texel<F>(t, ix0[i], iy0[i], r00), c10 = Texel<F>(t, ix1[i], iy0[i], r10);
    uint32_t c01 = Texel<F>(t, ix0[i], iy1[i], r01), c11 = Texel<F>(t, ix1[i], iy1[i], r11);
    if constexpr (Keyed) {
      bool k00 = (r00 & t.key_mask) == t.key, k10 = (r10 & t.key_mask) == t.key;
      bool k01 = (r01 & t.key_mask) == t.key, k11 = (r11 & t.key_mask) == t.key;
      if (k00 | k10 | k01 | k11) {
        const uint32_t c[4] = {c00, c10, c01, c11};
        const bool k[4] = {k00, k10, k01, k11};
        uint32_t argb = 0;
        if (!KeyedBilinear(c, k, fx[i], fy[i], argb)) live[i] = 0;
        Store(out, i, argb);
        continue;
      }
    }
    uint32_t top = Lerp8888(c00, c10, fx[i]), bottom = Lerp8888(c01, c11, fx[i]);
    Store(out, i, Lerp8888(top, bottom, fy[i]));
  }
}

template <TexFormat F>
void FetchT(const Tex& t, bool linear, Rasterizer::Impl& r, int n, Chan& out) {
  auto& w = r.w;
  if (linear) {
    if (t.keyed)
      FetchLinearT<F, true>(t, w.ix0, w.ix1, w.iy0, w.iy1, w.fx, w.fy, n, out, w.live);
    else
      FetchLinearT<F, false>(t, w.ix0, w.ix1, w.iy0, w.iy1, w.fx, w.fy, n, out, w.live);
  } else {
    if (t.keyed)
      FetchPointT<F, true>(t, w.ix0, w.iy0, n, out, w.live);
    else
      FetchPointT<F, false>(t, w.ix0, w.iy0, n, out, w.live);
  }
}

}  // namespace

void Rasterizer::Impl::Address(int k, bool linear, int n) {
  const StageSetup& s = st.stage[k];
  AddressAxis(w.s[k], n, tex[k].w, s.clamp_u, linear, w.ix0, w.ix1, w.fx);
  AddressAxis(w.t[k], n, tex[k].h, s.clamp_v, linear, w.iy0, w.iy1, w.fy);
}

void Rasterizer::Impl::FetchColour(int k, bool linear, int n) {
  const Tex& t = tex[k];
  Chan& out = w.texel[k];
  switch (t.format) {
    case TexFormat::R5G6B5:
      FetchT<TexFormat::R5G6B5>(t, linear, *this, n, out);
      break;
    case TexFormat::X1R5G5B5:
      FetchT<TexFormat::X1R5G5B5>(t, linear, *this, n, out);
      break;
    case TexFormat::A1R5G5B5:
      FetchT<TexFormat::A1R5G5B5>(t, linear, *this, n, out);
      break;
    case TexFormat::A4R4G4B4:
      FetchT<TexFormat::A4R4G4B4>(t, linear, *this, n, out);
      break;
    case TexFormat::X8R8G8B8:
      FetchT<TexFormat::X8R8G8B8>(t, linear, *this, n, out);
      break;
    case TexFormat::A8R8G8B8:
      FetchT<TexFormat::A8R8G8B8>(t, linear, *this, n, out);
      break;
    case TexFormat::DuDv88:
      FetchT<TexFormat::DuDv88>(t, linear, *this, n, out);
      break;
    case TexFormat::Other:
      FetchT<TexFormat::Other>(t, linear, *this, n, out);
      break;
  }
}

void Rasterizer::Impl::FetchBump(bool linear, int n) {
  const Tex& t = tex[0];
  const uint8_t* bits = t.pb->bits;
  intptr_t pitch = t.pb->pitch;
  auto at = [&](int x, int y, int& du, int& dv) {
    uint32_t p = reinterpret_cast<const uint16_t*>(bits + y * pitch)[x];
    du = static_cast<int8_t>(p & 0xFF);
    dv = static_cast<int8_t>(p >> 8);
  };
  for (int i = 0; i < n; ++i) {
    int du, dv;
    if (!linear) {
      at(w.ix0[i], w.iy0[i], du, dv);
    } else {
      int u00, v00, u10, v10, u01, v01, u11, v11;
      at(w.ix0[i], w.iy0[i], u00, v00);
      at(w.ix1[i], w.iy0[i], u10, v10);
      at(w.ix0[i], w.iy1[i], u01, v01);
      at(w.ix1[i], w.iy1[i], u11, v11);
      int fx = w.fx[i], fy = w.fy[i], gx = 256 - fx, gy = 256 - fy;
      du = ((u00 * gx + u10 * fx) * gy + (u01 * gx + u11 * fx) * fy) / 65536;
      dv = ((v00 * gx + v10 * fx) * gy + (v01 * gx + v11 * fx) * fy) / 65536;
    }
    w.du[i] = static_cast<int16_t>(du);
    w.dv[i] = static_cast<int16_t>(dv);
  }
  // The next stage looks up its texture at coordinates moved by the bump matrix.
  for (int i = 0; i < n; ++i) {
    float du = w.du[i], dv = w.dv[i];
    w.s[1][i] += static_cast<int32_t>(std::lrint(du * bump_m[0] + dv * bump_m[2]));
    w.t[1][i] += static_cast<int32_t>(std::lrint(du * bump_m[1] + dv * bump_m[3]));
  }
}

void Rasterizer::Impl::Colours(int y, int x, int n) {
  if (flat_colour) {
    Chan& d = w.diffuse;
    for (int i = 0; i < n; ++i) {
      d.r[i] = flat[0];
      d.g[i] = flat[1];
      d.b[i] = flat[2];
      d.a[i] = flat[3];
    }
    if (need_spec) {
      Chan& s = w.specular;
      for (int i = 0; i < n; ++i) {
        s.r[i] = flat[4];
        s.g[i] = flat[5];
        s.b[i] = flat[6];
        s.a[i] = 255;
      }
    }
    return;
  }
  double px = span_x - ox, py = y - oy;
  uint16_t* out[7] = {w.diffuse.r, w.diffuse.g, w.diffuse.b, w.diffuse.a, w.specular.r, w.specular.g, w.specular.b};
  int channels = need_spec ? 7 : 4;
  for (int j = 0; j < channels; ++j) {
    const Plane& p = col[j];
    int32_t dc = static_cast<int32_t>(Clamp(p.dx, -1.0e8, 1.0e8));
    int64_t c0 = static_cast<int64_t>(static_cast<int32_t>(Clamp(p.c + p.dx * px + p.dy * py, -1.0e9, 1.0e9))) + 32768 +
                 static_cast<int64_t>(dc) * (x - span_x);
    int64_t cl = c0 + static_cast<int64_t>(dc) * (n - 1);
    uint16_t* o = out[j];
    if (c0 >= 0 && c0 < (256 << 16) && cl >= 0 && cl < (256 << 16)) {
      int32_t c = static_cast<int32_t>(c0);
      for (int i = 0; i < n; ++i) o[i] = static_cast<uint16_t>((c + dc * i) >> 16);
    } else {
      for (int i = 0; i < n; ++i)
        o[i] = static_cast<uint16_t>(Clamp<int64_t>(c0 + static_cast<int64_t>(dc) * i, 0, 255 << 16) >> 16);
    }
  }
  if (need_spec)
    for (int i = 0; i < n; ++i) w.specular.a[i] = 255;
}

namespace {

void Complement(const uint16_t* in, uint16_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(255 - in[i]);
}

void Op(DWORD op, const uint16_t* a, const uint16_t* b, const uint16_t* blend_alpha, uint16_t* out, int n) {
  switch (op) {
    case D3DTOP_SELECTARG1:
      std::memcpy(out, a, n * sizeof(uint16_t));
      break;
    case D3DTOP_SELECTARG2:
      std::memcpy(out, b, n * sizeof(uint16_t));
      break;
    case D3DTOP_MODULATE:
      MulArrays(a, b, out, n);
      break;
    case D3DTOP_MODULATE2X:
      MulArrays(a, b, out, n);
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(std::min(out[i] * 2, 255));
      break;
    case D3DTOP_MODULATE4X:
      MulArrays(a, b, out, n);
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(std::min(out[i] * 4, 255));
      break;
    case D3DTOP_ADD:
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(std::min(a[i] + b[i], 255));
      break;
    case D3DTOP_ADDSIGNED:
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(Clamp(a[i] + b[i] - 128, 0, 255));
      break;
    case D3DTOP_ADDSIGNED2X:
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(Clamp((a[i] + b[i] - 128) * 2, 0, 255));
      break;
    case D3DTOP_SUBTRACT:
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(std::max(a[i] - b[i], 0));
      break;
    case D3DTOP_ADDSMOOTH:
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(a[i] + b[i] - Mul255(a[i], b[i]));
      break;
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
      for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint16_t>(Mul255(a[i], blend_alpha[i]) + Mul255(b[i], 255 - blend_alpha[i]));
      break;
    default:
      std::memcpy(out, a, n * sizeof(uint16_t));
      break;
  }
}

}  // namespace

void Rasterizer::Impl::Combine(int n) {
  // Before stage 0 the current colour is the diffuse colour.
  const Chan* current = &w.diffuse;
  Chan* results[2] = {&w.cur, &w.next};
  for (int k = 0; k < st.stage_count; ++k) {
    const StageSetup& s = st.stage[k];
    // A bump stage's own texture holds no colour: it reads white.
    const Chan* texture = (tex[k].pb && !(bump && k == 0)) ? &w.texel[k] : &white;
    Chan* out = results[k & 1];
    auto source = [&](DWORD arg) -> const Chan* {
      switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE:
          return &w.diffuse;
        case D3DTA_CURRENT:
          return current;
        case D3DTA_TEXTURE:
          return texture;
        case D3DTA_TFACTOR:
          return &tfactor;
        case D3DTA_SPECULAR:
          return &w.specular;
        default:
          return current;
      }
    };
    // One channel of an argument, with its modifiers applied into scratch when needed.
    auto channel = [&](DWORD arg, int c, uint16_t* scratch) -> const uint16_t* {
      const Chan* src = source(arg);
      const uint16_t* p;
      if ((arg & D3DTA_ALPHAREPLICATE) || c == 3)
        p = src->a;
      else
        p = c == 0 ? src->r : (c == 1 ? src->g : src->b);
      if (arg & D3DTA_COMPLEMENT) {
        Complement(p, scratch, n);
        return scratch;
      }
      return p;
    };
    auto blend_alpha = [&](DWORD op) -> const uint16_t* {
      switch (op) {
        case D3DTOP_BLENDDIFFUSEALPHA:
          return w.diffuse.a;
        case D3DTOP_BLENDTEXTUREALPHA:
          return texture->a;
        case D3DTOP_BLENDFACTORALPHA:
          return tfactor.a;
        case D3DTOP_BLENDCURRENTALPHA:
          return current->a;
        default:
          return nullptr;
      }
    };
    bool bump_stage = s.color_op == D3DTOP_BUMPENVMAP || s.color_op == D3DTOP_BUMPENVMAPLUMINANCE;
    if (bump_stage) {
      // The bump stage moves the next stage's lookup and passes the colour on.
      std::memcpy(out->r, current->r, n * sizeof(uint16_t));
      std::memcpy(out->g, current->g, n * sizeof(uint16_t));
      std::memcpy(out->b, current->b, n * sizeof(uint16_t));
    } else {
      uint16_t* dst[3] = {out->r, out->g, out->b};
      for (int c = 0; c < 3; ++c) {
        const uint16_t* a = channel(s.color_arg1, c, w.arg1.r);
        const uint16_t* b = channel(s.color_arg2, c, w.arg2.r);
        Op(s.color_op, a, b, blend_alpha(s.color_op), dst[c], n);
      }
    }
    if (s.alpha_op == D3DTOP_DISABLE || s.alpha_op == D3DTOP_BUMPENVMAP || s.alpha_op == D3DTOP_BUMPENVMAPLUMINANCE) {
      std::memcpy(out->a, current->a, n * sizeof(uint16_t));
    } else {
      const uint16_t* a = channel(s.alpha_arg1, 3, w.arg1.a);
      const uint16_t* b = channel(s.alpha_arg2, 3, w.arg2.a);
      Op(s.alpha_op, a, b, blend_alpha(s.alpha_op), out->a, n);
    }
    current = out;
  }
  if (current != &w.cur) {
    std::memcpy(w.cur.r, current->r, n * sizeof(uint16_t));
    std::memcpy(w.cur.g, current->g, n * sizeof(uint16_t));
    std::memcpy(w.cur.b, current->b, n * sizeof(uint16_t));
    std::memcpy(w.cur.a, current->a, n * sizeof(uint16_t));
  }
  if (st.specular) {
    for (int i = 0; i < n; ++i) {
      w.cur.r[i] = static_cast<uint16_t>(std::min(w.cur.r[i] + w.specular.r[i], 255));
      w.cur.g[i] = static_cast<uint16_t>(std::min(w.cur.g[i] + w.specular.g[i], 255));
      w.cur.b[i] = static_cast<uint16_t>(std::min(w.cur.b[i] + w.specular.b[i], 255));
    }
  }
}

bool Rasterizer::Impl::AlphaTest(int n) {
  uint16_t ref = static_cast<uint16_t>(st.alpha_ref & 0xFF);
  const uint16_t* a = w.cur.a;
  uint8_t* live = w.live;
  auto run = [&](auto cmp) {
    uint8_t any = 0;
    for (int i = 0; i < n; ++i) {
      live[i] = live[i] & (cmp(a[i], ref) ? 1 : 0);
      any |= live[i];
    }
    return any != 0;
  };
  switch (st.alpha_func) {
    case D3DCMP_NEVER:
      std::memset(live, 0, n);
      return false;
    case D3DCMP_LESS:
      return run([](uint16_t x, uint16_t r) { return x < r; });
    case D3DCMP_EQUAL:
      return run([](uint16_t x, uint16_t r) { return x == r; });
    case D3DCMP_LESSEQUAL:
      return run([](uint16_t x, uint16_t r) { return x <= r; });
    case D3DCMP_GREATER:
      return run([](uint16_t x, uint16_t r) { return x > r; });
    case D3DCMP_NOTEQUAL:
      return run([](uint16_t x, uint16_t r) { return x != r; });
    case D3DCMP_GREATEREQUAL:
      return run([](uint16_t x, uint16_t r) { return x >= r; });
    default:
      return true;
  }
}

namespace {

// Destination pixels into channels, and channels into pixels.
template <TargetFormat T>
void UnpackTarget(const uint8_t* row, int n, Chan& d) {
  if constexpr (T == TargetFormat::R5G6B5 || T == TargetFormat::X1R5G5B5) {
    const uint16_t* p = reinterpret_cast<const uint16_t*>(row);
    for (int i = 0; i < n; ++i) {
      uint16_t v = p[i];
      uint16_t r, g, b;
      if constexpr (T == TargetFormat::R5G6B5) {
        r = (v >> 11) & 31;
        g = (v >> 5) & 63;
        b = v & 31;
        d.g[i] = static_cast<uint16_t>((g << 2) | (g >> 4));
      } else {
        r = (v >> 10) & 31;
        g = (v >> 5) & 31;
        b = v & 31;
        d.g[i] = static_cast<uint16_t>((g << 3) | (g >> 2));
      }
      d.r[i] = static_cast<uint16_t>((r << 3) | (r >> 2));
      d.b[i] = static_cast<uint16_t>((b << 3) | (b >> 2));
      d.a[i] = 255;
    }
  } else {
    const uint32_t* p = reinterpret_cast<const uint32_t*>(row);
    for (int i = 0; i < n; ++i) {
      uint32_t v = p[i];
      d.r[i] = (v >> 16) & 0xFF;
      d.g[i] = (v >> 8) & 0xFF;
      d.b[i] = v & 0xFF;
      d.a[i] = T == TargetFormat::A8R8G8B8 ? static_cast<uint16_t>(v >> 24) : 255;
    }
  }
}

template <TargetFormat T>
void PackTarget(uint8_t* row, int n, const Chan& c, const uint8_t* live) {
  if constexpr (T == TargetFormat::R5G6B5 || T == TargetFormat::X1R5G5B5) {
    uint16_t* p = reinterpret_cast<uint16_t*>(row);
    for (int i = 0; i < n; ++i) {
      uint16_t v;
      if constexpr (T == TargetFormat::R5G6B5)
        v = static_cast<uint16_t>(((c.r[i] >> 3) << 11) | ((c.g[i] >> 2) << 5) | (c.b[i] >> 3));
      else
        v = static_cast<uint16_t>(((c.r[i] >> 3) << 10) | ((c.g[i] >> 3) << 5) | (c.b[i] >> 3));
      p[i] = live[i] ? v : p[i];
    }
  } else {
    uint32_t* p = reinterpret_cast<uint32_t*>(row);
    for (int i = 0; i < n; ++i) {
      uint32_t v = (static_cast<uint32_t>(c.r[i]) << 16) | (static_cast<uint32_t>(c.g[i]) << 8) | c.b[i];
      if constexpr (T == TargetFormat::A8R8G8B8) v |= static_cast<uint32_t>(c.a[i]) << 24;
      p[i] = live[i] ? v : p[i];
    }
  }
}

// The blend factor for one channel (c: 0..2 colour, 3 alpha).
inline uint16_t Factor(DWORD f, const Chan& s, const Chan& d, int c, int i) {
  auto sc = [&](int ch) { return ch == 0 ? s.r[i] : ch == 1 ? s.g[i] : ch == 2 ? s.b[i] : s.a[i]; };
  auto dc = [&](int ch) { return ch == 0 ? d.r[i] : ch == 1 ? d.g[i] : ch == 2 ? d.b[i] : d.a[i]; };
  switch (f) {
    case D3DBLEND_ZERO:
      return 0;
    case D3DBLEND_ONE:
      return 255;
    case D3DBLEND_SRCCOLOR:
      return sc(c);
    case D3DBLEND_INVSRCCOLOR:
      return static_cast<uint16_t>(255 - sc(c));
    case D3DBLEND_SRCALPHA:
      return s.a[i];
    case D3DBLEND_INVSRCALPHA:
      return static_cast<uint16_t>(255 - s.a[i]);
    case D3DBLEND_DESTALPHA:
      return d.a[i];
    case D3DBLEND_INVDESTALPHA:
      return static_cast<uint16_t>(255 - d.a[i]);
    case D3DBLEND_DESTCOLOR:
      return dc(c);
    case D3DBLEND_INVDESTCOLOR:
      return static_cast<uint16_t>(255 - dc(c));
    case D3DBLEND_SRCALPHASAT:
      return c == 3 ? 255 : std::min<uint16_t>(s.a[i], static_cast<uint16_t>(255 - d.a[i]));
    default:
      return 255;
  }
}

template <TargetFormat T>
void BlendWrite(Blend mode, DWORD src_f, DWORD dst_f, uint8_t* row, int n, Chan& s, Chan& d, const uint8_t* live) {
  if (mode == Blend::Replace) {
    PackTarget<T>(row, n, s, live);
    return;
  }
  UnpackTarget<T>(row, n, d);
  uint16_t* sc[4] = {s.r, s.g, s.b, s.a};
  const uint16_t* dc[4] = {d.r, d.g, d.b, d.a};
  switch (mode) {
    case Blend::Alpha:
      for (int c = 0; c < 4; ++c) {
        uint16_t* o = sc[c];
        const uint16_t* dd = dc[c];
        for (int i = 0; i < n; ++i) {
          // An interpolation, rounded once.
          uint32_t a = s.a[i];
          uint32_t t = o[i] * a + dd[i] * (255 - a) + 128;
          o[i] = static_cast<uint16_t>((t + (t >> 8)) >> 8);
        }
      }
      break;
    case Blend::AddAlpha:
      for (int c = 0; c < 4; ++c) {
        uint16_t* o = sc[c];
        const uint16_t* dd = dc[c];
        for (int i = 0; i < n; ++i) {
          uint32_t t = o[i] * static_cast<uint32_t>(s.a[i]) + 128;
          uint32_t v = ((t + (t >> 8)) >> 8) + dd[i];
          o[i] = static_cast<uint16_t>(v > 255 ? 255 : v);
        }
      }
      break;
    case Blend::Add:
      for (int c = 0; c < 4; ++c) {
        uint16_t* o = sc[c];
        const uint16_t* dd = dc[c];
        for (int i = 0; i < n; ++i) {
          uint32_t v = o[i] + dd[i];
          o[i] = static_cast<uint16_t>(v > 255 ? 255 : v);
        }
      }
      break;
    case Blend::MulSrc:
      for (int c = 0; c < 4; ++c) {
        uint16_t* o = sc[c];
        const uint16_t* dd = dc[c];
        for (int i = 0; i < n; ++i) {
          uint32_t t = dd[i] * static_cast<uint32_t>(o[i]) + 128;
          o[i] = static_cast<uint16_t>((t + (t >> 8)) >> 8);
        }
      }
      break;
    case Blend::MulInvSrc:
      for (int c = 0; c < 4; ++c) {
        uint16_t* o = sc[c];
        const uint16_t* dd = dc[c];
        for (int i = 0; i < n; ++i) {
          uint32_t t = dd[i] * static_cast<uint32_t>(255 - o[i]) + 128;
          o[i] = static_cast<uint16_t>((t + (t >> 8)) >> 8);
        }
      }
      break;
    default: {
      // Factors of both sides, taken from the unblended source.
      for (int i = 0; i < n; ++i) {
        uint16_t res[4];
        DWORD sf = src_f, df = dst_f;
        if (sf == D3DBLEND_BOTHSRCALPHA) {
          sf = D3DBLEND_SRCALPHA;
          df = D3DBLEND_INVSRCALPHA;
        } else if (sf == D3DBLEND_BOTHINVSRCALPHA) {
          sf = D3DBLEND_INVSRCALPHA;
          df = D3DBLEND_SRCALPHA;
        }
        for (int c = 0; c < 4; ++c) {
          uint32_t v = Mul255(sc[c][i], Factor(sf, s, d, c, i)) + Mul255(dc[c][i], Factor(df, s, d, c, i));
          res[c] = static_cast<uint16_t>(v > 255 ? 255 : v);
        }
        for (int c = 0; c < 4; ++c) sc[c][i] = res[c];
      }
      break;
    }
  }
  PackTarget<T>(row, n, s, live);
}

}  // namespace

void Rasterizer::Impl::WriteColour(int y, int x, int n) {
  switch (st.target_format) {
    case TargetFormat::R5G6B5:
      BlendWrite<TargetFormat::R5G6B5>(blend, st.src_blend, st.dest_blend,
                                       tbits + static_cast<intptr_t>(y) * tpitch + x * 2, n, w.cur, w.dst, w.live);
      break;
    case TargetFormat::X1R5G5B5:
      BlendWrite<TargetFormat::X1R5G5B5>(blend, st.src_blend, st.dest_blend,
                                         tbits + static_cast<intptr_t>(y) * tpitch + x * 2, n, w.cur, w.dst, w.live);
      break;
    case TargetFormat::X8R8G8B8:
      BlendWrite<TargetFormat::X8R8G8B8>(blend, st.src_blend, st.dest_blend,
                                         tbits + static_cast<intptr_t>(y) * tpitch + x * 4, n, w.cur, w.dst, w.live);
      break;
    case TargetFormat::A8R8G8B8:
      BlendWrite<TargetFormat::A8R8G8B8>(blend, st.src_blend, st.dest_blend,
                                         tbits + static_cast<intptr_t>(y) * tpitch + x * 4, n, w.cur, w.dst, w.live);
      break;
  }
}

void Rasterizer::Impl::Span(int y, int x, int n) {
  if (fused && RunFused(y, x, n)) return;
  StagedSpan(y, x, n);
}

void Rasterizer::Impl::StagedSpan(int y, int x, int n) {
  span_x = x;
  for (int o = 0; o < n; o += kSpan) RunSpan(y, x + o, std::min(kSpan, n - o));
}

void Rasterizer::Impl::RunSpan(int y, int x, int n) {
  if (need_z) {
    if (!(fast_depth ? FastDepthTest(y, x, n) : DepthTest(y, x, n))) return;
  } else {
    std::memset(w.live, 1, n);
  }
  for (int k = 0; k < 2; ++k)
    if (tex[k].sampled && !FastCoordinates(k, y, x, n)) Coordinates(k, y, x, n);
  if (bump) {
    Address(0, tp[0].linear, n);
    FetchBump(tp[0].linear, n);
  }
  bool keyed = false;
  for (int k = bump ? 1 : 0; k < 2; ++k) {
    if (!tex[k].sampled) continue;
    if (fast_fetch[k]) {
      FastFetch(k, tp[k].linear, n);
    } else {
      Address(k, tp[k].linear, n);
      FetchColour(k, tp[k].linear, n);
    }
    keyed |= tex[k].keyed;
  }
  if (bump && bump_lum && tex[1].sampled) {
    Chan& t1 = w.texel[1];
    for (int i = 0; i < n; ++i) {
      t1.r[i] = Mul255(t1.r[i], bump_l);
      t1.g[i] = Mul255(t1.g[i], bump_l);
      t1.b[i] = Mul255(t1.b[i], bump_l);
    }
  }
  if (keyed) {
    uint8_t any = 0;
    for (int i = 0; i < n; ++i) any |= w.live[i];
    if (!any) return;
  }
  Colours(y, x, n);
  if (fast_combine)
    FastCombine(n);
  else
    Combine(n);
  if (st.alpha_test && !AlphaTest(n)) return;
  if (st.z_write) WriteDepth(y, x, n);
  if (fast_write)
    FastWrite(y, x, n);
  else
    WriteColour(y, x, n);
}

// --- The interface ---------------------------------------------------------------------------

namespace {

void PlaceTriangle(Rasterizer::Impl& r, const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
  const float x[3] = {a.x, b.x, c.x}, y[3] = {a.y, b.y, c.y};
  PlacedTriangle placed;
  if (r.Place(x, y, placed)) r.Triangle(a, b, c, placed);
}

}  // namespace

Rasterizer::Rasterizer() : impl_(new Impl), triangle_(PlaceTriangle) {}
Rasterizer::~Rasterizer() { delete impl_; }
void Rasterizer::Begin(const RasterState& state) {
  impl_->Begin(state);
  triangle_ = PlaceTriangle;
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  if (impl_->wide_setup) triangle_ = PlaceTriangleWide;
#endif
}
bool Rasterizer::Place(float ax, float ay, float bx, float by, float cx, float cy, PlacedTriangle& placed) const {
  const float x[3] = {ax, bx, cx}, y[3] = {ay, by, cy};
  return impl_->Place(x, y, placed);
}
void Rasterizer::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                          const PlacedTriangle& placed) {
  impl_->Triangle(a, b, c, placed);
}
void Rasterizer::Line(const RasterVertex& a, const RasterVertex& b) { impl_->Line(a, b); }

}  // namespace win::d3d
