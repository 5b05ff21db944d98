/*
 * Makes lightning bolts: textured ribbons along a curve between two end points, bent toward a
 * third and roughened by random offsets. Fx_CreateBolt copies a parameter block, builds the path
 * and starts a task, and BoltProc then serves that task's update, draw and free messages. An
 * update may rebuild the path when a flicker period has passed and then runs the bolt's behaviour,
 * which fades, scales or spreads it and ends it by returning 0. Drawing makes a triangle strip
 * from the path in 3D, or a straight band of texture without it. The functions toward the end
 * choose sizes and timing from lengths and lifetimes, and join bolts into helices, bursts and
 * strikes with other effects.
 */
#include "effects/toolkit/bolt.h"

#include <cstring>
#include <new>

#include "effects/toolkit/camera.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/motions.h"
#include "effects/toolkit/rings.h"
#include "effects/toolkit/smoke.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/graphics/vector_math.h"
#include "platform/win/using.h"

namespace {

constexpr DWORD kBoltColour = 0xFFB2B2FF;
// Depths closer to zero than this count as zero, so that no size is divided by them.
constexpr float kTiny = 1e-6f;
constexpr DWORD kBoltVertexFormat = D3DFVF_TLVERTEX;  // 0x1C4

// The six spreading rates of a burst bolt, one per path point.
struct BurstRates : FxUserData {
  // A rate is the share of its distance from the origin that a point gains per second: 0.2 over 50
  // ms multiplies the point by 1.01.
  float rate[6];
};
// The spin of a helix segment, radians a second.
struct HelixSpin : FxUserData {
  float spin;
};

// Scaled, turned about the own Y axis, turned onto the up direction, then moved, as a ring is.
void PlacementMatrix(D3DMATRIX& m, const FxBoltParams& p) { Fx_RingMatrix(m, p.translation, p.up, p.y_angle, p.scale); }

// The result is a float so that the callers' divisions by 100 keep their fraction.
float Random(int n) { return static_cast<float>(GetRandom(n)); }

// Replaces the alpha byte and keeps the other three. Alpha is worked out from the age and not from
// the old alpha, so feeding the result back in at each update does not compound the fade. At age
// 300 of 400 a quarter is left, an alpha of about 64. A life of 0 stays opaque instead of dividing
// by zero.
DWORD FadedColour(DWORD colour, DWORD age, DWORD life) {
  const float left = life == 0 ? 1.0f : 1.0f - static_cast<float>(age) / static_cast<float>(life);
  return (colour & 0xFFFFFF) | (Fx_ByteOf(left * 255.0f) << 24);
}

// Turns the path into a ribbon that faces the screen. The points are projected in a pass of their
// own, because the direction at a point needs the screen positions of both its neighbours.
void DrawStrip(FxBolt* bolt) {
  D3DContext* d3d = D3D_GetContext();
  if (!d3d || !d3d->device) return;
  const FxBoltParams& p = bolt->params;
  const int n = p.segments;
  const float k = Fx_GetPixelScale(nullptr, d3d->projection);
  float w = p.width;
  D3DMATRIX m;
  if (p.transform) {
    PlacementMatrix(m, p);
    // The ribbon's width follows the mean of the x and z scale, so a scale of (0.8, 1, 0.8) also
    // narrows it to 0.8.
    w = p.width * (p.scale.x + p.scale.z) / 2;
  }
  // A path of n segments has n + 1 points. The arrays hold them because Fx_CreateBolt limits the
  // segment count; raising it later in the block would overrun them.
  D3DVECTOR screen[kBoltMaxSegments + 1];
  float depth[kBoltMaxSegments + 1];
  for (int i = 0; i <= n; ++i) {
    D3DVECTOR point = bolt->path[i];
    if (p.transform) D3D_TransformVector(point, point, m);
    D3D_ProjectToScreen(screen[i], point, &depth[i]);
  }
  D3DTLVERTEX strip[2 * (kBoltMaxSegments + 1)];
  for (int i = 0; i <= n; ++i) {
    const D3DVECTOR& s = screen[i];
    // An inner point takes the direction from its previous to its next neighbour, which smooths
    // the joints. The first and last point have one neighbour and use themselves as the other.
    const D3DVECTOR along = screen[i < n ? i + 1 : n] - screen[i > 0 ? i - 1 : 0];
    // A point at the eye has no size on the screen.
    const float half = depth[i] > kTiny || depth[i] < -kTiny ? w * k / depth[i] : 0.0f;
    // The direction is stretched to the ribbon's half width in pixels, and (-e.y, e.x) and (e.y,
    // -e.x) below are its two perpendiculars. The width in the block is thus the distance from the
    // centre line to an edge.
    const D3DVECTOR e = Fx_SafeNormalize(along) * half;
    strip[2 * i] = D3DTLVERTEX(D3DVECTOR(s.x - e.y, s.y + e.x, s.z), depth[i], p.colour, 0, p.tu1, bolt->v[i]);
    strip[2 * i + 1] = D3DTLVERTEX(D3DVECTOR(s.x + e.y, s.y - e.x, s.z), depth[i], p.colour, 0, p.tu0, bolt->v[i]);
  }
  // Two vertices per point make 2n + 2 in all: 12 vertices and 10 triangles for 5 segments.
  d3d->device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kBoltVertexFormat, strip, static_cast<DWORD>(2 * n + 2), 0);
}

