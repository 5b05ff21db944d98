// The script's system commands.
#include "game/scenario/system_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "effects/toolkit/shatter.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/frames/menus.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/media/movie.h"
#include "engine/sound/music.h"
#include "engine/sound/sound.h"
#include "engine/sprites/sprite.h"
#include "game/scenario/interpreter.h"
#include "game/scenario/logo.h"
#include "game/scenario/save_files.h"
#include "game/scenario/scene.h"
#include "game/scenario/script_stack.h"
#include "game/scenario/staff_roll.h"
#include "game/scenario/title.h"
#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

// The answers of ExecSystemCommand. A command whose operands ran past the file answers kYield.
constexpr int kContinue = 1;
constexpr int kYield = 0;
constexpr DWORD kLoopFlags = kSpriteVisible | kSpriteAnimating | kSpriteLoop;   // 25
constexpr DWORD kOnceFlags = kSpriteVisible | kSpriteAnimating;                 // 9
constexpr int kJobCount = 15;
constexpr uint32_t kFlowerFloor = 960;

// The running shatter effect and the procedure it had before ScreenEffectProc took its place. Both
// are set together and cleared together.
EffectTask* g_screen_effect = nullptr;
EffectTaskProc g_screen_effect_proc = nullptr;
int g_cg_recording = 0;
int g_drop_pending = 0;
int g_flower_to_drop = 0;

// What a flower keeps while it falls, by its place in the sprite pool.
struct Flower {
  // Tells whether the record still belongs to the sprite now in this place of the pool; see
  // FlowerOf.
  uint32_t serial;
  int falling;
  uint32_t fall_time;
};
Flower g_flowers[kSpritePoolSize];

void PlaySe(const char* name) {
  // Maps the volume setting to DirectSound's hundredths of a decibel: 100 gives 0, full volume, 60
  // gives -4000 and 0 gives -10000, silence.
  DS_PlaySound(GetPath(PATH_SOUND, name), TheShell().settings.sound_volume * 100 - 10000, nullptr, nullptr);
}

// A notice centred on the screen, which holds the interpreter until it is closed.
void Notice(const char* text) {
  ScenarioState& s = Scenario();
  // One notice at a time: the previous window is deleted before its pointer is overwritten.
  if (s.notice_window) IMenu::Delete(s.notice_window);
  s.notice_window = ShowNotice(TheShell().main_window, -1, -1, text, 0);
}

void Redraw() { Scenario().redraw = 1; }

int Money() { return GetScriptVar(VarMoney); }
// Money stays within 0 and the cap whatever the amount.
void AddMoney(int64_t amount) {
  // The sum is made in 64 bits, so a very large amount cannot overflow before it is clamped. With
  // 50 in hand, an amount of -80 leaves 0.
  SetScriptVar(VarMoney, static_cast<int>(std::clamp<int64_t>(Money() + amount, 0, kMoneyCap)));
}

// The screens that are not built yet: the command has read its operands and does nothing more.
int NotAvailable(int sub, const char* what, int then) {
  WriteLog("System command %d (%s) is not available.", sub, what);
  return then;
}

// The commands below stop when their operands ran past the end of the file (the level is over).
bool ReadFailed() { return ScriptReadFailed() != 0; }

