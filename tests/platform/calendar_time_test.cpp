// Calendar time: file times split into dates, the local zone applied, and the clock read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/kernel/time.h"

namespace {

using namespace win;

// FILETIME keeps the count as two 32-bit halves, low half first; the plain cast drops the upper
// bits and the shift supplies them.
FILETIME At(uint64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

std::string Text(const SYSTEMTIME& t) {
  char s[64];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d.%03d w%d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return s;
}

// Ticks are 100 ns units counted from 1601. The third case therefore adds 11644473600 seconds to a
// Unix time, multiplies by 10000000 and adds 7890000 ticks for the 789 ms.
TEST(CalendarTime, FileTimesSplitIntoDates) {
  const struct {
    uint64_t ticks;
    const char* text;
  } cases[] = {
      {0, "1601-01-01 00:00:00.000 w1"},
      {116444736000000000ull, "1970-01-01 00:00:00.000 w4"},
      // 2026-12-19 12:34:56.789 UTC, a Saturday.
      {(1797683696ull + 11644473600ull) * 10000000ull + 7890000, "2026-12-19 12:34:56.789 w6"},
  };
  for (const auto& c : cases) {
    const FILETIME t = At(c.ticks);
    SYSTEMTIME s = {};
    ASSERT_TRUE(FileTimeToSystemTime(&t, &s));
    EXPECT_EQ(Text(s), c.text);
  }
  // As a signed 64-bit number this count would be negative, and the conversion has to fail.
  const FILETIME beyond = At(0x8000000000000000ull);
  SYSTEMTIME s = {};
  EXPECT_FALSE(FileTimeToSystemTime(&beyond, &s));
}

TEST(CalendarTime, LocalTimeIsTheZonesTime) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the string getenv returned; `old` then serves just to
  // tell set from unset.
  const std::string saved = old ? old : "";
  // POSIX zone strings count westwards, so -9 means nine hours ahead of UTC.
  setenv("TZ", "JST-9", 1);
  tzset();
  const FILETIME utc = At(116444736000000000ull);
  FILETIME local = {};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  SYSTEMTIME s = {};
  FileTimeToSystemTime(&local, &s);
  EXPECT_EQ(Text(s), "1970-01-01 09:00:00.000 w4");
  // The clock's local and universal times differ by the zone.
  SYSTEMTIME now_local = {}, now_utc = {};
  GetSystemTime(&now_utc);
  GetLocalTime(&now_local);
  EXPECT_EQ((now_utc.wHour + 9) % 24, now_local.wHour);
  EXPECT_GE(now_utc.wYear, 2024);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