// Without 3D: the texture's u band stretched or tiled from the start point's screen height down
// to the end point's, at the end point's screen x.
void Draw2D(FxBolt* bolt) {
  IDDSurface* texture = bolt->texture;
  IDDSurface* back = DD_GetBackBuffer();
  // Without a texture there is no band to draw.
  if (!texture || !back || texture->GetWidth() <= 0 || texture->GetHeight() <= 0) return;
  const FxBoltParams& p = bolt->params;
  D3DContext* d3d = D3D_GetContext();
  const float k = d3d ? Fx_GetPixelScale(nullptr, d3d->projection) : 0.0f;
  // Only the two end points matter here. The middle point and the jittered path are not read,
  // which is why BoltProc does not rebuild the path outside 3D.
  D3DVECTOR start = p.p0, end = p.p2;
  float w = p.width;
  if (p.transform) {
    D3DMATRIX m;
    PlacementMatrix(m, p);
    D3D_TransformVector(start, start, m);
    D3D_TransformVector(end, end, m);
    w = p.width * (p.scale.x + p.scale.z) / 2;
  }
  D3DVECTOR s0, s2;
  float z = 0;
  D3D_ProjectToScreen(s0, start, nullptr);
  D3D_ProjectToScreen(s2, end, &z);
  const float texture_width = static_cast<float>(texture->GetWidth());
  float h = z > kTiny || z < -kTiny ? w * k / z : 0.0f;
  // The blended blits cannot stretch, so the band takes the width of the texture's own u range. A
  // texture 128 wide with u from 0 to 0.25 gives h = 16 and a band 32 pixels wide.
  if (p.blend_mode != 0) h = (texture_width * p.tu1 - texture_width * p.tu0) / 2;
  const int left = TruncateToInt(s2.x - h), right = TruncateToInt(s2.x + h);
  const int top = TruncateToInt(s0.y), bottom = TruncateToInt(s2.y);
  // An end above the start would be a band of negative height: nothing is drawn.
  if (bottom <= top || right <= left) return;
  RECT source = {TruncateToInt(texture_width * p.tu0), 0, TruncateToInt(texture_width * p.tu1),
                 texture->GetHeight()};
  const int tile_height = source.bottom;
  // Whole tiles come first and the remainder last. A band 150 high with a texture 64 high gives
  // two tiles and a rest of 22 rows, cut from the top of the texture.
  const int tiles = (bottom - top) / tile_height, rest = (bottom - top) % tile_height;
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = 100;
  fx.dwAlphaSrcConst = p.colour >> 24;
  for (int j = 0; j <= tiles; ++j) {
    const int rows = j < tiles ? tile_height : rest;
    // A height that is an exact multiple of the tile leaves no remainder to draw.
    if (rows == 0) break;
    RECT dest = {left, top + j * tile_height, right, top + j * tile_height + rows};
    RECT from = source;
    from.bottom = rows;
    switch (p.blend_mode) {
      case kBlendOpaque: back->Blt(&dest, texture, &from, DDBLT_KEYSRC | DDBLT_WAIT, nullptr); break;
      case kBlendAlpha: back->BltAlpha(dest.left, dest.top, texture, &from, &fx); break;
      case kBlendAdditive: back->BltAdd(dest.left, dest.top, texture, &from, &fx); break;
      case kBlendInverseColour: back->BltSub(dest.left, dest.top, texture, &from, &fx); break;
      default: return;
    }
  }
}

