#include "platform/backend/backend.h"

#include <mutex>

#include "platform/backend/headless/headless.h"
#include "platform/backend/waits.h"

namespace platform {

namespace {
std::mutex g_install_lock;
std::unique_ptr<Backend> g_backend;
}  // namespace

Backend& CurrentBackend() {
  std::lock_guard<std::mutex> lock(g_install_lock);
  if (!g_backend) g_backend = std::make_unique<HeadlessBackend>();
  return *g_backend;
}

void InstallBackend(std::unique_ptr<Backend> backend) {
  // No wait looks at the clock while it changes hands; the waits then look at the new one.
  std::unique_lock<std::mutex> waits_lock(waits::Mutex());
  std::lock_guard<std::mutex> lock(g_install_lock);
  std::swap(g_backend, backend);
  waits::ChangedLocked();
  waits_lock.unlock();
  backend.reset();
}

}  // namespace platform
