// The game's one random-number source, byte counts as short texts, and the report of the machine
// that start-up writes to the log.
#pragma once

#include "platform/win/types.h"

int GetRandom(int n);
// Seeds the generator (tests); the first GetRandom then does not seed from the clock.
void SetRandomSeed(win::DWORD seed);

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
