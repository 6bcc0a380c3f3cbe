#include "reliability/LinkWatch.hpp"

#include <map>
#include <mutex>

#include "platform/Environment.hpp"
#include "support/Receiver.hpp"

namespace tarvolin::testing {

using platform::MqttStatus;

struct LinkWatch::State {
  std::shared_ptr<platform::IotMessaging> paho = std::make_shared<platform::PahoIotMessaging>();
  mutable std::mutex mutex;
  std::vector<Event> events;
  std::map<std::string, std::shared_ptr<platform::IotDataManager>> clients;
  std::size_t handedOver = 0;
  std::size_t actionAt = 0;
  std::function<void()> action;

  void add(bool attempt, MqttStatus status) {
    const auto at = platform::Environment::current().clock()->now();
    std::lock_guard lock(mutex);
    events.push_back({attempt, status, at});
  }

  void tookPosition() {
    std::function<void()> due;
    {
      std::lock_guard lock(mutex);
      if (++handedOver == actionAt) due = std::move(action);
    }
    if (due) due();
  }
};

namespace {

bool endsAttempt(MqttStatus status) {
  return status != MqttStatus::Connecting;
}

}  // namespace

class LinkWatch::LoggedClient final : public platform::IotDataManager {
 public:
  LoggedClient(std::shared_ptr<platform::IotDataManager> client,
               std::weak_ptr<LinkWatch::State> log)
      : client_(std::move(client)), log_(std::move(log)) {}

  bool connectUsingWebSocket(const platform::WebSocketConnectOptions& options,
                             StatusCallback status) override {
    if (auto log = log_.lock()) log->add(true, MqttStatus::Unknown);
    const bool started = client_->connectUsingWebSocket(
        options, [log = log_, status = std::move(status)](MqttStatus reported) {
          platform::Environment::current().mainQueue()->async([log, status, reported] {
            if (auto state = log.lock()) state->add(false, reported);
            status(reported);
          });
        });
    if (!started) {
      if (auto log = log_.lock()) log->add(false, MqttStatus::Unknown);
    }
    return started;
  }
  void disconnect() override { client_->disconnect(); }
  bool publish(std::string_view text, const std::string& topic, platform::MqttQos qos,
               AckCallback ack) override {
    const bool taken = client_->publish(text, topic, qos, std::move(ack));
    if (taken && topic == kOwnPositions) {
      if (auto log = log_.lock()) log->tookPosition();
    }
    return taken;
  }
  bool subscribe(const std::string& topic, platform::MqttQos qos, MessageHandler handler,
                 AckCallback ack) override {
    return client_->subscribe(topic, qos, std::move(handler), std::move(ack));
  }
  bool unsubscribe(const std::string& topic, AckCallback ack) override {
    return client_->unsubscribe(topic, std::move(ack));
  }
  bool getShadow(const std::string& thingName) override { return client_->getShadow(thingName); }

 private:
  const std::shared_ptr<platform::IotDataManager> client_;
  const std::weak_ptr<LinkWatch::State> log_;
};

LinkWatch::LinkWatch() : state_(std::make_shared<State>()) {}

LinkWatch::~LinkWatch() = default;

std::shared_ptr<platform::IdentityClient> LinkWatch::identityClient() {
  return state_->paho->identityClient();
}

std::shared_ptr<platform::IotDataManager> LinkWatch::registerDataManager(
    const platform::ServiceConfiguration& service, const platform::MqttConfiguration& mqtt,
    const std::string& key) {
  auto client = state_->paho->registerDataManager(service, mqtt, key);
  if (!client) return nullptr;
  auto logged = std::make_shared<LoggedClient>(std::move(client), state_);
  std::shared_ptr<platform::IotDataManager> replaced;  // goes after the lock is released
  std::lock_guard lock(state_->mutex);
  replaced = std::exchange(state_->clients[key], logged);
  return logged;
}

std::shared_ptr<platform::IotDataManager> LinkWatch::dataManager(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->clients.find(key);
  return found == state_->clients.end() ? nullptr : found->second;
}

std::vector<LinkWatch::Event> LinkWatch::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::size_t LinkWatch::drops() const {
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  for (const auto& event : state_->events) count += event.status == MqttStatus::Disconnected;
  return count;
}

void LinkWatch::afterHandOver(std::size_t count, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->actionAt = count;
  state_->action = std::move(action);
}

bool LinkWatch::attemptRunning() const {
  std::lock_guard lock(state_->mutex);
  bool running = false;
  for (const auto& event : state_->events) {
    if (event.attempt) {
      running = true;
    } else if (endsAttempt(event.status)) {
      running = false;
    }
  }
  return running;
}

}  // namespace tarvolin::testing
