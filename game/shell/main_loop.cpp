// The main loop, the frame update and the frame-mode table.
#include <algorithm>

#include "engine/frames/frames.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "game/shell/shell.h"
#include "platform/kernel/time.h"
#include "platform/user/menu.h"
#include "platform/win/using.h"

int FrameMode = ModeNone;

namespace {

FrameModeRoutines g_routines[ModeNone + 1];
int (*g_frame_cap)() = nullptr;
void (*g_capture_scene)(IDDSurface*) = nullptr;

// The 66 ms cap keeps game logic from jumping after a stall.
constexpr uint32_t kFrameCap = 66;
// Each Space while paused draws one frame of this length.
constexpr uint32_t kSingleStep = 33;

int RunPass(FramePass pass, uint32_t elapsed) { return pass ? pass(elapsed) : 1; }

}  // namespace

LoopState& Loop() {
  static LoopState state;
  return state;
}

void SetFrameModeRoutines(int mode, const FrameModeRoutines& routines) {
  if (mode >= 0 && mode <= ModeNone) g_routines[mode] = routines;
}

const FrameModeRoutines& GetFrameModeRoutines(int mode) {
  static const FrameModeRoutines none;
  return mode >= 0 && mode <= ModeNone ? g_routines[mode] : none;
}

void SetFrameCapQuery(int (*query)()) { g_frame_cap = query; }
void SetSceneCapture(void (*capture)(IDDSurface* back_buffer)) { g_capture_scene = capture; }

void RestartFrameClock() { Loop().last_frame = timeGetTime(); }

void UpdateGameFrame(uint32_t elapsed) {
  Shell& shell = TheShell();
  const int entry_mode = FrameMode;
  int present = 1;
  // A full-screen game draws nothing while it is inactive or shows its menu bar.
  if (DD_IsFullScreen() && (!Loop().active || GetMenu(shell.main_window) != nullptr)) return;
  const uint32_t called_with = elapsed;
  // Without a battle the cap is on; the battle lifts it while an effect shows its movie.
  if (entry_mode != ModeScenario && entry_mode != ModeStaffRoll && (!g_frame_cap || g_frame_cap()))
    elapsed = std::min(elapsed, kFrameCap);
  DD_SetClipper(shell.main_window);
  D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  D3D_SetRenderState(D3DRENDERSTATE_ANTIALIAS, shell.settings.anti_alias ? 2 : 0);
  if (!(entry_mode == ModeBattle && shell.settings.no_rendering)) D3D_BeginScene();
  TickEffectTasks(elapsed);
  UpdateAllSprites(elapsed);
  // 3D pass: the battle and the field (whose answer is the present flag).
  if (FrameMode == ModeBattle || FrameMode == ModeField) {
    int r = RunPass(GetFrameModeRoutines(FrameMode).pass_3d, elapsed);
    if (FrameMode == ModeField) present = r;
  }
  D3D_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  DrawEffectTasks();
  DrawAllSprites();
  if (D3D_InScene()) D3D_EndScene();
  D3D_SetRenderState(D3DRENDERSTATE_ANTIALIAS, 0);
  // 2D pass of the mode the frame began in (the title's answer is the present flag).
  if (entry_mode != ModeField && entry_mode != ModeNone) {
    int r = RunPass(GetFrameModeRoutines(entry_mode).pass_2d, elapsed);
    if (entry_mode == ModeTitle) present = r;
  }
  DrawAllFrames(elapsed);
  DrawAllSprites();
  // A scenario that began during this frame starts from the picture last drawn.
  if (FrameMode != entry_mode && FrameMode == ModeScenario && g_capture_scene) g_capture_scene(DD_GetBackBuffer());
  if (IDDSurface* back = DD_GetBackBuffer()) {
    if (Loop().frame_rate && elapsed > 0)
      DrawTextShadow(0, 0, back, &GameFont, 12, 0x00FF00, "FPS=%3d",
                     static_cast<int>(1000 / std::max<uint32_t>(called_with, 1)));
    else
      DrawTextShadow(0, 0, back, &GameFont, 12, 0x00FF00, "%s", "");
  }
  if (present) DD_Flip(1);
}

bool RunLoopOnce(int* exit_code) {
  Shell& shell = TheShell();
  LoopState& loop = Loop();
  MSG m;
  if (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!GetMessageA(&m, nullptr, 0, 0)) {
      if (exit_code) *exit_code = static_cast<int>(m.wParam);
      return false;
    }
    if (!shell.accelerators || !TranslateAcceleratorA(shell.main_window, shell.accelerators, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    return true;
  }
  const uint32_t now = timeGetTime();
  // While paused no time passes, but the staff roll goes on.
  if ((loop.last_frame == 0 || loop.paused) && FrameMode != ModeStaffRoll) loop.last_frame = now;
  uint32_t elapsed = now - loop.last_frame;
  if (elapsed > 0 && loop.single_step) elapsed = kSingleStep;
  bool drawn = false;
  if (elapsed > 0) {
    UpdateGameFrame(elapsed);
    loop.last_frame = now;
    drawn = true;
  }
  if (loop.single_step) {
    // Each Space draws one frame and copies its picture; the Pause key ends single steps.
    loop.paused = 1;
    if (drawn)
      if (IDDSurface* back = DD_GetBackBuffer()) back->CaptureSurface();
  }
  return true;
}

int RunMainLoop() {
  int code = 0;
  while (RunLoopOnce(&code)) {
  }
  return code;
}