int Opening(uint32_t) {
  const int32_t music = ReadScriptInt();
  if (ReadFailed()) return kYield;
  SetScriptVar(VarMusicNo, music);
  // Skipping is tested after the operand has been read and MusicNo set, so the script position and
  // the variable are right even when the opening is not shown.
  if (IsSkipping()) return kYield;
  const Shell& shell = TheShell();
  // The opening runs at 800x600, and EndOfOpening switches back. If the mode cannot be set,
  // neither movie nor music is started.
  if (D3D_ChangeDisplayMode(DD_IsFullScreen(), 800, 600, shell.display_bits, !shell.settings.no_rendering) < 0)
    return kYield;
  ScenarioState& s = Scenario();
  if (s.movie_open) AVI_Close(&s.movie);
  // A movie that does not open leaves movie_open at 0, while the music and the wait for a click
  // still begin.
  s.movie_open = AVI_Open(GetPath(PATH_MOVIE, "opn"), nullptr, &s.movie) == 0 ? 1 : 0;
  SetMusicVolume(shell.settings.music_volume);
  PlayMusic(music, GetPath(PATH_MUSIC, music), 0, 1);
  s.movie_music = 1;
  s.movie_position = -1;
  Flags().text_skip = 0;
  s.waiting = 1;  // a click ends the opening; the message window is not shown for it
  SetCursor(LoadCursorA(shell.instance, MAKEINTRESOURCEA(101)));
  return kYield;
}

int EndOfOpening() {
  ScenarioState& s = Scenario();
  // The movie and the display mode are checked separately, so the command also works after an
  // opening that was skipped or only partly started.
  if (s.movie_open) {
    AVI_Close(&s.movie);
    s.movie_open = 0;
  }
  const DDContext* display = DD_GetContext();
  if (display && display->width != 640) {
    const Shell& shell = TheShell();
    D3D_ChangeDisplayMode(DD_IsFullScreen(), 640, 480, shell.display_bits, !shell.settings.no_rendering);
  }
  return kYield;
}

// Command 28: the scene breaks into pieces for a second; without 3D rendering, or when the
// effect cannot start, a line wipe of 300 ms runs instead.
int ScreenShatter(uint32_t* elapsed) {
  EffectTask* task = nullptr;
  IDDSurface* scene = EnsureSceneSurface();
  if (!TheShell().settings.no_rendering && scene) task = Fx_ShatterTransition(scene);
  if (!task) {
    // The time has to be set before StartTransition, which expects to find it there.
    Scene().transition_time = 300;
    StartTransition(kTransitionLines);
    *elapsed = 0;
    return kYield;
  }
  g_screen_effect = task;
  // The task's own procedure is kept before it is replaced, because ScreenEffectProc forwards
  // every message to it.
  g_screen_effect_proc = task->proc;
  task->proc = ScreenEffectProc;
  return kYield;
}

int JobBoard(int sub) {
  // A single job in state 1 is enough to ask for the list; the script goes on with VarSelect at 2
  // only when there is none.
  for (int job = 0; job < kJobCount; ++job)
    if (GetScriptVar(VarJobStates + job) == 1) return NotAvailable(sub, "the job board's list", kYield);
  SetScriptVar(VarSelect, 2);
  return kContinue;
}

int JobDay() {
  const int days = GetScriptVar(VarGenWorking);
  // A count of 0 means that no work is running, so it never goes below 0. The script is started
  // just on the step from 1 to 0.
  if (days == 0) return kYield;
  SetScriptVar(VarGenWorking, days - 1);
  if (days - 1 != 0) return kYield;
  // Stays 16 when no job is in state 2, giving the label "Work16"; the fifth job gives "Work05".
  // The first job found in state 2 moves to state 3, and the loop stops there.
  int number = kJobCount + 1;  // no job was taken
  for (int job = 0; job < kJobCount; ++job)
    if (GetScriptVar(VarJobStates + job) == 2) {
      SetScriptVar(VarJobStates + job, 3);
      number = job + 1;
      break;
    }
  char label[16];
  std::snprintf(label, sizeof label, "Work%02d", number);
  ExecScript(GetPath(PATH_SCRIPT, "contract"), label);
  return kYield;
}

int GainMoney() {
  const int32_t amount = ReadScriptInt();
  if (ReadFailed()) return kYield;
  // Added before the text is made, so the notice shows the new balance. An amount below 1 gets the
  // text with the balance alone.
  AddMoney(amount);
  char text[128];
  if (amount < 1)
    std::snprintf(text, sizeof text, "現在の所持金は、%dゼルです", Money());
  else
    std::snprintf(text, sizeof text, "%dゼルのお金を手に入れた！（所持金：%dゼル）", static_cast<int>(amount), Money());
  Notice(text);
  PlaySe("se810");
  Flags().text_skip = 0;
  Redraw();
  return kYield;
}

