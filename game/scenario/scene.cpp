/*
 * Composes the scenario's picture from back to front: background, standing characters, a running
 * transition, then the message window with face, mascot and text. StartTransition copies the scene
 * surface, so it has to run while that surface still shows the old picture; each later
 * ComposeScene moves the transition on until its step function calls EndTransition. CaptureScene
 * turns a finished picture into the background and drops the sprites. Surfaces lie in g_scene and
 * Scenario(), are made when first needed and are let go by FreeScenePictures.
 */
#include "game/scenario/scene.h"

#include <algorithm>
#include <new>

#include "engine/files/paths.h"
#include "engine/files/system_report.h"
#include "engine/graphics/display.h"
#include "engine/frames/menus.h"
#include "engine/graphics/surface.h"
#include "engine/sprites/sprite.h"
#include "game/scenario/interpreter.h"
#include "game/scenario/message_window.h"
#include "game/shell/shell.h"
#include "platform/win/using.h"

namespace {

SceneState g_scene;

constexpr int kWindowTop = 309;  // the message window's band runs from here to the bottom
// One step for each cell of the dither picture, which is cut into 8 columns and 2 rows.
constexpr int kDitherSteps = 16;
constexpr int kDitherColumns = 8;
constexpr int kDitherRows = 2;
// Pixels of this colour in the old picture are left out when it is drawn, so the new one shows
// through them.
constexpr DWORD kDitherHole = 0xFF00FF;
constexpr int kRowShrink = 32;
constexpr int kRowStartExtra = 128;

// Clears the caller's pointer as well, so a second call does nothing and the surface is made anew
// when next needed.
template <typename T>
void Free(T*& object) {
  if (object) {
    object->Release();
    object = nullptr;
  }
}

void FreeSprite(ISprite*& sprite) {
  ISprite::Release(sprite);
  sprite = nullptr;
}

// A new 640×480 copy of what the surface shows (system memory), or null.
IDDSurface* CopyOf(IDDSurface* from) {
  if (!from) return nullptr;
  IDDSurface* copy = nullptr;
  if (FAILED(DD_CreateSurface(kSceneWidth, kSceneHeight, DDSCAPS_SYSTEMMEMORY, &copy)) || !copy) return nullptr;
  copy->BltFast(0, 0, from, nullptr, 0);
  return copy;
}

// May be called at any time, also with no transition running. The fade surfaces go just when a
// cross-fade was running, so the kind has to be reset after that test.
void EndTransition() {
  SceneState& s = g_scene;
  Free(s.transition_source);
  Free(s.dither);
  delete[] s.row_widths;
  s.row_widths = nullptr;
  if (s.transition_kind == kTransitionCrossFade) {
    Free(Scenario().fade_source);
    Free(Scenario().fade_mix);
  }
  s.transition_kind = kTransitionNone;
}

int AntiBlend() { return TheShell().settings.stand_anti ? 4 : 0; }

// Draws a sprite that stays hidden between compositions (so that the frame's sprite pass does
// not draw it again).
void DrawOnce(ISprite* sprite, IDDSurface* target) {
  if (!sprite) return;
  sprite->SetBlendMode(AntiBlend());
  sprite->Show(1);
  sprite->Draw(target);
  sprite->Show(0);
}

// The part of the way (0 to `range`) after t of time milliseconds; a transition of no time is
// at its end at once.
int Progress(int t, uint32_t time, int range) {
  if (time == 0 || static_cast<uint32_t>(t) >= time) return range;
  // Multiplied in 64 bits so that long times do not overflow, and rounded down: 250 of 1000 ms
  // over a range of 255 gives 63. The test above also keeps a time of 0 out of the division.
  return static_cast<int>(static_cast<int64_t>(t) * range / time);
}

void DitherStep(IDDSurface* target, int t) {
  SceneState& s = g_scene;
  // Loaded on the first step, and both colour keys are set along with it. If the picture cannot be
  // loaded, the transition ends and the new picture stands at once.
  if (!s.dither) {
    if (FAILED(DD_LoadBitmap(GetPath(PATH_BMP, "dither"), DDSCAPS_SYSTEMMEMORY, &s.dither)) || !s.dither) {
      EndTransition();
      return;
    }
    s.dither->SetColorKeyRGB(0);
    s.transition_source->SetColorKeyRGB(kDitherHole);
  }
  const int step = Progress(t, s.transition_time, kDitherSteps);
  const int cell_w = s.dither->GetWidth() / kDitherColumns;
  const int cell_h = s.dither->GetHeight() / kDitherRows;
  if (step >= kDitherSteps || cell_w <= 0 || cell_h <= 0) {
    EndTransition();
    return;
  }
  // Half-way through, step 8 takes column 0 of row 1; step 16 has no cell and has already ended
  // the transition.
  RECT cell = {(step % kDitherColumns) * cell_w, (step / kDitherColumns) * cell_h, 0, 0};
  cell.right = cell.left + cell_w;
  cell.bottom = cell.top + cell_h;
  IDDSurface* source = s.transition_source;
  // The cell is stamped into the old picture itself, leaving out its black pixels, so what earlier
  // steps stamped stays and the old picture thins out step by step.
  for (int y = 0; y < source->GetHeight(); y += cell_h)
    for (int x = 0; x < source->GetWidth(); x += cell_w) source->BltFast(x, y, s.dither, &cell, DDBLTFAST_SRCCOLORKEY);
  target->BltFast(0, 0, source, nullptr, DDBLTFAST_SRCCOLORKEY);
}

// Rows of the old picture shrink from the right over the new one, once per composition and not by
// the clock. A row going from 660 to 600 still covered the full 640 pixels before and now uncovers
// the last 40. The transition ends when no row is left to draw.
void LineStep(IDDSurface* target) {
  SceneState& s = g_scene;
  IDDSurface* source = s.transition_source;
  bool drawn = false;
  for (int row = 0; row < kRowCount; ++row) {
    int& width = s.row_widths[row];
    width -= kRowShrink + GetRandom(kRowShrink);
    if (width <= 0) continue;
    RECT part = {0, row, std::min(width, source->GetWidth()), row + 1};
    target->BltFast(0, row, source, &part, 0);
    drawn = true;
  }
  if (!drawn) EndTransition();
}

// The new picture with the old one blended over it by what is left of the fade. Mixed on the
// target itself: the same pixels as mixing on a surface of its own and copying that over, for
// one copy of the frame instead of three.
void CrossFadeStep(IDDSurface* target, int t) {
  SceneState& s = g_scene;
  IDDSurface* fresh = Scenario().fade_source;
  if (!fresh) {
    EndTransition();
    return;
  }
  // At 500 of 1000 ms the level is 127, so the old picture is laid over the new one with alpha
  // 128. At level 255 the new picture is left alone on the target.
  const int level = Progress(t, s.transition_time, 255);
  target->BltFast(0, 0, fresh, nullptr, 0);
  if (255 - level > 0) {
    DDBLTFX fx = {};
    fx.dwSize = sizeof fx;
    fx.dwAlphaSrcConst = static_cast<DWORD>(255 - level);
    target->BltAlpha(0, 0, s.transition_source, nullptr, &fx);
    return;
  }
  EndTransition();
}

void SlideStep(IDDSurface* target, int t) {
  SceneState& s = g_scene;
  IDDSurface* old = s.transition_source;
  IDDSurface* back = s.background;
  const int bw = back ? back->GetWidth() : kSceneWidth;
  const int bh = back ? back->GetHeight() : kSceneHeight;
  const int w = std::min(Progress(t, s.transition_time, bw), kSceneWidth);
  const int h = std::min(Progress(t, s.transition_time, bh), kSceneHeight);
  int ox = 0, oy = 0, bx = 0, by = 0;
  // Both pictures move together, with the background filling what the old one leaves. Half-way,
  // with a background 640 wide, direction 0 has the old picture at x = -320 and the background at
  // 320. Direction 1 moves right, 2 down and the rest up.
  switch (s.slide_direction) {
    case 0: ox = -w, bx = kSceneWidth - w; break;
    case 1: ox = w, bx = w - bw; break;
    case 2: oy = h, by = h - bh; break;
    default: oy = -h, by = kSceneHeight - h; break;
  }
  target->BltFast(ox, oy, old, nullptr, 0);
  if (back) target->BltFast(bx, by, back, nullptr, 0);
  if (s.transition_time == 0 || static_cast<uint32_t>(t) >= s.transition_time) {
    // The background now fills the view, so it is captured from the target, which also drops the
    // standing characters and the face.
    EndTransition();
    CaptureScene(target);
  }
}

void DoorsStep(IDDSurface* target, int t, bool closing) {
  SceneState& s = g_scene;
  IDDSurface* old = s.transition_source;
  const int half = kSceneWidth / 2;
  const int w = Progress(t, s.transition_time, half);
  RECT left = {0, 0, half, kSceneHeight};
  RECT right = {half, 0, kSceneWidth, kSceneHeight};
  if (closing) {
    IDDSurface* fresh = nullptr;
    if (w >= 1 && SUCCEEDED(DD_CreateSurface(kSceneWidth, kSceneHeight, DDSCAPS_SYSTEMMEMORY, &fresh)) && fresh) {
      // The new picture lies on the target and is about to be covered by the old one, so its
      // halves are taken from a copy. At w = 80 they stand at x = -240 and 560; at 320 they meet
      // in the middle.
      fresh->BltFast(0, 0, target, nullptr, 0);
      target->BltFast(0, 0, old, nullptr, 0);
      target->BltFast(w - half, 0, fresh, &left, 0);
      target->BltFast(kSceneWidth - w, 0, fresh, &right, 0);
      fresh->Release();
    } else {
      target->BltFast(0, 0, old, nullptr, 0);
    }
  } else {
    // The new picture is already on the target and appears in the gap: at w = 80 the old halves
    // stand at -80 and 400, leaving 240 to 400 open.
    target->BltFast(-w, 0, old, &left, 0);
    target->BltFast(half + w, 0, old, &right, 0);
  }
  if (s.transition_time == 0 || static_cast<uint32_t>(t) >= s.transition_time) EndTransition();
}

void DrawMessageWindow(IDDSurface* target) {
  SceneState& s = g_scene;
  const COLORREF colour = TheShell().settings.wnd_color;
  // Built once from the window colour and then kept, so a change of colour shows after
  // InvalidateMessageWindow has freed it. If it cannot be made, the next composition tries again.
  if (!s.shade) {
    IDDSurface* picture = nullptr;
    if (SUCCEEDED(DD_LoadBitmap(GetPath(PATH_BMP, "shade"), DDSCAPS_SYSTEMMEMORY, &picture)) && picture) {
      if (SUCCEEDED(DD_CreateSurface(picture->GetWidth(), picture->GetHeight(), DDSCAPS_SYSTEMMEMORY, &s.shade)) &&
          s.shade) {
        s.shade->Fill(nullptr, colour);
        DDBLTFX fx = {};
        fx.dwSize = sizeof fx;
        fx.dwAlphaSrcConst = 255;
        s.shade->BltSub(0, 0, picture, nullptr, &fx);
      }
      picture->Release();
    }
  }
  DDBLTFX fx = {};
  fx.dwSize = sizeof fx;
  fx.dwAlphaSrcConst = 255;
  // The shade ends exactly where the band begins, whatever the height of its picture.
  if (s.shade) target->BltSub(0, kWindowTop - s.shade->GetHeight(), s.shade, nullptr, &fx);
  RECT band = {0, kWindowTop, kSceneWidth, kSceneHeight};
  target->FillSub(&band, colour);
}

}  // namespace

