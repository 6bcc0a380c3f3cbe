// The library's messaging service on Paho with every client it makes wrapped by the test: a base
// for services that watch what the library does with its clients. ForwardingClient hands each
// call on unchanged; a wrapper overrides what it watches.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/network/IotMessaging.hpp"

namespace tarvolin::testing {

class ForwardingClient : public platform::IotDataManager {
 public:
  explicit ForwardingClient(std::shared_ptr<platform::IotDataManager> client)
      : client_(std::move(client)) {}

  bool connectUsingWebSocket(const platform::WebSocketConnectOptions& options,
                             StatusCallback status) override {
    return client_->connectUsingWebSocket(options, std::move(status));
  }
  void disconnect() override { client_->disconnect(); }
  bool publish(std::string_view text, const std::string& topic, platform::MqttQos qos,
               AckCallback ack) override {
    return client_->publish(text, topic, qos, std::move(ack));
  }
  bool subscribe(const std::string& topic, platform::MqttQos qos, MessageHandler handler,
                 AckCallback ack) override {
    return client_->subscribe(topic, qos, std::move(handler), std::move(ack));
  }
  bool unsubscribe(const std::string& topic, AckCallback ack) override {
    return client_->unsubscribe(topic, std::move(ack));
  }
  bool getShadow(const std::string& thingName) override { return client_->getShadow(thingName); }

 protected:
  platform::IotDataManager& client() const { return *client_; }

 private:
  const std::shared_ptr<platform::IotDataManager> client_;
};

class WrappedMessaging : public platform::IotMessaging {
 public:
  WrappedMessaging() : paho_(std::make_shared<platform::PahoIotMessaging>()) {}

  std::shared_ptr<platform::IdentityClient> identityClient() override {
    return paho_->identityClient();
  }
  /// Paho's client, wrapped, registered under the key in place of an earlier one.
  std::shared_ptr<platform::IotDataManager> registerDataManager(
      const platform::ServiceConfiguration& service, const platform::MqttConfiguration& mqtt,
      const std::string& key) override {
    auto client = paho_->registerDataManager(service, mqtt, key);
    if (!client) return nullptr;
    auto wrapped = wrap(std::move(client));
    std::shared_ptr<platform::IotDataManager> replaced;  // goes after the lock is released
    std::lock_guard lock(mutex_);
    replaced = std::exchange(clients_[key], wrapped);
    return wrapped;
  }
  std::shared_ptr<platform::IotDataManager> dataManager(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto found = clients_.find(key);
    return found == clients_.end() ? nullptr : found->second;
  }

 protected:
  /// The client the library gets in place of Paho's `client`.
  virtual std::shared_ptr<platform::IotDataManager> wrap(
      std::shared_ptr<platform::IotDataManager> client) = 0;

 private:
  const std::shared_ptr<platform::IotMessaging> paho_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::IotDataManager>> clients_;
};

}  // namespace tarvolin::testing
