#include "game/scenario/interpreter.h"

#include "engine/sprites/sprite.h"
#include "game/scenario/script_stack.h"
#include "game/shell/shell.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

ScenarioState& Scenario() {
  static ScenarioState state;
  return state;
}

int IsSkipping() {
  if (Flags().text_skip) return 1;
  return !Scenario().no_skip && (GetAsyncKeyState(VK_CONTROL) & 0x8000) ? 1 : 0;
}

void EnsureMascot() {
  ScenarioState& s = Scenario();
  if (s.mascot) return;
  s.mascot = CreateSprite("dibo.kel", 0);
  if (!s.mascot) return;
  s.mascot->SetScreenPos(611, 461);
  s.mascot->SetBlendMode(4);
  s.mascot->Show(0);
}

void HideMessageWindow() {
  ScenarioState& s = Scenario();
  s.message_visible = 0;
  if (s.mascot) s.mascot->Show(0);
}

void ResetScene() {
  ScenarioState& s = Scenario();
  PopAllScriptLevels();
  ISprite::Release(s.mascot);
  ISprite::Release(s.face);
  ISprite::Release(s.stand[0]);
  ISprite::Release(s.stand[1]);
  s.mascot = s.face = s.stand[0] = s.stand[1] = nullptr;
  s.face_shown = 0;
  Flags().text_skip = 0;
  s.no_skip = 0;
  s.waiting = 0;
  s.wait_time = 0;
  s.line = 0;
  s.suspend = 0;
  s.fade_kind = 0;
  s.sound_wait = 0;
  s.speaker[0] = '\0';
  s.in_text = 0;
  if (s.sound) s.sound->Release();
  if (s.voice) s.voice->Release();
  s.sound = s.voice = nullptr;
}
