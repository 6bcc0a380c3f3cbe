/*
 * Relays a WebSocket MQTT connection from a client to a broker on loopback, dropping chosen
 * PUBACKs. Each accepted connection runs carry, which polls both sockets. Client bytes go to the
 * broker unchanged and are also parsed (upgrade head, frames, MQTT packets) to note, by packet id,
 * whether each QoS 1 or 2 publish's topic matches the prefix. Broker bytes are parsed the same
 * way, and each packet is re-sent to the client in its own binary frame, except every `every`-th
 * matching PUBACK. The counters are atomics in State, read by the getters.
 */
#include "support/AckWithholdingRelay.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string_view>

#include "peers/Loopback.hpp"
#include "peers/LoopbackConnections.hpp"
#include "peers/MqttWire.hpp"

namespace tarvolin::testing {

namespace {

using peers::MqttPacket;
using peers::MqttRead;
using peers::MqttType;

// Cap handed to takeMqttPacket for one packet's size: 16 MiB.
constexpr std::size_t kLargestPacket = 1 << 24;

// Writes until every byte is sent, retrying on EINTR; MSG_NOSIGNAL makes a closed peer give an
// error instead of SIGPIPE, and any error gives false.
bool sendAll(int socket, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t written = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

// The opcode is the low four bits of the first byte; raw keeps header, mask and masked bytes so
// non-data frames can be forwarded exactly.
struct Frame {
  std::uint8_t opcode = 0;
  std::string payload;  // unmasked
  std::string raw;      // as it came
};

// Takes one whole WebSocket frame from the front of the buffer; false while it is incomplete.
bool takeFrame(std::string& buffer, Frame& frame) {
  if (buffer.size() < 2) return false;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(buffer[at]); };
  std::size_t at = 2;
  // Length is 7 bits; 126 means two more big-endian bytes, 127 means eight: second byte 0x7e
  // followed by 0x01 0x00 gives 256.
  std::uint64_t length = byte(1) & 0x7f;
  const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (buffer.size() < at + extra) return false;
  if (extra > 0) {
    length = 0;
    for (int i = 0; i < extra; ++i) length = (length << 8) | byte(at++);
  }
  // The four-byte mask key follows the length, and the payload is XORed with it cyclically (byte i
  // with key byte i % 4).
  const bool masked = (byte(1) & 0x80) != 0;
  const std::size_t keyAt = at;
  if (masked) at += 4;
  // An incomplete frame leaves the buffer untouched, so a later recv can complete it.
  if (buffer.size() < at + length) return false;
  frame.opcode = byte(0) & 0x0f;
  frame.payload = buffer.substr(at, length);
  if (masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      frame.payload[i] = static_cast<char>(frame.payload[i] ^ buffer[keyAt + i % 4]);
    }
  }
  frame.raw = buffer.substr(0, at + length);
  buffer.erase(0, at + length);
  return true;
}

// A whole binary frame from the server's side (not masked).
std::string binaryFrame(std::string_view payload) {
  // 0x82 is FIN plus the binary opcode, with no mask bit; a 300-byte payload gets 0x82, 126, 0x01,
  // 0x2c.
  std::string frame(1, static_cast<char>(0x82));
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xffff) {
    frame += static_cast<char>(126);
    frame += static_cast<char>((payload.size() >> 8) & 0xff);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
    }
  }
  frame += payload;
  return frame;
}

// Continuation and binary frames carry the MQTT bytes; other opcodes are skipped on the way up and
// forwarded raw on the way down.
bool isData(std::uint8_t opcode) {
  return opcode == 0x0 || opcode == 0x2;
}

// One direction of one connection: the upgrade's text, then frames carrying MQTT packets.
struct Direction {
  // bytes holds received data not yet consumed; mqtt joins frame payloads until a whole packet
  // forms, so a packet may span frames.
  std::string bytes;
  bool upgraded = false;
  std::string mqtt;

  // Moves the upgrade's text (up to and with its blank line) into `head`.
  void takeHead(std::string& head) {
    if (upgraded) return;
    // Only the first blank line ends the head; whatever follows stays in bytes for frame parsing.
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return;
    head = bytes.substr(0, end + 4);
    bytes.erase(0, end + 4);
    upgraded = true;
  }
};

}  // namespace

struct AckWithholdingRelay::State {
  // An `every` of 0 becomes 1, which keeps the modulo below from dividing by zero and withholds
  // every matching PUBACK.
  State(int port, std::string prefix, std::size_t every)
      : brokerPort(port), topicPrefix(std::move(prefix)), every(every == 0 ? 1 : every) {}

  const int brokerPort;
  const std::string topicPrefix;
  const std::size_t every;
  int port = 0;
  // Counted over all connections; withheldOpen drops by a connection's share when that connection
  // ends.
  std::atomic<std::size_t> acknowledgements{0};
  std::atomic<std::size_t> withheld{0};
  std::atomic<std::size_t> withheldOpen{0};
  peers::LoopbackConnections connections;

