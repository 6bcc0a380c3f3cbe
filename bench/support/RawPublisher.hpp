// The raw baseline's client: Paho's asynchronous C client over WebSocket, created and connected
// with the options the library's link uses (MQTT 3.1.1, clean session, a buffer of the same
// size), publishing at QoS 1 and counting its publishes in flight.
#pragma once

#include <MQTTAsync.h>

#include <atomic>
#include <string>
#include <string_view>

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

  /// Connects and waits for the broker's answer.
  bool connect();
  /// Hands the payload over at QoS 1; false when Paho refused it.
  bool publish(const std::string& topic, std::string_view payload);
  InFlight& window() { return window_; }

 private:
  static void onConnected(void* context, MQTTAsync_successData* data);
  static void onConnectFailed(void* context, MQTTAsync_failureData* data);
  static void onPublished(void* context, MQTTAsync_successData* data);
  static void onPublishFailed(void* context, MQTTAsync_failureData* data);

  MQTTAsync handle_ = nullptr;
  std::atomic<int> connectState_{0};  // 0 waiting, 1 connected, 2 refused or failed
  InFlight window_;
};

}  // namespace tarvolin::bench
