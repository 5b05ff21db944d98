/*
 * Hands out sprites from a fixed pool and runs their animation code, words that list frames,
 * sounds, events and moves. CreateSprite ties a free record to a loaded definition, SetAnimation
 * points it at a named stretch of the code, and UpdateAllSprites then moves each sprite in use on
 * by the elapsed milliseconds through StepAnimation. Records share definitions through a reference
 * count, so whatever takes a record must give it back through Release. Callbacks run in the middle
 * of a step and may release or reuse the record, which is why the stepping code compares serials
 * after each one.
 */
#include "engine/sprites/sprite.h"

#include <cmath>
#include <cstring>

#include "engine/objects/nocase.h"
#include "engine/sound/sound.h"
#include "platform/win/using.h"

namespace {

ISprite g_pool[kSpritePoolSize];
uint32_t g_serial = 0;

// Skips 0 when the counter wraps, because a cleared record has serial 0.
uint32_t NextSerial() {
  if (++g_serial == 0) ++g_serial;
  return g_serial;
}

// The definition's code word at a word index; past the block the animation simply ends.
uint16_t Word(const SpriteDef* def, uint32_t at) { return at < def->code_size / 2 ? def->code[at] : kCodeEnd; }

// The low word comes first: 0x0000 followed by 0x3F80 gives 1.0.
float FloatAt(const SpriteDef* def, uint32_t at) {
  uint32_t bits = static_cast<uint32_t>(Word(def, at)) | (static_cast<uint32_t>(Word(def, at + 1)) << 16);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A callback may release its sprite, and even hand the record to a new one.
bool StillThere(const ISprite* sprite, uint32_t serial) { return sprite->def && sprite->serial == serial; }

ISprite* FreeRecord() {
  for (ISprite& s : g_pool)
    if (!s.def) return &s;
  return nullptr;
}

}  // namespace

void InitSpritePool() { std::memset(static_cast<void*>(g_pool), 0, sizeof g_pool); }

ISprite* GetSpritePool() { return g_pool; }

// The record is found before any definition is touched, so a full pool leaves the reference counts
// alone. With share set, a definition in use under the same name, case ignored, gains a reference
// instead of being loaded again. The new sprite has no flags, so it stays hidden and still until
// they are set.
ISprite* CreateSprite(const char* name, int share) {
  if (!name) return nullptr;
  ISprite* sprite = FreeRecord();
  if (!sprite) return nullptr;
  SpriteDef* defs = GetSpriteDefs();
  SpriteDef* def = nullptr;
  if (share) {
    for (int i = 0; i < kSpriteDefCount && !def; ++i)
      if (defs[i].refs > 0 && CompareNoCase(defs[i].name, name) == 0) {
        def = &defs[i];
        ++def->refs;
      }
  }
  if (!def) {
    for (int i = 0; i < kSpriteDefCount && !def; ++i)
      if (defs[i].refs <= 0) def = &defs[i];
    if (!def || !LoadSprite(name, def, share)) return nullptr;
  }
  std::memset(static_cast<void*>(sprite), 0, sizeof *sprite);
  sprite->def = def;
  sprite->alpha = 255;
  sprite->serial = NextSerial();
  return sprite;
}

// The copy takes over the animation position, callbacks and user values. It needs its own
// reference, since both sprites will release the definition, and its own serial.
ISprite* ISprite::Clone(const ISprite* source) {
  if (!source || !source->def) return nullptr;
  ISprite* sprite = FreeRecord();
  if (!sprite) return nullptr;
  *sprite = *source;
  ++sprite->def->refs;
  sprite->serial = NextSerial();
  return sprite;
}

// Clearing the record makes its definition null, and that alone marks it free for FreeRecord.
void ISprite::Release(ISprite* sprite) {
  if (!sprite) return;
  if (sprite->def) ReleaseSpriteDef(sprite->def);
  std::memset(static_cast<void*>(sprite), 0, sizeof *sprite);
}

void ReleaseAllSprites() {
  for (ISprite& s : g_pool)
    if (s.def) ISprite::Release(&s);
}

int ReleaseSpriteOnEnd(ISprite* sprite, int, uintptr_t) {
  ISprite::Release(sprite);
  return 0;
}

// Zero milliseconds only allows the sprites to be drawn again. A sprite that a callback creates in
// a later record is still stepped in this same round.
void UpdateAllSprites(DWORD ms) {
  if (!ms) {
    ClearDrawnMarks();
    return;
  }
  for (ISprite& s : g_pool) s.StepAnimation(ms);
}

// An unknown name returns 0 and leaves the current animation running. Callbacks can run inside the
// first step, so the sprite may be gone even when this returns 1.
int ISprite::SetAnimation(const char* name, DWORD new_flags, DWORD start_ms) {
  if (!def) return 0;
  const int at = FindSpriteAnimation(def, name);
  if (at < 0) return 0;
  std::strncpy(label, name, sizeof label - 1);
  label[sizeof label - 1] = '\0';
  code_start = code_cursor = static_cast<uint32_t>(at);
  // The new animation's frames come from its own lists only.
  frame_cursor = 0;
  frame = -1;
  frame_time = kSpriteFrameTime;
  move = D3DVECTOR(0, 0, 0);
  elapsed = list_duration = list_timer = frame_timer = 0;
  // Replaces all the flags, so a sprite shown earlier is hidden unless the new flags include
  // kSpriteVisible.
  flags = new_flags;
  // With 0 this reads the first list and shows its first frame; with 50 and three frames of 20 ms
  // it goes straight to the third.
  StepAnimation(start_ms);
  return 1;
}

// Works in two stages: the first loop reads code until the current list covers the time passed,
// the second shows the frames that are due. The drawn mark is cleared even for a sprite that is
// not animating, so that it is drawn again.
void ISprite::StepAnimation(DWORD ms) {
  if (!def) return;
  drawn = 0;
  if (!code_start || !(flags & kSpriteAnimating)) return;
  const uint32_t me = serial;
  elapsed += ms;
  list_timer += ms;
  frame_timer += ms;
  bool fresh = false;
  DWORD rest = ms;
  // Whether the reading has come round from the first code word without the lists adding time.
  bool whole_pass = code_cursor == code_start;
  DWORD pass_time = 0;

  for (;;) {
    if (rest != 0 && list_timer <= list_duration) break;
    if (rest != 0) {
      // Time beyond the old list counts towards the next: at 70 ms in a 60 ms list, the new one
      // starts 10 ms in.
      list_timer -= list_duration;
      frame_timer = list_timer;
    }
    bool read = false;
    if (Word(def, code_cursor) == kCodeEnd) {
      read = true;
      if (end_callback) {
        const int answer = end_callback(this, static_cast<int>(list_timer), end_user);
        // A callback that starts another animation should answer 0 to leave it as started;
        // otherwise the reading goes on here and rewinds it.
        if (!answer || !StillThere(this, me)) return;
      }
      code_cursor = code_start;
      frame_time = kSpriteFrameTime;
      list_duration = 0;
      rest = elapsed = frame_timer = list_timer;
      // The reading still goes on from the start, so a one-shot animation whose end callback does
      // not stop it returns to its opening frames.
      if (!(flags & kSpriteLoop)) flags &= ~kSpriteAnimating;
      // A pass that adds no time would come round for ever.
      if (whole_pass && pass_time == 0) {
        flags &= ~kSpriteAnimating;
        break;
      }
      whole_pass = true;
      pass_time = 0;
    }
    if (Word(def, code_cursor) == kCodeFrameTime) {
      read = true;
      frame_time = Word(def, code_cursor + 1);
      code_cursor += 2;
    }
    DWORD n = 0;
    if (Word(def, code_cursor) == kCodeList) {
      read = true;
      // Frames not yet shown from the previous list are dropped here, along with their sounds,
      // events and moves.
      frame_cursor = code_cursor + 1;
      uint32_t at = frame_cursor;
      // Only frame numbers take time; sounds and events are skipped with their operands. Frame,
      // sound, operand, frame counts as 2, which at 20 ms lasts 40 ms.
      for (uint16_t w = Word(def, at); w != kCodeListEnd; w = Word(def, at)) {
        if (w < kCodeFirst) {
          ++n;
          ++at;
        } else if (w == kCodeSound || w == kCodeEvent) {
          at += 2;
        } else {
          break;
        }
      }
      code_cursor = Word(def, at) == kCodeListEnd ? at + 1 : at;
      list_duration = n * frame_time;
      pass_time += list_duration;
    }
    if (Word(def, code_cursor) == kCodeMove) {
      read = true;
      D3DVECTOR by(0, 0, 0);
      if (def->is_3d) {
        by = D3DVECTOR(FloatAt(def, code_cursor + 1), FloatAt(def, code_cursor + 3), FloatAt(def, code_cursor + 5));
        code_cursor += 7;
      } else {
        by = D3DVECTOR(static_cast<int16_t>(Word(def, code_cursor + 1)), static_cast<int16_t>(Word(def, code_cursor + 2)),
                       0);
        code_cursor += 3;
      }
      // A move over no frames is no move.
      move = n ? by / static_cast<float>(n) : D3DVECTOR(0, 0, 0);
    }
    if (!read) {
      // Nothing here the reading knows: stop rather than spin.
      flags &= ~kSpriteAnimating;
      break;
    }
    fresh = true;
    // A step of no time reads just once, enough to have a first frame to show.
    if (rest == 0) break;
  }

  if (ms != 0 && step_callback) {
    const int answer = step_callback(this, static_cast<int>(ms), step_user);
    if (!answer || !StillThere(this, me)) return;
  }

  // A freshly read list shows its first frame at once; later frames each use up one frame time,
  // and a long step can show several.
  while (frame_cursor && (fresh || frame_timer > frame_time)) {
    for (uint16_t w = Word(def, frame_cursor); w == kCodeSound || w == kCodeEvent; w = Word(def, frame_cursor)) {
      const uint16_t operand = Word(def, frame_cursor + 1);
      frame_cursor += 2;
      if (w == kCodeSound) {
        if (operand < def->sound_count && def->sounds[operand]) {
          LPDIRECTSOUNDBUFFER buffer = def->sounds[operand];
          // Full volume gives 0, 50 gives -5000 and 0 gives -10000, DirectSound's silence.
          buffer->SetVolume(SoundVolume * 10000 / 100 - 10000);
          // Playing a buffer that is already playing does not rewind it, so the position is reset
          // first.
          buffer->SetCurrentPosition(0);
          DS_Play(buffer, 0);
        }
      } else if (event_callback) {
        const int answer = event_callback(this, operand, event_user);
        // Must come before the release below, which would otherwise free a new sprite that has
        // taken this record.
        if (!StillThere(this, me)) return;
        if (!answer) {
          Release(this);
          return;
        }
      }
    }
    const uint16_t next = Word(def, frame_cursor);
    if (next >= kCodeFirst) break;  // the list has shown its last frame
    if (!fresh) frame_timer -= frame_time;
    frame = next;
    ++frame_cursor;
    if (def->is_3d) {
      world += move;
    } else {
      // 2D steps drop their fraction, towards zero in both directions: 2.5 moves by 2 and -2.5 by
      // -2.
      x += std::trunc((flags & kSpriteMirrorLeftRight) ? -move.x : move.x);
      y += std::trunc((flags & kSpriteMirrorTopBottom) ? -move.y : move.y);
    }
    fresh = false;
  }
}

ISprite* ISprite::Show(int on) {
  if (on)
    flags |= kSpriteVisible;
  else
    flags &= ~kSpriteVisible;
  return this;
}

// Stopping also halts the animation's clock, so it later resumes at the same point.
ISprite* ISprite::SetAnimating(int on) {
  if (on)
    flags |= kSpriteAnimating;
  else
    flags &= ~kSpriteAnimating;
  return this;
}

void ISprite::GetXYZ(float* out_x, float* out_y, float* out_z) const {
  *out_x = world.x;
  *out_y = world.y;
  *out_z = world.z;
}

// Also resets the depth to 0.
ISprite* ISprite::SetScreenPos(int to_x, int to_y) { return SetScreenPos(to_x, to_y, 0.0f); }

// For a visible 3D sprite, DrawAllSprites overwrites these values with the projected world
// position.
ISprite* ISprite::SetScreenPos(int to_x, int to_y, float to_depth) {
  x = static_cast<float>(to_x);
  y = static_cast<float>(to_y);
  depth = to_depth;
  return this;
}

void ISprite::GetScreenPos(int* out_x, int* out_y) const {
  *out_x = static_cast<int>(x);
  *out_y = static_cast<int>(y);
}

void ISprite::GetScreenPos(int* out_x, int* out_y, float* out_depth) const {
  GetScreenPos(out_x, out_y);
  *out_depth = depth;
}

ISprite* ISprite::SetAlpha(int a) {
  alpha = a < 0 ? 0 : (a > 255 ? 255 : a);
  return this;
}

ISprite* ISprite::SetBlendMode(int mode) {
  blend_mode = mode;
  return this;
}

// A null function turns the callback off; the user value is handed back with each call.
void ISprite::SetUpdateCallback(SpriteCallback fn, uintptr_t user) {
  step_callback = fn;
  step_user = user;
}

void ISprite::SetEndCallback(SpriteCallback fn, uintptr_t user) {
  end_callback = fn;
  end_user = user;
}

void ISprite::SetEventCallback(SpriteCallback fn, uintptr_t user) {
  event_callback = fn;
  event_user = user;
}
