/*
 * Keeps the in-flight count and its outcomes under one mutex and wakes waiters on every decrement.
 * opened must be called before the hand-over, so an answer that arrives first never pushes the
 * count below its true value.
 */
#include "support/InFlight.hpp"

#include "peers/Loopback.hpp"

namespace tarvolin::bench {

void InFlight::opened() {
  std::lock_guard lock(mutex_);
  ++inFlight_;
}

void InFlight::refused() {
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
  }
  // Notifying after the lock is released spares the woken waiters from blocking on it again.
  changed_.notify_all();
}

void InFlight::answered(bool acknowledged) {
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
    ++(acknowledged ? acknowledged_ : failed_);
  }
  changed_.notify_all();
}

bool InFlight::waitBelow(std::int64_t limit) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait, so a count already below the limit returns true at
  // once.
  return changed_.wait_for(lock, peers::kPeerWaitLimit, [&] { return inFlight_ < limit; });
}

std::int64_t InFlight::inFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

std::int64_t InFlight::acknowledged() const {
  std::lock_guard lock(mutex_);
  return acknowledged_;
}

std::int64_t InFlight::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace tarvolin::bench
