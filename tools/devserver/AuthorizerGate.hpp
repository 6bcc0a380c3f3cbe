// The gate in front of the broker, as the cloud's custom authorizer stands in front of it: it
// takes the client's WebSocket on 127.0.0.1, admits the upgrade only with the authorizer's
// header fields ("x-amz-customauthorizer-name", "<token key name>: <token value>",
// "x-amz-customauthorizer-signature"; else 401), then reads the first MQTT packet, which must
// be a CONNECT whose client id is "<user id>_<device>", whose user name is "sdk_<timestamp>" and
// whose password is the lower-case hex SHA-512 of user id, timestamp and salt. A refused CONNECT
// gets the CONNACK refusal a broker sends and the connection is closed. An admitted one is
// joined to the broker's plain TCP listener, and MQTT bytes flow both ways until either side
// closes.
//
// Every refusal is logged with its reason and the client id, never with a secret. One thread per
// connection; stop() ends them all.
#pragma once

#include <functional>
#include <string>

#include "devserver/WebSocket.hpp"
#include "peers/LoopbackConnections.hpp"
#include "peers/MqttWire.hpp"

namespace tarvolin::devserver {

struct GateSettings {
  std::string authorizerName;
  std::string tokenKeyName;
  std::string tokenValue;
  std::string tokenSignature;
  std::string passwordSalt;
  /// The broker's plain TCP listener on 127.0.0.1.
  int brokerTcpPort = 0;
};

/// True when the upgrade request carries the authorizer's name, token and signature.
bool authorizerAccepts(const UpgradeRequest& request, const GateSettings& settings);

/// What the gate answers a CONNECT with: Accepted, or the reason it is refused.
peers::ConnackCode checkConnect(const peers::MqttConnect& connect, const std::string& salt);

class AuthorizerGate {
 public:
  using Log = std::function<void(const std::string& line)>;

  AuthorizerGate(GateSettings settings, Log log);
  ~AuthorizerGate() { stop(); }
  AuthorizerGate(const AuthorizerGate&) = delete;
  AuthorizerGate& operator=(const AuthorizerGate&) = delete;

  /// Listens on 127.0.0.1:port (0: a free port); false when the port cannot be had.
  bool start(int port);
  /// Closes the listener and every connection, and waits for their threads.
  void stop() { connections_.stop(); }
  int port() const { return connections_.port(); }

 private:
  using Connection = peers::LoopbackConnections::Connection;
  void serve(Connection& connection);
  void relay(Connection& connection, std::string pending);
  void log(const std::string& line) const;

  const GateSettings settings_;
  const Log log_;
  peers::LoopbackConnections connections_;
};

}  // namespace tarvolin::devserver