SceneState& Scene() { return g_scene; }

void DrawStandingCharacters(IDDSurface* target) {
  for (ISprite* character : Scenario().stand) DrawOnce(character, target);
}

void ComposeScene(IDDSurface* target, uint32_t elapsed) {
  SceneState& s = g_scene;
  ScenarioState& player = Scenario();
  // Cleared before drawing, so that a redraw asked for by CaptureScene at the end of a slide is
  // kept for the next frame.
  player.redraw = 0;
  if (!target) return;
  // During a cross-fade the background and characters are already in fade_source, which
  // CrossFadeStep copies over the whole target.
  if (s.transition_kind != kTransitionCrossFade) {
    if (s.background) target->BltFast(0, 0, s.background, nullptr, 0);
    ISprite** stand = player.stand;
    // One character stands in the middle at 320; with a second one they share the width at 160 and
    // 480.
    if (stand[0]) stand[0]->SetScreenPos(stand[1] ? 160 : 320, 480);
    if (stand[1]) stand[1]->SetScreenPos(480, 480);
    DrawStandingCharacters(target);
  }

  if (s.transition_kind != kTransitionNone) {
    // The clock starts at -1, and the first composition with time passed sets it to 0 without
    // counting that time. With frames of 16 ms it runs -1, 0, 16, 32, so a slow load before the
    // first frame skips nothing.
    if (s.transition_elapsed >= 0)
      s.transition_elapsed += static_cast<int>(elapsed);
    else if (elapsed > 0)
      s.transition_elapsed = 0;
    int t = std::max(s.transition_elapsed, 0);
    // With fades switched off or text being skipped, the steps that go by time are put at their
    // end at once.
    if (!TheShell().settings.visual_fade || IsSkipping()) t = static_cast<int>(s.transition_time);
    switch (s.transition_kind) {
      case kTransitionDither: DitherStep(target, t); break;
      case kTransitionLines: LineStep(target); break;
      case kTransitionCrossFade: CrossFadeStep(target, t); break;
      case kTransitionSlide: SlideStep(target, t); break;
      case kTransitionDoorsClose: DoorsStep(target, t, true); break;
      case kTransitionDoorsOpen: DoorsStep(target, t, false); break;
      default: EndTransition(); break;
    }
  }

  if (!player.message_visible) {
    if (player.mascot) player.mascot->Show(0);
    return;
  }
  // The order matters: the face and the text come after the window, or the window would darken
  // them.
  DrawMessageWindow(target);
  if (player.face && player.face_shown) DrawOnce(player.face, target);
  if (player.mascot) player.mascot->Show(1);
  if (s.text) target->BltFast(kTextSurfaceX, kTextSurfaceY, s.text, nullptr, DDBLTFAST_SRCCOLORKEY);
}

