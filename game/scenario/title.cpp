// The title screen and its extras: the four pages, their hotspots, and the extras record.
#include "game/scenario/title.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "engine/objects/helpers.h"
#include "engine/objects/nocase.h"
#include "engine/sound/music.h"
#include "engine/sound/sound.h"
#include "game/scenario/scene.h"
#include "game/scenario/script_stack.h"
#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "platform/bytes/byte_reader.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/time.h"
#include "platform/user/menu.h"
#include "platform/win/using.h"

// A cell's index is page * 20 + hotspot, so cell 4 of page 1 is entry 24, "v024". The same index
// addresses g_cg_seen and the saved record, so moving a row would shift the seen marks of existing
// records. "*" pads a page to 20 cells. The number chooses the title script's label in Act: 1 runs
// the label named like the picture, 0 the shared label "cg".
const CgEntry kCgTable[kCgCount] = {
    // Page 0: 20 pictures.
    {"v001a", 0}, {"v001b", 0}, {"v002b", 1}, {"v006", 0}, {"v070", 0},
    {"v007", 0}, {"v008a", 1}, {"v101", 0}, {"v102", 0}, {"v010", 0},
    {"v011", 0}, {"v012", 0}, {"v013", 0}, {"v014a", 1}, {"v015a", 1},
    {"v016", 0}, {"v018a", 1}, {"v019", 0}, {"v020a", 0}, {"v020b", 1},
    // Page 1: 17 pictures.
    {"v003", 0}, {"v021", 0}, {"v022", 0}, {"v023", 0}, {"v024", 0},
    {"v025", 0}, {"v026", 0}, {"v027", 0}, {"v028", 0}, {"v030a", 1},
    {"v029a", 1}, {"v031a", 1}, {"v032a", 1}, {"v033a", 1}, {"v034a", 1},
    {"v035a", 1}, {"v036", 1}, {"*", 0}, {"*", 0}, {"*", 0},
    // Page 2: 16 pictures.
    {"v004", 0}, {"v069", 0}, {"v071", 0}, {"v072", 0}, {"v073", 0},
    {"v076", 0}, {"v074", 0}, {"v075", 0}, {"v078", 0}, {"v080a", 1},
    {"v082a", 1}, {"v083a", 1}, {"v079a", 1}, {"v077a", 1}, {"v081a", 1},
    {"v084", 1}, {"*", 0}, {"*", 0}, {"*", 0}, {"*", 0},
    // Page 3: 15 pictures.
    {"v054", 0}, {"v053", 0}, {"v055a", 1}, {"v056", 0}, {"v058", 0},
    {"v059a", 1}, {"v060", 0}, {"v061a", 1}, {"v062a", 1}, {"v063a", 1},
    {"v064", 0}, {"v067", 0}, {"v065a", 1}, {"v066a", 1}, {"v068", 1},
    {"*", 0}, {"*", 0}, {"*", 0}, {"*", 0}, {"*", 0},
    // Page 4: 17 pictures.
    {"v009", 0}, {"v085", 0}, {"v086", 0}, {"v087", 0}, {"v088", 0},
    {"v089", 0}, {"v090", 0}, {"v091", 0}, {"v092a", 1}, {"v093a", 1},
    {"v094a", 1}, {"v097", 0}, {"v096a", 1}, {"v099a", 1}, {"v095a", 1},
    {"v098a", 1}, {"v100", 1}, {"*", 0}, {"*", 0}, {"*", 0},
    // Page 5: 18 pictures.
    {"v005", 0}, {"v037b", 1}, {"v038", 0}, {"v039", 0}, {"v042a", 1},
    {"v041", 0}, {"v017", 0}, {"v040", 0}, {"v043", 0}, {"v044", 0},
    {"v045a", 1}, {"v046a", 1}, {"v047a", 1}, {"v048a", 1}, {"v049a", 1},
    {"v050a", 1}, {"v051a", 1}, {"v052", 1}, {"*", 0}, {"*", 0},
};

