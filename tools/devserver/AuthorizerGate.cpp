#include "devserver/AuthorizerGate.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "devserver/LogText.hpp"
#include "peers/Loopback.hpp"
#include "platform/network/Sha512.hpp"

namespace tarvolin::devserver {

namespace {

using peers::ConnackCode;

// An upgrade request's head, the first MQTT packet, and any WebSocket frame.
constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr std::size_t kConnectLimit = 64 * 1024;
constexpr std::size_t kFrameLimit = 16 * 1024 * 1024;
// The largest packet MQTT can carry; the broker sends nothing larger.
constexpr std::size_t kLargestPacket = 5 + 268'435'455;
// How long a client may take to upgrade and send its CONNECT.
constexpr int kHandshakeSeconds = 10;

bool sameSecret(const std::optional<std::string>& given, const std::string& expected) {
  return given && given->size() == expected.size() &&
         CRYPTO_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Appends what arrives to `into`; false at the end of the stream, an error or the time-out.
bool receive(int fd, std::string& into) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

void setReceiveTimeout(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

std::string httpRefusal(const char* status) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Takes the client's whole frames from `frames`: their data goes to `data`, pings are answered.
// False when the client closes or sends what is not a frame.
bool takeFrames(int client, std::string& frames, std::string& data) {
  WebSocketFrame frame;
  for (;;) {
    switch (takeClientFrame(frames, frame, kFrameLimit)) {
      case FrameRead::NeedMore:
        return true;
      case FrameRead::Malformed:
      case FrameRead::TooLarge:
        return false;
      case FrameRead::Frame:
        break;
    }
    switch (frame.opcode) {
      case WsOpcode::Close:
        sendAll(client, serverFrame(WsOpcode::Close, frame.payload.substr(0, 2)));
        return false;
      case WsOpcode::Ping:
        if (!sendAll(client, serverFrame(WsOpcode::Pong, frame.payload))) return false;
        break;
      case WsOpcode::Pong:
        break;
      default:
        data += frame.payload;
    }
  }
}

// Sends each whole MQTT packet at the front of `stream` in a frame of its own: the client's
// WebSocket reader may drop what follows the first packet of a frame.
bool forwardPackets(int client, std::string& stream) {
  peers::MqttPacket packet;
  peers::MqttRead read;
  while ((read = peers::takeMqttPacket(stream, packet, kLargestPacket)) ==
         peers::MqttRead::Packet) {
    if (!sendAll(client,
                 serverFrame(WsOpcode::Binary, peers::mqttPacket(packet.header, packet.body)))) {
      return false;
    }
  }
  return read == peers::MqttRead::NeedMore;
}

// The seconds since 1970 of a time stamp such as "1767225600.25"; absent for anything else.
std::optional<double> secondsOf(std::string_view text) {
  double seconds = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds)) {
    return std::nullopt;
  }
  return seconds;
}

ConnectVerdict refusal(ConnackCode code, std::string reason) {
  return {code, std::move(reason)};
}

}  // namespace

bool authorizerAccepts(const UpgradeRequest& request, const GateSettings& settings) {
  std::string tokenField = settings.tokenKeyName;
  for (char& c : tokenField) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return sameSecret(request.field("x-amz-customauthorizer-name"), settings.authorizerName) &&
         sameSecret(request.field(tokenField), settings.tokenValue) &&
         sameSecret(request.field("x-amz-customauthorizer-signature"), settings.tokenSignature);
}

ConnectVerdict checkConnect(const peers::MqttConnect& connect, const std::string& salt,
                            std::chrono::system_clock::time_point now) {
  const bool v311 = connect.protocolName == "MQTT" && connect.protocolLevel == 4;
  const bool v31 = connect.protocolName == "MQIsdp" && connect.protocolLevel == 3;
  if (!v311 && !v31) {
    return refusal(ConnackCode::UnacceptableProtocol, "unacceptable protocol version");
  }
  const auto separator = connect.clientId.rfind('_');
  if (separator == std::string::npos || separator == 0) {
    return refusal(ConnackCode::IdentifierRejected, "client id is not <user id>_<device>");
  }
  const std::string userId = connect.clientId.substr(0, separator);
  constexpr std::string_view kPrefix = "sdk_";
  const auto badCredentials = [] {
    return refusal(ConnackCode::BadUserNameOrPassword, "bad user name or password");
  };
  if (!connect.username || connect.username->size() <= kPrefix.size() ||
      connect.username->compare(0, kPrefix.size(), kPrefix) != 0 || !connect.password) {
    return badCredentials();
  }
  const std::string timeStamp = connect.username->substr(kPrefix.size());
  const std::string expected = platform::sha512Hex(userId + timeStamp + salt);
  if (expected.empty() || !sameSecret(connect.password, expected)) return badCredentials();
  // Only now, with the digest right: the time stamp is what it was made with.
  const auto seconds = secondsOf(timeStamp);
  if (!seconds) {
    return refusal(ConnackCode::BadUserNameOrPassword, "the user name holds no time stamp");
  }
  const std::chrono::duration<double> clock = now.time_since_epoch();
  if (std::abs(*seconds - clock.count()) >
      std::chrono::duration<double>(kTimeStampWindow).count()) {
    return refusal(ConnackCode::BadUserNameOrPassword,
                   "the user name's time stamp is more than " +
                       std::to_string(kTimeStampWindow.count()) +
                       " minutes from the backend's clock");
  }
  return {};
}

AuthorizerGate::AuthorizerGate(GateSettings settings, Log log)
    : settings_(std::move(settings)), log_(std::move(log)) {}

void AuthorizerGate::log(const std::string& line) const {
  if (log_) log_("gate: " + line);
}

bool AuthorizerGate::start(int port) {
  return connections_.start(port, [this](Connection& connection) { serve(connection); });
}

void AuthorizerGate::serve(Connection& connection) {
  const int client = connection.client;
  // MQTT packets are small and often follow one another: without this each later one waits for
  // the client's delayed acknowledgement of the one before (up to 40 ms).
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  setReceiveTimeout(client, kHandshakeSeconds);

  std::string received;
  std::size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > kHeadLimit || !receive(client, received)) return;
  }
  const auto request = parseUpgradeRequest(std::string_view(received).substr(0, headEnd));
  std::string frames = received.substr(headEnd + 4);
  if (!request || !isWebSocketUpgrade(*request)) {
    log("refused a request that is not a WebSocket upgrade");
    sendAll(client, httpRefusal("400 Bad Request"));
    return;
  }
  if (!authorizerAccepts(*request, settings_)) {
    log("refused an upgrade: the authorizer's name, token or signature does not match");
    sendAll(client, httpRefusal("401 Unauthorized"));
    return;
  }
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      webSocketAccept(*request->field("sec-websocket-key")) + "\r\n";
  if (request->field("sec-websocket-protocol").value_or("").find("mqtt") != std::string::npos) {
    answer += "Sec-WebSocket-Protocol: mqtt\r\n";
  }
  if (!sendAll(client, answer + "\r\n")) return;

  // The first MQTT packet decides.
  std::string mqtt;
  peers::MqttPacket first;
  for (;;) {
    if (!takeFrames(client, frames, mqtt)) return;
    const auto read = peers::takeMqttPacket(mqtt, first, kConnectLimit);
    if (read == peers::MqttRead::Packet) break;
    if (read != peers::MqttRead::NeedMore || !receive(client, frames)) return;
  }
  const auto connect =
      first.type() == peers::MqttType::Connect ? peers::parseMqttConnect(first.body) : std::nullopt;
  if (!connect) {
    log("closed a session that did not begin with a CONNECT");
    return;
  }
  const std::string who = printable(connect->clientId);
  ConnectVerdict verdict =
      checkConnect(*connect, settings_.passwordSalt, std::chrono::system_clock::now());
  int broker = -1;
  if (verdict.code == ConnackCode::Accepted) {
    broker = reachBroker(client, who);
    if (broker < 0)
      verdict = refusal(ConnackCode::ServerUnavailable, "the broker is not reachable");
  }
  if (verdict.code != ConnackCode::Accepted) {
    log("refused " + who + ": " + verdict.reason);
    sendAll(client, serverFrame(WsOpcode::Binary, peers::mqttConnack(verdict.code)));
    sendAll(client, serverFrame(WsOpcode::Close, std::string("\x03\xe8", 2)));
    return;
  }
  connection.setOnward(broker);
  log("admitted " + who);
  setReceiveTimeout(client, 0);
  // The broker knows the gate, not the library's users: the gate vouches for the client.
  const std::string onward = settings_.brokerUserName.empty()
                                 ? first.body
                                 : peers::withMqttCredentials(first.body, settings_.brokerUserName,
                                                              settings_.brokerPassword)
                                       .value_or(std::string());
  if (onward.empty() || !sendAll(broker, peers::mqttPacket(first.header, onward) + mqtt)) return;
  relay(connection, std::move(frames));
}

