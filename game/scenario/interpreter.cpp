/*
 * Runs a scenario script a frame at a time and draws what results. RunScript is the frame's entry:
 * it has Interpret read code words from the top script level and hands each command to Command,
 * until one yields, waits or uses up the frame's work. The handlers don't paint the screen
 * themselves; they change the shared state in Scenario() and Scene(), and RunScript then draws a
 * fade, a movie or the composed scene. A handler reads all its operands before it acts, because
 * the read position is all that separates one command from the next. InstallScenario hooks these
 * routines into the shell.
 */
#include "game/scenario/interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/files/settings.h"
#include "engine/files/system_report.h"
#include "engine/frames/menus.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "engine/objects/nocase.h"
#include "engine/sound/music.h"
#include "engine/sound/sound.h"
#include "engine/sprites/sprite.h"
#include "game/scenario/logo.h"
#include "game/scenario/message_window.h"
#include "game/scenario/save_files.h"
#include "game/scenario/scene.h"
#include "game/scenario/script_file.h"
#include "game/scenario/script_stack.h"
#include "game/scenario/staff_roll.h"
#include "game/scenario/system_commands.h"
#include "game/scenario/title.h"
#include "game/scenario/variable_window.h"
#include "game/scenario/variables.h"
#include "game/shell/main_window.h"
#include "game/shell/shell.h"
#include "platform/codepage/codepage.h"
#include "platform/user/dialog.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

// One frame interprets at most this much: a script that jumps round without ever waiting holds
// its frame no longer than that. A command counts 1, one that reads a file 1000, a line of text
// (which is drawn) 5000.
constexpr int kWorkPerFrame = 100000;
// With 100000 units to a frame this allows 20 lines of text before the frame has to be drawn.
constexpr int kWorkOfALine = 5000;

// Weighs a command for the frame's budget, so about 100 of those that read files fit into one
// frame. Lines of text don't pass through here; Interpret charges them itself.
int WorkOf(uint16_t op) {
  switch (op) {
    case 1:   // face
    case 4:   // background
    case 5:   // standing characters
    case 38:
    case 17:  // call and chain
    case 26:
    case 30:  // sound, voice, movie
    case 37:
    case 39:
      return 1000;
    default:
      return 1;
  }
}
constexpr int kChoiceTexts = 20;
constexpr int kMovieCursor = 101;

// kContinue reads the next command in the same frame, kYield ends the reading but lets the frame
// be drawn, and kStop comes from Interpret alone and makes RunScript skip the drawing. A command
// that answers anything but kContinue counts as a yield.
enum Next { kContinue, kYield, kStop };

ShellSettings& Settings() { return TheShell().settings; }

// Clearing the pointer along with the reference lets this be called again on an empty slot, which
// the commands do before every load.
void ReleaseSound(LPDIRECTSOUNDBUFFER* buffer) {
  if (*buffer) (*buffer)->Release();
  *buffer = nullptr;
}

void ReleaseSprite(ISprite** sprite) {
  ISprite::Release(*sprite);
  *sprite = nullptr;
}

void ReleaseSurface(IDDSurface** surface) {
  if (*surface) (*surface)->Release();
  *surface = nullptr;
}

// Leaves the redraw flag alone, so a caller that goes on showing the scene has to set it.
void ReleaseFaceAndStanding() {
  ScenarioState& s = Scenario();
  ReleaseSprite(&s.face);
  ReleaseSprite(&s.stand[0]);
  ReleaseSprite(&s.stand[1]);
  s.face_shown = 0;
}

// The caller owns the surface and must handle null, which stands for any failure to create it.
IDDSurface* NewSurface(int width, int height) {
  IDDSurface* surface = nullptr;
  if (FAILED(DD_CreateSurface(width, height, DDSCAPS_SYSTEMMEMORY, &surface))) return nullptr;
  return surface;
}

void ShowCursorResource(int id) {
  if (HCURSOR cursor = LoadCursorA(TheShell().instance, MAKEINTRESOURCEA(id))) SetCursor(cursor);
}

// Names from a script stay in the folder they are looked up in: no drive, no root, no "..".
bool NameIsSafe(const char* name, const char* what) {
  // Catches an empty name, a leading slash and a drive letter; the loop below then looks at the
  // parts between slashes, and runs only while nothing was found.
  bool safe = name[0] != '\0' && name[0] != '\\' && name[0] != '/' && !(name[0] && name[1] == ':');
  const char* part = name;
  // Stepping by whole characters matters in a double-byte code page, where the second byte of a
  // character can have the value of a backslash.
  for (const char* p = name; safe; p = CharNextA(p)) {
    if (*p == '\0' || *p == '\\' || *p == '/') {
      // Only a part of exactly two dots counts. In "a/../b" the part starts at 2 and the second
      // slash is at 4, so the name is refused, while "a..b" passes.
      if (p - part == 2 && part[0] == '.' && part[1] == '.') safe = false;
      if (*p == '\0') break;
      part = p + 1;
    }
  }
  if (!safe) WriteLog("script:%s: the name \"%s\" leaves its folder.", what, name);
  return safe;
}

// The path of a script named by a call or a chain: "*" the running script's own file, a name
// whose second character is ':' a full path, else a script of the script folder. Empty when
// the name may not be used.
bool ScriptPath(const char* file, const char* own, char* out) {
  // The result is written into a buffer of kScriptPathSize, which the caller provides; a longer
  // path is cut to fit.
  if (std::strcmp(file, "*") == 0) {
    std::snprintf(out, kScriptPathSize, "%s", own);
  } else if (file[0] && file[1] == ':') {
    std::snprintf(out, kScriptPathSize, "%s", file);
  } else {
    if (!NameIsSafe(file, "ExecScript")) return false;
    std::snprintf(out, kScriptPathSize, "%s", GetPath(PATH_SCRIPT, file));
  }
  return true;
}

