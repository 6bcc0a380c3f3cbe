// Where the coordinator reports what it does not hand to a handler: the console for refusals
// and outcomes of operations without one, the diagnostic log for the record, and the host's
// onError for a refusal of something the host asked for.
#pragma once

#include <string>
#include <utility>

#include "foundation/ErrorCode.hpp"
#include "foundation/LoggerManager.hpp"
#include "platform/Environment.hpp"
#include "records/LocationDelegate.hpp"

namespace tarvolin::coordinator {

inline void print(const std::string& line) {
  platform::Environment::current().console()->printLine(line);
}

inline void log(const std::string& line) {
  LoggerManager::sharedInstance().writeLocationToFile(line);
}

inline std::string flagText(bool flag) {
  return flag ? "true" : "false";
}

/// A refusal of a host's request: the console line, and the same message with its code to the
/// host's onError, on the thread of the refusal.
inline void refuse(ErrorCode code, const std::string& message) {
  print(message);
  LocationDelegate::sharedInstance().didFail(makeError(code, message));
}

/// True on a thread while it carries out a subscription the host asked for (the host's
/// subscribe, or one kept for the account's shadow); the account shadow's own calls run without.
inline thread_local bool hostAsks = false;

/// Marks the host's request for the length of a scope.
class HostAsks {
 public:
  HostAsks() : before_(std::exchange(hostAsks, true)) {}
  ~HostAsks() { hostAsks = before_; }
  HostAsks(const HostAsks&) = delete;
  HostAsks& operator=(const HostAsks&) = delete;

 private:
  const bool before_;
};

}  // namespace tarvolin::coordinator
