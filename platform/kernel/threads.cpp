// Threads, events, waits and critical sections. All their state is under the waits lock, so a
// wait for several objects looks at them, and takes them, at one moment.
#include "platform/kernel/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/backend/waits.h"
#include "platform/kernel/sync.h"
#include "platform/win/not_implemented.h"

namespace win {

namespace kernel {

namespace {

// The handle's share in a waitable object. Several handles can share one object, and closing one
// drops only its own reference, so the object lives while another handle, a wait in progress or
// the running thread still holds it.
class WaitableHandle : public KernelObject {
 public:
  explicit WaitableHandle(std::shared_ptr<Waitable> object) : object(std::move(object)) {}
  std::shared_ptr<Waitable> object;
};

// Holds weak references, so a name alone does not keep its object alive. The map is never
// destroyed, so threads still running while the process exits can use it. NamesLock guards it.
std::map<std::string, std::weak_ptr<Waitable>>& Names() {
  static auto* names = new std::map<std::string, std::weak_ptr<Waitable>>;
  return *names;
}

}  // namespace

HANDLE NewWaitableHandle(std::shared_ptr<Waitable> object) {
  return Register(new WaitableHandle(std::move(object)));
}

// Copies the shared pointer out, so the caller can go on using the object after the handle is
// closed. The result is null when the handle's object is not a waitable one.
std::shared_ptr<Waitable> WaitableOf(HANDLE handle) {
  std::shared_ptr<Waitable> object;
  WithObject(handle, [&](KernelObject& o) {
    if (auto* h = dynamic_cast<WaitableHandle*>(&o)) object = h->object;
  });
  return object;
}

std::mutex& NamesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// The caller holds NamesLock. An entry whose object has died is erased here and answered as not
// found, which leaves the name free for a new object.
std::shared_ptr<Waitable> FindNamed(const std::string& name) {
  auto it = Names().find(name);
  if (it == Names().end()) return nullptr;
  std::shared_ptr<Waitable> object = it->second.lock();
  if (!object) Names().erase(it);
  return object;
}

// Replaces whatever the name referred to, so look the name up first, under the same hold of
// NamesLock.
void AddNamed(const std::string& name, const std::shared_ptr<Waitable>& object) { Names()[name] = object; }

DWORD ThisThread() { return static_cast<DWORD>(::gettid()); }

}  // namespace kernel

using kernel::Waitable;
namespace waits = platform::waits;

namespace {

// INFINITE is tested first, as it would otherwise count as a wait of about 49.7 days. Widening
// before the multiplication matters: 5,000,000 ms is 5,000,000,000 microseconds, more than 32 bits
// hold.
uint64_t DeadlineAfter(DWORD ms) {
  if (ms == INFINITE) return waits::kNoDeadline;
  return platform::CurrentBackend().ClockMicroseconds() + uint64_t{ms} * 1000;
}

// --- Threads ---------------------------------------------------------------------------------------

class ThreadObject : public Waitable {
 public:
  // Nothing sets ended back to false, so the handle stays signalled for every later wait.
  bool Ready(DWORD) override { return ended; }

  // Stays 0 until the new thread fills it in; CreateThread waits for that.
  DWORD id = 0;
  bool ended = false;  // also when let go by TerminateThread
  DWORD exit_code = STILL_ACTIVE;
  std::condition_variable started;  // the id is known
};

// Passes from CreateThread to the new thread, which frees it. CreateThread deletes it itself only
// when no thread could be started.
struct Launch {
  std::shared_ptr<ThreadObject> thread;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  waits::Sleeper* sleeper;
};

// Carries the exit code to ThreadEnd, whether the routine returned it or ExitThread set it before
// unwinding.
thread_local DWORD t_exit_code = 0;

// Runs when the thread's routine returns or ExitThread unwinds it.
struct ThreadEnd {
  ThreadObject& thread;
  // Mutexes are abandoned and the end is marked under one hold of the lock, so no wait sees one
  // without the other. An exit code already given by TerminateThread is kept: terminated with 7
  // and later returning 0, the thread still reports 7.
  ~ThreadEnd() {
    platform::CurrentBackend().ThreadEnding();
    std::lock_guard<std::mutex> lock(waits::Mutex());
    kernel::AbandonMutexesOfThisThread(thread.id);
    if (!thread.ended) {
      thread.ended = true;
      thread.exit_code = t_exit_code;
    }
    waits::Leave();
  }
};

void* RunThread(void* p) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(p));
  std::shared_ptr<ThreadObject> thread = launch->thread;
  waits::Adopt(launch->sleeper);
  {
    // CreateThread holds this lock from before the thread starts until it waits on started, so the
    // notification cannot come too early and be missed.
    std::lock_guard<std::mutex> lock(waits::Mutex());
    thread->id = kernel::ThisThread();
    thread->started.notify_all();
  }
  // Declared after the shared pointer, so it is destroyed first, while the thread object is
  // certain to exist.
  ThreadEnd end{*thread};
  t_exit_code = launch->start(launch->parameter);
  return nullptr;
}

