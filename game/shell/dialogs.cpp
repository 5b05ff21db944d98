// The settings and information dialogs of the menu: sound, message-window colour, screen
// effects, system information and the about box.
#include "game/shell/dialogs.h"

#include <cstdio>

#include "engine/files/paths.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/sound/music.h"
#include "engine/sound/sound.h"
#include "game/shell/hover_help.h"
#include "game/shell/main_window.h"
#include "game/shell/shell.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/resource.h"
#include "platform/win/using.h"

namespace {

// The sample voice of the voice trackbar.
const char* const kSampleVoice = "sample";
const char* const kCloseHelp = "ダイアログを閉じてゲームに戻ります。";

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Check(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
void Enable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on); }
int Position(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0)); }

// The range must be set before the position, because a trackbar clamps a position to the range it
// has at that moment: a hue of 200 would end up as 100 under the default range of 0-100.
void SetTrackbar(HWND dialog, int id, int freq, int low, int high, int pos) {
  SendDlgItemMessageA(dialog, id, TBM_SETTICFREQ, static_cast<WPARAM>(freq), 0);
  SendDlgItemMessageA(dialog, id, TBM_SETRANGE, TRUE, MAKELPARAM(low, high));
  SendDlgItemMessageA(dialog, id, TBM_SETPOS, TRUE, pos);
}

// One frame with 0 ms behind the dialog, and the GDI surface in front again in full screen.
void RedrawGame() {
  UpdateGameFrame(0);
  // Dialogs are drawn by GDI on its own surface. After a page flip another surface may be in
  // front, which would hide the dialog.
  if (DD_IsFullScreen()) DD_FlipToGDISurface();
}

// --- Sound ------------------------------------------------------------------------------------

// The preview that plays while the sound or voice trackbar is dragged.
LPDIRECTSOUNDBUFFER g_preview = nullptr;
// The control ID of the trackbar the preview belongs to, 0 when none plays; it keeps one
// trackbar's volume off the other's sample.
int g_preview_of = 0;

// DirectSound counts volume in hundredths of a decibel below full: 100 percent gives 0, 50 gives
// -5000 (-50 dB) and 0 gives -10000, which is silence.
LONG PreviewVolume(int percent) { return percent * 100 - 10000; }

// Does nothing when no preview exists, so callers need not check first.
void StopPreview() {
  if (g_preview) {
    g_preview->Stop();
    g_preview->Release();
  }
  g_preview = nullptr;
  g_preview_of = 0;
}

void StartPreview(int trackbar, int percent) {
  const char* path = trackbar == 1135 ? GetPath(PATH_SOUND, "b02") : GetPath(PATH_VOICE, kSampleVoice);
  // The buffer needs DSBCAPS_CTRLVOLUME for SetVolume to work. After a failed load g_preview stays
  // null, and the next drag message tries again.
  g_preview = DS_LoadSound(path, DSBCAPS_CTRLVOLUME, 0);
  if (!g_preview) return;  // a preview that cannot be loaded plays nothing
  g_preview_of = trackbar;
  g_preview->SetVolume(PreviewVolume(percent));
  g_preview->Play(0, 0, DSBPLAY_LOOPING);
}

// Rebuilds the music window for the device chosen by the radio buttons (1137 is PCM, mode 1; 1136
// is CD audio, mode 2) and restarts the current track on it. When CD audio cannot be set up, it
// tells the player and falls back to PCM.
void SwitchMusicDevice(HWND dialog) {
  ShellSettings& s = TheShell().settings;
  s.music_mode = Checked(dialog, 1137) ? 1 : 2;
  // Taken while the old music window still exists, so the restarted track loops as before.
  const int loop_mode = GetMusicLoopMode();
  DestroyMusicWindow();
  HWND window = TheShell().main_window;
  if (!CreateMusicWindow(window, s.music_mode == 1 ? 1 : 0) && s.music_mode == 2) {
    if (DD_IsFullScreen()) DD_FlipToGDISurface();
    MessageBoxA(dialog, "ＣＤ－ＤＡで音楽を演奏できません。\r\nＰＣＭで演奏します。", "警告！", MB_OK | MB_ICONEXCLAMATION);
    s.music_mode = 1;
    CreateMusicWindow(window, 1);
    // Brings the buttons back in line with the mode. CheckRadioButton sends no click notification,
    // so this does not start another switch.
    CheckRadioButton(dialog, 1136, 1137, 1137);
    RestartFrameClock();
  }
  // Without the hook the number is 0, which counts as no track: the device is switched but nothing
  // is played.
  const int number = Screens().music_number ? Screens().music_number() : 0;
  if (number != 0) {
    if (s.music_mode == 2) {
      char root[4] = {};
      // Keeps the first three characters of the music path, the drive root: "E:\music" gives
      // "E:\".
      std::snprintf(root, sizeof root, "%.3s", GetPath(PATH_MUSIC, 1));
      CheckMusicCD(root);
    }
    SetMusicVolume(s.music_volume);
    PlayMusic(number, GetPath(PATH_MUSIC, number), loop_mode, 1);
  }
}

}  // namespace

