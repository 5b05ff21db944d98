// The title screen and its extras (frame mode 6): the title page with six buttons, the gallery
// of event pictures, the gallery of scene replays and the music room. Each page is composed
// once from its bitmaps; the mouse lights hotspots by copying pictures into the composite. Page
// changes, a new game, a picture viewed and a replay go through labels of the script "title",
// which comes back into this mode. The extras record (save slot 99) keeps which pictures and
// replays the player has seen, across all saved games.
#pragma once

#include <cstdint>

#include "platform/user/user.h"
#include "platform/win/types.h"

class IDDSurface;

constexpr int kTitleSlots = 10;
constexpr int kTitleHotspots = 23;
constexpr int kCgPages = 6;
constexpr int kCgSlotsPerPage = 20;
constexpr int kCgCount = kCgPages * kCgSlotsPerPage;
constexpr int kReplayPages = 6;
constexpr int kReplaysPerPage = 9;
constexpr int kReplayCount = kReplayPages * kReplaysPerPage;
constexpr int kMusicTracks = 20;
constexpr int kExtrasSlot = 99;
constexpr uint32_t kExtrasRecordSize = 4 * (kCgCount + kReplayCount);  // 696

enum TitlePage : int { kPageTitle = 0, kPageCg = 1, kPageReplay = 2, kPageMusic = 3 };
enum TitleSlot : int { kSlotComposite = 0, kSlotPage = 1, kSlotButtons = 2, kSlotThumbnails = 3, kSlotGallery = 5 };

// The event pictures by gallery page and slot ("*" an empty slot), and whether a picture has a
// label of its own in the script "title" (else it shows through "cg").
struct CgEntry {
  const char* name;
  int own_label;
};
extern const CgEntry kCgTable[kCgCount];
extern const int kCgPerPage[kCgPages];
extern const int kReplaysOnPage[kReplayPages];
// The label of the script "title" that plays the replays of each page.
extern const char* const kReplayLabels[kReplayPages];

// Reads the extras record: 1 when it was read; a missing record or one of another size leaves
// every flag clear (the latter with a log line).
int LoadExtrasRecord();
// Marks the picture seen (its name found regardless of case) and writes the record: the
// result of the write, 0 for a name not in the table.
int MarkCgSeen(const char* name);
// Marks the replay of the route (2-8) and entry seen and writes the record; 0 when refused.
int MarkReplaySeen(int route, int entry);
int IsCgSeen(int index);
int IsReplaySeen(int index);

// Builds the current page and enters the title mode; with restart set, label "start" of the
// script "title" runs. 0 when the page cannot be built.
int EnterTitle();
// Releases the title's pictures; the next entry starts again at the title page.
void ReleaseTitleImages();
// The event picture opened from the gallery, null when none.
IDDSurface* GetGalleryPicture();
// The title mode's 2D pass; answers whether to present the frame.
int UpdateTitle(uint32_t elapsed);
win::LRESULT TitleWndProc(win::HWND window, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
// The Load submenu of the main menu as a popup centred at the point.
void ShowTitlePopupMenu(win::POINT point);
// Chooses the page and runs the label of the script "title" from the picture shown.
void StartTitleScript(int page, const char* label);
void ReturnToTitlePage(int page);
// Builds the current page's composite and hotspots: 0 when a bitmap is missing.
int LoadTitlePage();
// Puts the title's routines, the extras record's loading and the release into the shell, where
// they are not set yet.
void InstallTitle();

// What the title shows, for tests.
struct TitleView {
  int page;
  int hotspot_count;
  int hover;
  int pressed;
  int cg_page;
  int replay_page;
  int music;
  int restart;
  int show;
  win::RECT screen[kTitleHotspots];
  IDDSurface* slots[kTitleSlots];
};
TitleView GetTitleView();
// Tests: everything back to the state of a program that has just started.
void ResetTitleForTest();
