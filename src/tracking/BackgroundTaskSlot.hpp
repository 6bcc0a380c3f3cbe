// One background task at a time for its owner: a new task ends the one before it, and when a
// task's time runs out its expiry ends that task only, never a newer one. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/Application.hpp"

namespace tarvolin {

class BackgroundTaskSlot {
 public:
  /// Ends the open task, then begins a new one under `name`. When the new task expires it is
  /// ended; then, while `alive` holds, `expired` runs and the slot forgets the task unless a
  /// newer one has taken its place. Nothing without an application.
  void begin(const std::string& name, std::weak_ptr<const void> alive,
             std::function<void()> expired = {});

  /// The open task; kInvalidBackgroundTask when none.
  platform::BackgroundTaskId current() const { return current_; }

 private:
  platform::BackgroundTaskId current_ = platform::kInvalidBackgroundTask;
};

}  // namespace tarvolin