// Returning 0 from an update ends the bolt, and the behaviour's answer is passed on for that. A
// bolt without a behaviour has nothing here to end it.
int BoltProc(EffectTask* task, int message, DWORD ms) {
  auto* bolt = static_cast<FxBolt*>(task->data);
  if (message == FXMSG_FREE) {
    // Also while paused: all tasks can be ended during a cut-in, and nothing of the bolt may
    // outlive its task.
    delete bolt->params.user_data;
    if (bolt->texture) bolt->texture->Release();
    delete bolt;
    task->data = nullptr;
    return 0;
  }
  if (Fx_IsPaused()) {
    // The age already includes this update's ms, so taking it off again holds the bolt's age still
    // during the pause.
    if (message == FXMSG_UPDATE) task->age -= ms;
    return 1;
  }
  if (message == FXMSG_UPDATE) {
    const DWORD period = bolt->params.flicker;
    // Rebuilds when the update crosses a multiple of the period. With a period of 100, an age of
    // 205 and 16 ms, 189 / 100 = 1 differs from 205 / 100 = 2. Several crossed periods still cause
    // one rebuild. It runs before the behaviour, which may change the new path.
    if (period != 0 && (task->age - ms) / period != task->age / period && Fx_Is3D()) Fx_BoltBuildPath(bolt);
    return bolt->behaviour ? bolt->behaviour(task, bolt, ms) : 1;
  }
  if (message == FXMSG_DRAW) {
    if (Fx_Is3D()) {
      D3D_SetTexture(0, bolt->texture);
      // The strip draw carries no blend settings of its own, so each bolt sets its mode before
      // DrawStrip.
      Fx_SetBlendMode(bolt->params.blend_mode, bolt->params.depth_test);
      DrawStrip(bolt);
      D3D_SetTexture(0, nullptr);
    } else {
      Draw2D(bolt);
    }
  }
  return 1;
}

// A segment of the helix from s through m to e.
EffectTask* HelixSegment(DWORD life, const D3DVECTOR& s, const D3DVECTOR& m, const D3DVECTOR& e, float width,
                         float radius, float height, float spin) {
  // The thickness, jitter and segment count all follow from f. Points 4 apart with a radius of 2
  // give f = 4, a jitter of 1 * 4 / 40 = 0.1 and 4 segments, before Fx_CreateBolt applies its
  // limits.
  const float f = Magnitude(s - e) * radius / 2;
  // If this allocation fails the segment is still made and simply does not spin. Otherwise the
  // bolt owns the data from Fx_CreateBolt on, so it is not freed here.
  HelixSpin* user = new (std::nothrow) HelixSpin();
  if (user) user->spin = spin;
  FxBoltParams block;
  FxBoltParams_Set(&block, s, m, e, f / 60 * (height / 5 * width), radius / 2 * f / 40, TruncateToInt(f),
                   life / 50 < 25 ? life / 50 : 25, kBoltColour, 0, 0, 0.25f, 0.2f, kBlendAdditive, 0, life, user);
  return Fx_CreateBolt(&block, Fx_BoltHelixUpdate, "Thunder.bmp");
}

