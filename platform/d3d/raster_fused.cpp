// The fused path of the rasteriser: for the states the game draws with most (one or two texture
// stages, 16 and 32-bit RGB textures wrapped at powers of two or clamped, depth tests of 16 and
// 32-bit buffers, the six common blends), a whole chunk of a row in one pass (raster_chunk.h).
// Here: what is worked out once per state and once per row (raster.cpp works out the primitive's
// part with the rest of a triangle's set-up), and the blocks of eight pixels in SSE2 registers
// (raster_narrow.h); raster_fused_wide.cpp has those of
// sixteen in AVX2 ones, and those of eight again for short rows, built for AVX2.
// A chunk whose numbers would leave the ranges the blocks handle goes through the stages.
#include "platform/d3d/raster_chunk.h"
#include "platform/d3d/raster_narrow.h"

namespace win::d3d {

using namespace raster;

#if defined(__SSE2__)

namespace {

using chunk::Src;

// Where an argument of a stage comes from.
Src SourceOf(DWORD arg, int stage) {
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TEXTURE:
      return Src::Texture;
    case D3DTA_TFACTOR:
      return Src::Factor;
    case D3DTA_SPECULAR:
      return Src::Specular;
    case D3DTA_DIFFUSE:
      return Src::Diffuse;
    default:
      // Before the first stage the current colour is the diffuse colour.
      return stage == 0 ? Src::Diffuse : Src::Current;
  }
}

void Splat8(int16_t (&lanes)[8], int v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_set1_epi16(static_cast<int16_t>(v)));
}

// Whether the processor runs the sixteen-pixel spans; asked once.
bool WideSpans() {
  static const bool wide = WideChunk(false, raster::Blend::Replace, 0, 0, false, false, false) != nullptr &&
                           __builtin_cpu_supports("avx2");
  return wide;
}

int TexelBytesOf(TexFormat format) { return format == TexFormat::R5G6B5 || format == TexFormat::X1R5G5B5 ? 2 : 4; }

bool PlainStage(const StageSetup& s) {
  bool colour = PlainOp(s.color_op) && PlainArg(s.color_arg1) && PlainArg(s.color_arg2);
  bool alpha =
      s.alpha_op == D3DTOP_DISABLE || (PlainOp(s.alpha_op) && PlainArg(s.alpha_arg1) && PlainArg(s.alpha_arg2));
  return colour && alpha;
}

}  // namespace

namespace {
// The chunks and rows for a kind of primitive in the state fz holds; kind_rows: the state's
// rows in one function for each kind of primitive, point and linear filtered (null: none).
raster::Fused::Path PathFor(const Rasterizer::Impl& r, const raster::Fused::RowsFn* const (&kind_rows)[2], bool linear,
                            bool affine, bool flat);
}  // namespace

const char* FusedSpanPath() {
  const TestSettings& settings = GetTestSettings();
  if (settings.generic_pixel_stages) return "generic";
  return WideSpans() && !settings.narrow_fused_spans ? "avx2-16" : "sse2-8";
}