// A jump inside the running level; a label that the file does not hold ends the level, which
// would otherwise go on reading its label table as code.
void JumpTo(const char* label) {
  // The lookup moves the reading position itself, so a label that is found needs nothing more
  // here.
  if (FindScriptLabel(label)) return;
  if (ScriptLevel* level = TopScriptLevel()) {
    WriteLog("script:Jump: the label \"%s\" is not in %s.", label, level->path);
    // Interpret finds the position at the end on its next round and ends the level there.
    level->position = level->size;
  }
}

// --- Pictures ---------------------------------------------------------------------------------

// The scene composed as it stands now onto the scene surface.
void ComposeNow() {
  // Passes no elapsed time, so composing here doesn't take time away from the frame's own drawing.
  // Fades and transitions call this before they start, to have the old picture to work from.
  IDDSurface* scene = EnsureSceneSurface();
  if (!scene) return;
  scene->Fill(nullptr, 0);
  ComposeScene(scene, 0);
}

// A plain name replaces the background. A leading '+' pastes the picture onto the present one at
// the x and y that follow, and '*' does the same but leaves out colour 0. Only these two forms
// carry coordinates, so the prefix decides how much of the script is read.
Next Background(uint32_t* elapsed) {
  ScenarioState& s = Scenario();
  HideMessageWindow();
  ReleaseFaceAndStanding();
  const char* name = ReadScriptString();
  const bool paste = name[0] == '+' || name[0] == '*';
  int x = 0, y = 0;
  if (paste) {
    x = ReadScriptInt();
    y = ReadScriptInt();
  }
  if (ScriptReadFailed()) return kContinue;
  const char* picture_name = paste ? name + 1 : name;
  // A picture that is refused or does not load leaves the old background in place.
  if (!NameIsSafe(picture_name, "Background")) return kYield;
  IDDSurface* picture = nullptr;
  if (FAILED(DD_LoadBitmap(GetPath(PATH_BMP, picture_name), DDSCAPS_SYSTEMMEMORY, &picture))) return kYield;
  SceneState& scene = Scene();
  if (paste) {
    // Pasting needs something to paste onto, so a scene without a background gets one of full size
    // first.
    if (!scene.background) scene.background = NewSurface(kSceneWidth, kSceneHeight);
    if (!scene.background) {
      picture->Release();
      return kYield;
    }
    RECT source = {0, 0, picture->GetWidth(), picture->GetHeight()};
    DWORD flags = DDBLTFAST_NOCOLORKEY;
    if (name[0] == '*') {
      picture->SetColorKey(0);
      flags = DDBLTFAST_SRCCOLORKEY;
    }
    // Clipping adjusts the position and the source rectangle together, so a picture that hangs
    // over an edge is copied in part and one that lies wholly outside is not copied.
    if (scene.background->ClipBlit(&x, &y, &source, 0)) scene.background->BltFast(x, y, picture, &source, flags);
    picture->Release();
  } else {
    // The scene takes over the loaded surface, which is why this branch does not release it as the
    // paste does.
    ReleaseSurface(&scene.background);
    scene.background = picture;
  }
  if (IsCgRecording()) MarkCgSeen(picture_name);
  // The elapsed time is zeroed as well: RunScript passes what is left of it to the drawing, and
  // the time before this change should not count for what appears now.
  s.redraw = 1;
  *elapsed = 0;
  return kContinue;
}

// Places or removes standing characters. Opcode 5 asks for a fade and 38 does not, and the
// player's setting can turn the fade off. There are two slots: after "a" and "+b" both are taken,
// "+c" replaces b, a plain name replaces a, and "*" takes away the second before the first.
Next Standing(int fade, uint32_t* elapsed) {
  ScenarioState& s = Scenario();
  fade = fade && Settings().stand_fade;
  if (fade) {
    HideMessageWindow();
    // The old picture has to be composed before any sprite changes, or the transition would have
    // only the new one.
    ComposeNow();
  }
  const char* name = ReadScriptString();
  if (ScriptReadFailed()) return kContinue;
  if (std::strcmp(name, "*") == 0) {
    ReleaseSprite(s.stand[1] ? &s.stand[1] : &s.stand[0]);
  } else {
    int slot = 0;
    // A '+' with nobody standing yet falls back to the first slot, so the second is not filled
    // while the first is empty.
    if (name[0] == '+') {
      ++name;
      if (s.stand[0]) slot = 1;
    }
    char file[kSpriteNameLength + 8];
    if (!NameIsSafe(name, "Standing")) return kContinue;
    std::snprintf(file, sizeof file, "%s.kel", name);
    // The old sprite goes before the new one is made, so a file that does not load leaves the slot
    // empty.
    ReleaseSprite(&s.stand[slot]);
    s.stand[slot] = CreateSprite(file, 0);
    if (!s.stand[slot]) return kContinue;
    s.stand[slot]->SetAnimation("stand", kSpriteVisible | kSpriteAnimating | kSpriteLoop, 0);
    // Comes after SetAnimation, whose flags include the visible one.
    s.stand[slot]->Show(0);
  }
  if (fade && !IsSkipping()) {
    // In milliseconds, the same unit that the transition command gets from its tenths of a second,
    // so this is two tenths.
    Scene().transition_time = 200;
    StartTransition(Settings().stand_blend ? kTransitionCrossFade : kTransitionDither);
    s.redraw = 1;
    *elapsed = 0;
    return kYield;
  }
  s.redraw = 1;
  return kContinue;
}