void StartTransition(int kind) {
  SceneState& s = g_scene;
  EndTransition();
  s.transition_elapsed = -1;
  // An unknown kind, or no scene surface to copy from, leaves no transition running, so the new
  // picture appears at once.
  if (kind < kTransitionDither || kind > kTransitionDoorsOpen || !s.scene) return;
  if (kind == kTransitionLines) {
    s.row_widths = new (std::nothrow) int[kRowCount];
    if (!s.row_widths) return;
    for (int row = 0; row < kRowCount; ++row) s.row_widths[row] = kSceneWidth + GetRandom(kRowStartExtra);
  }
  s.transition_source = CopyOf(s.scene);
  if (!s.transition_source) {
    EndTransition();
    return;
  }
  if (kind == kTransitionCrossFade) {
    IDDSurface*& fresh = Scenario().fade_source;
    if (!fresh) DD_CreateSurface(kSceneWidth, kSceneHeight, DDSCAPS_SYSTEMMEMORY, &fresh);
    if (!fresh) {
      EndTransition();
      return;
    }
    // The new picture, composed while no transition runs yet, on black as the scene is.
    fresh->Fill(nullptr, 0);
    ComposeScene(fresh, 0);
  }
  // Set last, when the surfaces and row widths that the step functions use without testing are in
  // place.
  s.transition_kind = kind;
  s.transition_elapsed = -1;
}