// Command 45: the scene, faded by level toward the composition of the new background, becomes
// the background; a cross-fade runs to it from the old scene.
int CaptureFade(uint32_t* elapsed) {
  const int32_t level = ReadScriptInt();
  const int32_t tenths = ReadScriptInt();
  if (ReadFailed()) return kYield;
  IDDSurface* scene = EnsureSceneSurface();
  if (!scene) return kYield;
  IDDSurface* old_scene = nullptr;
  IDDSurface* composed = nullptr;
  const DWORD caps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  if (DD_CreateSurface(kSceneWidth, kSceneHeight, caps, &old_scene) != DD_OK ||
      DD_CreateSurface(kSceneWidth, kSceneHeight, caps, &composed) != DD_OK) {
    // The first surface may exist although the second failed, and it has to be released here.
    if (old_scene) old_scene->Release();
    return kYield;
  }
  old_scene->BltFast(0, 0, scene, nullptr, 0);
  composed->Fill(nullptr, 0);
  // An elapsed time of 0 composes the picture without moving a running transition forward.
  ComposeScene(composed, 0);
  // The weight of the old scene over the new composition: level 0 gives 255 and keeps the old
  // scene, 64 gives 191, and 255 or more gives 0 and shows the new composition alone. Negative
  // levels count as 0.
  const int alpha = level < 0 ? 255 : level > 255 ? 0 : 255 - level;
  DDBLTFX fx = {};
  fx.dwSize = sizeof fx;
  fx.dwAlphaSrcConst = static_cast<DWORD>(alpha);
  composed->BltAlpha(0, 0, old_scene, nullptr, &fx);
  CaptureScene(composed);
  composed->Release();
  old_scene->Release();
  // Tenths of a second become milliseconds, 5 giving 500. A negative operand counts as 0, which
  // finishes the cross-fade in its first frame.
  Scene().transition_time = static_cast<uint32_t>(std::max(tenths, 0)) * 100;
  StartTransition(kTransitionCrossFade);
  *elapsed = 0;
  return kYield;
}

// Command 47: the running level ends (its caller's mode is not restored) and the caller goes on
// at the label. The label lives in the popped level's file: it is copied first.
int ReturnToLabel() {
  const char* label = ReadScriptString();
  if (ReadFailed()) return kYield;
  const std::string kept = label;
  // PopScriptLevel is used rather than EndScriptLevel, so the message window stays and the program
  // does not end even if this was the last level.
  PopScriptLevel(0);
  if (TopScriptLevel() && !FindScriptLabel(kept.c_str()))
    WriteLog("System command 47: the label %s is missing.", kept.c_str());
  return kContinue;
}

// Command 51: the route is the value of the variable the operand names.
int StaffRoll() {
  const int32_t variable = ReadScriptInt();
  if (ReadFailed()) return kYield;
  // Tested after the read, so a skipped roll still leaves the position behind the operand.
  if (IsSkipping()) return kContinue;
  HideMessageWindow();
  StartStaffRoll(GetScriptVar(variable));
  return kYield;
}

// Command 53: every screen is left and the script "start" runs at "title".
int BackToTitle() {
  LeaveEveryScreen();
  if (!ExecScript(GetPath(PATH_SCRIPT, "start"), "title"))
    WriteLog("%s", "System command 53: the script \"start\" could not be started at label \"title\".");
  return kYield;
}

int DarkenBackground() {
  // Takes 64 from each colour channel of the background surface itself, so the darkening lasts
  // until the background is replaced, and running the command again darkens it further.
  if (IDDSurface* background = Scene().background) background->FillSub(nullptr, 0x404040);
  Redraw();
  return kContinue;
}

