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

}  // namespace win
