/*
 * Routes a wrapped client's publishes through WatchedMessaging while the watch is alive, and
 * straight to the client after that. Location messages may be held before the hand-over and are
 * counted in flight under their id. They also get an acknowledgement callback that records the
 * broker's answer before calling the caller's own. One mutex guards all counts and lists, and one
 * condition variable pairs holdAfter, waitUntilHeld and release.
 */
#include "pipeline/WatchedMessaging.hpp"

#include "platform/storage/JsonText.hpp"
#include "support/Inbox.hpp"

namespace tarvolin::testing {

namespace {

// Hands everything to the real client; its publishes go through the watch while the service
// that made it exists.
class WatchedClient final : public ForwardingClient {
 public:
  WatchedClient(std::shared_ptr<platform::IotDataManager> client,
                std::weak_ptr<WatchedMessaging> watch)
      : ForwardingClient(std::move(client)), watch_(std::move(watch)) {}

  bool publish(std::string_view text, const std::string& topic, platform::MqttQos qos,
               AckCallback ack) override {
    // A destroyed watch cannot be locked, so the publish goes to the client unwatched.
    if (auto watch = watch_.lock())
      return watch->publish(client(), text, topic, qos, std::move(ack));
    return ForwardingClient::publish(text, topic, qos, std::move(ack));
  }

 private:
  const std::weak_ptr<WatchedMessaging> watch_;
};

}  // namespace

// Clears held_ and wakes any publish still waiting on it.
WatchedMessaging::~WatchedMessaging() {
  release();
}

std::shared_ptr<platform::IotDataManager> WatchedMessaging::wrap(
    std::shared_ptr<platform::IotDataManager> client) {
  // weak_from_this is empty unless a shared_ptr owns the object; in that case publishes would
  // bypass the watch.
  return std::make_shared<WatchedClient>(std::move(client), weak_from_this());
}

bool WatchedMessaging::publish(platform::IotDataManager& client, std::string_view text,
                               const std::string& topic, platform::MqttQos qos,
                               platform::IotDataManager::AckCallback ack) {
  const auto parsed = platform::parseJsonObject(std::string(text));
  // Only location messages are watched (a GPS status or a shadow request has no position).
  if (!parsed || !parsed->contains("latitude"))
    return client.publish(text, topic, qos, std::move(ack));
  // Messages without a location_id all share the empty-string entry.
  const std::string id = parsed->value("location_id", std::string());
  {
    std::unique_lock lock(mutex_);
    // Example: after holdAfter(2), the third location message waits here. The reset limits the
    // hold to that one message, and the wait gives up the lock until release, for at most
    // kPeerWaitLimit.
    if (holdAfter_ && handedOver_.size() == *holdAfter_) {
      holdAfter_.reset();
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kPeerWaitLimit, [&] { return !held_; });
    }
    // Counted before the hand-over: the answer may come before publish() returns.
    if (inFlight_[id]++ > 0) ++overlaps_;
  }
  // Called without the lock, because an answer during publish calls answer(), which takes the same
  // non-recursive mutex.
  const bool taken = client.publish(text, topic, qos,
                                    [watch = weak_from_this(), id, ack = std::move(ack)](bool ok) {
                                      if (auto self = watch.lock()) self->answer(id, ok);
                                      if (ack) ack(ok);
                                    });
  std::lock_guard lock(mutex_);
  if (taken) {
    handedOver_.push_back(id);
  } else {
    // A refused publish is not a hand-over, so its in-flight count is taken back.
    --inFlight_[id];
  }
  return taken;
}

void WatchedMessaging::answer(const std::string& id, bool ok) {
  std::lock_guard lock(mutex_);
  ++answered_;
  --inFlight_[id];
  (ok ? acknowledged_ : unacknowledged_).push_back(id);
}

void WatchedMessaging::holdAfter(std::size_t handedOver) {
  std::lock_guard lock(mutex_);
  holdAfter_ = handedOver;
}

// Returns false if kPeerWaitLimit passes without a message being held.
bool WatchedMessaging::waitUntilHeld() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPeerWaitLimit, [&] { return held_; });
}

void WatchedMessaging::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

std::size_t WatchedMessaging::handedOver() const {
  std::lock_guard lock(mutex_);
  return handedOver_.size();
}

std::size_t WatchedMessaging::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

// Copies are taken under the lock, so the test gets a consistent snapshot.
std::vector<std::string> WatchedMessaging::handedOverIds() const {
  std::lock_guard lock(mutex_);
  return handedOver_;
}

std::vector<std::string> WatchedMessaging::acknowledgedIds() const {
  std::lock_guard lock(mutex_);
  return acknowledged_;
}

std::vector<std::string> WatchedMessaging::unacknowledgedIds() const {
  std::lock_guard lock(mutex_);
  return unacknowledged_;
}

std::size_t WatchedMessaging::overlaps() const {
  std::lock_guard lock(mutex_);
  return overlaps_;
}

}  // namespace tarvolin::testing
