// The ending's staff roll (frame mode 4): the right half scrolls the staff list, black on white,
// in step with the music's position; the left half shows nine pictures of the finished route,
// one after the other, each fading in from white and out to white again. The roll goes on while
// the game is paused, and a click ends it once the game has been cleared.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"
#include "platform/win/types.h"

class IDDSurface;

constexpr int kStaffLineCount = 191;
constexpr int kStaffLineSpacing = 24;
constexpr int kStaffRollPictures = 9;
constexpr win::UINT kStaffRollStartMessage = win::WM_USER + 100;  // 1124
// The roll proper begins this far into the music and lasts this long.
constexpr uint32_t kStaffRollLeadIn = 26000;
constexpr uint32_t kStaffRollLength = 248000;
// x or y of DrawTextToSurface that centres the line on the staff list's half.
constexpr int kCentreText = 0x7FFF;

// The staff list, shown in order: a '$' line is the heading, a '%' line a role title (the mark
// is not shown), and the empty lines are spacers.
extern const char* const kStaffList[kStaffLineCount];

// Frees a previous roll, makes the two halves, loads the route's pictures, posts the main window
// the start message and switches to the staff roll's mode. 0 when a surface cannot be made (the
// roll is ended at once).
int StartStaffRoll(int route);
// The staff roll mode's 2D pass.
int UpdateStaffRoll(uint32_t elapsed);
win::LRESULT StaffRollWndProc(win::HWND window, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
// Stops the music, sets MusicNo to 0 and frees the roll.
void EndStaffRoll();
// Releases the pictures and, when a roll runs, gives the frame mode back and frees it.
void FreeStaffRoll();
// The nine pictures "y0RN" of the route (taken within 2 to 6), in system memory; a missing one
// leaves its slot empty.
void LoadStaffRollPictures(int route);
// The current picture of the roll time stretched into its box, whitened by its fade.
void DrawStaffRollPicture(IDDSurface* surface, int time);
// Sets the template's height and makes a font of it.
win::HFONT CreateFontOfHeight(win::LOGFONTA* font, int height);
// One line of text onto the device context at (x, y), kCentreText centring it on the staff
// list's half; transparent keeps what lies behind the text. 1 when drawn.
int DrawTextToSurface(win::HDC dc, win::HFONT font, win::COLORREF colour, int transparent, int x, int y,
                      const char* text);
// Puts the staff roll's routines and its end into the shell, where they are not set yet.
void InstallStaffRoll();

// What the roll shows, for tests (running 0 when no roll exists).
struct StaffRollView {
  int running;
  int started;
  uint32_t time;
  int end_requested;
  int saved_mode;
  IDDSurface* text;
  IDDSurface* picture;
  const char* picture_names[kStaffRollPictures];  // the file names loaded, "" for an empty slot
};
StaffRollView GetStaffRollView();
// Tests: where the roll reads the music's position (null: the music player).
void SetStaffRollClockForTest(win::DWORD (*clock)());
