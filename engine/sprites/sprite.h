// Sprite instances: one fixed pool of 256 records, each showing one definition (sprite_file.h)
// at a screen position (2D) or a world position (3D), playing one named animation at a time,
// and drawing its current frame's parts (sprite_draw.cpp).
#pragma once

#include <cstdint>

#include "engine/graphics/surface.h"
#include "engine/sprites/sprite_file.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

constexpr int kSpritePoolSize = 256;

// Sprite flags.
constexpr win::DWORD kSpriteVisible = 0x01;
constexpr win::DWORD kSpriteMirrorLeftRight = 0x02;
constexpr win::DWORD kSpriteMirrorTopBottom = 0x04;
constexpr win::DWORD kSpriteAnimating = 0x08;
constexpr win::DWORD kSpriteLoop = 0x10;

constexpr win::DWORD kSpriteFrameTime = 20;  // milliseconds a frame until the code says otherwise

class ISprite;
// (sprite, value, user value): the step callback's value is the milliseconds of the update,
// the end callback's the milliseconds left over beyond the end, the event callback's the event
// number 0 to 2. A 0 answer of the end or event callback ends the step (an event callback's also
// releases the sprite).
using SpriteCallback = int (*)(ISprite* sprite, int value, uintptr_t user);

// A pool record, free while its definition is null; all zero when free.
class ISprite {
 public:
  static ISprite* Clone(const ISprite* source);
  // Null is ignored.
  static void Release(ISprite* sprite);

  int SetAnimation(const char* label, win::DWORD flags, win::DWORD start_ms);
  void StepAnimation(win::DWORD ms);

  ISprite* Show(int on);
  int IsVisible() const { return (flags & kSpriteVisible) ? 1 : 0; }
  ISprite* SetAnimating(int on);
  int IsAnimating() const { return (flags & kSpriteAnimating) ? 1 : 0; }
  void SetPos3D(float x, float y, float z) { world = win::D3DVECTOR(x, y, z); }
  void GetPos3D(win::D3DVECTOR* out) const { *out = world; }
  void GetXYZ(float* x, float* y, float* z) const;
  ISprite* SetScreenPos(int x, int y);
  ISprite* SetScreenPos(int x, int y, float depth);
  void GetScreenPos(int* x, int* y) const;
  void GetScreenPos(int* x, int* y, float* depth) const;
  ISprite* SetAlpha(int a);
  int GetAlpha() const { return alpha; }
  ISprite* SetBlendMode(int mode);
  const char* GetAnimation() const { return label; }
  win::DWORD GetAnimTime() const { return elapsed; }
  void SetUpdateCallback(SpriteCallback fn, uintptr_t user);
  void SetEndCallback(SpriteCallback fn, uintptr_t user);
  void SetEventCallback(SpriteCallback fn, uintptr_t user);

  // Drawing (sprite_draw.cpp).
  void Draw(IDDSurface* surface);
  void GetRect(win::RECT* rect) const;

  SpriteDef* def;
  win::DWORD flags;
  win::D3DVECTOR world;
  float x;
  float y;
  float depth;  // larger is drawn first, that is behind
  win::D3DVECTOR move;  // moved with each new frame
  win::DWORD elapsed;
  win::DWORD list_duration;
  win::DWORD list_timer;
  int frame;
  win::DWORD frame_time;
  win::DWORD frame_timer;
  char label[kSpriteNameLength];
  // Word indexes into the definition's code; code_start 0 means no animation is set (word 0 is
  // always the first entry's size), frame_cursor 0 means no frame list has been read.
  uint32_t code_start;
  uint32_t code_cursor;
  uint32_t frame_cursor;
  win::RECT drawn_rect;
  int drawn;
  int blend_mode;
  int alpha;
  SpriteCallback step_callback;
  uintptr_t step_user;
  SpriteCallback end_callback;
  uintptr_t end_user;
  SpriteCallback event_callback;
  uintptr_t event_user;
  // Tells a callback's caller whether the record still holds the same sprite.
  uint32_t serial;
  int character_id;
};

void InitSpritePool();
ISprite* CreateSprite(const char* name, int share);
void UpdateAllSprites(win::DWORD ms);
void ReleaseAllSprites();
// An end callback for one-shot animations: releases the sprite and answers 0.
int ReleaseSpriteOnEnd(ISprite* sprite, int value, uintptr_t user);
// The pool, for drawing and tests.
ISprite* GetSpritePool();

// Drawing (sprite_draw.cpp).
void DrawAllSprites();
// Orders the list by depth, largest first, as DrawAllSprites draws it: for each position i and
// each later position j in turn, entries i and j change places when j's depth is strictly
// greater than i's. depth[k] is list[k]'s depth, and moves with it.
void SortSpritesByDepth(ISprite** list, float* depth, int n);
void ClearDrawnMarks();
// The vertex capacity of the 3D batches, which stays grown from one frame to the next.
int GetSpriteVertexCapacity();
