// A messaging service whose clients never reach a broker: each registration and connection is
// recorded, and the test reports the statuses a client would. For the link's bookkeeping, which
// depends on the order of statuses and on time, not on the wire.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network/IotMessaging.hpp"

namespace tarvolin::testing {

class FakeDataManager final : public platform::IotDataManager {
 public:
  explicit FakeDataManager(platform::MqttConfiguration mqtt) : mqtt(std::move(mqtt)) {}

  const platform::MqttConfiguration mqtt;
  std::atomic<bool> acknowledgeAtOnce{false};

  bool connectUsingWebSocket(const platform::WebSocketConnectOptions& options,
                             StatusCallback status) override {
    std::lock_guard lock(mutex_);
    if (session_) return false;
    session_ = true;
    connects_.push_back(options);
    status_ = std::move(status);
    return true;
  }
  void disconnect() override {
    std::lock_guard lock(mutex_);
    ++disconnects_;
  }
  bool publish(std::string_view text, const std::string& topic, platform::MqttQos qos,
               AckCallback ack) override {
    record("publish " + topic + " q" + std::to_string(static_cast<int>(qos)) + " " +
           std::string(text));
    // As when the broker's acknowledgement overtakes the hand-over's return.
    if (acknowledgeAtOnce && ack) {
      ack(true);
    } else if (ack) {
      std::lock_guard lock(mutex_);
      unanswered_.push_back(std::move(ack));
    }
    return true;
  }
  bool subscribe(const std::string& topic, platform::MqttQos qos, MessageHandler handler,
                 AckCallback) override {
    record("subscribe " + topic + " q" + std::to_string(static_cast<int>(qos)));
    std::lock_guard lock(mutex_);
    handlers_[topic] = std::move(handler);
    return true;
  }
  bool unsubscribe(const std::string& topic, AckCallback) override {
    record("unsubscribe " + topic);
    std::lock_guard lock(mutex_);
    handlers_.erase(topic);
    return true;
  }
  bool getShadow(const std::string& thing) override {
    record("getShadow " + thing);
    return true;
  }

  /// Reports a status as the client would; an outcome other than Connected ends the session.
  void report(platform::MqttStatus status) {
    StatusCallback callback;
    {
      std::lock_guard lock(mutex_);
      if (status != platform::MqttStatus::Connected && status != platform::MqttStatus::Connecting) {
        session_ = false;
      }
      callback = status_;
    }
    callback(status);
  }
  /// Hands a message to the handler of its topic, as the delivery thread would.
  bool deliver(const std::string& topic, const std::string& payload) {
    MessageHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto found = handlers_.find(topic);
      if (found == handlers_.end()) return false;
      handler = found->second;
    }
    handler(topic, payload);
    return true;
  }

  /// Answers every publish taken and not answered yet.
  void answerAll(bool acknowledged) {
    std::vector<AckCallback> unanswered;
    {
      std::lock_guard lock(mutex_);
      unanswered.swap(unanswered_);
    }
    for (auto& ack : unanswered) ack(acknowledged);
  }

  std::vector<platform::WebSocketConnectOptions> connects() const {
    std::lock_guard lock(mutex_);
    return connects_;
  }
  int disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
  }
  /// Publishes, subscriptions and unsubscriptions in the order they were asked for.
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }

 private:
  void record(std::string operation) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(operation));
  }

  mutable std::mutex mutex_;
  bool session_ = false;
  StatusCallback status_;
  std::vector<platform::WebSocketConnectOptions> connects_;
  int disconnects_ = 0;
  std::vector<std::string> operations_;
  std::map<std::string, MessageHandler> handlers_;
  std::vector<AckCallback> unanswered_;
};

class FakeIotMessaging final : public platform::IotMessaging {
 public:
  std::shared_ptr<platform::IdentityClient> identityClient() override { return identity; }
  std::shared_ptr<platform::IotDataManager> registerDataManager(
      const platform::ServiceConfiguration& service, const platform::MqttConfiguration& mqtt,
      const std::string& key) override {
    auto manager = std::make_shared<FakeDataManager>(mqtt);
    std::lock_guard lock(mutex_);
    registrations_.push_back({service.region, service.endpointUrl, key, manager});
    managers_[key] = manager;
    return manager;
  }
  std::shared_ptr<platform::IotDataManager> dataManager(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto found = managers_.find(key);
    return found == managers_.end() ? nullptr : found->second;
  }

  struct Registration {
    int region;
    std::string endpoint;
    std::string key;
    std::shared_ptr<FakeDataManager> manager;
  };
  std::vector<Registration> registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }
  /// The client of the latest registration (none before the first).
  std::shared_ptr<FakeDataManager> latest() const {
    std::lock_guard lock(mutex_);
    return registrations_.empty() ? nullptr : registrations_.back().manager;
  }

  const std::shared_ptr<platform::LocalIdentityClient> identity =
      std::make_shared<platform::LocalIdentityClient>();

 private:
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
  std::map<std::string, std::shared_ptr<FakeDataManager>> managers_;
};

}  // namespace tarvolin::testing
