#include "platform/kernel/sysinfo.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/kernel/paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define VTRL_X86 1
#else
#define VTRL_X86 0
#endif

namespace win {

// --- Processor ---------------------------------------------------------------------------

namespace {
std::atomic<bool> g_cpuid_supported{VTRL_X86 != 0};
}  // namespace

bool IsCpuidSupported() { return g_cpuid_supported.load(); }

void SetCpuidSupportedForTest(bool supported) { g_cpuid_supported.store(supported); }

void Cpuid(DWORD leaf, DWORD regs[4]) {
#if VTRL_X86
  unsigned int a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
#else
  (void)leaf;
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

ULONGLONG ReadTimeStampCounter() {
#if VTRL_X86
  return __rdtsc();
#else
  return 0;
#endif
}

// --- Memory --------------------------------------------------------------------------------

namespace {

// One "Name:   1234 kB" figure of a /proc file, in bytes; false when the file lacks it.
bool ReadProcKilobytes(const char* file, const char* name, ULONGLONG* bytes) {
  FILE* f = std::fopen(file, "r");
  if (!f) return false;
  char line[256];
  size_t name_len = std::strlen(name);
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, name, name_len) == 0 && line[name_len] == ':') {
      unsigned long long kb = 0;
      if (std::sscanf(line + name_len + 1, "%llu", &kb) == 1) {
        *bytes = static_cast<ULONGLONG>(kb) * 1024;
        found = true;
      }
      break;
    }
  }
  std::fclose(f);
  return found;
}

// The user part of the address space: 47 bits on x86-64 with four-level paging, unless the
// process is limited further.
ULONGLONG AddressSpaceBytes() {
  ULONGLONG total = sizeof(void*) >= 8 ? (1ull << 47) : (3ull << 30);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<ULONGLONG>(limit.rlim_cur) < total)
    total = static_cast<ULONGLONG>(limit.rlim_cur);
  return total;
}

}  // namespace

void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
  if (!lpBuffer) return;
  std::memset(lpBuffer, 0, sizeof *lpBuffer);
  lpBuffer->dwLength = sizeof(MEMORYSTATUS);

  ULONGLONG total_phys = 0, avail_phys = 0, total_swap = 0, avail_swap = 0;
  struct sysinfo si {};
  if (sysinfo(&si) == 0) {
    ULONGLONG unit = si.mem_unit ? si.mem_unit : 1;
    total_phys = si.totalram * unit;
    avail_phys = (si.freeram + si.bufferram) * unit;
    total_swap = si.totalswap * unit;
    avail_swap = si.freeswap * unit;
  }
  // MemAvailable counts the page cache that can be given back, as Windows' figure does.
  ULONGLONG v = 0;
  if (ReadProcKilobytes("/proc/meminfo", "MemTotal", &v)) total_phys = v;
  if (ReadProcKilobytes("/proc/meminfo", "MemAvailable", &v)) avail_phys = v;
  if (ReadProcKilobytes("/proc/meminfo", "SwapTotal", &v)) total_swap = v;
  if (ReadProcKilobytes("/proc/meminfo", "SwapFree", &v)) avail_swap = v;
  if (avail_phys > total_phys) avail_phys = total_phys;
  if (avail_swap > total_swap) avail_swap = total_swap;

  lpBuffer->dwTotalPhys = total_phys;
  lpBuffer->dwAvailPhys = avail_phys;
  lpBuffer->dwMemoryLoad =
      total_phys ? static_cast<DWORD>((total_phys - avail_phys) * 100 / total_phys) : 0;
  lpBuffer->dwTotalPageFile = total_swap;
  lpBuffer->dwAvailPageFile = avail_swap;

  ULONGLONG total_virtual = AddressSpaceBytes();
  ULONGLONG used_virtual = 0;
  ReadProcKilobytes("/proc/self/status", "VmSize", &used_virtual);
  lpBuffer->dwTotalVirtual = total_virtual;
  lpBuffer->dwAvailVirtual = used_virtual < total_virtual ? total_virtual - used_virtual : 0;
}

// --- System version ----------------------------------------------------------------------------

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpVersionInformation->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  struct utsname names {};
  if (uname(&names) != 0) std::strcpy(names.release, "0.0.0");

  // "6.1.0-18-amd64": the first three numbers, a missing one reading as 0.
  DWORD numbers[3] = {0, 0, 0};
  const char* p = names.release;
  for (int i = 0; i < 3; ++i) {
    if (*p < '0' || *p > '9') break;
    DWORD n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<DWORD>(*p++ - '0');
    numbers[i] = n;
    if (*p != '.') break;
    ++p;
  }
  lpVersionInformation->dwMajorVersion = numbers[0];
  lpVersionInformation->dwMinorVersion = numbers[1];
  lpVersionInformation->dwBuildNumber = numbers[2];
  lpVersionInformation->dwPlatformId = VER_PLATFORM_LINUX;
  std::snprintf(lpVersionInformation->szCSDVersion, sizeof lpVersionInformation->szCSDVersion,
                "Linux %s", names.release);
  return TRUE;
}

