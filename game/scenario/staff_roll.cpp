// The staff roll: its state exists only while the roll runs.
#include "game/scenario/staff_roll.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/files/paths.h"
#include "engine/frames/frames.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "engine/objects/helpers.h"
#include "engine/sound/music.h"
#include "game/scenario/scene.h"
#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

constexpr int kHalfWidth = 320;
constexpr int kScreenHeight = 480;
// From the first line below the bottom edge until the last stands at the middle.
constexpr int kScrollTotal = kStaffLineSpacing * kStaffLineCount + kScreenHeight / 2 - kStaffLineSpacing / 2;
// Each picture has 26000 ms from the start of its fade-in to the end of its fade-out, then 1000 ms
// of plain white before the next begins to appear. The ninth is done at 8 * 27000 + 26000 =
// 242000.
constexpr uint32_t kPictureInterval = 27000;
constexpr int kFadeTime = 2000;
constexpr int kStandEnd = 24000;
constexpr RECT kPictureBox = {32, 64, 320, 416};

struct StaffRoll {
  uint32_t time = 0;
  int started = 0;
  IDDSurface* text = nullptr;
  IDDSurface* picture = nullptr;
  int saved_mode = ModeNone;
  int end_requested = 0;
};

// Null means that no roll runs. The pictures and their names lie outside it, so they can be loaded
// and released without a roll.
StaffRoll* g_roll = nullptr;
IDDSurface* g_pictures[kStaffRollPictures] = {};
char g_picture_names[kStaffRollPictures][16] = {};
DWORD (*g_clock)() = nullptr;

DWORD MusicPosition() { return g_clock ? g_clock() : GetMusicPosition(); }

// The position is unsigned, so the lead-in is cut to 0 instead of wrapping round: 20000 gives 0
// and 30000 gives 4000. During the lead-in the list therefore waits just below the bottom edge and
// the picture stays white.
uint32_t RollTime() {
  const DWORD position = MusicPosition();
  return position >= kStaffRollLeadIn ? position - kStaffRollLeadIn : 0;
}

void DrawStaffList(IDDSurface* text, uint32_t time) {
  HDC dc = nullptr;
  if (FAILED(text->GetDC(&dc)) || !dc) return;
  // Copies, because CreateFontOfHeight writes the height into its template and GameFont has to
  // stay as it is.
  LOGFONTA templates[3] = {GameFont, GameFont, GameFont};
  HFONT fonts[3];
  for (int i = 0; i < 3; ++i) {
    templates[i].lfWeight = 700;
    fonts[i] = CreateFontOfHeight(&templates[i], 18);
  }
  const uint32_t shown = std::min(time, kStaffRollLength);
  // The scroll covers 191 * 24 + 240 - 12 = 4812 pixels. At the end y is 480 - 4812 = -4332, which
  // puts the last line at -4332 + 190 * 24 = 228, so its 24-pixel row is centred on 240.
  int y = kScreenHeight - static_cast<int>(static_cast<uint64_t>(shown) * kScrollTotal / kStaffRollLength);
  for (const char* line : kStaffList) {
    // Lines outside the surface are not drawn, with two rows of slack above the top edge. They
    // still advance y, which keeps the spacing of the rest.
    if (y + 2 * kStaffLineSpacing >= 0 && y <= kScreenHeight) {
      // An empty line counts as kind 2; its text has no width, so DrawTextToSurface draws nothing
      // and just the gap remains.
      const int kind = line[0] == '$' ? 0 : line[0] == '%' ? 1 : 2;
      DrawTextToSurface(dc, fonts[kind], 0, 0, kCentreText, y, kind == 2 ? line : line + 1);
    }
    y += kStaffLineSpacing;
  }
  text->ReleaseDC(dc);
  // DrawTextToSurface has put its old font back after each line, so none of these is still
  // selected when it is deleted.
  for (HFONT font : fonts)
    if (font) DeleteObject(font);
}

void ReleasePictures() {
  for (int i = 0; i < kStaffRollPictures; ++i) {
    SafeReleaseSurface(&g_pictures[i]);
    g_picture_names[i][0] = '\0';
  }
}

}  // namespace

HFONT CreateFontOfHeight(LOGFONTA* font, int height) {
  font->lfHeight = height;
  return CreateFontIndirectA(font);
}

