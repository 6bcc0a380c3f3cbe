/*
 * Runs a test link on top of a real platform messaging client. open() starts a web-socket session
 * and blocks on the status inbox until it is up. publish() may park at a hold point, then records
 * the location id as in flight and hands the message to the client with QoS 1. The client's answer
 * callback feeds answer(), which moves the id into the acknowledged or unacknowledged list. mutex_
 * guards every counter, list and the hold flag, and changed_ links a held publish with
 * waitUntilHeld() and release().
 */
#include "pipeline/BrokerLink.hpp"

#include <algorithm>

#include "platform/storage/JsonText.hpp"

namespace tarvolin::testing {

using platform::MqttStatus;

BrokerLink::BrokerLink(const Broker& broker)
    : messaging_(std::make_shared<platform::PahoIotMessaging>()) {
  auto service =
      platform::ServiceConfiguration::make(7, broker.wsEndpoint(), messaging_->identityClient());
  // If the service configuration cannot be made, client_ stays null and open() returns false
  // without trying.
  if (service) client_ = messaging_->registerDataManager(*service, {}, "pipeline-tests");
}

BrokerLink::~BrokerLink() {
  // Wakes any publish still parked at the hold point before the client is dropped, so it does not
  // sit out kPeerWaitLimit.
  release();
  client_.reset();
  messaging_.reset();
}

bool BrokerLink::open() {
  if (!client_) return false;
  // Each open() needs one Connected more than the last: a second open() is met only by a second
  // Connected status, not by the one left from the first session.
  const int session = ++sessions_;
  const bool started = client_->connectUsingWebSocket(
      {"U1_PIPELINE", true, "iot-authorizer-ios", "iot-authorizer-ios", "quilt", "c2ln"},
      [this](MqttStatus status) {
        if (status == MqttStatus::Connected) connected = true;
        if (status == MqttStatus::Disconnected) connected = false;
        statuses_.push(status);
      });
  return started && statuses_.waitUntil([session](const std::vector<MqttStatus>& all) {
    return std::count(all.begin(), all.end(), MqttStatus::Connected) >= session;
  });
}

bool BrokerLink::waitUntilDown() {
  return statuses_.waitUntil([](const std::vector<MqttStatus>& all) {
    // An empty history keeps waiting; any last status other than Connected counts as down.
    return !all.empty() && all.back() != MqttStatus::Connected;
  });
}

void BrokerLink::publish(const std::string& message, PublishCompletion completion,
                         AcknowledgementHandler acknowledged) {
  // When down or switched off, the message is dropped and neither completion nor acknowledged is
  // ever called.
  if (!connected || !pubSub) return;
  {
    std::unique_lock lock(mutex_);
    // This check runs for every publish, but handedOver_ counts only location messages. After
    // holdAfter(2), the publish that follows the second location hand-over is held whatever it
    // carries. Clearing holdAfter_ means only that one publish is held.
    if (holdAfter_ && handedOver_ == *holdAfter_) {
      holdAfter_.reset();
      held_ = true;
      changed_.notify_all();
      // After kPeerWaitLimit without release() the publish goes on as if released.
      changed_.wait_for(lock, kPeerWaitLimit, [&] { return !held_; });
    }
  }
  const auto parsed = platform::parseJsonObject(message);
  // Only location messages are watched (a GPS status has no position).
  const bool location = parsed && parsed->contains("latitude");
  // A location message without location_id is tracked under the empty id.
  const std::string id = location ? parsed->value("location_id", std::string()) : std::string();
  {
    // Counted before the hand-over: the answer may come before publish() returns.
    std::lock_guard lock(mutex_);
    // A count already above zero means an earlier publish of this id is unanswered: two publishes
    // of one id before any answer give one overlap.
    if (location && inFlight_[id]++ > 0) ++overlaps_;
  }
  const bool taken = client_->publish(message, kTopic, platform::MqttQos::AtLeastOnce,
                                      [this, id, acknowledged = std::move(acknowledged)](bool ok) {
                                        answer(id, ok);
                                        if (acknowledged) acknowledged(ok);
                                      });
  {
    std::lock_guard lock(mutex_);
    // A refused hand-over takes back its in-flight count and is not counted as handed over.
    if (location && taken) ++handedOver_;
    if (location && !taken) --inFlight_[id];
  }
  if (completion) completion(taken);
}

void BrokerLink::answer(const std::string& id, bool ok) {
  // Non-location messages carry an empty id, so their answers change no count or list.
  if (id.empty()) return;
  std::lock_guard lock(mutex_);
  ++answered_;
  --inFlight_[id];
  (ok ? acknowledged_ : unacknowledged_).push_back(id);
}

void BrokerLink::holdAfter(std::size_t handedOver) {
  std::lock_guard lock(mutex_);
  holdAfter_ = handedOver;
}

bool BrokerLink::waitUntilHeld() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPeerWaitLimit, [&] { return held_; });
}

void BrokerLink::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

std::size_t BrokerLink::handedOver() const {
  std::lock_guard lock(mutex_);
  return handedOver_;
}

std::size_t BrokerLink::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::vector<std::string> BrokerLink::acknowledgedIds() const {
  std::lock_guard lock(mutex_);
  // Returned as a copy made under the lock, so later answers do not change the caller's list.
  return acknowledged_;
}

std::vector<std::string> BrokerLink::unacknowledgedIds() const {
  std::lock_guard lock(mutex_);
  return unacknowledged_;
}

std::size_t BrokerLink::overlaps() const {
  std::lock_guard lock(mutex_);
  return overlaps_;
}

}  // namespace tarvolin::testing
