/*
 * Runs an update from its description file. RunUpdater finds the folders and the file, reads the
 * counts, checks that path 1 resolves, asks the user and then carries out [Command1] onward
 * through RunCommand, stopping at the first failure. The commands get their folders from the path
 * table and report through SetErrorCode and the progress window. All of them share g_update, which
 * has to be filled in that order: the updater's folder, then ini_path, then the values read
 * through ReadIniText and ReadIniInt.
 */
#include "updater/update_run.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/kernel/files.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/profile.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/time.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/user.h"
#include "updater/path_table.h"
#include "updater/progress.h"

// The state of one run, shared with the path table; RunUpdater resets it at its start.
UpdaterState g_update;

namespace {

constexpr int kTextMax = 2048;  // texts of at most 2047 bytes
// One chunk is one read, one write and one step of the file bar; g_update.removable selects which
// size is used.
constexpr DWORD kRemovableChunk = 4 * 1024;
constexpr DWORD kFixedChunk = 256 * 1024;

// Reserve(0) frees each text's block. The error code has to return to 0 because SetErrorCode keeps
// the first code it is given.
void ResetState(HINSTANCE instance) {
  g_update.instance = instance;
  g_update.updater_folder.Reserve(0);
  g_update.windows_folder.Reserve(0);
  g_update.system_folder.Reserve(0);
  g_update.ini_path.Reserve(0);
  g_update.product.Reserve(0);
  g_update.caption.Reserve(0);
  g_update.path_count = 0;
  g_update.command_count = 0;
  g_update.show_error_text = FALSE;
  g_update.error_code = 0;
  g_update.removable = FALSE;
}

// The text cut so that no lead byte is left without its trail byte.
void DropBrokenTail(char* text) {
  int length = static_cast<int>(std::strlen(text));
  int i = 0;
  while (i < length) {
    if (IsDBCSLeadByte(static_cast<BYTE>(text[i]))) {
      // A lead byte in the last place has lost its trail byte, so the text ends before it; a
      // complete pair is stepped over.
      if (i + 1 >= length) {
        text[i] = '\0';
        return;
      }
      i += 2;
    } else {
      ++i;
    }
  }
}

// One of the program's own texts (the string table's, never the description file's) formatted.
void FormatV(StrBuf& out, const char* format, va_list args) {
  char text[kTextMax];
  // vsnprintf cuts at 2047 bytes without regard to characters, so a pair split there is removed
  // next.
  std::vsnprintf(text, sizeof text, format, args);
  DropBrokenTail(text);
  out.Assign(text);
}

// The arguments have to match the conversions in string table text id, which the compiler cannot
// check.
void FormatText(StrBuf& out, UINT id, ...) {
  StrBuf format;
  format.LoadText(g_update.instance, id);
  va_list args;
  va_start(args, id);
  FormatV(out, format.c_str(), args);
  va_end(args);
}

// The progress window owns the box; before the dialog exists the handle is null and the box has no
// owner.
int Box(const char* text, UINT type) { return MessageBoxA(GetProgressWindow(), text, g_update.caption.c_str(), type); }

// The arguments of a command line, split as Windows splits them.
std::vector<std::string> SplitArguments(const char* line) {
  std::vector<std::string> args;
  const char* p = line ? line : "";
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t slashes = 0;
        while (p[slashes] == '\\') ++slashes;
        if (p[slashes] == '"') {
          arg.append(slashes / 2, '\\');
          p += slashes;
          if (slashes % 2) {
            arg.push_back('"');
            ++p;
          }
        } else {
          // Any other run of backslashes is kept as it is, so C:\dir\a.ini needs no doubling.
          arg.append(slashes, '\\');
          p += slashes;
        }
        continue;
      }
      if (*p == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      // The trail byte is taken along with its lead byte, so that one with a backslash's value
      // does not enter the branch above.
      if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) arg.push_back(*p++);
      arg.push_back(*p++);
    }
    args.push_back(arg);
  }
  return args;
}

// Shows a finished file that was not copied in chunks. The position returns to 0 first, then a
// range of 0 to 1 with position 1 fills the bar.
void FileBarFull() {
  SetFileProgress(0, FALSE);
  SetFileProgress(1, TRUE);
  SetFileProgress(1, FALSE);
}

