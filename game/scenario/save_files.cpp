// Save files: the snapshot, the slot cache and the menu's slot texts, saving and loading.
#include "game/scenario/save_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "engine/sound/sound.h"
#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "platform/bytes/byte_reader.h"
#include "platform/kernel/files.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/time.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

// A save file is read at most this far: far more than a header and a party block.
constexpr DWORD kSaveFileLimit = 1 << 20;

// The bytes that the next save writes. SavePoint and LoadGame keep header.party_size equal to
// party.size(), and ReadSaveFile relies on that size to find the party block.
struct Snapshot {
  SaveHeader header;
  std::vector<uint8_t> party;
};

// What the menu shows of one slot. The time in written is local time, whether it comes from the
// file's date or from GetLocalTime after a save.
struct SlotRecord {
  uint32_t header_size;
  uint32_t chapter;
  uint32_t time_of_day;
  SYSTEMTIME written;
  int has_data;
};

Snapshot g_snapshot = {};
SlotRecord g_slots[kSaveSlotCount] = {};
// Slot files are read once per run; after that SaveGame keeps the records up to date itself, so a
// file changed by another program is not noticed.
bool g_cache_filled = false;
PartyBlockCalls g_party;

// Turns a menu id into a slot, or -1 for an id that is not a Save id: 40153 gives slot 3, 40094
// gives slot 20, and 40170 gives -1.
int SlotOfSaveId(int id) {
  if (id >= kSaveMenuFirst && id < kSaveMenuFirst + kAutoSaveSlot) return id - kSaveMenuFirst;
  return id == kSaveMenuAuto ? kAutoSaveSlot : -1;
}

// Load ids have their own ranges, so a Save id answers -1 here: 40119 gives slot 19, 40092 gives
// slot 20.
int SlotOfLoadId(int id) {
  if (id >= kLoadMenuFirst && id < kLoadMenuFirst + kAutoSaveSlot) return id - kLoadMenuFirst;
  return id == kLoadMenuAuto ? kAutoSaveSlot : -1;
}

int SaveIdOf(int slot) { return slot == kAutoSaveSlot ? kSaveMenuAuto : kSaveMenuFirst + slot; }
int LoadIdOf(int slot) { return slot == kAutoSaveSlot ? kLoadMenuAuto : kLoadMenuFirst + slot; }

const char* SlotPath(int slot) { return GetPath(PATH_SAVE, slot); }

// In full screen the GDI surface must be in front first, or the message box would be hidden behind
// the DirectDraw picture.
int Box(const char* text, const char* caption, UINT flags) {
  if (DD_IsFullScreen()) DD_FlipToGDISurface();
  return MessageBoxA(TheShell().main_window, text, caption, flags);
}

// The setting is turned into hundredths of a decibel as DirectSound counts them: 100 gives 0 (full
// volume), 60 gives -4000 and 0 gives -10000 (silence).
void PlaySe(const char* name) {
  DS_PlaySound(GetPath(PATH_SOUND, name), TheShell().settings.sound_volume * 100 - 10000, nullptr, nullptr);
}

// Lowest byte first: 1040 (0x410) becomes 10 04 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Field by field in the order ReadSaveFile takes them: four 32-bit values and 512 16-bit variables
// make 16 + 1024 = 1040 bytes, then the party block. A change on one side needs the same change on
// the other.
std::vector<uint8_t> SnapshotBytes() {
  const SaveHeader& h = g_snapshot.header;
  std::vector<uint8_t> out;
  out.reserve(kSaveHeaderSize + g_snapshot.party.size());
  Put32(out, h.header_size);
  Put32(out, h.chapter);
  Put32(out, h.time_of_day);
  Put32(out, h.party_size);
  for (uint16_t v : h.vars) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  out.insert(out.end(), g_snapshot.party.begin(), g_snapshot.party.end());
  return out;
}

