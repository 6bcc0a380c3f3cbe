#include "pipeline/AcknowledgementDeadline.hpp"

#include <utility>

#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

void run(const std::function<void()>& outcome) {
  if (outcome) outcome();
}

}  // namespace

MQTTManager::AcknowledgementHandler AcknowledgementDeadline::handler(Outcomes outcomes) {
  using Acknowledgement = MQTTManager::Acknowledgement;
  return [outcomes = std::move(outcomes)](Acknowledgement answer) {
    switch (answer) {
      case Acknowledgement::Acknowledged:
        return run(outcomes.acknowledged);
      case Acknowledgement::SessionEnded:
        // Told on the messaging client's thread; kept on the main queue like an overdue one.
        return platform::Environment::current().mainQueue()->async(
            [lost = outcomes.lost] { run(lost); });
      case Acknowledgement::Overdue:
        return run(outcomes.lost);
      case Acknowledgement::AcknowledgedLate:
        return run(outcomes.acknowledgedLate);
    }
  };
}

}  // namespace tarvolin
