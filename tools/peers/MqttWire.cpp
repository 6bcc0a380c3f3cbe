/*
 * Frames and unframes MQTT bytes for the peers: mqttPacket puts a header byte and variable
 * remaining length before a body, and takeMqttPacket splits that framing off the front of a
 * receive buffer. The string and 16-bit id helpers build and read fields inside bodies.
 * parseMqttConnect walks a CONNECT body with takeField, and withMqttCredentials repeats that walk
 * to cut the body after the will and append new credentials.
 */
#include "peers/MqttWire.hpp"

namespace tarvolin::peers {

std::string mqttPacket(std::uint8_t header, std::string_view body) {
  std::string out(1, static_cast<char>(header));
  std::size_t length = body.size();
  do {
    // Seven bits per byte, lowest first, with the high bit set while more follow; a 321-byte body
    // gives 0xC1 then 0x02, and an empty body still writes one 0x00 byte.
    std::uint8_t digit = length % 128;
    length /= 128;
    if (length > 0) digit |= 0x80;
    out += static_cast<char>(digit);
  } while (length > 0);
  out += body;
  return out;
}

void putMqttString(std::string& out, std::string_view text) {
  // Only the low 16 bits of the size are written, high byte first.
  out += static_cast<char>((text.size() >> 8) & 0xff);
  out += static_cast<char>(text.size() & 0xff);
  out += text;
}

void putMqttId(std::string& out, std::uint16_t id) {
  out += static_cast<char>(id >> 8);
  out += static_cast<char>(id & 0xff);
}

std::uint16_t mqttId(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

MqttRead takeMqttPacket(std::string& buffer, MqttPacket& packet, std::size_t limit) {
  std::size_t length = 0;
  std::size_t at = 1;
  // Byte 0 is the header, so the length digits start at index 1; a fifth digit would need shift 28
  // and is refused.
  for (int shift = 0;; shift += 7, ++at) {
    if (shift > 21) return MqttRead::Malformed;
    if (at >= buffer.size()) return MqttRead::NeedMore;
    const auto digit = static_cast<std::uint8_t>(buffer[at]);
    length |= static_cast<std::size_t>(digit & 0x7f) << shift;
    if (!(digit & 0x80)) break;
  }
  // The loop leaves at on the last length digit, so the body starts at at + 1.
  const std::size_t total = at + 1 + length;
  // Checked before the body has arrived, so an oversized packet is refused as soon as its length
  // is read.
  if (total > limit) return MqttRead::TooLarge;
  if (buffer.size() < total) return MqttRead::NeedMore;
  packet.header = static_cast<std::uint8_t>(buffer[0]);
  packet.body = buffer.substr(at + 1, length);
  buffer.erase(0, total);
  return MqttRead::Packet;
}

namespace {

// Reads the length-prefixed field at `at` and moves past it.
bool takeField(std::string_view body, std::size_t& at, std::string& into) {
  if (body.size() < at + 2) return false;
  const std::size_t length = mqttId(body, at);
  if (body.size() < at + 2 + length) return false;
  into.assign(body.substr(at + 2, length));
  at += 2 + length;
  return true;
}

}  // namespace

std::optional<MqttConnect> parseMqttConnect(std::string_view body) {
  MqttConnect connect;
  std::size_t at = 0;
  // After the protocol name come a level byte, a flags byte and a two-byte keep-alive, hence the
  // four bytes checked.
  if (!takeField(body, at, connect.protocolName) || body.size() < at + 4) return std::nullopt;
  connect.protocolLevel = static_cast<std::uint8_t>(body[at]);
  connect.flags = static_cast<std::uint8_t>(body[at + 1]);
  connect.keepAlive = mqttId(body, at + 2);
  at += 4;
  if (connect.flags & 0x01) return std::nullopt;  // reserved
  if (!takeField(body, at, connect.clientId)) return std::nullopt;
  std::string skipped;
  // Bit 0x04 means a will topic and will message follow the client id; both are read past but not
  // kept.
  if ((connect.flags & 0x04) && !(takeField(body, at, skipped) && takeField(body, at, skipped))) {
    return std::nullopt;  // will topic and message
  }
  // Bit 0x80 is the user name and 0x40 the password, read in that order.
  if (connect.flags & 0x80) {
    if (!takeField(body, at, connect.username.emplace())) return std::nullopt;
  }
  if (connect.flags & 0x40) {
    if (!takeField(body, at, connect.password.emplace())) return std::nullopt;
  }
  return connect;
}

std::optional<std::string> withMqttCredentials(std::string_view body, std::string_view userName,
                                               std::string_view password) {
  // Parsing first means every takeField below finds its field, so their results go unchecked and
  // body[flagsAt] is in range.
  if (!parseMqttConnect(body)) return std::nullopt;
  // The fields before the credentials: protocol name, level, flags, keep-alive, client id and
  // the will; parseMqttConnect has checked that each is there.
  std::size_t at = 0;
  std::string skipped;
  takeField(body, at, skipped);
  const std::size_t flagsAt = at + 1;
  const auto flags = static_cast<std::uint8_t>(body[flagsAt]);
  at += 4;
  takeField(body, at, skipped);
  if (flags & 0x04) {
    takeField(body, at, skipped);
    takeField(body, at, skipped);
  }
  // Keeping only what comes before the credentials drops any the client sent.
  std::string replaced(body.substr(0, at));
  // 0xc0 sets both the user-name and password bits whatever the client had; the other flag bits
  // stay.
  replaced[flagsAt] = static_cast<char>(flags | 0xc0);
  putMqttString(replaced, userName);
  putMqttString(replaced, password);
  return replaced;
}

std::string mqttConnack(ConnackCode code) {
  // Header 0x20 is CONNACK with no flags; the first body byte is the acknowledge flags, here zero.
  return mqttPacket(0x20, std::string{'\0', static_cast<char>(code)});
}

bool mqttTopicMatches(std::string_view filter, std::string_view topic) {
  for (;;) {
    const auto fEnd = filter.find('/');
    const auto tEnd = topic.find('/');
    const auto fLevel = filter.substr(0, fEnd);
    if (fLevel == "#") return true;
    if (fLevel != "+" && fLevel != topic.substr(0, tEnd)) return false;
    if (fEnd == std::string_view::npos || tEnd == std::string_view::npos) {
      // Once either side runs out of levels, they match only if both ended together or the
      // filter's one remaining level is "#", so "a/#" matches "a".
      return fEnd == tEnd || filter.substr(fEnd + 1) == "#";
    }
    filter.remove_prefix(fEnd + 1);
    topic.remove_prefix(tEnd + 1);
  }
}

}  // namespace tarvolin::peers
