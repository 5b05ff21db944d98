// The extras record: any file in slot 99 is either taken whole (exactly 696 bytes, a flag set
// only where its word is 1) or ignored with every flag clear; a picture marked afterwards
// writes a whole record again.
#include <cstring>
#include <string>

#include "engine/files/loader.h"
#include "engine/files/paths.h"
#include "fuzz/support/fuzz_support.h"
#include "game/scenario/title.h"
#include "platform/kernel/heap.h"

using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzz_support::WriteInput("save/save99.dat", data, size);
  ResetTitleForTest();
  // The game reads its files through LZ expansion: the bytes it sees are those of the loader.
  win::DWORD read_size = 0;
  win::BYTE* read = LoadFile(input.c_str(), &read_size, 0);
  const bool whole = read && read_size == kExtrasRecordSize;
  Expect((LoadExtrasRecord() == 1) == whole, "only a record of exactly 696 bytes is taken");
  auto word = [&](int index) {
    uint32_t v = 0;
    if (whole) std::memcpy(&v, read + 4 * index, 4);
    return v;
  };
  for (int i = 0; i < kCgCount; ++i) Expect(IsCgSeen(i) == (word(i) == 1), "a picture is seen only where its word is 1");
  for (int i = 0; i < kReplayCount; ++i)
    Expect(IsReplaySeen(i) == (word(kCgCount + i) == 1), "a replay is seen only where its word is 1");
  if (read) win::LocalFree(reinterpret_cast<win::HLOCAL>(read));
  // Marking writes the whole record, which reads back.
  Expect(MarkCgSeen("v001a") == 1, "the record is written");
  win::DWORD written_size = 0;
  win::BYTE* written = LoadFile(input.c_str(), &written_size, 0);
  Expect(written && written_size == kExtrasRecordSize, "a whole record is written");
  if (written) win::LocalFree(reinterpret_cast<win::HLOCAL>(written));
  return 0;
}