// The controls change the shared settings at once, so the player hears each change. OK differs
// from the close box only in also writing the settings out.
INT_PTR SoundDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  Shell& shell = TheShell();
  ShellSettings& s = shell.settings;
  switch (message) {
    case WM_INITDIALOG: {
      AttachHoverHelp(GetDlgItem(dialog, 1136),
                      "ＢＧＭにＣＤ－ＤＡを使用して演奏します。\r\n音楽ＣＤと同等の音質ですが、ループ時に間隔が空きます。");
      AttachHoverHelp(GetDlgItem(dialog, 1137),
                      "ＢＧＭにＰＣＭを使用して演奏します。\r\n音質は若干落ちますが、ループが綺麗に繋がります。");
      // This dialog's close button is IDOK.
      AttachHoverHelp(GetDlgItem(dialog, IDOK), kCloseHelp);
      // PCM music and the voice controls depend on DirectSound; the CD choice stays enabled either
      // way.
      const bool sound = DS_GetDirectSound() != nullptr;
      Enable(dialog, 1136, true);
      Enable(dialog, 1137, sound);
      Enable(dialog, 1138, sound && shell.voice);
      Enable(dialog, 1149, sound && shell.voice);
      CheckRadioButton(dialog, 1136, 1137, s.music_mode == 1 ? 1137 : 1136);
      Check(dialog, 1149, s.voice_skip != 0);
      SetTrackbar(dialog, 1134, 10, 0, 100, s.music_volume);
      SetTrackbar(dialog, 1135, 10, 0, 100, s.sound_volume);
      SetTrackbar(dialog, 1138, 10, 0, 100, s.voice_volume);
      return TRUE;
    }
    case WM_HSCROLL: {
      // All the trackbars share this message, so each position is read afresh. Asking the control
      // also works for keyboard and channel clicks, where the message itself carries no position.
      s.music_volume = Position(dialog, 1134);
      s.sound_volume = Position(dialog, 1135);
      s.voice_volume = Position(dialog, 1138);
      SetMusicVolume(s.music_volume);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      if (id == 1135 || id == 1138) {
        const int percent = id == 1135 ? s.sound_volume : s.voice_volume;
        const WORD code = LOWORD(wparam);
        // Dragging sends TB_THUMBTRACK again and again, so a preview starts only when none plays.
        // It follows the thumb and ends with TB_THUMBPOSITION on release. Keys and channel clicks
        // send other codes and start no preview.
        if (code == TB_THUMBTRACK && !g_preview) StartPreview(id, percent);
        if (g_preview && g_preview_of == id) g_preview->SetVolume(PreviewVolume(percent));
        if (code == TB_THUMBPOSITION) StopPreview();
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case 1136:
        case 1137:
          SwitchMusicDevice(dialog);
          return TRUE;
        case 1149:
          s.voice_skip = Checked(dialog, 1149);
          return TRUE;
        case IDOK:
          WriteSetting("MusicVolume", s.music_volume);
          WriteSetting("SoundVolume", s.sound_volume);
          WriteSetting("VoiceVolume", s.voice_volume);
          WriteSetting("MusicMode", s.music_mode);
          WriteSetting("VoiceSkip", s.voice_skip);
          // The preview loops, so it would go on sounding after the dialog has closed.
          StopPreview();
          EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          // The close box: the changes stay for this run, unwritten.
          StopPreview();
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// --- Message-window colour --------------------------------------------------------------------

namespace {

// The colour at the time the dialog opened, which cancelling puts back.
COLORREF g_colour_before = 0;

void ColourRedraw(HWND dialog) {
  if (Screens().invalidate_message_window) Screens().invalidate_message_window();
  RedrawGame();
  // Comes last, because the game frame may have painted over the dialog.
  InvalidateRect(dialog, nullptr, FALSE);
}

}  // namespace

// The trackbars work in hue, saturation and value while the setting stays a COLORREF, converted on
// opening and on each movement. Pure blue, RGB(0, 0, 255), opens as 240, 255, 255.
INT_PTR WndColorDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  ShellSettings& s = TheShell().settings;
  switch (message) {
    case WM_INITDIALOG: {
      Hsv hsv = RgbToHsv(s.wnd_color);
      SetTrackbar(dialog, 1006, 30, 0, 359, hsv.hue);
      SetTrackbar(dialog, 1108, 16, 0, 255, hsv.saturation);
      SetTrackbar(dialog, 1009, 16, 0, 255, hsv.value);
      int apply = 0;
      ReadSetting("WndColorApply", &apply);
      Check(dialog, 1008, apply != 0);
      // Setting trackbar positions from code sends no WM_HSCROLL, so the colour is still the
      // untouched one here.
      g_colour_before = s.wnd_color;
      return TRUE;
    }
    case WM_HSCROLL:
      s.wnd_color = HsvToRgb(Position(dialog, 1006), Position(dialog, 1108), Position(dialog, 1009));
      // With the box clear the colour is stored but the game is not redrawn until the dialog
      // closes.
      if (Checked(dialog, 1008)) ColourRedraw(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case 1008:
          if (Checked(dialog, 1008)) ColourRedraw(dialog);
          return TRUE;
        case IDCANCEL:
          s.wnd_color = g_colour_before;
          [[fallthrough]];
        case IDOK:
          // Cancelling joins here with the old colour already restored, so the same writes serve
          // both ways out. The state of the apply box is kept even on cancel.
          WriteSetting("WndColorApply", Checked(dialog, 1008));
          WriteSetting("WndColor", static_cast<int>(s.wnd_color));
          ColourRedraw(dialog);
          EndDialog(dialog, LOWORD(wparam));
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// --- Screen effects ---------------------------------------------------------------------------

namespace {

// Box 1161 depends on reflection: without it the box is shown clear and disabled, but water_bump
// itself is not touched. With water_bump at 1, switching reflection off and on again brings the
// tick back.
void WaterStates(HWND dialog) {
  const ShellSettings& s = TheShell().settings;
  Check(dialog, 1161, s.water_reflect && s.water_bump);
  Enable(dialog, 1161, s.water_reflect && TheShell().bump_capable);
}

}  // namespace

// Mixes two ways of storing: smoothing (1153), reflection (1160) and the trackbar change their
// settings at once, while the other boxes are read when the dialog closes. Closing comes as
// IDCANCEL, which here saves and does not undo.
INT_PTR EffectsDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  ShellSettings& s = TheShell().settings;
  switch (message) {
    case WM_INITDIALOG: {
      // Boxes 1155 and 1158 mean "skip the effect", the opposite of the settings: stand_fade 0
      // shows as ticked. The blend boxes only matter while their fade is on, so they are disabled
      // otherwise.
      Check(dialog, 1155, !s.stand_fade);
      Check(dialog, 1154, s.stand_blend != 0);
      Enable(dialog, 1154, s.stand_fade != 0);
      Check(dialog, 1153, s.stand_anti != 0);
      Check(dialog, 1158, !s.visual_fade);
      Check(dialog, 1157, s.visual_blend != 0);
      Enable(dialog, 1157, s.visual_fade != 0);
      Check(dialog, 1160, s.water_reflect != 0);
      WaterStates(dialog);
      // The trackbar counts only with no_rendering. Otherwise it rests at 1, disabled, while
      // field_reso keeps its stored value.
      SetTrackbar(dialog, 1165, 1, 1, 4, s.no_rendering ? s.field_reso : 1);
      if (!s.no_rendering)
        for (int id : {1165, 1167, 1168, 1169}) Enable(dialog, id, false);
      // ID 2 is IDCANCEL, the close button of this dialog.
      static const HoverHelpText kHelp[] = {
          {2, kCloseHelp},
          {1155, "エフェクト処理を飛ばして、人物の表示を速くします。"},
          {1154, "人物の表示に半透明合成を使います。"},
          {1153, "人物の縁を滑らかになるように処理します。"},
          {1158, "エフェクト処理を飛ばして、ビジュアルの表示を速くします。"},
          {1157, "ビジュアルのエフェクトに半透明合成を使います。"},
          {1160, "水面に周りの風景を映り込ませます。\r\n速度が約半分に低下します。"},
          {1161, "水面を波立たせます。\r\n大抵の場合、速度に影響しません。"},
          {1165, "画面の描画にレンダリングを極力使用しません。\r\n３Ｄ能力のないビデオカードなどで使用下さい。"},
      };
      AttachHoverHelps(dialog, kHelp);
      return TRUE;
    }
    case WM_HSCROLL:
      s.field_reso = Position(dialog, 1165);
      if (Screens().invalidate_field) Screens().invalidate_field();
      RedrawGame();
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case 1153:
          s.stand_anti = Checked(dialog, 1153);
          if (Screens().invalidate_message_window) Screens().invalidate_message_window();
          RedrawGame();
          return TRUE;
        case 1160:
          s.water_reflect = Checked(dialog, 1160);
          WaterStates(dialog);
          return TRUE;
        case IDCANCEL:
          // The close button.
          s.stand_fade = !Checked(dialog, 1155);
          s.stand_blend = Checked(dialog, 1154);
          s.visual_fade = !Checked(dialog, 1158);
          s.visual_blend = Checked(dialog, 1157);
          s.anti_alias = Checked(dialog, 1166);
          // With reflection off the box has been cleared by WaterStates, so reading it would lose
          // the player's earlier choice.
          if (s.water_reflect) s.water_bump = Checked(dialog, 1161);
          WriteSetting("StandFade", s.stand_fade);
          WriteSetting("StandBlend", s.stand_blend);
          WriteSetting("StandAnti", s.stand_anti);
          WriteSetting("VisualFade", s.visual_fade);
          WriteSetting("VisualBlend", s.visual_blend);
          WriteSetting("WaterReflect", s.water_reflect);
          WriteSetting("WaterBump", s.water_bump);
          WriteSetting("AntiAlias", s.anti_alias);
          WriteSetting("FieldReso", s.field_reso);
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          // Reached by clicks on the skip boxes among others: both blend boxes are simply enabled
          // anew from the current ticks, and the settings wait until the dialog closes.
          Enable(dialog, 1154, !Checked(dialog, 1155));
          Enable(dialog, 1157, !Checked(dialog, 1158));
          return TRUE;
      }
    default:
      return FALSE;
  }
}

// --- System information and about -------------------------------------------------------------

namespace {

// OK and the close box end the information dialogs.
INT_PTR EndOnClose(HWND dialog, WPARAM wparam) {
  if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return FALSE;
  EndDialog(dialog, LOWORD(wparam));
  return TRUE;
}

}  // namespace

// Fills in what is known: when the system record or the DirectDraw device is absent, the controls
// concerned keep the text of the dialog resource.
INT_PTR SysInfoDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      char text[600];
      if (const SystemInfo* info = TheShell().system) {
        std::snprintf(text, sizeof text, " %s", info->processor);
        SetDlgItemTextA(dialog, 1141, text);
        // The frequency is in hundredths of a megahertz: 13345 shows as 133.45 MHz.
        std::snprintf(text, sizeof text, " %d.%02d MHz", static_cast<int>(info->frequency / 100),
                      static_cast<int>(info->frequency % 100));
        SetDlgItemTextA(dialog, 1142, text);
        std::snprintf(text, sizeof text, " %s", info->os);
        SetDlgItemTextA(dialog, 1143, text);
        // The 64-bit size is passed as its low and high halves: 6 GB is 0x80000000 and 1.
        std::snprintf(text, sizeof text, " %s",
                      FormatByteSize(static_cast<DWORD>(info->total_memory), static_cast<DWORD>(info->total_memory >> 32)));
        SetDlgItemTextA(dialog, 1144, text);
      }
      D3DContext* d3d = D3D_GetContext();
      if (d3d && d3d->dd && d3d->dd->ddraw) {
        DDDEVICEIDENTIFIER2 id{};
        if (d3d->dd->ddraw->GetDeviceIdentifier(&id, 0) == DD_OK) {
          std::snprintf(text, sizeof text, " %s", id.szDescription);
          SetDlgItemTextA(dialog, 1145, text);
          // The driver version is four 16-bit words, highest first: 0x0004000A and 0x00010BB8 show
          // as 4.10.01.3000.
          const DWORD high = static_cast<DWORD>(id.liDriverVersion.u.HighPart);
          const DWORD low = id.liDriverVersion.u.LowPart;
          std::snprintf(text, sizeof text, " %d.%02d.%02d.%04d", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
          SetDlgItemTextA(dialog, 1146, text);
        }
      }
      return TRUE;
    }
    case WM_COMMAND:
      return EndOnClose(dialog, wparam);
    default:
      return FALSE;
  }
}

INT_PTR AboutDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      // Starts out empty, so if the string cannot be loaded the text simply ends after the version
      // line. The minor version takes two digits: 5 shows as .05.
      char maker[200] = {};
      LoadStringA(TheShell().instance, kAboutLineString, maker, sizeof maker);
      char text[300];
      std::snprintf(text, sizeof text, "ヴァントレル Ver.%d.%02d\r\n%s", kVersionMajor, kVersionMinor, maker);
      SetDlgItemTextA(dialog, 1000, text);
      return TRUE;
    }
    case WM_COMMAND:
      return EndOnClose(dialog, wparam);
    default:
      return FALSE;
  }
}
