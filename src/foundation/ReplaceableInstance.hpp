// The one instance of a process-wide service, made on first use, that a test can replace with a
// fake of its own. Safe from any thread. A replaced instance is kept until the process ends, so
// a reference handed out before the replacement never dangles.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace tarvolin {

template <class T>
class ReplaceableInstance {
 public:
  /// The process's slot for T, kept until the process ends (threads may still use it then).
  static ReplaceableInstance& process() {
    static auto* slot = new ReplaceableInstance();
    return *slot;
  }

  T& get() {
    std::lock_guard lock(mutex_);
    if (!current_) current_ = std::make_shared<T>();
    return *current_;
  }

  /// The instance in use; empty while none was made (nothing is made here).
  std::shared_ptr<T> existing() {
    std::lock_guard lock(mutex_);
    return current_;
  }

  /// Installs the given instance; an empty pointer brings back a fresh one of T on next use.
  void replace(std::shared_ptr<T> instance) {
    std::lock_guard lock(mutex_);
    if (current_) retired_.push_back(std::move(current_));
    current_ = std::move(instance);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> current_;
  std::vector<std::shared_ptr<T>> retired_;
};

}  // namespace tarvolin
