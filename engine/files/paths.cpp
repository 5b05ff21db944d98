/*
 * Builds full file paths from a kind's pattern and its arguments. GetPath formats the pattern,
 * MakeFullPath puts the program folder in front unless the text names a drive, and for some kinds
 * a search on disk decides whether the second root is used instead. Results go into a ring of
 * buffers held by each thread, while the program folder and the second root are shared by all
 * threads. Both are worked out on first use, unless a setter has supplied them before.
 */
#include "engine/files/paths.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/codepage/codepage.h"
#include "platform/kernel/files.h"
#include "platform/kernel/format.h"
#include "platform/registry/registry.h"
#include "platform/win/using.h"

namespace {

struct PathKindEntry {
  // Non-zero lets GetPath turn to the second root when nothing is found under the program folder.
  int fallback;
  const char* format;
};

// Indexed by PathKind, so the rows must keep the order of the enum. The conversion in a row fixes
// what callers pass to GetPath: a string for %s, an int for %02d.
const PathKindEntry kPathKinds[PATH_KIND_COUNT] = {
    {1, "%s"},
    {1, "game%02d.dat"},
    {0, "data\\%s"},
    {0, "sprite\\%s"},
    {0, "bmp\\%s.bmp"},
    {0, "script\\%s.scr"},
    {1, "music\\bgm%02da.wav"},
    {0, "sound\\%s.wav"},
    {1, "movie\\%s.avi"},
    {1, "save\\save%02d.dat"},
    {0, "bmp\\%s.ant"},
    {0, "voice\\%s.mp3"},
    {0, "map\\%s.map"},
    {0, "texture\\%s"},
    {0, "model\\%s"},
};

// Each thread has its own ring: the music thread builds paths while the main thread does.
struct PathRing {
  char buffers[PATH_RING_SIZE][PATH_BUFFER_SIZE];
  int index = 0;
};
thread_local PathRing g_ring;

std::once_flag g_folder_once;
std::mutex g_settings_lock;
std::string g_program_folder;  // without trailing backslash
// Set before the registry is read, so a missing key or value is not looked up again.
bool g_root_loaded = false;
std::string g_second_root;

// Copies at most cap − 1 bytes, never splitting a double-byte character.
void CopyBounded(char* out, size_t cap, const char* text) {
  size_t n = 0;
  for (const char* p = text; *p;) {
    size_t len = (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) ? 2 : 1;
    // With cap 260 and 258 bytes copied, a double-byte character would need 260 > 259, so the copy
    // ends there and the zero still fits.
    if (n + len > cap - 1) break;
    std::memcpy(out + n, p, len);
    n += len;
    p += len;
  }
  out[n] = '\0';
}

void ComputeProgramFolder() {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  if (!g_program_folder.empty()) return;
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  // Cut at the last backslash that is not the trail byte of a double-byte character.
  const char* cut = nullptr;
  for (const char* p = module; *p; p = CharNextA(p))
    if (*p == '\\') cut = p;
  g_program_folder = cut ? std::string(module, static_cast<size_t>(cut - module)) : std::string(module);
}

const std::string& ProgramFolder() {
  std::call_once(g_folder_once, ComputeProgramFolder);
  return g_program_folder;
}

// The installation's second data root, read once from the machine's part of the registry.
std::string SecondRoot() {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  if (!g_root_loaded) {
    g_root_loaded = true;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brackwell\\Vantrell", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      char value[MAX_PATH] = {};
      // One byte is held back because a registry string may be stored without its terminating
      // zero.
      DWORD size = sizeof value - 1;
      DWORD type = 0;
      if (RegQueryValueExA(key, "DataRoot", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
          type == REG_SZ) {
        value[sizeof value - 1] = '\0';
        std::string root(value);
        if (!root.empty() && root.back() != '\\') root.push_back('\\');
        // Only a root with a drive counts: "D:\data" is kept as "D:\data\", while a network path
        // leaves the root empty.
        if (root.size() >= 3 && root[1] == ':') g_second_root = root;
      }
      RegCloseKey(key);
    }
  }
  return g_second_root;
}

}  // namespace

char* MakeFullPath(char* out, const char* path) {
  if (path[0] != '\0' && path[1] == ':') {
    CopyBounded(out, PATH_BUFFER_SIZE, path);
    return out;
  }
  char joined[WSPRINTF_LIMIT];
  wsprintfA(joined, "%s\\%s", ProgramFolder().c_str(), path);
  CopyBounded(out, PATH_BUFFER_SIZE, joined);
  return out;
}

char* GetPath(int kind, ...) {
  PathRing& ring = g_ring;
  char* out = ring.buffers[ring.index];
  ring.index = (ring.index + 1) % PATH_RING_SIZE;
  if (kind < 0 || kind >= PATH_KIND_COUNT) kind = PATH_ROOT;  // a bad kind names the root, not garbage

  char formatted[WSPRINTF_LIMIT];
  va_list args;
  va_start(args, kind);
  wvsprintfA(formatted, kPathKinds[kind].format, args);
  va_end(args);
  char text[PATH_BUFFER_SIZE];
  CopyBounded(text, PATH_BUFFER_SIZE, formatted);
  MakeFullPath(out, text);

  size_t len = std::strlen(out);
  // A path ending in a backslash names a folder, which FindFirstFileA cannot find; the search
  // would fail and wrongly switch roots. CharPrevA tells a real backslash from a trail byte.
  bool ends_with_backslash = len > 0 && out[len - 1] == '\\' && CharPrevA(out, out + len) == out + len - 1;
  if (kPathKinds[kind].fallback && !ends_with_backslash) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(out, &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
    } else {
      std::string root = SecondRoot();
      if (!root.empty()) {
        // The second root is not searched: a file found in neither place gets its path there.
        std::string under_root = root + text;
        MakeFullPath(out, under_root.c_str());
      }
    }
  }
  return out;
}

// The root is joined to names as it stands, so it must end with a backslash.
void SetSecondDataRoot(const char* root) {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  g_root_loaded = true;
  g_second_root = root ? root : "";
}

const char* GetSecondDataRoot() {
  // The copy belongs to the calling thread and lasts until its next call here.
  static thread_local std::string copy;
  copy = SecondRoot();
  return copy.c_str();
}

void SetProgramFolderForTest(const char* folder) {
  // Uses up the once flag, so that ProgramFolder cannot compute the folder over this one later.
  std::call_once(g_folder_once, [] {});
  std::lock_guard<std::mutex> lock(g_settings_lock);
  g_program_folder = folder ? folder : "";
}

bool NameStaysInFolder(const char* name) {
  if (!name || !name[0] || std::strcmp(name, ".") == 0 || std::strstr(name, "..")) return false;
  for (const char* p = name; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '/' || c == ':') return false;
    if (IsDBCSLeadByte(c) && p[1]) ++p;
  }
  return true;
}