// Must equal the number of entries before the "*" padding on each page: page 1 has 17 pictures and
// 3 padded cells. LayOutGallery leaves the cells past this count blank instead of drawing them
// locked.
const int kCgPerPage[kCgPages] = {20, 17, 16, 15, 17, 18};
// Also the upper bound for the entry that MarkReplaySeen accepts.
const int kReplaysOnPage[kReplayPages] = {7, 5, 7, 6, 4, 1};
// One label for each replay page; the script tells the page's entries apart by VarSelect, which
// Act sets first.
const char* const kReplayLabels[kReplayPages] = {"H_aila", "H_mero", "H_sefi", "H_tova", "H_nene", "H_lulu"};

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kNoHotspot = -1;
// AddHotspot hands out smaller indices than this, so it can't equal hover and the release does
// nothing. As it is not negative, it also keeps MouseMove from lighting a hotspot while the button
// is held.
constexpr int kPressedOutside = kTitleHotspots;  // the button went down outside every hotspot
// Milliseconds that must pass between two accepted track picks.
constexpr DWORD kPickInterval = 500;
constexpr DWORD kLitAdd = 0x404040;
constexpr UINT kQuitCommand = 40001;
constexpr int kCursorHand = 106;
constexpr int kCursorArrow = 123;
// The music room lights a track only when it is picked; of its hotspots only this one lights
// under the mouse.
constexpr int kMusicBackButton = 20;

// When lit, source is copied from the surface in slot to screen. An empty screen rectangle is
// never hit, but its hotspot still takes up an index.
struct Hotspot {
  RECT screen;
  RECT source;
  int slot;
};

// The page is composed in the composite slot, and UpdateTitle copies that to the back buffer every
// frame; hover and track changes touch the composite, not the screen.
struct TitleState {
  int page = kPageTitle;
  IDDSurface* slots[kTitleSlots] = {};
  char paths[kTitleSlots][PATH_BUFFER_SIZE] = {};  // the file each slot was loaded from
  Hotspot hotspots[kTitleHotspots] = {};
  int hotspot_count = 0;
  int hover = kNoHotspot;
  // The lit hotspot's rectangle, kept so that MouseMove can put the page picture back there.
  RECT hover_rect = {};
  int pressed = kNoHotspot;
  int cg_page = 0;
  int replay_page = 0;
  // Track number from 1, one more than its hotspot; 0 when none is picked.
  int music = 0;
  DWORD last_pick = 0;
  int picked = 0;  // a track has been picked since the program started
  // 1: page may already name the next page while the slots still hold the old one, so nothing is
  // drawn until UpdateTitle or EnterTitle has built it.
  int restart = 1;
  // Makes the next ordinary UpdateTitle drop the hover and press left from before.
  int show = 0;
  // Set when a lost surface was reloaded from its file; cleared once LoadTitlePage has succeeded.
  int restored = 0;
  int rebuilding = 0;  // the page is built again after surface loss
};
TitleState g_title;

// Indexed like kCgTable; the value 1 means seen.
uint32_t g_cg_seen[kCgCount] = {};
// Indexed by page * kReplaysPerPage + entry.
uint32_t g_replay_seen[kReplayCount] = {};

const char* ExtrasPath() { return GetPath(PATH_SAVE, kExtrasSlot); }
const char* TitleScript() { return GetPath(PATH_SCRIPT, "title"); }

// Writes the picture marks and then the replay marks, each as four bytes with the lowest first (1
// becomes 01 00 00 00). LoadExtrasRecord reads them in the same order, and kExtrasRecordSize must
// be four times the two counts together, or the buffer would not fit.
int WriteExtrasRecord() {
  uint8_t bytes[kExtrasRecordSize];
  size_t at = 0;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (uint32_t v : g_cg_seen) put(v);
  for (uint32_t v : g_replay_seen) put(v);
  return SaveFile(ExtrasPath(), bytes, kExtrasRecordSize);
}

// Turns the volume setting in percent into hundredths of a decibel: 100 gives 0 (full), 80 gives
// -2000, 0 gives -10000.
void PlayTitleSound(const char* name) {
  DS_PlaySound(GetPath(PATH_SOUND, name), TheShell().settings.sound_volume * 100 - 10000, nullptr, nullptr);
}

void SetCursorResource(int id) {
  if (HCURSOR cursor = LoadCursorA(TheShell().instance, MAKEINTRESOURCEA(id))) SetCursor(cursor);
}

