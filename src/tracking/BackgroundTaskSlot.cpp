/*
 * Keeps at most one background task per owner; the expiry handler identifies its own task through
 * a shared cell, so it never clears a newer one.
 */
#include "tracking/BackgroundTaskSlot.hpp"

#include <utility>

#include "platform/Environment.hpp"
#include "tracking/MainQueueWork.hpp"

namespace tarvolin {

void BackgroundTaskSlot::begin(const std::string& name, std::weak_ptr<const void> alive,
                               std::function<void()> expired) {
  auto application = platform::Environment::current().application();
  if (!application) return;
  if (current_ != platform::kInvalidBackgroundTask) {
    application->endBackgroundTask(current_);
    current_ = platform::kInvalidBackgroundTask;
  }
  // The id is known only after beginBackgroundTask returns, so the handler reads it from this
  // cell, which is filled right after that call.
  auto own = std::make_shared<platform::BackgroundTaskId>(platform::kInvalidBackgroundTask);
  current_ =
      application->beginBackgroundTask(name, [this, alive, own, expired = std::move(expired)] {
        if (auto app = platform::Environment::current().application()) {
          app->endBackgroundTask(*own);
        }
        // The rest runs on the main queue, and not at all once `alive` has expired.
        onMainQueue(alive, [this, own, expired] {
          if (expired) expired();
          // Clears the slot only if it still holds this task; a later begin has replaced it
          // otherwise.
          if (current_ == *own) current_ = platform::kInvalidBackgroundTask;
        });
      });
  *own = current_;
}

}  // namespace tarvolin
