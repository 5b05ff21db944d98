/*
 * Builds ring meshes, runs them as effect tasks and offers ready-made effects on top. A preset
 * fills an FxRingParams, attaches a control record as its user data and goes through
 * Fx_CreateRing, which fills the vertex buffer once and starts RingProc. On update RingProc hands
 * over to the ring's behaviour, which edits colours and texture coordinates in that same buffer;
 * on draw, DrawRing places the mesh with Fx_RingMatrix. Vertices alternate between circle A (even
 * index) and circle B (odd index), and both behaviours rely on that order. Scrolling and rising
 * add up in the buffer, so refilling it midway would lose them.
 */
#include "effects/toolkit/rings.h"

#include <cmath>

#include "effects/toolkit/camera.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/light_flash.h"
#include "effects/toolkit/twinkles.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/vector_math.h"
#include "platform/win/using.h"

namespace {

// Rows are colour kinds and columns are FxRingColourColumn values. The entries leave the top byte
// clear, because the behaviours put the alpha there.
constexpr DWORD kRingColours[9][3] = {
    {0xFF6666, 0xFF6666, 0xFF6666}, {0x4CCC4C, 0x4CCC4C, 0x4CCC4C}, {0x3333FF, 0x6666FF, 0x3333FF},
    {0xCCCC4C, 0xCCCC4C, 0xCCCC4C}, {0xFF66FF, 0xFF66FF, 0xFF66FF}, {0xFFB266, 0xFFB266, 0xFFB266},
    {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {0x3366FF, 0x3366FF, 0x3366FF}, {0xFFFFFF, 0x000000, 0x000000},
};

// Writes segments + 1 pairs, so v must hold 2 × segments + 2 vertices. With 32 segments that is 66
// vertices, one pair every 11.25 degrees.
void BuildMesh(D3DLVERTEX* v, const FxRingParams& p) {
  const int n = p.segments;
  for (int i = 0; i <= n; ++i) {
    // The last pair closes the ring exactly on the first.
    const float a = i == n ? 0.0f : 2 * kFxPi * static_cast<float>(i) / static_cast<float>(n);
    // The closing pair shares its position with the first but carries tu1 instead of tu0; without
    // a pair of its own the texture would run backwards across the last segment.
    const float u = i == n ? p.tu1 : p.tu0 + (p.tu1 - p.tu0) / static_cast<float>(n) * static_cast<float>(i);
    const float c = std::cos(a), s = std::sin(a);
    v[2 * i] = D3DLVERTEX(D3DVECTOR(c * p.radius_a, p.height_a, s * p.radius_a), p.colour_a, 0, u, p.tv_a);
    v[2 * i + 1] = D3DLVERTEX(D3DVECTOR(c * p.radius_b, 0, s * p.radius_b), p.colour_b, 0, u, p.tv_b);
  }
}

void DrawRing(const FxRing& ring) {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device || !ring.vertex_buffer) return;
  const FxRingParams& p = ring.params;
  D3D_SetTexture(0, ring.texture);
  // The blend mode is left as set here, whereas the world matrix and cull mode are put back below.
  Fx_SetBlendMode(p.blend_mode, p.depth_test);
  D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  D3DMATRIX m;
  Fx_RingMatrix(m, p.position, p.up, p.y_angle, p.scale);
  D3DMATRIX world;
  DWORD cull = D3DCULL_CCW;
  D3D_GetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  D3D_GetRenderState(D3DRENDERSTATE_CULLMODE, &cull);
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &m);
  // A band is seen from inside as well as outside, so neither side may be culled.
  D3D_SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  d3d->device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, ring.vertex_buffer, 0, FxNode_VertexCount(ring.vertex_buffer), 0);
  D3D_SetRenderState(D3DRENDERSTATE_CULLMODE, cull);
  D3D_SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  D3D_SetTexture(0, nullptr);
}