// --- Language ------------------------------------------------------------------------------------

namespace {

struct Language {
  const char* locale;  // "ll_CC", or "ll" for the language without a country
  LANGID id;
  const char* name;
};

// Country entries first: a plain language code falls back to its neutral entry further down.
constexpr Language kLanguages[] = {
    {"ja_JP", 0x0411, "Japanese"},
    {"en_US", 0x0409, "English (United States)"},
    {"en_GB", 0x0809, "English (United Kingdom)"},
    {"en_AU", 0x0C09, "English (Australia)"},
    {"en_CA", 0x1009, "English (Canada)"},
    {"de_DE", 0x0407, "German (Germany)"},
    {"de_AT", 0x0C07, "German (Austria)"},
    {"de_CH", 0x0807, "German (Switzerland)"},
    {"fr_FR", 0x040C, "French (France)"},
    {"fr_CA", 0x0C0C, "French (Canada)"},
    {"it_IT", 0x0410, "Italian (Italy)"},
    {"es_ES", 0x0C0A, "Spanish (Spain)"},
    {"es_MX", 0x080A, "Spanish (Mexico)"},
    {"pt_BR", 0x0416, "Portuguese (Brazil)"},
    {"pt_PT", 0x0816, "Portuguese (Portugal)"},
    {"nl_NL", 0x0413, "Dutch (Netherlands)"},
    {"ko_KR", 0x0412, "Korean"},
    {"zh_CN", 0x0804, "Chinese (PRC)"},
    {"zh_TW", 0x0404, "Chinese (Taiwan)"},
    {"zh_HK", 0x0C04, "Chinese (Hong Kong S.A.R.)"},
    {"ru_RU", 0x0419, "Russian"},
    {"pl_PL", 0x0415, "Polish"},
    {"sv_SE", 0x041D, "Swedish"},
    {"fi_FI", 0x040B, "Finnish"},
    {"da_DK", 0x0406, "Danish"},
    {"nb_NO", 0x0414, "Norwegian (Bokmal)"},
    {"cs_CZ", 0x0405, "Czech"},
    {"hu_HU", 0x040E, "Hungarian"},
    {"tr_TR", 0x041F, "Turkish"},
    {"el_GR", 0x0408, "Greek"},
    {"ko", 0x0012, "Korean"},
    {"ja", 0x0011, "Japanese"},
    {"en", 0x0009, "English"},
    {"de", 0x0007, "German"},
    {"fr", 0x000C, "French"},
    {"it", 0x0010, "Italian"},
    {"es", 0x000A, "Spanish"},
    {"pt", 0x0016, "Portuguese"},
    {"nl", 0x0013, "Dutch"},
    {"zh", 0x0004, "Chinese"},
    {"ru", 0x0019, "Russian"},
};

constexpr const char* kNeutralName = "Language Neutral";

bool SameAsciiNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

LANGID GetUserDefaultLangID() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  if (!locale) return 0;
  // "ja_JP.UTF-8", "de_DE@euro": the language and country come before the code set.
  size_t len = std::strcspn(locale, ".@");
  size_t lang_len = std::strcspn(locale, "_.@");
  for (const Language& l : kLanguages)
    if (std::strlen(l.locale) == len && SameAsciiNoCase(l.locale, locale, len)) return l.id;
  if (lang_len == len) return 0;
  // A known language in a country the table lacks: the language's neutral identifier.
  for (const Language& l : kLanguages)
    if (std::strlen(l.locale) == lang_len && SameAsciiNoCase(l.locale, locale, lang_len)) return l.id;
  return 0;
}

DWORD VerLanguageNameA(DWORD wLang, LPSTR szLang, DWORD cchLang) {
  const char* name = kNeutralName;
  for (const Language& l : kLanguages)
    if (l.id == wLang) {
      name = l.name;
      break;
    }
  DWORD len = static_cast<DWORD>(std::strlen(name));
  // Without a buffer the caller learns the length it needs.
  if (!szLang || cchLang == 0) return len;
  if (len > cchLang - 1) len = cchLang - 1;
  std::memcpy(szLang, name, len);
  szLang[len] = '\0';
  return len;
}

// --- Drives --------------------------------------------------------------------------------------

namespace {

// The drive letter of "X:", "X:\" or "X:/" (upper case), or 0 when the name is not a root.
char RootLetter(const char* name) {
  if (!name) return 0;
  char c = name[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z' || name[1] != ':') return 0;
  if (name[2] == '\0') return c;
  if ((name[2] == '\\' || name[2] == '/') && name[3] == '\0') return c;
  return 0;
}

// The drive that holds the working folder: where a null root name points.
char WorkingDriveLetter() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 'Z';
  std::string windows = paths::ToWindowsPath(cwd);
  char c = windows.empty() ? 'Z' : windows[0];
  return (c >= 'A' && c <= 'Z') ? c : 'Z';
}

bool DriveExists(char letter) { return (paths::DriveMask() >> (letter - 'A')) & 1u; }

}  // namespace

