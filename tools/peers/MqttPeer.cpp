#include "peers/MqttPeer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "peers/Loopback.hpp"
#include "peers/MqttWire.hpp"

namespace tarvolin::peers {

namespace {
// The largest packet MQTT can carry.
constexpr std::size_t kLargestPacket = 5 + 268'435'455;
}  // namespace

struct MqttPeer::State {
  int port = 0;
  std::string clientId;
  Options options;
  int fd = -1;
  std::thread reader;
  std::mutex writeMutex;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Handler> filters;
  std::set<std::uint16_t> answered;  // packet ids the broker acknowledged
  std::optional<int> connackCode;
  bool closed = false;
  std::uint16_t nextId = 1;

  bool send(const std::string& bytes) {
    std::lock_guard lock(writeMutex);
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The packet id of the publish sent, or none when it could not be sent.
  std::optional<std::uint16_t> sendPublish(const std::string& topic, const std::string& payload,
                                           int qos) {
    const std::uint16_t id = takeId();
    std::string body;
    putMqttString(body, topic);
    if (qos > 0) putMqttId(body, id);
    body += payload;
    if (!send(mqttPacket(static_cast<std::uint8_t>(0x30 | (qos > 0 ? 2 : 0)), body))) {
      return std::nullopt;
    }
    return id;
  }

  std::uint16_t takeId() {
    std::lock_guard lock(mutex);
    const std::uint16_t id = nextId++;
    if (nextId == 0) nextId = 1;
    return id;
  }

  bool waitAnswered(std::uint16_t id) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPeerWaitLimit, [&] {
      return closed || answered.count(id) > 0;
    }) && answered.count(id) > 0;
  }

  void read() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      MqttPacket packet;
      MqttRead result;
      while ((result = takeMqttPacket(buffer, packet, kLargestPacket)) == MqttRead::Packet) {
        handle(packet);
      }
      if (result != MqttRead::NeedMore) break;
    }
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }

  void handle(const MqttPacket& packet) {
    const std::string& body = packet.body;
    switch (packet.type()) {
      case MqttType::Connack:
        if (body.size() >= 2) {
          std::lock_guard lock(mutex);
          connackCode = static_cast<std::uint8_t>(body[1]);
          changed.notify_all();
        }
        break;
      case MqttType::Puback:
      case MqttType::Suback:
        if (body.size() >= 2) {
          std::lock_guard lock(mutex);
          answered.insert(mqttId(body, 0));
          changed.notify_all();
        }
        break;
      case MqttType::Publish: {
        if (body.size() < 2) return;
        const std::size_t topicLength = mqttId(body, 0);
        const int qos = (packet.header >> 1) & 3;
        std::size_t at = 2 + topicLength;
        if (body.size() < at + (qos ? 2 : 0)) return;
        const std::string topic = body.substr(2, topicLength);
        if (qos) {
          std::string ack;
          putMqttId(ack, mqttId(body, at));
          send(mqttPacket(0x40, ack));
          at += 2;
        }
        const std::string payload = body.substr(at);
        std::map<std::string, Handler> current;
        {
          std::lock_guard lock(mutex);
          current = filters;
        }
        for (const auto& [filter, handler] : current) {
          if (mqttTopicMatches(filter, topic)) handler(topic, payload);
        }
        break;
      }
      default:
        break;
    }
  }
};

MqttPeer::MqttPeer(int tcpPort, std::string clientId, Options options)
    : state_(std::make_unique<State>()) {
  state_->port = tcpPort;
  state_->clientId = std::move(clientId);
  state_->options = std::move(options);
}

MqttPeer::~MqttPeer() {
  if (state_->fd >= 0) ::shutdown(state_->fd, SHUT_RDWR);
  if (state_->reader.joinable()) state_->reader.join();
  if (state_->fd >= 0) ::close(state_->fd);
}

bool MqttPeer::connect() {
  state_->fd = connectLoopback(state_->port);
  if (state_->fd < 0) return false;
  state_->reader = std::thread([state = state_.get()] { state->read(); });

  const Options& options = state_->options;
  const bool credentials = !options.userName.empty();
  std::string body;
  putMqttString(body, "MQTT");
  body += '\x04';                                        // protocol level 3.1.1
  body += static_cast<char>(credentials ? 0xc2 : 0x02);  // clean session, user name and password
  body += std::string(2, '\0');                          // no keep-alive
  putMqttString(body, state_->clientId);
  if (credentials) {
    putMqttString(body, options.userName);
    putMqttString(body, options.password);
  }
  if (!state_->send(mqttPacket(0x10, body))) return false;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, kPeerWaitLimit,
                           [&] { return state_->closed || state_->connackCode.has_value(); });
  return state_->connackCode == 0;
}

bool MqttPeer::subscribe(const std::string& filter, int qos, Handler handler) {
  {
    std::lock_guard lock(state_->mutex);
    state_->filters[filter] = std::move(handler);
  }
  const std::uint16_t id = state_->takeId();
  std::string body;
  putMqttId(body, id);
  putMqttString(body, filter);
  body += static_cast<char>(qos);
  return state_->send(mqttPacket(0x82, body)) && state_->waitAnswered(id);
}

bool MqttPeer::publish(const std::string& topic, const std::string& payload, int qos) {
  const auto id = state_->sendPublish(topic, payload, qos);
  return id && (qos == 0 || state_->waitAnswered(*id));
}

bool MqttPeer::publishAsync(const std::string& topic, const std::string& payload, int qos) {
  return state_->sendPublish(topic, payload, qos).has_value();
}

}  // namespace tarvolin::peers
