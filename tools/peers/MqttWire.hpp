// The MQTT 3.1.1 wire format, as far as the loopback peers speak it: packets with their
// remaining length, strings and packet ids, the CONNECT packet, and topic filters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolin::peers {

/// Packet types (the high nibble of the first byte).
enum class MqttType : std::uint8_t {
  Connect = 1,
  Connack = 2,
  Publish = 3,
  Puback = 4,
  Subscribe = 8,
  Suback = 9,
  Unsubscribe = 10,
  Unsuback = 11,
  Pingreq = 12,
  Pingresp = 13,
  Disconnect = 14,
};

/// The first byte (type and flags) and the bytes after the remaining length.
struct MqttPacket {
  std::uint8_t header = 0;
  std::string body;

  MqttType type() const { return static_cast<MqttType>(header >> 4); }
};

/// A packet with its remaining length written out.
std::string mqttPacket(std::uint8_t header, std::string_view body);
/// Appends a two-byte length and the text.
void putMqttString(std::string& out, std::string_view text);
void putMqttId(std::string& out, std::uint16_t id);
/// The big-endian 16-bit number at `at` (the caller checked that two bytes are there).
std::uint16_t mqttId(std::string_view bytes, std::size_t at);

/// What reading the front of a byte stream found.
enum class MqttRead { Packet, NeedMore, Malformed, TooLarge };

/// Takes one whole packet from the front of `buffer` into `packet`. NeedMore leaves the buffer as
/// it is; Malformed (a remaining length of more than four bytes) and TooLarge (a packet longer
/// than `limit`) end the stream.
MqttRead takeMqttPacket(std::string& buffer, MqttPacket& packet, std::size_t limit);

/// The fields of a CONNECT packet that a gate looks at.
struct MqttConnect {
  std::string protocolName;
  std::uint8_t protocolLevel = 0;
  std::uint8_t flags = 0;
  std::uint16_t keepAlive = 0;
  std::string clientId;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

/// Reads a CONNECT body; absent when a field runs past its end or the reserved flag is set.
std::optional<MqttConnect> parseMqttConnect(std::string_view body);

/// The CONNECT body with its user name and password replaced by these (the client's own, if any,
/// are dropped); everything before them, the will included, stays as it was. Absent when the body
/// is not a CONNECT that reads.
std::optional<std::string> withMqttCredentials(std::string_view body, std::string_view userName,
                                               std::string_view password);

/// CONNACK return codes of MQTT 3.1.1.
enum class ConnackCode : std::uint8_t {
  Accepted = 0,
  UnacceptableProtocol = 1,
  IdentifierRejected = 2,
  ServerUnavailable = 3,
  BadUserNameOrPassword = 4,
  NotAuthorized = 5,
};
std::string mqttConnack(ConnackCode code);

/// MQTT filter matching: '+' is one level, a final '#' is the rest.
bool mqttTopicMatches(std::string_view filter, std::string_view topic);

}  // namespace tarvolin::peers
