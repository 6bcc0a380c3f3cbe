// A reading of the system kept in memory, so that the hot path of a position never waits on a
// file: it is taken again only once it is at least an interval old by the given clock time, or
// after it was dropped. Safe from any thread; a reading is taken under the lock, so readers that
// find it due together wait for one reading instead of each taking their own.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/Clock.hpp"

namespace tarvolin::platform {

/// True once `interval` has passed since `last`; a `now` before `last` (a clock set back) counts
/// as passed, so nothing waits out a jump of the clock.
inline bool intervalPassed(Date last, Date now, Duration interval) {
  return now < last || now - last >= interval;
}

template <class T>
class Refreshed {
 public:
  explicit Refreshed(Duration interval) : interval_(interval) {}

  /// The kept reading, or a new one from `read()` when it is due.
  template <class Read>
  T get(Date now, Read&& read) {
    std::lock_guard lock(mutex_);
    if (!value_ || intervalPassed(takenAt_, now, interval_)) {
      value_ = std::forward<Read>(read)();
      takenAt_ = now;
    }
    return *value_;
  }

  /// Keeps a reading taken elsewhere (a monitor that reads the same source).
  void put(Date now, T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    takenAt_ = now;
  }

  /// The next `get` takes a new reading.
  void drop() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }

 private:
  const Duration interval_;
  std::mutex mutex_;
  std::optional<T> value_;
  Date takenAt_{};
};

}  // namespace tarvolin::platform
