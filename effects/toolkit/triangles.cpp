/*
 * Collects short-lived triangles in one fixed batch, projects them on the CPU and draws them
 * texture by texture. Fx_AddTriangle fills the batch, and its task procedure passes Draw to the
 * batch's Run. Draw in turn hands DrawGroups two callbacks: AppendVertices, which adds a triangle
 * to the shared vertex array, and a flush that draws what has gathered and rewinds the counter.
 * The spark functions sit on top: they shape random slivers with the axis and angle helper and add
 * them like any other triangle.
 */
#include "effects/toolkit/triangles.h"

#include <algorithm>
#include <cmath>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/item_batch.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "platform/win/using.h"

namespace {

constexpr int kSlots = kFxTriangleSlots;

// The vertex array has three entries for each slot, so even a group that holds all 512 triangles
// fits. The highest index is then 1535, well inside a WORD.
struct Batch : FxItemBatch<FxTriangle, kSlots> {
  D3DTLVERTEX vertices[kSlots * 3] = {};
  // Triangles appended since the last flush, which is also the write position in vertices.
  WORD group_triangles = 0;
  WORD indices[kSlots * 3] = {};
  bool indices_built = false;
};
Batch g_batch;

void AppendVertices(const FxTriangle& t) {
  const FxTriangleParams& p = t.params;
  D3DMATRIX m;
  Fx_PlacementMatrix(m, p.position, p.direction, p.scale);
  // With two triangles already in the group, the third is written from vertex 6.
  D3DTLVERTEX* v = &g_batch.vertices[3 * g_batch.group_triangles];
  for (int k = 0; k < 3; ++k) {
    D3DVECTOR s;
    float d = 0;
    Fx_ProjectToScreen(&s, p.corners[k], m, &d);
    // The vertex is already in screen space, so d goes in as the reciprocal w that Direct3D
    // expects of a transformed vertex.
    v[k] = D3DTLVERTEX(s, d, p.colours[k], p.specular, p.uv[k].tu, p.uv[k].tv);
  }
  ++g_batch.group_triangles;
}

void Draw() {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return;
  D3DMATRIX world;
  DWORD cull = D3DCULL_CCW;
  D3D_GetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  D3D_GetRenderState(D3DRENDERSTATE_CULLMODE, &cull);
  // A triangle may face either way once it is projected, and with culling on those wound the wrong
  // way would vanish.
  D3D_SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  g_batch.group_triangles = 0;
  g_batch.DrawGroups(AppendVertices, [&](IDDSurface* texture) {
    // No vertices are shared, so the vertex count and the index count are equal: 10 triangles give
    // 30 of each.
    const DWORD n = 3u * g_batch.group_triangles;
    D3D_SetTexture(0, texture);
    d3d->device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, g_batch.vertices, n, g_batch.indices, n, 0);
    D3D_SetTexture(0, nullptr);
    // The next texture must start again at vertex 0, because the index list also counts from 0.
    g_batch.group_triangles = 0;
  });
  D3D_SetRenderState(D3DRENDERSTATE_CULLMODE, cull);
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
}

// Unit vector from a heading alpha around the Y axis and an elevation beta: (0, 0) gives +X, and a
// beta of π/2 gives +Y.
D3DVECTOR Direction(float alpha, float beta) {
  return D3DVECTOR(std::cos(alpha) * std::cos(beta), std::sin(beta), std::sin(alpha) * std::cos(beta));
}

// Turns v toward the spark's direction d by min(θ·|d|, π)/π radians about its own axis.
D3DVECTOR BendToward(const D3DVECTOR& v, const D3DVECTOR& d, float length) {
  D3DVECTOR axis;
  float theta = 0;
  Fx_SparkAxisAngle(&axis, &theta, v, d);
  // Vectors that almost line up have a cross product too short to serve as an axis, and there is
  // next to nothing to turn, so v goes back as it came.
  if (SquareMagnitude(axis) < 1e-12f) return v;
  D3DMATRIX r;
  // The division by π keeps the turn to at most 1 radian. For θ = π/2 and length 1 it is 0.5; for
  // length 4 the product 2π is cut to π, which gives 1.
  D3D_SetRotationMatrix(r, axis, -std::min(theta * length, kFxPi) / kFxPi);
  D3DVECTOR out;
  D3D_TransformVector(out, v, r);
  return out;
}

}  // namespace

FxTriangleParams* FxTriangleParams_Set(FxTriangleParams* block, float x0, float y0, float z0, float x1, float y1,
                                       float z1, float x2, float y2, float z2, DWORD colour0, DWORD colour1,
                                       DWORD colour2, DWORD specular, float tu0, float tv0, float tu1, float tv1,
                                       float tu2, float tv2, int blend_mode, int depth_test, float px, float py,
                                       float pz, float dx, float dy, float dz, float sx, float sy, float sz,
                                       DWORD life, FxUserData* user_data) {
  block->corners[0] = D3DVECTOR(x0, y0, z0);
  block->corners[1] = D3DVECTOR(x1, y1, z1);
  block->corners[2] = D3DVECTOR(x2, y2, z2);
  block->colours[0] = colour0;
  block->colours[1] = colour1;
  block->colours[2] = colour2;
  block->specular = specular;
  block->uv[0] = {tu0, tv0};
  block->uv[1] = {tu1, tv1};
  block->uv[2] = {tu2, tv2};
  FxParams_SetPlacement(block, blend_mode, depth_test, D3DVECTOR(px, py, pz), D3DVECTOR(dx, dy, dz),
                        D3DVECTOR(sx, sy, sz), life, user_data);
  return block;
}