namespace {
std::atomic<uint32_t> g_cdrom_mask{0};  // bit n: drive 'A' + n is a CD drive
}  // namespace

void SetCdRomDrive(char letter, bool cdrom) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return;
  uint32_t bit = 1u << (letter - 'A');
  if (cdrom)
    g_cdrom_mask.fetch_or(bit);
  else
    g_cdrom_mask.fetch_and(~bit);
}

DWORD GetLogicalDrives() { return paths::DriveMask() | g_cdrom_mask.load(); }

namespace {

std::mutex g_sysfs_lock;
std::string g_sysfs_root = "/sys";

// Whether the disk that holds the folder says it is removable (a USB stick, a card): the kernel
// tells it in /sys/dev/block/MAJOR:MINOR/removable, for a partition in its disk's folder above.
bool OnRemovableDisk(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || stat(folder.c_str(), &st) != 0) return false;
  std::string root;
  {
    std::lock_guard<std::mutex> l(g_sysfs_lock);
    root = g_sysfs_root;
  }
  const std::string device =
      root + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (const std::string& at : {device + "/removable", device + "/../removable"}) {
    std::ifstream in(at);
    char c = 0;
    if (in.get(c)) return c == '1';
  }
  return false;
}

}  // namespace

void SetSysfsRootForTest(const char* root) {
  std::lock_guard<std::mutex> l(g_sysfs_lock);
  g_sysfs_root = root ? root : "/sys";
}

UINT GetDriveTypeA(LPCSTR lpRootPathName) {
  char letter = lpRootPathName ? RootLetter(lpRootPathName) : WorkingDriveLetter();
  if (!letter) return DRIVE_UNKNOWN;
  if ((g_cdrom_mask.load() >> (letter - 'A')) & 1u) return DRIVE_CDROM;
  if (!DriveExists(letter)) return DRIVE_NO_ROOT_DIR;
  return OnRemovableDisk(paths::DriveFolder(letter)) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                         ULARGE_INTEGER* lpTotalNumberOfBytes, ULARGE_INTEGER* lpTotalNumberOfFreeBytes) {
  std::string folder;
  char letter = lpDirectoryName ? RootLetter(lpDirectoryName) : WorkingDriveLetter();
  if (letter) {
    folder = paths::DriveFolder(letter);
    if (folder.empty()) {
      SetLastError(ERROR_INVALID_DRIVE);
      return FALSE;
    }
  } else {
    paths::Resolved r = paths::Resolve(lpDirectoryName);
    if (!r.ok) {
      SetLastError(ERROR_INVALID_NAME);
      return FALSE;
    }
    if (!r.exists) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    folder = r.linux_path;
  }
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  ULONGLONG unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = fs.f_bavail * unit;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = fs.f_blocks * unit;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = fs.f_bfree * unit;
  return TRUE;
}

// --- Threads -------------------------------------------------------------------------------------

namespace {

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

struct ThreadPriority {
  int priority = THREAD_PRIORITY_NORMAL;
  bool base_known = false;
  int base_nice = 0;  // the nice value the thread had before we first changed it
};
thread_local ThreadPriority t_priority;

// How far each priority moves the thread's nice value from where it started. The priorities
// below normal leave it alone: without privilege a thread that raised its nice value could never
// come back to normal.
bool NiceOffset(int priority, int* offset) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL: *offset = 0; return true;
    case THREAD_PRIORITY_ABOVE_NORMAL: *offset = -1; return true;
    case THREAD_PRIORITY_HIGHEST: *offset = -2; return true;
    case THREAD_PRIORITY_TIME_CRITICAL: *offset = -10; return true;
    default: return false;
  }
}

}  // namespace

HANDLE GetCurrentThread() { return kCurrentThread; }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  // Only the calling thread's priority is kept; no caller sets another thread's.
  if (hThread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int offset = 0;
  if (!NiceOffset(nPriority, &offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t tid = gettid();
  if (!t_priority.base_known) {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    t_priority.base_nice = errno == 0 ? nice : 0;
    t_priority.base_known = true;
  }
  int target = t_priority.base_nice + offset;
  if (target < -20) target = -20;
  if (target > 19) target = 19;
  // Raising a thread above its start needs a privilege that an ordinary user lacks. Windows
  // grants these priorities within the process's class, so the call succeeds all the same: the
  // priority is remembered and the thread simply runs at the nice value it has.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target);
  t_priority.priority = nPriority;
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  if (hThread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return t_priority.priority;
}

}  // namespace win
