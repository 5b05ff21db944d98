// The single-instance check.
#include "game/shell/single_instance.h"

#include <string>

#include "engine/files/log.h"
#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "platform/win/using.h"

InstanceCheck TakeInstanceMutex(const char* command_line, HANDLE* mutex) {
  *mutex = nullptr;
  std::string name = command_line ? command_line : "";
  if (name.size() > 259) name.resize(259);
  HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
  if (!h) {
    // Not knowing is no reason to refuse the player: another copy would have had the mutex.
    WriteLog("%s", "The single-instance mutex could not be created; starting without it.");
    return InstanceCheck::First;
  }
  // A mutex left by a copy that ended without letting go (a crash) is ours now.
  DWORD taken = WaitForSingleObject(h, 0);
  if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED_0) {
    CloseHandle(h);
    return InstanceCheck::AnotherRuns;
  }
  *mutex = h;
  return InstanceCheck::First;
}