// The slot's file as the menu sees it: a slot has data when its file is there and not empty.
// A missing file is left missing.
void ReadSlotRecord(int slot) {
  SlotRecord& r = g_slots[slot];
  // Emptied first, so a file that is missing or cannot be dated leaves a slot without data.
  r = SlotRecord{};
  HANDLE file = CreateFileA(SlotPath(slot), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILETIME write = {}, local = {};
  if (GetFileSize(file, nullptr) > 0 && GetFileTime(file, nullptr, nullptr, &write) &&
      FileTimeToLocalFileTime(&write, &local) && FileTimeToSystemTime(&local, &r.written)) {
    // The first three header fields are enough for the menu text; the variables and the party
    // block are not read here.
    uint8_t bytes[12] = {};
    DWORD got = 0;
    ReadFile(file, bytes, sizeof bytes, &got, nullptr);
    platform::ByteReader in(bytes, got);
    r.header_size = in.U32();
    r.chapter = in.U32();
    r.time_of_day = in.U32();
    // The contents are not checked here, so a broken file still shows as a filled slot and is
    // refused when LoadGame reads it.
    r.has_data = 1;
  }
  CloseHandle(file);
}

void FillSlotCache() {
  if (g_cache_filled) return;
  for (int slot = 0; slot < kSaveSlotCount; ++slot) ReadSlotRecord(slot);
  g_cache_filled = true;
}

void Append(std::string& out, const char* text) { out += text; }

}  // namespace

void SetPartyBlockCalls(const PartyBlockCalls& calls) { g_party = calls; }

// --- Reading -------------------------------------------------------------------------------------

bool CheckPartyBlock(const uint8_t* block, size_t size) {
  platform::ByteReader in(block, size);
  const uint32_t header_size = in.U32();
  in.U32();  // the block's own size, which readers do not rely on
  const uint32_t record_size = in.U32();
  const uint32_t records = in.U32();
  const uint32_t stock = in.U32();
  const uint32_t friends = in.U32();
  const uint32_t slots = in.U32();
  if (!in.ok() || header_size != 28 || (record_size != 38 && record_size != 40) || records != 8 || stock != 99 ||
      friends != 69 || slots != 3)
    return false;
  // Worked out in 64 bits from the counts just checked: 28 + 38 × 8 + 198 + 138 + 6 = 674 bytes,
  // or 690 with records of 40 bytes. A longer block is accepted too.
  const uint64_t needed = 28ull + uint64_t{record_size} * records + 2ull * stock + 2ull * friends + 2ull * slots;
  return needed <= size;
}

bool ReadSaveFile(const uint8_t* data, size_t size, SaveHeader* header, const uint8_t** party) {
  platform::ByteReader in(data, size);
  SaveHeader h = {};
  h.header_size = in.U32();
  h.chapter = in.U32();
  h.time_of_day = in.U32();
  h.party_size = in.U32();
  for (uint16_t& v : h.vars) v = in.U16();
  // Tested after the last variable, so a file shorter than the 1040 bytes of the header fails
  // here.
  if (!in.ok()) return false;
  // A save made before the run's first save point holds a header of zeros.
  if (h.header_size != kSaveHeaderSize && !(h.header_size == 0 && h.party_size == 0)) return false;
  const uint8_t* block = nullptr;
  if (h.party_size > 0) {
    block = in.Bytes(h.party_size);
    if (!block || !CheckPartyBlock(block, h.party_size)) return false;
  }
  // The results are written after every check has passed, so a refused file leaves the caller's
  // values alone. Either pointer may be null. The party pointer lasts as long as data does.
  if (header) *header = h;
  if (party) *party = block;
  return true;
}

// --- Slot texts ----------------------------------------------------------------------------------

std::string FormatChapter(uint32_t chapter) {
  if (chapter == 0) return "序章　";
  // One full-width digit per decimal digit.
  static const char* const kDigits[10] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
  std::string digits;
  // Chapter 12 goes through "12" and comes out as "第１２章".
  for (char c : std::to_string(chapter)) Append(digits, kDigits[c - '0']);
  return "第" + digits + "章";
}

