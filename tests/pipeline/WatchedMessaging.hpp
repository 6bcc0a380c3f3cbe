// The library's messaging service (Paho) with a watch on what its clients publish, for the
// pipeline's tests on the real link and a real broker. Everything goes through unchanged; the
// watch keeps the location id of every location message a client took, the broker's answers,
// and whether one location id was ever in flight twice at once. A test can make it hold a
// location message before the hand-over until released, to act on the broker at a chosen
// point.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/IotMessaging.hpp"
#include "support/WrappedMessaging.hpp"

namespace tarvolin::testing {

class WatchedMessaging final : public WrappedMessaging,
                               public std::enable_shared_from_this<WatchedMessaging> {
 public:
  ~WatchedMessaging() override;

  /// Holds the location message that follows `handedOver` hand-overs until release().
  void holdAfter(std::size_t handedOver);
  /// True once a location message is being held.
  bool waitUntilHeld();
  void release();

  /// Location messages the clients took, and those the broker answered.
  std::size_t handedOver() const;
  std::size_t answered() const;
  /// Location ids of the location messages the clients took, in hand-over order.
  std::vector<std::string> handedOverIds() const;
  /// Location ids by the broker's answers, in the order they came.
  std::vector<std::string> acknowledgedIds() const;
  std::vector<std::string> unacknowledgedIds() const;
  /// Times a location id was handed over while an earlier publish of it was still unanswered.
  std::size_t overlaps() const;

  /// A watched client's publish.
  bool publish(platform::IotDataManager& client, std::string_view text, const std::string& topic,
               platform::MqttQos qos, platform::IotDataManager::AckCallback ack);

 protected:
  std::shared_ptr<platform::IotDataManager> wrap(
      std::shared_ptr<platform::IotDataManager> client) override;

 private:
  void answer(const std::string& id, bool ok);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::size_t> holdAfter_;
  bool held_ = false;
  std::vector<std::string> handedOver_;
  std::size_t answered_ = 0;
  std::map<std::string, int> inFlight_;
  std::size_t overlaps_ = 0;
  std::vector<std::string> acknowledged_;
  std::vector<std::string> unacknowledged_;
};

}  // namespace tarvolin::testing
