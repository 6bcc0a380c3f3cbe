/*
 * Speaks MQTT 3.1.1 over a loopback TCP socket, encoding and decoding packets by hand. connect
 * opens the socket, starts a reader thread that decodes every incoming packet, then sends CONNECT
 * and waits for CONNACK, so connect must come before subscribe or publish. The caller's threads
 * and the reader share State: `mutex` guards the acknowledgement set, the CONNACK code, the
 * filters and the id counter, and `changed` wakes waiters. `writeMutex` keeps whole packets from
 * interleaving, since both sides send. subscribe and publish wait for their acknowledgement by
 * packet id. Incoming publishes go to every handler whose filter matches.
 */
#include "support/TestMqttClient.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "support/Inbox.hpp"

namespace tarvolin::testing {

namespace {

// MQTT filter matching: '+' is one level, a final '#' is the rest.
bool matches(std::string_view filter, std::string_view topic) {
  // "a/+/c" against "a/b/c" matches level by level and ends with both at their last level. "a/#"
  // against "a" ends on the topic's last level while the filter's remainder is "#", so it matches.
  for (;;) {
    const auto fEnd = filter.find('/');
    const auto tEnd = topic.find('/');
    const auto fLevel = filter.substr(0, fEnd);
    if (fLevel == "#") return true;
    if (fLevel != "+" && fLevel != topic.substr(0, tEnd)) return false;
    if (fEnd == std::string_view::npos || tEnd == std::string_view::npos) {
      return fEnd == tEnd || filter.substr(fEnd + 1) == "#";
    }
    filter.remove_prefix(fEnd + 1);
    topic.remove_prefix(tEnd + 1);
  }
}

// Two-byte big-endian length prefix. The text must be shorter than 65536 bytes.
void putString(std::string& out, std::string_view text) {
  out += static_cast<char>(text.size() >> 8);
  out += static_cast<char>(text.size() & 0xff);
  out += text;
}

void putId(std::string& out, uint16_t id) {
  out += static_cast<char>(id >> 8);
  out += static_cast<char>(id & 0xff);
}

// The remaining length is written seven bits per byte, with the high bit marking more bytes: a
// body of 200 gives 0xC8 0x01.
std::string packet(uint8_t type, const std::string& body) {
  std::string out(1, static_cast<char>(type));
  std::size_t length = body.size();
  do {
    uint8_t digit = length % 128;
    length /= 128;
    if (length > 0) digit |= 0x80;
    out += static_cast<char>(digit);
  } while (length > 0);
  return out + body;
}

// recv may return fewer bytes than asked, hence the loop. A closed peer (0) or an error (negative)
// gives false.
bool readExactly(int fd, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, into, size, 0);
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// A minimal MQTT 3.1.1 client over plain TCP, written out here so that the test peers share
// nothing with the MQTT library under test.
struct TestMqttClient::State {
  int port = 0;
  std::string clientId;
  int fd = -1;
  std::thread reader;
  std::mutex writeMutex;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Handler> filters;
  std::set<uint16_t> answered;  // packet ids the broker acknowledged
  std::optional<int> connackCode;
  bool closed = false;
  uint16_t nextId = 1;

  // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A partial send counts as failure.
  bool send(const std::string& bytes) {
    std::lock_guard lock(writeMutex);
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The packet id of the publish sent, or none when it could not be sent.
  std::optional<uint16_t> sendPublish(const std::string& topic, const std::string& payload,
                                      int qos) {
    // An id is taken even for QoS 0, whose packet carries none.
    const uint16_t id = takeId();
    std::string body;
    putString(body, topic);
    if (qos > 0) putId(body, id);
    body += payload;
    // Flag bits 2 mark QoS 1, so any qos above 0 is sent as QoS 1.
    if (!send(packet(static_cast<uint8_t>(0x30 | (qos > 0 ? 2 : 0)), body))) return std::nullopt;
    return id;
  }

  uint16_t takeId() {
    std::lock_guard lock(mutex);
    const uint16_t id = nextId++;
    // Packet id 0 is not allowed, so after 65535 the counter goes back to 1.
    if (nextId == 0) nextId = 1;
    return id;
  }

  // True only when the acknowledgement arrived. A closed connection or the time limit gives false.
  bool waitAnswered(uint16_t id) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPeerWaitLimit, [&] {
      return closed || answered.count(id) > 0;
    }) && answered.count(id) > 0;
  }

  void read() {
    for (;;) {
      char type = 0;
      if (!readExactly(fd, &type, 1)) break;
      std::size_t length = 0;
      for (int shift = 0;; shift += 7) {
        char digit = 0;
        // More than four length bytes (shift past 21) or a failed read ends the reader.
        if (shift > 21 || !readExactly(fd, &digit, 1)) return finish();
        length |= static_cast<std::size_t>(digit & 0x7f) << shift;
        if (!(digit & 0x80)) break;
      }
      std::string body(length, '\0');
      if (!readExactly(fd, body.data(), length)) break;
      handle(static_cast<uint8_t>(type), body);
    }
    finish();
  }

