// Kernel objects behind HANDLEs (files, finds; later mutexes, threads, events). A handle is the
// object's address, but only addresses in the live table count, so a stale or made-up handle
// is an error, never a wild pointer.
#pragma once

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

template <typename T>
T* LookupAs(HANDLE handle) {
  return dynamic_cast<T*>(Lookup(handle));
}

// The Win32 error number for an errno value.
DWORD ErrorFromErrno(int error);

}  // namespace win::kernel
