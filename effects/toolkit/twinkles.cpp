/*
 * Animates short-lived sprites along simple paths, with one task and one heap-allocated state for
 * each effect. A start function gets both from NewState and rolls random start times and angles.
 * The burst and spiral procedures then create each sprite when its time comes, move and fade it
 * for one second and release it. The fountain procedure only launches its sprites and keeps no
 * hold on them. All three procedures do their work on the update message, ignore the draw message
 * and free the state on any other message.
 */
#include "effects/toolkit/twinkles.h"

#include <cstdio>
#include <new>

#include "effects/toolkit/helpers.h"
#include "effects/toolkit/motions.h"
#include "engine/files/system_report.h"
#include "platform/win/using.h"

namespace {

constexpr int kSparkles = 28;
// Covers the latest sparkle: a start of at most 1199 plus 1000 ms ends at 2199. A longer
// kSparkleLife or a wider range of start times needs a larger value here, or the last sparkles are
// cut off.
constexpr DWORD kBurstLife = 2200;
// The same sum for the spiral: 1799 plus 1000 ends at 2799.
constexpr DWORD kSpiralLife = 2800;
constexpr DWORD kSparkleLife = 1000;
constexpr int kSubtract = 3;  // sprite blend mode
constexpr const char* kTwinkleFile = "twinkle.kel";

// Indexed by kind. Kind 8 shares the motion of kind 6 and differs only in its subtractive blend,
// which MakeTwinkle sets.
constexpr const char* kTwinkleMotions[9] = {"TWINKLE_R", "TWINKLE_G", "TWINKLE_B", "TWINKLE_Y", "TWINKLE_P",
                                            "TWINKLE_O", "TWINKLE_W", "TWINKLE_S", "TWINKLE_W"};
// This table has one more kind than the twinkles, and here it is kind 9, not 8, that reuses the
// file of kind 6 and is drawn subtractively.
constexpr const char* kLightFiles[10] = {"light_r.kel", "light_g.kel", "light_b.kel", "light_y.kel", "light_p.kel",
                                         "light_o.kel", "light_w.kel", "light_s.kel", "light_f.kel", "light_w.kel"};
constexpr const char* kLightSizes[3] = {"SS", "S", "M"};

float Degrees(int d) { return static_cast<float>(d) * kFxDegree; }

struct BurstSparkle {
  // Null before the sparkle's start and again after its end; in between the state owns it.
  ISprite* sprite;
  // Advances with every update while the sparkle is alive, whereas the elevation and the reach
  // stay as they were rolled.
  float azimuth;
  float elevation;
  float reach;
  DWORD start;
  DWORD end;
};

struct TwinkleBurst {
  D3DVECTOR centre;
  DWORD life;
  int inward;
  float angular_speed;  // rad/s
  int kind;
  BurstSparkle sparkles[kSparkles];
};

struct SpiralSparkle {
  ISprite* sprite;
  float angle;
  DWORD start;
  DWORD end;
};

struct TwinkleSpiral {
  D3DVECTOR centre;
  DWORD life;
  int direction;
  float angular_speed;
  float radius;
  float height;
  int kind;
  int light;  // light sparkles rather than twinkles
  SpiralSparkle sparkles[kSparkles];
};

struct FountainSparkle {
  DWORD start;
  // 0 or 1, kept as an int so that FountainProc can add the flags up.
  int thrown;
};

struct TwinkleFountain {
  D3DVECTOR position;
  float scale;
  char motion[32];
  FountainSparkle sparkles[4];
  int kind;
};

// A twinkle of the kind: its motion started (none for kind 9), subtractive for kind 8.
ISprite* MakeTwinkle(int kind) {
  ISprite* sprite = CreateSprite(kTwinkleFile, 1);
  if (!sprite) return nullptr;
  if (const char* motion = Fx_TwinkleMotion(kind)) sprite->SetAnimation(motion, kFxPlayLooping, 0);
  if (kind == 8) sprite->SetBlendMode(kSubtract);
  return sprite;
}

ISprite* MakeLightSparkle(int kind) {
  const char* file = Fx_LightSpriteFile(kind);
  if (!file) return nullptr;
  ISprite* sprite = CreateSprite(file, 1);
  if (!sprite) return nullptr;
  sprite->SetAnimation(kLightSizes[GetRandom(3)], kFxPlayLooping, 0);
  if (kind == 9) sprite->SetBlendMode(kSubtract);
  return sprite;
}

// How far a sparkle is through its second, 0..1.
float Progress(DWORD age, DWORD start, DWORD end) {
  // The ages are unsigned, so callers must check age against start first or the difference wraps.
  // The divisor is the sparkle life of 1000 and cannot be zero: start 300, end 1300 and age 800
  // give 0.5.
  return static_cast<float>(age - start) / static_cast<float>(end - start);
}

// At f = 0.25 a sparkle that fades in gets 63.75 and one that fades out 191.25, before the
// conversion to a byte.
int FadeAlpha(float f, int fading_in) {
  return static_cast<int>(Fx_ByteOf(fading_in ? f * 255.0f : 255.0f - f * 255.0f));
}

// Serves both states whose sparkles hold a sprite; the fountain's have none.
template <typename State>
void ReleaseSprites(State* state) {
  for (auto& s : state->sparkles) {
    ISprite::Release(s.sprite);
    s.sprite = nullptr;
  }
}

int BurstProc(EffectTask* task, int message, DWORD ms) {
  auto* b = static_cast<TwinkleBurst*>(task->data);
  if (message == FXMSG_DRAW) return 1;
  if (message != FXMSG_UPDATE) {
    ReleaseSprites(b);
    delete b;
    task->data = nullptr;
    return 0;
  }
  const DWORD age = task->age;
  // The state is not freed here. That is left to the branch above, when the closing message comes.
  if (age > b->life) return 0;
  // Milliseconds times radians per second: at speed 1 a 16 ms update turns the sparkles by about
  // 0.036 radians.
  const float turn = static_cast<float>(ms) * b->angular_speed / 1000.0f;
  for (BurstSparkle& s : b->sparkles) {
    if (age < s.start) continue;
    if (age <= s.end) {
      // A sprite that cannot be made is tried again on the next update, as long as the sparkle's
      // second lasts.
      if (!s.sprite && !(s.sprite = MakeTwinkle(b->kind))) continue;
      float f = Progress(age, s.start, s.end);
      s.sprite->SetAlpha(FadeAlpha(f, b->inward));
      s.azimuth += turn;
      // Flipped only after the alpha has been taken from it. An inward sparkle thus starts
      // invisible at full reach and arrives opaque at the centre.
      if (b->inward) f = 1.0f - f;
      const float d = f * s.reach;
      const D3DVECTOR p = b->centre + D3DVECTOR(CosF(s.elevation) * d * CosF(s.azimuth), SinF(s.elevation) * d,
                                                CosF(s.elevation) * d * SinF(s.azimuth));
      s.sprite->SetPos3D(p.x, p.y, p.z);
    } else if (s.sprite) {
      ISprite::Release(s.sprite);
      // Clearing the pointer keeps later updates, and the final ReleaseSprites, from releasing the
      // sprite twice.
      s.sprite = nullptr;
    }
  }
  return 1;
}

// Follows the same course as BurstProc, but on a cylinder: the radius is fixed, the angle turns
// and the height follows the sparkle's progress.
int SpiralProc(EffectTask* task, int message, DWORD ms) {
  auto* sp = static_cast<TwinkleSpiral*>(task->data);
  if (message == FXMSG_DRAW) return 1;
  if (message != FXMSG_UPDATE) {
    ReleaseSprites(sp);
    delete sp;
    task->data = nullptr;
    return 0;
  }
  const DWORD age = task->age;
  if (age > sp->life) return 0;
  const float turn = static_cast<float>(ms) * sp->angular_speed / 1000.0f;
  for (SpiralSparkle& s : sp->sparkles) {
    if (age < s.start) continue;
    if (age <= s.end) {
      if (!s.sprite && !(s.sprite = sp->light ? MakeLightSparkle(sp->kind) : MakeTwinkle(sp->kind))) continue;
      const float f = Progress(age, s.start, s.end);
      s.sprite->SetAlpha(FadeAlpha(f, sp->direction));
      s.angle += turn;
      // With a height of 2.2 and f = 0.25, a rising sparkle is at 0.55 and a sinking one at 1.65
      // above the centre.
      const float h = sp->direction ? 1.0f - f : f;
      const D3DVECTOR p = sp->centre + D3DVECTOR(CosF(s.angle) * sp->radius, h * sp->height, SinF(s.angle) * sp->radius);
      s.sprite->SetPos3D(p.x, p.y, p.z);
    } else if (s.sprite) {
      ISprite::Release(s.sprite);
      s.sprite = nullptr;
    }
  }
  return 1;
}

int FountainProc(EffectTask* task, int message, DWORD) {
  auto* f = static_cast<TwinkleFountain*>(task->data);
  if (message == FXMSG_DRAW) return 1;
  if (message != FXMSG_UPDATE) {
    delete f;  // the thrown sprites are on their own
    task->data = nullptr;
    return 0;
  }
  int thrown = 0;
  for (FountainSparkle& s : f->sparkles) {
    // The test is strict, so the sparkle with start 0 goes on the first update whose age is above
    // 0.
    if (!s.thrown && s.start < task->age) {
      const float theta = Degrees(GetRandom(360));
      const float phi = Degrees(GetRandom(360));
      const D3DVECTOR dir(CosF(theta) * CosF(phi), SinF(phi), SinF(theta) * CosF(phi));
      const float r = static_cast<float>(GetRandom(100)) * f->scale / 100.0f;
      // The offset, the throw and the downward pull all carry the scale, so a larger fountain
      // keeps the same shape. The added (0, 3, 0) outweighs the unit vector dir, so even a sparkle
      // that drew a downward direction is thrown up.
      ISprite* sprite = Fx_SpawnMoving(kTwinkleFile, f->motion, f->position + dir * r,
                                       (dir + D3DVECTOR(0, 3, 0)) * f->scale, D3DVECTOR(0, -8, 0) * f->scale);
      if (sprite && f->kind == 8) sprite->SetBlendMode(kSubtract);
      // Set even when no sprite could be made; otherwise the count would never reach four and the
      // task would not end.
      s.thrown = 1;
    }
    thrown += s.thrown;
  }
  // The 4 must match the length of the sparkles array.
  return thrown == 4 ? 0 : 1;
}

// The pool is asked first, so a full pool draws no random numbers and makes nothing.
template <typename State>
State* NewState(EffectTask** task_out, EffectTaskProc proc) {
  EffectTask* task = AllocEffectTask();
  *task_out = task;
  if (!task) return nullptr;
  auto* state = new (std::nothrow) State{};
  if (!state) {
    task->active = 0;  // never given a procedure: hand the slot back
    *task_out = nullptr;
    return nullptr;
  }
  // Both fields are set only once the state exists, so the procedure never starts without its
  // data.
  task->data = state;
  task->proc = proc;
  return state;
}

// Shared by the twinkle and the light spirals, which differ only in the light flag and in where
// the height comes from.
EffectTask* StartSpiral(const D3DVECTOR& centre, int direction, float spin, float radius, float height, int kind,
                        int light) {
  EffectTask* task = nullptr;
  auto* sp = NewState<TwinkleSpiral>(&task, SpiralProc);
  if (!sp) return nullptr;
  *sp = TwinkleSpiral{centre, kSpiralLife, direction, spin * 2.6179938f, radius, height, kind, light, {}};
  for (SpiralSparkle& s : sp->sparkles) {
    s.angle = Degrees(GetRandom(360));
    s.start = static_cast<DWORD>(GetRandom(1800));
    s.end = s.start + kSparkleLife;
  }
  return task;
}

// Without a unit the result is (0, 0.4, 0).
D3DVECTOR AboveUnit(ISprite* unit) {
  D3DVECTOR p(0, 0, 0);
  if (unit) unit->GetPos3D(&p);
  return p + D3DVECTOR(0, 0.4f, 0);
}

}  // namespace

