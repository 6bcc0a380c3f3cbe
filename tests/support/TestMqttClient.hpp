// A plain MQTT 3.1.1 client for test peers, over the broker's TCP listener and written out
// without the MQTT library under test: it may subscribe wildcard filters. Handlers run on the
// client's reader thread and must not block; publishAsync may be called from them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tarvolin::testing {

class TestMqttClient {
 public:
  using Handler = std::function<void(const std::string& topic, const std::string& payload)>;

  TestMqttClient(int tcpPort, std::string clientId);
  ~TestMqttClient();
  TestMqttClient(const TestMqttClient&) = delete;
  TestMqttClient& operator=(const TestMqttClient&) = delete;

  /// Each waits for the broker's answer; false on failure.
  bool connect();
  bool subscribe(const std::string& filter, int qos, Handler handler);
  bool publish(const std::string& topic, const std::string& payload, int qos = 1);
  /// Hands the message over without waiting.
  bool publishAsync(const std::string& topic, const std::string& payload, int qos = 1);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvolin::testing
