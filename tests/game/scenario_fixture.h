// The set-up the scenario tests share: the display in a window of their own whose procedure
// records the destroy message, a program folder with the scripts each test writes, and a
// scenario player that is reset before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/sprites/sprite.h"
#include "game/scenario/interpreter.h"
#include "game/scenario/script_stack.h"
#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "tests/support/display_fixture.h"
#include "tools/bsf/bsf_writer.h"

namespace scenario_test {

inline int g_destroyed = 0;

inline win::LRESULT RecordingProc(win::HWND window, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  if (message == win::WM_DESTROY) ++g_destroyed;
  return win::DefWindowProcA(window, message, wparam, lparam);
}

class ScenarioFixture : public testing_support::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    static const bool registered = [] {
      win::WNDCLASSA wc = {};
      wc.lpfnWndProc = RecordingProc;
      wc.lpszClassName = "vtrl-scenario-test";
      win::RegisterClassA(&wc);
      return true;
    }();
    (void)registered;
    game_window_ = win::CreateWindowExA(0, "vtrl-scenario-test", "scenario", 0, 0, 0, 100, 100, nullptr, nullptr,
                                        nullptr, nullptr);
    TheShell() = Shell();
    TheShell().main_window = game_window_;
    Flags() = MenuFlags();
    FrameMode = ModeNone;
    g_destroyed = 0;
    InitSpritePool();
    ResetScene();
    for (uint16_t& v : ScriptVars) v = 0;
    ScriptReadFailed();  // forgets a failed read that an earlier test left
  }
  void TearDown() override {
    ResetScene();
    ReleaseAllSprites();
    Scenario() = ScenarioState();
    if (game_window_) win::DestroyWindow(game_window_);
    DisplayFixture::TearDown();
  }

  // Writes script\<name>.scr and answers its full path.
  std::string WriteScript(const std::string& name, const tools::ScriptWriter& script) {
    dir_.Write("script/" + name + ".scr", script.Finish());
    return dir_.windows() + "\\script\\" + name + ".scr";
  }
  std::string WriteBytes(const std::string& name, const std::string& bytes) {
    dir_.Write("script/" + name + ".scr", bytes);
    return dir_.windows() + "\\script\\" + name + ".scr";
  }

  win::HWND game_window_ = nullptr;
};

}  // namespace scenario_test