// --- Events ----------------------------------------------------------------------------------------

class EventObject : public Waitable {
 public:
  EventObject(bool manual, bool signalled) : manual(manual), signalled(signalled) {}
  bool Ready(DWORD) override { return signalled; }
  // Runs under the waits lock together with Ready, so one setting of an auto-reset event releases
  // a single wait. False means the object was not abandoned.
  bool Take(DWORD) override {
    if (!manual) signalled = false;
    return false;
  }

  const bool manual;
  bool signalled;
};

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) {
    platform::NotImplemented("kernel", "CreateThread with creation flags other than STACK_SIZE_PARAM_IS_A_RESERVATION",
                             "no thread is made");
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  auto launch = std::make_unique<Launch>(Launch{thread, start, parameter, nullptr});

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // A size asked for is a least size: frames here are not the size they were on Windows.
  size_t standard = 0;
  pthread_attr_getstacksize(&attributes, &standard);
  // Rounds up to whole pages: with 4096-byte pages, 10,000,000 becomes 2442 pages, or 10,002,432
  // bytes. A request of 0, or one no larger than the default, leaves the default in place.
  if (stack_size > standard) {
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    pthread_attr_setstacksize(&attributes, (stack_size + page - 1) / page * page);
  }

  std::unique_lock<std::mutex> lock(waits::Mutex());
  launch->sleeper = waits::Enroll();
  // Once the thread has started it may free this at any moment, so only the failure path below may
  // touch it.
  Launch* handed = launch.release();
  pthread_t native;
  int error = pthread_create(&native, &attributes, RunThread, handed);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    waits::Dismiss(handed->sleeper);
    delete handed;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The id is the one the thread itself answers (GetCurrentThreadId there).
  thread->started.wait(lock, [&] { return thread->id != 0; });
  if (thread_id) *thread_id = thread->id;
  // The thread may already have ended by now; the local reference keeps its object, and the new
  // handle is then signalled from the start.
  lock.unlock();
  return kernel::NewWaitableHandle(thread);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  auto thread = kernel::WaitableAs<ThreadObject>(handle);
  if (!thread || !exit_code) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(waits::Mutex());
  *exit_code = thread->exit_code;
  return TRUE;
}

void ExitThread(DWORD exit_code) {
  t_exit_code = exit_code;
  // Unwinds the thread's stack, so its locals and the thread's end (ThreadEnd) run.
  pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE handle, DWORD exit_code) {
  auto thread = kernel::WaitableAs<ThreadObject>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::unique_lock<std::mutex> lock(waits::Mutex());
  if (thread->id == kernel::ThisThread()) {
    // ThreadEnd takes this same lock during the unwinding, so keeping it here would deadlock.
    lock.unlock();
    ExitThread(exit_code);
  }
  // A thread that has already ended keeps its exit code, and the call still succeeds.
  if (!thread->ended) {
    thread->ended = true;
    thread->exit_code = exit_code;
    waits::ChangedLocked();
  }
  return TRUE;
}