RECT Rect(int left, int top, int right, int bottom) { return RECT{left, top, right, bottom}; }
RECT Box(int x, int y, int width, int height) { return RECT{x, y, x + width, y + height}; }

// The path goes with the surface; a path left behind would let ReloadBitmapProc load a picture the
// slot no longer holds.
void ReleaseSlot(int slot) {
  SafeReleaseSurface(&g_title.slots[slot]);
  g_title.paths[slot][0] = '\0';
}

// Brings back the plain file contents, without the thumbnails and brightening that LayOutGallery
// drew into them. So restored is set even when the load fails, and WM_PAINT then builds the whole
// page again.
int ReloadBitmapProc(IDDSurface* surface, uintptr_t slot) {
  if (slot >= kTitleSlots || !g_title.paths[slot][0]) return 0;
  const HRESULT result = surface->LoadBitmap(g_title.paths[slot], 0);
  g_title.restored = 1;
  return SUCCEEDED(result) ? 1 : 0;
}

// The slot is emptied before the load, so a failure leaves it empty rather than with the old
// picture. For the same reason path must not point to the slot's own entry in paths.
int LoadSlot(const char* path, int slot) {
  ReleaseSlot(slot);
  IDDSurface* surface = nullptr;
  if (FAILED(DD_LoadBitmap(path, 0, &surface)) || !surface) return 0;
  g_title.slots[slot] = surface;
  std::snprintf(g_title.paths[slot], sizeof g_title.paths[slot], "%s", path);
  return 1;
}

// Loads afresh even when the slot already holds this file. The gallery pages need that:
// LayOutGallery draws into the page and thumbnail surfaces, and a second build on the same ones
// would brighten the thumbnails twice.
int LoadRestorableBitmap(const char* path, int slot) {
  if (!LoadSlot(path, slot)) return 0;
  g_title.slots[slot]->SetRestoreCallback(ReloadBitmapProc, static_cast<uintptr_t>(slot));
  return 1;
}

// 1 when the slot holds the bitmap afterwards.
int LoadBitmapOnce(const char* path, int slot) {
  if (g_title.slots[slot] && CompareNoCase(g_title.paths[slot], path) == 0) return 1;
  return LoadSlot(path, slot);
}

// The picture named with a page number, bounded to its buffer.
const char* NumberedPicture(const char* format, int number) {
  // Pages count from 0 but the files from 1, so page 5 with "cgsam%02d" gives "cgsam06".
  char name[16];
  std::snprintf(name, sizeof name, format, number);
  return GetPath(PATH_BMP, name);
}

// The order of calls sets the index that Act switches on, so a hotspot added or left out in
// BuildPage shifts the meaning of those after it.
void AddHotspot(const RECT& screen, const RECT& source, int slot) {
  if (g_title.hotspot_count >= kTitleHotspots) return;
  g_title.hotspots[g_title.hotspot_count++] = Hotspot{screen, source, slot};
}

// Only the left and top of at place the copy; its size comes from the source rectangle. An empty
// target, as locked gallery cells have, is skipped.
void Copy(IDDSurface* target, const RECT& at, IDDSurface* source, const RECT& from) {
  if (!target || !source || at.right <= at.left) return;
  RECT r = from;
  target->BltFast(at.left, at.top, source, &r, DDBLTFAST_NOCOLORKEY);
}

// The gallery pages: thumbnails of the seen entries pasted into the page image and brightened
// in the thumbnail image (what the mouse lights), the locked cell for the unseen ones.
void LayOutGallery(int columns, int width, int height, int left, int top, int step_x, int step_y, int entries,
                   int count, const uint32_t* seen, const RECT& locked_cell) {
  IDDSurface* page = g_title.slots[kSlotPage];
  IDDSurface* thumbnails = g_title.slots[kSlotThumbnails];
  IDDSurface* buttons = g_title.slots[kSlotButtons];
  for (int i = 0; i < entries; ++i) {
    // With the picture page's numbers, cell 7 of 5 columns is column 2, row 1: source at (192,
    // 72), screen at (48 + 224, 40 + 88) = (272, 128).
    RECT source = Box(width * (i % columns), height * (i / columns), width, height);
    RECT screen = Box(left + step_x * (i % columns), top + step_y * (i / columns), width, height);
    if (i < count && seen[i] == 1) {
      // The paste must come before the brightening: the page then shows the normal thumbnail, and
      // the thumbnail surface keeps the lit one for hovering.
      Copy(page, screen, thumbnails, source);
      thumbnails->FillAdd(&source, kLitAdd);
    } else {
      if (i < count) Copy(page, screen, buttons, locked_cell);
      // An unseen or unused cell can't be hit, yet it is still added below, so that index and
      // entry stay equal and the page buttons keep their places.
      screen = RECT{0, 0, 0, 0};
    }
    AddHotspot(screen, source, kSlotThumbnails);
  }
}

