/*
 * Turns each report of an unimplemented call into a line of text, printed once per process, and a
 * name passed to the current observer every time.
 */
#include "platform/win/not_implemented.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

namespace platform {

namespace {

std::atomic<NotImplementedObserver> g_observer{nullptr};

}  // namespace

void LogOnce(const std::string& line) {
  static std::mutex lock;
  static auto* seen = new std::set<std::string>();  // never freed: logging goes on to the end
  {
    std::lock_guard<std::mutex> l(lock);
    // A varying value in the text makes a new line, which prints again and stays in the set.
    if (!seen->insert(line).second) return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void NotImplemented(const char* layer, const std::string& what, const char* instead) {
  const std::string name = std::string(layer) + ": " + what;
  LogOnce(name + " is not implemented" + (instead ? std::string("; ") + instead : std::string()));
  // One load serves both test and call, so a concurrent swap to null cannot come between them.
  if (NotImplementedObserver observer = g_observer.load()) observer(name);
}

NotImplementedObserver SetNotImplementedObserver(NotImplementedObserver observer) {
  return g_observer.exchange(observer);
}

}  // namespace platform
