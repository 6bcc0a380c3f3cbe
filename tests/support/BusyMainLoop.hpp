// A thread main loop in the middle of a task for as long as it lives: the state in which the
// fork of a host that tracks finds the library's main queue.
#pragma once

#include <future>

#include "platform/runtime/Dispatch.hpp"

namespace tarvolin::testing {

class BusyMainLoop {
 public:
  /// Returns once the task runs.
  BusyMainLoop() {
    std::promise<void> running;
    auto started = running.get_future();
    loop_.async([&running, released = released_] {
      running.set_value();
      released.wait();
    });
    started.wait();
  }
  /// Ends the task; the loop, destroyed next, then ends its thread.
  ~BusyMainLoop() { release_.set_value(); }
  BusyMainLoop(const BusyMainLoop&) = delete;
  BusyMainLoop& operator=(const BusyMainLoop&) = delete;

 private:
  std::promise<void> release_;
  std::shared_future<void> released_{release_.get_future()};
  platform::ThreadMainLoop loop_;
};

}  // namespace tarvolin::testing
