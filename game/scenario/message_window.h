// The message window: the text surface that LayoutTextLine draws the script's text onto (the
// line counter, the speaker name and the face are the scenario player's, interpreter.h), and
// ScenarioWndProc, the scenario mode's handling of the player's mouse and keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/types.h"

class IDDSurface;

constexpr int kTextSurfaceWidth = 572;
constexpr int kTextSurfaceHeight = 152;
constexpr int kTextSurfaceX = 26;  // where the text surface is drawn on the scene
constexpr int kTextSurfaceY = 309;

// The speaker name (Scenario().speaker); "*" or null means none. Cut at a character boundary.
void SetSpeakerName(const char* name);
// The text surface (572×152, system memory, colour key black), made when missing.
IDDSurface* EnsureTextSurface();
// Clears the text surface to black (when it exists).
void ClearMessageText();

// Lays out and draws one line onto the text surface from the script bytes at *position (or the
// speaker name line, which leaves *position where it was), by the line counter, the speaker
// name and the face of Scenario(), and advances *position past what it consumed. Answers 1 while the text goes on (the next item at *position is the rest of this
// text, whatever its bytes look like), 0 once its zero was consumed.
int LayoutTextLine(IDDSurface* text, const uint8_t* script, size_t size, size_t* position);

// The scenario mode's message handler: 0 when it consumed the message, nonzero to pass it on.
win::LRESULT ScenarioWndProc(win::HWND window, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
