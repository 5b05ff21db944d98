// The single-instance check: a mutex named after the whole command line.
#pragma once

#include "platform/win/types.h"

enum class InstanceCheck { First, AnotherRuns };

// Creates the mutex of the command line (at most 259 characters) and takes it. Another copy
// with the same command line holds it: the handle is closed and AnotherRuns comes back. A mutex
// that cannot be made at all is no other copy: the game starts without one and says so in the
// log.
InstanceCheck TakeInstanceMutex(const char* command_line, win::HANDLE* mutex);
