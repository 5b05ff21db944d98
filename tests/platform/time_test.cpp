/*
 * Checks the millisecond and performance counters against a headless clock set by hand, then
 * against the running one.
 */
#include <gtest/gtest.h>

#include "platform/backend/headless/headless.h"
#include "platform/kernel/time.h"

using namespace win;

TEST(Clock, MillisecondsWrapAndTheTestClockMovesOnlyWhenTold) {
  platform::HeadlessBackend& backend = platform::InstallHeadlessBackend();
  const uint64_t wrap_ms = 1ull << 32;
  // The clock is set in microseconds, so this stands 5 ms before the 32-bit millisecond count
  // wraps to zero.
  backend.SetClock((wrap_ms - 5) * 1000);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFFBu);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFFBu);  // frozen
  Sleep(10);                              // sleeping moves a frozen clock on
  EXPECT_EQ(timeGetTime(), 5u);
  EXPECT_EQ(static_cast<DWORD>(timeGetTime() - 0xFFFFFFFBu), 10u);  // differences survive the wrap
  // 2500 us is 2.5 ms; the count goes from 5 to 7 because the part millisecond is dropped.
  backend.AdvanceClock(2500);
  EXPECT_EQ(GetTickCount(), 7u);

  LARGE_INTEGER frequency, before, after;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 10000000);
  QueryPerformanceCounter(&before);
  backend.AdvanceClock(1000);
  QueryPerformanceCounter(&after);
  // 1000 us at 10,000,000 ticks a second is 10,000 ticks.
  EXPECT_EQ(after.QuadPart - before.QuadPart, 10000);
  platform::InstallHeadlessBackend();  // back to the real clock for other tests
}

TEST(Clock, TheRealClockRuns) {
  platform::InstallHeadlessBackend();
  DWORD start = timeGetTime();
  Sleep(20);
  EXPECT_GE(timeGetTime() - start, 20u);
}
