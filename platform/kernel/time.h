// Clocks and sleeping, all from the backend's clock (which the headless backend lets tests set).
#pragma once

#include "platform/win/types.h"

namespace win {

// Milliseconds, 32-bit, wrapping.
DWORD timeGetTime();
DWORD GetTickCount();
// The performance counter runs at 10 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
void Sleep(DWORD dwMilliseconds);

// Calendar time. FILETIME counts 100 ns since 1601-01-01 (UTC unless said local); the local
// time is the system's time zone. Calendar time comes from the system's clock, not the
// backend's: files carry it.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime);
// FALSE for a time beyond the year 30827 (the high bit set).
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);

}  // namespace win
