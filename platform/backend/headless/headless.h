// The headless backend: no display and no devices. Its clock runs in real time until a test
// takes hold of it (SetClock, AdvanceClock, FreezeClock); from then on time moves only when the
// test moves it or when the program sleeps, so every run sees the same times.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/backend/backend.h"

namespace platform {

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();

  const char* Name() const override { return "headless"; }
  uint64_t ClockMicroseconds() override;
  void SleepMilliseconds(uint32_t ms) override;

  // Stops the real clock at its current reading; time then moves only by the calls below.
  void FreezeClock();
  // Sets the test clock (and freezes it) to an absolute reading.
  void SetClock(uint64_t microseconds);
  void AdvanceClock(uint64_t microseconds);
  bool IsClockFrozen() const { return frozen_.load(); }

 private:
  std::atomic<bool> frozen_{false};
  std::atomic<uint64_t> now_{0};
  uint64_t start_ = 0;
};

// Installs a fresh headless backend and returns it (for tests).
HeadlessBackend& InstallHeadlessBackend();

}  // namespace platform