  void carry(peers::LoopbackConnections::Connection& connection) {
    // Without a broker connection, carry returns at once and relays nothing.
    const int broker = peers::connectLoopback(brokerPort);
    if (broker < 0) return;
    connection.setOnward(broker);
    // Per connection, as packet ids are; a reused id overwrites its earlier entry.
    std::map<std::uint16_t, bool> matching;  // packet id -> its publish's topic matches
    Direction up;
    Direction down;
    std::size_t withheldHere = 0;
    pollfd sides[2] = {{connection.client, POLLIN, 0}, {broker, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
      if (::poll(sides, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (sides[0].revents) {
        const ssize_t n = ::recv(connection.client, buffer, sizeof buffer, 0);
        // The client's bytes are forwarded before being parsed, so they reach the broker
        // unaltered; a close, a recv error or a failed send ends the relay both ways.
        if (n <= 0 || !sendAll(broker, std::string_view(buffer, static_cast<std::size_t>(n)))) {
          break;
        }
        up.bytes.append(buffer, static_cast<std::size_t>(n));
        noteClientPublishes(up, matching);
      }
      if (sides[1].revents) {
        const ssize_t n = ::recv(broker, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        down.bytes.append(buffer, static_cast<std::size_t>(n));
        if (!passBrokerPackets(down, matching, connection.client, withheldHere)) break;
      }
    }
    // The PUBACKs withheld here stop counting as open once this connection's loop ends.
    withheldOpen -= withheldHere;
    ::shutdown(broker, SHUT_RDWR);
  }

  // Reads the client's frames (already passed on) for the ids of its QoS 1 publishes.
  void noteClientPublishes(Direction& up, std::map<std::uint16_t, bool>& matching) const {
    std::string head;
    up.takeHead(head);
    if (!up.upgraded) return;
    Frame frame;
    while (takeFrame(up.bytes, frame)) {
      if (!isData(frame.opcode)) continue;
      up.mqtt += frame.payload;
      MqttPacket packet;
      while (peers::takeMqttPacket(up.mqtt, packet, kLargestPacket) == MqttRead::Packet) {
        // QoS sits in bits 1 and 2 of the fixed header.
        const int qos = (packet.header >> 1) & 0x3;
        if (packet.type() != MqttType::Publish || qos == 0 || packet.body.size() < 2) continue;
        // A publish body is a two-byte topic length, the topic, then a two-byte packet id; for
        // topic "a/b" the length is 3, the id is at offset 5, and 7 bytes are needed.
        const std::size_t topicLength = peers::mqttId(packet.body, 0);
        if (packet.body.size() < 2 + topicLength + 2) continue;
        const std::string_view topic(packet.body.data() + 2, topicLength);
        matching[peers::mqttId(packet.body, 2 + topicLength)] = topic.starts_with(topicPrefix);
      }
    }
  }

  // Passes the broker's bytes on, withholding the chosen PUBACKs; false once the client is gone.
  bool passBrokerPackets(Direction& down, const std::map<std::uint16_t, bool>& matching, int client,
                         std::size_t& withheldHere) {
    std::string head;
    down.takeHead(head);
    // The upgrade answer is forwarded once, exactly as received.
    if (!head.empty() && !sendAll(client, head)) return false;
    if (!down.upgraded) return true;  // the answer to the upgrade is not whole yet
    Frame frame;
    while (takeFrame(down.bytes, frame)) {
      if (!isData(frame.opcode)) {
        if (!sendAll(client, frame.raw)) return false;
        continue;
      }
      down.mqtt += frame.payload;
      MqttPacket packet;
      while (peers::takeMqttPacket(down.mqtt, packet, kLargestPacket) == MqttRead::Packet) {
        if (packet.type() == MqttType::Puback && packet.body.size() >= 2) {
          const auto found = matching.find(peers::mqttId(packet.body, 0));
          // Only matching PUBACKs advance the shared count; with every = 3 the 3rd, 6th, … over
          // the relay's life are dropped, while a PUBACK with an unknown id passes.
          if (found != matching.end() && found->second && ++acknowledgements % every == 0) {
            ++withheld;
            ++withheldOpen;
            ++withheldHere;
            continue;
          }
        }
        // Each packet is rebuilt into a frame of its own, so the broker's frame boundaries are not
        // kept.
        if (!sendAll(client, binaryFrame(peers::mqttPacket(packet.header, packet.body)))) {
          return false;
        }
      }
    }
    return true;
  }
};

AckWithholdingRelay::AckWithholdingRelay(int brokerWsPort, std::string topicPrefix,
                                         std::size_t every)
    : state_(std::make_shared<State>(brokerWsPort, std::move(topicPrefix), every)) {}

AckWithholdingRelay::~AckWithholdingRelay() {
  // Stops the listener and its connections through the shared state.
  state_->connections.stop();
}

bool AckWithholdingRelay::open() {
  // Calling open again while listening does nothing.
  if (state_->connections.listening()) return true;
  State* state = state_.get();
  if (!state->connections.start(peers::freeLoopbackPort(),
                                [state](auto& connection) { state->carry(connection); })) {
    return false;
  }
  // Until open succeeds, port stays 0 and endpoint() names port 0.
  state->port = state->connections.port();
  return true;
}

std::string AckWithholdingRelay::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/";
}

std::size_t AckWithholdingRelay::acknowledgements() const {
  return state_->acknowledgements;
}

std::size_t AckWithholdingRelay::withheld() const {
  return state_->withheld;
}

std::size_t AckWithholdingRelay::withheldOnOpenConnections() const {
  return state_->withheldOpen;
}

}  // namespace tarvolin::testing