EffectTask* BurstBolt(DWORD life, const D3DVECTOR& q0, const D3DVECTOR& q1, const D3DVECTOR& q2, float width,
                      const float (&rates)[6], const D3DVECTOR& centre) {
  BurstRates* user = new (std::nothrow) BurstRates();
  if (user)
    for (int i = 0; i < 6; ++i) user->rate[i] = rates[i];
  FxBoltParams block;
  // Five segments give six points, one per rate. The flicker period equals the life, because a
  // rebuild would throw away the spreading that Fx_BoltBurstUpdate has added to the path.
  FxBoltParams_Set(&block, q0, q1, q2, width, 0.02f, 5, life, kBoltColour, 0, 0, 0.25f, 0.2f, kBlendAdditive, 0, life,
                   user);
  EffectTask* task = Fx_CreateBolt(&block, Fx_BoltBurstUpdate, "Thunder.bmp");
  // The path is relative to the centre, so scaling its points spreads them away from the centre
  // and not from the world's origin.
  if (task) Fx_SetBoltTaskTransform(task, centre, D3DVECTOR(0, 1, 0), 0, D3DVECTOR(1, 1, 1));
  return task;
}

// A unit vector from two angles in radians: alpha turns around the Y axis and beta lifts toward
// it. Both at 0 give (1, 0, 0).
D3DVECTOR Direction(float alpha, float beta) {
  return D3DVECTOR(CosF(alpha) * CosF(beta), SinF(beta), SinF(alpha) * CosF(beta));
}

// Without flicker the period is the whole life, so the shape holds until the end. With it, a life
// of 1200 gives 12 ms, and from 2500 on the period stays at 25.
DWORD StrikeFlicker(DWORD life, int flicker) {
  if (!flicker) return life;
  return life / 100 < 25 ? life / 100 : 25;
}

// The bolt comes down from 17 units above the point, with its middle pushed sideways at half
// height. For a spread of 4, a draw of 300 gives 300 / 100 - 2 = 1 unit.
EffectTask* SkyStrike(const D3DVECTOR& point, DWORD life, float width_factor, int spread) {
  const float x = Random(spread * 100) / 100 - static_cast<float>(spread) / 2;
  const float z = Random(spread * 100) / 100 - static_cast<float>(spread) / 2;
  const D3DVECTOR top = point + D3DVECTOR(0, 17, 0);
  const D3DVECTOR middle = point + D3DVECTOR(x, 8.5f, z);
  return Fx_StrikeBolt(life, &top, &middle, &point, width_factor, 0);
}

}  // namespace

// Also switches the placement off and resets it to neutral values, so a transform has to be set
// after this call, not before.
FxBoltParams* FxBoltParams_Set(FxBoltParams* b, const D3DVECTOR& p0, const D3DVECTOR& p1, const D3DVECTOR& p2,
                               float width, float jitter, int segments, DWORD flicker, DWORD colour, float tu0,
                               float tv0, float tu1, float tv1, int blend_mode, int depth_test, DWORD life,
                               FxUserData* user_data) {
  b->p0 = p0;
  b->p1 = p1;
  b->p2 = p2;
  b->width = width;
  b->jitter = jitter;
  b->segments = segments;
  b->flicker = flicker;
  b->colour = colour;
  b->tu0 = tu0;
  b->tv0 = tv0;
  b->tu1 = tu1;
  b->tv1 = tv1;
  b->blend_mode = blend_mode;
  b->depth_test = depth_test;
  b->life = life;
  b->user_data = user_data;
  b->transform = 0;
  b->translation = D3DVECTOR(0, 0, 0);
  b->up = D3DVECTOR(0, 1, 0);
  b->y_angle = 0;
  b->scale = D3DVECTOR(1, 1, 1);
  return b;
}

