/*
 * Translates between Windows path text and Linux paths through a table of 26 drive folders.
 * Resolve picks a root, reduces the path to a list of UTF-8 names, then walks that list on disk
 * one folder at a time to find the real spelling. ToWindowsPath goes the other way by looking for
 * the mapped folder that contains the path. The table is shared between threads under g_drive_lock
 * and filled from the environment by whichever function needs it first.
 */
#include "platform/kernel/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/codepage/codepage.h"

namespace win::paths {

namespace {

std::mutex g_drive_lock;
std::array<std::string, 26> g_drives;
bool g_drives_loaded = false;

// A lone "/" survives, while "/srv/cd/" becomes "/srv/cd". ToWindowsPath relies on this form when
// it expects a slash right after the folder.
std::string StripTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// WIN_DRIVES="D=/mnt/data;E=/srv/cd" maps further drive letters.
void LoadDrivesLocked() {
  // The caller holds g_drive_lock. The environment is read once, so later changes to it have no
  // effect and mappings made by MapDrive are not overwritten.
  if (g_drives_loaded) return;
  g_drives_loaded = true;
  g_drives[25].assign(1, '/');
  const char* env = std::getenv("WIN_DRIVES");
  if (!env) return;
  std::string mapping(env);
  size_t pos = 0;
  // The last item sets end to the size and pos one past it, which ends the loop. A trailing ';'
  // gives one more, empty item, which the length test drops.
  while (pos <= mapping.size()) {
    size_t end = mapping.find(';', pos);
    if (end == std::string::npos) end = mapping.size();
    std::string item = mapping.substr(pos, end - pos);
    // Items without a single letter, '=' and an absolute folder are skipped silently.
    // "d=/mnt/data" gives index 3, and a later item for the same letter replaces an earlier one.
    if (item.size() >= 3 && item[1] == '=' && std::isalpha(static_cast<unsigned char>(item[0])) && item[2] == '/') {
      int index = std::toupper(static_cast<unsigned char>(item[0])) - 'A';
      if (index != 25) g_drives[index] = StripTrailingSlashes(item.substr(2));
    }
    pos = end + 1;
  }
}

// Lead bytes of code page 932. The gap from 0xA0 to 0xDF holds single-byte codes, among them the
// half-width katakana.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Splits at separators, never inside a double-byte character (whose trail byte may be 0x5C).
std::vector<std::string> SplitComponents(const char* text) {
  std::vector<std::string> parts;
  std::string current;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    // A lead byte right before the terminator is taken as a single byte, so that stepping by two
    // cannot pass the end.
    if (IsLead(*p) && p[1]) {
      current.push_back(static_cast<char>(p[0]));
      current.push_back(static_cast<char>(p[1]));
      p += 2;
      continue;
    }
    if (IsSeparator(*p)) {
      // Empty components are dropped, so doubled, leading and trailing separators add nothing.
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(*p));
    }
    ++p;
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only ASCII folds; the bytes of multi-byte UTF-8 characters must match exactly.
    if (x < 0x80 && y < 0x80) {
      if (std::tolower(x) != std::tolower(y)) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The on-disk spelling of name inside folder: the exact name when it exists, else the first
// entry equal without regard to case, else the name itself.
std::string MatchInFolder(const std::string& folder, const std::string& name, bool& found) {
  std::string exact = Join(folder, name);
  // Trying the exact name first saves the folder scan and settles the choice when both "Save" and
  // "save" exist.
  if (Exists(exact)) {
    found = true;
    return exact;
  }
  found = false;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return exact;
  std::string result = exact;
  while (dirent* entry = ::readdir(dir)) {
    if (EqualsNoCase(name, entry->d_name)) {
      result = Join(folder, entry->d_name);
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return result;
}

// Windows drops trailing dots and spaces of a name.
std::string TrimName(std::string name) {
  // Trimming would turn these two into nothing, and Resolve needs to see them. "a.txt. " becomes
  // "a.txt".
  if (name == "." || name == "..") return name;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace

bool IsSeparator(unsigned char c) { return c == '\\' || c == '/'; }

std::string DriveFolder(char letter) {
  int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (index < 0 || index >= 26) return std::string();
  std::lock_guard<std::mutex> lock(g_drive_lock);
  LoadDrivesLocked();
  return g_drives[index];
}

uint32_t DriveMask() {
  std::lock_guard<std::mutex> lock(g_drive_lock);
  LoadDrivesLocked();
  // Drives D and Z alone give 0x02000008, bits 3 and 25.
  uint32_t mask = 0;
  for (int i = 0; i < 26; ++i)
    if (!g_drives[i].empty()) mask |= 1u << i;
  return mask;
}

void MapDrive(char letter, const std::string& linux_folder) {
  int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (index < 0 || index >= 25) return;
  std::lock_guard<std::mutex> lock(g_drive_lock);
  // Loading first matters: a load after the assignment could replace this mapping with the one
  // from WIN_DRIVES.
  LoadDrivesLocked();
  g_drives[index] = linux_folder.empty() ? std::string() : StripTrailingSlashes(linux_folder);
}

Resolved Resolve(const char* windows_path) {
  // Each early return below hands back ok as false with an empty path.
  Resolved r;
  if (!windows_path || !*windows_path) return r;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(windows_path);
  std::string root = "/";
  std::vector<std::string> names;  // UTF-8, in on-disk terms
  const char* rest = windows_path;
  if (std::isalpha(p[0]) && p[1] == ':') {
    root = DriveFolder(static_cast<char>(p[0]));
    if (root.empty()) return r;
    // "D:x" and "D:\x" give the same result, since the names after the colon are counted from the
    // drive's root.
    rest = windows_path + 2;
  } else if (IsSeparator(p[0]) && IsSeparator(p[1])) {
    return r;  // network paths do not exist here
  } else if (!IsSeparator(p[0])) {
    // Relative to the working folder, whose names are UTF-8 already.
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return r;
    std::string current;
    // The terminator is handled like a slash so that the last folder name is stored too. With
    // "/home/u" as working folder, "..\x" starts from home and u, drops u and yields "/home/x".
    for (const char* c = cwd;; ++c) {
      if (*c == '/' || *c == '\0') {
        if (!current.empty()) names.push_back(current);
        current.clear();
        if (*c == '\0') break;
      } else {
        current.push_back(*c);
      }
    }
  }
  for (const std::string& part : SplitComponents(rest)) {
    std::string name = TrimName(part);
    if (name.empty() || name == ".") continue;
    // Parents are removed from the list before the disk is consulted, so a symbolic link on the
    // way is not followed first.
    if (name == "..") {
      if (!names.empty()) names.pop_back();  // never above the drive's root
      continue;
    }
    bool ok = false;
    std::string utf8 = codepage::Cp932ToUtf8(name, &ok);
    // A slash produced by the conversion would add a folder level that the Windows path did not
    // have.
    if (!ok || utf8.find('/') != std::string::npos) return r;
    names.push_back(utf8);
  }

  std::string path = root;
  bool all_found = IsDirectory(root);
  for (size_t i = 0; i < names.size(); ++i) {
    // This must run before the match below, while path still names the parent. For "\GAME\new.txt"
    // with only "/game" on disk, path is "/game" here, so parent_exists is true; the match then
    // fails and the result is "/game/new.txt" with exists false.
    if (i + 1 == names.size()) r.parent_exists = all_found && IsDirectory(path);
    if (all_found) {
      bool found = false;
      path = MatchInFolder(path, names[i], found);
      all_found = found;
    } else {
      // Below a missing component nothing can match, so the remaining names are appended as given.
      path = Join(path, names[i]);
    }
  }
  // A bare root has no parent component; its own existence stands in.
  if (names.empty()) r.parent_exists = all_found;
  r.ok = true;
  r.linux_path = path;
  r.exists = all_found;
  return r;
}

std::string ToWindowsPath(const std::string& linux_path) {
  std::string best_rest = linux_path;
  char best_letter = 'Z';
  size_t best_len = 0;
  {
    std::lock_guard<std::mutex> lock(g_drive_lock);
    LoadDrivesLocked();
    for (int i = 0; i < 25; ++i) {
      const std::string& folder = g_drives[i];
      if (folder.empty() || folder == "/") continue;
      // The longest folder wins: with D on "/mnt" and E on "/mnt/data", "/mnt/data/a" becomes
      // "E:\a". Requiring a slash or the end after the folder keeps "/mnt/database" out of E. On
      // equal lengths the earlier letter stays.
      if (linux_path.compare(0, folder.size(), folder) == 0 &&
          (linux_path.size() == folder.size() || linux_path[folder.size()] == '/') && folder.size() > best_len) {
        best_len = folder.size();
        best_letter = static_cast<char>('A' + i);
        best_rest = linux_path.substr(folder.size());
      }
    }
  }
  std::string out;
  out.push_back(best_letter);
  out.push_back(':');
  std::string converted = codepage::Utf8ToCp932(best_rest);
  // A path equal to the mapped folder leaves an empty rest and becomes "E:\".
  if (converted.empty() || converted[0] != '/') out.push_back('\\');
  // Convert separators byte-wise only outside double-byte characters.
  for (size_t i = 0; i < converted.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(converted[i]);
    if (IsLead(c) && i + 1 < converted.size()) {
      out.push_back(converted[i]);
      out.push_back(converted[++i]);
    } else {
      out.push_back(c == '/' ? '\\' : static_cast<char>(c));
    }
  }
  return out;
}

std::string ProgramFolder() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return ".";
  // readlink writes no terminator, so the string is built from the returned length.
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace win::paths