// Prepares a fade; StepFade carries it out over the following frames. The kind is the opcode
// itself, 6 to 9, and while it is not zero Interpret reads no further.
Next StartFade(int kind) {
  ScenarioState& s = Scenario();
  const uint16_t tenths = ReadScriptWord();
  if (ScriptReadFailed()) return kContinue;
  if (!s.fade_source) s.fade_source = NewSurface(kSceneWidth, kSceneHeight);
  if (!s.fade_mix) s.fade_mix = NewSurface(kSceneWidth, kSceneHeight);
  if (!s.fade_source || !s.fade_mix) return kYield;
  HideMessageWindow();
  ComposeNow();
  // The fade works from this copy, so the scene surface is left as it was composed.
  if (IDDSurface* scene = Scene().scene) s.fade_source->BltFast(0, 0, scene, nullptr, DDBLTFAST_NOCOLORKEY);
  s.fade_total = tenths * 100u;
  // -1 means that no time has been counted yet. StepFade's first call with time in it only moves
  // this to 0, so time spent before the fade was visible does not shorten it.
  s.fade_elapsed = -1;
  s.fade_kind = kind;
  s.redraw = 1;
  // A total of 0 makes the first StepFade the last one, so a skipped fade still ends in its final
  // picture and still frees its surfaces.
  if (!Settings().visual_fade || IsSkipping()) s.fade_total = 0;
  return kYield;
}

// One step of a running fade onto the target.
void StepFade(IDDSurface* target, uint32_t elapsed) {
  ScenarioState& s = Scenario();
  if (s.fade_elapsed < 0) {
    if (elapsed > 0) s.fade_elapsed = 0;
  } else {
    // The sum is made in 64 bits and held at the total, so a very long frame can neither overflow
    // it nor run past the end.
    s.fade_elapsed = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(s.fade_elapsed) + elapsed, s.fade_total));
  }
  if (IsSkipping()) s.fade_elapsed = static_cast<int32_t>(s.fade_total);
  // A fade of no time is at its end at once.
  const bool done = s.fade_total == 0 || (s.fade_elapsed >= 0 && static_cast<uint32_t>(s.fade_elapsed) >= s.fade_total);
  // Runs from 0 to 255. A fade of 5 tenths has a total of 500, and at 250 the level is 250 * 255 /
  // 500 = 127. The longest total, 6553500, times 255 still fits in 32 bits, and a total of 0 never
  // reaches the division because it is done already.
  const uint32_t level =
      done ? 255u : static_cast<uint32_t>(std::max(s.fade_elapsed, 0)) * 255u / s.fade_total;
  // Each step starts from the untouched copy; adding or subtracting on the last result would pile
  // up.
  s.fade_mix->BltFast(0, 0, s.fade_source, nullptr, DDBLTFAST_NOCOLORKEY);
  // Kinds 6 and 8 run backwards, from solid colour to picture, and 7 and 9 from picture to solid
  // colour. Subtracting gives black for 6 and 7, adding gives white for 8 and 9. At level 127 kind
  // 6 subtracts 128 from each channel and kind 7 subtracts 127.
  const uint32_t grey = s.fade_kind == 6 || s.fade_kind == 8 ? 255 - level : level;
  const DWORD colour = grey | grey << 8 | grey << 16;
  if (s.fade_kind == 6 || s.fade_kind == 7)
    s.fade_mix->FillSub(nullptr, colour);
  else
    s.fade_mix->FillAdd(nullptr, colour);
  if (target) target->BltFast(0, 0, s.fade_mix, nullptr, DDBLTFAST_NOCOLORKEY);
  if (done) {
    ReleaseSurface(&s.fade_source);
    ReleaseSurface(&s.fade_mix);
    // Lets Interpret read on in the next frame.
    s.fade_kind = 0;
  }
  s.redraw = 1;
}

Next ClearBackground() {
  ScenarioState& s = Scenario();
  const uint16_t colour = ReadScriptWord();
  if (ScriptReadFailed()) return kContinue;
  HideMessageWindow();
  SceneState& scene = Scene();
  // The old background is gone before the new surface exists, so a failure leaves the scene
  // without one.
  ReleaseSurface(&scene.background);
  ReleaseFaceAndStanding();
  scene.background = NewSurface(kSceneWidth, kSceneHeight);
  if (!scene.background) return kYield;
  scene.background->Fill(nullptr, colour == 1 ? 0xFFFFFF : colour == 2 ? 0x0000FF : 0);
  ClearMessageText();
  // -1 marks that no line of text stands in the window; WaitForSound, for one, brings the window
  // back only from 0 upwards.
  s.line = -1;
  s.redraw = 1;
  return kContinue;
}

// The copy is finished before the earlier one is released, so a failure keeps what was kept
// before.
Next KeepBackground() {
  ScenarioState& s = Scenario();
  IDDSurface* background = Scene().background;
  if (!background) return kYield;
  IDDSurface* copy = NewSurface(background->GetWidth(), background->GetHeight());
  if (!copy) return kYield;
  copy->BltFast(0, 0, background, nullptr, DDBLTFAST_NOCOLORKEY);
  ReleaseSurface(&s.kept_background);
  s.kept_background = copy;
  return kContinue;
}

// Works once for each KeepBackground: the kept copy is released at the end even if no new surface
// could be made, and another restore then just yields.
Next RestoreBackground(uint32_t* elapsed) {
  ScenarioState& s = Scenario();
  if (!s.kept_background) return kYield;
  HideMessageWindow();
  ReleaseFaceAndStanding();
  IDDSurface* copy = NewSurface(s.kept_background->GetWidth(), s.kept_background->GetHeight());
  if (copy) {
    copy->BltFast(0, 0, s.kept_background, nullptr, DDBLTFAST_NOCOLORKEY);
    ReleaseSurface(&Scene().background);
    Scene().background = copy;
  }
  ReleaseSurface(&s.kept_background);
  s.redraw = 1;
  *elapsed = 0;
  return kContinue;
}

// --- Sounds, music and movies -----------------------------------------------------------------

void SetBufferVolume(LPDIRECTSOUNDBUFFER buffer, int volume) { buffer->SetVolume(volume * 100 - 10000); }