// Previous page, back to the title, next page. They must follow the thumbnails directly, since Act
// expects them at 20 to 22 on the picture pages and at 9 to 11 on the replay pages.
void AddPageButtons(int top) {
  AddHotspot(Rect(162, top, 242, top + 64), Rect(0, 0, 80, 64), kSlotButtons);
  AddHotspot(Rect(280, top, 360, top + 64), Rect(80, 0, 160, 64), kSlotButtons);
  AddHotspot(Rect(394, top, 474, top + 64), Rect(160, 0, 240, 64), kSlotButtons);
}

// Loads the current page's pictures and lists its hotspots from scratch. On 0 some slots may
// already hold new pictures, so the caller has to clean up.
int BuildPage() {
  TitleState& t = g_title;
  t.hotspot_count = 0;
  switch (t.page) {
    case kPageTitle:
      if (!LoadRestorableBitmap(GetPath(PATH_BMP, "title"), kSlotPage)) return 0;
      for (int i = 0; i < 6; ++i) {
        // Source and target are the same rectangle of the title picture, so hovering redraws equal
        // pixels and just the cursor changes. Entry 2 covers y 124 to 170.
        const RECT r = Rect(372, 28 + 48 * i, 610, 74 + 48 * i);
        AddHotspot(r, r, kSlotPage);
      }
      return 1;
    case kPageCg:
      if (!LoadRestorableBitmap(GetPath(PATH_BMP, "cg_a"), kSlotPage) ||
          !LoadBitmapOnce(GetPath(PATH_BMP, "cg_b"), kSlotButtons) ||
          !LoadRestorableBitmap(NumberedPicture("cgsam%02d", t.cg_page + 1), kSlotThumbnails))
        return 0;
      LayOutGallery(5, 96, 72, 48, 40, 112, 88, kCgSlotsPerPage, kCgPerPage[t.cg_page],
                    g_cg_seen + t.cg_page * kCgSlotsPerPage, Rect(240, 0, 336, 72));
      AddPageButtons(391);
      return 1;
    case kPageReplay:
      if (!LoadRestorableBitmap(GetPath(PATH_BMP, "re_a"), kSlotPage) ||
          !LoadBitmapOnce(GetPath(PATH_BMP, "re_b"), kSlotButtons) ||
          !LoadRestorableBitmap(NumberedPicture("resam%02d", t.replay_page + 1), kSlotThumbnails))
        return 0;
      LayOutGallery(3, 128, 96, 88, 32, 168, 128, kReplaysPerPage, kReplaysOnPage[t.replay_page],
                    g_replay_seen + t.replay_page * kReplaysPerPage, Rect(240, 0, 368, 96));
      AddPageButtons(413);
      return 1;
    case kPageMusic:
      // Nothing is drawn into these three surfaces, so a picture still loaded can be used again as
      // it is.
      if (!LoadBitmapOnce(GetPath(PATH_BMP, "mu_a"), kSlotPage) ||
          !LoadBitmapOnce(GetPath(PATH_BMP, "mu_b"), kSlotButtons) ||
          !LoadBitmapOnce(GetPath(PATH_BMP, "musam"), kSlotThumbnails))
        return 0;
      // Two columns of ten: index 13 is column 1, row 3, on screen at (248, 144) and in the
      // thumbnail picture at (200, 96).
      for (int i = 0; i < kMusicTracks; ++i)
        AddHotspot(Box(32 + 216 * (i / 10), 24 + 40 * (i % 10), 200, 32), Box(200 * (i / 10), 32 * (i % 10), 200, 32),
                   kSlotThumbnails);
      // Its index is kMusicTracks, which must equal kMusicBackButton.
      AddHotspot(Rect(200, 416, 280, 480), Rect(0, 0, 80, 64), kSlotButtons);
      return 1;
    default:
      return 1;
  }
}

