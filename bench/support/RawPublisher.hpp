// The raw baseline's client: Paho's asynchronous C client over WebSocket, created and connected
// with the options the library's link uses (MQTT 3.1.1, clean session, a buffer of the same
// size), publishing at QoS 1 and counting its publishes in flight.
#pragma once

#include <MQTTAsync.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/InFlight.hpp"

namespace tarvolin::bench {

class RawPublisher {
 public:
  /// The buffer the library's link gives a client: its window of 1000 and room beyond it.
  static constexpr int kBufferedMessages = 1016;

  RawPublisher(const std::string& serverUri, const std::string& clientId);
  ~RawPublisher();
  RawPublisher(const RawPublisher&) = delete;
  RawPublisher& operator=(const RawPublisher&) = delete;

  /// What a gate in front of the broker asks of a client: a user name and password in the
  /// CONNECT and header fields on the WebSocket upgrade.
  struct Credentials {
    std::string username;
    std::string password;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  /// Connects and waits for the broker's answer.
  bool connect(const Credentials& credentials = {});
  /// Hands the payload over at QoS 1; false when Paho refused it.
  bool publish(const std::string& topic, std::string_view payload);
  InFlight& window() { return window_; }

  /// Subscribes at QoS 0 without waiting for the broker's answer (a publish handed over after
  /// it reaches the broker after it, as with the library's link); false when Paho refused it.
  bool subscribe(const std::string& topic);
  /// The payload of the next message that arrived on a subscribed topic; absent once the peers'
  /// wait limit passed without one.
  std::optional<std::string> nextMessage();

 private:
  static void onConnected(void* context, MQTTAsync_successData* data);
  static void onConnectFailed(void* context, MQTTAsync_failureData* data);
  static void onPublished(void* context, MQTTAsync_successData* data);
  static void onPublishFailed(void* context, MQTTAsync_failureData* data);
  static int onMessage(void* context, char* topic, int topicLength, MQTTAsync_message* message);

  MQTTAsync handle_ = nullptr;
  Credentials credentials_;
  std::vector<MQTTAsync_nameValue> headers_;
  std::atomic<int> connectState_{0};  // 0 waiting, 1 connected, 2 refused or failed
  InFlight window_;
  std::mutex messagesMutex_;
  std::condition_variable messageArrived_;
  std::deque<std::string> messages_;
};

}  // namespace tarvolin::bench
