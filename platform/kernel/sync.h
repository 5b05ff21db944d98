// The waitable objects behind thread, event and mutex handles, inside the kernel calls. Their
// state is guarded by the waits lock (platform/backend/waits.h); a handle holds a reference, so
// an object lives while a handle or a wait still uses it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/object.h"
#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace win::kernel {

class Waitable {
 public:
  virtual ~Waitable() = default;
  // With the waits lock held: whether a wait of thread `tid` would be satisfied now.
  virtual bool Ready(DWORD tid) = 0;
  // With the lock held, after Ready: takes what the wait takes; true for an abandoned mutex.
  virtual bool Take(DWORD /*tid*/) { return false; }
  // With the lock held, after Ready: the wait takes nothing after all (another object of a wait
  // for all was not ready).
  virtual void Forgo() {}
  // How often (real milliseconds) a waiter must look again at state kept outside the lock; 0
  // when every change is announced.
  virtual uint32_t PollMs() const { return 0; }
};

// A new handle on an object, and the object behind a handle (null when it is not one).
HANDLE NewWaitableHandle(std::shared_ptr<Waitable> object);
std::shared_ptr<Waitable> WaitableOf(HANDLE handle);

template <typename T>
std::shared_ptr<T> WaitableAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(WaitableOf(handle));
}

// Events and mutexes share one name space per process. With the names lock held.
std::mutex& NamesLock();
std::shared_ptr<Waitable> FindNamed(const std::string& name);
void AddNamed(const std::string& name, const std::shared_ptr<Waitable>& object);

// With the names lock held: when an object has the name, *handle is a new handle on it (with
// ERROR_ALREADY_EXISTS), or null when it is not a T (ERROR_INVALID_HANDLE), and the result is
// true; false when no object has the name.
template <typename T>
bool OpenNamed(const std::string& name, HANDLE* handle) {
  std::shared_ptr<Waitable> found = FindNamed(name);
  if (!found) return false;
  if (!std::dynamic_pointer_cast<T>(found)) {
    *handle = nullptr;
    SetLastError(ERROR_INVALID_HANDLE);
    return true;
  }
  *handle = NewWaitableHandle(found);
  SetLastError(ERROR_ALREADY_EXISTS);
  return true;
}

// At a started thread's end, with the waits lock held: the mutexes it still owns are abandoned.
void AbandonMutexesOfThisThread(DWORD tid);

// The calling thread's id (GetCurrentThreadId).
DWORD ThisThread();

}  // namespace win::kernel
