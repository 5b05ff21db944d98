/*
 * Breaks a picture of the screen into textured shards and moves them by simple physics.
 * Fx_ShatterSurface or Fx_ShatterScreen stretches the picture into g_texture and calls
 * Fx_ShatterBuild; after that Fx_ShatterUpdate advances the shards and Fx_ShatterDraw projects
 * them. Fx_ShatterTransition wraps that sequence in a task that releases the texture at its end.
 * Points, shards and texture are shared globals, so a new shatter replaces the one in progress,
 * and g_built decides whether there is anything to draw.
 */
#include "effects/toolkit/shatter.h"

#include <cstdint>
#include <cstdlib>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

// The screen points of the 640×480 picture and the shards over them, each a triangle strip.
constexpr float kPoints[kShardPointCount][2] = {
    {0, 0}, {70, 0}, {125, 0}, {308, 0}, {545, 0}, {640, 0}, {0, 94}, {22, 114},
    {83, 176}, {233, 156}, {225, 204}, {256, 173}, {265, 180}, {310, 166}, {335, 88}, {347, 142},
    {382, 136}, {486, 60}, {570, 138}, {640, 113}, {0, 306}, {30, 296}, {167, 263}, {239, 257},
    {280, 194}, {268, 211}, {278, 240}, {281, 183}, {314, 191}, {304, 212}, {286, 241}, {320, 224},
    {328, 241}, {298, 243}, {321, 262}, {314, 269}, {351, 159}, {352, 173}, {375, 170}, {348, 196},
    {345, 195}, {339, 215}, {356, 217}, {331, 233}, {341, 238}, {326, 248}, {325, 252}, {343, 267},
    {383, 183}, {394, 204}, {403, 221}, {362, 217}, {364, 234}, {396, 277}, {423, 281}, {427, 264},
    {402, 165}, {459, 157}, {449, 221}, {484, 232}, {537, 144}, {517, 243}, {640, 236}, {0, 480},
    {126, 480}, {198, 401}, {223, 371}, {247, 344}, {274, 314}, {261, 330}, {247, 280}, {290, 281},
    {294, 291}, {302, 284}, {322, 282}, {321, 287}, {359, 300}, {321, 300}, {349, 273}, {373, 294},
    {322, 340}, {323, 358}, {322, 374}, {323, 402}, {341, 480}, {379, 307}, {415, 319}, {396, 347},
    {437, 284}, {466, 337}, {449, 341}, {459, 480}, {500, 332}, {507, 330}, {640, 337}, {640, 480},
};

// Only the first count entries are used, in triangle strip order. The limit of 7 matches the
// vertex array in DrawShard, so a longer shape needs both enlarged.
struct ShardShape {
  int count;
  uint16_t points[7];
};
constexpr ShardShape kShapes[kShardCount] = {
    {4, {0, 1, 6, 7}}, {6, {1, 2, 7, 9, 8, 10}}, {5, {2, 3, 9, 14, 11}},
    {7, {3, 4, 14, 17, 15, 16, 36}}, {6, {17, 18, 16, 60, 56, 57}}, {5, {4, 5, 17, 19, 18}},
    {6, {6, 7, 20, 8, 21, 22}}, {7, {8, 10, 22, 23, 67, 70, 69}}, {4, {21, 22, 66, 67}},
    {6, {20, 21, 63, 66, 64, 65}}, {7, {68, 81, 67, 82, 66, 83, 65}}, {4, {65, 83, 64, 84}},
    {5, {82, 87, 83, 91, 84}}, {6, {90, 92, 91, 93, 95, 94}}, {3, {93, 62, 94}},
    {6, {60, 18, 92, 19, 93, 62}}, {4, {57, 60, 59, 61}}, {5, {58, 61, 55, 92, 89}},
    {4, {79, 90, 87, 91}}, {5, {9, 24, 10, 25, 23}}, {5, {14, 15, 11, 27, 12}},
    {4, {15, 37, 13, 39}}, {4, {13, 39, 27, 40}}, {4, {36, 16, 37, 56}},
    {4, {38, 57, 49, 59}}, {4, {12, 28, 24, 31}}, {4, {28, 40, 31, 43}},
    {5, {37, 38, 41, 48, 42}}, {3, {48, 50, 42}}, {4, {25, 71, 23, 70}},
    {5, {24, 29, 25, 33, 26}}, {4, {29, 43, 33, 45}}, {4, {41, 42, 32, 44}},
    {4, {42, 51, 44, 52}}, {5, {51, 50, 52, 88, 53}}, {3, {49, 58, 55}},
    {4, {26, 30, 72, 35}}, {4, {30, 45, 35, 34}}, {5, {32, 52, 46, 53, 47}},
    {4, {46, 78, 34, 74}}, {4, {70, 71, 69, 72}}, {3, {34, 77, 73}},
    {4, {73, 77, 68, 81}}, {5, {78, 79, 74, 85, 75}}, {3, {75, 76, 80}},
    {5, {76, 85, 80, 87, 82}}, {4, {47, 54, 79, 86}}, {5, {54, 88, 86, 89, 90}},
};

