// The wait for the broker's acknowledgement of one live publish, bounded. A message the broker
// has not acknowledged within the link's bound (MQTTManager::acknowledgementBound) is treated as
// one whose session ended first: the pipeline keeps it where it survives (the offline queue, the
// parked status) instead of leaving it only in the messaging client's memory. An acknowledgement
// that comes after that still counts and undoes the keeping.
//
// Each outcome runs exactly once at most, and `lost` always before `acknowledgedLate`.
#pragma once

#include <functional>
#include <memory>

#include "messaging/MQTTManager.hpp"

namespace tarvolin {

class AcknowledgementDeadline {
 public:
  struct Outcomes {
    /// The broker acknowledged in time; on the messaging client's thread.
    std::function<void()> acknowledged;
    /// No acknowledgement within the bound, or the session ended first; on the main queue.
    std::function<void()> lost;
    /// The broker acknowledged after all, once `lost` has run; on the main queue.
    std::function<void()> acknowledgedLate;
  };

  explicit AcknowledgementDeadline(Outcomes outcomes);

  /// The handler to give MQTTManager::publish.
  MQTTManager::AcknowledgementHandler handler() const;
  /// The publish was handed over: the bound runs from now. Called at most once; a publish that
  /// was not handed over never starts it, and then no outcome runs.
  void start() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvolin
