// Tests fail when they reach something the platform does not implement, unless they say that
// they mean to: an ExpectNotImplemented for that name, alive while they reach it.
#pragma once

#include <string>

namespace testing_support {

// Expects, before it goes, at least one report whose name ("<layer>: <what>", as
// platform::NotImplemented tells it) begins with name; such reports then fail nothing.
class ExpectNotImplemented {
 public:
  explicit ExpectNotImplemented(std::string name);
  ~ExpectNotImplemented();
  ExpectNotImplemented(const ExpectNotImplemented&) = delete;
  ExpectNotImplemented& operator=(const ExpectNotImplemented&) = delete;

  int count() const;

 private:
  std::string name_;
};

}  // namespace testing_support
