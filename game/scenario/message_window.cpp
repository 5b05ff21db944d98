/*
 * Puts the script's text onto an off-screen surface one line per call and turns the player's
 * clicks into changes of the scenario's state. LayoutTextLine gives the line counter, speaker and
 * face of Scenario() to LayoutLine, draws the calls it gets back and stores the new counter for
 * the next call. ScenarioWndProc leads the buttons to LeftButton and RightButton, which set the
 * visibility, waiting and redraw fields. Nothing here draws on the screen: ComposeScene puts the
 * text surface on the scene.
 */
#include "game/scenario/message_window.h"

#include <cstring>

#include "engine/files/log.h"
#include "engine/frames/frames.h"
#include "engine/frames/menus.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "engine/sprites/sprite.h"
#include "game/scenario/interpreter.h"
#include "game/scenario/scene.h"
#include "game/scenario/text_layout.h"
#include "game/shell/shell.h"
#include "platform/codepage/codepage.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

void ShowMascot(int on) {
  if (Scenario().mascot) Scenario().mascot->Show(on);
}

void ReleaseVoice() {
  ScenarioState& s = Scenario();
  if (s.voice) {
    s.voice->Stop();
    s.voice->Release();
    s.voice = nullptr;
  }
}

void CloseNotice() {
  ScenarioState& s = Scenario();
  IMenu::Delete(s.notice_window);
  s.notice_window = nullptr;
}

// At least one line written while a click is awaited, and no movie in front of the text.
bool TextAwaitsClick() {
  const ScenarioState& s = Scenario();
  return !s.movie_open && s.waiting && s.line > 0;
}

void ShowListWindow(int on) {
  if (IMenu* list = Scenario().list_window) list->frame.SetVisible(on != 0);
}

void LeftButton() {
  ScenarioState& s = Scenario();
  if (s.notice_window) {
    CloseNotice();
    return;
  }
  if (s.list_window) return;
  if (TextAwaitsClick() && !s.message_visible) {
    s.message_visible = 1;
    ShowListWindow(1);
    ShowMascot(1);
    s.redraw = 1;
  }
  // With the line counter at -1 and waiting at 0, TextAwaitsClick answers false until new text is
  // written. The voice stops here if the voice_skip setting asks for it, while a right click that
  // toggles the text stops it whatever the setting.
  if (s.waiting) {
    s.line = -1;
    s.waiting = 0;
    ClearMessageText();
    s.message_visible = 0;
    ShowMascot(0);
    if (TheShell().settings.voice_skip) ReleaseVoice();
    s.redraw = 1;
  }
  Flags().text_skip = 0;
}

void RightButton() {
  ScenarioState& s = Scenario();
  if (s.notice_window) {
    CloseNotice();
    return;
  }
  if (IMenu* list = s.list_window) {
    // An open list gets the right click through its callback, so the text behind it stays as it
    // is.
    if (list->callback) list->callback(list, kMenuRightDown, 0, list->user);
    return;
  }
  if (TextAwaitsClick()) {
    s.message_visible = !s.message_visible;
    ShowListWindow(s.message_visible);
    ShowMascot(s.message_visible);
    ReleaseVoice();
    s.redraw = 1;
  }
  Flags().text_skip = 0;
}

}  // namespace

void SetSpeakerName(const char* name) {
  char* speaker = Scenario().speaker;
  speaker[0] = 0;
  if (!name || std::strcmp(name, "*") == 0) return;
  // Whole characters only: a lead byte without its trail byte would swallow the next text.
  size_t n = 0;
  while (name[n]) {
    const size_t step = (IsDBCSLeadByte(static_cast<BYTE>(name[n])) && name[n + 1]) ? 2 : 1;
    // One byte is kept for the closing zero: a two-byte character that would fill the last two
    // bytes of the buffer is left out whole.
    if (n + step >= sizeof Scenario().speaker) break;
    n += step;
  }
  std::memcpy(speaker, name, n);
  speaker[n] = 0;
}

IDDSurface* EnsureTextSurface() {
  SceneState& s = Scene();
  if (!s.text &&
      SUCCEEDED(DD_CreateSurface(kTextSurfaceWidth, kTextSurfaceHeight, DDSCAPS_SYSTEMMEMORY, &s.text)) && s.text) {
    // Colour key and fill are both black, so ComposeScene's keyed copy lets the scene show
    // wherever no text was drawn.
    s.text->SetColorKeyRGB(0);
    s.text->Fill(nullptr, 0);
  }
  return s.text;
}

void ClearMessageText() {
  if (Scene().text) Scene().text->Fill(nullptr, 0);
}

int LayoutTextLine(IDDSurface* text, const uint8_t* script, size_t size, size_t* position) {
  ScenarioState& s = Scenario();
  LineInput input;
  input.line = s.line;
  input.speaker = s.speaker;
  input.face = s.face && s.face_shown;
  input.script = script;
  input.size = size;
  // A null position reads from the start of the script and reports no progress back.
  input.position = position ? *position : 0;
  const LineLayout layout = LayoutLine(input);
  if (layout.clear && text) text->Fill(nullptr, 0);
  // Without a surface nothing is drawn, but the line counter and the position still move on.
  if (text)
    for (const TextCall& call : layout.calls)
      DrawTextShadow(call.x, call.y, text, &GameFont, call.size, call.colour, "%s", call.text.c_str());
  s.line = layout.line;
  if (position) *position = layout.position;
  return layout.in_text ? 1 : 0;
}

LRESULT ScenarioWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KEYDOWN:
      // Return clicks, Space right-clicks; no other key reaches the common handling (Pause
      // does not pause a scene).
      if (wparam == VK_RETURN) SendMessageA(window, WM_LBUTTONDOWN, 0, lparam);
      // The key's lparam can go along unchanged because LeftButton and RightButton use no mouse
      // position.
      if (wparam == VK_SPACE) SendMessageA(window, WM_RBUTTONDOWN, 0, lparam);
      return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      return 0;
    case WM_LBUTTONDOWN:
      LeftButton();
      return 0;
    case WM_RBUTTONDOWN:
      RightButton();
      return 0;
    case WM_PAINT:
      if (DD_GetContext() && DD_GetContext()->fullscreen) Scenario().redraw = 1;
      return 1;
    default:
      return 1;
  }
}
