#include "platform/backend/waits.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "platform/backend/backend.h"

namespace platform::waits {

struct Sleeper {
  bool waiting = false;  // in a wait, having found nothing ready
  uint64_t deadline = kNoDeadline;
  uint64_t seen = 0;  // the generation it last looked at
};

namespace {

// A wait on a real clock looks at the clock at least this often (a test may take hold of it).
constexpr uint32_t kSliceMs = 50;

struct State {
  std::mutex lock;
  std::condition_variable changed;  // waiters: what they wait for may have changed
  std::condition_variable settled;  // clock movers: an enrolled thread settled, started or ended
  uint64_t generation = 0;          // counts the changes
  std::vector<Sleeper*> sleepers;
  std::multiset<uint64_t> mover_deadlines;  // of the waits that move a test clock
};

// Never destroyed: threads may still wait while the program's statics go.
State& S() {
  static State* state = new State;
  return *state;
}

thread_local Sleeper* t_self = nullptr;

void BumpLocked(State& s) {
  ++s.generation;
  s.changed.notify_all();
  s.settled.notify_all();
}

bool AllSettled(const State& s, uint64_t now) {
  for (const Sleeper* t : s.sleepers)
    if (!t->waiting || t->seen != s.generation || t->deadline <= now) return false;
  return true;
}

// The earliest deadline of any wait after now.
uint64_t NextDeadline(const State& s, uint64_t now) {
  uint64_t next = kNoDeadline;
  for (const Sleeper* t : s.sleepers)
    if (t->waiting && t->deadline > now) next = std::min(next, t->deadline);
  auto it = s.mover_deadlines.upper_bound(now);
  if (it != s.mover_deadlines.end()) next = std::min(next, *it);
  return next;
}

std::chrono::microseconds RealSlice(uint64_t now, uint64_t deadline, uint32_t poll_ms) {
  uint64_t us = uint64_t{kSliceMs} * 1000;
  if (poll_ms) us = std::min<uint64_t>(us, uint64_t{poll_ms} * 1000);
  if (deadline != kNoDeadline) us = std::min(us, deadline - now);
  return std::chrono::microseconds(us);
}

// A wait of a thread that moves a test clock: see the header.
bool MoverWait(std::unique_lock<std::mutex>& lock, uint64_t deadline, const std::function<bool()>& ready,
               uint32_t poll_ms) {
  State& s = S();
  auto mine = s.mover_deadlines.insert(deadline);
  bool first = true;
  bool waited_out = false;  // gave up on a thread that does not settle, until the clock moves
  auto settle_start = std::chrono::steady_clock::now();
  bool result = false;
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    // Looked up again after every wait: the backend may have been replaced meanwhile.
    Backend& backend = CurrentBackend();
    if (!backend.IsTestClock()) {
      // The clock is real again (a new backend): wait as on any real clock.
      uint64_t now = backend.ClockMicroseconds();
      if (now >= deadline) break;
      s.changed.wait_for(lock, RealSlice(now, deadline, poll_ms));
      continue;
    }
    uint64_t now = backend.ClockMicroseconds();
    // A poll (time-out 0) does not wait for the others.
    if (first && now >= deadline) break;
    first = false;
    if (!waited_out && !AllSettled(s, now)) {
      auto bound = std::chrono::milliseconds(kSettleBoundMs);
      auto spent = std::chrono::steady_clock::now() - settle_start;
      if (spent < bound) {
        auto slice = std::min<std::chrono::steady_clock::duration>(bound - spent, std::chrono::milliseconds(kSliceMs));
        s.settled.wait_for(lock, slice);
        continue;
      }
      std::fprintf(stderr, "waits: a started thread has not settled in %u ms; the test clock moves on\n",
                   kSettleBoundMs);
      waited_out = true;
    }
    if (now >= deadline) break;  // everyone has seen this moment, and nothing came
    uint64_t next = std::min(deadline, NextDeadline(s, now));
    if (next == kNoDeadline) {
      // Nothing will move the clock: only a change can end this wait.
      s.changed.wait_for(lock, std::chrono::milliseconds(poll_ms ? poll_ms : kSliceMs));
      continue;
    }
    backend.MoveTestClock(next);
    BumpLocked(s);
    waited_out = false;
    settle_start = std::chrono::steady_clock::now();
  }
  s.mover_deadlines.erase(mine);
  return result;
}

// A wait of an enrolled thread on a test clock: until the clock reaches the deadline.
bool EnrolledWait(std::unique_lock<std::mutex>& lock, Sleeper& self, uint64_t deadline,
                  const std::function<bool()>& ready, uint32_t poll_ms) {
  State& s = S();
  for (;;) {
    if (ready()) return true;
    Backend& backend = CurrentBackend();
    uint64_t now = backend.ClockMicroseconds();
    if (now >= deadline) return false;
    if (!backend.IsTestClock()) {
      s.changed.wait_for(lock, RealSlice(now, deadline, poll_ms));
      continue;
    }
    self.waiting = true;
    self.deadline = deadline;
    self.seen = s.generation;
    s.settled.notify_all();
    if (poll_ms)
      s.changed.wait_for(lock, std::chrono::milliseconds(poll_ms));
    else
      s.changed.wait(lock);
    self.waiting = false;
  }
}

bool SettleLocked(std::unique_lock<std::mutex>& lock, uint32_t bound_ms) {
  State& s = S();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (!AllSettled(s, CurrentBackend().ClockMicroseconds())) {
    if (s.settled.wait_until(lock, end) == std::cv_status::timeout)
      return AllSettled(s, CurrentBackend().ClockMicroseconds());
  }
  return true;
}

}  // namespace