// The picked track's picture stays lit in the music room.
void DrawPickedTrack() {
  if (g_title.page != kPageMusic || g_title.music < 1 || g_title.music > g_title.hotspot_count) return;
  const Hotspot& h = g_title.hotspots[g_title.music - 1];
  Copy(g_title.slots[kSlotComposite], h.screen, g_title.slots[h.slot], h.source);
}

// Repaints the whole composite, which also wipes a lit hotspot, then puts the picked track back on
// top.
void DrawPage() {
  IDDSurface* composite = g_title.slots[kSlotComposite];
  IDDSurface* page = g_title.slots[kSlotPage];
  if (composite && page) composite->BltFast(0, 0, page, nullptr, DDBLTFAST_NOCOLORKEY);
  DrawPickedTrack();
}

bool DrawingAllowed() { return !g_title.restart && g_title.slots[kSlotComposite]; }

bool Lights(int hotspot) { return g_title.page != kPageMusic || hotspot == kMusicBackButton; }

void ShowCompositeOnBackBuffer() {
  IDDSurface* back = DD_GetBackBuffer();
  if (back && g_title.slots[kSlotComposite])
    back->BltFast(0, 0, g_title.slots[kSlotComposite], nullptr, DDBLTFAST_NOCOLORKEY);
}

void RunTitleLabel(const char* label) {
  if (!ExecScript(TitleScript(), label))
    WriteLog("title: the label \"%s\" of the script \"title\" could not be started.", label);
}

// First unlights the hotspot the mouse has left, then lights the one it is over now. While the
// mouse stays inside the lit rectangle, nothing is redrawn.
void MouseMove(POINT p) {
  TitleState& t = g_title;
  const bool draw = DrawingAllowed();
  IDDSurface* composite = t.slots[kSlotComposite];
  if (t.hover >= 0) {
    if (PtInRect(&t.hover_rect, p)) return;
    if (draw && Lights(t.hover)) Copy(composite, t.hover_rect, t.slots[kSlotPage], t.hover_rect);
    t.hover = kNoHotspot;
  }
  for (int i = 0; i < t.hotspot_count; ++i) {
    const Hotspot& h = t.hotspots[i];
    if (!PtInRect(&h.screen, p)) continue;
    // With the button held, just the hotspot it went down on may light again.
    if (t.pressed >= 0 && t.pressed != i) break;
    t.hover = i;
    t.hover_rect = h.screen;
    if (draw && Lights(i)) Copy(composite, h.screen, t.slots[h.slot], h.source);
    break;
  }
  SetCursorResource(t.hover >= 0 ? kCursorHand : kCursorArrow);
}

// The step is -1 or 1. Adding the page count keeps the remainder from going negative: page 0 and
// step -1 give 5. Replay pages turn here too, so both galleries need the same number of pages.
void TurnPage(int* page, int step, int title_page) {
  *page = (*page + step + kCgPages) % kCgPages;
  ReturnToTitlePage(title_page);
}

void PickTrack(int hotspot) {
  TitleState& t = g_title;
  const DWORD now = timeGetTime();
  // The unsigned difference stays right when timeGetTime wraps round to 0. Without picked, a first
  // pick while the clock is still under 500 would be refused.
  if (t.picked && now - t.last_pick < kPickInterval) return;
  t.picked = 1;
  t.last_pick = now;
  t.music = hotspot + 1;
  if (DrawingAllowed()) DrawPage();
  StopMusic();
  SetMusicVolume(TheShell().settings.music_volume);
  PlayMusic(t.music, GetPath(PATH_MUSIC, t.music), 2, 1);
}

