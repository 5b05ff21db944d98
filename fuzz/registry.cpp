// The registry's store (a text file a user may edit): any file reads as keys and values, each
// value answers its size and then its bytes within that size, and a write keeps the store
// readable and holding what was written.
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/registry/registry.h"

using namespace win;
using fuzz_support::Expect;

namespace {

// Every value of the key as far as the names the seeds and the game use go.
void ReadValues(HKEY key) {
  for (const char* name : {"MusicMode", "Title", "WindowRect", "DataRoot", "V", ""}) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
    Expect(size <= (64u << 20), "a value is no larger than the store");
    std::vector<BYTE> bytes(size + 8, 0xA5);
    DWORD got = size;
    if (RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &got) != ERROR_SUCCESS) continue;
    Expect(got <= size, "a value fits the size it answered");
    for (int i = 0; i < 8; ++i) Expect(bytes[size + i] == 0xA5, "a value is written only into its buffer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::WriteInput("registry.txt", data, size);
  for (const char* path : {"Software\\Brackwell\\Vantrell\\Main", "Software\\Brackwell\\Vantrell", "Software"}) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    ReadValues(key);
    RegCloseKey(key);
  }
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brackwell\\Vantrell\\Main", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return 0;
  const DWORD written = static_cast<DWORD>(size);
  if (RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written), 4) == ERROR_SUCCESS) {
    DWORD back = 0, bytes = 4, type = 0;
    Expect(RegQueryValueExA(key, "V", nullptr, &type, reinterpret_cast<BYTE*>(&back), &bytes) == ERROR_SUCCESS &&
               type == REG_DWORD && back == written,
           "a value written reads back");
  }
  RegCloseKey(key);
  return 0;
}