constexpr int kTextureSize = 256;
constexpr DWORD kTransitionMs = 1000;

struct ShardPoint {
  D3DVECTOR position;  // normalised screen space
  float tu;
  float tv;
};
ShardPoint g_points[kShardPointCount];
bool g_points_made = false;

FxShard g_shards[kShardCount];
IDDSurface* g_texture = nullptr;
// Whether the shards now standing were built by the last shatter; a shatter that could not copy
// its picture leaves nothing to draw.
bool g_built = false;

// Fills g_points once; the table never changes, so later shatters reuse it.
void MakePoints() {
  if (g_points_made) return;
  for (int i = 0; i < kShardPointCount; ++i) {
    const float x = kPoints[i][0], y = kPoints[i][1];
    // Maps pixels to -1..1 with Y pointing up, at depth 1. The corner (640, 480) becomes (1, -1,
    // 1) with texture coordinates (1, 1).
    g_points[i] = {D3DVECTOR((x / 640.0f - 0.5f) * 2.0f, (0.5f - y / 480.0f) * 2.0f, 1.0f), x / 640.0f, y / 480.0f};
  }
  g_points_made = true;
}

// The texture, made on first use; on failure none is kept.
bool HaveTexture() {
  if (g_texture) return true;
  if (FAILED(Fx_CreateTextureSurface(&g_texture, kTextureSize, kTextureSize))) {
    // The pointer is cleared after a failure so that the next shatter tries again rather than
    // using a broken surface.
    if (g_texture) g_texture->Release();
    g_texture = nullptr;
    return false;
  }
  return g_texture != nullptr;
}

// Copies the 256×256 picture onto the texture, builds the shards and lets the picture go.
void TakePicture(IDDSurface* picture) {
  Fx_CopySurfaceAt(g_texture, 0, 0, picture, nullptr);
  picture->Release();
  Fx_ShatterBuild();
}

void DrawShard(const FxShard& shard, const ShardShape& shape, DWORD diffuse) {
  D3DMATRIX m;
  Fx_AxisAngleMatrix(m, shard.position, shard.spin_axis, shard.angle, D3DVECTOR(1, 1, 1));
  D3DTLVERTEX vertices[7];
  for (int k = 0; k < shape.count; ++k) {
    const ShardPoint& p = g_points[shape.points[k]];
    D3DVECTOR q;
    // Points are taken relative to the pivot, so the shard spins about its own centre before the
    // matrix moves it to its position.
    D3D_TransformVector(q, p.position - shard.pivot, m);
    // Multiplying by z makes shards spread and grow as z increases. At z = 1 a point lands on its
    // original pixel; x = 0.25 lands at 400 there and at 480 when z is 2.
    vertices[k] = D3DTLVERTEX(D3DVECTOR(q.x * 320.0f * q.z + 320.0f, 240.0f - q.z * q.y * 240.0f, q.z), 1.0f, diffuse,
                              0, p.tu, p.tv);
  }
  D3DContext* d3d = D3D_GetContext();
  d3d->device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, vertices, static_cast<DWORD>(shape.count), 0);
}

int TransitionProc(EffectTask* task, int message, DWORD ms) {
  auto* state = static_cast<FxPhase*>(task->data);
  Fx_AdvanceState(state, ms);
  switch (message) {
    case FXMSG_UPDATE:
      // Phase 0 is the running shatter. Once Fx_WaitPhase has moved the state on after a second,
      // the next update ends the task.
      if (state->phase != 0) return 0;
      Fx_ShatterUpdate(ms);
      Fx_WaitPhase(state, kTransitionMs);
      return 1;
    case FXMSG_DRAW:
      if (state->phase == 0) Fx_ShatterDraw(1.0f);
      return 1;
    default:
      // The state came from calloc, so it goes back through free, not delete.
      std::free(state);
      task->data = nullptr;
      Fx_ShatterRelease();
      return 0;
  }
}

}  // namespace

EffectTask* Fx_ShatterTransition(IDDSurface* surface) {
  EffectTask* task = AllocEffectTask();
  if (!task) return nullptr;
  // Zeroed memory starts the state in phase 0, the phase in which the shards move and are drawn.
  auto* state = static_cast<FxPhase*>(std::calloc(1, sizeof(FxPhase)));
  if (!state) {
    task->active = 0;  // never given a procedure: hand the slot back
    return nullptr;
  }
  // The result is not reported: when no picture could be taken the task still runs for its second
  // and draws nothing.
  Fx_ShatterSurface(surface);
  task->data = state;
  task->proc = TransitionProc;
  return task;
}

void Fx_ShatterSurface(IDDSurface* surface) {
  // Cleared before any early return, so a failed shatter does not show the shards of the one
  // before.
  g_built = false;
  if (!surface || !HaveTexture()) return;
  DDSURFACEDESC2 source = EmptySurfaceDesc();
  if (FAILED(surface->GetSurfaceDesc(&source))) return;
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  desc.dwWidth = kTextureSize;
  desc.dwHeight = kTextureSize;
  // The picture takes the source's pixel format, so the blit below only has to stretch and not
  // convert.
  desc.ddpfPixelFormat = source.ddpfPixelFormat;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  auto* picture = new IDDSurface();
  if (FAILED(picture->CreateSurface(&desc))) {
    picture->Release();
    return;
  }
  picture->Blt(nullptr, surface, nullptr, DDBLT_WAIT, nullptr);
  TakePicture(picture);
}