// Passes the behaviour's result on, where 0 ends the task; a ring without a behaviour ends at its
// first update. Any message other than update and draw frees the mesh.
int RingProc(EffectTask* task, int message, DWORD ms) {
  auto* ring = static_cast<FxRing*>(task->data);
  switch (message) {
    case FXMSG_UPDATE:
      if (Fx_IsPaused()) {
        // Takes this frame's time back off the age, so that a pause does not use up the life the
        // behaviours compare it with.
        task->age -= ms;
        return 1;
      }
      return ring->behaviour ? ring->behaviour(task, ring, ms) : 0;
    case FXMSG_DRAW:
      // A paused ring is not drawn here, nor is one whose effect has taken over the drawing;
      // Fx_DrawRingTask skips both tests.
      if (!Fx_IsPaused() && ring->spare == 1) DrawRing(*ring);
      return 1;
    default:
      return FxNode_FreeMesh(task, ring);
  }
}

// A zero divisor counts as finished, so a ring with no life gets 1 rather than a division by zero.
float Ratio(DWORD a, DWORD b) { return b ? static_cast<float>(a) / static_cast<float>(b) : 1.0f; }

D3DVECTOR EyeDirection() {
  D3DVECTOR eye, point;
  Cam_GetEye(&eye);
  Cam_GetPoint(&point);
  return eye - point;
}

float RandomYAngle() { return static_cast<float>(GetRandom(360)) * kFxPi / 180.0f; }

// A preset ring: a fresh control record, the block with the start scale and the life, and the
// ring animation.
EffectTask* AnimatedRing(FxRingParams p, const FxRingAnim& anim, const char* texture) {
  // The record belongs to the ring from here on. Fx_CreateRing disposes of it when it fails, so it
  // must not be deleted here as well.
  auto* record = new FxRingAnim(anim);
  Fx_UniformScale(p.scale, anim.scale_from);
  p.user_data = record;
  return Fx_CreateRing(p, Fx_RingAnimUpdate, texture);
}

// A straight-walled tube of radius 1, so the animated scale acts directly as its radius. Position
// and life are left at 0 and the axis at +Y; callers fill in what they need before creating the
// ring.
FxRingParams Tube(float height, float tu1, float tv_a, float tv_b, DWORD colour) {
  FxRingParams p;
  FxRingParams_Set(&p, 32, height, 1.0f, 1.0f, colour, colour, 0, tv_a, tu1, tv_b, kBlendAdditive, 0, 0, 0, 0, 0, 1,
                   0, RandomYAngle(), 1, 1, 1, 0, nullptr);
  return p;
}

// Without a unit the effect is placed at the world origin.
D3DVECTOR UnitPosition(ISprite* unit) {
  D3DVECTOR p(0, 0, 0);
  if (unit) unit->GetPos3D(&p);
  return p;
}

}  // namespace

// Overwrites all fields, so a reused block keeps nothing from its last use. The user data pointer
// is only stored; a previous one is not freed.
FxRingParams* FxRingParams_Set(FxRingParams* block, int segments, float height_a, float radius_a, float radius_b,
                               DWORD colour_a, DWORD colour_b, float tu0, float tv_a, float tu1, float tv_b,
                               int blend_mode, int depth_test, float x, float y, float z, float up_x, float up_y,
                               float up_z, float y_angle, float scale_x, float scale_y, float scale_z, DWORD life,
                               FxUserData* user_data) {
  block->segments = segments;
  block->height_a = height_a;
  block->radius_a = radius_a;
  block->radius_b = radius_b;
  block->colour_a = colour_a;
  block->colour_b = colour_b;
  block->tu0 = tu0;
  block->tv_a = tv_a;
  block->tu1 = tu1;
  block->tv_b = tv_b;
  block->blend_mode = blend_mode;
  block->depth_test = depth_test;
  block->position = D3DVECTOR(x, y, z);
  block->up = D3DVECTOR(up_x, up_y, up_z);
  block->y_angle = y_angle;
  block->scale = D3DVECTOR(scale_x, scale_y, scale_z);
  block->life = life;
  block->user_data = user_data;
  return block;
}

