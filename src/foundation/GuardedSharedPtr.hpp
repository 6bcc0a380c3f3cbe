// A shared pointer read and replaced from any thread, as std::atomic<std::shared_ptr<T>> offers,
// in a form ThreadSanitizer follows: a mutex held for the copy, never while T is used or
// destroyed. (libstdc++ 12's atomic shared pointer releases its internal lock with relaxed
// order on load, which ThreadSanitizer reports as a race with the next store.)
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tarvolin {

template <class T>
class GuardedSharedPtr {
 public:
  GuardedSharedPtr() = default;
  GuardedSharedPtr(const GuardedSharedPtr&) = delete;
  GuardedSharedPtr& operator=(const GuardedSharedPtr&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  /// The value replaced goes after the lock is released.
  void store(std::shared_ptr<T> value) { exchange(std::move(value)); }
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace tarvolin
