// The updater's description file "update.ini": any file reads through the private-profile
// functions into buffers of every size without writing past them or splitting a character, and
// the updater resolves its paths, runs its "ChangePath" and "AddPath" commands, checks its names
// and expands its [Msg] texts on it without a crash, a hang or an overlong text.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/kernel/profile.h"
#include "platform/registry/registry.h"
#include "updater/path_table.h"
#include "updater/strbuf.h"
#include "updater/update_run.h"

using namespace win;
using fuzz_support::Expect;

namespace {

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The longest prefix of text of at most max bytes that does not split a double-byte character.
size_t CharacterCut(const std::string& text, size_t max) {
  size_t n = 0;
  while (n < text.size()) {
    size_t step = IsLead(static_cast<unsigned char>(text[n])) && n + 1 < text.size() ? 2 : 1;
    if (n + step > max) break;
    n += step;
  }
  return n;
}

void ReadEverySize(const std::string& file, const char* app, const char* key) {
  std::vector<char> whole(1u << 16);
  GetPrivateProfileStringA(app, key, "fallback", whole.data(), static_cast<DWORD>(whole.size()), file.c_str());
  const std::string value(whole.data());
  for (DWORD size : {1u, 2u, 3u, 17u, 2048u}) {
    std::vector<char> out(size + 8, '\xA5');
    DWORD n = GetPrivateProfileStringA(app, key, "fallback", out.data(), size, file.c_str());
    for (int i = 0; i < 8; ++i) Expect(out[size + i] == '\xA5', "a text is written only into its buffer");
    Expect(n < size && out[n] == '\0' && std::strlen(out.data()) == n, "a text fits its buffer with its zero");
    Expect(n == CharacterCut(value, size - 1) && value.compare(0, n, out.data(), n) == 0,
           "a cut text is the value's longest prefix of whole characters");
  }
  GetPrivateProfileIntA(app, key, -1, file.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kFiles);
  // A registry value for the registry path types to find.
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Maker\\Game", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    static const char kValue[] = "setup.exe -dir='D:\\Games\\X' /s";
    RegSetValueExA(key, "Setup", 0, REG_SZ, reinterpret_cast<const BYTE*>(kValue), sizeof kValue);
    RegCloseKey(key);
  }
  g_update.updater_folder.Assign((fuzz_support::Folder() + "\\").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz_support::WriteInput("update.ini", data, size);
  // The lookup itself on the bytes, then the cuts to the caller's buffer through the file.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* app : {"Information", "Msg", "Path1", "Command1"})
    for (const char* key : {"Application", "Path", "Type", "Param1", "Update"}) win::profile::FindValue(bytes, app, key);
  ReadEverySize(file, "Information", "Application");
  ReadEverySize(file, "Path1", "Param1");

  g_update.ini_path.Assign(file.c_str());
  g_update.error_code = 0;
  ReadIniText("Information", "Application", "", g_update.product);
  // The counts as the file gives them: only the numbers looked at below are read.
  g_update.path_count = ReadIniInt("Information", "Path", 0);
  for (int n = -3; n <= 6; ++n) {
    const char* folder = ResolvePath(n, nullptr);
    if (folder) Expect(std::strlen(folder) < 16 * 1024, "a folder is no longer than what it was made of");
  }
  for (int n = 1; n <= 4; ++n) {
    char section[16];
    std::snprintf(section, sizeof section, "Command%d", n);
    StrBuf type, name;
    ReadIniText(section, "Type", "Copy", type);
    int target = ReadIniInt(section, "Path", 0);
    if (SameNoCase(type.c_str(), "ChangePath")) DoChangePath(section, target);
    if (SameNoCase(type.c_str(), "AddPath")) DoAddPath(section, target);
    ReadIniText(section, "Param3", "", name);
    if (IsConfinedName(name.c_str())) {
      char base[MAX_PATH];
      Expect(GetFilePart(name.c_str(), base, sizeof base) > 0, "an accepted name has a base name");
    }
    const char* folder = ResolvePath(target, nullptr);
    if (folder) Expect(std::strlen(folder) < 64 * 1024, "a folder stays bounded");
  }
  for (const char* key : {"Update", "Complete", "NoInstall"}) {
    StrBuf text, shown;
    ReadIniText("Msg", key, "", text);
    ExpandEscapes(shown, text.c_str());
    Expect(shown.Length() <= 2047, "a message is at most 2047 bytes");
  }
  FreePathList();
  return 0;
}