const char* Fx_TwinkleMotion(int kind) { return kind >= 0 && kind <= 8 ? kTwinkleMotions[kind] : nullptr; }
const char* Fx_LightSpriteFile(int kind) { return kind >= 0 && kind <= 9 ? kLightFiles[kind] : nullptr; }

EffectTask* Fx_TwinkleBurst(const D3DVECTOR& centre, int inward, float speed, int kind) {
  EffectTask* task = nullptr;
  auto* b = NewState<TwinkleBurst>(&task, BurstProc);
  if (!b) return nullptr;
  *b = TwinkleBurst{centre, kBurstLife, inward, speed * 2.268928f, kind, {}};
  for (BurstSparkle& s : b->sparkles) {
    s.azimuth = Degrees(GetRandom(358) + 1);
    // From -90 to 89 degrees, so that the burst fills a whole sphere.
    s.elevation = Degrees(GetRandom(180) - 90);
    // From 2.0 to 3.8 in steps of 0.2.
    s.reach = static_cast<float>(GetRandom(10)) / 5.0f + 2.0f;
    s.start = static_cast<DWORD>(GetRandom(1200));
    s.end = s.start + kSparkleLife;
  }
  return task;
}

EffectTask* Fx_TwinkleBurstOnUnit(ISprite* unit, int inward, float speed, int kind) {
  return Fx_TwinkleBurst(AboveUnit(unit), inward, speed, kind);
}