// Whether the fused path can draw with the state, and what it keeps of the state; the filter is
// chosen per primitive.
void Rasterizer::Impl::ChooseFused() {
  fused = false;
  fz.ready = false;
  if (GetTestSettings().generic_pixel_stages) return;
  if (!fast_write || bump) return;
  if (need_z && !fast_depth) return;
  raster::Fused& f = fz;
  f.two = st.stage_count == 2;
  const int stages = f.two ? 2 : 1;
  if (f.two) {
    // Both stages read a texture, neither keyed.
    if (!PlainStage(st.stage[0]) || !PlainStage(st.stage[1])) return;
    if (blend != Blend::Replace && blend != Blend::Alpha) return;
    for (int k = 0; k < 2; ++k)
      if (!tex[k].sampled || !fast_fetch[k] || tex[k].keyed) return;
  } else {
    if (!fast_combine || st.stage_count > 1 || tex[1].sampled) return;
    if (tex[0].sampled && !fast_fetch[0]) return;
  }
  int tbs[2] = {0, 0};
  for (int k = 0; k < stages; ++k) {
    const Tex& t = tex[k];
    if (!t.sampled) continue;
    raster::FusedTexture& x = f.tx[k];
    const int tb = tbs[k] = TexelBytesOf(t.format);
    int pitch = t.pb->pitch / tb;
    if (pitch > 32767 || t.w > 32767 || t.h > 32767 || t.pb->pitch % tb) return;
    x.addr_u = t.w - 1;
    x.addr_v = t.h - 1;
    for (int j = 0; j < 4; ++j) {
      x.uv_addr[j] = x.addr_u;
      x.uv_addr[4 + j] = x.addr_v;
    }
    x.pitch_pairs = 1 | (pitch << 16);
    x.texels = t.pb->bits;
    x.tformat = t.format;
    for (uint64_t& a : x.alpha_fill) a = t.format == TexFormat::A8R8G8B8 ? 0 : uint64_t{255} << 48;
    x.key = t.key;
    x.key_mask = t.key_mask;
    x.clamp_u = st.stage[k].clamp_u;
    x.clamp_v = st.stage[k].clamp_v;
    const int32_t w = x.addr_u + 1;
    x.windows = tb == 4 && w >= 8 && w % 8 == 0 && (x.clamp_u || (w & (w - 1)) == 0);
  }
  f.t555 = st.target_format == TargetFormat::X1R5G5B5;
  f.t_alpha = st.target_format == TargetFormat::A8R8G8B8;
  f.direct_width = st.target->width;

  f.z_test = st.z_test && st.z_func != D3DCMP_ALWAYS;
  f.z_less = st.z_func == D3DCMP_LESS;
  f.z_write = st.z_write;
  f.zbytes = zbytes;
  if (need_z) {
    f.zlim = static_cast<int64_t>(zmax) << 16;
    f.direct_width = std::min(f.direct_width, st.depth->width);
  }

  // The stages' arguments; texture times diffuse in colour and alpha is the usual first stage.
  for (int k = 0; k < stages; ++k) {
    const StageSetup& sg = st.stage[k];
    bool staged = st.stage_count > k;
    DWORD cop = staged ? sg.color_op : static_cast<DWORD>(D3DTOP_SELECTARG2);
    DWORD aop = staged ? sg.alpha_op : static_cast<DWORD>(D3DTOP_DISABLE);
    Src c1 = SourceOf(sg.color_arg1, k), c2 = staged ? SourceOf(sg.color_arg2, k) : Src::Diffuse;
    Src a1 = SourceOf(sg.alpha_arg1, k), a2 = SourceOf(sg.alpha_arg2, k);
    if (aop == D3DTOP_DISABLE) {
      // The alpha passes on as it came.
      aop = D3DTOP_SELECTARG1;
      a1 = k == 0 ? Src::Diffuse : Src::Current;
    }
    f.cop[k] = cop;
    f.aop[k] = aop;
    f.c1[k] = static_cast<uint8_t>(c1);
    f.c2[k] = static_cast<uint8_t>(c2);
    f.a1[k] = static_cast<uint8_t>(a1);
    f.a2[k] = static_cast<uint8_t>(a2);
  }
  auto is_modulate = [](DWORD op, uint8_t x1, uint8_t x2) {
    const uint8_t t = static_cast<uint8_t>(Src::Texture), d = static_cast<uint8_t>(Src::Diffuse);
    return op == D3DTOP_MODULATE && ((x1 == t && x2 == d) || (x1 == d && x2 == t));
  };
  f.modulate = is_modulate(f.cop[0], f.c1[0], f.c2[0]) && is_modulate(f.aop[0], f.a1[0], f.a2[0]);
  Splat8(f.factor[0], (st.texture_factor >> 16) & 0xFF);
  Splat8(f.factor[1], (st.texture_factor >> 8) & 0xFF);
  Splat8(f.factor[2], st.texture_factor & 0xFF);
  Splat8(f.factor[3], st.texture_factor >> 24);
  Splat8(f.alpha_ref, st.alpha_ref & 0xFF);
  Splat8(f.flat[7], 255);
  f.alpha_test = st.alpha_test;
  f.alpha_func = st.alpha_func;
  f.add_specular = st.specular;

  bool t16 = st.target_format == TargetFormat::R5G6B5 || st.target_format == TargetFormat::X1R5G5B5;
  const bool keyed = !f.two && tbs[0] != 0 && tex[0].keyed;
  const bool effect = !f.two && f.modulate && !f.add_specular && !f.z_write && f.alpha_test &&
                      f.alpha_func == D3DCMP_GREATEREQUAL && !f.t_alpha &&
                      (!keyed || tbs[0] != 4 || chunk::EffectKey(tex[0].format, tex[0].key_mask));
  const raster::Fused::RowsFn* kind_rows[2] = {nullptr, nullptr};  // point and linear filtered
  if (WideSpans() && !GetTestSettings().narrow_fused_spans) {
    f.point = WideChunk(t16, blend, tbs[0], tbs[1], false, keyed, effect);
    f.linear = WideChunk(t16, blend, tbs[0], tbs[1], true, keyed, effect);
    f.point_short = WideShortChunk(t16, blend, tbs[0], tbs[1], false, keyed, effect);
    f.linear_short = WideShortChunk(t16, blend, tbs[0], tbs[1], true, keyed, effect);
    if (effect && chunk::EffectBlocks(blend, tbs[0], tbs[1]))
      for (int linear = 0; linear < 2; ++linear) kind_rows[linear] = WideEffectRows(t16, blend, linear, keyed);
  } else {
    f.point = f.point_short = chunk::Pick<Narrow>(t16, blend, tbs[0], tbs[1], false, keyed, effect);
    f.linear = f.linear_short = chunk::Pick<Narrow>(t16, blend, tbs[0], tbs[1], true, keyed, effect);
  }
  for (int k = 0; k < 2; ++k) f.sampled[k] = k < stages && tex[k].sampled;
  for (int linear = 0; linear < 2; ++linear)
    for (int affine = 0; affine < 2; ++affine)
      for (int flat = 0; flat < 2; ++flat)
        f.paths[linear][affine][flat] = PathFor(*this, kind_rows, linear, affine, flat);
  fused = true;
}