// The sprite has to come from the sprite pool, since its distance from the pool's start is the
// index. A different serial means that the place has been used again, and the record is reset so
// that a new flower does not inherit the old one's fall.
Flower& FlowerOf(ISprite* sprite) {
  Flower& f = g_flowers[sprite - GetSpritePool()];
  if (f.serial != sprite->serial) f = Flower{sprite->serial, 0, 0};
  return f;
}

int AddFlower() {
  const int32_t x = ReadScriptInt();
  const int32_t y = ReadScriptInt();
  const char* animation = ReadScriptString();
  const int32_t id = ReadScriptInt();
  if (ReadFailed()) return kYield;
  ISprite* sprite = CreateSprite("flower.kel", 1);
  if (!sprite) return kYield;
  sprite->SetScreenPos(x, y);
  sprite->SetAnimation(animation, kLoopFlags, 0);
  // The id goes through uint32_t on its way into the user value, and FlowerProc reverses the same
  // steps, so negative ids come back unchanged.
  sprite->SetUpdateCallback(FlowerProc, static_cast<uintptr_t>(static_cast<uint32_t>(id)));
  FlowerOf(sprite) = Flower{sprite->serial, 0, 0};
  return kYield;
}

int DropFlower() {
  const int32_t id = ReadScriptInt();
  if (ReadFailed()) return kYield;
  // Only notes the request; the flower with this id picks it up in its next FlowerProc call. There
  // is room for one request: a second one replaces it, and one that no flower matches stays
  // pending for a later flower with that id.
  g_flower_to_drop = id;
  g_drop_pending = 1;
  return kYield;
}

int AddArrow() {
  const int32_t x = ReadScriptInt();
  const int32_t y = ReadScriptInt();
  if (ReadFailed()) return kYield;
  if (ISprite* sprite = CreateSprite("flower.kel", 1)) {
    sprite->SetScreenPos(x, y);
    // Without the loop flag the animation comes to an end, and the end callback then releases the
    // arrow, so no other code has to keep track of it.
    sprite->SetAnimation("arrow", kOnceFlags, 0);
    sprite->SetEndCallback(ReleaseSpriteOnEnd, 0);
  }
  return kYield;
}

// Reads n operands of the kinds given ('i' i32, 's' string) and answers whether all were there.
bool Skip(const char* kinds) {
  // The kinds have to match the operands stored in the script, or the next command would be read
  // from the wrong position. One check after the loop is enough, because the failure flag stays
  // raised.
  for (const char* k = kinds; *k; ++k) {
    if (*k == 'i') ReadScriptInt();
    if (*k == 's') ReadScriptString();
  }
  return !ReadFailed();
}

// A command of a screen built later: its operands are read, and it goes on or yields as it will.
int Later(int sub, const char* operands, const char* what, int then) {
  if (!Skip(operands)) return kYield;
  return NotAvailable(sub, what, then);
}

}  // namespace

