/*
 * Keeps a process-wide set of live object addresses and answers whether a handle is in it.
 * Register puts an address in, Lookup and WithObject test membership, Unregister takes it out, and
 * all four hold one lock while they touch the set. ErrorFromErrno stands apart from the table.
 */
#include "platform/kernel/object.h"

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "platform/win/errors.h"

namespace win::kernel {

namespace {
std::mutex g_lock;
// Built on first call, so registering during static initialization finds a constructed set.
std::unordered_set<KernelObject*>& Table() {
  static std::unordered_set<KernelObject*> table;
  return table;
}
}  // namespace

HANDLE Register(KernelObject* object) {
  std::lock_guard<std::mutex> lock(g_lock);
  Table().insert(object);
  return reinterpret_cast<HANDLE>(object);
}

KernelObject* Lookup(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto* object = reinterpret_cast<KernelObject*>(handle);
  return Table().count(object) ? object : nullptr;
}

// The lock is not recursive: use must not call Register, Lookup, Unregister or WithObject, or the
// thread deadlocks.
bool WithObject(HANDLE handle, const std::function<void(KernelObject&)>& use) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto* object = reinterpret_cast<KernelObject*>(handle);
  if (!Table().count(object)) return false;
  use(*object);
  return true;
}

KernelObject* Unregister(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto* object = reinterpret_cast<KernelObject*>(handle);
  // When two threads unregister one handle, a single erase succeeds, so one caller gets the
  // pointer to delete.
  return Table().erase(object) ? object : nullptr;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    // An errno not listed, such as EIO, ends here.
    default: return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace win::kernel
