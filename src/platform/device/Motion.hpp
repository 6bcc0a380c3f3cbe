// Motion-activity (pedometer) authorisation: a status the host or a test sets; on Linux there is
// no motion service to ask, so it stays "not determined" until set.
#pragma once

#include <atomic>

namespace tarvolin::platform {

enum class MotionAuthorizationStatus {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3
};

class MotionAuthorization {
 public:
  MotionAuthorizationStatus status() const { return status_.load(); }
  void setStatus(MotionAuthorizationStatus status) { status_.store(status); }

 private:
  std::atomic<MotionAuthorizationStatus> status_{MotionAuthorizationStatus::NotDetermined};
};

}  // namespace tarvolin::platform
