#include "platform/kernel/time.h"

#include "platform/backend/backend.h"
#include "platform/backend/waits.h"

namespace win {

namespace {
constexpr LONGLONG kCounterFrequency = 10000000;  // 10 MHz, as current Windows reports
}

DWORD timeGetTime() { return static_cast<DWORD>(platform::CurrentBackend().ClockMicroseconds() / 1000); }

DWORD GetTickCount() { return timeGetTime(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(platform::CurrentBackend().ClockMicroseconds() * 10);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = kCounterFrequency;
  return TRUE;
}

void Sleep(DWORD ms) { platform::waits::Sleep(ms); }

}  // namespace win
