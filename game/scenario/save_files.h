// Save files "save\save%02d.dat": slots 0-19 from the Save submenu and slot 20, the automatic
// slot of save points. Save points take a snapshot (the header with the chapter, the time of day
// and the 512 script variables, and the party block behind it); every later save writes that
// snapshot, not the live state. Loading resets every screen and runs "Main" at "Load".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/types.h"

constexpr uint32_t kSaveHeaderSize = 1040;
constexpr int kSaveSlotCount = 21;
constexpr int kAutoSaveSlot = 20;

// The menu ids of the slots: Load 40100-40119 and 40092, Save 40150-40169 and 40094.
constexpr int kLoadMenuFirst = 40100;
constexpr int kSaveMenuFirst = 40150;
constexpr int kLoadMenuAuto = 40092;
constexpr int kSaveMenuAuto = 40094;

// The save header, as it lies in the file's first 1040 bytes.
struct SaveHeader {
  uint32_t header_size;
  uint32_t chapter;
  uint32_t time_of_day;
  uint32_t party_size;  // 0 = no party block
  uint16_t vars[512];
};

// The party block's writer and reader, given by the party once it exists (until then save
// points take no block and loading restores no party). save answers the block's size and
// hands out a block of the C allocator (free), or 0; load answers 1 when it restored the party.
struct PartyBlockCalls {
  int (*save)(uint8_t** block) = nullptr;
  int (*load)(const uint8_t* block, uint32_t size) = nullptr;
};
void SetPartyBlockCalls(const PartyBlockCalls& calls);

// Takes the snapshot (system command 5); write also saves it to the automatic slot.
void SavePoint(int write);
// 1 when the snapshot was written to the slot of a Save id; 0 for another id, a declined
// overwrite or a failed write.
int SaveGame(int id);
// 1 when the slot of a Load id was loaded; a missing or broken file answers
// "ロードに失敗しました。" and changes nothing.
int LoadGame(int id);
// Fills the slot cache on the first call of the run and writes the 21 slot texts into the menu.
void UpdateSaveMenu(win::HMENU menu);
void SetSlotMenuText(win::HMENU menu, int slot);
std::string FormatChapter(uint32_t chapter);
std::string FormatTimeOfDay(uint32_t index);
// The slot text as the menu shows it.
std::string SlotMenuText(int slot);

// Reads a save file's bytes: false unless the sizes and the party block's counts hold. The party
// block (null when there is none) points into data.
bool ReadSaveFile(const uint8_t* data, size_t size, SaveHeader* header, const uint8_t** party);
// Whether the bytes are a party block of the known layout (sizes and counts).
bool CheckPartyBlock(const uint8_t* block, size_t size);

// Gives the shell the menu's calls.
void InstallSaveFiles();

// For tests: the snapshot's header and party block size, and a fresh run (no snapshot, no cache).
const SaveHeader& GetSaveSnapshot();
void ResetSaveFilesForTest();