// A drive letter with a colon is enough, so "C:a.txt" counts as absolute, as does a text starting
// with either separator.
bool IsAbsolute(const char* path) {
  if (IsPathSeparator(path[0])) return true;
  return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

// A folder text and a name joined with one separator between them.
void JoinPath(const char* folder, const char* name, StrBuf& out) {
  out.Assign(folder);
  out.AppendSeparator('\\');
  out.Append(name);
}

}  // namespace

// The first code of a run stays, so a cause set deep inside a call is not replaced by a more
// general one further out.
void SetErrorCode(UINT code) {
  if (g_update.error_code == 0) g_update.error_code = code;
}

void ReadIniText(const char* section, const char* key, const char* fallback, StrBuf& out) {
  char text[kTextMax];
  GetPrivateProfileStringA(section, key, fallback, text, sizeof text, g_update.ini_path.c_str());
  out.Assign(text);
}

int ReadIniInt(const char* section, const char* key, int fallback) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, g_update.ini_path.c_str()));
}

// Accepts a relative name whose components never step upward: "data\a.bmp" passes, while
// "..\a.bmp", "C:a.bmp" and "data\" are refused. DoCopy and DoMakeDir check each name from the
// file with it before joining it to a folder.
bool IsConfinedName(const char* name) {
  if (!name || !*name || IsAbsolute(name)) return false;
  // Every component must be a plain name: not empty (but for a doubled separator), "." or "..".
  std::string part;
  auto plain = [](const std::string& p) { return p != "." && p != ".."; };
  int length = static_cast<int>(std::strlen(name));
  // The loop runs one step past the text so that the last component is checked as well.
  for (int i = 0; i <= length; ++i) {
    if (i == length || IsPathSeparator(name[i])) {
      if (!plain(part)) return false;
      part.clear();
      continue;
    }
    if (IsDBCSLeadByte(static_cast<BYTE>(name[i])) && i + 1 < length) part.push_back(name[i++]);
    part.push_back(name[i]);
  }
  // The base name: what comes after the last separator.
  const char* base = name + AfterLastSeparator(name);
  return *base != '\0';
}

void AbsoluteFolder(const char* folder, StrBuf& out) {
  if (!folder || !*folder || IsAbsolute(folder)) {
    out.Assign(folder ? folder : "");
    return;
  }
  JoinPath(g_update.updater_folder.c_str(), folder, out);
}

BOOL InitFolders() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A result as large as the buffer means the path was cut, so it is refused like a failure.
  if (n == 0 || n >= sizeof path) {
    SetErrorCode(ERR_INFORMATION);
    return FALSE;
  }
  char folder[MAX_PATH];
  GetFolderPart(path, folder, sizeof folder);
  g_update.updater_folder.Assign(folder);
  g_update.updater_folder.AppendSeparator('\\');
  // Linux has no Windows or system folder unless the installation names them: an empty text
  // then, which only the commands that use paths -1 and -2 notice.
  if (GetWindowsDirectoryA(folder, sizeof folder) >= sizeof folder) folder[0] = '\0';
  g_update.windows_folder.Assign(folder);
  g_update.windows_folder.AppendSeparator('\\');
  if (GetSystemDirectoryA(folder, sizeof folder) >= sizeof folder) folder[0] = '\0';
  g_update.system_folder.Assign(folder);
  g_update.system_folder.AppendSeparator('\\');
  // Four zeroed bytes leave an ending zero after the three copied ones, giving a root such as
  // "C:\".
  char drive[4] = {};
  std::memcpy(drive, g_update.updater_folder.c_str(), std::min(3, g_update.updater_folder.Length()));
  UINT type = GetDriveTypeA(drive);
  // Whatever is neither a fixed nor a RAM disk counts as removable, network drives included.
  g_update.removable = type != DRIVE_FIXED && type != DRIVE_RAMDISK;
  return TRUE;
}

// The first argument that names an existing file becomes the description file, otherwise
// "update.ini" in the updater's folder is tried. The command line must not start with the
// program's own path, because that file exists and would be taken.
BOOL FindUpdateIni(LPCSTR command_line) {
  for (const std::string& arg : SplitArguments(command_line))
    if (FileExists(arg.c_str())) return g_update.ini_path.Assign(arg.c_str());
  JoinPath(g_update.updater_folder.c_str(), "update.ini", g_update.ini_path);
  if (FileExists(g_update.ini_path.c_str())) return TRUE;
  SetErrorCode(ERR_NO_INI);
  return FALSE;
}