// The line is first drawn into a bitmap of its own size and then copied over, which lets
// transparent text start from a copy of the pixels behind it.
int DrawTextToSurface(HDC dc, HFONT font, COLORREF colour, int transparent, int x, int y, const char* text) {
  if (!dc || !text) return 0;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  if (!memory) {
    ReleaseDC(nullptr, screen);
    return 0;
  }
  HFONT old_font = font ? SelectObject(memory, font) : nullptr;
  SetTextColor(memory, colour);
  SetBkColor(memory, 0xFFFFFF);
  SetBkMode(memory, transparent ? TRANSPARENT : OPAQUE);
  const int length = static_cast<int>(std::strlen(text));
  SIZE extent = {0, 0};
  int drawn = 0;
  if (GetTextExtentPoint32A(memory, text, length, &extent) && extent.cx > 0 && extent.cy > 0) {
    // A text 100 pixels wide starts at (320 - 100) / 2 = 110; one wider than the half gets a
    // negative x and loses both ends.
    if (x == kCentreText) x = (kHalfWidth - extent.cx) / 2;
    if (y == kCentreText) y = (kScreenHeight - extent.cy) / 2;
    if (HBITMAP bitmap = CreateCompatibleBitmap(screen, extent.cx, extent.cy)) {
      HBITMAP old_bitmap = SelectObject(memory, bitmap);
      if (transparent) BitBlt(memory, 0, 0, extent.cx, extent.cy, dc, x, y, SRCCOPY);
      TextOutA(memory, 0, 0, text, length);
      drawn = BitBlt(dc, x, y, extent.cx - 1, extent.cy - 1, memory, 0, 0, SRCCOPY) ? 1 : 0;
      // GDI does not delete a bitmap that is still selected, so the old one goes back first.
      SelectObject(memory, old_bitmap);
      DeleteObject(bitmap);
    }
  }
  if (old_font) SelectObject(memory, old_font);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return drawn;
}

void LoadStaffRollPictures(int route) {
  ReleasePictures();
  route = std::clamp(route, 2, 6);
  for (int i = 0; i < kStaffRollPictures; ++i) {
    char name[sizeof g_picture_names[i]];
    // Route 2 gives "y011" to "y019" and route 6 gives "y051" to "y059".
    std::snprintf(name, sizeof name, "y0%d%d", route - 1, i + 1);
    if (SUCCEEDED(DD_LoadBitmap(GetPath(PATH_BMP, name), DDSCAPS_SYSTEMMEMORY, &g_pictures[i])) && g_pictures[i])
      std::snprintf(g_picture_names[i], sizeof g_picture_names[i], "%s", name);
    else
      g_pictures[i] = nullptr;
  }
}

void DrawStaffRollPicture(IDDSurface* surface, int time) {
  if (!surface) return;
  int current = -1;
  for (int i = 0; i < kStaffRollPictures; ++i) {
    // Takes the first picture whose end has not passed: 26000 still belongs to picture 0, 26001 to
    // picture 1. After the last end none is found, and the surface keeps what was drawn before.
    if (static_cast<int64_t>(i) * kPictureInterval + kStaffRollLeadIn >= time) {
      current = i;
      break;
    }
  }
  if (current < 0) return;
  RECT box = kPictureBox;
  if (IDDSurface* bitmap = g_pictures[current]) {
    RECT source = {0, 0, bitmap->GetWidth(), bitmap->GetHeight()};
    surface->Blt(&box, bitmap, &source, DDBLT_WAIT, nullptr);
  }
  // Negative in the white pause before a picture's own start: at 26500 picture 1 has d = -500. At
  // d = 500 the white is 255 - 63 = 192, which adds 0xC0C0C0.
  const int d = time - current * static_cast<int>(kPictureInterval);
  int white = 0;
  if (d <= 0)
    white = 255;
  else if (d < kFadeTime)
    white = 255 - d * 255 / kFadeTime;
  else if (d < kStandEnd)
    white = 0;
  else
    white = std::min((d - kStandEnd) * 255 / kFadeTime, 255);
  const DWORD grey = static_cast<DWORD>(white) * 0x010101u;
  if (grey) surface->FillAdd(&box, grey);
}