// There is one effect at a time, so any new name cuts off the last one. "*" only stops it, and a
// leading '+' repeats the sound until another command releases it.
void SoundEffect() {
  ScenarioState& s = Scenario();
  const char* name = ReadScriptString();
  if (ScriptReadFailed()) return;
  ReleaseSound(&s.sound);
  s.sound_wait = 0;
  // Tested after the operand is read and the old sound released, so with the sound turned off the
  // script still moves on.
  if (Settings().sound_volume == 0 || std::strcmp(name, "*") == 0) return;
  const bool loop = name[0] == '+';
  if (loop) ++name;
  if (!NameIsSafe(name, "SoundEffect")) return;
  s.sound = DS_LoadSound(GetPath(PATH_SOUND, name), DSBCAPS_CTRLVOLUME, 0);
  if (!s.sound) return;
  // DirectSound counts hundredths of a decibel below full volume: a setting of 80 becomes 80 * 100
  // - 10000 = -2000, and 100 becomes 0.
  SetBufferVolume(s.sound, Settings().sound_volume);
  DS_Play(s.sound, loop ? DSBPLAY_LOOPING : 0);
}

Next WaitForSound() {
  ScenarioState& s = Scenario();
  const uint16_t tenths = ReadScriptWord();
  if (ScriptReadFailed()) return kContinue;
  if (Settings().sound_volume == 0) return kContinue;
  if (s.line >= 0) s.message_visible = 1;
  if (!IsSkipping() && s.sound) {
    // 0 tenths stands for a long limit of 1000 tenths, which is 100000 milliseconds. A repeating
    // sound does not end by itself, so there has to be some limit.
    s.wait_time = (tenths ? tenths : 1000u) * 100u;
    s.sound_wait = 1;
    return kYield;
  }
  return kContinue;
}

// Stops the voice that is playing even when no new one will start, as when the player is skipping.
void Voice() {
  ScenarioState& s = Scenario();
  Shell& shell = TheShell();
  ReleaseSound(&s.voice);
  const char* name = ReadScriptString();
  if (ScriptReadFailed()) return;
  if (IsSkipping() || !shell.voice || Settings().voice_volume == 0) return;
  if (!NameIsSafe(name, "Voice")) return;
  s.voice = DS_LoadSound(GetPath(PATH_VOICE, name), DSBCAPS_CTRLVOLUME, 0);
  if (s.voice) {
    SetBufferVolume(s.voice, Settings().voice_volume);
    DS_Play(s.voice, 0);
    return;
  }
  // A message box is drawn by GDI, so in full screen the surface GDI draws on has to be in front
  // or the box could stay unseen.
  if (DD_IsFullScreen()) DD_FlipToGDISurface();
  MessageBoxA(shell.main_window, "音声ファイルを読み込めませんでした。\n音声の再生をオフにします。", "警告！",
              MB_OK | MB_ICONEXCLAMATION);
  // Turned off in the running settings, in the stored ones and in the shell, so the next voice
  // command returns early instead of showing the message again.
  Settings().voice_volume = 0;
  WriteSetting("VoiceVolume", 0);
  shell.voice = 0;
}

void PlayNumberedMusic(int number, int loop, int start_now) {
  PlayMusic(number, GetPath(PATH_MUSIC, number), loop, start_now);
}

void Music() {
  const uint16_t number = ReadScriptWord();
  const uint16_t loop = ReadScriptWord();
  // Asking for the number that is already current changes nothing, so the music plays on unbroken
  // from one script to the next.
  if (ScriptReadFailed() || number == GetScriptVar(VarMusicNo)) return;
  SetScriptVar(VarMusicNo, number);
  StopMusic();
  SetMusicVolume(Settings().music_volume);
  PlayNumberedMusic(number, loop, 1);
}

void MusicVolume(uint32_t* elapsed) {
  const uint16_t percent = ReadScriptWord();
  const uint16_t tenths = ReadScriptWord();
  if (ScriptReadFailed()) return;
  // The script's percentage applies to the player's own volume: 60 percent of a setting of 80 is
  // 48.
  const int target = percent * Settings().music_volume / 100;
  if (Settings().music_mode != 2) {
    // While skipping the change happens at once. Music mode 2 is not faded: there the target
    // decides between stopping and playing, so the 48 of that example stops the music although the
    // script asked for 60 percent.
    FadeMusic(IsSkipping() ? 0 : tenths * 100, target);
  } else if (target < 50) {
    StopMusic();
  } else {
    PlayMusic(GetScriptVar(VarMusicNo), nullptr, 2, 1);
  }
  *elapsed = 0;
}

Next ResumeMusic() {
  ScenarioState& s = Scenario();
  const uint16_t tenths = ReadScriptWord();
  if (ScriptReadFailed()) return kContinue;
  if (s.kept_music == 0) return kYield;
  const int kept = s.kept_music;
  // Cleared before anything else can return, so music that was kept is resumed at most once.
  s.kept_music = 0;
  // The kept piece is still the current one and is not started over.
  if (kept == GetScriptVar(VarMusicNo)) return kYield;
  StopMusic();
  // Set to silence before the start, so the fade below rises from nothing.
  SetMusicVolume(0);
  SetScriptVar(VarMusicNo, kept);
  PlayNumberedMusic(kept, s.kept_loop, 1);
  FadeMusic(tenths * 100, Settings().music_volume);
  return kContinue;
}

void CloseMovie() {
  ScenarioState& s = Scenario();
  // The flag guards the handle: it is closed once for each successful open, and calling this with
  // no movie does nothing.
  if (!s.movie_open) return;
  AVI_Close(&s.movie);
  s.movie_open = 0;
}

