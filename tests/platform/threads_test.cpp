// Threads, events, mutexes and critical sections on the headless test clock: waits of started
// threads wait for the test to move time (no real time passes), waits of the test's own thread
// are time passing; and a named mutex seen from a second process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/backend/headless/headless.h"
#include "platform/backend/waits.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/time.h"
#include "platform/user/user.h"
#include "tests/support/not_implemented.h"
#include "tests/support/temp_dir.h"

using namespace win;

namespace {

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &platform::InstallHeadlessBackend();
    backend_->SetClock(1000000);
    start_ = RealMs();
  }
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
    // Nothing here takes real time: every time-out ran on the test clock.
    if (timed_) {
      EXPECT_LT(RealMs() - start_, 1000);
    }
    platform::InstallHeadlessBackend();
  }
  HANDLE Keep(HANDLE h) {
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    return h;
  }
  HANDLE Event(bool manual, bool set) { return Keep(CreateEventA(nullptr, manual, set, nullptr)); }
  HANDLE Start(LPTHREAD_START_ROUTINE routine, void* parameter) {
    return Keep(CreateThread(nullptr, 0, routine, parameter, 0, nullptr));
  }
  DWORD ExitCode(HANDLE thread) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    return code;
  }
  // The started threads are all waiting (or have ended); a thread that never gets there fails
  // the test instead of hanging it.
  void Settle() { ASSERT_TRUE(backend_->SettleThreads()); }
  DWORD Now() { return timeGetTime(); }

  platform::HeadlessBackend* backend_ = nullptr;
  std::vector<HANDLE> handles_;
  static int64_t RealMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
  }
  int64_t start_ = 0;
  bool timed_ = true;
};

struct EventCase {
  const char* name;
  std::vector<std::pair<bool, bool>> events;  // manual reset, initially set
  std::vector<int> wait;                      // indices of the events waited on
  bool all;
  DWORD ms;
  DWORD result;
  DWORD passed;             // test-clock milliseconds the wait took
  std::vector<bool> after;  // each event's state after the wait
};

