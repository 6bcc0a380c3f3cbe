// The gate in front of the broker, as the cloud's custom authorizer stands in front of it: it
// takes the client's WebSocket on 127.0.0.1, admits the upgrade only with the authorizer's
// header fields ("x-amz-customauthorizer-name", "<token key name>: <token value>",
// "x-amz-customauthorizer-signature"; else 401), then reads the first MQTT packet, which must
// be a CONNECT whose client id is "<user id>_<device>", whose user name is "sdk_<timestamp>" and
// whose password is the lower-case hex SHA-512 of user id, timestamp and salt, with a timestamp
// (seconds since 1970) at most kTimeStampWindow away from the backend's clock. A refused CONNECT
// gets the CONNACK refusal a broker sends and the connection is closed. An admitted one is
// joined to the broker's plain TCP listener, its CONNECT carrying the gate's own credentials
// there, and MQTT bytes flow both ways until either side closes. A broker that is not there
// (one starting again) is waited for up to 10 s before the CONNECT is refused.
//
// Every refusal is logged with its reason and the client id, never with a secret. One thread per
// connection; stop() ends them all.
#pragma once

#include <chrono>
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
  /// The gate's own credentials on that listener, which refuses anonymous clients: they take
  /// the place of an admitted client's in its CONNECT (empty: the CONNECT goes on unchanged).
  std::string brokerUserName;
  std::string brokerPassword;
  /// True while the backend's own services on the broker (the shadows) answer: a broker is back
  /// for a client once its listener takes connections and this holds. Empty: the listener alone.
  std::function<bool()> servicesAnswer;
};

/// True when the upgrade request carries the authorizer's name, token and signature.
bool authorizerAccepts(const UpgradeRequest& request, const GateSettings& settings);

/// How far the time stamp of a CONNECT's user name may be from the backend's clock, either way:
/// a CONNECT captured on its way is no key for later.
inline constexpr std::chrono::minutes kTimeStampWindow{10};

/// What the gate answers a CONNECT with: Accepted, or the refusal and its reason for the log.
struct ConnectVerdict {
  peers::ConnackCode code = peers::ConnackCode::Accepted;
  std::string reason;  // empty when accepted
};

/// Checks the CONNECT's protocol, client id, user name and password, against the salt and the
/// backend's clock at `now`.
ConnectVerdict checkConnect(const peers::MqttConnect& connect, const std::string& salt,
                            std::chrono::system_clock::time_point now);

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
  /// A connection to the broker's plain listener, waiting a while for a broker that is not
  /// there (yet); -1 when none came, or the client went meanwhile.
  int reachBroker(int client, const std::string& who) const;
  void relay(Connection& connection, std::string pending);
  void log(const std::string& line) const;

  const GateSettings settings_;
  const Log log_;
  peers::LoopbackConnections connections_;
};

}  // namespace tarvolin::devserver
