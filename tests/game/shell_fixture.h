// What the tests that run the game shell in-process share: the shell's globals as a fresh process
// has them, the registry, the log and the runtime folder (which other running copies look in) in
// the test's own folder, and the main window, the device and the window class gone at the end.
#pragma once

#include <cstdlib>
#include <string>

#include "engine/files/log.h"
#include "engine/graphics/d3d_layer.h"
#include "game/shell/main_window.h"
#include "game/shell/shell.h"
#include "platform/registry/registry.h"
#include "platform/user/user.h"

namespace shell_test {

class ShellGlobals {
 public:
  // The shell's state reset, with the registry file and the runtime folder in folder. The
  // runtime folder the test found is kept once, for Restore, however often this runs.
  void Reset(const std::string& folder) {
    win::registry::SetStoreFile(folder + "/registry.txt");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && old_runtime_.empty()) old_runtime_ = runtime;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ResetLogForTest();
    TheShell() = Shell();
    Screens() = ScreenCalls();
    Flags() = MenuFlags();
    Loop() = LoopState();
    FrameMode = ModeNone;
    MatchTypedWord(nullptr);
  }

  // The main window destroyed, the device released, the class and queued messages gone, and the
  // registry, the log and the runtime folder as the test found them.
  void Restore() {
    if (win::IsWindow(TheShell().main_window)) win::DestroyWindow(TheShell().main_window);
    if (D3D_GetContext()) D3D_Release();
    win::UnregisterClassA("vtrl", nullptr);
    win::MSG m;
    while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
    }
    win::registry::SetStoreFile("");
    ResetLogForTest();
    if (old_runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
  }

 private:
  std::string old_runtime_;
};

}  // namespace shell_test