void Fx_ShatterScreen() {
  g_built = false;
  DDContext* dd = DD_GetContext();
  if (!dd || !dd->primary || !HaveTexture()) return;
  RECT client = {0, 0, 0, 0};
  GetClientRect(dd->window, &client);
  POINT corner = {0, 0};
  // The primary surface covers the whole desktop, so the client rectangle must be moved to screen
  // coordinates. A 640×480 client area at (100, 50) becomes (100, 50) to (740, 530).
  ClientToScreen(dd->window, &corner);
  client.left += corner.x;
  client.right += corner.x;
  client.top += corner.y;
  client.bottom += corner.y;
  IDDSurface* picture = nullptr;
  if (FAILED(DD_CreateSurface(kTextureSize, kTextureSize, DDSCAPS_SYSTEMMEMORY, &picture))) return;
  picture->BltSurface(nullptr, dd->primary, &client, DDBLT_WAIT, nullptr);
  TakePicture(picture);
}

// Resets all shards to their place in the picture with fresh random spins. It marks them as built
// without checking for a texture; Fx_ShatterDraw does that.
void Fx_ShatterBuild() {
  MakePoints();
  for (int s = 0; s < kShardCount; ++s) {
    const ShardShape& shape = kShapes[s];
    D3DVECTOR g(0, 0, 0);
    for (int k = 0; k < shape.count; ++k) g = g + g_points[shape.points[k]].position;
    g = g / static_cast<float>(shape.count);
    FxShard& shard = g_shards[s];
    // Position equal to pivot and an angle of 0 reproduce the unbroken picture until the first
    // update.
    shard.position = shard.pivot = g;
    D3DVECTOR axis;
    float angle = 0;
    Fx_AngleBetween(&axis, &angle, g, D3DVECTOR(0, 0, 1));
    const D3DVECTOR n = Normalize(g);  // g.z is 1: never the zero vector
    // The start velocity has length 1 and points mostly towards greater z, leaning slightly
    // inwards. The acceleration along n then pulls the shard outwards, so it dips towards the
    // middle before flying off.
    shard.velocity = Normalize(D3DVECTOR(0, 0, kFxPi) - n);
    // Shards within about 1.8 degrees of the centre line get twice the push.
    shard.acceleration = n * kFxPi * kFxPi * (FabsF(angle) >= 0.03141593f ? 1.0f : 2.0f);
    // At least 5π a second is two and a half turns; spin_change takes off half a turn a second
    // every second.
    shard.spin_rate = (Fx_Random01() + 5.0f) * kFxPi;
    shard.spin_change = -kFxPi;
    shard.spin_axis = Fx_RandomDirection();
    shard.angle = 0;
  }
  g_built = true;
}

void Fx_ShatterUpdate(DWORD ms) {
  const float t = static_cast<float>(ms) / 1000.0f;
  for (FxShard& s : g_shards) {
    // Velocity is advanced before position and the spin rate before the angle, so each step uses
    // the new values. The path therefore depends slightly on the frame length.
    s.velocity = s.velocity + s.acceleration * t;
    s.position = s.position + s.velocity * t;
    s.spin_rate += t * s.spin_change;
    s.angle += t * s.spin_rate;
  }
}

void Fx_ShatterDraw(float opacity) {
  D3DContext* d3d = D3D_GetContext();
  if (!g_built || !g_texture || !d3d || !d3d->device) return;
  // Starts as no culling, so if the state cannot be read nothing is changed or restored.
  DWORD cull = D3DCULL_NONE;
  D3D_GetRenderState(D3DRENDERSTATE_CULLMODE, &cull);
  if (cull != D3DCULL_NONE) D3D_SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  D3D_SetTexture(0, g_texture);
  const bool opaque = opacity >= 1.0f;
  Fx_SetBlendMode(opaque ? kBlendOpaque : kBlendAlpha, 0);
  // White RGB leaves the texture's colours as they are, and only the alpha byte carries the
  // opacity.
  const DWORD diffuse = (Fx_ByteOf((opaque ? 1.0f : opacity) * 255.0f) << 24) | 0xFFFFFF;
  for (int s = 0; s < kShardCount; ++s) DrawShard(g_shards[s], kShapes[s], diffuse);
  D3D_SetTexture(0, nullptr);
  if (cull != D3DCULL_NONE) D3D_SetRenderState(D3DRENDERSTATE_CULLMODE, cull);
}

void Fx_ShatterRelease() {
  if (g_texture) g_texture->Release();
  g_texture = nullptr;
  g_built = false;
}

// Points at the live array of kShardCount entries, which later updates and builds change in place.
const FxShard* Fx_GetShards() { return g_shards; }
IDDSurface* Fx_GetShatterTexture() { return g_texture; }
