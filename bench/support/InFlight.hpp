// Counts the QoS 1 publishes handed to a client and not yet answered, so that a benchmark keeps
// the same window of publishes in flight on the library's link and on a raw client, and never
// outruns the broker (a full window would turn the measured path into another one).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarvolin::bench {

class InFlight {
 public:
  /// Before a hand-over: the answer may come before the client returns.
  void opened();
  /// The client did not take it.
  void refused();
  /// The broker's answer (or the session's end).
  void answered(bool acknowledged);

  /// Waits until fewer than `limit` are in flight; false after the peers' wait limit.
  bool waitBelow(std::int64_t limit);
  std::int64_t inFlight() const;
  std::int64_t acknowledged() const;
  std::int64_t failed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t inFlight_ = 0;
  std::int64_t acknowledged_ = 0;
  std::int64_t failed_ = 0;
};

}  // namespace tarvolin::bench