// Setting the flag is what makes the drawing code apply the placement. The returned pointer refers
// to the scale inside the block and is valid as long as the block is.
D3DVECTOR* FxBoltParams_SetTransform(FxBoltParams* b, const D3DVECTOR& translation, const D3DVECTOR& up,
                                     float y_angle, const D3DVECTOR& scale) {
  b->translation = translation;
  b->up = up;
  b->y_angle = y_angle;
  b->scale = scale;
  b->transform = 1;
  return &b->scale;
}

D3DVECTOR* FxBolt_SetTransform(FxBolt* bolt, const D3DVECTOR& translation, const D3DVECTOR& up, float y_angle,
                               const D3DVECTOR& scale) {
  return bolt ? FxBoltParams_SetTransform(&bolt->params, translation, up, y_angle, scale) : nullptr;
}

FxBolt* Fx_GetBolt(EffectTask* task) { return static_cast<FxBolt*>(FxNode_Of(task, kFxNodeBolt)); }

D3DVECTOR* Fx_SetBoltTaskTransform(EffectTask* task, const D3DVECTOR& translation, const D3DVECTOR& up,
                                   float y_angle, const D3DVECTOR& scale) {
  return FxBolt_SetTransform(Fx_GetBolt(task), translation, up, y_angle, scale);
}

// Takes over the user data, but copies the block itself, so callers may pass a local one. The
// segment limits have to be applied before the path is built, since they bound its arrays and keep
// the division by the count valid.
EffectTask* Fx_CreateBolt(const FxBoltParams* params, FxBoltBehaviour behaviour, const char* texture) {
  if (!params) return nullptr;
  EffectTask* task = AllocEffectTask();
  FxBolt* bolt = task ? new (std::nothrow) FxBolt() : nullptr;
  if (!bolt) {
    delete params->user_data;  // the bolt's from the call on, also when it cannot be made
    // The task was obtained but has no bolt to run, so it is marked inactive.
    if (task) task->active = 0;
    return nullptr;
  }
  bolt->params = *params;
  FxBoltParams& p = bolt->params;
  bolt->texture = FxNode_LoadPieceTexture(texture);
  if (p.segments < kBoltMinSegments) p.segments = kBoltMinSegments;
  if (p.segments > kBoltMaxSegments) p.segments = kBoltMaxSegments;
  // BoltProc reads a period of 0 as no rebuilding, so 0 is raised to 1 here, which rebuilds on
  // each update that advances the age. Short lives rely on this: 40 / 50 is 0.
  if (p.flicker == 0) p.flicker = 1;
  bolt->behaviour = behaviour;
  Fx_BoltBuildPath(bolt);
  // The head is given addresses inside the bolt's own copy of the block, not in the caller's,
  // which may be gone once this returns.
  FxNode_SetHead(bolt, kFxNodeBolt, &p.life, &p.translation);
  FxNode_Start(task, bolt, BoltProc);
  return task;
}

