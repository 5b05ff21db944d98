// Start-up and shutdown: every step of WinMain in its order, the teardown, the notice dialog
// and the launcher.
#include "game/shell/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/files/settings.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/media/movie.h"
#include "engine/sound/music.h"
#include "engine/sound/sound.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "game/scenario/interpreter.h"
#include "game/shell/hover_help.h"
#include "game/shell/main_window.h"
#include "game/shell/shell.h"
#include "game/shell/single_instance.h"
#include "platform/kernel/files.h"
#include "platform/kernel/heap.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "platform/user/resource.h"
#include "platform/user/shell.h"
#include "platform/win/using.h"

namespace {

// While this is null, RunGame enters the real message loop. A function set here replaces only that
// loop, so the start-up steps before it and the teardown after it still run.
int (*g_main_loop_for_test)() = nullptr;

const char* const kGameName = "vtrl";
const char* const kJapaneseTitle = "ヴァントレル";

// --- The notice dialog ------------------------------------------------------------------------

void ShowEmergencyText(HWND dialog) {
  DWORD size = 0;
  BYTE* text = LoadFile(GetPath(PATH_DATA, "emergency.txt"), &size, 0);
  // The file's bytes end where the file does, without a zero.
  std::string shown = text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
  // Without the file the string is empty, which clears the control. A zero byte inside the file
  // would end the shown text there.
  SetDlgItemTextA(dialog, 1152, shown.c_str());
  if (text) LocalFree(reinterpret_cast<HLOCAL>(text));
}

// The log followed by "support.txt", as text on the clipboard (nothing without the log).
void CopySupportText(HWND dialog) {
  DWORD log_size = 0, support_size = 0;
  BYTE* log = LoadFile(GetPath(PATH_ROOT, "vtrl.log"), &log_size, 0);
  BYTE* support = LoadFile(GetPath(PATH_DATA, "support.txt"), &support_size, 0);
  if (OpenClipboard(dialog)) {
    // SetClipboardData needs the clipboard emptied first, which also makes the dialog its owner.
    // This happens even when there is no log, so the clipboard then ends up empty.
    EmptyClipboard();
    if (log) {
      // The extra byte stays zero through GMEM_ZEROINIT and ends the text, as CF_TEXT requires: a
      // log of 1000 bytes and a support text of 200 make a block of 1201.
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, log_size + support_size + 1);
      if (char* at = static_cast<char*>(GlobalLock(block))) {
        std::memcpy(at, log, log_size);
        if (support) std::memcpy(at + log_size, support, support_size);
        GlobalUnlock(block);
        // Once the clipboard accepts the block, the system owns it and it must not be freed here;
        // only a refused block is still ours.
        if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
      }
    }
    CloseClipboard();
  }
  if (log) LocalFree(reinterpret_cast<HLOCAL>(log));
  if (support) LocalFree(reinterpret_cast<HLOCAL>(support));
}