int ExecSystemCommand(int sub, uint32_t* elapsed) {
  uint32_t unused = 0;
  // Lets the commands that reset the elapsed time write through the pointer without testing it.
  if (!elapsed) elapsed = &unused;
  // Only this command's own reads count.
  ScriptReadFailed();
  ScenarioState& s = Scenario();
  switch (sub) {
    case 0: return Opening(*elapsed);
    case 1: return EndOfOpening();
    case 2:
      // If the scene surface cannot be made, null is passed on and CaptureScene takes the back
      // buffer.
      CaptureScene(EnsureSceneSurface());
      return kContinue;
    case 3:
      RestartLogo();
      FrameMode = ModeLogo;
      return kYield;
    case 4: {
      const int32_t all = ReadScriptInt();
      if (ReadFailed()) return kYield;
      ClearScriptVars(all ? 0 : VarSelect);
      return kContinue;
    }
    case 5: {
      const int32_t write = ReadScriptInt();
      if (ReadFailed()) return kYield;
      SavePoint(write);
      return kContinue;
    }
    case 7: {
      const int32_t route = ReadScriptInt();
      const int32_t entry = ReadScriptInt();
      if (ReadFailed()) return kYield;
      MarkReplaySeen(route, entry);
      return kContinue;
    }
    case 8: {
      const int32_t which = ReadScriptInt();
      // The second operand is read only for selectors 0 to 2. A failed first read yields 0 and
      // passes this test, but the read after it fails too and is caught below.
      if (which < 0 || which > 2) return ReadFailed() ? kYield : kContinue;
      const int32_t value = ReadScriptInt();
      if (ReadFailed()) return kYield;
      (which == 0 ? Flags().load : which == 1 ? Flags().save : Flags().back_to_title) = value;
      return kContinue;
    }
    case 9: {
      const int32_t picture = ReadScriptInt();
      if (ReadFailed()) return kYield;
      if (picture) {
        // Without a gallery picture the background stays as it is and the script goes on.
        if (IDDSurface* gallery = GetGalleryPicture()) CaptureScene(gallery);
        return kContinue;
      }
      HideMessageWindow();
      EnterTitle();
      return kYield;
    }
    case 10:
      HideMessageWindow();
      return NotAvailable(sub, "the place map", kYield);
    case 11: return Later(sub, "iiis", "the place map", kContinue);
    case 12: return Later(sub, "ii", "the place map", kContinue);
    case 13:
    case 14: return NotAvailable(sub, "the shop", kYield);
    case 15: return NotAvailable(sub, "the growth screen", kContinue);
    case 16: return NotAvailable(sub, "the party status", kContinue);
    case 17: return NotAvailable(sub, "the formation screen", kContinue);
    case 18: return Later(sub, "i", "the party's credits", kYield);
    case 19: return NotAvailable(sub, "the equipment screen", kContinue);
    case 20: return Later(sub, "sii", "the field", kYield);
    case 21: return NotAvailable(sub, "the field", kContinue);
    case 22: return Later(sub, "iiii", "the field", kContinue);
    case 23: return Later(sub, "i", "the field", kYield);
    case 24: return Later(sub, "i", "the field", kYield);
    case 25: return Later(sub, "iis", "the field", kContinue);
    case 26: return NotAvailable(sub, "the field", kYield);
    case 27: return Later(sub, "iiii", "the field", kContinue);
    case 28: return ScreenShatter(elapsed);
    case 29: {
      const char* text = ReadScriptString();
      if (ReadFailed()) return kYield;
      Notice(text);
      Flags().text_skip = 0;
      Redraw();
      return kYield;
    }
    case 30:
      // Does not go through Later, because the message window has to be hidden and text skipping
      // stopped before the answer, and only once the operands were read.
      if (!Skip("is")) return kYield;
      HideMessageWindow();
      Flags().text_skip = 0;
      return NotAvailable(sub, "the battle", kYield);
    case 31: return Later(sub, "i", "the party's data", kContinue);
    case 32: return NotAvailable(sub, "the party's data", kContinue);
    case 33: return Later(sub, "ii", "the party's data", kContinue);
    case 34: return Later(sub, "iii", "the party's data", kContinue);
    case 35: return Later(sub, "i", "the party's data", kContinue);
    case 36: return Later(sub, "i", "the item stock", kContinue);
    case 37:
    case 38: return Later(sub, "ii", "the item stock", kContinue);
    case 39: {
      const int32_t on = ReadScriptInt();
      if (ReadFailed()) return kYield;
      g_cg_recording = on;
      return kContinue;
    }
    case 40: return JobBoard(sub);
    case 41: return JobDay();
    case 42: return GainMoney();
    case 43: return Later(sub, "i", "the item stock", kYield);
    case 44: return NotAvailable(sub, "the item screen", kContinue);
    case 45: return CaptureFade(elapsed);
    case 46: return Later(sub, "i", "the field", kYield);
    case 47: return ReturnToLabel();
    case 48: return Later(sub, "i", "the field", kYield);
    case 49: return Later(sub, "iis", "the field", kContinue);
    case 51: return StaffRoll();
    case 52:
      // Command 55 clears this flag again. Both commands also stop a text skip that is under way.
      s.no_skip = 1;
      Flags().text_skip = 0;
      return kContinue;
    case 53: return BackToTitle();
    case 54: return DarkenBackground();
    case 55:
      s.no_skip = 0;
      Flags().text_skip = 0;
      return kContinue;
    case 56: return AddFlower();
    case 57: return DropFlower();
    case 58: return AddArrow();
    case 60: return Later(sub, "i", "the monster book", kYield);
    case 61: return NotAvailable(sub, "the monster book", kContinue);
    case 62: return Later(sub, "i", "the monster book", kContinue);
    case 63: return Later(sub, "i", "the item stock", kYield);
    case 64:
      s.line = -1;
      Redraw();
      return kYield;
    default:  // 6, 50, 59 and 65 on
      return kYield;
  }
}