void Act(int hotspot) {
  TitleState& t = g_title;
  switch (t.page) {
    case kPageTitle:
      t.music = 0;
      switch (hotspot) {
        case 0:
          // The back buffer is captured while the title is still on it. ReleaseTitleImages then
          // leaves restart set, so the title is built anew when it is next shown.
          CaptureScene(DD_GetBackBuffer());
          ReleaseTitleImages();
          FrameMode = ModeScenario;
          break;
        case 1: {
          POINT at = {0, 0};
          GetCursorPos(&at);
          ShowTitlePopupMenu(at);
          break;
        }
        case 2:
        case 3:
        case 4:
          // Entries 2, 3 and 4 give pages 1, 2 and 3, so the page constants must keep the menu's
          // order.
          StartTitleScript(hotspot - 1, "change");
          break;
        case 5:
          // Posted, not sent, so the command is handled after this mouse message has returned.
          PostMessageA(TheShell().main_window, WM_COMMAND, kQuitCommand, 0);
          break;
      }
      return;
    case kPageCg:
      if (hotspot == 20 || hotspot == 22) return TurnPage(&t.cg_page, hotspot == 20 ? -1 : 1, kPageCg);
      if (hotspot == 21) return StartTitleScript(kPageTitle, "change");
      // Unseen and padded cells have empty rectangles, so they do not arrive here.
      if (hotspot < kCgSlotsPerPage) {
        const CgEntry& cg = kCgTable[t.cg_page * kCgSlotsPerPage + hotspot];
        CaptureScene(t.slots[kSlotComposite]);
        // If the picture can't be loaded, restart stays clear and the gallery page simply remains.
        if (!LoadRestorableBitmap(GetPath(PATH_BMP, cg.name), kSlotGallery)) return;
        char label[16];
        std::snprintf(label, sizeof label, "%s", cg.own_label ? cg.name : "cg");
        RunTitleLabel(label);
        // Makes UpdateTitle build the gallery again afterwards, which also frees the picture in
        // kSlotGallery.
        t.restart = 1;
      }
      return;
    case kPageReplay:
      if (hotspot == 9 || hotspot == 11) return TurnPage(&t.replay_page, hotspot == 9 ? -1 : 1, kPageReplay);
      if (hotspot == 10) return StartTitleScript(kPageTitle, "change");
      if (hotspot < kReplaysPerPage) {
        CaptureScene(t.slots[kSlotComposite]);
        t.restart = 1;
        // Set before the label starts, so that the script can branch on the entry.
        SetScriptVar(VarSelect, hotspot);
        RunTitleLabel(kReplayLabels[t.replay_page]);
      }
      return;
    case kPageMusic:
      if (hotspot == kMusicBackButton) return StartTitleScript(kPageTitle, "change_v");
      if (hotspot < kMusicTracks) PickTrack(hotspot);
      return;
  }
}

POINT PointOf(LPARAM lparam) {
  // The halves are signed: with the mouse captured, a position left of or above the window is
  // negative, and 0xFFFF must become -1, not 65535.
  return POINT{static_cast<int16_t>(lparam & 0xFFFF), static_cast<int16_t>((lparam >> 16) & 0xFFFF)};
}

}  // namespace

// Clears the marks first, so a missing record or one of the wrong size means that nothing has been
// seen.
int LoadExtrasRecord() {
  for (uint32_t& v : g_cg_seen) v = 0;
  for (uint32_t& v : g_replay_seen) v = 0;
  DWORD size = 0;
  BYTE* bytes = LoadFile(ExtrasPath(), &size, 0);
  if (!bytes) return 0;
  int loaded = 0;
  if (size != kExtrasRecordSize) {
    WriteLog("title: the extras record %s has %u bytes, not %u; it is not used.", ExtrasPath(),
             static_cast<unsigned>(size), static_cast<unsigned>(kExtrasRecordSize));
  } else {
    platform::ByteReader reader(bytes, size);
    for (uint32_t& v : g_cg_seen) v = reader.U32();
    for (uint32_t& v : g_replay_seen) v = reader.U32();
    loaded = reader.ok() ? 1 : 0;
    if (!loaded) {
      // A read that failed part way must not leave half a record in use.
      for (uint32_t& v : g_cg_seen) v = 0;
      for (uint32_t& v : g_replay_seen) v = 0;
    }
  }
  // The buffer from LoadFile belongs to this function and is freed whether or not its contents
  // were used.
  LocalFree(reinterpret_cast<HLOCAL>(bytes));
  return loaded;
}

// Returns 0 without writing when the name is null or not in the table; otherwise returns the
// result of saving the whole record.
int MarkCgSeen(const char* name) {
  if (!name) return 0;
  for (int i = 0; i < kCgCount; ++i) {
    if (std::strcmp(kCgTable[i].name, "*") == 0 || CompareNoCase(kCgTable[i].name, name) != 0) continue;
    g_cg_seen[i] = 1;
    return WriteExtrasRecord();
  }
  return 0;
}