// The index picks an hour, and the hour picks the word for the part of the day: index 2 is 12 and
// gives "昼 12時", index 3 is 15 and gives "昼 3時", index 4 is 17 and gives "夕 5時". An index above 10
// gives an empty text.
std::string FormatTimeOfDay(uint32_t index) {
  static const int kHours[11] = {0, 10, 12, 15, 17, 18, 19, 20, 21, 22, 23};
  if (index > 10) return "";
  const int h = kHours[index];
  char text[32];
  if (h <= 10)
    std::snprintf(text, sizeof text, "朝 %d時", h);
  else if (h <= 12)
    std::snprintf(text, sizeof text, "昼 %d時", h);
  else if (h <= 15)
    std::snprintf(text, sizeof text, "昼 %d時", h - 12);
  else if (h <= 17)
    std::snprintf(text, sizeof text, "夕 %d時", h - 12);
  else
    std::snprintf(text, sizeof text, "夜 %d時", h - 12);
  return text;
}

// Works from the slot records alone, so FillSlotCache must have run before; otherwise a filled
// slot reads as one without data.
std::string SlotMenuText(int slot) {
  if (slot < 0 || slot >= kSaveSlotCount) return "";
  const SlotRecord& r = g_slots[slot];
  std::string text;
  if (r.has_data) {
    char date[64];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d　%02d:%02d　", r.written.wYear, r.written.wMonth, r.written.wDay,
                  r.written.wHour, r.written.wMinute);
    text = date + FormatChapter(r.chapter) + "  " + FormatTimeOfDay(r.time_of_day);
  } else {
    text = "----/--/--　--:--　データ無し";
  }
  if (slot == kAutoSaveSlot) text += "(自動)";
  return text;
}

void SetSlotMenuText(HMENU menu, int slot) {
  if (!menu || slot < 0 || slot >= kSaveSlotCount) return;
  const std::string text = SlotMenuText(slot);
  // The automatic slot is greyed in the Save menu, since SavePoint writes it by itself.
  const UINT save_state = slot == kAutoSaveSlot ? MF_GRAYED : MF_ENABLED;
  // ModifyMenuA replaces the whole item, so the same id is passed again as the new one; without it
  // the item could not be found by its id the next time.
  ModifyMenuA(menu, static_cast<UINT>(SaveIdOf(slot)), MF_BYCOMMAND | MF_STRING | save_state,
              static_cast<UINT_PTR>(SaveIdOf(slot)), text.c_str());
  // An empty slot cannot be chosen for loading.
  const UINT load_state = g_slots[slot].has_data ? MF_ENABLED : MF_GRAYED;
  ModifyMenuA(menu, static_cast<UINT>(LoadIdOf(slot)), MF_BYCOMMAND | MF_STRING | load_state,
              static_cast<UINT_PTR>(LoadIdOf(slot)), text.c_str());
}

void UpdateSaveMenu(HMENU menu) {
  FillSlotCache();
  for (int slot = 0; slot < kSaveSlotCount; ++slot) SetSlotMenuText(menu, slot);
}

// --- Saving --------------------------------------------------------------------------------------

void SavePoint(int write) {
  const int time = GetScriptVar(VarTime);
  // At time 0 or from 10 up the call does nothing: the earlier snapshot stays, and the automatic
  // slot is not written even when write is set.
  if (time == 0 || time >= 10) return;
  SaveHeader& h = g_snapshot.header;
  std::memcpy(h.vars, ScriptVars, sizeof h.vars);
  h.header_size = kSaveHeaderSize;
  h.chapter = static_cast<uint32_t>(GetScriptVar(VarChapter));
  h.time_of_day = static_cast<uint32_t>(time);
  g_snapshot.party.clear();
  // The size starts at 0 and is set together with the bytes, so a missing writer or an empty
  // answer leaves a snapshot with no party block.
  h.party_size = 0;
  if (g_party.save) {
    uint8_t* block = nullptr;
    const int size = g_party.save(&block);
    if (block && size > 0) {
      g_snapshot.party.assign(block, block + size);
      h.party_size = static_cast<uint32_t>(size);
    }
    // The block comes from the C allocator and belongs to this call, also when its size was
    // refused; free accepts null.
    std::free(block);
  }
  if (write) SaveGame(kSaveMenuAuto);
}