// Colours, texture coordinates, blend mode, life and user data keep their values. The zero scale
// means that a caller must set a real one before adding the triangle.
void FxTriangleParams_Construct(FxTriangleParams* block) {
  for (D3DVECTOR& c : block->corners) c = D3DVECTOR(0, 0, 0);
  block->position = block->direction = block->scale = D3DVECTOR(0, 0, 0);
}

EffectTask* Fx_AddTriangle(const FxTriangleParams& params, FxTriangleBehaviour behaviour, const char* texture_name) {
  // The index list is simply 0, 1, 2 and so on, never changes, and is built once by the first add.
  if (!g_batch.indices_built) {
    for (int i = 0; i < kSlots * 3; ++i) g_batch.indices[i] = static_cast<WORD>(i);
    g_batch.indices_built = true;
  }
  return g_batch.Add(params, kFxNodeTriangle, FxNode_LoadTexture, texture_name, behaviour, FxTriangleBatch_TaskProc);
}

FxItemRef FxTriangle_LastRef() { return g_batch.LastRef(); }
FxTriangle* FxTriangle_Get(FxItemRef ref) { return g_batch.Get(ref); }
FxTriangle* FxTriangleBatch_At(int slot) { return slot >= 0 && slot < kSlots ? g_batch.slots[slot] : nullptr; }
int FxTriangleBatch_Count() { return g_batch.count; }
int FxTriangleBatch_TextureUses() { return g_batch.groups.TotalUses(); }
EffectTask* FxTriangleBatch_Task() { return g_batch.task; }

int FxTriangleBatch_TaskProc(EffectTask* task, int message, DWORD ms) {
  return g_batch.Run(task, message, ms, Draw);
}

// The length of the cross product gives the sine, and asin only reaches π/2, so the sign of the
// dot product decides whether the angle is folded past it. From +X to (-1, 1, 0) the sine is about
// 0.707, asin gives π/4, and the negative dot product makes it 3π/4.
void Fx_SparkAxisAngle(D3DVECTOR* axis_out, float* angle_out, const D3DVECTOR& from, const D3DVECTOR& to) {
  const D3DVECTOR a = Fx_SafeNormalize(from), b = Fx_SafeNormalize(to);
  D3DVECTOR axis = CrossProduct(a, b);
  const float s = SquareMagnitude(axis);
  float angle = 0;
  if (s == 0) {
    // Parallel and opposite vectors leave no cross product, so a perpendicular is picked instead.
    // A vertical a would cancel against +Y too and takes the X axis. Opposite vectors still come
    // out at π through the dot product test below.
    axis = std::fabs(a.y) == 1.0f ? D3DVECTOR(a.y, 0, 0) : CrossProduct(D3DVECTOR(0, 1, 0), a);
  } else {
    // Rounding can push the length slightly above 1, where asin would return NaN.
    angle = std::asin(std::min(1.0f, std::sqrt(s)));
  }
  if (DotProduct(a, b) < 0) angle = kFxPi - angle;
  *axis_out = axis;
  *angle_out = angle;
}

FxTriangleParams* Fx_MakeSparkTriangle(FxTriangleParams* params, const D3DVECTOR& d) {
  float alpha = static_cast<float>(GetRandom(360)) * kFxPi / 180.0f;
  float beta = static_cast<float>(GetRandom(360)) * kFxPi / 180.0f;
  D3DVECTOR c0 = Direction(alpha, beta);
  alpha += kFxPi / 2;
  beta += kFxPi / 2;
  D3DVECTOR c1 = Fx_SafeNormalize(Direction(alpha, beta)) * 0.1f;
  D3DVECTOR c2 = -c1;
  const float length = Magnitude(d);
  // A vector this short gives no usable direction, so the sliver stays straight and unstretched.
  if (length > 1e-6f) {
    const float k = std::min(length, 1.0f);
    D3DVECTOR axis0;
    float theta0 = 0;
    Fx_SparkAxisAngle(&axis0, &theta0, c0, d);
    // At length 1 a tip already pointing along d grows about 2.57 times, one at right angles keeps
    // its size, and one pointing away gets about -0.57, which mirrors it through the origin.
    const float stretch = (kFxPi / 2 - theta0) * k + 1;
    c0 = c0 * stretch;
    c1 = c1 * stretch;
    // The base corners are opposite each other only up to here; each is then bent on its own.
    c2 = -c1;
    c0 = BendToward(c0, d, length);
    c1 = BendToward(c1, d, length);
    c2 = BendToward(c2, d, length);
  }
  FxTriangleParams_Set(params, c0.x, c0.y, c0.z, c1.x, c1.y, c1.z, c2.x, c2.y, c2.z, 0x7FFFFFFF, 0x7FFFFFFF,
                       0x7FFFFFFF, 0, 0.5f, 0, 0, 1, 1, 1, kBlendAdditive, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, nullptr);
  return params;
}

int Fx_SparkLifeUpdate(EffectTask* task, FxTriangle* triangle, DWORD) {
  return triangle->params.life >= task->age ? 1 : 0;
}

EffectTask* Fx_SparkBurstOnUnit(ISprite* unit) {
  D3DVECTOR at(0, 0, 0);
  // Without a unit the sparks appear at the world origin.
  if (unit) unit->GetPos3D(&at);
  EffectTask* last = nullptr;
  for (int i = 0; i < 64; ++i) {
    FxTriangleParams p;
    Fx_MakeSparkTriangle(&p, D3DVECTOR(0, 1, 0));
    p.position = at;
    p.scale = D3DVECTOR(2, 2, 2);
    p.life = 2000;
    // If the batch fills up partway, the task from the last successful add is still returned.
    if (EffectTask* t = Fx_AddTriangle(p, Fx_SparkLifeUpdate, "tes.bmp")) last = t;
  }
  return last;
}