// The address comes from the string table. The buffer starts zeroed, so a string that is absent or
// empty leads to the early return and no mail window opens.
void MailSupport() {
  char address[200] = {};
  LoadStringA(TheShell().instance, kSupportAddressString, address, sizeof address);
  if (!address[0]) return;
  std::string link = std::string("mailto:") + address;
  ShellExecuteA(nullptr, "open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// --- The launcher -----------------------------------------------------------------------------

int g_low_colour = 0;

// Copies the boxes into the settings, then updates the boxes that depend on others. Box 1004 also
// shows a tick that emulation forces on it, so no_rendering follows it only when the player
// clicked that very box. For example, ticking 1003 while 1004 is clear shows 1004 ticked and
// greyed but leaves no_rendering at 0, and unticking 1003 clears 1004 again.
void LauncherStates(HWND dialog, bool clicked_1004) {
  ShellSettings& s = TheShell().settings;
  if (clicked_1004) s.no_rendering = IsDlgButtonChecked(dialog, 1004) == BST_CHECKED;
  s.full_screen = IsDlgButtonChecked(dialog, 1001) == BST_CHECKED;
  s.use_high_color = IsDlgButtonChecked(dialog, 1002) == BST_CHECKED;
  s.use_emulation = IsDlgButtonChecked(dialog, 1003) == BST_CHECKED;
  CheckDlgButton(dialog, 1004, s.use_emulation || s.no_rendering ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(dialog, 1004), !s.use_emulation);
  // High colour is a choice only for the full screen, and only when the desktop itself has at
  // least 16 bits.
  EnableWindow(GetDlgItem(dialog, 1002), !g_low_colour && s.full_screen);
}

// --- The teardown -----------------------------------------------------------------------------

void Teardown() {
  // The screens end first, while sprites, sound and Direct3D still exist, and Direct3D goes last.
  // A routine that no screen has put in is null and is skipped. RunGame also comes here when the
  // launcher is cancelled, before DS_Init and D3D_Init have been called, so each step must cope
  // with a part that was never started.
  ScreenCalls& calls = Screens();
  if (calls.release_title_images) calls.release_title_images();
  if (calls.end_staff_roll) calls.end_staff_roll();
  if (calls.abort_battle) calls.abort_battle(0, 1);
  if (calls.leave_place_map) calls.leave_place_map();
  if (calls.leave_field) calls.leave_field(1);
  if (calls.reset_scene) calls.reset_scene();
  EndEffectTasks();
  ReleaseAllSprites();
  DestroyMusicWindow();
  AVI_Exit();
  DS_Release();
  D3D_Release();
}

void ReadSettingsOfSound(ShellSettings& s) {
  ReadSetting("MusicMode", &s.music_mode);
  ReadSetting("VoiceSkip", &s.voice_skip);
  ReadSetting("SoundVolume", &s.sound_volume);
  ReadSetting("MusicVolume", &s.music_volume);
  ReadSetting("VoiceVolume", &s.voice_volume);
}

// Read after the launcher. RunGame later overrides some of these for the current run, once it
// knows what the Direct3D device can do.
void ReadSettingsOfScreen(ShellSettings& s) {
  ReadSetting("StandFade", &s.stand_fade);
  ReadSetting("StandBlend", &s.stand_blend);
  ReadSetting("StandAnti", &s.stand_anti);
  ReadSetting("VisualFade", &s.visual_fade);
  ReadSetting("VisualBlend", &s.visual_blend);
  ReadSetting("WaterReflect", &s.water_reflect);
  ReadSetting("WaterBump", &s.water_bump);
  ReadSetting("AntiAlias", &s.anti_alias);
  ReadSetting("FieldReso", &s.field_reso);
  // ReadSetting wants an int, so the colour passes through a local. It starts at the current
  // colour, so a read that stores nothing changes nothing.
  int colour = static_cast<int>(s.wnd_color);
  ReadSetting("WndColor", &colour);
  s.wnd_color = static_cast<COLORREF>(colour);
}

// The music window for the kind of "MusicMode"; CD-DA music looks for its disc in the drive of
// the music files.
void CreateMusic(HWND window, int mode) {
  // Any mode other than 1 and 2 creates no music window at all.
  if (mode == 1) {
    CreateMusicWindow(window, 1);
  } else if (mode == 2) {
    CreateMusicWindow(window, 0);
    char root[4] = {};
    // At most three characters are copied and the fourth stays zero, so a path such as D:\music
    // gives the root D:\.
    std::strncpy(root, GetPath(PATH_MUSIC, 1), 3);
    CheckMusicCD(root);
  }
}

// The first script: the one argument of the command line at "test", else "start" at "logo".
void StartFirstScript(const char* command_line) {
  std::string script = GetPath(PATH_SCRIPT, "start");
  std::string label = "logo";
  // The command line's words: a second word is a script's path.
  std::string line = command_line ? command_line : "";
  // Only spaces outside quotes separate words, and the quotes themselves are dropped: vtrl.exe "my
  // scripts\a" gives the two words vtrl.exe and my scripts\a. A quote that is never closed runs to
  // the end of the line.
  std::vector<std::string> words;
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && line[i] == ' ') ++i;
    // Trailing spaces end here, so they do not add an empty word.
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < line.size() && (quoted || line[i] != ' '); ++i) {
      if (line[i] == '"')
        quoted = !quoted;
      else
        word += line[i];
    }
    words.push_back(word);
  }
  // The first word is taken to be the program itself, so the command line must include it. A lone
  // script path counts as one word and is ignored, and so are three words or more; the default
  // script then runs.
  if (words.size() == 2) {
    script = words[1];
    label = "test";
  }
  if (Screens().exec_script) {
    Screens().exec_script(script.c_str(), label.c_str());
    return;
  }
  // Not fatal: start-up goes on to the main loop without a script.
  WriteLog("Cannot start the first script \"%s\" at label \"%s\": the script player is not part of this build.",
           script.c_str(), label.c_str());
}

}  // namespace