namespace {

// A row's start values (RowStart) and its chunk; false: the row takes the stages.
template <bool Z, bool Affine, bool Flat, int Stages>
NARROW_INLINE bool FusedRow(Rasterizer::Impl& r, int y, int x, int n) {
  if (!chunk::RowStart<Z, Affine, Flat, Stages>(r, y, x, n)) return false;
  return (n <= Narrow::kBlock ? r.fz.fn_short : r.fz.fn)(r, y, x, n);
}

// A row, and the rows of a triangle.
template <bool Z, bool Affine, bool Flat, int Stages>
bool OneRow(Rasterizer::Impl& r, int y, int x, int n) {
  return FusedRow<Z, Affine, Flat, Stages>(r, y, x, n);
}
template <bool Z, bool Affine, bool Flat, int Stages>
void Rows(Rasterizer::Impl& r, raster::TriangleRows& rows) {
  raster::EachRow(r.st, rows, [&r](int y, int x, int n) {
    if (!FusedRow<Z, Affine, Flat, Stages>(r, y, x, n)) r.StagedSpan(y, x, n);
  });
}

// Both for each kind of primitive.
struct RowPaths {
  raster::Fused::RowFn row[24];
  raster::Fused::RowsFn rows[24];
};
template <int I>
constexpr void FillRowPaths(RowPaths& p) {
  if constexpr (I < 24) {
    p.row[I] = OneRow<(I / 12) != 0, (I / 6) % 2 != 0, (I / 3) % 2 != 0, I % 3>;
    p.rows[I] = Rows<(I / 12) != 0, (I / 6) % 2 != 0, (I / 3) % 2 != 0, I % 3>;
    FillRowPaths<I + 1>(p);
  }
}
constexpr RowPaths MakeRowPaths() {
  RowPaths p{};
  FillRowPaths<0>(p);
  return p;
}
constexpr RowPaths kRowPaths = MakeRowPaths();

raster::Fused::Path PathFor(const Rasterizer::Impl& r, const raster::Fused::RowsFn* const (&kind_rows)[2], bool linear,
                            bool affine, bool flat) {
  const raster::Fused& f = r.fz;
  raster::Fused::Path p;
  p.fn = linear ? f.linear : f.point;
  p.fn_short = linear ? f.linear_short : f.point_short;
  const int stages = !f.sampled[0] ? 0 : f.sampled[1] ? 2 : 1;
  const int i = (r.need_z ? 12 : 0) + (affine ? 6 : 0) + (flat ? 3 : 0) + stages;
  p.row = kRowPaths.row[i];
  p.rows = kRowPaths.rows[i];
  // The effects' state: the kinds of primitive with rows of their own.
  const raster::Fused::RowsFn* const kinds = kind_rows[linear];
  if (kinds && stages == 1) {
    const raster::Fused::RowsFn rows = kinds[(r.need_z ? 4 : 0) + (affine ? 2 : 0) + (flat ? 1 : 0)];
    if (rows) p.rows = rows;
  }
  return p;
}

}  // namespace

bool Rasterizer::Impl::RunFused(int y, int x, int n) { return FusedUsable() && fz.row(*this, y, x, n); }

#else

void Rasterizer::Impl::ChooseFused() { fused = false; }
bool Rasterizer::Impl::RunFused(int, int, int) { return false; }

#endif

}  // namespace win::d3d