// Opens a movie and leaves the playing to UpdateMovie, which RunScript calls each frame. A movie
// still open is closed first, since both use the same handle.
Next Movie() {
  ScenarioState& s = Scenario();
  const char* name = ReadScriptString();
  const uint16_t music = ReadScriptWord();
  const uint16_t skippable = ReadScriptWord();
  if (ScriptReadFailed()) return kContinue;
  CloseMovie();
  Flags().text_skip = 0;
  if (!NameIsSafe(name, "Movie")) return kYield;
  if (AVI_Open(GetPath(PATH_MOVIE, name), nullptr, &s.movie) != 0) {
    // A movie that is not there holds nothing up.
    WriteLog("script:Movie: %s cannot be opened.", name);
    return kYield;
  }
  s.movie_open = 1;
  s.movie_music = music != 0;
  if (music) {
    SetMusicVolume(Settings().music_volume);
    // The last argument holds the music back; UpdateMovie lets it go with PauseMusic(0), so sound
    // and picture begin together.
    PlayNumberedMusic(music, 0, 0);
  }
  // Below zero means not begun, and UpdateMovie turns it into the first frame.
  s.movie_position = -1;
  // The two cases hold the script in different ways. A movie that can be skipped counts as a wait,
  // which skipping ends in Interpret; any other raises suspend, and then RunScript does not call
  // Interpret until UpdateMovie lowers it at the movie's end.
  s.waiting = skippable;
  if (!skippable) ++s.suspend;
  ShowCursorResource(kMovieCursor);
  return kYield;
}

// --- Lists ------------------------------------------------------------------------------------

Next Choice() {
  ScenarioState& s = Scenario();
  const uint16_t n = ReadScriptWord();
  IMenuItem items[kChoiceTexts];
  int count = 0;
  size_t longest = 0;
  // Every string is read, so the script goes on behind them; the list shows the first 20.
  for (int i = 0; i < n; ++i) {
    const char* text = ReadScriptString();
    if (ScriptReadFailed()) return kContinue;
    if (count < kChoiceTexts) {
      items[count++] = IMenuItem(text, 0, 0xFFFFFF);
      longest = std::max(longest, std::strlen(text));
    }
  }
  if (count == 0) return kYield;
  // Centres the list by its longest text, taking two bytes for a character 26 pixels wide. With 10
  // bytes that is 5 * 26 = 130 pixels, so x is (640 - 130) / 2 = 255.
  const int x = (640 - static_cast<int>(longest / 2) * 26) / 2;
  // While this pointer is set Interpret reads nothing; ChoiceProc clears it when an entry is
  // clicked.
  s.list_window = IMenu::New(TheShell().main_window, x, 240, static_cast<int>(longest) + 1, 0, count, items, ChoiceProc);
  if (s.mascot) s.mascot->Show(1);
  Flags().text_skip = 0;
  s.redraw = 1;
  return kYield;
}

void Switch() {
  const uint16_t n = ReadScriptWord();
  const int chosen = GetScriptVar(VarSelect);
  const char* target = nullptr;
  for (int i = 0; i < n; ++i) {
    const char* label = ReadScriptString();
    if (ScriptReadFailed()) return;
    if (i == chosen) target = label;
  }
  // The jump waits until all labels are read, because reading moves the position the jump sets.
  // "*", or a value with no label in the list, goes on with the next command.
  if (target && std::strcmp(target, "*") != 0) JumpTo(target);
}

// --- Calls and returns ------------------------------------------------------------------------

Next Return() {
  char label[kScriptPathSize];
  std::snprintf(label, sizeof label, "%s", ReadScriptString());  // the level's buffer goes with it
  if (ScriptReadFailed()) return kContinue;
  EndScriptLevel();
  // The label is looked up in the script that called, which is on top now that the running level
  // has ended. With no level left there is nowhere to jump.
  if (Scripts().count > 0 && std::strcmp(label, "*") != 0) JumpTo(label);
  // Ending the last level can hand the frame to another mode, and then no further command may be
  // read.
  return FrameMode == ModeScenario ? kContinue : kYield;
}

void Call(bool chain) {
  // The strings live in the running level's buffer, which a chain frees before it pushes.
  char file[kScriptPathSize], label[kScriptPathSize], path[kScriptPathSize];
  std::snprintf(file, sizeof file, "%s", ReadScriptString());
  std::snprintf(label, sizeof label, "%s", ReadScriptString());
  if (ScriptReadFailed()) return;
  // Has to come before the pop below, since "*" takes its path from the level that is still
  // running.
  if (!ScriptPath(file, TopScriptLevel()->path, path)) return;
  if (chain) PopScriptLevel(0);
  // After a chain the running level is already gone, so if this fails the script beneath it goes
  // on; after a failed call the caller itself does.
  if (!ExecScript(path, label)) WriteLog("script:%s: %s at \"%s\" cannot be run.", chain ? "Chain" : "Call", path, label);
}

// --- Variables --------------------------------------------------------------------------------

void Arithmetic(int op) {
  // The second word is a plain number for 19, 21, 22 and 23, and the index of a variable for 20,
  // 24, 46 and 47.
  const uint16_t v = ReadScriptWord();
  const uint16_t operand = ReadScriptWord();
  if (ScriptReadFailed()) return;
  // Numbers in the script are signed 16-bit, so 0xFFFF means -1. As an index the word stays
  // unsigned.
  const int32_t value = static_cast<int16_t>(operand);
  const int32_t current = GetScriptVar(v);
  switch (op) {
    case 19:
      SetScriptVar(v, value);
      break;
    case 20:
      SetScriptVar(v, GetScriptVar(operand));
      break;
    case 21:
      // A result below zero is held at 0: 5 plus -8 gives 0, as does 5 minus 8 under opcode 22.
      SetScriptVar(v, std::max(current + value, 0));
      break;
    case 22:
      SetScriptVar(v, std::max(current - value, 0));
      break;
    case 23:
      // Both results stay until the next comparison, so several conditional jumps can follow a
      // single one.
      Scenario().equal = current == value;
      Scenario().less = current < value;
      break;
    case 24:
      Scenario().equal = current == GetScriptVar(operand);
      Scenario().less = current < GetScriptVar(operand);
      break;
    case 46:
      SetScriptVar(v, current + GetScriptVar(operand));
      break;
    case 47:
      SetScriptVar(v, std::max(current - GetScriptVar(operand), 0));
      break;
  }
}

