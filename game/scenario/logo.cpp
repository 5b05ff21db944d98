// The maker's logo: one stage change per frame at most; stage 0 goes straight on into stage 1.
#include "game/scenario/logo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "engine/sound/sound.h"
#include "engine/sprites/sprite.h"
#include "game/scenario/scene.h"
#include "game/shell/shell.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

constexpr const char* kLogoFile = "bwl.kel";
constexpr DWORD kLoopFlags = kSpriteVisible | kSpriteAnimating | kSpriteLoop;  // 25
constexpr int kEndStage = 12;

// Runs from 0, where nothing has been created yet, through the timed stages up to kEndStage, whose
// frame sets it back to 0.
int g_stage = 0;
// Milliseconds spent in the current stage.
uint32_t g_timer = 0;
ISprite* g_logo = nullptr;
ISprite* g_character = nullptr;
// The sprites' serials when made: a run left half-way may outlive them (leaving the screens
// releases every sprite, and the records are then made into others).
uint32_t g_logo_serial = 0;
uint32_t g_character_serial = 0;

// DirectSound counts volume in hundredths of a decibel below full: a setting of 100 gives 0, 80
// gives -2000 and 0 gives -10000, which is silence.
void PlayLogoSound(const char* name) {
  DS_PlaySound(GetPath(PATH_SOUND, name), TheShell().settings.sound_volume * 100 - 10000, nullptr, nullptr);
}

void Animate(ISprite* sprite, const char* animation) {
  if (sprite) sprite->SetAnimation(animation, kLoopFlags, 0);
}

// Sets the animation unless the sprite plays it already (the stages that set it "once").
void AnimateOnce(ISprite* sprite, const char* animation) {
  if (sprite && std::strcmp(sprite->GetAnimation(), animation) != 0) Animate(sprite, animation);
}

void Place(ISprite* sprite, int x, int y) {
  if (sprite) sprite->SetScreenPos(x, y);
}

void StopAnimating(ISprite* sprite) {
  if (sprite) sprite->SetAnimating(0);
}

bool Animating(ISprite* sprite) { return sprite && sprite->IsAnimating(); }

// Overshoot is dropped, not carried over, so a very long frame still advances a single stage.
void NextStage() {
  g_timer = 0;
  ++g_stage;
}

// A fall of timer² ÷ divisor pixels below y, kept in range however long a frame was.
int Fall(int y, uint32_t timer, uint32_t divisor) {
  // The product is taken in 64 bits because a 32-bit square would wrap from 65536 ms on. With
  // divisor 500, 300 ms gives 90000 / 500 = 180 pixels.
  const uint64_t drop = static_cast<uint64_t>(timer) * timer / divisor;
  return y + static_cast<int>(std::min<uint64_t>(drop, 1u << 20));
}

void ReleaseIfStillOurs(ISprite* sprite, uint32_t serial) {
  // A record reused for another sprite has a different serial; releasing it would take away a
  // sprite that belongs to someone else.
  if (sprite && sprite->def && sprite->serial == serial) ISprite::Release(sprite);
}

void ReleaseLogoSprites() {
  ReleaseIfStillOurs(g_logo, g_logo_serial);
  ReleaseIfStillOurs(g_character, g_character_serial);
  g_logo = g_character = nullptr;
}

void Start() {
  // Must come first, since the pointers to any leftover sprites are overwritten below.
  ReleaseLogoSprites();
  g_logo = CreateSprite(kLogoFile, 1);
  if (g_logo) {
    g_logo->SetAnimation("logo0", kLoopFlags, 0);
    g_logo->SetScreenPos(320, 240)->Show(0);
    g_logo_serial = g_logo->serial;
  }
  g_character = CreateSprite(kLogoFile, 1);
  if (g_character) {
    g_character->SetAnimation("enter", kLoopFlags, 0);
    g_character->Show(0)->SetBlendMode(4);
    g_character_serial = g_character->serial;
  }
  g_stage = 1;
  // Drops the time already added this frame, so the FadeIn that follows in stage 0 starts from
  // full black.
  g_timer = 0;
}

// The fade from black: the grey that is still missing is taken from the whole picture.
void FadeIn(IDDSurface* back) {
  // At 500 ms the level is 127, so 128 is subtracted from each channel and white becomes 0x7F7F7F.
  // From 1000 ms on nothing is subtracted.
  const uint32_t level = std::min<uint64_t>(static_cast<uint64_t>(g_timer) * 255 / 1000, 255);
  if (level < 255 && back) back->FillSub(nullptr, (255 - level) * 0x010101);
}

