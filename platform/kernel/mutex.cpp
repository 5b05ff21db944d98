// Mutexes. A named one is seen by the other processes of the user through a lock file named by a
// hash of the name (a name is any code page 932 text, the whole command line for instance, so it
// never goes into a path itself), in a folder of the user's own:
// - byte 0 is held shared by every process that has the name open, so creating the name finds it
//   existing when an exclusive lock on that byte is refused;
// - byte 1 is held exclusively by the process whose thread owns the mutex.
// The locks are open-file-description locks: the system drops them when the last handle of the
// name in a process closes or the process ends, however it ends. The files are left in place;
// removing one could race with a process that has it open but not yet locked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend/waits.h"
#include "platform/kernel/object.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/threads.h"

namespace win {

namespace waits = platform::waits;

namespace {

constexpr off_t kOpenByte = 0;
constexpr off_t kOwnerByte = 1;
// Another process may release the mutex at any time: a waiter looks again this often.
constexpr uint32_t kPollMs = 10;

bool LockByte(int fd, off_t at, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

class MutexObject : public kernel::Waitable, public std::enable_shared_from_this<MutexObject> {
 public:
  ~MutexObject() override {
    if (fd >= 0) ::close(fd);
  }

  bool Ready(DWORD tid) override {
    if (owner == tid) return true;
    if (owner != 0) return false;
    if (fd < 0 || process_owns) return true;
    process_owns = LockByte(fd, kOwnerByte, F_WRLCK, false);
    return process_owns;
  }
  bool Take(DWORD tid) override;
  void Forgo() override {
    if (owner == 0) LetProcessGo();
  }
  uint32_t PollMs() const override { return fd >= 0 ? kPollMs : 0; }

  // With the waits lock held.
  void Release() {
    owner = 0;
    count = 0;
    LetProcessGo();
  }
  void LetProcessGo() {
    if (process_owns) LockByte(fd, kOwnerByte, F_UNLCK, false);
    process_owns = false;
  }

  DWORD owner = 0;
  LONG count = 0;
  bool abandoned = false;
  int fd = -1;                // the name's lock file
  bool process_owns = false;  // this process holds the owner byte
};

// The mutexes each thread owns, so that its end abandons them.
thread_local std::vector<std::weak_ptr<MutexObject>> t_owned;

bool MutexObject::Take(DWORD tid) {
  if (owner == tid) {
    ++count;
    return false;
  }
  owner = tid;
  count = 1;
  t_owned.push_back(weak_from_this());
  bool was_abandoned = abandoned;
  abandoned = false;
  return was_abandoned;
}

void Forget(MutexObject* mutex) {
  for (auto it = t_owned.begin(); it != t_owned.end();) {
    std::shared_ptr<MutexObject> m = it->lock();
    it = (!m || m.get() == mutex) ? t_owned.erase(it) : it + 1;
  }
}

// The folder of the lock files: the user's runtime folder, else one of the user's own in /tmp.
// A folder that is not the user's own (another user made it first) is refused.
bool LockFolder(std::string* folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::vector<std::string> parts;
  if (runtime && runtime[0] == '/') {
    parts = {std::string(runtime) + "/vtrl-mutexes"};
  } else {
    std::string base = "/tmp/vtrl-" + std::to_string(::getuid());
    parts = {base, base + "/mutexes"};
  }
  for (const std::string& part : parts) {
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::lstat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
      return false;
  }
  *folder = parts.back();
  return true;
}

// FNV-1a, 128 bits: the file name of a mutex name.
std::string NameHash(const std::string& name) {
  unsigned __int128 hash = (static_cast<unsigned __int128>(0x6c62272e07bb0142ull) << 64) | 0x62b821756295c58dull;
  const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13Bu;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= prime;
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int shift = 124; shift >= 0; shift -= 4) out += digits[static_cast<unsigned>(hash >> shift) & 15];
  return out;
}

// Opens the name's lock file and takes the open byte. *existed: another process has it open.
// The initial owner (when new) takes the owner byte before the others can see the name.
int OpenName(const std::string& name, bool take_owner, bool* existed, bool* owns) {
  std::string folder;
  if (!LockFolder(&folder)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  std::string path = folder + "/" + NameHash(name) + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(kernel::ErrorFromErrno(errno));
    return -1;
  }
  *owns = false;
  if (LockByte(fd, kOpenByte, F_WRLCK, false)) {
    // Alone with the name: take ownership, then share the open byte (one atomic change).
    *existed = false;
    if (take_owner) *owns = LockByte(fd, kOwnerByte, F_WRLCK, false);
    if (LockByte(fd, kOpenByte, F_RDLCK, false)) return fd;
  } else if (errno == EAGAIN || errno == EACCES) {
    // Others have it open; one that is creating it holds the byte only for a moment.
    *existed = true;
    if (LockByte(fd, kOpenByte, F_RDLCK, true)) return fd;
  }
  SetLastError(kernel::ErrorFromErrno(errno));
  ::close(fd);
  return -1;
}

}  // namespace

namespace kernel {

void AbandonMutexesOfThisThread(DWORD tid) {
  for (std::weak_ptr<MutexObject>& weak : t_owned) {
    std::shared_ptr<MutexObject> m = weak.lock();
    if (m && m->owner == tid) {
      m->Release();
      m->abandoned = true;
    }
  }
  t_owned.clear();
  waits::ChangedLocked();
}

}  // namespace kernel

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  const DWORD me = kernel::ThisThread();
  auto take = [&](MutexObject& m) {
    std::lock_guard<std::mutex> lock(waits::Mutex());
    m.Ready(me);
    m.Take(me);
  };
  if (!name || !*name) {
    auto mutex = std::make_shared<MutexObject>();
    if (initial_owner) take(*mutex);
    SetLastError(ERROR_SUCCESS);
    return kernel::NewWaitableHandle(mutex);
  }
  std::lock_guard<std::mutex> names(kernel::NamesLock());
  HANDLE handle = nullptr;
  if (kernel::OpenNamed<MutexObject>(name, &handle)) return handle;
  bool existed = false, owns = false;
  int fd = OpenName(name, initial_owner != FALSE, &existed, &owns);
  if (fd < 0) return nullptr;
  auto mutex = std::make_shared<MutexObject>();
  mutex->fd = fd;
  if (owns) {
    mutex->process_owns = true;
    take(*mutex);
  }
  kernel::AddNamed(name, mutex);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return kernel::NewWaitableHandle(mutex);
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = kernel::WaitableAs<MutexObject>(handle);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(waits::Mutex());
  if (mutex->owner != kernel::ThisThread()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--mutex->count == 0) {
    mutex->Release();
    Forget(mutex.get());
    waits::ChangedLocked();
  }
  return TRUE;
}

}  // namespace win