EffectTask* Fx_TwinkleFountain(const D3DVECTOR& position, float scale, int kind) {
  EffectTask* task = nullptr;
  auto* f = NewState<TwinkleFountain>(&task, FountainProc);
  if (!f) return nullptr;
  *f = TwinkleFountain{position, scale, {}, {}, kind};
  // The name is copied into the state, cut to 31 characters if need be. A kind without a motion
  // leaves the buffer as the zeros set above.
  if (const char* motion = Fx_TwinkleMotion(kind)) std::snprintf(f->motion, sizeof f->motion, "%s", motion);
  f->sparkles[0].start = 0;
  for (int i = 1; i < 4; ++i) f->sparkles[i].start = static_cast<DWORD>(GetRandom(700));
  return task;
}

EffectTask* Fx_TwinkleSpiral(const D3DVECTOR& centre, int direction, float spin, float radius, int kind) {
  return StartSpiral(centre, direction, spin, radius, 2.2f, kind, 0);
}

EffectTask* Fx_TwinkleSpiralAt(const D3DVECTOR& centre, int direction, float spin, int kind) {
  return Fx_TwinkleSpiral(centre, direction, spin, 1.0f, kind);
}

// Unlike the burst on a unit, this starts at the unit's own position, without the 0.4 lift, since
// the spiral already extends upwards.
EffectTask* Fx_TwinkleSpiralOnUnit(ISprite* unit, int direction, float spin, int kind) {
  D3DVECTOR p(0, 0, 0);
  if (unit) unit->GetPos3D(&p);
  return Fx_TwinkleSpiralAt(p, direction, spin, kind);
}

EffectTask* Fx_LightSpiral(const D3DVECTOR& centre, float radius, float height, int direction, float spin, int kind) {
  return StartSpiral(centre, direction, spin, radius, height, kind, 1);
}