int SaveGame(int id) {
  const int slot = SlotOfSaveId(id);
  if (slot < 0) return 0;
  // A save point can come before the menu was ever opened, and the question about overwriting
  // needs the slot records. The automatic slot is overwritten without asking.
  FillSlotCache();
  const bool automatic = slot == kAutoSaveSlot;
  if (!automatic && g_slots[slot].has_data &&
      Box("上書き保存してもよろしいですか？", "確認", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return 0;
  // Before the first save point or load this is a header of 1040 zeros, which ReadSaveFile
  // accepts.
  const std::vector<uint8_t> bytes = SnapshotBytes();
  if (!SaveFile(SlotPath(slot), bytes.data(), static_cast<DWORD>(bytes.size()))) {
    // A failed automatic save goes to the log alone, so no box interrupts the scene.
    WriteLog("Cannot write the save file %s.", SlotPath(slot));
    if (!automatic) Box("ゲームデータの保存に失敗しました。", "警告！", MB_OK | MB_ICONEXCLAMATION);
    return 0;
  }
  // The record is brought in line with the file just written, so the next UpdateSaveMenu shows it
  // without reading the file again.
  SlotRecord& r = g_slots[slot];
  GetLocalTime(&r.written);
  r.header_size = g_snapshot.header.header_size;
  r.chapter = g_snapshot.header.chapter;
  r.time_of_day = g_snapshot.header.time_of_day;
  r.has_data = 1;
  if (!automatic) Box("ゲームデータを保存しました。", "報告", MB_OK | MB_ICONINFORMATION);
  return 1;
}

// --- Loading -------------------------------------------------------------------------------------

int LoadGame(int id) {
  const int slot = SlotOfLoadId(id);
  if (slot < 0) return 0;
  DWORD size = 0;
  BYTE* file = LoadFile(SlotPath(slot), &size, kSaveFileLimit);
  SaveHeader header = {};
  const uint8_t* party = nullptr;
  // Nothing is reset before the whole file has been checked.
  if (!file || !ReadSaveFile(file, size, &header, &party)) {
    WriteLog("Cannot load the save file %s: %s.", SlotPath(slot), file ? "it is broken" : "it cannot be read");
    if (file) LocalFree(reinterpret_cast<HLOCAL>(file));
    Box("ロードに失敗しました。", "警告！", MB_OK | MB_ICONEXCLAMATION);
    return 0;
  }
  LeaveEveryScreen();
  ScreenCalls& s = Screens();

  // The loaded state becomes the snapshot, so a save made before the next save point writes the
  // same state again.
  g_snapshot.header = header;
  g_snapshot.party.clear();
  if (party) {
    g_snapshot.party.assign(party, party + header.party_size);
    // A party that cannot be restored is logged and loading goes on, because the screens have
    // already been left and there is no way back.
    if (g_party.load && !g_party.load(party, header.party_size))
      WriteLog("The party of the save file %s could not be restored.", SlotPath(slot));
  }
  // party points into this buffer, so it is freed after the last use of party.
  LocalFree(reinterpret_cast<HLOCAL>(file));
  PlaySe("se001");
  std::memcpy(ScriptVars, g_snapshot.header.vars, sizeof ScriptVars);
  // Must come after the copy: the file holds the value from the time of saving, while the player's
  // present setting counts.
  SetScriptVar(VarNoRender, TheShell().settings.no_rendering);
  Flags().load = Flags().save = Flags().back_to_title = 1;
  // Started last, so the script finds the variables, the party and the flags already in place.
  if (!s.exec_script || !s.exec_script(GetPath(PATH_SCRIPT, "Main"), "Load"))
    WriteLog("%s", "The script \"Main\" could not be started at label \"Load\" after loading.");
  return 1;
}

// --- The shell's calls ---------------------------------------------------------------------------

namespace {
// These drop the answers of SaveGame and LoadGame, which show boxes of their own.
void SaveFromMenu(int id) { SaveGame(id); }
void LoadFromMenu(int id) { LoadGame(id); }
}  // namespace

void InstallSaveFiles() {
  ScreenCalls& s = Screens();
  s.update_save_menu = UpdateSaveMenu;
  s.save_game = SaveFromMenu;
  s.load_game = LoadFromMenu;
}

const SaveHeader& GetSaveSnapshot() { return g_snapshot.header; }

// The party calls set by SetPartyBlockCalls stay installed.
void ResetSaveFilesForTest() {
  g_snapshot = Snapshot{};
  for (SlotRecord& r : g_slots) r = SlotRecord{};
  g_cache_filled = false;
}
