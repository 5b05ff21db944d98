// The maker's logo (frame mode 9): on a white screen the logo and a small character of
// "bwl.kel" go through a fixed run of timed stages with their sounds; the last picture becomes
// the scenario's background and the scenario goes on. A click ends it early.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

class ISprite;

// The 2D pass of the logo mode.
int UpdateLogo(uint32_t elapsed);
// Button presses end the logo (the stage becomes 12); everything else is passed on.
win::LRESULT LogoWndProc(win::HWND window, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
// Sets the logo back to its first stage, letting go of the sprites of a run that was left
// half-way (system command 3 calls it before it enters the logo mode).
void RestartLogo();
// Installs the logo's routines as those of the logo mode.
void InstallLogo();

// What the logo shows now, for tests: the stage, its timer and the two sprites (null when none).
struct LogoState {
  int stage;
  uint32_t timer;
  ISprite* logo;
  ISprite* character;
};
LogoState GetLogoState();
