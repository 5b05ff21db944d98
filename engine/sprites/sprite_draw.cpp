// Drawing sprites: blits of each part onto a surface, or, inside an open Direct3D scene, textured
// quads gathered into one indexed draw per texture and mode, in the four blend passes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/sprites/sprite.h"
#include "platform/win/using.h"

namespace {

constexpr int kVertexStep = 1024;
constexpr int kIndexStep = 1536;
// Indices are 16-bit: a run of vertices that one draw call addresses stays below 65536.
constexpr int kChunkVertices = 65532;

int g_vertex_capacity = kVertexStep;

int Mode2D(int blend, int image) {
  if (blend == 0) return image == 4 ? 0 : image;
  if (blend == 4) return image;
  return blend;
}

int Mode3D(int blend, int image) {
  if (blend == 0) return image == 4 ? 0 : image;
  if (blend == 1) return (image == 2 || image == 3) ? image : 1;
  return blend;
}

void Grow(RECT& r, int left, int top, int right, int bottom) {
  if (left < r.left) r.left = left;
  if (top < r.top) r.top = top;
  if (right > r.right) r.right = right;
  if (bottom > r.bottom) r.bottom = bottom;
}

struct Batch {
  IDDSurface* texture;
  int mode;
  int chunk;  // the first vertex of the run its indices count from
  WORD* indices;
  int count;
  int capacity;
  Batch* next;
};

// The quads of one DrawAllSprites call.
class QuadBatch {
 public:
  ~QuadBatch() {
    while (head_) {
      Batch* next = head_->next;
      std::free(head_->indices);
      delete head_;
      head_ = next;
    }
    std::free(vertices_);
  }

  void Add(IDDSurface* texture, int mode, const D3DTLVERTEX (&quad)[4]) {
    if (count_ - chunk_ + 4 > kChunkVertices) chunk_ = count_;
    if (count_ + 4 > capacity_ && !GrowVertices()) return;
    Batch* batch = Find(texture, mode);
    if (!batch) return;
    if (batch->count + 6 > batch->capacity) {
      void* grown = std::realloc(batch->indices, sizeof(WORD) * static_cast<size_t>(batch->capacity + kIndexStep));
      if (!grown) return;
      batch->indices = static_cast<WORD*>(grown);
      batch->capacity += kIndexStep;
    }
    const int base = count_ - chunk_;
    static const int kOrder[6] = {0, 1, 2, 2, 1, 3};
    for (int i : kOrder) batch->indices[batch->count++] = static_cast<WORD>(base + i);
    std::memcpy(vertices_ + count_, quad, sizeof quad);
    count_ += 4;
  }

  // Draws the batches of the modes the filter takes, the batch made last first.
  template <typename Filter>
  void Draw(Filter takes) {
    D3DContext* d3d = D3D_GetContext();
    if (!d3d || !d3d->device) return;
    for (Batch* b = head_; b; b = b->next) {
      if (!takes(b->mode) || !b->count) continue;
      D3D_SetTexture(0, b->texture);
      const DWORD vertices = static_cast<DWORD>(std::min(count_ - b->chunk, kChunkVertices));
      HRESULT hr = d3d->device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vertices_ + b->chunk,
                                                     vertices, b->indices, static_cast<DWORD>(b->count), 0);
      if (hr == DDERR_SURFACELOST) {
        DD_RestoreAll();
        d3d->device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vertices_ + b->chunk, vertices,
                                          b->indices, static_cast<DWORD>(b->count), 0);
      }
    }
  }

 private:
  bool GrowVertices() {
    int capacity = capacity_ ? capacity_ + kVertexStep : g_vertex_capacity;
    while (capacity < count_ + 4) capacity += kVertexStep;
    void* grown = std::realloc(vertices_, sizeof(D3DTLVERTEX) * static_cast<size_t>(capacity));
    if (!grown) return false;
    vertices_ = static_cast<D3DTLVERTEX*>(grown);
    capacity_ = capacity;
    if (capacity > g_vertex_capacity) g_vertex_capacity = capacity;
    return true;
  }

  Batch* Find(IDDSurface* texture, int mode) {
    for (Batch* b = head_; b; b = b->next)
      if (b->texture == texture && b->mode == mode && b->chunk == chunk_) return b;
    Batch* b = new (std::nothrow) Batch{texture, mode, chunk_, nullptr, 0, 0, head_};
    if (b) head_ = b;
    return b;
  }

  D3DTLVERTEX* vertices_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
  int chunk_ = 0;
  Batch* head_ = nullptr;
};

