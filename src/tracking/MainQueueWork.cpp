/*
 * Main-queue dispatch for callbacks that must not outlive their owner: the weak pointer is checked
 * right before the work would run.
 */
#include "tracking/MainQueueWork.hpp"

#include <utility>

#include "platform/Environment.hpp"

namespace tarvolin {

void onMainQueue(std::weak_ptr<const void> alive, std::function<void()> work) {
  if (platform::Environment::current().mainQueue()->isCurrent()) {
    if (!alive.expired()) work();
    return;
  }
  laterOnMainQueue(std::move(alive), std::move(work));
}

void laterOnMainQueue(std::weak_ptr<const void> alive, std::function<void()> work) {
  platform::Environment::current().mainQueue()->async(
      [alive = std::move(alive), work = std::move(work)] {
        // Checked when the posted block runs, not when it is posted.
        if (!alive.expired()) work();
      });
}

}  // namespace tarvolin