TEST_F(ThreadsTest, EventWaitsOfTheTestsOwnThreadAreTimePassing) {
  const EventCase cases[] = {
      {"manual, set: stays set", {{true, true}}, {0}, false, 0, WAIT_OBJECT_0, 0, {true}},
      {"automatic, set: the wait takes the signal", {{false, true}}, {0}, false, 0, WAIT_OBJECT_0, 0, {false}},
      {"not set, poll", {{true, false}}, {0}, false, 0, WAIT_TIMEOUT, 0, {false}},
      {"not set, 250 ms", {{false, false}}, {0}, false, 250, WAIT_TIMEOUT, 250, {false}},
      {"any: the first set one", {{false, false}, {false, true}, {false, true}}, {0, 1, 2}, false, 100,
       WAIT_OBJECT_0 + 1, 0, {false, false, true}},
      {"all: one not set takes nothing", {{false, true}, {true, false}}, {0, 1}, true, 40, WAIT_TIMEOUT, 40,
       {true, false}},
      {"all set: takes every automatic one", {{false, true}, {true, true}}, {0, 1}, true, INFINITE, WAIT_OBJECT_0,
       0, {false, true}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HANDLE> events, waited;
    for (auto [manual, set] : c.events) events.push_back(Event(manual, set));
    for (int i : c.wait) waited.push_back(events[i]);
    DWORD before = Now();
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), c.all, c.ms), c.result);
    EXPECT_EQ(Now() - before, c.passed);
    for (size_t i = 0; i < events.size(); ++i)
      EXPECT_EQ(WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0, c.after[i]) << "event " << i;
  }

  HANDLE event = Event(true, true);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // Bad calls fail, and say why.
  HANDLE file_like = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_EQ(WaitForSingleObject(file_like, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(file_like));
  EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE twice[] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A named event is one per process.
  HANDLE named = Keep(CreateEventA(nullptr, TRUE, FALSE, "threads test event"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE again = Keep(CreateEventA(nullptr, FALSE, TRUE, "threads test event"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetEvent(again);
  EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0) << "manual, as first made";
}

DWORD WaitFourSeconds(void* event) { return WaitForSingleObject(static_cast<HANDLE>(event), 4000); }

TEST_F(ThreadsTest, AStartedThreadWaitsForTheTestClock) {
  HANDLE event = Event(true, false);
  HANDLE thread = Start(WaitFourSeconds, event);
  Settle();
  EXPECT_EQ(ExitCode(thread), STILL_ACTIVE);
  backend_->AdvanceClock(3999000);
  EXPECT_EQ(ExitCode(thread), STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  backend_->AdvanceClock(1000);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(thread), WAIT_TIMEOUT);

  // Signalled, the thread's wait ends at once; the thread's result is its exit code.
  HANDLE second = Start(WaitFourSeconds, event);
  Settle();
  DWORD before = Now();
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(second), WAIT_OBJECT_0);
  EXPECT_EQ(Now(), before);
}

struct Poller {
  HANDLE stop;
  std::atomic<int> passes{0};
  std::vector<DWORD> times;
  DWORD id = 0;
};

DWORD PollEvery100Ms(void* p) {
  auto* poller = static_cast<Poller*>(p);
  poller->id = GetCurrentThreadId();
  while (WaitForSingleObject(poller->stop, 0) == WAIT_TIMEOUT) {
    poller->times.push_back(timeGetTime());
    ++poller->passes;
    Sleep(100);
  }
  return 77;
}

TEST_F(ThreadsTest, TheTestsWaitsPassTimeThroughTheThreadsDeadlines) {
  Poller poller;
  poller.stop = Event(true, false);
  DWORD id = 0;
  HANDLE thread = Keep(CreateThread(nullptr, 0, PollEvery100Ms, &poller, 0, &id));
  Settle();
  EXPECT_EQ(poller.passes, 1);
  EXPECT_EQ(poller.id, id);

  // The test's wait on the thread is a second of time: the thread polls at each 100 ms on the way.
  DWORD start = Now();
  EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_TIMEOUT);
  EXPECT_EQ(Now() - start, 1000u);
  EXPECT_EQ(poller.passes, 11);
  for (size_t i = 0; i < poller.times.size(); ++i) EXPECT_EQ(poller.times[i] - start, 100 * i) << "pass " << i;

  // So does moving the clock, and Sleep.
  backend_->AdvanceClock(250000);
  EXPECT_EQ(poller.passes, 13);
  Sleep(50);
  EXPECT_EQ(poller.passes, 14);

  // Asked to stop, it ends at its next pass; the test's wait takes just that long.
  SetEvent(poller.stop);
  start = Now();
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(Now() - start, 100u);
  EXPECT_EQ(ExitCode(thread), 77u);
}

DWORD ExitsEarly(void* p) {
  struct Local {
    bool* flag;
    ~Local() { *flag = true; }
  } local{static_cast<bool*>(p)};
  ExitThread(5);
}

DWORD Forever(void* event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 1;
}

TEST_F(ThreadsTest, ExitThreadAndTerminateThread) {
  bool unwound = false;
  HANDLE early = Start(ExitsEarly, &unwound);
  EXPECT_EQ(WaitForSingleObject(early, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(early), 5u);
  EXPECT_TRUE(unwound);

  // Let go, a thread reads as ended with the code given and runs on to its own end.
  HANDLE release = Event(true, false);
  HANDLE stuck = Start(Forever, release);
  Settle();
  EXPECT_TRUE(TerminateThread(stuck, 9));
  EXPECT_EQ(WaitForSingleObject(stuck, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(stuck), 9u);
  EXPECT_EQ(backend_->SettleThreads(), true);
  SetEvent(release);
  Settle();
  EXPECT_EQ(platform::waits::EnrolledThreads(), 0);
  EXPECT_EQ(ExitCode(stuck), 9u);

  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  {
    testing_support::ExpectNotImplemented suspended("kernel: CreateThread with creation flags");
    EXPECT_EQ(CreateThread(nullptr, 0, Forever, release, 0x4 /* suspended */, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  }
}

struct Contender {
  HANDLE mutex;
  DWORD ms;
  DWORD result = 0;
  bool release = true;
};

DWORD TakeMutex(void* p) {
  auto* c = static_cast<Contender*>(p);
  c->result = WaitForSingleObject(c->mutex, c->ms);
  if (c->release && (c->result == WAIT_OBJECT_0 || c->result == WAIT_ABANDONED_0)) ReleaseMutex(c->mutex);
  return c->result;
}

TEST_F(ThreadsTest, MutexesAreOwnedRecursivelyAndAbandonedByTheirOwnersEnd) {
  HANDLE mutex = Keep(CreateMutexA(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner takes it again";
  // Another thread waits its 300 ms in vain while this one holds it twice.
  Contender waiting{mutex, 300};
  HANDLE thread = Start(TakeMutex, &waiting);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(waiting.result, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  Contender still{mutex, 0};
  EXPECT_EQ(WaitForSingleObject(Start(TakeMutex, &still), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(still.result, WAIT_TIMEOUT) << "held once more";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A thread that ends owning it abandons it: the next owner hears so, once.
  Contender keeper{mutex, INFINITE, 0, false};
  EXPECT_EQ(WaitForSingleObject(Start(TakeMutex, &keeper), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(keeper.result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Names: the same mutex again, and not an event's name.
  const std::string name = "threads test mutex " + std::to_string(getpid());
  Keep(CreateMutexA(nullptr, TRUE, name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE same = Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(ReleaseMutex(same)) << "one mutex behind both handles";
  Keep(CreateEventA(nullptr, TRUE, FALSE, "threads test name"));
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "threads test name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

struct Counter {
  CRITICAL_SECTION section;
  HANDLE entered;
  int value = 0;
};

DWORD CountInside(void* p) {
  auto* c = static_cast<Counter*>(p);
  EnterCriticalSection(&c->section);
  ++c->value;
  LeaveCriticalSection(&c->section);
  return 0;
}

TEST_F(ThreadsTest, CriticalSectionsAreRecursiveAndKeepOthersOut) {
  Counter counter;
  InitializeCriticalSection(&counter.section);
  EnterCriticalSection(&counter.section);
  EnterCriticalSection(&counter.section);
  HANDLE thread = Start(CountInside, &counter);
  Settle();
  EXPECT_EQ(counter.value, 0);
  LeaveCriticalSection(&counter.section);
  Settle();
  EXPECT_EQ(counter.value, 0) << "still held once";
  LeaveCriticalSection(&counter.section);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter.value, 1);
  DeleteCriticalSection(&counter.section);
}

DWORD PumpUntilQuit(void* count) {
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) ++*static_cast<std::atomic<int>*>(count);
  return static_cast<DWORD>(m.wParam);
}

TEST_F(ThreadsTest, ThreadsWaitingForMessagesSettle) {
  // Two started threads wait for messages: one in the backend's wait, the other beside it.
  std::atomic<int> first{0}, second{0};
  DWORD ids[2] = {0, 0};
  HANDLE threads[2] = {Keep(CreateThread(nullptr, 0, PumpUntilQuit, &first, 0, &ids[0])),
                       Keep(CreateThread(nullptr, 0, PumpUntilQuit, &second, 0, &ids[1]))};
  Settle();
  backend_->AdvanceClock(1000000);
  for (DWORD id : ids) ASSERT_TRUE(PostThreadMessageA(id, WM_USER, 0, 0));
  Settle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  for (DWORD id : ids) ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 3, 0));
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(threads[0]), 3u);
  EXPECT_EQ(ExitCode(threads[1]), 3u);
}

// --- A second process ------------------------------------------------------------------------------

// The second process is this program again: before the tests start it does what the environment
// asks and ends. "probe" opens the mutex and reports; "hold" opens and owns it until killed.
const bool g_child = [] {
  const char* mode = std::getenv("VTRL_MUTEX_CHILD");
  const char* name = std::getenv("VTRL_MUTEX_NAME");
  if (!mode || !name) return false;
  std::string n = name;
  bool hold = std::string(mode) == "hold";
  HANDLE m = CreateMutexA(nullptr, hold, n.c_str());
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  DWORD wait = hold ? 0 : WaitForSingleObject(m, 0);
  std::printf("%s %s %lu\n", m ? "open" : "failed", existed ? "existed" : "new", static_cast<unsigned long>(wait));
  std::fflush(stdout);
  if (hold) pause();
  _exit(0);
}();

class NamedMutexTest : public ThreadsTest {
 protected:
  void SetUp() override {
    ThreadsTest::SetUp();
    timed_ = false;  // starting the second process takes real time
    setenv("XDG_RUNTIME_DIR", runtime_.str().c_str(), 1);
  }
  void TearDown() override {
    if (holder_ > 0) Kill();
    unsetenv("XDG_RUNTIME_DIR");
    ThreadsTest::TearDown();
  }
  // Starts the second process; its first line of output comes back.
  pid_t Spawn(const char* mode, const std::string& name, std::string* line) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string mode_env = std::string("VTRL_MUTEX_CHILD=") + mode;
    std::string name_env = "VTRL_MUTEX_NAME=" + name;  // any bytes but NUL
    std::string runtime_env = "XDG_RUNTIME_DIR=" + runtime_.str();
    std::vector<char*> env = {mode_env.data(), name_env.data(), runtime_env.data(), nullptr};
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    line->clear();
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') *line += c;
    close(out[0]);
    return pid;
  }
  std::string Probe(const std::string& name) {
    std::string line;
    pid_t pid = Spawn("probe", name, &line);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return line;
  }
  void Kill() {
    kill(holder_, SIGKILL);
    int status = 0;
    waitpid(holder_, &status, 0);
    holder_ = -1;
  }

  testing_support::TempDir runtime_;
  pid_t holder_ = -1;
};

TEST_F(NamedMutexTest, ASecondProcessSeesTheNameAndItsOwner) {
  // A whole command line, quotes, slashes, dots and a code page 932 character and all.
  const std::string name =
      "\"C:\\Game\\vtrl.exe\" ../../etc/passwd * ? \x83\x65\x83\x58\x83\x67 " + std::to_string(getpid());
  const std::string wait0 = std::to_string(WAIT_OBJECT_0), timeout = std::to_string(WAIT_TIMEOUT);
  EXPECT_EQ(Probe(name), "open new " + wait0);

  HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(Probe(name), "open existed " + timeout) << "owned here";
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(Probe(name), "open existed " + wait0) << "open here, owned by nobody";
  EXPECT_EQ(Probe(name + "x"), "open new " + wait0) << "another name";
  CloseHandle(mutex);
  EXPECT_EQ(Probe(name), "open new " + wait0) << "closed here";

  // Held by a process that is then killed: the name and its ownership go with it.
  std::string line;
  holder_ = Spawn("hold", name, &line);
  ASSERT_EQ(line, "open new 0");
  mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  DWORD before = Now();
  EXPECT_EQ(WaitForSingleObject(mutex, 200), WAIT_TIMEOUT) << "a wait on the test clock";
  EXPECT_EQ(Now() - before, 200u);
  CloseHandle(mutex);
  Kill();
  mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);

  // The folder holds hashed names only.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime_.path())) {
    std::string file = entry.path().filename().string();
    EXPECT_TRUE(file == "vtrl-mutexes" || file.find_first_not_of("0123456789abcdef.lock") == std::string::npos) << file;
  }
}

}  // namespace
