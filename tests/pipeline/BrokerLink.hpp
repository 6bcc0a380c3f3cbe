// A messaging link for tests that publishes through the platform's messaging client to a real
// broker (tests/support/Broker) with QoS 1 and reports the broker's real acknowledgements. It
// stands in for the library's link, which is not part of these tests: connected while the
// client's session is up, offering publishes only while its pub/sub switch is on.
//
// It also watches what the code under test does with it: the location id of every message
// handed over, the answers, and whether one location id was ever in flight twice at once. A
// test can make it hold a publish until released, to act on the broker at a chosen point.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/MQTTManager.hpp"
#include "platform/network/IotMessaging.hpp"
#include "support/Broker.hpp"
#include "support/Inbox.hpp"

namespace tarvolin::testing {

class BrokerLink final : public MQTTManager {
 public:
  static constexpr char kTopic[] = "locations/A1/P1/U1";

  explicit BrokerLink(const Broker& broker);
  ~BrokerLink() override;

  /// Starts a session; true once it is up.
  bool open();
  /// True once the client reported the session down.
  bool waitUntilDown();

  void connect() override { ++connectCalls; }
  void publish(const std::string& message, PublishCompletion completion,
               AcknowledgementHandler acknowledged) override;

  /// Holds the publish that follows `handedOver` hand-overs until release().
  void holdAfter(std::size_t handedOver);
  /// True once a publish is being held.
  bool waitUntilHeld();
  void release();

  /// Location messages handed over, and answered by the broker.
  std::size_t handedOver() const;
  std::size_t answered() const;
  /// Location ids of location messages by the broker's answers, in the order they came.
  std::vector<std::string> acknowledgedIds() const;
  std::vector<std::string> unacknowledgedIds() const;
  /// Times a location id was handed over while an earlier publish of it was still unanswered.
  std::size_t overlaps() const;

  std::atomic<bool> pubSub{true};
  std::atomic<int> connectCalls{0};

 private:
  void answer(const std::string& id, bool ok);

  Inbox<platform::MqttStatus> statuses_;
  std::shared_ptr<platform::IotMessaging> messaging_;
  std::shared_ptr<platform::IotDataManager> client_;
  int sessions_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::size_t> holdAfter_;
  bool held_ = false;
  std::size_t handedOver_ = 0;
  std::size_t answered_ = 0;
  std::map<std::string, int> inFlight_;
  std::size_t overlaps_ = 0;
  std::vector<std::string> acknowledged_;
  std::vector<std::string> unacknowledged_;
};

}  // namespace tarvolin::testing