// With tangents of twice p1 - p0 and twice p2 - p1 the cubic term cancels, leaving a quadratic
// curve that p1 pulls on without being touched. Halfway along, the curve is at (p0 + 2 * p1 + p2)
// / 4. The whole curve is filled in first, because the second loop looks one point ahead.
void Fx_BoltBuildPath(FxBolt* bolt) {
  if (!bolt) return;
  const FxBoltParams& p = bolt->params;
  const int n = p.segments;
  const D3DVECTOR t0 = (p.p1 - p.p0) * 2, t1 = (p.p2 - p.p1) * 2;
  const D3DVECTOR a = p.p0 * 2 - p.p2 * 2 + t0 + t1;
  const D3DVECTOR b = p.p0 * -3 + p.p2 * 3 - t0 * 2 - t1;
  const D3DVECTOR c = t0, d = p.p0;
  const int jitter_draw = TruncateToInt(p.jitter * 100);
  for (int i = 0; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    bolt->curve[i] = a * (t * t * t) + b * (t * t) + c * t + d;
    bolt->offset_length[i] = Random(jitter_draw) / 100;
    bolt->offset_angle[i] = Random(360) * kFxDegree;
  }
  // The ends are pinned to the given points without jitter, so bolts that share an end point meet
  // exactly.
  bolt->path[0] = p.p0;
  for (int i = 1; i < n; ++i) {
    D3DMATRIX facing;
    // Coinciding points have no direction; the facing is then the identity.
    D3D_SetFacingMatrix(facing, Fx_SafeNormalize(bolt->curve[i + 1] - bolt->curve[i - 1]));
    float& length = bolt->offset_length[i];
    // A second random step of up to about half the jitter either way, kept between 0 and the
    // jitter. With a jitter of 0.4 and a length of 0.3, a draw of 90 adds 0.16, and 0.46 is cut to
    // 0.4.
    length += (Random(100) - 50) * p.jitter / 100;
    if (length < 0) length = 0;
    if (length > p.jitter) length = p.jitter;
    float& angle = bolt->offset_angle[i];
    angle += (Random(10) - 5) * kFxDegree;
    D3DVECTOR offset(CosF(angle) * length, 0, SinF(angle) * length);
    D3D_TransformVector(offset, offset, facing);
    bolt->path[i] = bolt->curve[i] + offset;
  }
  bolt->path[n] = p.p2;
  // A random start makes the texture jump at each rebuild. After that v grows by a fixed step per
  // segment, so the texture is not stretched to fit the bolt's length.
  bolt->v[0] = Random(100) / 100 + p.tv0;
  for (int i = 1; i <= n; ++i) bolt->v[i] = bolt->v[i - 1] + (p.tv1 - p.tv0);
}

int Fx_BoltFade(EffectTask* task, FxBolt* bolt, DWORD) {
  if (task->age > bolt->params.life) return 0;
  bolt->params.colour = FadedColour(bolt->params.colour, task->age, bolt->params.life);
  return 1;
}

// For a life of 800, age 50 gives a size of 0.4, age 250 gives 0.8 + 0.2 * 150 / 600 = 0.85, and
// age 600 gives 0.5.
int Fx_BoltHelixUpdate(EffectTask* task, FxBolt* bolt, DWORD ms) {
  FxBoltParams& p = bolt->params;
  const DWORD life = p.life, t = task->age;
  if (t > life) return 0;
  p.colour = FadedColour(p.colour, t, life);
  const DWORD half = life / 2, eighth = life / 8, quarter = life / 4;
  // The size rises to 0.8 over the first eighth, creeps to 0.9 at half the life, starts the
  // second half at 1 and falls to 0. A life too short for halves, eighths or quarters skips the
  // steps it has no room for.
  float s;
  if (t > half)
    s = half == 0 ? 0.0f : 1.0f - static_cast<float>(t - half) / static_cast<float>(half);
  else if (t > eighth)
    s = quarter == 0 ? 0.8f : 0.8f + 0.2f * static_cast<float>(t - eighth) / static_cast<float>(3 * quarter);
  else
    s = eighth == 0 ? 0.0f : 0.8f * static_cast<float>(t) / static_cast<float>(eighth);
  // Only x and z are scaled, so the helix widens and closes around its axis while keeping its
  // height.
  p.scale = D3DVECTOR(s, 1.0f, s);
  // The cast gives null for missing user data as well as for another type, and the bolt then keeps
  // its angle.
  const auto* spin = dynamic_cast<const HelixSpin*>(p.user_data);
  if (spin) p.y_angle += static_cast<float>(ms) * spin->spin / 1000;
  return 1;
}

