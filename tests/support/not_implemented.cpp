// Installed in every test program before its tests run (see tests/support/not_implemented.h).
#include "tests/support/not_implemented.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/win/not_implemented.h"

namespace testing_support {

namespace {

std::mutex g_lock;
// Keyed by the guard's address, so guards with equal names keep separate counts; the pair is the
// name prefix and its calls so far.
std::map<const ExpectNotImplemented*, std::pair<std::string, int>> g_expected;

void Observe(const std::string& name) {
  {
    std::lock_guard<std::mutex> l(g_lock);
    // A guard matches by prefix: one for "Foo" also takes "FooBar". Only the first match in key
    // order is counted.
    for (auto& [guard, expected] : g_expected)
      if (name.compare(0, expected.first.size(), expected.first) == 0) {
        ++expected.second;
        return;
      }
  }
  ADD_FAILURE() << name << " is not implemented (an ExpectNotImplemented says when a test means it)";
}

struct Install {
  Install() { platform::SetNotImplementedObserver(&Observe); }
} g_install;

}  // namespace

ExpectNotImplemented::ExpectNotImplemented(std::string name) : name_(std::move(name)) {
  std::lock_guard<std::mutex> l(g_lock);
  g_expected[this] = {name_, 0};
}

ExpectNotImplemented::~ExpectNotImplemented() {
  // count() takes g_lock itself and std::mutex is not recursive, so this check has to come before
  // the lock below.
  EXPECT_GT(count(), 0) << name_ << " was expected to be reported as not implemented";
  std::lock_guard<std::mutex> l(g_lock);
  g_expected.erase(this);
}

int ExpectNotImplemented::count() const {
  std::lock_guard<std::mutex> l(g_lock);
  auto it = g_expected.find(this);
  return it == g_expected.end() ? 0 : it->second.second;
}

}  // namespace testing_support