EffectTask* Fx_CreateRing(const FxRingParams& params, FxRingBehaviour behaviour, const char* texture_name) {
  // The upper limit keeps the vertex count within 16 bits: 32766 segments need 65534 vertices,
  // while one more would need 65536. A shape outside the range asks for 0 vertices, which makes
  // the creation fail.
  const bool shaped = params.segments >= 1 && params.segments <= 0x7FFE;
  IDirect3DVertexBuffer7* buffer = nullptr;
  D3DLVERTEX* v = nullptr;
  EffectTask* task =
      FxNode_BeginMesh(shaped ? static_cast<DWORD>(2 * params.segments + 2) : 0, params.user_data, &buffer, &v);
  if (!task) return nullptr;
  BuildMesh(v, params);
  buffer->Unlock();
  auto* ring = new FxRing;
  ring->params = params;
  ring->vertex_buffer = buffer;
  ring->texture = FxNode_LoadTexture(texture_name);
  ring->behaviour = behaviour;
  // The head receives addresses inside the ring's own copy of the params, so that copy has to be
  // in place first and the caller's block may go away afterwards.
  FxNode_SetHead(ring, kFxNodeRing, &ring->params.life, &ring->params.position);
  ring->spare = 1;
  FxNode_Start(task, ring, RingProc);
  return task;
}

FxRing* Fx_RingOf(EffectTask* task) { return static_cast<FxRing*>(FxNode_Of(task, kFxNodeRing)); }

int Fx_DrawRingTask(EffectTask* task) {
  FxRing* ring = Fx_RingOf(task);
  if (!ring) return 0;
  DrawRing(*ring);
  return 1;
}

void Fx_ScaleMatrixOf(D3DMATRIX& m, const D3DVECTOR& v) { Fx_ScaleMatrix(m, v.x, v.y, v.z); }

void Fx_RingMatrix(D3DMATRIX& m, const D3DVECTOR& position, const D3DVECTOR& up, float y_angle,
                   const D3DVECTOR& scale) {
  // Each factor comes in as factor × current, so a point meets the scale first.
  D3DMATRIX factor;
  Matrix_SetTranslationOf(m, position);
  // The tilt onto up applies after the turn about Y. That keeps y_angle a spin about the ring's
  // own axis; the other way round, a tilted ring would wobble about the world's Y.
  Fx_RotationBetween(factor, D3DVECTOR(0, 1, 0), up);
  D3D_MultiplyMatrix(m, m, factor);
  Fx_RotationYMatrix(factor, y_angle);
  D3D_MultiplyMatrix(m, m, factor);
  Fx_ScaleMatrixOf(factor, scale);
  D3D_MultiplyMatrix(m, m, factor);
}

