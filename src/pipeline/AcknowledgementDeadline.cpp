#include "pipeline/AcknowledgementDeadline.hpp"

#include <mutex>
#include <utility>

#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

std::shared_ptr<platform::MainQueue> mainQueue() {
  return platform::Environment::current().mainQueue();
}

void run(const std::function<void()>& outcome) {
  if (outcome) outcome();
}

}  // namespace

struct AcknowledgementDeadline::State : std::enable_shared_from_this<State> {
  enum class Phase { Waiting, Acknowledged, Lost, Done };

  explicit State(Outcomes outcomes) : outcomes(std::move(outcomes)) {}

  void start() {
    std::lock_guard lock(mutex);
    if (phase != Phase::Waiting || timer != 0) return;
    timer = mainQueue()->asyncAfter(MQTTManager::sharedInstance().acknowledgementBound(),
                                    [self = shared_from_this()] { self->expired(); });
  }

  // On the main queue.
  void expired() {
    {
      std::lock_guard lock(mutex);
      if (phase != Phase::Waiting) return;
      phase = Phase::Lost;
      timer = 0;
    }
    run(outcomes.lost);
  }

  // On the messaging client's thread, or wherever the link answers.
  void answered(bool acknowledged) {
    Phase was;
    platform::TimerId pending = 0;
    {
      std::lock_guard lock(mutex);
      was = phase;
      if (was == Phase::Waiting) {
        phase = acknowledged ? Phase::Acknowledged : Phase::Lost;
        pending = std::exchange(timer, 0);
      } else if (was == Phase::Lost && acknowledged) {
        phase = Phase::Done;
      } else {
        return;
      }
    }
    if (pending != 0) mainQueue()->cancel(pending);
    if (was == Phase::Waiting && acknowledged) return run(outcomes.acknowledged);
    // Both after `lost`, which ran on the main queue or is queued there before this.
    auto self = shared_from_this();
    mainQueue()->async([self, late = was == Phase::Lost] {
      run(late ? self->outcomes.acknowledgedLate : self->outcomes.lost);
    });
  }

  std::mutex mutex;
  Phase phase = Phase::Waiting;
  platform::TimerId timer = 0;
  const Outcomes outcomes;
};

AcknowledgementDeadline::AcknowledgementDeadline(Outcomes outcomes)
    : state_(std::make_shared<State>(std::move(outcomes))) {}

MQTTManager::AcknowledgementHandler AcknowledgementDeadline::handler() const {
  return [state = state_](bool acknowledged) { state->answered(acknowledged); };
}

void AcknowledgementDeadline::start() const {
  state_->start();
}

}  // namespace tarvolin