int Fx_BoltBurstUpdate(EffectTask* task, FxBolt* bolt, DWORD ms) {
  FxBoltParams& p = bolt->params;
  if (task->age > p.life) return 0;
  p.colour = FadedColour(p.colour, task->age, p.life);
  const auto* rates = dynamic_cast<const BurstRates*>(p.user_data);
  // The bounds cover both the path's points and the six rates. Growth multiplies the current
  // position, so it builds on itself from one update to the next.
  for (int i = 0; rates && i <= p.segments && i < 6; ++i)
    bolt->path[i] = bolt->path[i] * (1 + static_cast<float>(ms) / 1000 * rates->rate[i]);
  D3DVECTOR eye;
  Cam_GetEye(&eye);
  // The placement is turned toward the camera again at each update, so the burst keeps facing a
  // moving eye.
  p.up = eye - p.translation;
  return 1;
}

EffectTask* Fx_ThunderBolt(const FxBoltParams* params) { return Fx_CreateBolt(params, Fx_BoltFade, "thunder.bmp"); }

// For end points 17 apart and a width factor of 0.4, the width is 0.4 * 17 / 60 = 0.113, the
// jitter 0.425, the segment count 17 and the v step 0.2 / 0.4 = 0.5.
EffectTask* Fx_StrikeBolt(DWORD life, const D3DVECTOR* p0, const D3DVECTOR* p1, const D3DVECTOR* p2,
                          float width_factor, int flicker) {
  if (!p0 || !p1 || !p2) return nullptr;
  const float d = Magnitude(*p0 - *p2);
  // The v advance shrinks as the bolt widens; a bolt of no width keeps the usual advance.
  const float tv1 = width_factor != 0 ? 0.2f / width_factor : 0.2f;
  FxBoltParams block;
  FxBoltParams_Set(&block, *p0, *p1, *p2, width_factor * d / 60, d / 40, TruncateToInt(d),
                   StrikeFlicker(life, flicker), kBoltColour, 0, 0, 0.25f, tv1, kBlendAdditive, 0, life, nullptr);
  return Fx_CreateBolt(&block, Fx_BoltFade, "thunder.bmp");
}

// The middle point is the exact midpoint, so the curve is a straight line and only the jitter
// bends the bolt.
EffectTask* Fx_BoltAtoB(DWORD life, const D3DVECTOR* a, const D3DVECTOR* b, float width_factor, int flicker,
                        float jitter_factor) {
  if (!a || !b) return nullptr;
  const float d = Magnitude(*a - *b);
  FxBoltParams block;
  FxBoltParams_Set(&block, *a, (*a + *b) / 2, *b, d / 60 * width_factor, d / 40 * jitter_factor, TruncateToInt(d),
                   StrikeFlicker(life, flicker), kBoltColour, 0, 0, 0.25f, 0.2f, kBlendAdditive, 0, life, nullptr);
  return Fx_CreateBolt(&block, Fx_BoltFade, "thunder.bmp");
}

// Builds one bolt per half turn, each climbing two steps. A height of 8 with 2 turns gives a step
// of 1 and four bolts, the last from y = 6 to the axis at y = 8. The turns must not be 0, as the
// height is divided by them. The result is the last bolt made, or null if none could be.
EffectTask* Fx_BoltHelix(DWORD life, float alpha, float spin, const D3DVECTOR& centre, float width, float radius,
                         float height, float turns) {
  const float step = height / turns / 4;
  float y = 0;
  D3DVECTOR previous_end(0, 0, 0);
  EffectTask* last = nullptr;
  const float half_turns = 2 * turns;
  for (int i = 0; static_cast<float>(i) < half_turns; ++i) {
    const D3DVECTOR start = i == 0 ? D3DVECTOR(0, 0, 0) : previous_end;
    y += step;
    alpha += kFxPi / 2;
    const D3DVECTOR middle(CosF(alpha) * radius, y, SinF(alpha) * radius);
    D3DVECTOR end(0, height, 0);  // the last half turn ends at the top of the axis
    // The comparison is exact, so it picks out the last pass when twice the number of turns is a
    // whole number.
    if (static_cast<float>(i) != half_turns - 1) {
      y += step;
      alpha += kFxPi / 2;
      end = D3DVECTOR(CosF(alpha) * radius, y, SinF(alpha) * radius);
    }
    EffectTask* task = HelixSegment(life, start, middle, end, width, radius, height, spin);
    if (task) {
      // Starting at scale 0 keeps a segment from showing at full size before its first update sets
      // the scale.
      Fx_SetBoltTaskTransform(task, centre, D3DVECTOR(0, 1, 0), 0, D3DVECTOR(0, 0, 0));
      last = task;
    }
    previous_end = end;
  }
  return last;
}