void BuildQuads(ISprite* s, QuadBatch& batch) {
  RECT rect = {9999, 9999, 0, 0};
  const SpriteDef* def = s->def;
  const bool mirror_x = (s->flags & kSpriteMirrorLeftRight) != 0;
  const bool mirror_y = (s->flags & kSpriteMirrorTopBottom) != 0;
  const int shade = s->blend_mode == 3 ? s->alpha : 255;
  const D3DCOLOR colour = RGBA_MAKE(static_cast<BYTE>(shade), static_cast<BYTE>(shade), static_cast<BYTE>(shade),
                                    static_cast<BYTE>(s->alpha));
  for (int i = 0; i < def->part_count; ++i) {
    const SpritePart& part = def->parts[i];
    if (part.frame != s->frame) continue;
    const SpriteImage* image = def->images[part.image];
    if (!image || !image->surface) continue;
    IDDSurface* texture = image->surface;
    const float tw = static_cast<float>(texture->GetWidth()), th = static_cast<float>(texture->GetHeight());
    if (tw <= 0 || th <= 0) continue;
    const int w = part.source.right - part.source.left, h = part.source.bottom - part.source.top;
    float u_left = static_cast<float>(part.source.left) / tw, u_right = static_cast<float>(part.source.right) / tw;
    float v_top = static_cast<float>(part.source.top) / th, v_bottom = static_cast<float>(part.source.bottom) / th;
    int ox = part.offset_x, oy = part.offset_y;
    if (mirror_x) {
      ox = -(w + ox);
      std::swap(u_left, u_right);
    }
    if (mirror_y) {
      oy = -(h + oy);
      std::swap(v_top, v_bottom);
    }
    const float left = s->x + static_cast<float>(ox), top = s->y + static_cast<float>(oy);
    const float right = left + static_cast<float>(w), bottom = top + static_cast<float>(h);
    const D3DTLVERTEX quad[4] = {
        D3DTLVERTEX(D3DVECTOR(left, bottom, s->depth), 1, colour, 0, u_left, v_bottom),
        D3DTLVERTEX(D3DVECTOR(left, top, s->depth), 1, colour, 0, u_left, v_top),
        D3DTLVERTEX(D3DVECTOR(right, bottom, s->depth), 1, colour, 0, u_right, v_bottom),
        D3DTLVERTEX(D3DVECTOR(right, top, s->depth), 1, colour, 0, u_right, v_top),
    };
    batch.Add(texture, Mode3D(s->blend_mode, image->mode), quad);
    const int dx = static_cast<int>(s->x) + ox, dy = static_cast<int>(s->y) + oy;
    Grow(rect, dx, dy, dx + w, dy + h);
  }
  s->drawn_rect = rect;
  s->drawn = 1;
}

void DrawQuads(ISprite** list, int n) {
  QuadBatch batch;
  for (int i = 0; i < n; ++i) BuildQuads(list[i], batch);
  D3D_SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
  D3D_SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
  D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  D3D_SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
  D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
  D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
  D3D_SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
  batch.Draw([](int mode) { return mode != 1 && mode != 2 && mode != 3; });
  D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
  D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
  batch.Draw([](int mode) { return mode == 1; });
  D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
  batch.Draw([](int mode) { return mode == 2; });
  D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ZERO);
  D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCCOLOR);
  batch.Draw([](int mode) { return mode == 3; });
  D3D_SetTexture(0, nullptr);
  D3D_SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  D3D_SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
}

}  // namespace

