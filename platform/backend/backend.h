// The one seam between the platform layer and the outside world. Everything that touches the
// machine's devices (the clock now; the window, input, audio, clipboard and cursors as the
// layers that need them arrive) goes through the installed backend.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class Backend {
 public:
  virtual ~Backend() = default;

  virtual const char* Name() const = 0;

  // Monotonic clock in microseconds since an arbitrary start. Safe from any thread.
  virtual uint64_t ClockMicroseconds() = 0;
  // Blocks the calling thread (or, on a test clock, moves time on) for ms milliseconds.
  virtual void SleepMilliseconds(uint32_t ms) = 0;
};

// The installed backend. When none has been installed, a headless backend with the real clock
// is installed on first use.
Backend& CurrentBackend();
// Replaces the installed backend; the previous one is destroyed. Not safe while other threads
// use the backend.
void InstallBackend(std::unique_ptr<Backend> backend);

}  // namespace platform
