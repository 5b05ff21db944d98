// The game shell's program-wide values: what start-up owns (the windows, the menu, the
// accelerators, the settings of section "Main", the voice flag, the colour depths, the system
// report) and the state of the main loop (frame mode, pause, single step, activity, frame rate).
#pragma once

#include <cstdint>

#include "engine/files/system_report.h"
#include "platform/win/types.h"

// The version 1.12, as two numbers in every version text.
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 12;

// The settings of section "Main" that the shell keeps (their defaults when the registry has none).
struct ShellSettings {
  int music_mode = 1;  // 1 PCM, 2 CD-DA
  int voice_skip = 0;
  int sound_volume = 100;
  int music_volume = 100;
  int voice_volume = 100;
  int full_screen = 1;
  int use_high_color = 1;
  int use_emulation = 0;
  int no_rendering = 0;
  int stand_fade = 1;
  int stand_blend = 1;
  int stand_anti = 0;
  int visual_fade = 1;
  int visual_blend = 1;
  int water_reflect = 1;
  int water_bump = 1;
  int anti_alias = 0;
  int field_reso = 2;
  win::COLORREF wnd_color = 0x808080;
};

struct Shell {
  win::HINSTANCE instance = nullptr;
  win::HWND main_window = nullptr;
  win::HMENU menu = nullptr;
  win::HACCEL accelerators = nullptr;
  win::HANDLE instance_mutex = nullptr;
  ShellSettings settings;
  int voice = 1;  // voices play only while 1
  int desktop_bits = 32;
  int display_bits = 16;
  int bump_capable = 0;  // the 3D device does bump environment mapping
  SystemInfo* system = nullptr;
};

// What the shell calls of the screens that are built beside it (the script stack and scenario,
// save files, the title and extras, the staff roll, the place map, the field, the battle). A
// screen that exists sets its entries; the shell calls only what is set.
struct ScreenCalls {
  // Start-up and the menu.
  int (*exec_script)(const char* path, const char* label) = nullptr;  // ExecScript
  void (*load_extras_record)() = nullptr;
  int (*script_time)() = nullptr;  // script variable 15, `Time`
  int (*music_number)() = nullptr;  // script variable 8, `MusicNo`
  void (*update_save_menu)(win::HMENU popup) = nullptr;
  void (*save_game)(int command) = nullptr;
  void (*load_game)(int command) = nullptr;
  void (*invalidate_message_window)() = nullptr;
  void (*invalidate_field)() = nullptr;
  // The teardown and the way back to the title, in their order.
  void (*release_title_images)() = nullptr;
  void (*end_staff_roll)() = nullptr;
  void (*abort_battle)(int write_back, int reset) = nullptr;
  void (*leave_place_map)() = nullptr;
  void (*leave_field)(int restore) = nullptr;
  void (*reset_scene)() = nullptr;
};
ScreenCalls& Screens();
// Leaves the field, the battle and the place map, resets the scene, and ends the title's
// pictures and the staff roll, in that order: going back to the title and loading a game.
void LeaveEveryScreen();

// The scenario's flags that the menu reads and sets.
struct MenuFlags {
  int text_skip = 0;
  int load = 0;
  int save = 0;
  int back_to_title = 0;
};
MenuFlags& Flags();

// The one shell record of the program.
Shell& TheShell();
// The setting of section "Main" by name, read into the value (unchanged when missing).
void ReadSetting(const char* name, int* value);
void WriteSetting(const char* name, int value);

// --- Frame modes and the main loop (main_loop.cpp) --------------------------------------------------

enum FrameMode : int {
  ModeScenario = 1,
  ModeBattle = 3,
  ModeStaffRoll = 4,
  ModeTitle = 6,
  ModePlaceMap = 7,
  ModeField = 8,
  ModeLogo = 9,
  ModeNone = 10,
};

// A frame mode's routines: the 3D pass, the 2D pass (both may answer the present flag; a null
// one is not run) and the window-message handler (answers 0 when the message is done).
using FramePass = int (*)(uint32_t elapsed);
using ModeHandler = win::LRESULT (*)(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
struct FrameModeRoutines {
  FramePass pass_3d = nullptr;
  FramePass pass_2d = nullptr;
  ModeHandler handler = nullptr;
};
// The screens that exist install their routines; a mode without them draws nothing of its own
// and passes every message on.
void SetFrameModeRoutines(int mode, const FrameModeRoutines& routines);
const FrameModeRoutines& GetFrameModeRoutines(int mode);

extern int FrameMode;

struct LoopState {
  uint32_t last_frame = 0;  // timeGetTime of the last frame, 0 before the first
  int paused = 0;
  int single_step = 0;
  int active = 0;
  int frame_rate = 0;
};
LoopState& Loop();

// The battle system's answer whether the 66 ms cap holds (none: it holds), and the scene's
// capture of the back buffer when a frame turns into the scenario (none: nothing is captured).
class IDDSurface;
void SetFrameCapQuery(int (*query)());
void SetSceneCapture(void (*capture)(IDDSurface* back_buffer));

// The time of the last frame becomes now: the time spent in a dialog does not reach the game.
void RestartFrameClock();
// One frame for the elapsed milliseconds.
void UpdateGameFrame(uint32_t elapsed);
// One pass of the main loop: a message when one waits (false on WM_QUIT, with its exit code),
// else a frame. The replay driver of the tests calls it.
bool RunLoopOnce(int* exit_code);
// Runs the loop until WM_QUIT; returns its exit code.
int RunMainLoop();
// Tests: the loop that RunGame runs once its first script has started (null: RunMainLoop), so
// that a replay can drive the whole program's frames on the test clock.
void SetMainLoopForTest(int (*loop)());