// Built at the first call and shared by all callers. RunGame assigns a fresh value to this same
// object, so references taken earlier stay valid.
Shell& TheShell() {
  static Shell shell;
  return shell;
}

// Unlike the shell, this table is not reset by RunGame, so routines put in beforehand are still
// there. Callers test an entry for null before using it.
ScreenCalls& Screens() {
  static ScreenCalls calls;
  return calls;
}

MenuFlags& Flags() {
  static MenuFlags flags;
  return flags;
}

void ReadSetting(const char* name, int* value) { RegReadValue("Main", name, value, sizeof *value); }
void WriteSetting(const char* name, int value) { RegWriteInt("Main", name, value); }

// The result tells RunGame how to go on: 2 leaves the game, while 1 continues the start-up.
INT_PTR NoticeDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      ShowEmergencyText(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case 1:
        case 2:
          // Either answer clears the mark, so the same unclean end is not reported twice. RunGame
          // sets it again if the start-up goes on past the launcher.
          WriteSetting("SafetyQuit", 0);
          EndDialog(dialog, LOWORD(wparam));
          return TRUE;
        // The dialog stays open after this button, so the player can paste the copied text into
        // the mail and must still answer with 1 or 2.
        case 3:
          ShowEmergencyText(dialog);
          CopySupportText(dialog);
          MailSupport();
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// Clicks change the shared settings at once, but they are stored only when the game is started
// with button 1. Leaving with 2 stores nothing, and RunGame then ends.
INT_PTR LauncherDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  ShellSettings& s = TheShell().settings;
  switch (message) {
    case WM_INITDIALOG: {
      char caption[64];
      std::snprintf(caption, sizeof caption, "%s Ver.%d.%02d", kJapaneseTitle, kVersionMajor, kVersionMinor);
      SetWindowTextA(dialog, caption);
      // On a desktop of fewer than 16 bits, say 8, the game cannot run in a window at that depth,
      // so full screen and high colour are forced and their boxes locked.
      g_low_colour = static_cast<int>(lparam) < 16;
      if (g_low_colour) {
        s.full_screen = 1;
        s.use_high_color = 1;
      }
      CheckDlgButton(dialog, 1001, s.full_screen || g_low_colour ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, 1002, s.use_high_color || g_low_colour ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, 1003, s.use_emulation ? BST_CHECKED : BST_UNCHECKED);
      // RunGame has already set no_rendering when emulation is on, so use_emulation needs no test
      // here, unlike in LauncherStates.
      CheckDlgButton(dialog, 1004, s.no_rendering ? BST_CHECKED : BST_UNCHECKED);
      EnableWindow(GetDlgItem(dialog, 1001), !g_low_colour);
      EnableWindow(GetDlgItem(dialog, 1002), !g_low_colour && IsDlgButtonChecked(dialog, 1001) == BST_CHECKED);
      EnableWindow(GetDlgItem(dialog, 1004), !s.use_emulation);
      static const HoverHelpText kHelp[] = {
          {1001, "画面全体を使って表示します。"},
          {1002, "画面切換時に強制的にHighColor(16bit)モードにします。\r\n特に問題が出ない限りＯＮにして下さい。"},
          {1003, "画面描画をすべてＣＰＵで行います。\r\n正常に表示されないときにご使用ください。"},
          {1004, "画面の描画にレンダリングを極力使用しません。\r\n３Ｄ能力のないビデオカードなどで使用下さい。"},
          {1, "ゲームを開始します。"},
          {2, "終了してWindowsに戻ります。"},
      };
      AttachHoverHelps(dialog, kHelp);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case 1001:
        case 1002:
        case 1003:
        case 1004:
          LauncherStates(dialog, LOWORD(wparam) == 1004);
          return TRUE;
        case 1:
          // Read once more because a tick forced by emulation has not reached no_rendering yet.
          // Starting with emulation therefore stores NoRendering as 1.
          s.no_rendering = IsDlgButtonChecked(dialog, 1004) == BST_CHECKED;
          WriteSetting("NoRendering", s.no_rendering);
          WriteSetting("FullScreen", s.full_screen);
          WriteSetting("UseHighColor", s.use_high_color);
          WriteSetting("UseEmulation", s.use_emulation);
          EndDialog(dialog, 1);
          return TRUE;
        case 2:
          EndDialog(dialog, 2);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

void SetMainLoopForTest(int (*loop)()) { g_main_loop_for_test = loop; }

// The exits before the launcher only give back the mutex; from the launcher on, each exit runs
// Teardown first and then finish.
int RunGame(HINSTANCE instance, const char* command_line) {
  Shell& shell = TheShell();
  // A second run in the same process starts from default values instead of those the last run
  // left.
  shell = Shell();
  shell.instance = instance;
  // The screens that exist put their routines in (what a test has put there stays).
  InstallScenario();
  // 1. One copy per command line.
  if (TakeInstanceMutex(command_line, &shell.instance_mutex) == InstanceCheck::AnotherRuns) return -1;
  // Each return after the mutex is taken goes through here. The handle is null when the mutex
  // could not be created.
  auto finish = [&](int code) {
    if (shell.instance_mutex) CloseHandle(shell.instance_mutex);
    shell.instance_mutex = nullptr;
    return code;
  };
  // 2. The notice after a run that did not end cleanly.
  int safety = 0;
  // The mark is 1 from the launcher's end until the main loop returns, so a nonzero value means
  // that an earlier run never got that far. A failed Direct3D or display start also leaves it set.
  ReadSetting("SafetyQuit", &safety);
  if (safety != 0 && DialogBoxParamA(instance, MAKEINTRESOURCEA(144), nullptr, NoticeDlgProc, 0) == 2)
    return finish(0);
  // 3-5. The system report, the version, the voices' archive.
  shell.system = LogSystemInfo();
  WriteLog("Version: %s %d.%02d", kGameName, kVersionMajor, kVersionMinor);
  if (GetFileAttributesA(GetPath(PATH_ARCHIVE, 2)) == INVALID_FILE_ATTRIBUTES) shell.voice = 0;
  // 6. The main window.
  shell.main_window = CreateMainWindow(instance);
  if (!shell.main_window) return finish(0);
  HWND window = shell.main_window;
  ShellSettings& s = shell.settings;
  // 7-9.
  ReadSettingsOfSound(s);
  // Without an input context the window gets no IME, so keys reach the game without passing
  // through text composition.
  ImmAssociateContext(window, nullptr);
  InitCommonControls();
  AVI_Init();
  // These four must be read before the launcher opens, since its boxes show them.
  ReadSetting("FullScreen", &s.full_screen);
  ReadSetting("UseHighColor", &s.use_high_color);
  ReadSetting("UseEmulation", &s.use_emulation);
  ReadSetting("NoRendering", &s.no_rendering);
  if (s.use_emulation) s.no_rendering = 1;
  // 10-11. The desktop's depth and the launcher.
  HDC screen = GetDC(nullptr);
  shell.desktop_bits = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  // Anything but 1 ends the game, including a dialog that could not be created.
  if (DialogBoxParamA(instance, MAKEINTRESOURCEA(109), nullptr, LauncherDlgProc, shell.desktop_bits) != 1) {
    Teardown();
    return finish(0);
  }
  // 12-14.
  shell.display_bits = s.full_screen && s.use_high_color ? 16 : std::max(shell.desktop_bits, 16);
  ReadSettingsOfScreen(s);
  // Set only after the player has chosen to start, so leaving at the launcher does not count as an
  // unclean end.
  WriteSetting("SafetyQuit", 1);
  // 15-16. Sound and music.
  DS_Init(window, nullptr);
  // Without DirectSound there are no voices, and music falls back to the disc for this run; the
  // stored mode stays as it was.
  if (!DS_GetDirectSound()) {
    shell.voice = 0;
    s.music_mode = 2;
  }
  CreateMusic(window, s.music_mode);
  // 17. Direct3D.
  if (!D3D_Init(window, s.use_emulation ? 2 : 0)) {
    MessageBoxA(window, "Direct3D Initialize Failed.", "エラー", MB_OK);
    Teardown();
    return finish(0);
  }
  // 18. The display mode: a window when asked for and possible, else the full screen.
  bool set = false;
  if (!s.full_screen)
    set = D3D_ChangeDisplayMode(0, 640, 480, shell.display_bits, !s.no_rendering) >= 0;
  // Reached when full screen was chosen and also when the window mode was refused. The change to
  // full_screen holds for this run and decides the window style later, but is not stored.
  if (!set) {
    s.full_screen = 1;
    set = D3D_ChangeDisplayMode(1, 640, 480, shell.display_bits, !s.no_rendering) >= 0;
  }
  if (!set) {
    MessageBoxA(nullptr, "フルスクリーンモードで起動できませんでした。", "エラー", MB_OK | MB_ICONERROR);
    Teardown();
    return finish(0);
  }
  // 19. A black picture first.
  if (IDDSurface* back = DD_GetBackBuffer()) back->Fill(nullptr, 0);
  DD_Flip(0);
  // 20-22. What the device can do.
  D3DContext* d3d = D3D_GetContext();
  // Without a context the capabilities count as none, which turns bump mapping off below.
  const DWORD ops = d3d ? d3d->desc.dwTextureOpCaps : 0;
  shell.bump_capable = (ops & (D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE)) != 0;
  if (!shell.bump_capable) s.water_bump = 0;
  s.anti_alias = 0;
  // The RGB device is Direct3D's software rasteriser, so finding it means there is no 3D hardware.
  // The choice is stored, and the next launcher shows it ticked.
  if (!s.no_rendering && d3d && IsEqualGUID(d3d->desc.deviceGUID, IID_IDirect3DRGBDevice)) {
    s.no_rendering = 1;
    WriteSetting("NoRendering", 1);
    // In full screen a message box is drawn on the GDI surface, which may not be the one on
    // display, so the box could stay hidden without this flip.
    if (s.full_screen) DD_FlipToGDISurface();
    MessageBoxA(window,
                "このビデオカードには３Ｄ描画機能がありません。\r\n３Ｄレンダリング無しで実行します。", "報告",
                MB_OK | MB_ICONEXCLAMATION);
  }
  // Must follow the device test above, which may have just switched rendering off.
  if (s.no_rendering) {
    s.water_reflect = 0;
    SetSprite3D(0);
  }
  // 23-26. The window shown, the first script, the loop.
  SetWindowStyle(window, !s.full_screen);
  if (Screens().load_extras_record) Screens().load_extras_record();
  StartFirstScript(command_line);
  shell.accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(104));
  if (g_main_loop_for_test)
    g_main_loop_for_test();
  else
    RunMainLoop();
  // 27. A clean end.
  WriteSetting("SafetyQuit", 0);
  Teardown();
  // The mutex is released last, so a new copy with the same command line cannot start while this
  // one still holds the screen and sound.
  return finish(0);
}