std::mutex& Mutex() { return S().lock; }

bool Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline, const std::function<bool()>& ready,
          uint32_t poll_ms) {
  if (t_self) {
    bool result = EnrolledWait(lock, *t_self, deadline, ready, poll_ms);
    t_self->waiting = false;
    return result;
  }
  return MoverWait(lock, deadline, ready, poll_ms);
}

void Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::unique_lock<std::mutex> lock(Mutex());
  uint64_t now = CurrentBackend().ClockMicroseconds();
  Wait(lock, ms == UINT32_MAX ? kNoDeadline : now + uint64_t{ms} * 1000, [] { return false; });
}

void ChangedLocked() { BumpLocked(S()); }

void Changed() {
  std::lock_guard<std::mutex> lock(Mutex());
  ChangedLocked();
}

Sleeper* Enroll() {
  State& s = S();
  auto* sleeper = new Sleeper;
  s.sleepers.push_back(sleeper);
  BumpLocked(s);
  return sleeper;
}

void Adopt(Sleeper* sleeper) { t_self = sleeper; }

void Dismiss(Sleeper* sleeper) {
  State& s = S();
  s.sleepers.erase(std::remove(s.sleepers.begin(), s.sleepers.end(), sleeper), s.sleepers.end());
  delete sleeper;
  BumpLocked(s);
}

void Leave() {
  if (!t_self) return;
  Dismiss(t_self);
  t_self = nullptr;
}

bool IsEnrolled() { return t_self != nullptr; }

void PassTime(uint64_t until) {
  std::unique_lock<std::mutex> lock(Mutex());
  if (until > CurrentBackend().ClockMicroseconds()) {
    MoverWait(lock, until, [] { return false; }, 0);
    return;
  }
  // No time to pass: the started threads still settle on what has happened.
  SettleLocked(lock, kSettleBoundMs);
}

bool Settle(uint32_t bound_ms) {
  std::unique_lock<std::mutex> lock(Mutex());
  return SettleLocked(lock, bound_ms);
}

int EnrolledThreads() {
  std::lock_guard<std::mutex> lock(Mutex());
  return static_cast<int>(S().sleepers.size());
}

}  // namespace platform::waits