void CaptureScene(IDDSurface* surface) {
  SceneState& s = g_scene;
  if (!surface) surface = DD_GetBackBuffer();
  // Given the background itself, nothing is copied and just the sprites are dropped. Otherwise a
  // background of another size is replaced first, so that the copy fits.
  if (surface && surface != s.background) {
    if (s.background && (s.background->GetWidth() != surface->GetWidth() ||
                         s.background->GetHeight() != surface->GetHeight()))
      Free(s.background);
    if (!s.background)
      DD_CreateSurface(surface->GetWidth(), surface->GetHeight(), DDSCAPS_SYSTEMMEMORY, &s.background);
    if (s.background) s.background->BltFast(0, 0, surface, nullptr, 0);
  }
  ScenarioState& player = Scenario();
  // What was drawn of these sprites is now part of the background; kept, they would be drawn a
  // second time over it.
  FreeSprite(player.face);
  FreeSprite(player.stand[0]);
  FreeSprite(player.stand[1]);
  player.face_shown = 0;
  player.redraw = 1;
}

void InvalidateMessageWindow() {
  Free(g_scene.shade);
  Scenario().redraw = 1;
}

void FreeScenePictures() {
  SceneState& s = g_scene;
  EndTransition();
  Free(s.scene);
  Free(s.background);
  Free(s.text);
  Free(s.shade);
  ScenarioState& player = Scenario();
  // EndTransition frees these two after a cross-fade alone, so they are freed here for the other
  // cases.
  Free(player.fade_source);
  Free(player.fade_mix);
  Free(player.kept_background);
  IMenu::Delete(player.list_window);
  player.list_window = nullptr;
}

IDDSurface* EnsureSceneSurface() {
  SceneState& s = g_scene;
  if (!s.scene && SUCCEEDED(DD_CreateSurface(kSceneWidth, kSceneHeight, 0, &s.scene)) && s.scene)
    s.scene->Fill(nullptr, 0);
  return s.scene;
}

void InstallScene() {
  SetSceneCapture(CaptureScene);
  Screens().invalidate_message_window = InvalidateMessageWindow;
}
