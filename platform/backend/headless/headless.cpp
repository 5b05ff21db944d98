#include "platform/backend/headless/headless.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {
uint64_t SteadyMicroseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

HeadlessBackend::HeadlessBackend() : start_(SteadyMicroseconds()) {}

uint64_t HeadlessBackend::ClockMicroseconds() {
  if (frozen_.load()) return now_.load();
  return SteadyMicroseconds() - start_;
}

void HeadlessBackend::SleepMilliseconds(uint32_t ms) {
  if (frozen_.load()) {
    now_.fetch_add(static_cast<uint64_t>(ms) * 1000);
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void HeadlessBackend::FreezeClock() {
  if (frozen_.load()) return;
  now_.store(SteadyMicroseconds() - start_);
  frozen_.store(true);
}

void HeadlessBackend::SetClock(uint64_t microseconds) {
  now_.store(microseconds);
  frozen_.store(true);
}

void HeadlessBackend::AdvanceClock(uint64_t microseconds) {
  FreezeClock();
  now_.fetch_add(microseconds);
}

HeadlessBackend& InstallHeadlessBackend() {
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend& ref = *backend;
  InstallBackend(std::move(backend));
  return ref;
}

}  // namespace platform