void RegistryToSelect() {
  const char* name = ReadScriptString();
  if (ScriptReadFailed()) return;
  SetScriptVar(VarSelect, RegReadInt("Main", name));
}

void VariableToRegistry() {
  const char* name = ReadScriptString();
  const uint16_t v = ReadScriptWord();
  if (ScriptReadFailed()) return;
  RegWriteInt("Main", name, GetScriptVar(v));
}

// --- The commands -----------------------------------------------------------------------------

Next Face(uint32_t* elapsed) {
  ScenarioState& s = Scenario();
  const char* name = ReadScriptString();
  if (ScriptReadFailed()) return kContinue;
  if (std::strcmp(name, "*") == 0) {
    // The sprite is only hidden, not released; the next face or a change of picture frees it.
    s.face_shown = 0;
    s.redraw = 1;
    return kContinue;
  }
  char file[kSpriteNameLength + 8];
  if (!NameIsSafe(name, "Face")) return kContinue;
  std::snprintf(file, sizeof file, "%s.kel", name);
  ReleaseSprite(&s.face);
  s.face = CreateSprite(file, 0);
  if (s.face) {
    s.face->SetScreenPos(0, 480);
    s.face->SetAnimation("stand", kSpriteVisible | kSpriteAnimating | kSpriteLoop, 0);
    s.face->Show(1);
  }
  s.face_shown = s.face != nullptr;
  s.redraw = 1;
  *elapsed = 0;
  return kContinue;
}

// Carries out one opcode. Interpret has already checked that it is no higher than
// kScriptLastOpcode, which the default branch relies on when it passes everything left over to
// Arithmetic.
Next Command(uint16_t op, uint32_t* elapsed) {
  ScenarioState& s = Scenario();
  switch (op) {
    case 0: {
      const uint16_t sub = ReadScriptWord();
      if (ScriptReadFailed()) return kContinue;
      return ExecSystemCommand(sub, elapsed) ? kContinue : kYield;
    }
    case 1:
      return Face(elapsed);
    case 2: {
      const char* name = ReadScriptString();
      if (ScriptReadFailed()) return kContinue;
      SetSpeakerName(name);
      // A new speaker starts without a face, so a script has to name the face after the speaker.
      s.face_shown = 0;
      s.line = -1;
      ClearMessageText();
      return kContinue;
    }
    case 3:
      // When skipping, the page is simply begun anew. Either way the frame ends here, so the
      // finished text is drawn once.
      if (IsSkipping())
        s.line = -1;
      else
        WaitForClick();
      s.redraw = 1;
      return kYield;
    case 4:
      return Background(elapsed);
    case 5:
    case 38:
      return Standing(op == 5, elapsed);
    case 6:
    case 7:
    case 8:
    case 9:
      return StartFade(op);
    case 10: {
      const uint16_t tenths = ReadScriptWord();
      if (ScriptReadFailed()) return kContinue;
      // One millisecond rather than none when skipping; the command still yields, so the picture
      // shows for a frame.
      s.wait_time = IsSkipping() ? 1 : tenths * 100u;
      s.message_visible = 0;
      s.redraw = 1;
      return kYield;
    }
    case 11:
      return Return();
    case 12:
    case 13:
    case 14:
    case 15:
    case 16: {
      const char* label = ReadScriptString();
      if (ScriptReadFailed()) return kContinue;
      // Opcode 12 always jumps, 13 and 14 test equal and not equal, 15 and 16 test less and not
      // less. The label is read even when no jump follows.
      const bool jump = op == 12 || (op == 13 && s.equal) || (op == 14 && !s.equal) || (op == 15 && s.less) ||
                        (op == 16 && !s.less);
      if (jump) JumpTo(label);
      return kContinue;
    }
    case 17:
    case 26:
      Call(op == 26);
      return kContinue;
    case 18:
      return Choice();
    case 25:
      Switch();
      return kContinue;
    case 27: {
      int kind = ReadScriptWord();
      const uint16_t tenths = ReadScriptWord();
      // Only kind 4 carries a third operand, so it must be read here, before the kind may be
      // changed or turned down below.
      const int32_t direction = kind == 4 ? ReadScriptInt() : 0;
      if (ScriptReadFailed()) return kContinue;
      if (kind == kTransitionCrossFade && !Settings().visual_blend) kind = kTransitionDither;
      // A kind outside this range starts nothing and only ends the frame.
      if (kind >= kTransitionDither && kind <= kTransitionDoorsOpen) {
        Scene().transition_time = tenths * 100u;
        Scene().slide_direction = direction;
        StartTransition(kind);
      }
      *elapsed = 0;
      return kYield;
    }
    case 28:
      Music();
      return kContinue;
    case 29:
      StopMusic();
      // Without this, Music would take the same number for still playing and stay silent.
      SetScriptVar(VarMusicNo, 0);
      return kContinue;
    case 30:
      SoundEffect();
      return kContinue;
    case 31:
      return WaitForSound();
    case 32:
      return ClearBackground();
    case 33:
      MusicVolume(elapsed);
      return kContinue;
    case 34:
      RegistryToSelect();
      return kContinue;
    case 35:
      VariableToRegistry();
      return kContinue;
    case 36: {
      const uint16_t n = ReadScriptWord();
      if (ScriptReadFailed()) return kContinue;
      SetScriptVar(VarSelect, GetRandom(n));
      return kContinue;
    }
    case 37:
      Voice();
      return kContinue;
    case 39:
      return Movie();
    case 40:
      CloseMovie();
      return kYield;
    case 41:
      return kYield;
    case 42:
      return KeepBackground();
    case 43:
      return RestoreBackground(elapsed);
    case 44:
      s.kept_music = GetScriptVar(VarMusicNo);
      s.kept_loop = GetMusicLoopMode();
      return kContinue;
    case 45:
      return ResumeMusic();
    default:  // 19-24, 46, 47
      Arithmetic(op);
      return kContinue;
  }
}

