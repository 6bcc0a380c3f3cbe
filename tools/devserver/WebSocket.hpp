// The server side of a WebSocket (RFC 6455), as far as a gate in front of an MQTT broker needs
// it: the upgrade request and its answer, frames from a client (always masked) and frames to it
// (never masked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolin::devserver {

/// An upgrade request's request line and header fields (names lower-cased; the first of
/// repeated fields).
struct UpgradeRequest {
  std::string method;
  std::string target;
  std::string version;
  std::map<std::string, std::string> fields;

  std::optional<std::string> field(const std::string& lowerCaseName) const;
};

/// Reads the head of an HTTP request (up to and without the blank line); absent when it is not
/// one.
std::optional<UpgradeRequest> parseUpgradeRequest(std::string_view head);

/// True when the request asks for a WebSocket as RFC 6455 says: GET, HTTP/1.1, "Upgrade:
/// websocket", "Connection: Upgrade", a key and version 13.
bool isWebSocketUpgrade(const UpgradeRequest& request);

/// "Sec-WebSocket-Accept" for the client's key.
std::string webSocketAccept(std::string_view key);

enum class WsOpcode : std::uint8_t {
  Continuation = 0,
  Text = 1,
  Binary = 2,
  Close = 8,
  Ping = 9,
  Pong = 10,
};

struct WebSocketFrame {
  bool fin = true;
  WsOpcode opcode = WsOpcode::Binary;
  std::string payload;  // unmasked
};

enum class FrameRead { Frame, NeedMore, Malformed, TooLarge };

/// Takes one whole client frame from the front of `buffer`. A frame that is not masked, has
/// reserved bits or an unknown opcode, or a control frame that is fragmented or longer than 125
/// bytes, is Malformed; one whose payload is longer than `limit` is TooLarge.
FrameRead takeClientFrame(std::string& buffer, WebSocketFrame& frame, std::size_t limit);

/// A whole server frame (FIN set, not masked).
std::string serverFrame(WsOpcode opcode, std::string_view payload);

}  // namespace tarvolin::devserver