int AuthorizerGate::reachBroker(int client, const std::string& who) const {
  // The broker may be starting again (the backend restarts one that ended): the client's
  // CONNECT waits for it a while, as a broker's own listen queue would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHandshakeSeconds);
  for (bool first = true;; first = false) {
    // A client let on before the shadow service follows the broker would ask for its shadows
    // where nobody answers yet.
    int broker = peers::connectLoopback(settings_.brokerTcpPort);
    if (broker >= 0 && settings_.servicesAnswer && !settings_.servicesAnswer()) {
      ::close(broker);
      broker = -1;
    }
    if (broker >= 0 || std::chrono::steady_clock::now() >= deadline) return broker;
    if (first) log("holding " + who + " until the broker is back");
    // Gives up at once when the client goes, or the gate stops (which shuts its socket).
    pollfd watch{client, POLLRDHUP, 0};
    if (::poll(&watch, 1, 100) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      return -1;
    }
  }
}

void AuthorizerGate::relay(Connection& connection, std::string frames) {
  const int client = connection.client;
  const int broker = connection.onward();
  pollfd sides[2] = {{client, POLLIN, 0}, {broker, POLLIN, 0}};
  std::string fromBroker;
  for (;;) {
    if (::poll(sides, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (sides[0].revents) {
      std::string data;
      if (!receive(client, frames) || !takeFrames(client, frames, data)) break;
      if (!data.empty() && !sendAll(broker, data)) break;
    }
    if (sides[1].revents) {
      if (!receive(broker, fromBroker) || !forwardPackets(client, fromBroker)) break;
    }
  }
  sendAll(client, serverFrame(WsOpcode::Close, std::string("\x03\xe8", 2)));
  ::shutdown(broker, SHUT_RDWR);
}

}  // namespace tarvolin::devserver
