/*
 * Resolves path numbers to folder texts and keeps the results in g_paths. ResolvePath answers the
 * fixed folders itself and lets ReadPathEntry read other numbers, either from their own [Path%d]
 * section or from a command's section; the entry's type then selects the registry, the description
 * file or another path, which leads back into ResolvePath. DoChangePath and DoAddPath work on the
 * same list, so commands affect later lookups. g_update must already hold the folders, the file's
 * path and the path count. Returned texts belong to the nodes: they end when the node's text is
 * regrown or at FreePathList.
 */
#include "updater/path_table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/registry/registry.h"
#include "updater/update_run.h"

namespace {

// In the order of creation; freed from the last to the first.
std::vector<std::unique_ptr<PathNode>> g_paths;
// The numbers being read from their [Path%d] sections: a "Copy" back to one of them is a cycle.
std::vector<int> g_reading;

// The largest registry text taken; anything longer is no folder.
constexpr DWORD kMaxRegistryText = 32 * 1024;

// Nodes of these two types answer later lookups of their number; a registry path is read from the
// registry again.
bool IsReused(int type) { return type == PATH_INI_DIRECT || type == PATH_COPY; }

void PathSection(int number, char* out, int size) { std::snprintf(out, static_cast<size_t>(size), "Path%d", number); }

void ReadParam(const char* section, int k, StrBuf& out) {
  char key[32];
  ParamKey(k, key, sizeof key);
  ReadIniText(section, key, "", out);
}

int ReadParamInt(const char* section, int k, int fallback) {
  char key[32];
  ParamKey(k, key, sizeof key);
  return ReadIniInt(section, key, fallback);
}

// The offset of the first occurrence of needle in text at a character boundary, or -1.
int FindText(const char* text, const char* needle) {
  size_t n = std::strlen(needle);
  for (size_t i = 0; text[i];) {
    if (std::strncmp(text + i, needle, n) == 0) return static_cast<int>(i);
    // Stepping over both bytes of a character keeps a trail byte that equals the needle's first
    // byte from starting a match.
    i += IsDBCSLeadByte(static_cast<BYTE>(text[i])) && text[i + 1] ? 2 : 1;
  }
  return -1;
}

// Compares whole names with ASCII letters folded to upper case, so "hkey_users" is found while a
// short form such as "HKLM" gives null.
HKEY RootKey(const char* name) {
  static const struct {
    const char* name;
    HKEY key;
  } kRoots[] = {
      {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKEY_USERS", HKEY_USERS},
      {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {"HKEY_DYN_DATA", HKEY_DYN_DATA},
  };
  for (const auto& root : kRoots) {
    size_t n = std::strlen(root.name);
    if (std::strlen(name) != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      same = c == root.name[i];
    }
    if (same) return root.key;
  }
  return nullptr;
}

// The registry text named by Param(k) (root and subkey) and Param(k+1) (value name).
BOOL ReadRegistryPath(const char* section, int k, StrBuf& out) {
  StrBuf key, value;
  ReadParam(section, k, key);
  ReadParam(section, k + 1, value);
  if (key.IsEmpty() || value.IsEmpty()) {
    SetErrorCode(ERR_REGISTRY);
    return FALSE;
  }
  // The root names are ASCII, so the first backslash outside a double-byte character ends it.
  const char* text = key.c_str();
  int split = -1;
  for (int i = 0; text[i];) {
    if (IsDBCSLeadByte(static_cast<BYTE>(text[i])) && text[i + 1]) {
      i += 2;
      continue;
    }
    if (text[i] == '\\') {
      split = i;
      break;
    }
    ++i;
  }
  if (split < 0) {
    SetErrorCode(ERR_REGISTRY);
    return FALSE;
  }
  std::string root_name(text, static_cast<size_t>(split));
  StrBuf subkey(text + split + 1);
  // A key written with a backslash at its end, such as "HKEY_LOCAL_MACHINE\Software\App\", is
  // opened as "Software\App".
  subkey.StripSeparator('\\');
  HKEY root = RootKey(root_name.c_str());
  HKEY opened = nullptr;
  // Read-only: the updater never changes the registry.
  if (!root || RegOpenKeyExA(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
    SetErrorCode(ERR_REGISTRY);
    return FALSE;
  }
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns type and size, so that an overlong or
  // non-REG_SZ value is refused before memory is taken for it.
  BOOL ok = RegQueryValueExA(opened, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_SZ && size <= kMaxRegistryText;
  if (ok) {
    std::vector<char> bytes(size + 1, '\0');
    DWORD got = size;
    // Type and size are checked again because the value may change between the two queries.
    ok = RegQueryValueExA(opened, value.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(bytes.data()), &got) ==
             ERROR_SUCCESS &&
         type == REG_SZ && got <= size;
    if (ok) {
      bytes[got] = '\0';  // a value stored without its zero still ends here
      ok = out.Assign(bytes.data());
    }
  }
  RegCloseKey(opened);
  if (!ok) SetErrorCode(ERR_REGISTRY);
  return ok;
}

// Param(k) not 0: only the folder part of the text, with a "\" added.
void ApplyFolderOnly(const char* section, int k, StrBuf& folder) {
  if (ReadParamInt(section, k, 0) == 0) return;
  // The folder part is never longer than the text, so this buffer always holds it.
  // "C:\App\game.exe" becomes "C:\App\", and a text without a separator is kept whole.
  std::vector<char> part(static_cast<size_t>(folder.Length()) + 1);
  GetFolderPart(folder.c_str(), part.data(), static_cast<int>(part.size()));
  folder.Assign(part.data());
  folder.AppendSeparator('\\');
}

// Takes a folder out of a longer registry text. Param(k) and Param(k+1) name the value, Param(k+2)
// is the folder-only switch and Param(k+3) the marker that stands before the folder. An empty
// marker takes the whole text; an empty registry text gives an empty folder and still succeeds.
BOOL ReadInside(const char* section, int k, StrBuf& folder) {
  StrBuf text, marker;
  if (!ReadRegistryPath(section, k, text)) return FALSE;
  ReadParam(section, k + 3, marker);
  if (!marker.IsEmpty() && !text.IsEmpty()) {
    int at = FindText(text.c_str(), marker.c_str());
    if (at < 0) {
      // No folder can be found in the text.
      SetErrorCode(ERR_REGISTRY);
      return FALSE;
    }
    const char* start = text.c_str() + at + marker.Length();
    // With the marker "run=" the text run="C:\App\a.exe" /s gives C:\App\a.exe: the opening quote
    // is skipped and the next quote of either kind, or the text's end, closes it.
    if (*start == '"' || *start == '\'') ++start;
    size_t end = std::strcspn(start, "\"'");
    std::string inside(start, end);
    folder.Assign(inside.c_str());
  } else if (marker.IsEmpty()) {
    folder.Assign(text.c_str());
  } else {
    folder.Assign("");
  }
  ApplyFolderOnly(section, k + 2, folder);
  return TRUE;
}

}  // namespace

void ParamKey(int k, char* out, int size) {
  if (k <= 0)
    std::snprintf(out, static_cast<size_t>(size), "Path");
  else
    std::snprintf(out, static_cast<size_t>(size), "Param%d", k);
}

BOOL ReadPathEntry(int number, PathNode& node, const char* section) {
  char own[32];
  PathSection(number, own, sizeof own);
  const char* from = section ? section : own;
  // A path's own section has its type under "Type" and its parameters from Param1 on; a command
  // section uses Param1 for the type, which moves the parameters to Param2 and up.
  int k = section ? 2 : 1;
  StrBuf type;
  if (section)
    ReadParam(section, 1, type);
  else
    ReadIniText(own, "Type", "RegDirect", type);
  // Covers a "Type=" with nothing after it and a command without Param1, where the fallback above
  // does not apply.
  if (type.IsEmpty()) type.Assign("RegDirect");
  node.number = number;
  const char* t = type.c_str();
  if (SameNoCase(t, "RegDirect")) {
    node.type = PATH_REG_DIRECT;
    if (!ReadRegistryPath(from, k, node.folder)) return FALSE;
    ApplyFolderOnly(from, k + 2, node.folder);
    return TRUE;
  }
  if (SameNoCase(t, "RegInside")) {
    node.type = PATH_REG_INSIDE;
    return ReadInside(from, k, node.folder);
  }
  if (SameNoCase(t, "IniDirect")) {
    node.type = PATH_INI_DIRECT;
    ReadParam(from, k, node.folder);
    if (node.folder.IsEmpty()) return FALSE;
    node.folder.AppendSeparator('\\');
    return TRUE;
  }
  if (SameNoCase(t, "Copy")) {
    node.type = PATH_COPY;
    // A missing parameter reads as 5 and is refused by the next line, so only numbers below 5 can
    // be copied, the fixed folders 0, -1 and -2 among them.
    int other = ReadParamInt(from, k, 5);
    if (other >= 5 || other == number) return FALSE;
    // A chain of "Copy" paths that comes back to a path being read would never end.
    for (int reading : g_reading)
      if (reading == other) {
        SetErrorCode(ERR_PATH_FORMAT);
        return FALSE;
      }
    const char* folder = ResolvePath(other, nullptr);
    if (!folder || !*folder) return FALSE;
    // The text is copied, so later changes to the other path do not reach this node.
    return node.folder.Assign(folder);
  }
  SetErrorCode(ERR_PATH_FORMAT);
  return FALSE;
}

// A number above the path count gives null and a failed read gives an empty text, so callers test
// for both. The fixed folders have no node: node stays null for them even though a text is
// returned.
const char* ResolvePath(int number, const char* section, PathNode** node) {
  if (node) *node = nullptr;
  if (number > g_update.path_count) return nullptr;
  if (number == 0) return g_update.updater_folder.c_str();
  if (number == -1) return g_update.windows_folder.c_str();
  if (number == -2) return g_update.system_folder.c_str();
  if (number < 1) return "";
  if (!section) {
    // The list is searched from the oldest node on, and the first one that fits wins.
    for (const auto& p : g_paths)
      if (p->number == number && IsReused(p->type)) {
        if (node) *node = p.get();
        return p->folder.c_str();
      }
  }
  // The node joins the list only after a successful read, so a failed one leaves no trace. It
  // lives on the heap, which keeps its address valid when g_paths grows; DoAddPath relies on that
  // while it holds base.
  auto fresh = std::make_unique<PathNode>();
  if (!section) g_reading.push_back(number);
  BOOL ok = ReadPathEntry(number, *fresh, section);
  if (!section) g_reading.pop_back();
  if (!ok) return "";
  g_paths.push_back(std::move(fresh));
  if (node) *node = g_paths.back().get();
  return g_paths.back()->folder.c_str();
}

BOOL DoChangePath(const char* section, int target) {
  if (target < 1) return FALSE;
  PathNode* node = nullptr;
  ResolvePath(target, section, &node);
  // Success is judged by the node, not by its text, so a registry value that is empty still
  // counts.
  return node != nullptr;
}

// Appends the folder described by the command to the path's present text: "C:\App\" with an
// IniDirect "data" becomes "C:\App\data\". Both lookups use the same number; only the second reads
// the command's section.
BOOL DoAddPath(const char* section, int target) {
  if (target < 1) return FALSE;
  PathNode* base = nullptr;
  ResolvePath(target, nullptr, &base);
  if (!base) return FALSE;
  PathNode* added = nullptr;
  ResolvePath(target, section, &added);
  if (!added) return FALSE;
  if (!base->folder.Append(added->folder.c_str())) return FALSE;
  base->folder.AppendSeparator('\\');
  return TRUE;
}

void FreePathList() {
  while (!g_paths.empty()) g_paths.pop_back();
  g_reading.clear();
}
