// A plain MQTT 3.1.1 client over a broker's TCP listener on 127.0.0.1, written out without the
// library's MQTT client: it may subscribe wildcard filters, and peers that check the library
// share nothing with it. Handlers run on the client's reader thread and must not block;
// publishAsync may be called from them.
//
// Asked to, it outlives a broker that goes away: once a connection the broker had accepted is
// lost, it connects again (at once, then after pauses growing to 1 s) and subscribes again to
// every filter it had, so that a broker restarted under it is followed as before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tarvolin::peers {

/// How an MqttPeer connects. Every field has its initializer, so that a caller names only the
/// fields it sets.
struct MqttPeerOptions {
  /// Sent in the CONNECT when not empty: a broker that refuses anonymous clients asks for them.
  std::string userName{};
  std::string password{};
  /// Clean session off: the broker keeps the client's subscriptions, and the QoS 1 messages
  /// they match, while it is away.
  bool keepSession = false;
  /// Connects and subscribes again after a lost connection, until the client goes.
  bool reconnect = false;
  /// Runs on the reader thread each time such a new connection is up and every filter is
  /// subscribed again.
  std::function<void()> reconnected{};
};

class MqttPeer {
 public:
  using Handler = std::function<void(const std::string& topic, const std::string& payload)>;

  using Options = MqttPeerOptions;

  MqttPeer(int tcpPort, std::string clientId, Options options = {});
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  /// Each waits for the broker's answer (within kPeerWaitLimit); false on failure.
  bool connect();
  /// Before connect(), only takes the filter, which connect() then subscribes (its handler is
  /// in place for what a kept session has waiting).
  bool subscribe(const std::string& filter, int qos, Handler handler);
  bool publish(const std::string& topic, const std::string& payload, int qos = 1);
  /// Hands the message over without waiting.
  bool publishAsync(const std::string& topic, const std::string& payload, int qos = 1);

  /// True once the client is connected with every filter subscribed (again, after a lost
  /// connection), at most after `limit`.
  bool waitUntilUp(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvolin::peers