// --- Waits -----------------------------------------------------------------------------------------

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive through the wait, even if another thread closes the
  // handles.
  std::vector<std::shared_ptr<Waitable>> objects(count);
  uint32_t poll = 0;
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = kernel::WaitableOf(handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of one object twice could never be satisfied the way it reads.
    for (DWORD j = 0; wait_all && j < i; ++j) {
      if (objects[j] == objects[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
    // Keeps the shortest non-zero interval: 0, 50 and 20 give 20. It stays 0 when no object asks
    // for polling.
    uint32_t p = objects[i]->PollMs();
    if (p && (!poll || p < poll)) poll = p;
  }
  const DWORD tid = kernel::ThisThread();
  DWORD result = WAIT_TIMEOUT;
  // Tests and takes in one step under the waits lock. The result stays WAIT_TIMEOUT unless this
  // succeeds.
  auto ready = [&] {
    if (wait_all) {
      for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]->Ready(tid)) {
          // Nothing is taken until all are ready. If objects 0 and 1 are ready but 2 is not, those
          // two are told that their readiness goes unused.
          for (DWORD j = 0; j < i; ++j) objects[j]->Forgo();
          return false;
        }
      }
      result = WAIT_OBJECT_0;
      // Take comes first in the condition so that it runs for each object, even after an abandoned
      // one is found. The first abandoned index is reported: 1 and 3 give 0x81.
      for (DWORD i = 0; i < count; ++i)
        if (objects[i]->Take(tid) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
      return true;
    }
    // The lowest ready index wins and the others are left untaken. Index 2 gives 2, or 0x82 if
    // abandoned.
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->Ready(tid)) {
        result = (objects[i]->Take(tid) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        return true;
      }
    }
    return false;
  };
  std::unique_lock<std::mutex> lock(waits::Mutex());
  // A zero time-out looks once and does not sleep.
  if (ms == 0)
    ready();
  else
    waits::Wait(lock, DeadlineAfter(ms), ready, poll);
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) { return WaitForMultipleObjects(1, &handle, FALSE, ms); }

// --- Events ----------------------------------------------------------------------------------------

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return kernel::NewWaitableHandle(std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE));
  }
  // Held across lookup and adding, so two threads asking for one new name cannot each make an
  // event.
  std::lock_guard<std::mutex> names(kernel::NamesLock());
  HANDLE handle = nullptr;
  // An existing event keeps its own reset mode and state; the arguments given here are ignored.
  if (kernel::OpenNamed<EventObject>(name, &handle)) return handle;
  auto event = std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE);
  kernel::AddNamed(name, event);
  SetLastError(ERROR_SUCCESS);
  return kernel::NewWaitableHandle(event);
}

namespace {

BOOL SetEventState(HANDLE handle, bool signalled) {
  auto event = kernel::WaitableAs<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(waits::Mutex());
  event->signalled = signalled;
  // Only setting can satisfy a wait, so a reset wakes nobody.
  if (signalled) waits::ChangedLocked();
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE handle) { return SetEventState(handle, true); }
BOOL ResetEvent(HANDLE handle) { return SetEventState(handle, false); }

// --- Critical sections -------------------------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->owner = 0;
  section->depth = 0;
  section->waiters = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD me = kernel::ThisThread();
  std::unique_lock<std::mutex> lock(waits::Mutex());
  // Entering again by the owner only counts up, and each entry needs its own leave.
  if (section->owner == me) {
    ++section->depth;
    return;
  }
  if (section->owner != 0) {
    ++section->waiters;
    // The condition is checked under the lock, which is still held when ownership is taken below,
    // so no other thread can slip in between.
    waits::Wait(lock, waits::kNoDeadline, [&] { return section->owner == 0; });
    --section->waiters;
  }
  section->owner = me;
  section->depth = 1;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  std::lock_guard<std::mutex> lock(waits::Mutex());
  // Leaving a section this thread does not hold would let two threads in.
  if (section->owner != kernel::ThisThread() || section->depth <= 0) return;
  // Only the outermost leave frees the section: from depth 2 it drops to 1 and stays owned.
  // Sleepers are woken only if some are counted.
  if (--section->depth == 0) {
    section->owner = 0;
    if (section->waiters > 0) waits::ChangedLocked();
  }
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { InitializeCriticalSection(section); }

}  // namespace win
