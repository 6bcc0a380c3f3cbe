// The library's messaging service (Paho), watched: a log of the link's connection attempts and
// of the statuses each one reported, stamped with the environment's clock on the main queue,
// and an action a test runs at a chosen hand-over of a message on the own-positions topic.
// A status reaches the link through the watch's own turn on the main queue, so the link handles
// it in the same run of the loop, at the same time on the clock, as the log records it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/Clock.hpp"
#include "support/WrappedMessaging.hpp"

namespace tarvolin::testing {

class LinkWatch final : public WrappedMessaging {
 public:
  struct Event {
    /// An attempt began (no status), or a client reported `status`.
    bool attempt = false;
    platform::MqttStatus status = platform::MqttStatus::Unknown;
    platform::Date at;
    /// The network came back with a user stored: the coordinator hands that to the link right
    /// after (no attempt, no status).
    bool networkReturned = false;
  };

  LinkWatch();
  ~LinkWatch() override;

  /// Everything logged so far, in main-queue order. An attempt that could not start is followed
  /// by an Unknown status.
  std::vector<Event> events() const;
  /// The sessions that ended (Disconnected statuses).
  std::size_t drops() const;
  /// True from an attempt until the status that ends it (connected, refused, failed, ended).
  bool attemptRunning() const;
  /// The messages on the own-positions topic the clients took so far.
  std::size_t handedOver() const;
  /// Of those, the ones whose answer (the broker's, or the session's end) reached the link.
  std::size_t answered() const;
  /// The most of those messages that the clients held at once, taken and not yet answered.
  std::size_t mostHeld() const;

  /// Runs `action` once, right after a client took the `count`-th message on the own-positions
  /// topic, on the thread that handed it over.
  void afterHandOver(std::size_t count, std::function<void()> action);

  /// Logs the network's changes from now on, each before the coordinator hears of it: call it
  /// before the library is initialised.
  void followNetwork();

 protected:
  std::shared_ptr<platform::IotDataManager> wrap(
      std::shared_ptr<platform::IotDataManager> client) override;

 private:
  class Client;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvolin::testing
