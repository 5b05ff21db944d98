// Kernel objects behind HANDLEs (files, finds, threads, events, mutexes). A handle is the
// object's address, but only addresses in the live table count, so a stale or made-up handle
// is an error, never a wild pointer.
#pragma once

#include <functional>

#include "platform/win/types.h"

namespace win::kernel {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

HANDLE Register(KernelObject* object);
// The live object behind a handle, or null.
KernelObject* Lookup(HANDLE handle);
// Takes the object out of the table (the caller deletes it); null when the handle is not live.
KernelObject* Unregister(HANDLE handle);

// Calls use with the live object behind a handle while the table is locked, so that a CloseHandle
// on another thread cannot delete it meanwhile (use must not take another handle's lock); false
// when the handle is not live.
bool WithObject(HANDLE handle, const std::function<void(KernelObject&)>& use);

template <typename T>
T* LookupAs(HANDLE handle) {
  return dynamic_cast<T*>(Lookup(handle));
}

// The Win32 error number for an errno value.
DWORD ErrorFromErrno(int error);

}  // namespace win::kernel