// The product has to be read before the caption, which is formatted from it. RunUpdater does not
// use the result: without a path count, ResolvePath(1) gives null and the run ends with the
// not-installed message.
BOOL ReadInformation() {
  ReadIniText("Information", "Application", "", g_update.product);
  FormatText(g_update.caption, TEXT_CAPTION, g_update.product.c_str());
  g_update.path_count = ReadIniInt("Information", "Path", 0);
  g_update.command_count = ReadIniInt("Information", "Command", 0);
  g_update.show_error_text = ReadIniInt("Information", "Error", 0) != 0;
  return !g_update.product.IsEmpty() && g_update.path_count != 0 && g_update.command_count != 0;
}

// Replaces the percent escapes in a message: with the product "Foo", "%a%n50%%" gives Foo, a line
// break and 50%. An unknown escape keeps both characters. The text is never used as a printf
// format, so a "%s" from the description file stays plain text.
void ExpandEscapes(StrBuf& dst, const char* src) {
  std::string out;
  for (size_t i = 0; src[i];) {
    if (IsDBCSLeadByte(static_cast<BYTE>(src[i])) && src[i + 1]) {
      out.append(src + i, 2);
      i += 2;
      continue;
    }
    if (src[i] == '%') {
      // A percent sign at the very end stays as it is.
      switch (src[i + 1]) {
        case 'a': out += g_update.product.c_str(); i += 2; continue;
        case 'n': out += '\n'; i += 2; continue;
        case '"': out += '"'; i += 2; continue;
        case '\'': out += '\''; i += 2; continue;
        case '%': out += '%'; i += 2; continue;
        default: break;
      }
    }
    out += src[i++];
  }
  if (out.size() >= kTextMax) {
    // The cut to 2047 bytes may split a double-byte character, which DropBrokenTail then removes.
    out.resize(kTextMax - 1);
    std::vector<char> cut(out.begin(), out.end());
    cut.push_back('\0');
    DropBrokenTail(cut.data());
    out = cut.data();
  }
  dst.Assign(out.c_str());
}

// An entry for key in the [Msg] section replaces the program's own text id; either one has its
// escapes expanded. With yesNo the result is FALSE only for the No button.
BOOL ShowMessage(const char* key, UINT id, BOOL yesNo) {
  StrBuf text, replaced, shown;
  FormatText(text, id, g_update.product.c_str());
  ReadIniText("Msg", key, "", replaced);
  ExpandEscapes(shown, replaced.IsEmpty() ? text.c_str() : replaced.c_str());
  int answer = Box(shown.c_str(), yesNo ? (MB_YESNO | MB_ICONQUESTION) : (MB_OK | MB_ICONINFORMATION));
  if (yesNo) return answer != IDNO;
  return answer;
}

int ShowErrorText(const char* format, ...) {
  StrBuf text;
  va_list args;
  va_start(args, format);
  FormatV(text, format, args);
  va_end(args);
  return Box(text.c_str(), MB_OK | MB_ICONERROR);
}

int ShowStringMessage(UINT id, ...) {
  StrBuf format, text;
  format.LoadText(g_update.instance, id);
  va_list args;
  va_start(args, id);
  FormatV(text, format.c_str(), args);
  va_end(args);
  return Box(text.c_str(), MB_OK | MB_ICONERROR);
}

void ShowCommandError(int command, UINT code) {
  if (g_update.show_error_text && code) {
    StrBuf reason;
    // Error codes double as string table ids, so the code itself loads the reason.
    reason.LoadText(g_update.instance, code);
    ShowStringMessage(TEXT_COMMAND_ERROR_CODE, command, reason.c_str());
  } else {
    ShowStringMessage(TEXT_COMMAND_ERROR, command);
  }
}