EffectTask* Fx_BoltHelixRandom(DWORD life, const D3DVECTOR& centre, float radius, float height, float turns) {
  return Fx_BoltHelix(life, Random(360) * kFxPi / 180, 4 * kFxPi, centre, 1.0f, radius, height, turns);
}

// Two bolts leave the centre and return to it, each point 20 or 40 degrees further round than the
// one before. Only the second bolt's task is returned; the first runs on by itself.
EffectTask* Fx_BoltBurst(DWORD life, const D3DVECTOR& centre, float size) {
  float alpha = Random(360) * kFxPi / 180;
  const float beta = Random(360) * kFxPi / 180;
  constexpr float k20 = 0.34906587f, k40 = 0.69813174f;
  const D3DVECTOR q0 = Direction(alpha, beta) * (Random(40) / 100 + 0.01f);
  alpha += k20;
  const D3DVECTOR q1 = Direction(alpha, beta) * (Random(60) / 100 + 0.11f);
  alpha += k40;
  const D3DVECTOR q2 = Direction(alpha, beta) * (Random(60) / 100 + 0.21f);
  float rates_a[6];
  // Rates rise along the bolt, so its outer end moves fastest. A draw of 50 gives 0.1 a second at
  // the first point and 0.6 at the sixth.
  for (int i = 0; i < 6; ++i) rates_a[i] = Random(100) * 0.2f / 100 * static_cast<float>(i + 1);
  const float width = size * 3 / 80;
  BurstBolt(life, q0 * size, q1 * size, q2 * size, width, rates_a, centre);

  // Back toward the centre from the first bolt's end; the joint moves as one point.
  alpha += k40;
  const D3DVECTOR q1b = Direction(alpha, beta) * (Random(60) / 100 + 0.11f);
  alpha += k20;
  const D3DVECTOR q2b = Direction(alpha, beta) * (Random(40) / 100 + 0.01f);
  float rates_b[6];
  for (int i = 0; i < 6; ++i) rates_b[i] = Random(100) * 0.2f / 100 * static_cast<float>(6 - i);
  // Both bolts have the joint at q2 * size, and an equal rate there keeps them from drifting
  // apart.
  rates_b[0] = rates_a[5];
  return BurstBolt(life, q2 * size, q1b * size, q2b * size, width, rates_b, centre);
}

// The returned task is the bolt's alone; the one-shot effect runs separately.
EffectTask* Fx_ShockStrike(D3DVECTOR point) {
  Fx_SpawnOneShot("shock.kel", "SHOCK", point);
  return SkyStrike(point, 400, 0.4f, 4);
}

EffectTask* Fx_ExplodeStrike(D3DVECTOR point) {
  Fx_SpawnOneShot("explode3.kel", "EXPLODE", point);
  return SkyStrike(point, 800, 1.0f, 8);
}

// The bolt is 3 * 17 / 60 = 0.85 wide here, against 0.113 for Fx_ShockStrike, and lasts three
// times as long.
void Fx_ThunderStrike(D3DVECTOR point) {
  Fx_RingFlash(point, D3DVECTOR(0, 1, 0), 1.0f, 6);
  Fx_SmokeBurst("explode2.kel", "EXPLODE", point, D3DVECTOR(0, 0, 0), 0.4f);
  Fx_SpawnOneShot("thunder3.kel", "THUNDER3", point);
  Cam_Shake(500, 0.5f);
  SkyStrike(point, 1200, 3.0f, 14);
}
