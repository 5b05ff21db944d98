/*
 * Carries out Win32 file, folder and path calls with POSIX ones. Calls that take a name pass it
 * through paths::Resolve, whose ok, exists and parent_exists flags decide between the "file not
 * found" and "path not found" errors. CreateFileA and FindFirstFileA wrap a descriptor or a
 * finished listing in a kernel object and register it; later calls look it up by handle and type
 * until CloseHandle unregisters and deletes it. An errno from a failed system call is usually
 * translated into the last error. The test write budget is atomic, and the module name override is
 * kept under a mutex.
 */
#include "platform/kernel/files.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/kernel/object.h"
#include "platform/kernel/paths.h"

namespace win {

namespace {

// Owns one descriptor: deleting the object closes it, so the descriptor must not be closed or kept
// anywhere else.
class FileObject : public kernel::KernelObject {
 public:
  explicit FileObject(int fd) : fd(fd) {}
  ~FileObject() override {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// A directory search read to its end when it is opened. FindNextFileA walks this snapshot and
// never goes back to the disk, so files created or deleted later do not change a running search.
class FindObject : public kernel::KernelObject {
 public:
  std::vector<WIN32_FIND_DATAA> results;
  // Index of the entry the next FindNextFileA call returns; FindFirstFileA sets it to 1 because it
  // hands out entry 0 itself.
  size_t next = 0;
};

// Must run directly after the failed call, before anything else can overwrite errno.
void FailWithErrno() { SetLastError(kernel::ErrorFromErrno(errno)); }

// FILETIME counts 100 ns since 1601-01-01.
FILETIME ToFileTime(const struct timespec& ts) {
  // Seconds from 1601-01-01 to 1970-01-01. Unix time 0 therefore becomes 116444736000000000 units
  // of 100 ns, which is then split into two 32-bit halves.
  constexpr uint64_t kEpochDifference = 11644473600ull;
  uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + kEpochDifference) * 10000000ull +
               static_cast<uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

DWORD AttributesOf(const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Only the owner's write bit decides read-only; SetFileAttributesA changes that same bit, so the
  // two agree.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

bool FillFindData(const std::string& linux_path, const std::string& name932, WIN32_FIND_DATAA& data) {
  struct stat st;
  // stat follows symbolic links, so a link is described by its target and a dangling one makes the
  // entry fail.
  if (::stat(linux_path.c_str(), &st) != 0) return false;
  // A name of MAX_PATH bytes or more would leave no room for the terminator. The memset below
  // supplies that terminator, since only the name's own bytes are copied.
  if (name932.size() >= MAX_PATH) return false;
  std::memset(&data, 0, sizeof data);
  data.dwFileAttributes = AttributesOf(st);
  // The inode change time stands in for the creation time, so a chmod or rename can move it.
  // GetFileTime and GetFileInformationByHandle make the same choice and should stay in step.
  data.ftCreationTime = ToFileTime(st.st_ctim);
  data.ftLastAccessTime = ToFileTime(st.st_atim);
  data.ftLastWriteTime = ToFileTime(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  std::memcpy(data.cFileName, name932.data(), name932.size());
  return true;
}

// First byte of a two-byte character in code page 932. The second byte may equal an ASCII
// character such as the backslash (0x5C), so text has to be walked from the start and not searched
// byte by byte.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Characters of a code page 932 text (one or two bytes each).
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> chars;
  for (size_t i = 0; i < text.size();) {
    // A lead byte at the very end has no partner and is kept as a single character, so substr
    // never counts a byte that is not there.
    size_t n = (IsLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

bool SameChar(const std::string& a, const std::string& b) {
  // Letter case is ignored for single bytes only; two-byte characters must be equal byte for byte.
  // The unsigned char cast is needed because tolower is undefined for negative values.
  if (a.size() == 1 && b.size() == 1) return std::tolower(static_cast<unsigned char>(a[0])) == std::tolower(static_cast<unsigned char>(b[0]));
  return a == b;
}

// Windows wildcards: '*' any run, '?' any one character; "*.*" matches every name.
bool WildcardMatch(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& name, size_t ni) {
  // Compares pattern and name character by character from pi and ni, and recurses only at a '*'.
  // Working on whole characters lets '?' take a two-byte character as one, and keeps a second byte
  // from being mistaken for part of the pattern.
  while (pi < pat.size()) {
    if (pat[pi] == "*") {
      while (pi < pat.size() && pat[pi] == "*") ++pi;
      // A trailing '*' accepts whatever is left, even nothing.
      if (pi == pat.size()) return true;
      // Tries each possible length for the run, including zero and the whole rest. For "*b"
      // against "ab", k = 0 fails on 'a' and k = 1 matches. The bound is inclusive so that the
      // rest of the pattern is also tried against an empty remainder.
      for (size_t k = ni; k <= name.size(); ++k)
        if (WildcardMatch(pat, pi, name, k)) return true;
      return false;
    }
    if (ni >= name.size()) return false;
    if (pat[pi] != "?" && !SameChar(pat[pi], name[ni])) return false;
    ++pi;
    ++ni;
  }
  // The pattern is used up, so leftover name characters mean no match: "a?" rejects "abc".
  return ni == name.size();
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Splits "dir\pattern" at the last separator outside double-byte characters.
void SplitLast(const std::string& path, std::string& folder, std::string& last) {
  size_t cut = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsLead(c) && i + 1 < path.size()) {
      // Skips the second byte as well: in the bytes 0x83 0x5C the 0x5C belongs to the character
      // and is no separator.
      ++i;
      continue;
    }
    if (paths::IsSeparator(c)) cut = i;
  }
  if (cut == std::string::npos) {
    // "C:pattern" keeps its drive as the folder.
    if (path.size() >= 2 && path[1] == ':') {
      // "C:*.txt" gives the folder "C:\" and the pattern "*.txt".
      folder.assign(path, 0, 2);
      folder.push_back('\\');
      last = path.substr(2);
    } else {
      folder = ".";
      last = path;
    }
    return;
  }
  // The separator stays with the folder, so "\*.txt" yields "\" and not an empty folder. A path
  // that ends in a separator leaves last empty, which FindFirstFileA rejects.
  folder = path.substr(0, cut + 1);
  last = path.substr(cut + 1);
}

// Tests make writes fail as a full disk would, once a number of bytes has been written.
std::atomic<int64_t> g_write_budget{-1};

// Stands in for write() in WriteFile and CopyFileA. A negative budget means no limit. With a
// budget of 10, a 16-byte WriteFile first stores 10 bytes; its loop then asks for the other 6 and
// gets ENOSPC, as on a disk that fills up midway.
ssize_t FaultyWrite(int fd, const void* data, size_t n) {
  int64_t budget = g_write_budget.load();
  if (budget >= 0) {
    if (budget == 0) {
      errno = ENOSPC;
      return -1;
    }
    n = std::min<size_t>(n, static_cast<size_t>(budget));
  }
  ssize_t written = ::write(fd, data, n);
  // Only bytes really written are charged, so a failed or short write does not use up the rest of
  // the budget.
  if (budget >= 0 && written > 0) g_write_budget.fetch_sub(written);
  return written;
}

}  // namespace

// Zero makes the next write fail at once, and a negative value turns the limit off. The setting
// applies to the whole process, so a test has to reset it.
void SetWriteFaultForTest(int64_t bytes) { g_write_budget.store(bytes); }

// Checks the path and disposition first, then opens and registers the file. The unnamed parameters
// (sharing, security, flags, template) have no effect.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  paths::Resolved where = paths::Resolve(name);
  if (!where.ok) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!where.exists && !where.parent_exists) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  bool existed = where.exists;
  // open() would accept a directory for reading, so directories are turned away here.
  if (existed && ::stat(where.linux_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  // Access 0 asks only for information about the file; it is opened for reading because a
  // descriptor is still needed for calls such as GetFileTime.
  bool reading = (access & GENERIC_READ) != 0 || access == 0;
  bool writing = (access & GENERIC_WRITE) != 0;
  flags |= (reading && writing) ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW:
      if (existed) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      // O_EXCL makes open() itself fail if another process creates the file after the check above.
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING:
      if (!existed) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!writing) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      if (!existed) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // POSIX leaves O_TRUNC with O_RDONLY undefined. CREATE_ALWAYS with read access only gets here,
  // and is opened for reading and writing instead.
  if ((flags & O_TRUNC) && !writing) flags = (flags & ~(O_RDONLY | O_WRONLY | O_RDWR)) | O_RDWR;
  int fd = ::open(where.linux_path.c_str(), flags, 0666);
  if (fd < 0) {
    FailWithErrno();
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = kernel::Register(new FileObject(fd));
  bool reports_existing = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  // The last error is set on success too: for these two dispositions it is how the caller learns
  // that the file was already there. existed was recorded before open(), which may have created
  // the file.
  SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read_out, LPOVERLAPPED) {
  if (read_out) *read_out = 0;
  auto* f = kernel::LookupAs<FileObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count > 0 && !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  // read() may return less than asked, so the loop goes on until the count is met or the file
  // ends. Reaching the end is still success: reading 100 bytes from a 40-byte file returns TRUE
  // with *read_out = 40.
  while (done < count) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWithErrno();
      // Reports the bytes that arrived before the error; the file position has already moved past
      // them.
      if (read_out) *read_out = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read_out) *read_out = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written_out, LPOVERLAPPED) {
  if (written_out) *written_out = 0;
  auto* f = kernel::LookupAs<FileObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count > 0 && !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  while (done < count) {
    // Repeats after short writes, so TRUE means that the whole count was written; on failure
    // *written_out says how much was stored before the error.
    ssize_t n = FaultyWrite(f->fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWithErrno();
      if (written_out) *written_out = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written_out) *written_out = done;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD high) {
  auto* f = kernel::LookupAs<FileObject>(file);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) {
    SetLastError(f ? kernel::ErrorFromErrno(errno) : ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (high) *high = static_cast<DWORD>(size >> 32);
  // INVALID_FILE_SIZE can also be the true low half of a large size, so the cleared last error is
  // what tells a caller the result is valid. A 5 GiB file gives high 1 and low 0x40000000.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
  auto* f = kernel::LookupAs<FileObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high part, the two halves form one signed 64-bit distance: high -1 and low -16 give
  // -16. The low half goes through uint32_t so that its sign does not spill into the high half.
  // Without a high part, distance is sign-extended by itself.
  int64_t move = distance_high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                                      static_cast<uint32_t>(distance))
                               : static_cast<int64_t>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t base = 0;
  if (whence == SEEK_CUR) base = ::lseek(f->fd, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st;
    base = ::fstat(f->fd, &st) == 0 ? st.st_size : 0;
  }
  // The target is worked out before anything moves, so a negative one can be refused with its own
  // error and the file position stays where it was.
  if (base + move < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  off_t at = ::lseek(f->fd, static_cast<off_t>(base + move), SEEK_SET);
  if (at < 0) {
    FailWithErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
  // As in GetFileSize, the low half of a valid position may equal the failure value, and a last
  // error of zero tells them apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(at);
}

BOOL FlushFileBuffers(HANDLE file) {
  auto* f = kernel::LookupAs<FileObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (::fsync(f->fd) != 0) {
    FailWithErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  // Unregistering first means the handle no longer leads to the object by the time it is deleted.
  // The virtual destructor then does the right cleanup for files and searches alike.
  kernel::KernelObject* object = kernel::Unregister(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete object;
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !*pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string folder, last;
  SplitLast(pattern, folder, last);
  // Owned by this function until Register takes it at the end, so each earlier return has to
  // delete it.
  auto* find = new FindObject;
  if (last.empty()) {
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!HasWildcard(last)) {
    // Without wildcards the whole path is resolved and gives at most one result. Its name comes
    // from the resolved Linux path, not from the caller's spelling.
    paths::Resolved where = paths::Resolve(pattern);
    WIN32_FIND_DATAA found;
    if (where.ok && where.exists) {
      std::string disk_name = where.linux_path.substr(where.linux_path.find_last_of('/') + 1);
      bool ok = false;
      std::string name932 = codepage::Utf8ToCp932(disk_name, &ok);
      if (ok && FillFindData(where.linux_path, name932, found)) find->results.push_back(found);
    }
  } else {
    paths::Resolved where = paths::Resolve(folder.c_str());
    if (where.ok && where.exists) {
      std::vector<std::string> pat = Characters(last);
      // "*.*" has to be singled out, because WildcardMatch would demand a dot and miss a name such
      // as "README".
      bool match_all = last == "*.*" || last == "*";
      if (DIR* dir = ::opendir(where.linux_path.c_str())) {
        bool at_root = where.linux_path == "/";
        while (dirent* entry = ::readdir(dir)) {
          std::string disk_name = entry->d_name;
          // A Windows drive root lists no "." or ".." entries, so they are dropped for "/" and
          // kept in other folders.
          if (at_root && (disk_name == "." || disk_name == "..")) continue;
          bool ok = false;
          std::string name932 = codepage::Utf8ToCp932(disk_name, &ok);
          if (!ok) continue;  // a name the game could not spell
          if (!match_all && !WildcardMatch(pat, 0, Characters(name932), 0)) continue;
          std::string full = where.linux_path + (where.linux_path.back() == '/' ? "" : "/") + disk_name;
          WIN32_FIND_DATAA found;
          // An entry whose stat fails, for instance because it was deleted since readdir, is left
          // out without ending the search.
          if (FillFindData(full, name932, found)) find->results.push_back(found);
        }
        ::closedir(dir);
      }
    }
  }
  if (find->results.empty()) {
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->results[0];
  find->next = 1;
  return kernel::Register(find);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  auto* find = kernel::LookupAs<FindObject>(handle);
  if (!find || !data) {
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The end of the list returns FALSE with ERROR_NO_MORE_FILES and leaves next alone, so further
  // calls give the same answer.
  if (find->next >= find->results.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = find->results[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // The type check keeps a file handle from being closed through FindClose.
  if (!kernel::LookupAs<FindObject>(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(handle);
}

DWORD GetFileAttributesA(LPCSTR name) {
  paths::Resolved where = paths::Resolve(name);
  struct stat st;
  if (!where.ok || !where.exists || ::stat(where.linux_path.c_str(), &st) != 0) {
    SetLastError(where.ok && where.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  paths::Resolved where = paths::Resolve(name);
  if (!where.ok || (!where.exists && !where.parent_exists)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (where.exists) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (::mkdir(where.linux_path.c_str(), 0777) != 0) {
    FailWithErrno();
    // If the folder appeared after the lookup, mkdir reports EEXIST, and the caller gets the same
    // error as from the check above.
    if (errno == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
  paths::Resolved where = paths::Resolve(name);
  if (!where.ok || !where.exists) {
    SetLastError(where.ok && where.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // rmdir removes empty directories only; one with entries fails and its errno is translated.
  if (::rmdir(where.linux_path.c_str()) != 0) {
    FailWithErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  paths::Resolved where = paths::Resolve(name);
  if (!where.ok || !where.exists) {
    SetLastError(where.ok && where.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  struct stat st;
  if (::stat(where.linux_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(where.linux_path.c_str()) != 0) {
    FailWithErrno();
    return FALSE;
  }
  return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  // Only the program itself (null) has a handle; every module name is reported as not found.
  if (name != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Where a Windows program's image is loaded by default; only its being non-null counts.
  return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
}

namespace {
std::mutex g_module_lock;
std::string g_module_override;
}  // namespace

void SetModuleFileNameForTest(LPCSTR windows_path) {
  std::lock_guard<std::mutex> lock(g_module_lock);
  g_module_override = windows_path ? windows_path : "";
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size) {
  if ((module != nullptr && module != GetModuleHandleA(nullptr)) || (!out && size > 0)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string path;
  {
    // Copies the override under the lock, so the slower work below runs without holding it.
    std::lock_guard<std::mutex> lock(g_module_lock);
    path = g_module_override;
  }
  if (path.empty()) {
    char exe[4096];
    // readlink adds no terminator, hence the byte held back for the one written below.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
      FailWithErrno();
      return 0;
    }
    exe[n] = '\0';
    path = paths::ToWindowsPath(exe);
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a byte too, so a 10-byte path does not fit in size 10: the caller gets 9
  // bytes, a terminator, a return value of 10 and ERROR_INSUFFICIENT_BUFFER.
  if (path.size() >= size) {
    std::memcpy(out, path.data(), size - 1);
    out[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

// --- Attributes, times, copies and folders ----------------------------------------------------------

namespace {

struct timespec FromFileTime(const FILETIME& ft) {
  constexpr uint64_t kEpochDifference = 11644473600ull;
  uint64_t v = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  struct timespec ts{};
  uint64_t seconds = v / 10000000ull;
  // Times before 1970 are clamped to second 0, as the unsigned subtraction would otherwise wrap to
  // a huge value.
  ts.tv_sec = seconds >= kEpochDifference ? static_cast<time_t>(seconds - kEpochDifference) : 0;
  ts.tv_nsec = static_cast<long>((v % 10000000ull) * 100);
  return ts;
}

// The existing file of a path, by its Linux name.
bool ExistingFile(LPCSTR name, std::string& linux_path, struct stat& st) {
  // Sets the last error itself on failure, so callers just return FALSE. linux_path is assigned
  // only on success.
  paths::Resolved where = paths::Resolve(name);
  if (!where.ok || !where.exists || ::stat(where.linux_path.c_str(), &st) != 0) {
    SetLastError(where.ok && where.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return false;
  }
  linux_path = where.linux_path;
  return true;
}

// A folder text from the environment as a Windows path, into a caller's buffer.
UINT ConfiguredFolder(const char* variable, LPSTR buffer, UINT size) {
  const char* value = std::getenv(variable);
  std::string path = value && *value ? paths::ToWindowsPath(value) : std::string();
  SetLastError(ERROR_SUCCESS);
  if (path.empty()) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
  }
  // Too small a buffer is left untouched, and the result is the size needed with the terminator;
  // on success it is the length without it. A 10-byte path returns 11 for size 10, and 10 for size
  // 11.
  if (!buffer || path.size() >= size) return static_cast<UINT>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<UINT>(path.size());
}

}  // namespace

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  std::string linux_path;
  struct stat st;
  if (!ExistingFile(name, linux_path, st)) return FALSE;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears the write bit for owner, group and others, but clearing it gives back
  // the owner's bit alone: 0664 becomes 0444 and then 0644. The other attribute bits are ignored.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else
    mode |= S_IWUSR;
  if (::chmod(linux_path.c_str(), mode) != 0) {
    FailWithErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  auto* f = kernel::LookupAs<FileObject>(file);
  struct stat st;
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (::fstat(f->fd, &st) != 0) {
    FailWithErrno();
    return FALSE;
  }
  if (creation) *creation = ToFileTime(st.st_ctim);
  if (access) *access = ToFileTime(st.st_atim);
  if (write) *write = ToFileTime(st.st_mtim);
  return TRUE;
}

// The creation time argument is ignored, as POSIX offers no call to set it.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
  auto* f = kernel::LookupAs<FileObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  struct timespec times[2];
  // UTIME_OMIT leaves a stamp unchanged, so a null pointer means "do not touch this time"; tv_sec
  // is ignored in that case.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (access) times[0] = FromFileTime(*access);
  if (write) times[1] = FromFileTime(*write);
  if (::futimens(f->fd, times) != 0) {
    FailWithErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  auto* f = kernel::LookupAs<FileObject>(file);
  struct stat st;
  if (!f || !info) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (::fstat(f->fd, &st) != 0) {
    FailWithErrno();
    return FALSE;
  }
  std::memset(info, 0, sizeof *info);
  info->dwFileAttributes = AttributesOf(st);
  info->ftCreationTime = ToFileTime(st.st_ctim);
  info->ftLastAccessTime = ToFileTime(st.st_atim);
  info->ftLastWriteTime = ToFileTime(st.st_mtim);
  uint64_t dev = static_cast<uint64_t>(st.st_dev);
  // Folds the 64-bit device number into 32 bits by XOR of its halves, so different devices could
  // in principle share a serial number.
  info->dwVolumeSerialNumber = static_cast<DWORD>(dev ^ (dev >> 32));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  uint64_t ino = static_cast<uint64_t>(st.st_ino);
  info->nFileIndexHigh = static_cast<DWORD>(ino >> 32);
  info->nFileIndexLow = static_cast<DWORD>(ino);
  return TRUE;
}

BOOL IsSameFileA(LPCSTR first, LPCSTR second) {
  std::string a_path, b_path;
  struct stat a, b;
  if (!first || !second || !ExistingFile(first, a_path, a) || !ExistingFile(second, b_path, b)) return FALSE;
  // Device and inode together identify a file, so two hard links, or a link and its target, count
  // as the same file.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes the copy to a temporary file beside the target and renames it into place at the end. A
// failure on the way removes the temporary file and leaves an existing target as it was.
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL fail_if_exists) {
  std::string source_path;
  struct stat st;
  if (!existing || !target || !ExistingFile(existing, source_path, st)) return FALSE;
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  paths::Resolved to = paths::Resolve(target);
  if (!to.ok || (!to.exists && !to.parent_exists)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (to.exists && fail_if_exists) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  struct stat existing_target;
  if (to.exists && ::stat(to.linux_path.c_str(), &existing_target) == 0) {
    if (S_ISDIR(existing_target.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (existing_target.st_dev == st.st_dev && existing_target.st_ino == st.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);  // as Windows refuses to copy a file onto itself
      return FALSE;
    }
  }
  int in = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    FailWithErrno();
    return FALSE;
  }
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // mkostemp replaces the X characters inside this string, which later serves as the name for
  // rename and unlink.
  std::string temp = to.linux_path + ".copy-XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    FailWithErrno();
    ::close(in);
    return FALSE;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = FaultyWrite(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Keeps the first error, since the calls below may change errno.
  int error = ok ? 0 : errno;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Times are set after the last write, which would otherwise update them again. The mode is
  // copied because mkostemp creates the file with owner access only, and fsync gets the data to
  // disk before the rename makes it visible.
  if (ok && (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0)) {
    ok = false;
    error = errno;
  }
  ::close(in);
  // close can report a late write error, so it is checked before the rename.
  if (::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), to.linux_path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetLastError(kernel::ErrorFromErrno(error ? error : EIO));
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  std::string source_path;
  struct stat st;
  if (!existing || !target || !ExistingFile(existing, source_path, st)) return FALSE;
  paths::Resolved to = paths::Resolve(target);
  if (!to.ok || (!to.exists && !to.parent_exists)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // Of the flags, only MOVEFILE_REPLACE_EXISTING is looked at. It has to be tested here because
  // rename would silently replace an existing file.
  if (to.exists && !(flags & MOVEFILE_REPLACE_EXISTING)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // A plain rename with no copying, so a move to another file system fails with the translated
  // errno.
  if (::rename(source_path.c_str(), to.linux_path.c_str()) != 0) {
    FailWithErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) {
    FailWithErrno();
    return 0;
  }
  std::string path = paths::ToWindowsPath(cwd);
  // Follows the same rule as ConfiguredFolder: the needed size with terminator if it does not fit,
  // otherwise the length without it.
  if (!buffer || path.size() >= size) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

BOOL SetCurrentDirectoryA(LPCSTR name) {
  paths::Resolved where = paths::Resolve(name);
  struct stat st;
  if (!where.ok || !where.exists || ::stat(where.linux_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(where.ok && where.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // The working directory belongs to the whole process, so this changes how relative paths resolve
  // in every thread.
  if (::chdir(where.linux_path.c_str()) != 0) {
    FailWithErrno();
    return FALSE;
  }
  return TRUE;
}

// The folder comes from an environment variable and is converted to a Windows path; if the
// variable is unset or empty, the result is 0 and the buffer gets an empty string.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return ConfiguredFolder("WIN_WINDOWS_DIR", buffer, size); }
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return ConfiguredFolder("WIN_SYSTEM_DIR", buffer, size); }

}  // namespace win