// Recomputes scale, alpha and height from the age each frame, but adds the spin and texture scroll
// step by step from ms. Age equal to life still counts as alive, so the end values can be reached.
int Fx_RingAnimUpdate(EffectTask* task, FxRing* ring, DWORD ms) {
  FxRingParams& p = ring->params;
  auto* c = dynamic_cast<FxRingAnim*>(p.user_data);
  const DWORD age = task->age, life = p.life;
  if (age > life) return 0;
  // Without a FxRingAnim record the ring stays as built until its life runs out.
  if (!c) return 1;
  if (c->face_camera) p.up = EyeDirection();
  // A life of 0 is over at once: the ring shows its end state for that moment.
  const float t = Ratio(age, life);
  float s = c->scale_from;
  if (c->scale_from != c->scale_to) {
    s = c->scale_from + (c->scale_to - c->scale_from) * t;
    const bool growing = c->scale_to > c->scale_from;
    if ((growing && s > c->scale_to) || (!growing && s < c->scale_to)) {
      s = c->scale_to;
      c->scale_from = c->scale_to;
    }
  }
  // The scale grows with the field of view, which keeps the ring's size on screen roughly steady
  // when the camera zooms. At π/16 the factor is 1, at π/8 it is 2.
  Fx_UniformScale(p.scale, s * Cam_GetFieldOfView() / (kFxPi / 16));

  const float fl = static_cast<float>(life), fa = static_cast<float>(age);
  float m = 1 - t;
  // With a life of 400 the alpha factor climbs from 0 to 1 by 200 ms, holds until 300 and falls to
  // 0 at 400; at 350 it is 50 / 100 = 0.5.
  if (c->fade_mode) {
    if (fa < fl / 2)
      m = fa / (fl / 2);
    else if (fa < fl * 3 / 4)
      m = 1;
    else
      m = fl > 0 ? (fl - fa) / (fl - fl * 3 / 4) : 0.0f;
  }
  const DWORD alpha = ClampedByte(m * 255);

  float f = 0;
  if (c->u_scroll_a != 0 || c->u_scroll_b != 0 || c->v_scroll != 0) {
    // Spin and scroll speed up from 0.7 to 1 over the first half of the life and slow to a stop
    // over the second. Both formulas give 1 at the midpoint, so there is no jump.
    const float g = fl <= 0 ? 0.0f : fa < fl / 2 ? fa * 0.3f / (fl / 2) + 0.7f : (fl - fa) / (fl / 2);
    f = static_cast<float>(ms) * g / 1000;
    // At full speed this is half a turn a second, whatever the size of the scroll values. A
    // u_scroll_b of 0 counts as positive.
    p.y_angle += c->u_scroll_b >= 0 ? -f * kFxPi : f * kFxPi;
  }
  const float h = c->height_from + (c->height_to - c->height_from) * t;

  DWORD n = 0;
  D3DLVERTEX* v = FxNode_LockVertices(ring->vertex_buffer, &n);
  if (!v) return 1;
  // Both circles take the RGB of colour_b, so colour_a only shows until the first update.
  const DWORD colour = alpha << 24 | (p.colour_b & 0xFFFFFF);
  for (DWORD i = 0; i + 1 < n; i += 2) {
    // Only circle A moves; circle B stays at height 0. A preset that wants a tube must therefore
    // set the heights in the record too, or the first update flattens it.
    v[i].y = h;
    v[i].color = v[i + 1].color = colour;
    v[i].tu += f * c->u_scroll_a;
    v[i + 1].tu += f * c->u_scroll_b;
    v[i].tv += f * c->v_scroll;
    v[i + 1].tv += f * c->v_scroll;
  }
  ring->vertex_buffer->Unlock();
  return 1;
}

// Brightens and fades one ring of the flash while it turns its texture and climbs. With a life of
// 2400, at 600 ms e is 0.5, g is 0.85 and the alpha is about 38; at the midpoint the alpha peaks
// near 76.
int Fx_Flash07RingUpdate(EffectTask* task, FxRing* ring, DWORD ms) {
  const DWORD age = task->age, life = ring->params.life;
  if (age > life) return 0;
  auto* c = dynamic_cast<FxFlash07Ring*>(ring->params.user_data);
  if (!c) return 1;
  const DWORD half = life / 2;
  float e, g;
  if (age < half) {
    e = Ratio(age, half);
    g = e * 0.3f + 0.7f;
  } else {
    // Ratio would give 1 for a half of 0, leaving a ring with a life of 0 or 1 at full strength,
    // so that case is set to 0 here.
    e = half ? Ratio(life - age, half) : 0.0f;
    g = e;
  }
  const float du = static_cast<float>(ms) * c->u_speed / 1000 * g;
  const float dy = static_cast<float>(ms) * c->rise_speed / 1000;
  const DWORD alpha = ClampedByte(e * 255 * 0.3f);
  DWORD n = 0;
  D3DLVERTEX* v = FxNode_LockVertices(ring->vertex_buffer, &n);
  if (!v) return 1;
  for (DWORD i = 0; i + 1 < n; i += 2) {
    // Both circles rise by the same step, so the ring keeps its shape. The climb is in the
    // vertices and params.position stays put.
    v[i].y += dy;
    v[i + 1].y += dy;
    v[i].color = 0;
    // The colour is combined without a mask, so c->colour must have a clear top byte;
    // Fx_RingColour guarantees that.
    v[i + 1].color = alpha << 24 | c->colour;
    v[i].tu += du;
    v[i + 1].tu += du;
  }
  ring->vertex_buffer->Unlock();
  return 1;
}