void Step(IDDSurface* back) {
  const bool done = g_timer > 999;
  switch (g_stage) {
    case 0:
      Start();
      FadeIn(back);
      break;
    case 1:
      FadeIn(back);
      if (g_timer >= 2000) {
        g_stage = 2;
        g_timer = 0;
        PlayLogoSound("logo00");
      }
      break;
    case 2: {
      // Counts down from 220 by one every 15 ms and reaches 0 at 3300 ms. The character slides
      // from (684, 52) to (464, 162); at 1500 ms b is 120 and it stands at (584, 102).
      const int b = std::max(0, 220 - static_cast<int>(std::min<uint32_t>(g_timer / 15, 220)));
      if (g_character) g_character->Show(1);
      Place(g_character, 464 + b, 162 - b / 2);
      if (b < 20 && b > 0) AnimateOnce(g_character, "land");
      if (b == 0) {
        Animate(g_character, "stand");
        PlayLogoSound("logo01");
        NextStage();
      }
      break;
    }
    case 3: {
      // The clamp ends the half sine wave at an offset of 0, so both sprites come back to their
      // resting places even after a long frame. The dip is deepest at 250 ms, 7 pixels.
      g_timer = std::min<uint32_t>(g_timer, 500);
      const int offset = static_cast<int>(std::sin(g_timer / 500.0 * 3.1415) * 8);
      Place(g_logo, 320, 240 + offset);
      Place(g_character, 464, 162 + offset);
      if (g_timer >= 500) NextStage();
      break;
    }
    case 4:
      if (done) {
        Animate(g_logo, "logo1");
        NextStage();
      }
      break;
    case 5:
      if (g_timer > 200) AnimateOnce(g_character, "pinch");
      if (g_timer >= 1000) {
        Animate(g_logo, "logo0");
        Animate(g_character, "stand");
        NextStage();
      }
      break;
    case 6:
      if (done) {
        Animate(g_character, "rest");
        NextStage();
      }
      break;
    case 7:
      if (g_timer >= 2000) {
        Animate(g_logo, "logo1");
        NextStage();
      }
      break;
    case 8:
      if (done) {
        Animate(g_logo, "logo2");
        StopAnimating(g_character);
        g_stage = 9;
        g_timer = 0;
        PlayLogoSound("logo03");
      }
      break;
    case 9:
      Place(g_logo, 320, Fall(240, g_timer, 500));
      // Stage 8 stopped the character, so this fires once: the new animation's flags set it
      // animating again.
      if (g_timer > 1000 && !Animating(g_character)) Animate(g_character, "pinch");
      if (g_timer >= 3000) {
        g_stage = 10;
        g_timer = 0;
        StopAnimating(g_character);
      }
      break;
    case 10:
      if (g_timer >= 500) {
        g_stage = 11;
        g_timer = 0;
        Animate(g_character, "land");
        PlayLogoSound("logo04");
      }
      break;
    case 11:
      Place(g_character, 464, Fall(162, g_timer, 1000));
      if (g_timer >= 2000) {
        g_stage = kEndStage;
        g_timer = 0;
      }
      break;
    default:
      // Reached at kEndStage. The back buffer already holds this frame's picture, which is
      // captured before the scenario mode takes over.
      if (back) CaptureScene(back);
      ReleaseLogoSprites();
      g_stage = 0;
      g_timer = 0;
      FrameMode = ModeScenario;
      break;
  }
}

}  // namespace

// Sprites are drawn before Step, so the fade and the final capture work on a finished picture,
// while moves made by a stage show one frame later. Without a back buffer the stages still
// advance.
int UpdateLogo(uint32_t elapsed) {
  IDDSurface* back = DD_GetBackBuffer();
  if (back) {
    back->Fill(nullptr, 0xFFFFFF);
    if (g_logo) g_logo->Draw(back);
    if (g_character && g_character->IsVisible()) g_character->Draw(back);
  }
  g_timer += elapsed;
  Step(back);
  return 1;
}

LRESULT LogoWndProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
    // A click only selects the end stage; the next frame does the capture, the release and the
    // mode change.
    g_stage = kEndStage;
    return 0;
  }
  return 1;
}

void RestartLogo() {
  ReleaseLogoSprites();
  g_stage = 0;
  g_timer = 0;
}

void InstallLogo() {
  FrameModeRoutines routines;
  routines.pass_2d = UpdateLogo;
  routines.handler = LogoWndProc;
  SetFrameModeRoutines(ModeLogo, routines);
}

// The sprite pointers stay owned here and are null before Start and after the end stage.
LogoState GetLogoState() { return {g_stage, g_timer, g_logo, g_character}; }