int MarkReplaySeen(int route, int entry) {
  // Keeps the low 16 bits as a signed number, so 65535 becomes -1 and is refused below.
  route = static_cast<int16_t>(route);
  entry = static_cast<int16_t>(entry);
  // Route 3 is page 4, so its entry 2 sets mark 4 * 9 + 2 = 38. Routes 7 and 8 share page 5, which
  // has a single entry.
  static const int kPageOfRoute[] = {0, 4, 2, 1, 3, 5, 5};  // routes 2 to 8
  if (route < 2 || route > 8 || entry < 0) return 0;
  const int page = kPageOfRoute[route - 2];
  if (entry >= kReplaysOnPage[page]) return 0;
  g_replay_seen[page * kReplaysPerPage + entry] = 1;
  return WriteExtrasRecord();
}

int IsCgSeen(int index) { return index >= 0 && index < kCgCount && g_cg_seen[index] == 1; }
int IsReplaySeen(int index) { return index >= 0 && index < kReplayCount && g_replay_seen[index] == 1; }

// Creates the composite if there is none and builds and draws the current page on it. A failure
// normally releases everything and falls back to the title page; during a rebuild it keeps page
// and restored, so that a later WM_PAINT can try again.
int LoadTitlePage() {
  TitleState& t = g_title;
  if (!t.slots[kSlotComposite] &&
      (FAILED(DD_CreateSurface(kScreenWidth, kScreenHeight, 0, &t.slots[kSlotComposite])) ||
       !t.slots[kSlotComposite])) {
    t.slots[kSlotComposite] = nullptr;
    if (!t.rebuilding) ReleaseTitleImages();
    return 0;
  }
  ReleaseSlot(kSlotGallery);
  if (!BuildPage()) {
    t.hotspot_count = 0;
    if (!t.rebuilding) ReleaseTitleImages();
    return 0;
  }
  DrawPage();
  t.restored = 0;
  return 1;
}

// Switches the frame mode only once the page is built. With restart set, the script's "start"
// label brings the page in from the captured composite; otherwise the page goes straight to the
// back buffer.
int EnterTitle() {
  TitleState& t = g_title;
  if (!LoadTitlePage()) return 0;
  FrameMode = ModeTitle;
  if (t.restart) {
    CaptureScene(t.slots[kSlotComposite]);
    RunTitleLabel("start");
    t.restart = 0;
  } else {
    ShowCompositeOnBackBuffer();
  }
  t.show = 1;
  return 1;
}

// Besides freeing the surfaces it goes back to the title page and sets restart, so a caller that
// wants another page must set it afterwards. The gallery page numbers and the picked track are
// kept.
void ReleaseTitleImages() {
  for (int i = 0; i < kTitleSlots; ++i) ReleaseSlot(i);
  g_title.hotspot_count = 0;
  g_title.hover = g_title.pressed = kNoHotspot;
  g_title.page = kPageTitle;
  g_title.restart = 1;
}

// The title keeps ownership: the surface is gone after the next LoadTitlePage or
// ReleaseTitleImages. Null when no gallery picture is loaded.
IDDSurface* GetGalleryPicture() { return g_title.slots[kSlotGallery]; }

int UpdateTitle(uint32_t) {
  TitleState& t = g_title;
  if (t.restart) {
    // A failed load leaves restart set, so the next call tries again, by then with the title page.
    if (!LoadTitlePage()) return 0;
    ShowCompositeOnBackBuffer();
    RunTitleLabel("start");
    t.restart = 0;
    t.show = 1;
    return 0;
  }
  ShowCompositeOnBackBuffer();
  if (t.show) {
    t.show = 0;
    t.hover = t.pressed = kNoHotspot;
    SetCapture(TheShell().main_window);
    ReleaseCapture();
  }
  return 1;
}

