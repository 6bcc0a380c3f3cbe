// A notification centre of the running test's own, for the length of a scope: the observers
// the test adds (holding its locals) go with it, so that no later test, nor a repetition of the
// same one, posts to them, and the test sees no observer an earlier one left.
#pragma once

#include <memory>

#include "platform/Environment.hpp"
#include "platform/runtime/NotificationCenter.hpp"

namespace tarvolin::testing {

class OwnNotificationCenter {
 public:
  OwnNotificationCenter() {
    platform::Environment::current().setNotificationCenter(
        std::make_shared<platform::NotificationCenter>());
  }
  // The next user is given a new centre of the environment's making.
  ~OwnNotificationCenter() { platform::Environment::current().setNotificationCenter(nullptr); }
  OwnNotificationCenter(const OwnNotificationCenter&) = delete;
  OwnNotificationCenter& operator=(const OwnNotificationCenter&) = delete;
};

}  // namespace tarvolin::testing