  // Wakes every waiter so that connect and waitAnswered stop waiting once the connection ends.
  void finish() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }

  void handle(uint8_t type, const std::string& body) {
    const auto id = [&](std::size_t at) {
      return static_cast<uint16_t>((static_cast<uint8_t>(body[at]) << 8) |
                                   static_cast<uint8_t>(body[at + 1]));
    };
    switch (type >> 4) {
      case 2:  // CONNACK
        if (body.size() >= 2) {
          std::lock_guard lock(mutex);
          // The return code is the second byte; the first holds the session-present flag.
          connackCode = static_cast<uint8_t>(body[1]);
          changed.notify_all();
        }
        break;
      case 4:  // PUBACK
      case 9:  // SUBACK
        if (body.size() >= 2) {
          std::lock_guard lock(mutex);
          answered.insert(id(0));
          changed.notify_all();
        }
        break;
      case 3: {  // PUBLISH
        if (body.size() < 2) return;
        const std::size_t topicLength = id(0);
        const int qos = (type >> 1) & 3;
        std::size_t at = 2 + topicLength;
        // Checks that the body holds the packet id before reading it.
        if (body.size() < at + (qos ? 2 : 0)) return;
        const std::string topic = body.substr(2, topicLength);
        if (qos) {
          std::string ack;
          // Acknowledges with a PUBACK carrying the same id, before the handlers run.
          putId(ack, id(at));
          send(packet(0x40, ack));
          at += 2;
        }
        const std::string payload = body.substr(at);
        // Handlers run on a copy, without the lock held. A filter added meanwhile applies from the
        // next publish on.
        std::map<std::string, Handler> current;
        {
          std::lock_guard lock(mutex);
          current = filters;
        }
        for (const auto& [filter, handler] : current) {
          if (matches(filter, topic)) handler(topic, payload);
        }
        break;
      }
      default:
        break;
    }
  }
};

TestMqttClient::TestMqttClient(int tcpPort, std::string clientId)
    : state_(std::make_unique<State>()) {
  state_->port = tcpPort;
  state_->clientId = std::move(clientId);
}

TestMqttClient::~TestMqttClient() {
  // shutdown unblocks the reader's recv so that join returns. close comes only after the join, so
  // the descriptor is not reused while the reader still reads it.
  if (state_->fd >= 0) ::shutdown(state_->fd, SHUT_RDWR);
  if (state_->reader.joinable()) state_->reader.join();
  if (state_->fd >= 0) ::close(state_->fd);
}

bool TestMqttClient::connect() {
  state_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(state_->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (state_->fd < 0 ||
      ::connect(state_->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  const int on = 1;
  ::setsockopt(state_->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  // The reader starts before CONNECT is sent, so the CONNACK is caught. It gets a raw State
  // pointer, which stays valid until the destructor joins it.
  state_->reader = std::thread([state = state_.get()] { state->read(); });

  std::string body;
  putString(body, "MQTT");
  body += '\x04';                // protocol level 3.1.1
  body += '\x02';                // clean session
  body += std::string(2, '\0');  // no keep-alive
  putString(body, state_->clientId);
  if (!state_->send(packet(0x10, body))) return false;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, kPeerWaitLimit,
                           [&] { return state_->closed || state_->connackCode.has_value(); });
  // True only for return code 0. An empty code, from a timeout or a close, compares unequal.
  return state_->connackCode == 0;
}

bool TestMqttClient::subscribe(const std::string& filter, int qos, Handler handler) {
  {
    std::lock_guard lock(state_->mutex);
    // The handler is registered before SUBSCRIBE goes out, so publishes arriving just after the
    // SUBACK find it.
    state_->filters[filter] = std::move(handler);
  }
  const uint16_t id = state_->takeId();
  std::string body;
  putId(body, id);
  putString(body, filter);
  body += static_cast<char>(qos);
  // 0x82 is SUBSCRIBE with the flag bits the protocol requires.
  return state_->send(packet(0x82, body)) && state_->waitAnswered(id);
}

bool TestMqttClient::publish(const std::string& topic, const std::string& payload, int qos) {
  const auto id = state_->sendPublish(topic, payload, qos);
  // QoS 0 returns once sent. Otherwise it waits for the PUBACK.
  return id && (qos == 0 || state_->waitAnswered(*id));
}

bool TestMqttClient::publishAsync(const std::string& topic, const std::string& payload, int qos) {
  // Does not wait; a later PUBACK is only recorded.
  return state_->sendPublish(topic, payload, qos).has_value();
}

}  // namespace tarvolin::testing