LRESULT TitleWndProc(HWND window, UINT message, WPARAM, LPARAM lparam) {
  TitleState& t = g_title;
  switch (message) {
    case WM_MOUSEMOVE:
      MouseMove(PointOf(lparam));
      return 0;
    case WM_LBUTTONDOWN:
      // Capture brings the button's release here even when the mouse has left the window.
      SetCapture(TheShell().main_window);
      t.pressed = t.hover >= 0 ? t.hover : kPressedOutside;
      return 0;
    case WM_RBUTTONDOWN:
      if (t.page >= kPageCg && t.page <= kPageMusic) {
        PlayTitleSound("se002");
        StartTitleScript(kPageTitle, t.page == kPageMusic ? "change_v" : "change");
      }
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      // A click counts only when the button goes down and up over the same hotspot; moving off
      // before letting go cancels it.
      if (t.hover >= 0 && t.hover == t.pressed) {
        PlayTitleSound("se001");
        Act(t.hover);
      }
      t.pressed = kNoHotspot;
      return 0;
    case WM_DESTROY:
      FrameMode = ModeScenario;
      return 1;
    case WM_PAINT:
      if (DD_IsFullScreen()) {
        // Reloaded surfaces hold the bare files, so the page is laid out again. Setting show
        // afterwards drops the old hover.
        if (t.restored) {
          t.rebuilding = 1;
          LoadTitlePage();
          t.rebuilding = 0;
          t.show = 1;
        } else if (DrawingAllowed()) {
          DrawPage();
        }
      }
      return 1;
    default:
      (void)window;
      return 1;
  }
}

void ShowTitlePopupMenu(POINT point) {
  Shell& shell = TheShell();
  HMENU file = shell.menu ? GetSubMenu(shell.menu, 0) : nullptr;
  HMENU load = file ? GetSubMenu(file, 0) : nullptr;
  if (!load) return;
  // Brings the load entries up to date before the menu opens.
  if (Screens().update_save_menu) Screens().update_save_menu(load);
  // Without TPM_RETURNCMD the choice reaches the main window as a WM_COMMAND message.
  TrackPopupMenu(load, TPM_CENTERALIGN | TPM_VCENTERALIGN | TPM_LEFTBUTTON, point.x, point.y, 0, shell.main_window,
                 nullptr);
}

// Changes page at once but not the pictures: the label runs over the captured back buffer, and
// UpdateTitle builds the new page when it finds restart set.
void StartTitleScript(int page, const char* label) {
  g_title.page = page;
  g_title.restart = 1;
  CaptureScene(DD_GetBackBuffer());
  RunTitleLabel(label);
}

void ReturnToTitlePage(int page) {
  g_title.page = page;
  // Makes EnterTitle show the page directly, without the "start" label.
  g_title.restart = 0;
  EnterTitle();
}

// Fills in only what is still unset, so calling it again changes nothing and routines installed
// earlier stay.
void InstallTitle() {
  if (!GetFrameModeRoutines(ModeTitle).pass_2d) {
    FrameModeRoutines routines;
    routines.pass_2d = UpdateTitle;
    routines.handler = TitleWndProc;
    SetFrameModeRoutines(ModeTitle, routines);
  }
  ScreenCalls& calls = Screens();
  if (!calls.release_title_images) calls.release_title_images = ReleaseTitleImages;
  if (!calls.load_extras_record) calls.load_extras_record = [] { LoadExtrasRecord(); };
}

// A snapshot for reading: the surfaces are borrowed without a reference, and screen entries from
// hotspot_count on stay zero.
TitleView GetTitleView() {
  const TitleState& t = g_title;
  TitleView v = {};
  v.page = t.page;
  v.hotspot_count = t.hotspot_count;
  v.hover = t.hover;
  v.pressed = t.pressed;
  v.cg_page = t.cg_page;
  v.replay_page = t.replay_page;
  v.music = t.music;
  v.restart = t.restart;
  v.show = t.show;
  for (int i = 0; i < t.hotspot_count; ++i) v.screen[i] = t.hotspots[i].screen;
  for (int i = 0; i < kTitleSlots; ++i) v.slots[i] = t.slots[i];
  return v;
}

void ResetTitleForTest() {
  // Must come before the state is overwritten, or the surfaces' pointers would be lost unreleased.
  // The saved record is not touched.
  ReleaseTitleImages();
  g_title = TitleState();
  for (uint32_t& v : g_cg_seen) v = 0;
  for (uint32_t& v : g_replay_seen) v = 0;
}
