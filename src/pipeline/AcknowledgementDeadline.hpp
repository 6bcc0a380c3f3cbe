// The wait for the broker's acknowledgement of one live publish, bounded. A message the broker
// has not acknowledged within the link's bound (MQTTManager::acknowledgementBound, noticed by
// the link's sweep up to MQTTManager::kAcknowledgementSweep later) is treated as one whose
// session ended first: the pipeline keeps it where it survives (the offline queue, the parked
// status) instead of leaving it only in the messaging client's memory. An acknowledgement that
// comes after that still counts and undoes the keeping.
//
// Each outcome runs exactly once at most, and `lost` always before `acknowledgedLate`.
#pragma once

#include <functional>

#include "messaging/MQTTManager.hpp"

namespace tarvolin {

class AcknowledgementDeadline {
 public:
  AcknowledgementDeadline() = delete;

  struct Outcomes {
    /// The broker acknowledged in time; on the messaging client's thread.
    std::function<void()> acknowledged;
    /// No acknowledgement within the bound, or the session ended first; on the main queue.
    std::function<void()> lost;
    /// The broker acknowledged after all, once `lost` has run; on the main queue.
    std::function<void()> acknowledgedLate;
  };

  /// The handler to give MQTTManager::publish. A publish that was not handed over runs no
  /// outcome.
  static MQTTManager::AcknowledgementHandler handler(Outcomes outcomes);
};

}  // namespace tarvolin
