// Waiting on the backend's clock. Every kernel wait (threads, events, mutexes, critical
// sections, Sleep) blocks here, under one lock, so that its time-out runs on the backend's clock.
//
// On a real clock a wait is real time. On a test clock (the headless backend once a test holds
// it) no real time passes:
// - a thread started by CreateThread ("enrolled") that waits for a time waits until the clock
//   reaches it;
// - a wait of any other thread (the test's own, the program's main thread) is time passing, as
//   a Sleep there always was: the clock moves from one waiter's deadline to the next, and at each
//   reading the enrolled threads settle first (each is waiting again with nothing to wake it, or
//   has ended). A run then sees the same order of events every time.
// A thread that does not settle (busy, or blocked outside these waits) holds the clock back at
// most kSettleBoundMs of real time; then the clock moves on and a line says so.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace platform::waits {

constexpr uint64_t kNoDeadline = UINT64_MAX;
constexpr uint32_t kSettleBoundMs = 5000;

// The lock of everything the waits look at.
std::mutex& Mutex();

// With the lock held: blocks until ready() holds (looked at with the lock held) or the backend's
// clock reaches deadline (microseconds, kNoDeadline for none). ready() is looked at again after
// each Changed, each move of the clock and, with poll_ms, at least that often in real time (for
// state kept outside the lock, such as another process's file lock). Returns whether it held.
bool Wait(std::unique_lock<std::mutex>& lock, uint64_t deadline, const std::function<bool()>& ready,
          uint32_t poll_ms = 0);

// The calling thread waits ms milliseconds of the backend's clock.
void Sleep(uint32_t ms);

// What waiters wait for may have changed (with the lock held, or not).
void ChangedLocked();
void Changed();

// Threads whose waits wait for a test clock. Enroll, with the lock held, counts a thread as
// running before it runs; Adopt binds the record on the new thread; Leave, with the lock held,
// ends it on that thread; Dismiss, with the lock held, drops a record whose thread never ran.
struct Sleeper;
Sleeper* Enroll();
void Adopt(Sleeper* sleeper);
void Leave();
void Dismiss(Sleeper* sleeper);
bool IsEnrolled();

// Test clock: time passes up to the reading `until` as in a wait of the test's own thread, and
// the enrolled threads have settled when it returns (also when no time is left to pass).
void PassTime(uint64_t until);
// Waits (real time, at most bound_ms) until every enrolled thread has settled; false if one has
// not.
bool Settle(uint32_t bound_ms);
// The number of enrolled threads (started and not yet ended).
int EnrolledThreads();

}  // namespace platform::waits