int StartStaffRoll(int route) {
  FreeStaffRoll();
  g_roll = new StaffRoll();
  // Read after FreeStaffRoll has given back the mode of an earlier roll; otherwise a restart would
  // save the staff roll's own mode as the one to return to.
  g_roll->saved_mode = FrameMode;
  if (FAILED(DD_CreateSurface(kHalfWidth, kScreenHeight, 0, &g_roll->text)) || !g_roll->text ||
      FAILED(DD_CreateSurface(kHalfWidth, kScreenHeight, DDSCAPS_SYSTEMMEMORY, &g_roll->picture)) ||
      !g_roll->picture) {
    EndStaffRoll();
    return 0;
  }
  g_roll->text->Fill(nullptr, 0);
  g_roll->picture->Fill(nullptr, 0xFFFFFF);
  LoadStaffRollPictures(route);
  // Posted, not sent: it is handled when the message loop runs next, with the mode below already
  // set. Until then started is 0 and UpdateStaffRoll draws nothing.
  PostMessageA(TheShell().main_window, kStaffRollStartMessage, static_cast<WPARAM>(route), 1);
  FrameMode = ModeStaffRoll;
  return 1;
}

int UpdateStaffRoll(uint32_t) {
  StaffRoll* roll = g_roll;
  if (!roll || !roll->started) return 1;
  roll->text->Fill(nullptr, 0xFFFFFF);
  // The time comes from the music and not from the elapsed argument, so list and pictures cannot
  // drift away from the sound.
  roll->time = RollTime();
  DrawStaffList(roll->text, roll->time);
  IDDSurface* back = DD_GetBackBuffer();
  RECT half = {0, 0, kHalfWidth, kScreenHeight};
  if (back) back->BltFast(kHalfWidth, 0, roll->text, &half, DDBLTFAST_NOCOLORKEY);
  DrawStaffRollPicture(roll->picture, static_cast<int>(std::min<uint32_t>(roll->time, 0x7FFFFFFF)));
  if (back) back->BltFast(0, 0, roll->picture, &half, DDBLTFAST_NOCOLORKEY);
  if (roll->end_requested || roll->time > kStaffRollLength) {
    // The last frame becomes the scenario's background before the roll is freed. FreeStaffRoll is
    // used instead of EndStaffRoll, so the music and MusicNo are left alone.
    CaptureScene(back);
    FreeStaffRoll();
  }
  return 1;
}

LRESULT StaffRollWndProc(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_DESTROY:
      EndStaffRoll();
      return 1;
    case WM_MOUSEMOVE:
      if (HCURSOR cursor = LoadCursorA(TheShell().instance, MAKEINTRESOURCEA(101))) SetCursor(cursor);
      return 1;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      // Only a request: UpdateStaffRoll ends the roll after drawing one more complete frame, which
      // it can then capture.
      if (g_roll && GetScriptVar(VarClrFlag) != 0) g_roll->end_requested = 1;
      return 0;
    case kStaffRollStartMessage:
      // The posted message can arrive after the roll has already been freed.
      if (g_roll) {
        g_roll->started = 1;
        g_roll->time = 0;
      }
      SetCapture(window);
      ReleaseCapture();
      return 1;
    default:
      return 1;
  }
}

void EndStaffRoll() {
  StopMusic();
  SetScriptVar(VarMusicNo, 0);
  FreeStaffRoll();
}

void FreeStaffRoll() {
  ReleasePictures();
  if (!g_roll) return;
  // Read before the delete; without a roll the frame mode is not touched.
  FrameMode = g_roll->saved_mode;
  SafeReleaseSurface(&g_roll->text);
  SafeReleaseSurface(&g_roll->picture);
  delete g_roll;
  g_roll = nullptr;
}

void InstallStaffRoll() {
  if (!GetFrameModeRoutines(ModeStaffRoll).pass_2d) {
    FrameModeRoutines routines;
    routines.pass_2d = UpdateStaffRoll;
    routines.handler = StaffRollWndProc;
    SetFrameModeRoutines(ModeStaffRoll, routines);
  }
  if (!Screens().end_staff_roll) Screens().end_staff_roll = EndStaffRoll;
}

StaffRollView GetStaffRollView() {
  StaffRollView view = {};
  if (g_roll) {
    view.running = 1;
    view.started = g_roll->started;
    view.time = g_roll->time;
    view.end_requested = g_roll->end_requested;
    view.saved_mode = g_roll->saved_mode;
    view.text = g_roll->text;
    view.picture = g_roll->picture;
  }
  // The pointers lead into the static name table, so they outlive the roll, but the next load or
  // release changes their text.
  for (int i = 0; i < kStaffRollPictures; ++i) view.picture_names[i] = g_picture_names[i];
  return view;
}

void SetStaffRollClockForTest(DWORD (*clock)()) { g_clock = clock; }
