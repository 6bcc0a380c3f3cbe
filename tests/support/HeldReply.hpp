// A reply the FakeBackend holds back until the test lets it go: the request has arrived and
// waits on the backend's thread, so its exchange completes only when the test says.
#pragma once

#include <future>
#include <utility>

#include "support/FakeBackend.hpp"
#include "support/Inbox.hpp"

namespace tarvolin::testing {

class HeldReply {
 public:
  explicit HeldReply(Reply reply) : reply_(std::move(reply)), released_(release_.get_future()) {}
  ~HeldReply() { letGo(); }
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;

  /// Answers every request it is given with the reply, once let go.
  FakeBackend::Responder responder() {
    return [this](const RecordedRequest&) {
      arrived_.push(true);
      released_.wait();
      return reply_;
    };
  }
  bool waitForArrival() { return arrived_.waitForSize(1); }
  void letGo() {
    if (!let_) release_.set_value();
    let_ = true;
  }

 private:
  Reply reply_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  Inbox<bool> arrived_;
  bool let_ = false;
};

}  // namespace tarvolin::testing
