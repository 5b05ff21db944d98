// The game's one random-number source, byte counts as short texts, and the report of the machine
// that start-up writes to the log.
#pragma once

#include "platform/kernel/sysinfo.h"
#include "platform/win/types.h"

int GetRandom(int n);
// Seeds the generator (tests); the first GetRandom then does not seed from the clock.
void SetRandomSeed(win::DWORD seed);
// For tests: the next GetRandom seeds from the clock again.
void ResetRandomForTest();

const char* FormatByteSize(win::DWORD low, win::DWORD high);

struct DriveInfo {
  int present;
  win::UINT type;
  win::ULONGLONG total_bytes;
  win::ULONGLONG free_bytes;
};

struct SystemInfo {
  win::DWORD size;  // 1272
  win::DWORD features;
  win::DWORD ext_features;
  win::DWORD frequency;  // hundredths of a MHz
  char vendor[64];
  char processor[256];
  char os[256];
  char language[68];
  win::ULONGLONG total_memory;
  DriveInfo drives[26];
};

SystemInfo* LogSystemInfo();

// The processor text of the report from the vendor text (CPUID leaf 0), the version bits (leaf 1,
// EAX) and the brand text (leaves 0x80000002-4, or empty). out holds 256 characters.
void DescribeProcessor(const char* vendor, win::DWORD version, const char* brand, char* out);
// The operating-system text of the report. out holds 256 characters.
void DescribeOperatingSystem(const win::OSVERSIONINFOA& version, char* out);
