// Sprite files (".kel" in the sprite folder): their images, parts and animations, read into the
// definition cache (64 entries) with their pictures in the image cache (128 entries), both shared
// by reference count. The animation texts are compiled here into the code words that the
// animation step runs.
#pragma once

#include <cstdint>

#include "engine/graphics/surface.h"
#include "platform/dsound/dsound.h"
#include "platform/win/types.h"

constexpr int kSpriteDefCount = 64;
constexpr int kSpriteImageCount = 128;
constexpr int kSpriteFileImages = 32;   // images one file may hold
constexpr int kSpriteSounds = 64;       // sounds one definition may hold
constexpr int kSpriteNameLength = 32;   // names and labels, terminator included
constexpr int kSpriteSoundNameLength = 64;
constexpr win::DWORD kSpriteCodeBlock = 0x10000;  // bytes of compiled animations a file may make

// Code words of the compiled animations. Frame numbers are the words below kCodeFirst.
constexpr uint16_t kCodeEnd = 0xFFFF;
constexpr uint16_t kCodeFrameTime = 0xFFFE;
constexpr uint16_t kCodeList = 0xFFFD;
constexpr uint16_t kCodeMove = 0xFFFC;
constexpr uint16_t kCodeSound = 0xFF04;
constexpr uint16_t kCodeEvent = 0xFF03;
constexpr uint16_t kCodeListEnd = 0xFF01;
constexpr uint16_t kCodeFirst = 0xFF00;

// Sizes of the file's records.
constexpr int kKelHeaderSize = 12;
constexpr int kKelImageEntrySize = 256;
constexpr int kKelImageNameSize = 252;
constexpr int kKelRecordSize = 8;
constexpr int kKelPartEntrySize = 16;
constexpr int kKelAnimationEntrySize = 36;

struct SpriteImage {
  int refs;  // free at 0 or below
  IDDSurface* surface;
  int mode;  // draw mode 0 to 4 from the image entry
};

struct SpritePart {
  uint16_t frame;
  int image;
  int offset_x;
  int offset_y;
  win::RECT source;
};

struct SpriteDef {
  int refs;  // free at 0 or below
  char name[kSpriteNameLength];
  int image_count;
  int part_count;
  int record_count;
  int animation_count;
  int sound_count;
  int is_3d;  // "KEX3"
  SpriteImage* images[kSpriteFileImages];
  win::LPDIRECTSOUNDBUFFER sounds[kSpriteSounds];
  SpritePart* parts;  // part_count records, local heap
  uint16_t* code;     // compiled animations, local heap
  win::DWORD code_size;  // bytes
};

win::BOOL LoadSprite(const char* name, SpriteDef* def, int share);
SpriteImage* LoadSpriteImage(const char* name, int mode, int is_3d, int share);
// Returns the previous value; the switch starts on.
int SetSprite3D(int on);
int GetSprite3D();
void ReleaseSpriteDef(SpriteDef* def);
void ReleaseSpriteImage(SpriteImage* image);

// The caches, for the instance pool and for tests.
SpriteDef* GetSpriteDefs();
SpriteImage* GetSpriteImages();

// Compiles one animation text into out (capacity words), loading its sounds into def (which
// may be null: sounds are then skipped). Returns the number of words written, without the end
// word; 0 when the text is discarded (the caller then writes only the end word) and -1 when the
// code would not fit. label names the animation in log lines.
int CompileAnimationText(SpriteDef* def, const char* label, const char* text, int length, uint16_t* out,
                         int capacity);

// The compiled entry of the animation named label (without regard to case): the word index of
// its first code word in def->code, or -1.
int FindSpriteAnimation(const SpriteDef* def, const char* label);

// Whether a name from a sprite file stays inside its folder: no "..", no separator, no drive.
bool IsPlainSpriteName(const char* name);
