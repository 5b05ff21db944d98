// The archives "game%02d.dat": any file as archive 0 builds an index (or none) and every member
// it names is read whole, cut by a limit, or refused; a member never reads past the archive.
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/loader.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/kernel/heap.h"

using namespace win;
using fuzz_support::Expect;

namespace {

// The names of the first entries as the format lays them out (u32 index size, then entries of
// u16 size, u16 archive, u32 offset, u32 size and the name with its zero), walked here apart from
// the loader so that the lookups ask for what the input holds.
std::vector<std::string> EntryNames(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  size_t pos = 4;
  while (names.size() < 8 && pos + 13 <= size) {
    const size_t entry = data[pos] | (data[pos + 1] << 8);
    if (entry < 13) break;
    const auto* name = reinterpret_cast<const char*>(data + pos + 12);
    const size_t length = strnlen(name, size - pos - 12);
    // A name that leaves the program folder would look up files of the machine on disk first.
    std::string n(name, length);
    if (!n.empty() && n.find("..") == std::string::npos && n.find(':') == std::string::npos) names.push_back(n);
    pos += entry;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreeArchiveIndex();
  fuzz_support::WriteInput("game00.dat", data, size);
  Expect(BuildArchiveIndex() == 1, "the index is built (perhaps empty) for any archive");
  std::vector<std::string> names = EntryNames(data, size);
  names.push_back("data\\none.dat");
  for (const std::string& name : names) {
    const std::string path = fuzz_support::Folder() + "\\" + name;
    for (DWORD limit : {DWORD{0}, DWORD{3}}) {
      DWORD got = 0xDEADBEEF;
      BYTE* member = LoadFile(path.c_str(), &got, limit);
      if (!member) continue;
      Expect(got <= 9 * size, "a member lies inside the archive");
      Expect(limit == 0 || got <= limit, "a limit cuts the read");
      // Touch every byte, so that the sanitizer sees a block shorter than its size.
      unsigned sum = 0;
      for (DWORD i = 0; i < got; ++i) sum += member[i];
      (void)sum;
      LocalFree(reinterpret_cast<HLOCAL>(member));
    }
  }
  return 0;
}
