// A thread-safe list that callbacks on other threads fill and a test waits on. The wait has a
// generous limit only so that a broken peer fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "peers/Loopback.hpp"

namespace tarvolin::testing {

using peers::kPeerWaitLimit;

template <class T>
class Inbox {
 public:
  void push(T item) {
    // Notified under the lock: a waiter that sees the item may destroy the inbox as soon as it
    // gets the lock back, so nothing of the inbox may be touched after the unlock.
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  /// True once at least `count` items arrived.
  bool waitForSize(std::size_t count) const {
    return waitUntil([&](const std::vector<T>& items) { return items.size() >= count; });
  }
  /// Its source ended: no item comes any more, and a waiter stops waiting at once.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  /// True once the items satisfy the test; false once it is closed without, or after `limit`.
  bool waitUntil(const std::function<bool(const std::vector<T>&)>& test,
                 std::chrono::steady_clock::duration limit = kPeerWaitLimit) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return closed_ || test(items_); });
    return test(items_);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<T> items_;
  bool closed_ = false;
};

}  // namespace tarvolin::testing