DWORD Fx_RingColour(int kind, int column) {
  // An unknown column also returns the kind itself as a colour. A kind of -1 becomes 0xFFFFFF,
  // white.
  if (kind < 0 || kind > 8 || column < 0 || column > 2) return static_cast<DWORD>(kind) & 0xFFFFFF;
  return kRingColours[kind][column];
}

DWORD Fx_RingWaveColour(int kind) { return Fx_GlowColour(kind, kGlowDomeFlash); }

EffectTask* Fx_RingWave(const D3DVECTOR& position, int shrink, float speed, int kind) {
  if (!Fx_Is3D()) return nullptr;
  const DWORD colour = Fx_RingWaveColour(kind);
  FxRingParams p;
  FxRingParams_Set(&p, 32, 0, 0.5f, 4.0f, colour, colour, 0, 0, 1.0f, 1.0f, kBlendAdditive, 0, position.x, position.y,
                   position.z, 0, 1, 0, 0, 1, 1, 1, 1500, nullptr);
  FxRingAnim a;
  a.fade_mode = 1;
  a.scale_from = shrink ? 1.0f : 0.0f;
  a.scale_to = shrink ? 0.0f : 1.0f;
  // Circle B scrolls three times as fast as circle A, which shears the texture into a swirl. A
  // negative speed reverses scroll and spin together.
  a.u_scroll_a = speed * 0.1f;
  a.u_scroll_b = speed * 0.3f;
  return AnimatedRing(p, a, "effect06.bmp");
}

EffectTask* Fx_RingWaveOnUnit(ISprite* unit, int shrink, float speed, int kind) {
  return Fx_RingWave(UnitPosition(unit), shrink, speed, kind);
}

EffectTask* Fx_RingFlash(const D3DVECTOR& position, const D3DVECTOR& direction, float tv_b, int kind) {
  if (!Fx_Is3D()) return nullptr;
  const DWORD colour = Fx_RingColour(kind, kRingFlashColours);
  FxRingParams p;
  FxRingParams_Set(&p, 32, 0, 0.6f, 2.2f, colour, colour, 0, 0, 1.0f, tv_b,
                   kind == 8 ? kBlendInverseColour : kBlendAdditive, 0, position.x, position.y, position.z,
                   direction.x, direction.y, direction.z, 0, 1, 1, 1, 400, nullptr);
  FxRingAnim a;
  // A zero direction gives no axis to turn onto, so the animation replaces up with the eye
  // direction at each update.
  a.face_camera = direction == D3DVECTOR(0, 0, 0) ? 1 : 0;
  a.scale_to = 10.0f;
  return AnimatedRing(p, a, "effect06.bmp");
}

EffectTask* Fx_RingFlashOnUnit(ISprite* unit, const D3DVECTOR& direction, float tv_b, int kind) {
  return Fx_RingFlash(UnitPosition(unit), direction, tv_b, kind);
}

EffectTask* Fx_RingFlash12(FxRingFlash12Args args) {
  if (!Fx_Is3D()) return nullptr;
  FxRingParams p = Tube(0.3f, 1.0f, 0.25f, 0.5f, Fx_RingColour(args.kind, kRingFlashExColours));
  p.position = args.position;
  // A direction of almost no length cannot define an axis, so the ring then stands upright.
  p.up = Magnitude(args.direction) < 1e-6f ? D3DVECTOR(0, 1, 0) : args.direction;
  p.life = args.life;
  FxRingAnim a;
  a.fade_mode = 1;
  a.scale_from = args.scale_from;
  a.scale_to = args.scale_to;
  a.height_from = a.height_to = 0.3f;
  return AnimatedRing(p, a, "effect12.bmp");
}

