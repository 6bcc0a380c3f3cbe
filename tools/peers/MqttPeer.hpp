// A plain MQTT 3.1.1 client over a broker's TCP listener on 127.0.0.1, written out without the
// library's MQTT client: it may subscribe wildcard filters, and peers that check the library
// share nothing with it. Handlers run on the client's reader thread and must not block;
// publishAsync may be called from them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tarvolin::peers {

class MqttPeer {
 public:
  using Handler = std::function<void(const std::string& topic, const std::string& payload)>;

  struct Options {
    /// Sent in the CONNECT when not empty: a broker that refuses anonymous clients asks for them.
    std::string userName;
    std::string password;
  };

  MqttPeer(int tcpPort, std::string clientId, Options options = {});
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  /// Each waits for the broker's answer (within kPeerWaitLimit); false on failure.
  bool connect();
  bool subscribe(const std::string& filter, int qos, Handler handler);
  bool publish(const std::string& topic, const std::string& payload, int qos = 1);
  /// Hands the message over without waiting.
  bool publishAsync(const std::string& topic, const std::string& payload, int qos = 1);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvolin::peers