// One frame's interpretation; kStop when a level ended (nothing is drawn this frame).
Next Interpret(uint32_t* elapsed) {
  // Runs in a fixed order: what blocks the script altogether, then skipping, then timed waits,
  // then a wait for a click, and only after these the commands.
  ScenarioState& s = Scenario();
  if (s.list_window || s.notice_window || s.fade_kind || Scene().transition_kind) return kYield;
  if (s.sound_wait && (!s.sound || !(DS_GetStatus(s.sound) & DSBSTATUS_PLAYING))) {
    ReleaseSound(&s.sound);
    s.sound_wait = 0;
  }
  const int skipping = IsSkipping();
  if (skipping) {
    *elapsed = 0;
    // Skipping drops the rest of a timed wait; the block after next then also ends a wait for a
    // sound.
    s.wait_time = 0;
    SleepMascot();
  } else {
    WakeMascot();
  }
  if (s.wait_time > *elapsed) {
    s.wait_time -= *elapsed;
    return kYield;
  }
  // The time is up. What the wait did not need stays in elapsed for the drawing: a wait of 30 in a
  // frame of 50 leaves 20, and the test above makes sure this can't go below zero. A sound still
  // being waited for is cut off.
  if (s.wait_time > 0 || s.sound_wait) {
    *elapsed -= s.wait_time;
    s.wait_time = 0;
    if (s.sound_wait) {
      ReleaseSound(&s.sound);
      s.sound_wait = 0;
    }
  }
  if (s.waiting) {
    if (!skipping) return kYield;
    // Skipping stands in for the click and clears the page as well.
    s.line = -1;
    ClearMessageText();
    s.waiting = 0;
  }
  for (int work = 0; work < kWorkPerFrame; ++work) {
    // Fetched again on each round, because a call, a chain or a return may have changed the top
    // level.
    ScriptLevel* level = TopScriptLevel();
    if (!level) return kYield;
    // One level ends per frame; the level beneath goes on in the next.
    if (level->position >= level->size) {
      EndScriptLevel();
      return kStop;
    }
    // A text longer than one line is still open from the line before, so the bytes that follow are
    // text and must not be read as an opcode.
    bool text = s.in_text;
    uint16_t word = 0;
    if (!text) {
      word = ReadScriptWord();
      if (ScriptReadFailed()) continue;
      // Text has no opcode of its own: a word above the last opcode is its first two bytes. The
      // position goes back by 2 so that the layout gets them as well.
      if (word > kScriptLastOpcode) {
        level->position -= 2;
        text = true;
      }
    }
    if (text) {
      size_t position = level->position;
      s.in_text = LayoutTextLine(EnsureTextSurface(), level->buffer, level->size, &position);
      level->position = static_cast<uint32_t>(std::min<size_t>(position, level->size));
      s.message_visible = 1;
      // One less than the cost, since the loop adds the last unit itself; the same holds for
      // commands below.
      work += kWorkOfALine - 1;
      continue;
    }
    work += WorkOf(word) - 1;
    if (Command(word, elapsed) != kContinue) return kYield;
  }
  // Reached only when the frame's work is used up, as all other ways out of the loop return.
  if (ScriptLevel* level = TopScriptLevel())
    WriteLog("script:RunScript: %s runs on without waiting; it goes on in the next frame.", level->path);
  return kYield;
}

// --- The mascot -------------------------------------------------------------------------------

int MascotAwake(ISprite* sprite, int, uintptr_t) {
  // Follows the waking animation with the settled one. The callback removes itself, or it would
  // start the animation over at every end.
  sprite->SetAnimation("dibo", kSpriteVisible | kSpriteAnimating | kSpriteLoop, 0);
  // SetAnimation is given the visible flag, so the mascot is put back to match the message window
  // afterwards.
  sprite->Show(Scenario().message_visible);
  sprite->SetEndCallback(nullptr, 0);
  return 1;
}

int MascotAsleep(ISprite* sprite, int, uintptr_t) {
  sprite->SetAnimation("sleep", kSpriteVisible | kSpriteAnimating | kSpriteLoop, 0);
  sprite->Show(Scenario().message_visible);
  sprite->SetEndCallback(nullptr, 0);
  return 1;
}

void TurnMascot(const char* first, const char* settled, SpriteCallback then) {
  ISprite* mascot = Scenario().mascot;
  if (!mascot || !mascot->IsVisible()) return;
  const char* now = mascot->GetAnimation();
  // Interpret asks for this every frame. Without the test the animation would start over each time
  // and never reach its end, where the callback takes over.
  if (CompareNoCase(now, first) == 0 || CompareNoCase(now, settled) == 0) return;
  mascot->SetAnimation(first, kSpriteVisible | kSpriteAnimating | kSpriteLoop, 0);
  mascot->SetEndCallback(then, 0);
}

}  // namespace

ScenarioState& Scenario() {
  static ScenarioState state;
  return state;
}

int IsSkipping() {
  if (Flags().text_skip) return 1;
  // The high bit tells that the key is down now. no_skip blocks only the key here; RunScript
  // clears the skip flag itself while no_skip is set.
  return !Scenario().no_skip && (GetAsyncKeyState(VK_CONTROL) & 0x8000) ? 1 : 0;
}