BOOL RunCommand(int n) {
  char section[32];
  std::snprintf(section, sizeof section, "Command%d", n);
  StrBuf type, target;
  ReadIniText(section, "Type", "Copy", type);
  ReadIniText(section, "Path", "", target);
  // An absent Path would read as number 0, the updater's own folder, so it is refused before the
  // number is used.
  if (target.IsEmpty()) return FALSE;
  int number = ReadIniInt(section, "Path", 0);
  if (SameNoCase(type.c_str(), "Copy")) return DoCopy(section, number);
  if (SameNoCase(type.c_str(), "MakeDir")) return DoMakeDir(section, number);
  if (SameNoCase(type.c_str(), "ChangePath")) return DoChangePath(section, number);
  if (SameNoCase(type.c_str(), "AddPath")) return DoAddPath(section, number);
  SetErrorCode(ERR_COMMAND_FORMAT);
  return FALSE;
}

// Param1 is the number of the source path, Param2 the count of files and the names follow from
// Param3, so a count of 2 reads Param3 and Param4. A count below 1 copies nothing and succeeds.
// Files copied before a failure stay in place.
BOOL DoCopy(const char* section, int target) {
  int source_number = ReadIniInt(section, "Param1", 0);
  int count = ReadIniInt(section, "Param2", 1);
  StrBuf target_folder, source_folder;
  const char* found = ResolvePath(target, nullptr);
  if (!found || !*found) return FALSE;
  // Kept in a buffer of its own, since found is used again for the source.
  AbsoluteFolder(found, target_folder);
  found = ResolvePath(source_number, nullptr);
  if (!found || !*found) return FALSE;
  AbsoluteFolder(found, source_folder);
  for (int i = 1; i <= count; ++i) {
    char key[32];
    ParamKey(i + 2, key, sizeof key);
    StrBuf name;
    ReadIniText(section, key, "", name);
    if (name.IsEmpty()) return FALSE;
    // A name from the file never leaves its folder.
    if (!IsConfinedName(name.c_str())) {
      SetErrorCode(ERR_COMMAND_FORMAT);
      return FALSE;
    }
    StrBuf source, destination;
    JoinPath(source_folder.c_str(), name.c_str(), source);
    if (!FileExists(source.c_str())) {
      SetErrorCode(ERR_NOT_FOUND);
      return FALSE;
    }
    char base[MAX_PATH];
    // Only the last component is used at the target: "data\a.bmp" arrives as "a.bmp" directly in
    // the target folder.
    GetFilePart(name.c_str(), base, sizeof base);
    JoinPath(target_folder.c_str(), base, destination);
    SetProgressFile(base);
    // When both paths lead to one file there is nothing to copy, and the file counts as done.
    if (IsSameFile(source.c_str(), destination.c_str())) {
      FileBarFull();
      continue;
    }
    if (!CopyFileChunked(source.c_str(), destination.c_str())) {
      // The plain system copy is the second try; FALSE lets it overwrite an existing target.
      if (!CopyFileA(source.c_str(), destination.c_str(), FALSE)) {
        SetErrorCode(ERR_COPY);
        return FALSE;
      }
      FileBarFull();
    }
  }
  return TRUE;
}

