/*
 * Records, for the tests, what the library's messaging clients do. Each client made by wrap
 * forwards every call and writes into one shared State: connection attempts, the statuses they
 * report, and counts of own-positions messages taken and answered. Statuses are logged on the main
 * queue just before the real callback runs, so the log's order and clock match the link's
 * handling. Clients hold State only weakly and log nothing once the watch is gone, and every query
 * locks the State's mutex to read a count or scan the log.
 */
#include "reliability/LinkWatch.hpp"

#include <algorithm>
#include <mutex>

#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "platform/Environment.hpp"
#include "platform/runtime/NotificationCenter.hpp"
#include "support/Receiver.hpp"

namespace tarvolin::testing {

using platform::MqttStatus;

// Shared by the watch, its clients and the network observer; every field is read and written under
// the mutex.
struct LinkWatch::State {
  mutable std::mutex mutex;
  std::vector<Event> events;
  std::size_t handedOver = 0;
  std::size_t answered = 0;
  std::size_t mostHeld = 0;
  std::size_t actionAt = 0;
  std::function<void()> action;

  void add(bool attempt, MqttStatus status, bool networkReturned = false) {
    const auto at = platform::Environment::current().clock()->now();
    std::lock_guard lock(mutex);
    events.push_back({attempt, status, at, networkReturned});
  }

  void tookPosition() {
    std::function<void()> due;
    {
      std::lock_guard lock(mutex);
      // handedOver is incremented before the comparison, so an actionAt of 0 never fires; moving
      // the action out makes it run only once.
      if (++handedOver == actionAt) due = std::move(action);
      // An answer may be counted before its hand-over is.
      if (handedOver > answered) mostHeld = std::max(mostHeld, handedOver - answered);
    }
    // Called outside the lock, so the action may call the watch's own getters without deadlocking
    // on the non-recursive mutex.
    if (due) due();
  }
};

class LinkWatch::Client final : public ForwardingClient {
 public:
  Client(std::shared_ptr<platform::IotDataManager> client, std::weak_ptr<State> state)
      : ForwardingClient(std::move(client)), state_(std::move(state)) {}

  bool connectUsingWebSocket(const platform::WebSocketConnectOptions& options,
                             StatusCallback status) override {
    // Logged before the forwarded connect, so the attempt precedes any status it leads to.
    if (auto state = state_.lock()) state->add(true, MqttStatus::Unknown);
    const bool started = ForwardingClient::connectUsingWebSocket(
        options, [weak = state_, status = std::move(status)](MqttStatus reported) {
          // Logging and forwarding share one main-queue turn, so the link handles the status at
          // the clock time the log records.
          platform::Environment::current().mainQueue()->async([weak, status, reported] {
            if (auto state = weak.lock()) state->add(false, reported);
            status(reported);
          });
        });
    // A connect that could not start gets an Unknown status, which closes the attempt for
    // attemptRunning and the tests' back-off check.
    if (!started) {
      if (auto state = state_.lock()) state->add(false, MqttStatus::Unknown);
    }
    return started;
  }
  bool publish(std::string_view text, const std::string& topic, platform::MqttQos qos,
               AckCallback ack) override {
    if (topic == kOwnPositions) {
      // Counted once the link has heard the answer.
      ack = [weak = state_, ack = std::move(ack)](bool acknowledged) {
        if (ack) ack(acknowledged);
        if (auto state = weak.lock()) {
          std::lock_guard lock(state->mutex);
          ++state->answered;
        }
      };
    }
    const bool taken = ForwardingClient::publish(text, topic, qos, std::move(ack));
    // A publish the client refused is never counted as handed over.
    if (taken && topic == kOwnPositions) {
      if (auto state = state_.lock()) state->tookPosition();
    }
    return taken;
  }

 private:
  const std::weak_ptr<State> state_;
};

LinkWatch::LinkWatch() : state_(std::make_shared<State>()) {}

LinkWatch::~LinkWatch() = default;

std::shared_ptr<platform::IotDataManager> LinkWatch::wrap(
    std::shared_ptr<platform::IotDataManager> client) {
  return std::make_shared<Client>(std::move(client), state_);
}

std::vector<LinkWatch::Event> LinkWatch::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::size_t LinkWatch::drops() const {
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  // Each true comparison adds 1.
  for (const auto& event : state_->events) count += event.status == MqttStatus::Disconnected;
  return count;
}

bool LinkWatch::attemptRunning() const {
  std::lock_guard lock(state_->mutex);
  bool running = false;
  // Replays the log, for example attempt, Connecting, Connected: running turns true, stays true
  // through Connecting and ends false at Connected; a network return never ends it.
  for (const auto& event : state_->events) {
    if (event.attempt) {
      running = true;
    } else if (!event.networkReturned && event.status != MqttStatus::Connecting) {
      running = false;
    }
  }
  return running;
}

void LinkWatch::followNetwork() {
  auto& environment = platform::Environment::current();
  environment.notificationCenter()->addObserver(
      platform::kReachabilityChangedNotification, nullptr,
      [weak = std::weak_ptr<State>(state_)](const platform::Notification&) {
        auto state = weak.lock();
        if (!state) return;
        // What the coordinator tests before it hands the network's return to the link.
        const bool acts =
            platform::Environment::current().reachability()->isDefaultRouteReachable() &&
            !TokenManager::getUserId().empty();
        if (acts) state->add(false, MqttStatus::Unknown, true);
      });
}

std::size_t LinkWatch::handedOver() const {
  std::lock_guard lock(state_->mutex);
  return state_->handedOver;
}

std::size_t LinkWatch::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

std::size_t LinkWatch::mostHeld() const {
  std::lock_guard lock(state_->mutex);
  return state_->mostHeld;
}

void LinkWatch::afterHandOver(std::size_t count, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->actionAt = count;
  state_->action = std::move(action);
}

}  // namespace tarvolin::testing