void EnsureMascot() {
  ScenarioState& s = Scenario();
  // Made once and kept until ResetScene. If the file does not load the pointer stays null, which
  // the code using the mascot tests for, and the next call tries again.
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

void WaitForClick() {
  // Interpret stops at this flag in every frame until it is cleared or the player skips.
  Scenario().waiting = 1;
  if (Scenario().message_visible) WakeMascot();
}

void WakeMascot() { TurnMascot("awake", "dibo", MascotAwake); }
void SleepMascot() { TurnMascot("goodnight", "sleep", MascotAsleep); }

int ChoiceProc(IMenu* menu, int event, int, uintptr_t) {
  ScenarioState& s = Scenario();
  switch (event) {
    case kMenuLeftClick:
      SetScriptVar(VarSelect, menu->hover + 1);
      DS_PlaySound(GetPath(PATH_SOUND, "se001"), Settings().sound_volume * 100 - 10000, nullptr, nullptr);
      // The entry under the cursor is read before this, as the menu no longer exists afterwards.
      // The pointer is then only compared, never followed.
      IMenu::Delete(menu);
      if (s.list_window == menu) s.list_window = nullptr;
      s.line = -1;
      return 0;
    case kMenuHover:
      WakeMascot();
      return 1;
    case kMenuBeforeDraw:
      // The list is shown and hidden together with the message window.
      return s.message_visible;
    default:
      return 1;
  }
}

// Draws the movie's frame for this moment and answers 1 if there was one, in which case RunScript
// leaves the scene undrawn.
int UpdateMovie(IDDSurface* target, uint32_t elapsed) {
  ScenarioState& s = Scenario();
  if (!s.movie_open) return 0;
  PauseMusic(0);
  const AVISTREAMINFO& info = s.movie.info;
  // Frames per second, or 15 when the stream gives a scale of 0, which could not be divided by.
  const float rate = info.dwScale ? static_cast<float>(info.dwRate) / static_cast<float>(info.dwScale) : 15.0f;
  // A movie paced by music that does not play follows the time instead.
  if (s.movie_music && IsMusicPlaying()) {
    // Following the music keeps the picture in step even when frames are dropped: at 15 frames a
    // second, 2000 milliseconds into the music is frame 30.
    s.movie_position = static_cast<float>(GetMusicPosition()) * rate / 1000.0f;
  } else if (s.movie_position < 0) {
    s.movie_position = 0;
  } else {
    s.movie_position += static_cast<float>(elapsed) * rate / 1000.0f;
  }
  const int count = s.movie.frame_count;
  // Held at the last frame, and at 0 for a movie without frames.
  const int frame = std::min(static_cast<int>(s.movie_position), std::max(count - 1, 0));
  AVI_DrawFrame(&s.movie, frame);
  if (target && s.movie.surface) target->Blt(nullptr, s.movie.surface, nullptr, DDBLT_WAIT, nullptr);
  if (s.movie_position < static_cast<float>(count)) {
    s.redraw = 1;
    return 1;
  }
  s.line = -1;
  s.waiting = 0;
  CloseMovie();
  if (s.suspend > 0) --s.suspend;
  CaptureScene(target);
  return 1;
}

int RunScript(uint32_t elapsed) {
  ScenarioState& s = Scenario();
  if (!DD_IsFullScreen() && !GetVariableWindow() && MatchTypedWord("tallowed")) OpenVariableWindow();
  if (IsScreenEffectRunning()) return 1;
  IDDSurface* scene = EnsureSceneSurface();
  s.clock += elapsed;
  // Counts tenths of a second: a clock of 1234 milliseconds gives 12. The variable has 16 bits, so
  // it starts again from 0 after 65535.
  ScriptVars[VarSync] = static_cast<uint16_t>(s.clock / 100);
  if (s.no_skip) Flags().text_skip = 0;
  if (s.suspend <= 0 && Interpret(&elapsed) == kStop) {
    // A level ended: nothing is drawn this frame, and a caller of another mode takes over.
    if (FrameMode != ModeScenario) FreeScenePictures();
    return 1;
  }
  IDDSurface* back = DD_GetBackBuffer();
  // The three pictures exclude each other in this order. A fade covers everything, a movie comes
  // next, and the scene is drawn when neither took the frame.
  if (s.fade_kind) {
    StepFade(back, elapsed);
  } else if (UpdateMovie(back, elapsed)) {
  } else if ((scene = Scene().scene) != nullptr) {
    // Composing is done only on request, while the copy to the back buffer below happens every
    // time. A command that changes the scene without setting redraw would therefore not show.
    if (Scene().transition_kind || s.redraw) {
      scene->Fill(nullptr, 0);
      ComposeScene(scene, elapsed);
      s.redraw = 0;
    }
    if (back) back->BltFast(0, 0, scene, nullptr, DDBLTFAST_NOCOLORKEY);
  }
  // A command may have switched the mode during this frame; its pictures are freed only after the
  // drawing above has used them.
  if (FrameMode != ModeScenario) FreeScenePictures();
  return 1;
}

void ResetScene() {
  ScenarioState& s = Scenario();
  // Returns everything to a state in which a new script can start: levels, pictures, sprites and
  // sounds are released, and the waits and counters that would hold Interpret back are cleared.
  PopAllScriptLevels();
  FreeScenePictures();
  CloseMovie();
  ReleaseSprite(&s.mascot);
  ReleaseFaceAndStanding();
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
  ReleaseSound(&s.sound);
  ReleaseSound(&s.voice);
}

namespace {

int ScriptTime() { return GetScriptVar(VarTime); }
int MusicNumber() { return GetScriptVar(VarMusicNo); }

}  // namespace

// Fills only the places still empty, so a second call changes nothing here and a routine set
// earlier stays.
void InstallScenario() {
  ScreenCalls& calls = Screens();
  if (!calls.exec_script) calls.exec_script = ExecScript;
  if (!calls.reset_scene) calls.reset_scene = ResetScene;
  if (!calls.script_time) calls.script_time = ScriptTime;
  if (!calls.music_number) calls.music_number = MusicNumber;
  if (!GetFrameModeRoutines(ModeScenario).pass_2d) {
    FrameModeRoutines routines;
    routines.pass_2d = RunScript;
    routines.handler = ScenarioWndProc;
    SetFrameModeRoutines(ModeScenario, routines);
  }
  // One entry stands for the whole group: if it is set, the group counts as installed.
  if (!calls.invalidate_message_window) InstallScene();
  if (!calls.update_save_menu) InstallSaveFiles();
  if (!GetFrameModeRoutines(ModeLogo).pass_2d) InstallLogo();
  InstallStaffRoll();
  InstallTitle();
}
