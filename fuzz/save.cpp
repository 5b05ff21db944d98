// Save files: any file in a slot is shown in the menu and either loads (its variables and the
// party block's bytes become the snapshot, which saves back byte for byte) or is refused, with
// nothing changed.
#include <cstring>
#include <string>

#include "engine/files/loader.h"
#include "engine/files/paths.h"
#include "fuzz/support/fuzz_support.h"
#include "game/scenario/save_files.h"
#include "platform/kernel/heap.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"

using fuzz_support::Expect;

namespace {
win::HMENU g_menu = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kFiles);
  win::user::SetMessageBoxPolicy([](const win::user::MessageBoxRequest&) { return win::IDYES; });
  g_menu = win::CreatePopupMenu();
  for (int slot = 0; slot < kSaveSlotCount; ++slot) {
    win::AppendMenuA(g_menu, win::MF_STRING, slot == kAutoSaveSlot ? kLoadMenuAuto : kLoadMenuFirst + slot, "");
    win::AppendMenuA(g_menu, win::MF_STRING, slot == kAutoSaveSlot ? kSaveMenuAuto : kSaveMenuFirst + slot, "");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::WriteInput("save/save00.dat", data, size);
  ResetSaveFilesForTest();
  UpdateSaveMenu(g_menu);
  // The game reads its files through LZ expansion: the bytes it sees are those of the loader.
  win::DWORD read_size = 0;
  win::BYTE* read = LoadFile(input.c_str(), &read_size, 0);
  SaveHeader header = {};
  const uint8_t* party = nullptr;
  const bool readable = read && ReadSaveFile(read, read_size, &header, &party);
  Expect(readable == (LoadGame(kLoadMenuFirst) == 1), "the load answers what the reader found");
  if (!readable) {
    if (read) win::LocalFree(reinterpret_cast<win::HLOCAL>(read));
    return 0;
  }
  Expect(std::memcmp(&GetSaveSnapshot(), &header, sizeof header) == 0, "the header becomes the snapshot");
  // What was loaded saves back as it was read.
  Expect(SaveGame(kSaveMenuFirst + 1) == 1, "the loaded snapshot saves");
  win::DWORD written_size = 0;
  win::BYTE* written = LoadFile(GetPath(PATH_SAVE, 1), &written_size, 0);
  const size_t expected = kSaveHeaderSize + header.party_size;
  Expect(written && written_size == expected && std::memcmp(written, read, expected) == 0, "saved back byte for byte");
  if (written) win::LocalFree(reinterpret_cast<win::HLOCAL>(written));
  win::LocalFree(reinterpret_cast<win::HLOCAL>(read));
  return 0;
}