EffectTask* Fx_RingFlash24(DWORD life, const D3DVECTOR& position, float height, float scroll, float scale_from,
                           float scale_to, int kind) {
  if (!Fx_Is3D()) return nullptr;
  FxRingParams p =
      Tube(height, (scale_from + scale_to) / 4, 0, height, Fx_RingColour(kind, kRingFlashExColours));
  p.position = position;
  p.life = life;
  FxRingAnim a;
  a.fade_mode = 1;
  a.scale_from = scale_from;
  a.scale_to = scale_to;
  a.u_scroll_a = a.u_scroll_b = scroll * 2;
  a.v_scroll = scroll;
  a.height_from = a.height_to = height;
  return AnimatedRing(p, a, "effect24.bmp");
}

EffectTask* Fx_RingFlashEx(DWORD life, const D3DVECTOR& position, float scale_from, float scale_to, float scroll,
                           float height_from, float height_to, int kind) {
  if (!Fx_Is3D()) return nullptr;
  FxRingParams p = Tube(height_from, 0.5f, 0, 0.3f, Fx_RingColour(kind, kRingFlashExColours));
  p.position = position;
  p.life = life;
  FxRingAnim a;
  a.fade_mode = 1;
  a.scale_from = scale_from;
  a.scale_to = scale_to;
  // Only the A edge scrolls, so the texture is twisted further along the wall as time passes. A
  // scroll of 0 also stops the spin.
  a.u_scroll_a = scroll / 10;
  a.height_from = height_from;
  a.height_to = height_to;
  return AnimatedRing(p, a, "effect06.bmp");
}

EffectTask* Fx_RingFlashEx1(DWORD life, const D3DVECTOR& position, float scroll, float height_from, float height_to,
                            int kind) {
  return Fx_RingFlashEx(life, position, 1.0f, 1.0f, scroll, height_from, height_to, kind);
}

EffectTask* Fx_Flash07(const D3DVECTOR& position, int kind) {
  if (!Fx_Is3D()) {
    Fx_LightSpiral(position, 1.0f, 2.0f, 0, 6.0f, kind);
    Fx_LightSpiral(position, 1.3f, 2.6f, 0, -4.0f, kind);
    return nullptr;
  }
  const DWORD colour = Fx_RingColour(kind, kFlash07Colours);
  EffectTask* last = nullptr;
  for (int i = 0; i < 12; ++i) {
    // Five wide rings rise quickly and turn one way; seven narrower ones rise slowly, turn the
    // other way and may start higher.
    const bool wide = i < 5;
    const float lift = static_cast<float>(GetRandom(wide ? 10 : 20)) / 20;
    FxRingParams p;
    FxRingParams_Set(&p, 32, 0, 0.4f, wide ? 1.8f : 1.2f, 0xFF000000, colour, 0, 0, 1.0f, 1.0f, kBlendAdditive, 0,
                     position.x, position.y + lift, position.z, 0, 1, 0, 0, 1, 1, 1, 2400, nullptr);
    // Each ring needs a record of its own, since each one frees its user data when it ends.
    auto* c = new FxFlash07Ring;
    c->u_speed = wide ? 9.0f : -14.0f;
    c->rise_speed = wide ? 0.85f : 0.3f;
    c->colour = colour;
    p.user_data = c;
    // A ring that cannot be made is skipped, so the result is the last one that was, and null only
    // when none was.
    if (EffectTask* t = Fx_CreateRing(p, Fx_Flash07RingUpdate, "effect07.bmp")) last = t;
  }
  return last;
}

EffectTask* Fx_Flash07OnUnit(ISprite* unit, int kind) { return Fx_Flash07(UnitPosition(unit), kind); }
