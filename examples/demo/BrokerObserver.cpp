/*
 * Follows the backend's broker as a backend service would, through one MqttPeer whose session the
 * broker keeps. connect subscribes to shadow get/accepted answers and sets userShadow_ under
 * mutex_ for waitForUserShadow. followUser subscribes to the user's position topics in both
 * environments, hands each parsed position to the ledger and counts other messages in
 * otherMessages_. The handlers run on the peer's reader thread, so the flag is guarded by mutex_
 * and answered_, and the counter is atomic.
 */
#include "demo/BrokerObserver.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "peers/JsonReading.hpp"

namespace tarvolin::demo {

BrokerObserver::BrokerObserver(int brokerTcpPort, const std::string& userName,
                               const std::string& password, DeliveryLedger& ledger,
                               std::function<void()> followingAgain)
    : ledger_(ledger),
      // A session of its own that the broker keeps while it is away: what the broker takes in
      // meanwhile waits for it. Its id is this run's alone, so two runs never take over each
      // other's session.
      peer_(brokerTcpPort, "tarvolin-demo-observer-" + std::to_string(::getpid()),
            peers::MqttPeer::Options{.userName = userName,
                                     .password = password,
                                     .keepSession = true,
                                     .reconnect = true,
                                     .reconnected = std::move(followingAgain)}) {}

bool BrokerObserver::connect() {
  // The subscription is made only when the connection succeeded; the `+` level matches any thing,
  // so answers for every shadow arrive here.
  return peer_.connect() && peer_.subscribe("$aws/things/+/shadow/get/accepted", 1,
                                            [this](const std::string& topic, const std::string&) {
                                              // Only a shadow answer whose topic contains "/user_"
                                              // sets the flag; any other is dropped.
                                              if (topic.find("/user_") == std::string::npos) return;
                                              std::lock_guard lock(mutex_);
                                              userShadow_ = true;
                                              answered_.notify_all();
                                            });
}

bool BrokerObserver::followUser(const std::string& userId) {
  // One handler serves both subscriptions: a message without a readable position only raises the
  // counter.
  const auto handler = [this](const std::string&, const std::string& text) {
    if (auto position = positionIn(text)) {
      ledger_.delivered(std::move(*position));
    } else {
      ++otherMessages_;
    }
  };
  // QoS 1, so that the broker hands the observer every position it accepted.
  return peer_.subscribe("locations/+/+/" + userId, 1, handler) &&
         peer_.subscribe("test_locations/+/+/" + userId, 1, handler);
}

bool BrokerObserver::waitForUserShadow(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is checked first, so an answer that came before this wait is not missed.
  return answered_.wait_for(lock, limit, [this] { return userShadow_; });
}

std::optional<DeliveryLedger::Delivered> BrokerObserver::positionIn(const std::string& text) {
  // Text that readJsonObject cannot turn into an object gives no position.
  const auto read = peers::readJsonObject(text);
  if (!read) return std::nullopt;
  const nlohmann::json& message = *read;
  const auto id = message.find("location_id");
  const auto latitude = message.find("latitude");
  const auto longitude = message.find("longitude");
  // A position needs a non-empty string location_id and numeric latitude and longitude;
  // {"location_id":"a","latitude":"1","longitude":2} is rejected because latitude is a string.
  if (id == message.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      latitude == message.end() || !latitude->is_number() || longitude == message.end() ||
      !longitude->is_number()) {
    return std::nullopt;
  }
  DeliveryLedger::Delivered position;
  position.locationId = id->get<std::string>();
  position.latitude = latitude->get<double>();
  position.longitude = longitude->get<double>();
  // recorded_at is optional: absent or not a string, it stays empty.
  if (const auto at = message.find("recorded_at"); at != message.end() && at->is_string()) {
    position.recordedAt = at->get<std::string>();
  }
  return position;
}

}  // namespace tarvolin::demo
