// Work that belongs to the main queue, where the trackers and the single-fix requester keep their
// state: run at once when the caller is already there, otherwise posted. Either way the work is
// skipped once its owner is gone.
#pragma once

#include <functional>
#include <memory>

namespace tarvolin {

/// Runs `work` now when on the main queue, else posts it there.
void onMainQueue(std::weak_ptr<const void> alive, std::function<void()> work);
/// Always posts `work` to the main queue, even from the main queue itself.
void laterOnMainQueue(std::weak_ptr<const void> alive, std::function<void()> work);

}  // namespace tarvolin
