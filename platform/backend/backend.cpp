#include "platform/backend/backend.h"

#include <mutex>

#include "platform/backend/headless/headless.h"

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
  std::lock_guard<std::mutex> lock(g_install_lock);
  g_backend = std::move(backend);
}

}  // namespace platform