void ISprite::Draw(IDDSurface* surface) {
  RECT rect = {9999, 9999, 0, 0};
  if (def && surface) {
    const bool mirror_x = (flags & kSpriteMirrorLeftRight) != 0;
    const bool mirror_y = (flags & kSpriteMirrorTopBottom) != 0;
    for (int i = 0; i < def->part_count; ++i) {
      const SpritePart& part = def->parts[i];
      if (part.frame != frame) continue;
      const SpriteImage* image = def->images[part.image];
      if (!image || !image->surface) continue;
      const int w = part.source.right - part.source.left, h = part.source.bottom - part.source.top;
      int ox = part.offset_x, oy = part.offset_y;
      DDBLTFX fx;
      std::memset(&fx, 0, sizeof fx);
      fx.dwSize = sizeof fx;
      if (mirror_x) {
        ox = -(w + ox);
        fx.dwDDFX |= DDBLTFX_MIRRORLEFTRIGHT;
      }
      if (mirror_y) {
        oy = -(h + oy);
        fx.dwDDFX |= DDBLTFX_MIRRORUPDOWN;
      }
      const int dx = static_cast<int>(x) + ox, dy = static_cast<int>(y) + oy;
      RECT source = part.source;
      RECT dest = {dx, dy, dx + w, dy + h};
      IDDSurface* from = image->surface;
      switch (Mode2D(blend_mode, image->mode)) {
        case 1:
          fx.dwAlphaSrcConst = static_cast<DWORD>(alpha);
          surface->BltAlpha(dx, dy, from, &source, &fx);
          break;
        case 2:
          fx.dwAlphaSrcConst = static_cast<DWORD>(alpha);
          surface->BltAdd(dx, dy, from, &source, &fx);
          break;
        case 3:
          fx.dwAlphaSrcConst = static_cast<DWORD>(alpha);
          surface->BltSub(dx, dy, from, &source, &fx);
          break;
        case 4:
          surface->Blt(&dest, from, &source, DDBLT_KEYSRC | DDBLT_DDFX | DDBLT_WAIT, &fx);
          source = part.source;
          surface->BltAnti(dx, dy, from, &source);
          break;
        default:
          surface->Blt(&dest, from, &source, DDBLT_KEYSRC | DDBLT_DDFX | DDBLT_WAIT, &fx);
      }
      Grow(rect, dx, dy, dx + w, dy + h);
    }
  }
  drawn_rect = rect;
  drawn = 1;
}

void ISprite::GetRect(RECT* rect) const {
  if (def && (flags & kSpriteVisible))
    *rect = drawn_rect;
  else
    *rect = {0, 0, -1, -1};
}

void ClearDrawnMarks() {
  ISprite* pool = GetSpritePool();
  for (int i = 0; i < kSpritePoolSize; ++i) pool[i].drawn = 0;
}

int GetSpriteVertexCapacity() { return g_vertex_capacity; }

namespace {

// The exchange sort step by step, entry i held in registers while the later ones pass it. Four
// at a time are passed over while none is strictly deeper than it, as a NaN never is.
void ExchangeSort(ISprite** list, float* depth, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    ISprite* top = list[i];
    float top_depth = depth[i];
    auto step = [&](int j) {
      if (depth[j] > top_depth) {
        std::swap(list[j], top);
        std::swap(depth[j], top_depth);
      }
    };
    int j = i + 1;
#if defined(__SSE2__)
    for (; j + 4 <= n; j += 4) {
      if (!_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(depth + j), _mm_set1_ps(top_depth)))) continue;
      for (int k = j; k < j + 4; ++k) step(k);
    }
#endif
    for (; j < n; ++j) step(j);
    list[i] = top;
    depth[i] = top_depth;
  }
}

}  // namespace

