// The scenario's picture: the scene surface composed from the background, up to two standing
// characters, a running transition from the previous picture, the message window's band with
// its shaded top edge in the player's window colour, the face, the mascot and the text; and the
// six transitions (dither wipe, line wipe, cross-fade, slide, closing and opening doors).
#pragma once

#include <cstdint>

class IDDSurface;

constexpr int kSceneWidth = 640;
constexpr int kSceneHeight = 480;
constexpr int kRowCount = 480;  // rows of the line wipe

enum TransitionKind : int {
  kTransitionNone = 0,
  kTransitionDither = 1,
  kTransitionLines = 2,
  kTransitionCrossFade = 3,
  kTransitionSlide = 4,
  kTransitionDoorsClose = 5,
  kTransitionDoorsOpen = 6,
};

// The scenario's pictures and the transition, owned here and released by FreeScenePictures. The
// sprites (face, standing characters, mascot), the message window's flag, the redraw flag and
// the fade surfaces are the scenario player's (Scenario(), interpreter.h).
struct SceneState {
  IDDSurface* scene = nullptr;        // the composition (640×480)
  IDDSurface* background = nullptr;
  IDDSurface* text = nullptr;          // the message text (572×152, colour key black)
  IDDSurface* shade = nullptr;         // "shade" coloured with the window colour
  IDDSurface* transition_source = nullptr;  // the previous picture of a transition
  IDDSurface* dither = nullptr;        // "dither", while a dither wipe runs
  int transition_kind = kTransitionNone;
  uint32_t transition_time = 0;        // milliseconds, set before StartTransition
  int transition_elapsed = -1;         // -1 until the first frame with time
  int slide_direction = 0;             // kind 4: 0 left, 1 right, 2 down, 3 up
  int* row_widths = nullptr;           // kind 2: kRowCount widths
};
SceneState& Scene();

// Composes the scene onto target and advances a running transition by elapsed milliseconds.
void ComposeScene(IDDSurface* target, uint32_t elapsed);
// Starts a transition of kind 1-6 from the scene surface's picture, with transition_time (and
// slide_direction for kind 4) already set. A time of 0 finishes it in its first frame.
void StartTransition(int kind);
// The surface (the back buffer when null) becomes the background; the face and both standing
// characters are released and the face flag cleared; redraw.
void CaptureScene(IDDSurface* surface);
void DrawStandingCharacters(IDDSurface* target);
// Drops the cached shade, so that the next composition rebuilds it in the current "WndColor".
void InvalidateMessageWindow();
// Releases every scenario surface (the fade and kept-background ones too), ends a running
// transition and deletes an open list window.
void FreeScenePictures();
// The scene surface (640×480, black), made when missing; null when it cannot be made.
IDDSurface* EnsureSceneSurface();
// Puts the scene's hooks into the shell: the capture of the first scenario frame and the
// window-colour change.
void InstallScene();
