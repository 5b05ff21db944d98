/*
 * Serves two kinds of time. The millisecond ticks, the performance counter and sleeping go through
 * the platform layer, while calendar time is read from CLOCK_REALTIME. Calendar values travel as
 * one 64-bit count of 100 ns units since 1601: a FILETIME is joined into that count, shifted by
 * the zone offset when local time is wanted, then broken into SYSTEMTIME fields or cut back into
 * two halves. No state is kept here.
 */
#include "platform/kernel/time.h"

#include <time.h>

#include <cstdint>

#include "platform/backend/backend.h"
#include "platform/backend/waits.h"

namespace win {

namespace {
constexpr LONGLONG kCounterFrequency = 10000000;  // 10 MHz, as current Windows reports
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
FILETIME FromTicks(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

uint64_t NowTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The epoch shift is added in whole seconds, before scaling; the start of 1970 gives
  // 116444736000000000.
  return static_cast<uint64_t>(ts.tv_sec + kEpochDifference) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// The local zone's offset from UTC at that moment, in seconds.
int64_t LocalOffset(time_t at) {
  struct tm local;
  if (!localtime_r(&at, &local)) return 0;
  return local.tm_gmtoff;
}

void Split(uint64_t ticks, SYSTEMTIME* out) {
  const int64_t seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifference;
  const time_t at = static_cast<time_t>(seconds);
  struct tm t;
  gmtime_r(&at, &t);
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  // The remainder is the part of a second in 100 ns units: 1234567 gives 123 ms.
  out->wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10000);
}

uint64_t ToLocal(uint64_t ticks) {
  // The offset is looked up for the moment being converted, so daylight saving follows that date
  // and not today's.
  const int64_t offset = LocalOffset(static_cast<time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifference));
  return static_cast<uint64_t>(static_cast<int64_t>(ticks) + offset * kTicksPerSecond);
}

}  // namespace

DWORD timeGetTime() { return static_cast<DWORD>(platform::CurrentBackend().ClockMicroseconds() / 1000); }

DWORD GetTickCount() { return timeGetTime(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  // Ten counts per microsecond match kCounterFrequency: 1500 us reads as 15000. The two must
  // change together.
  count->QuadPart = static_cast<LONGLONG>(platform::CurrentBackend().ClockMicroseconds() * 10);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = kCounterFrequency;
  return TRUE;
}

void Sleep(DWORD ms) { platform::waits::Sleep(ms); }

void GetSystemTime(LPSYSTEMTIME out) {
  if (out) Split(NowTicks(), out);
}

void GetLocalTime(LPSYSTEMTIME out) {
  if (out) Split(ToLocal(NowTicks()), out);
}

BOOL FileTimeToLocalFileTime(const FILETIME* in, FILETIME* out) {
  if (!in || !out) return FALSE;
  *out = FromTicks(ToLocal(Ticks(*in)));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* in, LPSYSTEMTIME out) {
  if (!in || !out || (in->dwHighDateTime & 0x80000000u)) return FALSE;
  Split(Ticks(*in), out);
  return TRUE;
}

}  // namespace win