void SortSpritesByDepth(ISprite** list, float* depth, int n) {
  if (n < 2) return;
  for (int k = 0; k < n; ++k) {
    if (std::isnan(depth[k])) {
      ExchangeSort(list, depth, n);
      return;
    }
  }
  // The exchange sort's order without its n² steps. A pass (position i) moves only the entries
  // deeper than every entry before them from i on: each to the place of the next such entry, the
  // last to i. So the passes take the deepest entry left, the first of equal ones, and shallower
  // entries do not change the order in which the entries of one depth d come out. A pass moves an
  // entry of depth d only when it is the first entry of depth d or more from i on, and then to the
  // place of the first deeper entry, behind the other entries of depth d before that one. In a
  // queue, the entries of depth d thus come out as: for each deeper entry in list order, those
  // before it added at the back and the queue turned by one (its front to its back); then the
  // rest added.
  std::vector<int> order(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [depth](int a, int b) { return depth[a] > depth[b]; });
  // Which list positions hold deeper entries than the depth at hand, as a Fenwick tree.
  std::vector<int> deeper(static_cast<size_t>(n) + 1, 0);
  auto deeper_before = [&deeper](int position) {
    int count = 0;
    for (int k = position; k > 0; k -= k & -k) count += deeper[k];
    return count;
  };
  std::vector<ISprite*> sorted_list(static_cast<size_t>(n));
  std::vector<float> sorted_depth(static_cast<size_t>(n));
  std::vector<int> queue;
  for (int first = 0; first < n;) {
    int end = first;
    while (end < n && depth[order[end]] == depth[order[first]]) ++end;
    queue.clear();
    int turned = 0;  // deeper entries passed so far: one turn of the queue each
    auto turn_to = [&queue, &turned](int passed) {
      if (!queue.empty()) {
        const size_t by = static_cast<size_t>(passed - turned) % queue.size();
        std::rotate(queue.begin(), queue.begin() + static_cast<ptrdiff_t>(by), queue.end());
      }
      turned = passed;
    };
    for (int k = first; k < end; ++k) {
      turn_to(deeper_before(order[k]));
      queue.push_back(order[k]);
    }
    turn_to(first);  // every deeper entry passed
    for (size_t k = 0; k < queue.size(); ++k) {
      sorted_list[static_cast<size_t>(first) + k] = list[queue[k]];
      sorted_depth[static_cast<size_t>(first) + k] = depth[queue[k]];
    }
    for (int k = first; k < end; ++k)
      for (int p = order[k] + 1; p <= n; p += p & -p) ++deeper[p];
    first = end;
  }
  std::copy(sorted_list.begin(), sorted_list.end(), list);
  std::copy(sorted_depth.begin(), sorted_depth.end(), depth);
}

void DrawAllSprites() {
  ISprite* list[kSpritePoolSize];
  float depth[kSpritePoolSize];  // beside the list, so that the sort reads no sprite
  int n = 0;
  const int in_scene = D3D_InScene();
  ISprite* pool = GetSpritePool();
  for (int i = 0; i < kSpritePoolSize; ++i) {
    ISprite* s = &pool[i];
    if (!s->def || !(s->flags & kSpriteVisible) || s->drawn || (in_scene && !s->def->is_3d)) continue;
    if (s->def->is_3d) {
      D3DVECTOR screen;
      D3D_ProjectToScreen(screen, s->world, nullptr);
      s->x = screen.x;
      s->y = screen.y;
      s->depth = screen.z;
    }
    depth[n] = s->depth;
    list[n++] = s;
  }
  SortSpritesByDepth(list, depth, n);

  if (!(GetSprite3D() && in_scene)) {
    IDDSurface* back = DD_GetBackBuffer();
    if (!back) return;
    for (int i = 0; i < n; ++i) list[i]->Draw(back);
    return;
  }
  DrawQuads(list, n);
}
