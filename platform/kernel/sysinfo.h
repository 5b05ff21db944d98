// What the machine is: processor (CPUID and the time-stamp counter), memory, system version,
// the user's language, drives, and thread priorities. Answered for the machine it runs on.
#pragma once

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win {

// --- Processor ---------------------------------------------------------------------------
// Whether the processor has the CPUID instruction (tests can pretend it has none).
bool IsCpuidSupported();
// regs receives EAX, EBX, ECX, EDX of CPUID with EAX = leaf (ECX = 0).
void Cpuid(DWORD leaf, DWORD regs[4]);
// The time-stamp counter; 0 where the processor has none.
ULONGLONG ReadTimeStampCounter();
void SetCpuidSupportedForTest(bool supported);

// --- Memory --------------------------------------------------------------------------------
struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;
void GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer);

// --- System version ----------------------------------------------------------------------------
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// None of Windows' platforms: this is Linux. Major and minor are the kernel's; szCSDVersion
// holds the system's name and full kernel release.
constexpr DWORD VER_PLATFORM_LINUX = 0x4C;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// --- Language ------------------------------------------------------------------------------------
// The user's language from the locale settings (LC_ALL, LC_MESSAGES, LANG); 0 (neutral) for C/POSIX.
LANGID GetUserDefaultLangID();
// The English name of a language ("Japanese", "English (United States)"); returns its length.
DWORD VerLanguageNameA(DWORD wLang, LPSTR szLang, DWORD cchLang);

// --- Drives --------------------------------------------------------------------------------------
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

DWORD GetLogicalDrives();
// lpRootPathName like "Z:\"; DRIVE_NO_ROOT_DIR for a drive that does not exist. A drive whose
// folder lies on a disk that the kernel calls removable is DRIVE_REMOVABLE, others DRIVE_FIXED.
UINT GetDriveTypeA(LPCSTR lpRootPathName);
// Not Windows: where the kernel's sysfs is read from (tests give a tree of their own; null goes
// back to /sys).
void SetSysfsRootForTest(const char* root);
BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, ULARGE_INTEGER* lpFreeBytesAvailableToCaller,
                         ULARGE_INTEGER* lpTotalNumberOfBytes, ULARGE_INTEGER* lpTotalNumberOfFreeBytes);
// Not Windows: the CD layer (platform/mci) marks the letters of its CD drives, which then answer
// DRIVE_CDROM and count among GetLogicalDrives' drives, mapped to a folder or not.
void SetCdRomDrive(char letter, bool cdrom);

// --- Threads -------------------------------------------------------------------------------------
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// The pseudo-handle of the calling thread.
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
// The priority is remembered per thread; raising the thread's scheduling priority is attempted
// and, where the system refuses it, the call still succeeds with the priority remembered.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

}  // namespace win
