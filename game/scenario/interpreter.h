// The scenario player: the per-frame routine of the scenario mode, which interprets the running
// script's commands until one has to wait and then puts the scenario's picture on the back
// buffer, and the player's state with its reset.
#pragma once

#include <cstdint>

#include "engine/media/movie.h"
#include "platform/dsound/dsound.h"

class IDDSurface;
class IMenu;
class ISprite;

constexpr int kSpeakerNameSize = 64;

struct ScenarioState {
  int message_visible;  // the message window, its text and the mascot are drawn
  int waiting;          // waiting for a click
  uint32_t wait_time;   // milliseconds left of a wait
  int sound_wait;       // the wait ends early when the sound effect stops
  int suspend;          // while above 0 no command is interpreted
  int no_skip;          // system commands 52 and 55: Ctrl does not skip
  int redraw;           // the scene is composed again at the next picture
  // The fade of opcodes 6-9: kind 0 or 6-9, elapsed -1 before its first frame.
  int fade_kind;
  uint32_t fade_total;
  int32_t fade_elapsed;
  IDDSurface* fade_source;
  IDDSurface* fade_mix;
  // While either is open no command is interpreted.
  IMenu* list_window;
  IMenu* notice_window;
  char speaker[kSpeakerNameSize];  // empty: no name
  ISprite* face;
  int face_shown;
  ISprite* stand[2];
  ISprite* mascot;
  win::LPDIRECTSOUNDBUFFER sound;
  win::LPDIRECTSOUNDBUFFER voice;
  int line;  // -1: the text is cleared at the next text; else the lines written
  int equal;
  int less;
  // Music remembered by opcode 44 (number 0: nothing remembered).
  int kept_music;
  int kept_loop;
  IDDSurface* kept_background;  // opcode 42
  uint32_t clock;               // milliseconds since start
  // The movie of opcode 39 and system command 0.
  AVIMovie movie;
  int movie_open;
  int movie_music;       // follows the music's position
  float movie_position;  // in frames, -1 before the first
  int in_text;           // the position is inside an inline text that a line did not finish
};
ScenarioState& Scenario();

// Skipping is in force while the text-skip flag is set, or Ctrl is held and no-skip is clear.
int IsSkipping();

// The per-frame routine of the scenario mode.
int RunScript(uint32_t elapsed);
// Pops every level and returns the player to its empty state (back to the title, loading,
// shutdown).
void ResetScene();
// Draws the open movie onto the target; 0 when no movie is open.
int UpdateMovie(IDDSurface* target, uint32_t elapsed);
void WaitForClick();
void WakeMascot();
void SleepMascot();
// Creates the mascot ("dibo.kel") when it is missing: at (611, 461), smoothed edges, hidden.
void EnsureMascot();
// Hides the message window and the mascot.
void HideMessageWindow();
// The choice list's callback (opcode 18): a click stores the chosen number from 1 in `Select`.
int ChoiceProc(IMenu* menu, int event, int zero, uintptr_t user);

// Puts the scenario player into the shell: the first script's ExecScript, the reset, the values
// the menu reads, the routines of the scenario mode, and those of the scene, the logo and the
// save files. What is set already (a test's stand-in) stays.
void InstallScenario();