BOOL CopyFileChunked(const char* source, const char* target) {
  SetFileProgress(0, FALSE);
  // A read-only target could not be replaced by the move at the end, so its attributes are cleared
  // first.
  if (GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
  HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return FALSE;
  // The copy goes to a temporary file beside the target and replaces it only when whole.
  StrBuf temp;
  HANDLE out = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".~upd%d", attempt);
    temp.Assign(target);
    temp.Append(suffix);
    // CREATE_NEW fails on an existing name, so a file left there is never overwritten. Only that
    // error leads to the next suffix; another one, such as a folder that cannot be written, ends
    // the search.
    out = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return FALSE;
  }
  FILETIME created, accessed, written;
  BOOL have_times = GetFileTime(in, &created, &accessed, &written);
  const DWORD chunk = g_update.removable ? kRemovableChunk : kFixedChunk;
  DWORD size = GetFileSize(in, nullptr);
  // The loop below ends on a short read, so there is always one step more than full chunks: 10000
  // bytes in chunks of 4096 take 3 steps, and 8192 bytes also take 3, the last one empty.
  SetFileProgress(static_cast<int>(size / chunk + 1), TRUE);
  BOOL ok = FALSE;
  char* buffer = LocalPtr<char>(LocalAlloc(LMEM_FIXED, chunk));
  if (buffer) {
    int chunks = 0;
    for (;;) {
      DWORD got = 0, put = 0;
      if (!ReadFile(in, buffer, chunk, &got, nullptr)) break;
      if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) break;
      ++chunks;
      SetFileProgress(chunks, FALSE);
      Sleep(10);
      if (got < chunk) {
        if (g_update.removable) Sleep(250);
        // The times are set after the last write, since a later write would change them again.
        if (have_times) SetFileTime(out, &created, &accessed, &written);
        ok = FlushFileBuffers(out);
        break;
      }
    }
    LocalFree(reinterpret_cast<HLOCAL>(buffer));
  }
  // The temporary file was opened without sharing, so its handle has to be closed before it can be
  // renamed or deleted.
  CloseHandle(in);
  CloseHandle(out);
  if (ok) ok = MoveFileExA(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

BOOL IsSameFile(const char* a, const char* b) { return IsSameFileA(a, b); }

// Makes one folder, named by Param1, inside a path that must already exist. CreateDirectoryA adds
// only the last level, so "a\b" needs "a" to be there.
BOOL DoMakeDir(const char* section, int target) {
  const char* found = ResolvePath(target, nullptr);
  StrBuf name;
  ReadIniText(section, "Param1", "", name);
  if (!found || !*found || name.IsEmpty()) return FALSE;
  if (!IsConfinedName(name.c_str())) {
    SetErrorCode(ERR_COMMAND_FORMAT);
    return FALSE;
  }
  StrBuf folder, made;
  AbsoluteFolder(found, folder);
  DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetErrorCode(ERR_NOT_FOUND);
    return FALSE;
  }
  JoinPath(folder.c_str(), name.c_str(), made);
  if (CreateDirectoryA(made.c_str(), nullptr)) return TRUE;
  // A folder that is already there counts as success; a file of that name does not.
  attributes = GetFileAttributesA(made.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return TRUE;
  SetErrorCode(ERR_MAKE_DIR);
  return FALSE;
}

// Returns 0 only when each command succeeded, and -1 after a failed start, a missing installation,
// a declined question or a failed command.
int RunUpdater(HINSTANCE instance, LPCSTR command_line) {
  ResetState(instance);
  InitCommonControls();
  int exit_code = -1;
  // The order counts: FindUpdateIni falls back on the folder that InitFolders stores.
  if (!InitFolders() || !FindUpdateIni(command_line)) {
    ShowStringMessage(TEXT_INIT_ERROR);
  } else {
    ReadInformation();
    // Path 1 serves as the test for an installation: no text for it means there is nothing to
    // update.
    const char* first = ResolvePath(1, nullptr);
    if (!first || !*first) {
      ShowMessage("NoInstall", TEXT_NOT_INSTALLED, FALSE);
    } else {
      StrBuf preparing;
      preparing.LoadText(instance, TEXT_PREPARING);
      // The dialog starts before the question is asked, so the message box already has an owner
      // window. Template 101 is used for several commands and 102 for a single one.
      StartProgressDialog(instance, g_update.command_count > 1 ? 101 : 102, nullptr, g_update.caption.c_str(),
                          preparing.c_str());
      SetCommandProgress(0, FALSE);
      SetCommandProgress(g_update.command_count, TRUE);
      SetFileProgress(0, FALSE);
      SetFileProgress(0, TRUE);
      if (ShowMessage("Update", TEXT_CONFIRM, TRUE)) {
        StrBuf phase;
        phase.LoadText(instance, TEXT_UPDATING);
        SetProgressText(phase.c_str());
        bool failed = false;
        for (int n = 1; n <= g_update.command_count && !failed; ++n) {
          SetFileProgress(0, FALSE);
          SetFileProgress(0, TRUE);
          if (!RunCommand(n)) {
            phase.LoadText(instance, TEXT_FINISHING);
            SetProgressText(phase.c_str());
            // Shown while the progress window is still open, because it owns the error box.
            ShowCommandError(n, g_update.error_code);
            failed = true;
          } else {
            SetCommandProgress(n, FALSE);
          }
        }
        if (!failed) {
          phase.LoadText(instance, TEXT_FINISHING);
          SetProgressText(phase.c_str());
          ShowMessage("Complete", TEXT_COMPLETE, FALSE);
          exit_code = 0;
        }
      }
    }
  }
  // Reached on each way out, so the path nodes and the dialog's thread never outlast the run,
  // whichever branch was taken.
  FreePathList();
  CloseProgressDialog();
  PostQuitMessage(0);
  return exit_code;
}