int IsScreenEffectRunning() { return g_screen_effect ? 1 : 0; }

int IsCgRecording() { return g_cg_recording; }

int ScreenEffectProc(EffectTask* task, int message, DWORD ms) {
  // The effect's own procedure gets the message first, FXMSG_FREE included, so it can do its
  // cleanup before the pointers are cleared.
  const int answer = g_screen_effect_proc ? g_screen_effect_proc(task, message, ms) : 0;
  if (message == FXMSG_FREE && task == g_screen_effect) {
    g_screen_effect = nullptr;
    g_screen_effect_proc = nullptr;
  }
  return answer;
}

int FlowerProc(ISprite* sprite, int ms, uintptr_t user) {
  Flower& f = FlowerOf(sprite);
  const int id = static_cast<int>(static_cast<uint32_t>(user));
  // The first matching flower clears the request, so when several share an id, one of them falls
  // for each command.
  if (g_drop_pending && id == g_flower_to_drop) {
    f.falling = 1;
    f.fall_time = 1;
    g_drop_pending = 0;
    PlaySe("se817");
  }
  if (!f.falling) return 1;
  const uint64_t t = f.fall_time, e = static_cast<uint32_t>(ms);
  // After t ms a flower has fallen about t * t / 1000 pixels, and this is the difference between
  // two frames: from 500 ms to 516 ms it is (266256 - 250000) / 1000 = 16. Fractions are dropped,
  // so with 16 ms frames it does not move in the first two.
  const uint64_t drop = ((t + e) * (t + e) - t * t) / 1000;
  f.fall_time = static_cast<uint32_t>(std::min<uint64_t>(t + e, 1u << 20));
  int x = 0, y = 0;
  sprite->GetScreenPos(&x, &y);
  const int64_t below = int64_t{y} + static_cast<int64_t>(std::min<uint64_t>(drop, 1u << 20));
  // The floor is two scene heights down, well below the visible bottom edge. The test is made in
  // 64 bits, before the value is narrowed for SetScreenPos.
  if (below > kFlowerFloor) {
    ISprite::Release(sprite);
    // The sprite has been released, so the answer 0 is given without touching it again.
    return 0;
  }
  sprite->SetScreenPos(x, static_cast<int>(below));
  return 1;
}

void ResetSystemCommands() {
  // A task that is still active gets its own procedure back; with the pointers cleared,
  // ScreenEffectProc would answer 0 and no longer forward its messages. The other checks leave
  // alone a task that has ended or whose procedure was changed since.
  if (g_screen_effect && g_screen_effect->active && g_screen_effect->proc == ScreenEffectProc)
    g_screen_effect->proc = g_screen_effect_proc;
  g_screen_effect = nullptr;
  g_screen_effect_proc = nullptr;
  g_cg_recording = 0;
  g_drop_pending = 0;
  // The flower records need no reset, because FlowerOf recognises an outdated one by its serial.
  g_flower_to_drop = 0;
}
