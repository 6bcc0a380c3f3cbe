// The demo's observer on the backend's broker. It listens on the broker's plain listener, as a
// backend service would, with the observer's credentials, to the user's positions topic, and hands
// each position delivered to the ledger; it also notices the shadows being answered, which tracking
// waits for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "demo/DeliveryLedger.hpp"
#include "peers/MqttPeer.hpp"

namespace tarvolin::demo {

class BrokerObserver {
 public:
  /// Connects as the observer the backend's deployment file names (`userName`, `password`).
  /// It follows the broker through a restart: `followingAgain` runs (on its reader thread) each
  /// time it is connected and subscribed again.
  BrokerObserver(int brokerTcpPort, const std::string& userName, const std::string& password,
                 DeliveryLedger& ledger, std::function<void()> followingAgain = {});

  /// Connects and starts watching the shadows' answers; false when the broker does not answer.
  bool connect();
  /// Follows the user's positions, in both of the library's environments.
  bool followUser(const std::string& userId);
  /// True once the user's shadow was answered, at most after `limit`. The library asks for it
  /// only once it took in the account's shadow, whose settings allow tracking and pub/sub.
  bool waitForUserShadow(std::chrono::milliseconds limit);
  /// True once it is connected and subscribed, again after a broker restart, at most after
  /// `limit`.
  bool waitUntilFollowing(std::chrono::milliseconds limit) { return peer_.waitUntilUp(limit); }
  /// Messages on the positions topic that carry no position (status reports).
  std::size_t otherMessages() const { return otherMessages_; }

  /// The position in a message's text, when it carries one with its location id.
  static std::optional<DeliveryLedger::Delivered> positionIn(const std::string& text);

 private:
  DeliveryLedger& ledger_;
  peers::MqttPeer peer_;
  std::atomic<std::size_t> otherMessages_{0};
  std::mutex mutex_;
  std::condition_variable answered_;
  bool userShadow_ = false;
};

}  // namespace tarvolin::demo
